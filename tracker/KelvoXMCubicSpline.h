#pragma once
// Catmull-Rom coefficients for the cubic-spline mixing routines: 1024 phases x 4 taps (x[i-1] .. x[i+2]),
// 16384 = 1.0. A routine takes row (phase >> 22).
#include <cstdint>

using TKelvoXMCubicSplineSubArray = int32_t[4];
using TKelvoXMCubicSplineArray = TKelvoXMCubicSplineSubArray[1024];

class TKelvoXMCubicSpline {
public:
    TKelvoXMCubicSpline();
    virtual ~TKelvoXMCubicSpline() = default;

    TKelvoXMCubicSplineArray Table;
};
