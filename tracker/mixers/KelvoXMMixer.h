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

// Every routine of a table, in the order of its entries: X(Name, Method, StereoSample, Ramp, Filter) for
// the mono table, X(Name, Method, StereoSample, Ramp, Filter, Panned) for the stereo table, with filter 0
// none, 1 low-pass, 2 high-pass. A name is pasted from its index components (method word, sample layout,
// Ramp, filter word, Centred or Panned), so the routines, their names and both tables come from one list.
#define KELVOXM_MONO_OUT_FILTERS(X, N, M, S, R) X(N, M, S, R, 0) X(N##LowPass, M, S, R, 1) X(N##HighPass, M, S, R, 2)
#define KELVOXM_MONO_OUT_RAMPS(X, N, M, S)                                                                             \
    KELVOXM_MONO_OUT_FILTERS(X, N, M, S, 0) KELVOXM_MONO_OUT_FILTERS(X, N##Ramp, M, S, 1)
#define KELVOXM_MONO_OUT_SAMPLES(X, N, M)                                                                              \
    KELVOXM_MONO_OUT_RAMPS(X, N##MonoSample, M, 0) KELVOXM_MONO_OUT_RAMPS(X, N##StereoSample, M, 1)
#define KELVOXM_MONO_OUT_MIXERS(X)                                                                                     \
    KELVOXM_MONO_OUT_SAMPLES(X, MixMonoOutNearest, 0)                                                                  \
    KELVOXM_MONO_OUT_SAMPLES(X, MixMonoOutLinear, 1)                                                                   \
    KELVOXM_MONO_OUT_SAMPLES(X, MixMonoOutSpline, 2)                                                                   \
    KELVOXM_MONO_OUT_SAMPLES(X, MixMonoOutFIR, 3)

#define KELVOXM_STEREO_OUT_PANS(X, N, M, S, R, F) X(N##Centred, M, S, R, F, 0) X(N##Panned, M, S, R, F, 1)
#define KELVOXM_STEREO_OUT_FILTERS(X, N, M, S, R)                                                                      \
    KELVOXM_STEREO_OUT_PANS(X, N, M, S, R, 0)                                                                          \
    KELVOXM_STEREO_OUT_PANS(X, N##LowPass, M, S, R, 1) KELVOXM_STEREO_OUT_PANS(X, N##HighPass, M, S, R, 2)
#define KELVOXM_STEREO_OUT_RAMPS(X, N, M, S)                                                                           \
    KELVOXM_STEREO_OUT_FILTERS(X, N, M, S, 0) KELVOXM_STEREO_OUT_FILTERS(X, N##Ramp, M, S, 1)
#define KELVOXM_STEREO_OUT_SAMPLES(X, N, M)                                                                            \
    KELVOXM_STEREO_OUT_RAMPS(X, N##MonoSample, M, 0) KELVOXM_STEREO_OUT_RAMPS(X, N##StereoSample, M, 1)
#define KELVOXM_STEREO_OUT_MIXERS(X)                                                                                   \
    KELVOXM_STEREO_OUT_SAMPLES(X, MixStereoOutNearest, 0)                                                              \
    KELVOXM_STEREO_OUT_SAMPLES(X, MixStereoOutLinear, 1)                                                               \
    KELVOXM_STEREO_OUT_SAMPLES(X, MixStereoOutSpline, 2)                                                               \
    KELVOXM_STEREO_OUT_SAMPLES(X, MixStereoOutFIR, 3)

#define KELVOXM_DECLARE_MIXER(Name, ...)                                                                               \
    void Name(PKelvoXMBuffer& Output, uint32_t Count, TKelvoXMChannel& Channel, const void* TableData);
KELVOXM_MONO_OUT_MIXERS(KELVOXM_DECLARE_MIXER)
KELVOXM_STEREO_OUT_MIXERS(KELVOXM_DECLARE_MIXER)
#undef KELVOXM_DECLARE_MIXER
