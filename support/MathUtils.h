#pragma once

// Single-precision rounding helpers. Truncation is done in floating point, never through an
// integer cast, so huge values and -0.0 survive.
float FloatFloor(float X);
float FloatCeil(float X);
float FloatMod(float A, float B);
float FloatModPositive(float A, float B);
