# Cross build for 32-bit Windows with the posix-thread mingw-w64 compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QX_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# Where the type library tools live on this kind of machine; control/ checks them.
set(QX_WIDL i686-w64-mingw32-widl CACHE STRING "The IDL compiler for 32-bit Windows (mingw-w64-tools)")
set(QX_STDOLE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH
    "Folder holding stdole2.tlb for 32-bit Windows (Debian's libwine:i386)")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
