#pragma once

// Single-precision rounding helpers. Truncation is done in floating point, never through an
// integer cast, so huge values and -0.0 survive.
float FloatFloor(float X);
float FloatCeil(float X);
float FloatMod(float A, float B);
float FloatModPositive(float A, float B);

// Base raised to Exponent as exp(Exponent x ln(Base)), evaluated in long double and rounded once to
// single precision: the one power function of the program, so that tables built from it (the tracker's
// filter table, the canvas's gamma table) come out the same wherever they are built. A zero base with a
// positive exponent gives 0; a negative base has no defined result (NaN).
float PowerSingle(float Base, float Exponent);

// Cosine and sine evaluated in double precision and rounded once to single. The platforms' single-precision
// functions differ in the last bit (the Linux and the Windows C libraries), their double-precision ones agree
// once rounded, and every build must draw the same frames.
float CosSingle(float X);
float SinSingle(float X);
