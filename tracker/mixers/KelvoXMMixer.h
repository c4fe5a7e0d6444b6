#pragma once
// The family of mixing routines: one routine per resampling method, sample layout, gain mode, filter and
// (stereo output) panning, reached through two constant tables.
//
// Contract of a routine: Output points at the run's first frame in a mix or bus buffer and is left just
// past the run (Count values with mono output, 2 x Count with stereo output); each frame is read at the
// channel's Position, which then advances by Step; contributions are added with 32-bit wrap-around. A
// routine writes back only Position, the ramp volumes and the filter histories it advanced, tests no
// bounds (the mix driver cuts runs at sample, loop and ramp ends; the sample's guard frames cover the
// interpolation taps) and allocates nothing. TableData is the row 0 of the cubic-spline or windowed-FIR
// coefficients for those methods; the nearest-sample and linear routines ignore it.
#include <cstdint>

class TKelvoXMChannel;

// A mix or bus buffer: one 32-bit value per frame with mono output, left then right with stereo output.
using TKelvoXMBuffer = int32_t[];
using PKelvoXMBuffer = int32_t*;

using TKelvoXMMixer = void (*)(PKelvoXMBuffer& Output, uint32_t Count, TKelvoXMChannel& Channel, const void* TableData);

enum TKelvoXMResamplingMethod : uint8_t {
    rmNearest = 0,
    rmLinear = 1,
    rmCubicSpline = 2,
    rmWindowedFIR = 3,
};

// Entry = method x 24 + stereo sample x 12 + ramp x 6 + filter x 2 (+1 holds the same routine).
extern const TKelvoXMMixer MonoMixerTable[96];
// Entry = method x 48 + stereo sample x 24 + ramp x 12 + filter x 4 + panned x 2 (+1 likewise).
extern const TKelvoXMMixer StereoMixerTable[192];
