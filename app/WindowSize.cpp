#include "app/WindowSize.h"

#if defined(__linux__)
#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <dlfcn.h>

bool QueryWindowSize(int& Width, int& Height) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11)
        return false;
    // SDL already carries Xlib; looking the call up at run time keeps the program from linking a second
    // copy's development files, which the i386 build does not have.
    using TXGetGeometry = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*,
                                     unsigned*);
    static const auto getGeometry = reinterpret_cast<TXGetGeometry>(dlsym(RTLD_DEFAULT, "XGetGeometry"));
    if (!getGeometry)
        return false;
    Window root;
    int x, y;
    unsigned w = 0, h = 0, border, depth;
    info.info.x11.lock_func();
    const Status ok = getGeometry(info.info.x11.display, info.info.x11.wmwindow, &root, &x, &y, &w, &h, &border,
                                  &depth);
    info.info.x11.unlock_func();
    if (!ok || w == 0 || h == 0 || w > 32767 || h > 32767)
        return false;
    Width = static_cast<int>(w);
    Height = static_cast<int>(h);
    return true;
}
#else
bool QueryWindowSize(int&, int&) { return false; }
#endif
