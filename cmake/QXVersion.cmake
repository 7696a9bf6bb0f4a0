# Version resources. The version is project(VERSION) in the top CMakeLists.txt
# and nowhere else; every module and program we ship carries it.

set(QX_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc.in)

# qx_version_resource(target DESCRIPTION text): links a version resource into
# the DLL or EXE `target` (file and product version, description, product
# name, company and the copyright notice of the About page).
function(qx_version_resource target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
    if(NOT arg_DESCRIPTION)
        message(FATAL_ERROR "qx_version_resource(${target}): DESCRIPTION is required")
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
        set(name ${target})
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
        set(QX_VI_FILETYPE VFT_DLL)
        set(QX_VI_FILENAME ${name}.dll)
    elseif(type STREQUAL "EXECUTABLE")
        set(QX_VI_FILETYPE VFT_APP)
        set(QX_VI_FILENAME ${name}.exe)
    else()
        message(FATAL_ERROR "qx_version_resource(${target}): not a DLL or EXE")
    endif()
    set(QX_VI_NAME ${name})
    set(QX_VI_DESCRIPTION ${arg_DESCRIPTION})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.version.rc)
    configure_file(${QX_VERSION_RC_TEMPLATE} ${rc} @ONLY)
    # An object library of its own: the target's compile options are not for
    # the resource compiler.
    add_library(${target}_version OBJECT ${rc})
    target_include_directories(${target}_version PRIVATE ${CMAKE_SOURCE_DIR}/ui)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version>)
endfunction()
