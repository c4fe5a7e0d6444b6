// Preloaded into the program by the sanitizer smoke. SDL_Quit and the OpenGL binding close libGL and with it
// the GL driver before the leak check runs at exit, and frames in an unmapped library have no module name
// for a suppression to match; so libraries stay mapped until the process ends.
#include <dlfcn.h>

int dlclose(void* Handle) {
    (void)Handle;
    return 0;
}
