# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads flavour, which
# has std::thread). Programs run under Wine on Linux. Libraries and headers are taken from
# the cross compiler's own tree only: the Linux ones under /usr would not link or, worse,
# would be included in place of the Windows C library's headers. What the project needs
# beyond that comes from cmake/windows_dependencies.cmake (the `windows` preset).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is linked whole: no DLL of the compiler's to ship beside it, or to find.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
