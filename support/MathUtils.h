#pragma once

// Single-precision rounding helpers. Truncation is done in floating point, never through an
// integer cast, so huge values and -0.0 survive.
float FloatFloor(float X);
float FloatCeil(float X);
float FloatMod(float A, float B);
float FloatModPositive(float A, float B);

// exp(Exponent * ln Base) evaluated in extended precision and rounded to a single: the one power function of the
// program, so that tables built from it come out the same wherever they are built. A zero base with a positive
// exponent gives 0; a negative base has no defined result (NaN).
float PowerSingleExt(float Base, float Exponent);
