# Copies the x86 module and tool from SOURCE to DEST (only when they changed),
# after checking that they are there and are 32-bit Windows files.
foreach(name QXVAdd.dll qxvadd-run.exe)
    set(file ${SOURCE}/${name})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${file} is missing: the setup program and the zip carry the x86 build's module "
            "and tool. Build the x86 preset first (cmake --preset x86 && cmake --build --preset x86), "
            "or point QX_X86_BUILD_DIR at an x86 build.")
    endif()
    # The PE header's machine field: 0x014c for x86.
    file(READ ${file} offset OFFSET 60 LIMIT 4 HEX)
    string(SUBSTRING ${offset} 0 2 b0)
    string(SUBSTRING ${offset} 2 2 b1)
    math(EXPR pe "0x${b1}${b0} + 4")
    file(READ ${file} machine OFFSET ${pe} LIMIT 2 HEX)
    if(NOT machine STREQUAL "4c01")
        message(FATAL_ERROR "${file} is not a 32-bit Windows file (machine ${machine}); QX_X86_BUILD_DIR "
            "must name an x86 build")
    endif()
    file(COPY_FILE ${file} ${DEST}/${name} ONLY_IF_DIFFERENT)
endforeach()
