#include "app/AppServices.h"
#include "app/Application.h"
#include "support/logger.h"

#include <cstdlib>
#include <string>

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
    GLBindingReady = InitOpenGLBinding(GLBindingFailure);
    std::atexit(FinalizeGLModule);
    InitializeLogger(argc > 0 ? argv[0] : nullptr);
    std::atexit(FinalizeLogModule);
    InitializeDataManager();
    std::atexit(FinalizeDataModule);
    RunApplication(argc, argv);
}
