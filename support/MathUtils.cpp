/*
 * Float rounding, modulo and power helpers, with floor and ceiling built from truncation in long
 * double.
 */
#include "support/MathUtils.h"

#include <cmath>

float FloatFloor(float X) {
    long double x = X;
    long double t = std::trunc(x);
    // trunc rounds toward zero, so negatives step down: -2.5 truncates to -2, the difference is
    // -0.5, and the result is -3.
    return static_cast<float>(x - t < 0 ? t - 1 : t);
}

float FloatCeil(float X) {
    long double x = X;
    long double t = std::trunc(x);
    return static_cast<float>(x - t > 0 ? t + 1 : t);
}

float FloatMod(float A, float B) {
    // The result takes B's sign: FloatMod(-1, 3) floors -0.33 to -1, subtracts -3 and gives 2.
    float q = A / B;
    float p = FloatFloor(q) * B;
    return A - p;
}

float FloatModPositive(float A, float B) {
    float r = FloatMod(A, B);
    return r < 0 ? r + B : r;
}

float PowerSingle(float Base, float Exponent) {
    return static_cast<float>(expl(static_cast<long double>(Exponent) * logl(static_cast<long double>(Base))));
}

float CosSingle(float X) {
    return static_cast<float>(std::cos(static_cast<double>(X)));
}

float SinSingle(float X) {
    return static_cast<float>(std::sin(static_cast<double>(X)));
}
