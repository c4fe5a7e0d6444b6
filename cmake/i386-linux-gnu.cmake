# The i386 Linux build, compiled on an x86-64 Debian host with the multilib GCC and run there natively:
#   cmake -G Ninja -S . -B build-i386 --toolchain cmake/i386-linux-gnu.cmake -DPLIMBO_HOST_BUILD_DIR=build
# PLIMBO_HOST_BUILD_DIR is an x86-64 build of the same sources: the i386 build takes the archive blob its
# host tool packed and compares its own results against the ones that build's unit tests wrote.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)

# SSE2 arithmetic, so that every single-precision step rounds as it does on x86-64 (x87 would keep
# intermediates in extended precision); long double stays x87 on both targets.
set(PLIMBO_I386_FLAGS "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${PLIMBO_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PLIMBO_I386_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries and packages of the i386 multiarch folder only; programs (pkg-config, the tools) stay the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")

set(PLIMBO_TARGET_I386 ON)
