#include "app/MainLoop.h"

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
    int64_t w = Width, h = Height;
    if (DesktopWidth > 0) {
        int64_t m = DesktopWidth * 90 / 100;
        if (m <= w) {
            h = h * m / w;
            w = m;
        }
    }
    if (DesktopHeight > 0) {
        int64_t m = DesktopHeight * 90 / 100;
        if (m <= h && h > 0) {
            w = w * m / h;
            h = m;
        }
    }
    Width = static_cast<int32_t>(w);
    Height = static_cast<int32_t>(h);
}
