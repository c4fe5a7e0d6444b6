# What the Windows build (cmake/x86_64-w64-mingw32.cmake) needs beyond the common build: its tests run under
# wine, GoogleTest is built here from Debian's source package, and the program compiles against the SDL 1.2
# headers of the host with a configuration and an import library of its own.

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

# SDL 1.2 for Windows: the host's headers with a configuration forced in ahead of them (Debian's SDL_config.h
# describes the Linux library and is found before any include path), and an import library for SDL.dll made by
# dlltool from the list of functions the program calls.
function(plimbo_windows_sdl)
    set(headers ${PROJECT_BINARY_DIR}/sdl-include)
    # Only the SDL folder of /usr/include: the rest of it is the host's C library.
    file(MAKE_DIRECTORY ${headers})
    file(CREATE_LINK /usr/include/SDL ${headers}/SDL SYMBOLIC)
    set(def ${PROJECT_SOURCE_DIR}/platform/windows/SDL.def)
    set(implib ${PROJECT_BINARY_DIR}/platform/windows/libSDL.dll.a)
    add_custom_command(OUTPUT ${implib}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/platform/windows
        COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --dllname SDL.dll --output-lib ${implib}
        DEPENDS ${def}
        COMMENT "Making the SDL.dll import library"
        VERBATIM)
    add_custom_target(plimbo_sdl_implib DEPENDS ${implib})
    add_library(plimbo_sdl INTERFACE)
    add_dependencies(plimbo_sdl plimbo_sdl_implib)
    target_include_directories(plimbo_sdl SYSTEM INTERFACE ${headers})
    target_compile_options(plimbo_sdl INTERFACE -include ${PROJECT_SOURCE_DIR}/platform/windows/SDLConfig.h)
    target_link_libraries(plimbo_sdl INTERFACE ${implib})
endfunction()
