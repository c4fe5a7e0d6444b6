// Tells whether the cursor over the pointer shows anything, as a person would see it: prints 1 when its image
// has a pixel that is not fully transparent, 0 when it is blank (a hidden cursor); exits 1 when it cannot tell.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    int events = 0, errors = 0;
    XFixesCursorImage* image =
        XFixesQueryExtension(display, &events, &errors) ? XFixesGetCursorImage(display) : nullptr;
    if (!image) {
        XCloseDisplay(display);
        return 1;
    }
    bool shown = false;
    for (long i = 0; i < long{image->width} * image->height && !shown; ++i)
        shown = ((image->pixels[i] >> 24) & 0xFF) != 0;
    std::printf("%d\n", shown ? 1 : 0);
    XFree(image);
    XCloseDisplay(display);
    return 0;
}
