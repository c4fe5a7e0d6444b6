#pragma once
// Blackman-windowed sinc coefficients for the windowed-FIR mixing routines: 4096 phases x 8 taps
// (x[i-3] .. x[i+4]), 32768 = 1.0. A routine takes row (phase >> 20).
#include <cstdint>

using TKelvoXMWindowedFIRSubArray = int32_t[8];
using TKelvoXMWindowedFIRArray = TKelvoXMWindowedFIRSubArray[4096];

class TKelvoXMWindowedFIR {
public:
    TKelvoXMWindowedFIR();
    virtual ~TKelvoXMWindowedFIR() = default;

    TKelvoXMWindowedFIRArray Table;
};
