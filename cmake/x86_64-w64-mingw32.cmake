# The Windows build, cross-compiled on a Debian host with mingw-w64 and tested there under wine:
#   cmake -G Ninja -S . -B build-windows --toolchain cmake/x86_64-w64-mingw32.cmake -DPLIMBO_HOST_BUILD_DIR=build
# PLIMBO_HOST_BUILD_DIR is an x86-64 Linux build of the same sources: the Windows build carries the archive blob
# its host tool packed and compares its own results against the ones that build's unit tests wrote.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: std::thread and std::mutex exist, and winpthread links in statically.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_DLLTOOL x86_64-w64-mingw32-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: wine (and a player's machine) finds no mingw runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(PLIMBO_TARGET_WINDOWS ON)
