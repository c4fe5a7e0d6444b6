#include "support/MathUtils.h"

#include <cmath>

float FloatFloor(float X) {
    long double x = X;
    long double t = std::trunc(x);
    return static_cast<float>(x - t < 0 ? t - 1 : t);
}

float FloatCeil(float X) {
    long double x = X;
    long double t = std::trunc(x);
    return static_cast<float>(x - t > 0 ? t + 1 : t);
}

float FloatMod(float A, float B) {
    float q = A / B;
    float p = FloatFloor(q) * B;
    return A - p;
}

float FloatModPositive(float A, float B) {
    float r = FloatMod(A, B);
    return r < 0 ? r + B : r;
}

float PowerSingleExt(float Base, float Exponent) {
    const long double l = std::log(static_cast<long double>(Base));
    return static_cast<float>(std::exp(static_cast<long double>(Exponent) * l));
}
