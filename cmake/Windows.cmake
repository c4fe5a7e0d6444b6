# What the Windows build (cmake/x86_64-w64-mingw32.cmake) needs beyond the common build: its tests run under
# wine, and GoogleTest and SDL 1.2 are built here from Debian's source packages.

# mingw's strict C++ mode hides M_PI and its kin, which the tests use as on Linux.
add_compile_definitions(_USE_MATH_DEFINES)
# windows.h would otherwise define min and max as macros over std::min and std::max.
add_compile_definitions(NOMINMAX)

# Every test (and anything else CMake runs of the cross build) goes through wine, in a prefix of this build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run ${PROJECT_BINARY_DIR}/wineprefix)

# Debian ships GoogleTest for the host only; its source package builds with the cross compiler.
set(PLIMBO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
function(plimbo_windows_gtest)
    if(NOT EXISTS ${PLIMBO_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "${PLIMBO_GOOGLETEST_SOURCE} is missing: install the Debian package googletest")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${PLIMBO_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(lib gtest gtest_main gmock gmock_main)
        # Not our code: its warnings are not ours to fail on.
        target_compile_options(${lib} PRIVATE -w)
    endforeach()
endfunction()

# SDL 1.2 for Windows, compiled from Debian's source package of the very SDL that the Linux build links (scripts/setup
# unpacks it into deps/sdl/<version>/ of the checkout). It is built once per version into sdl-<version>/ of this
# build folder, with no network, and used through its own headers, configuration and import library; SDL.dll is
# placed beside the program, where Windows looks for it first.
function(plimbo_windows_sdl)
    execute_process(COMMAND dpkg-query -W -f=\${Version} libsdl1.2-dev
        OUTPUT_VARIABLE host_version RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0 OR host_version STREQUAL "")
        message(FATAL_ERROR "libsdl1.2-dev is not installed: run scripts/setup")
    endif()
    file(GLOB configure ${PROJECT_SOURCE_DIR}/deps/sdl/${host_version}/*/configure)
    list(LENGTH configure found)
    if(NOT found EQUAL 1)
        message(FATAL_ERROR "the SDL ${host_version} source is not unpacked in deps/sdl/${host_version}: "
                            "run scripts/setup")
    endif()
    get_filename_component(source ${configure} DIRECTORY)
    # The version the source states itself, so that the cache follows what is actually compiled.
    file(STRINGS ${source}/debian/changelog head LIMIT_COUNT 1)
    string(REGEX MATCH "\\(([^)]+)\\)" _ "${head}")
    set(version ${CMAKE_MATCH_1})
    if(version STREQUAL "")
        message(FATAL_ERROR "no version in ${source}/debian/changelog")
    endif()

    set(prefix ${PROJECT_BINARY_DIR}/sdl-${version})
    set(implib ${prefix}/lib/libSDL.dll.a)
    set(dll ${prefix}/bin/SDL.dll)
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    set(PLIMBO_SDL_JOBS ${cores} CACHE STRING "Parallel jobs of the one-off SDL build")
    add_custom_command(OUTPUT ${implib} ${dll} ${prefix}/include/SDL/SDL_config.h
        COMMAND ${PROJECT_SOURCE_DIR}/cmake/build-windows-sdl ${source} ${prefix} x86_64-w64-mingw32 ${PLIMBO_SDL_JOBS}
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/build-windows-sdl ${source}/debian/changelog
        COMMENT "Building SDL ${version} for Windows (once per version)"
        VERBATIM)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/SDL.dll
        COMMAND ${CMAKE_COMMAND} -E copy ${dll} ${PROJECT_BINARY_DIR}/SDL.dll
        DEPENDS ${dll}
        VERBATIM)
    add_custom_target(plimbo_sdl_build DEPENDS ${implib} ${PROJECT_BINARY_DIR}/SDL.dll)
    add_library(plimbo_sdl INTERFACE)
    add_dependencies(plimbo_sdl plimbo_sdl_build)
    target_include_directories(plimbo_sdl SYSTEM INTERFACE ${prefix}/include)
    target_link_libraries(plimbo_sdl INTERFACE ${implib})
endfunction()
