/*
 * Fills the Catmull-Rom coefficient table once, at construction: 1024 evenly spaced phases, each
 * tap scaled by 16384 and rounded to the nearest integer.
 */
#include "tracker/KelvoXMCubicSpline.h"

#include <cmath>

TKelvoXMCubicSpline::TKelvoXMCubicSpline() {
    for (int32_t K = 0; K < 1024; ++K) {
        // Powers as left-to-right products, so the rounding of every row is fixed.
        const double X = K * (1.0 / 1024);
        const double X2 = X * X;
        const double X3 = X * X * X;
        // At X = 0 the taps are 0, 16384, 0, 0, so phase 0 returns the sample itself.
        const double C[4] = {
            (-0.5 * X3 + X2 - 0.5 * X) * 16384,
            (1.5 * X3 - 2.5 * X2 + 1.0) * 16384,
            (-1.5 * X3 + 2.0 * X2 + 0.5 * X) * 16384,
            (0.5 * X3 - 0.5 * X2) * 16384,
        };
        for (int32_t J = 0; J < 4; ++J)
            Table[K][J] = static_cast<int32_t>(std::nearbyint(C[J]));
    }
}
