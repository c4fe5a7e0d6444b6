#include "app/GLLoader.h"

#include <SDL/SDL.h>
#include <dlfcn.h>

#include "render/GLBinding.h"

namespace {

void* OpenGLLibrary = nullptr;

void* ResolveFromLibrary(const char* Name, void* Library) {
    return dlsym(Library, Name);
}

void* ResolveThroughSDL(const char* Name, void*) {
    return SDL_GL_GetProcAddress(Name);
}

// The caller reports failures with SDL's error text, so the missing name goes there.
bool LoadVersion(TGLFunctionSet Set) {
    std::string Missing;
    if (ResolveGLFunctionSet(Set, ResolveThroughSDL, nullptr, &Missing)) {
        return true;
    }
    SDL_SetError("%s is missing", Missing.c_str());
    return false;
}

} // namespace

bool InitOpenGLBinding(std::string& Reason) {
    Reason.clear();
    FinalizeOpenGLBinding();
    // The unversioned name exists only where the development package is installed.
    for (const char* Name : {"libGL.so.1", "libGL.so"}) {
        OpenGLLibrary = dlopen(Name, RTLD_NOW | RTLD_LOCAL);
        if (OpenGLLibrary) {
            break;
        }
    }
    if (!OpenGLLibrary) {
        Reason = "cannot open libGL.so.1 or libGL.so";
        return false;
    }
    std::string Missing;
    if (!ResolveGLFunctionSet(glsCore, ResolveFromLibrary, OpenGLLibrary, &Missing)) {
        Reason = "missing " + Missing;
        FinalizeOpenGLBinding();
        return false;
    }
    return true;
}

void FinalizeOpenGLBinding() {
    ClearGLFunctions();
    if (OpenGLLibrary) {
        dlclose(OpenGLLibrary);
        OpenGLLibrary = nullptr;
    }
}

bool LoadOpenGL12() {
    return LoadVersion(glsVersion12);
}
bool LoadOpenGL13() {
    return LoadVersion(glsVersion13);
}
bool LoadOpenGL14() {
    return LoadVersion(glsVersion14);
}
bool LoadOpenGL15() {
    return LoadVersion(glsVersion15);
}
bool LoadOpenGL20() {
    return LoadVersion(glsVersion20);
}
