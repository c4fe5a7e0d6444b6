# Every unit-test binary, so sanitizer builds can build just those; and the ones holding thread tests (a case
# named "Stress"), which are all the TSan run needs.
add_custom_target(unit_tests)
add_custom_target(stress_tests)

# Under qemu-i386, the share of a binary's cost that each of its gtest shards carries, and what the costliest shard
# took (see plimbo_test). Measured in build-i386, each shard run as ctest runs it (CPU seconds, child processes
# included), 6 side by side: 130 to 180 s for all, the costliest a canvas shard that holds one damaged face of a
# large collection, a single case of 8 to 13 s (17 s for the shard). gtest deals the cases out in turn, whatever
# each costs. Measure again when a binary's cost or its costliest case grows.
set(PLIMBO_EMULATED_SHARD_SECONDS 4)
set(PLIMBO_EMULATED_WORST_SHARD_SECONDS 17)

# The status with which a test binary says that nothing it ran was judged (tests/TestMain.cpp): ctest counts the
# test as skipped; any other non-zero status is a failure.
set(PLIMBO_NOT_JUDGED_STATUS 77)

# The main of every test binary, in place of GoogleTest's.
function(plimbo_test_main)
    if(NOT TARGET plimbo_test_main)
        add_library(plimbo_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/TestMain.cpp)
        target_link_libraries(plimbo_test_main PUBLIC GTest::gtest)
        target_compile_definitions(plimbo_test_main PRIVATE PLIMBO_NOT_JUDGED_STATUS=${PLIMBO_NOT_JUDGED_STATUS})
    endif()
endfunction()

# plimbo_discover_tests(TARGET PROPERTIES...): registers each GoogleTest case of TARGET with ctest, skipped by its
# exit status alone (cmake/SkipByStatus.cmake is read first in the folder).
function(plimbo_discover_tests target)
    get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
    if(NOT "${PROJECT_SOURCE_DIR}/cmake/SkipByStatus.cmake" IN_LIST includes)
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${PROJECT_SOURCE_DIR}/cmake/SkipByStatus.cmake)
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
        PROPERTIES SKIP_RETURN_CODE ${PLIMBO_NOT_JUDGED_STATUS} ${ARGN})
endfunction()

