#pragma once
#include <string>

// Module initialisation of the OpenGL binding: opens the system OpenGL library and resolves the
// OpenGL 1.0/1.1 entry points by name. False, with a short reason, when the library does not open
// or an entry point is missing.
bool InitOpenGLBinding(std::string& Reason);
// Clears every entry point and closes the library.
void FinalizeOpenGLBinding();

// The entry points that each OpenGL version adds, through SDL_GL_GetProcAddress, so only once a
// video mode with an OpenGL context is set. Each stops at its first missing entry point.
bool LoadOpenGL12();
bool LoadOpenGL13();
bool LoadOpenGL14();
bool LoadOpenGL15();
bool LoadOpenGL20();
