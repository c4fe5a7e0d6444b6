// The ink of a canvas, the sum of its pixels' alpha: what the dash tests weigh strokes by.
#pragma once

#include "canvas/KelvoVectorCanvas.h"

#include <cstdint>

inline uint64_t InkOf(const TKelvoVectorCanvas& C) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < C.GetWidth() * C.GetHeight(); ++i)
        sum += C.GetBuffer()[i] >> 24;
    return sum;
}