# plimbo_library(NAME SOURCES... [DEPS ...]): one static library per source folder.
function(plimbo_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    if(ARG_DEPS)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
endfunction()

# plimbo_test(NAME LABEL <unit|oracle|e2e> SOURCES... [DEPS ...] [TIMEOUT S] [COST C] [EMULATED_SECONDS E]
# [PCH | PCH_FROM OTHER]): a GoogleTest binary whose cases are registered one by one with ctest under the given label.
# EMULATED_SECONDS: what the whole binary costs under qemu-i386 (CPU seconds on a quiet machine, measured); it sets
# how its unit tests are sharded there (below). Left out, a binary counts as one shard's worth.
function(plimbo_test name)
    cmake_parse_arguments(ARG "PCH" "LABEL;TIMEOUT;COST;EMULATED_SECONDS;PCH_FROM" "SOURCES;DEPS" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(stress_sources)
    set(helper_sources)
    foreach(source ${ARG_SOURCES})
        get_filename_component(path ${source} ABSOLUTE)
        file(STRINGS ${path} stress_cases REGEX "^TEST(_F|_P)?\\([^)]*Stress")
        file(STRINGS ${path} any_cases REGEX "^TEST(_F|_P)?\\(")
        if(stress_cases)
            list(APPEND stress_sources ${source})
        elseif(NOT any_cases)
            list(APPEND helper_sources ${source})
        endif()
    endforeach()
    # TSan runs only the thread tests: its build leaves out the files that hold none.
    if(PLIMBO_TSAN AND stress_sources)
        set(ARG_SOURCES ${stress_sources} ${helper_sources})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    plimbo_test_main()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest plimbo_test_main GTest::gmock)
    # Test code itself gains little from -O2 and compiles a quarter faster without it; the code under test
    # keeps the build's own flags.
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
        target_compile_options(${name} PRIVATE -O1)
    endif()
    # A binary's files compile as one unit: GoogleTest's templates and the libraries' inline code are then
    # instantiated once per binary rather than once per file, which halves the time to compile the tests, and
    # every build of the suite compiles them again. So the files of one binary must not define the same name
    # twice. GCC would warn about every fixture in an anonymous namespace, as if it were in a header.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    # Single-file binaries compiled alike (the oracles) share one precompiled GoogleTest header: PCH makes it,
    # PCH_FROM names the binary to take it from. Parsing the header was a third of each file's compile time.
    if(ARG_PCH_FROM)
        target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
    elseif(ARG_PCH)
        target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <algorithm> <cstdint> <cstring> <functional>
            <memory> <string> <vector>)
    endif()
    target_compile_definitions(${name} PRIVATE
        PLIMBO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        PLIMBO_BINARY_DIR="${PROJECT_BINARY_DIR}"
        PLIMBO_CORPORA_DIR="${PROJECT_SOURCE_DIR}/tests/corpora")
    if(ARG_LABEL STREQUAL "unit")
        add_dependencies(unit_tests ${name})
        if(stress_sources)
            add_dependencies(stress_tests ${name})
        endif()
    endif()
    if(PLIMBO_TARGET_WINDOWS)
        # One wine process per binary rather than per case: starting wine costs more than most cases.
        # Cases that only a Linux build can run say "Linux" in their names.
        add_test(NAME ${name} COMMAND ${name} --gtest_filter=-*Linux* --gtest_brief=1
            WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
        set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
            SKIP_RETURN_CODE ${PLIMBO_NOT_JUDGED_STATUS})
    elseif(PLIMBO_I386_LAUNCHER AND ARG_LABEL STREQUAL "unit")
        # Under emulation a process start costs a quarter of a second, more than most cases: the cases run in
        # gtest shards, as many as give each about PLIMBO_EMULATED_SHARD_SECONDS of the binary's measured cost, so
        # that the stage spreads over the cores and no shard holds it up. Scenarios stay one per test.
        #
        # A shard's timeout follows from the costliest shard measured (PLIMBO_EMULATED_WORST_SHARD_SECONDS). On 8
        # cores at load 30 to 34 (the stage at -j8 beside 24 busy loops and other work) the costliest shards took
        # 6 to 7 times their quiet time, which at load 50 makes 10 times (a tracker shard that took 45 s quiet ran
        # past 300 s there); twice that leaves room: 20 times the costliest shard, 340 s. Shards that start
        # programs or threads stretch more but cost little: the longest of them took 129 s at load 30.
        if(ARG_EMULATED_SECONDS)
            set(cost ${ARG_EMULATED_SECONDS})
        else()
            set(cost ${PLIMBO_EMULATED_SHARD_SECONDS})
        endif()
        math(EXPR shards "(${cost} + ${PLIMBO_EMULATED_SHARD_SECONDS} - 1) / ${PLIMBO_EMULATED_SHARD_SECONDS}")
        math(EXPR timeout "20 * ${PLIMBO_EMULATED_WORST_SHARD_SECONDS}")
        math(EXPR last "${shards} - 1")
        foreach(shard RANGE ${last})
            add_test(NAME ${name}/shard-${shard} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
            set_tests_properties(${name}/shard-${shard} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${timeout}
                SKIP_RETURN_CODE ${PLIMBO_NOT_JUDGED_STATUS} ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard};PLIMBO_UNDER_EMULATOR=1")
        endforeach()
    else()
        # COST: a long case started first, so that shorter ones fill the other cores beside it.
        set(cost)
        if(ARG_COST)
            set(cost COST ${ARG_COST})
        endif()
        # The timeout goes to the test too, so that a scenario can end its waits in time for a verdict.
        plimbo_discover_tests(${name} LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${cost}
            ENVIRONMENT PLIMBO_TEST_TIMEOUT_SECONDS=${ARG_TIMEOUT} WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    endif()
endfunction()

# plimbo_program_command(TARGET OUT_VAR): a path that runs TARGET's program from a test's shell command. Where
# the i386 build's programs run under emulation (cmake/I386Run.cmake) that is a small script beside the program,
# since tests quote the path as one word.
function(plimbo_program_command target out_var)
    if(PLIMBO_I386_LAUNCHER)
        set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-run)
        file(GENERATE OUTPUT ${script}
            CONTENT "#!/bin/sh\nexec ${PLIMBO_I386_LAUNCHER} '$<TARGET_FILE:${target}>' \"$@\"\n"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(${out_var} ${script} PARENT_SCOPE)
    else()
        set(${out_var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    endif()
endfunction()
