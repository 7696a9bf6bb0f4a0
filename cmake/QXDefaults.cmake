# Compile settings shared by every target of ours (not by third-party code).
option(QX_WERROR "Treat compiler warnings as errors" OFF)
set(QX_SANITIZE "" CACHE STRING "Native sanitizers, e.g. address,undefined or thread")

add_library(qx_defaults INTERFACE)
target_compile_features(qx_defaults INTERFACE cxx_std_17)
target_compile_options(qx_defaults INTERFACE -Wall -Wextra $<$<BOOL:${QX_WERROR}>:-Werror>)
if(WIN32)
    # Every module and program carries its own runtime: only system DLLs are imported.
    target_link_options(qx_defaults INTERFACE -static)
    # Reproducible binaries: the same commit gives the same bytes wherever it is
    # built (no link time stamp, no build folder inside); release builds ship stripped.
    target_compile_options(qx_defaults INTERFACE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
        -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
    target_link_options(qx_defaults INTERFACE -Wl,--no-insert-timestamp $<$<CONFIG:Release>:-s>)
    # strsafe.h (pulled in by dshow.h) would otherwise rename functions the C++
    # library uses.
    target_compile_definitions(qx_defaults INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX STRSAFE_NO_DEPRECATE
        _WIN32_WINNT=0x0601)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
        # The 32-bit module requires SSE2; 32-bit threads may enter with a 4-byte aligned stack.
        target_compile_options(qx_defaults INTERFACE -msse2 -mfpmath=sse)
        target_link_options(qx_defaults INTERFACE -Wl,--enable-stdcall-fixup)
    endif()
elseif(QX_SANITIZE)
    target_compile_options(qx_defaults INTERFACE -fsanitize=${QX_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    target_link_options(qx_defaults INTERFACE -fsanitize=${QX_SANITIZE})
endif()

# One CTest entry per test program: a Wine process is slow to start, so each
# program runs all its cases at once.
function(qx_add_test target)
    add_test(NAME ${target} COMMAND ${target} ${ARGN})
    set_tests_properties(${target} PROPERTIES TIMEOUT 900)
endfunction()

# qx_own_wine_prefix(TEST...): tests that write the registry (the filter's
# settings key, registrations) each run in a Wine prefix of their own, a copy
# of the build tree's made as the test starts, with a server of its own
# (cmake/wine-run.sh, tests/tool/wine_runtime.py): they run side by side.
function(qx_own_wine_prefix)
    foreach(test ${ARGN})
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
            QX_OWN_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefixes/${test})
    endforeach()
endfunction()
