#include "app/MainLoop.h"

#include <algorithm>

int32_t ParseSizeArgument(const char* Text, int32_t Fallback) {
    if (!Text || !*Text)
        return Fallback;
    int32_t value = 0;
    for (const char* p = Text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return Fallback;
        value = value * 10 + (*p - '0');
        if (value > 32767)
            return Fallback;
    }
    return value >= 1 ? value : Fallback;
}

void FitToDesktop(int64_t DesktopWidth, int64_t DesktopHeight, int32_t& Width, int32_t& Height) {
    // A very flat or very tall request scales its short side to 0, and SDL opens a window of size 0 as
    // one covering the whole desktop; so each side keeps at least one pixel.
    int64_t w = std::max<int32_t>(Width, 1), h = std::max<int32_t>(Height, 1);
    if (DesktopWidth > 0) {
        int64_t m = DesktopWidth * 90 / 100;
        if (m <= w) {
            h = std::max<int64_t>(h * m / w, 1);
            w = std::max<int64_t>(m, 1);
        }
    }
    if (DesktopHeight > 0) {
        int64_t m = DesktopHeight * 90 / 100;
        if (m <= h) {
            w = std::max<int64_t>(w * m / h, 1);
            h = std::max<int64_t>(m, 1);
        }
    }
    Width = static_cast<int32_t>(w);
    Height = static_cast<int32_t>(h);
}
