// The dash tests' strokes: a canvas set up to stroke a line, the polyline fed to it, and the ink of the canvas, the
// sum of its pixels' alpha, which the tests weigh strokes by.
#pragma once

#include "canvas/KelvoVectorCanvas.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Sets the canvas to W x H (its pixels zero if that changed its size or mode) and to stroke white lines of Width
// (1/256 pixel) with Cap, miter joins and Pattern at Step, under the non-zero rule.
inline void SetUpLine(TKelvoVectorCanvas& C, int32_t W, int32_t H, int32_t Width, TKelvoVectorCanvasLineCapMode Cap,
                      const std::string& Pattern, int32_t Step,
                      TKelvoVectorCanvasRenderingMode Mode = kvcrmCOLORINTENSITY) {
    C.SetSize(W, H, Mode);
    C.SetWinding(true);
    C.SetColor(0xFFFFFFFF);
    C.SetStyleMode(kvcsmLINE);
    C.SetLineCapMode(Cap);
    C.SetLineJoinMode(kvcljmMITER);
    C.SetLineWidth(Width);
    C.LinePattern = Pattern;
    C.LinePatternStep = Step;
}

inline void Feed(TKelvoVectorCanvas& C, const std::vector<std::pair<int32_t, int32_t>>& Path) {
    C.MoveTo(Path[0].first, Path[0].second);
    for (size_t i = 1; i < Path.size(); ++i)
        C.LineTo(Path[i].first, Path[i].second);
}

inline uint64_t InkOf(const TKelvoVectorCanvas& C) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < C.GetWidth() * C.GetHeight(); ++i)
        sum += C.GetBuffer()[i] >> 24;
    return sum;
}

// Whether a stroke of Width with a pattern of Size characters at Step is drawn as its line at the pattern's share
// however coarse the pattern: so wide that the rounding of each dash's ends turns its sides over 16 periods of its
// neighbours (the one departure from the dash walk that the canvas states).
inline bool SweptStroke(int32_t Width, size_t Size, int32_t Step) {
    const double r = std::fabs(double(float(Width) * 0.5f));
    return Step >= 5 && r / (Step - 1) >= 16.0 * double(Size) * Step;
}
