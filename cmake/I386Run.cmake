# How the i386 build runs its own programs (tests, the game in end-to-end scenarios, tools that tests call).
# Most x86-64 kernels run i386 programs natively; some are built without 32-bit support and refuse them
# ("Exec format error"). There the programs run under user-mode emulation, qemu-i386 with the host's root as
# the i386 library prefix (the multiarch i386 runtimes live there).
#   PLIMBO_I386_RUN=AUTO      run a tiny i386 program at configure time and decide from its result
#   PLIMBO_I386_RUN=NATIVE    run natively
#   PLIMBO_I386_RUN=EMULATED  run under qemu-i386 even where the kernel could run them
set(PLIMBO_I386_RUN AUTO CACHE STRING "How i386 programs run here: AUTO, NATIVE or EMULATED")
set_property(CACHE PLIMBO_I386_RUN PROPERTY STRINGS AUTO NATIVE EMULATED)

if(PLIMBO_I386_RUN STREQUAL "AUTO")
    set(probe_dir ${CMAKE_BINARY_DIR}/i386-probe)
    file(WRITE ${probe_dir}/probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n")
    try_compile(probe_built ${probe_dir}/build ${probe_dir}/probe.c COPY_FILE ${probe_dir}/probe)
    set(probe_result "not built")
    if(probe_built)
        execute_process(COMMAND ${probe_dir}/probe RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    endif()
    if(probe_result STREQUAL "0")
        set(PLIMBO_I386_MODE NATIVE)
    else()
        set(PLIMBO_I386_MODE EMULATED)
        message(STATUS "This kernel does not run i386 programs (a probe ended with \"${probe_result}\"): "
                       "they run under qemu-i386")
    endif()
else()
    set(PLIMBO_I386_MODE ${PLIMBO_I386_RUN})
endif()

if(PLIMBO_I386_MODE STREQUAL "EMULATED")
    find_program(PLIMBO_QEMU_I386 qemu-i386)
    if(NOT PLIMBO_QEMU_I386)
        message(FATAL_ERROR "i386 programs need qemu-i386 here (Debian package qemu-user; scripts/setup installs it)")
    endif()
    # ctest runs every test program (and gtest's case discovery) through this.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PLIMBO_QEMU_I386} -L /)
    # The same prefix for programs that tests start themselves, as one space-separated command.
    set(PLIMBO_I386_LAUNCHER "${PLIMBO_QEMU_I386} -L /")
else()
    set(PLIMBO_I386_LAUNCHER "")
endif()
# scripts/test reads this to say how the i386 stage ran.
file(WRITE ${CMAKE_BINARY_DIR}/i386-run-mode "${PLIMBO_I386_MODE}\n")
message(STATUS "i386 programs run: ${PLIMBO_I386_MODE}")
