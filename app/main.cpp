#include "app/AppServices.h"
#include "app/Application.h"
#include "support/logger.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#if defined(_WIN32)
#include <windows.h>
// SDL's headers rename main to SDL_main for a start-up library of SDL's own, which this program does without:
// the C runtime's entry calls main, and main hands SDL the module handle that library would have.
#undef main
#endif

namespace {
bool GLBindingReady = false;
std::string GLBindingFailure;

void FinalizeGLModule() { FinalizeOpenGLBinding(); }
void FinalizeLogModule() { FinalizeLogger(); }
void FinalizeDataModule() { FinalizeDataManager(); }
} // namespace

bool OpenGLBindingReady() { return GLBindingReady; }
const std::string& OpenGLBindingFailure() { return GLBindingFailure; }

// Module initialisation runs in this order; std::exit runs the finalisations in reverse, so every
// path through Quit still ends the log with its closing line.
int main(int argc, char** argv) {
#if defined(_WIN32)
    SDL_SetModuleHandle(GetModuleHandleA(nullptr));
#endif
    GLBindingReady = InitOpenGLBinding(GLBindingFailure);
    std::atexit(FinalizeGLModule);
    try {
        InitializeLogger(argc > 0 ? argv[0] : nullptr);
    } catch (const std::exception& e) {
        // With no log there is nowhere else to say why the program stops; an escaping exception would
        // end it by a signal instead of the status every other start-up failure gives.
        std::fprintf(stderr, "plimboapp: %s\n", e.what());
        std::exit(1);
    }
    std::atexit(FinalizeLogModule);
    InitializeDataManager();
    std::atexit(FinalizeDataModule);
    RunApplication(argc, argv);
}
