// Preloaded into the program by the start-up failure scenarios: SDL's look-up of the OpenGL entry point named by
// PLIMBO_HIDE_GL_ENTRY answers none, as a driver without it would, and every other look-up goes on to SDL.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

void* SDL_GL_GetProcAddress(const char* Name) {
    static void* (*Real)(const char*);
    const char* Hidden = getenv("PLIMBO_HIDE_GL_ENTRY");
    if (Hidden && Name && strcmp(Name, Hidden) == 0)
        return NULL;
    if (!Real)
        *(void**)&Real = dlsym(RTLD_NEXT, "SDL_GL_GetProcAddress");
    return Real ? Real(Name) : NULL;
}
