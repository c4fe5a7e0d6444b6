/*
 * Opens the platform's OpenGL library by hand and resolves the core entry points from it. The
 * entry points of later versions come through SDL instead, once a context exists. OpenGLLibrary is
 * the one handle shared by initialisation and finalisation. InitOpenGLBinding finalises first, so
 * calling it again releases any earlier handle before it opens a new one.
 */
#include "app/GLLoader.h"

#include <SDL/SDL.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "render/GLBinding.h"

namespace {

void* OpenGLLibrary = nullptr;

#if defined(_WIN32)
const char* const LibraryNames[] = {"OpenGL32.dll"};

void* OpenLibrary(const char* Name) {
    return reinterpret_cast<void*>(LoadLibraryA(Name));
}

void CloseLibrary(void* Library) {
    FreeLibrary(reinterpret_cast<HMODULE>(Library));
}

void* ResolveFromLibrary(const char* Name, void* Library) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(Library), Name));
}
#else
// The unversioned name exists only where the development package is installed.
const char* const LibraryNames[] = {"libGL.so.1", "libGL.so"};

void* OpenLibrary(const char* Name) {
    return dlopen(Name, RTLD_NOW | RTLD_LOCAL);
}

void CloseLibrary(void* Library) {
    dlclose(Library);
}

void* ResolveFromLibrary(const char* Name, void* Library) {
    return dlsym(Library, Name);
}
#endif

// The second argument goes unused because SDL resolves through the current context, not through a
// given library.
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
    std::string Tried;
    // Names are tried in order and the first that opens wins; on Linux, when both fail, Reason
    // becomes "cannot open libGL.so.1 or libGL.so".
    for (const char* Name : LibraryNames) {
        OpenGLLibrary = OpenLibrary(Name);
        if (OpenGLLibrary) {
            break;
        }
        Tried += (Tried.empty() ? "" : " or ") + std::string(Name);
    }
    if (!OpenGLLibrary) {
        Reason = "cannot open " + Tried;
        return false;
    }
    std::string Missing;
    if (!ResolveGLFunctionSet(glsCore, ResolveFromLibrary, OpenGLLibrary, &Missing)) {
        Reason = "missing " + Missing;
        // A partly resolved set is cleared and the library closed, so a failed initialisation
        // leaves neither a handle nor stale pointers.
        FinalizeOpenGLBinding();
        return false;
    }
    return true;
}

// Pointers are cleared before the library is closed, so none is left pointing into unloaded code.
void FinalizeOpenGLBinding() {
    ClearGLFunctions();
    if (OpenGLLibrary) {
        CloseLibrary(OpenGLLibrary);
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
