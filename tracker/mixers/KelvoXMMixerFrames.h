#pragma once
// The arithmetic of the 144 mixing routines, shared by the files that define them: one file per method
// (KelvoXMMixers<Method>.cpp), so that a build compiles the four side by side. KelvoXMMixers.cpp holds the
// two tables that reach them.
//
// Two frame templates, one per output width, hold all the arithmetic; a routine is an instantiation for
// one method, sample layout, gain mode, filter and (stereo output) panning, so nothing about its variant is
// decided per frame. Each frame: the method's kernel at the position (once per side of a stereo sample,
// both sides from one coefficient row), the stereo sample folded to one value on mono output, the
// resonant filter, the gain (the ramp volume is stepped before its gain is taken), the product added into
// the buffer, the position stepped. The channel's fields live in locals for the whole run and are stored
// once; frames go four to a pass, then a tail of up to three, which gives exactly the result of single
// frames because every carried quantity (position, ramp volumes, histories) flows through the same locals.
//
// Widths are those of the mixing path's fixed point: products of two 32-bit values in 64 bits, sums of
// products in 64 bits, arithmetic shifts that floor, the low 32 bits kept wherever a 32-bit place takes a
// result. Additions that may wrap are done on unsigned types so that a wrap is defined behaviour.
#include "tracker/mixers/KelvoXMMixer.h"

#include "tracker/KelvoXMChannel.h"
#include "tracker/KelvoXMSample.h"
#include "tracker/KelvoXMSupport.h"

namespace {

#if defined(__GNUC__)
#define KELVOXM_INLINE inline __attribute__((always_inline))
#define KELVOXM_LAMBDA_INLINE __attribute__((always_inline))
#else
#define KELVOXM_INLINE inline
#define KELVOXM_LAMBDA_INLINE
#endif

enum TFilterKind { fkNone = 0, fkLowPass = 1, fkHighPass = 2 };

KELVOXM_INLINE int32_t Low32(int64_t Value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Value)));
}

KELVOXM_INLINE int64_t Product(int32_t A, int32_t B) {
    return static_cast<int64_t>(A) * B;
}

// The coefficient row of a phase: 1024 spline rows of 4, 4096 FIR rows of 8; no row for the other methods.
template <int Method> KELVOXM_INLINE const int32_t* CoefficientRow(const int32_t* Table, uint32_t Phase) {
    if constexpr (Method == rmCubicSpline)
        return Table + (Phase >> 22) * 4;
    else if constexpr (Method == rmWindowedFIR)
        return Table + (Phase >> 20) * 8;
    else
        return nullptr;
}

// One side's value at frame index i plus phase; P points at that side's value of frame i, and Stride is
// the distance between frames (2 in an interleaved stereo sample).
template <int Method, int Stride> KELVOXM_INLINE int32_t Kernel(const int32_t* P, uint32_t Phase, const int32_t* Row) {
    if constexpr (Method == rmNearest) {
        return P[0];
    } else if constexpr (Method == rmLinear) {
        const int64_t X0 = P[0];
        const int64_t D = static_cast<int64_t>(P[Stride]) - X0;
        return Low32(X0 + ((D * (Phase >> 16)) >> 16));
    } else if constexpr (Method == rmCubicSpline) {
        const int64_t Sum = Product(P[-Stride], Row[0]) + Product(P[0], Row[1]) + Product(P[Stride], Row[2]) +
                            Product(P[2 * Stride], Row[3]);
        return Low32(Sum >> 14);
    } else {
        // Each half is kept to 32 bits before halving, so only the low halves of its products count: the
        // sums are taken modulo 2^32 directly. The level comes out at one half by design.
        auto Low = [](int32_t A, int32_t B) { return static_cast<uint32_t>(A) * static_cast<uint32_t>(B); };
        const int32_t Lo = static_cast<int32_t>(Low(P[-3 * Stride], Row[0]) + Low(P[-2 * Stride], Row[1]) +
                                                Low(P[-Stride], Row[2]) + Low(P[0], Row[3]));
        const int32_t Hi = static_cast<int32_t>(Low(P[Stride], Row[4]) + Low(P[2 * Stride], Row[5]) +
                                                Low(P[3 * Stride], Row[6]) + Low(P[4 * Stride], Row[7]));
        return static_cast<int32_t>((static_cast<int64_t>(Lo >> 1) + (Hi >> 1)) >> 15);
    }
}

struct TFilter {
    int32_t A, B, C;
};

// Low-pass keeps its outputs as history, high-pass its outputs minus their inputs; y goes on either way.
template <int Filter> KELVOXM_INLINE int32_t FilterStep(int32_t S, const TFilter& F, int32_t& H1, int32_t& H2) {
    const uint64_t Sum = static_cast<uint64_t>(Product(F.A, S)) + static_cast<uint64_t>(Product(F.B, H1)) +
                         static_cast<uint64_t>(Product(F.C, H2));
    const int32_t Y = Low32(static_cast<int64_t>(Sum) >> 12);
    H2 = H1;
    H1 = Filter == fkLowPass ? Y : static_cast<int32_t>(static_cast<uint32_t>(Y) - static_cast<uint32_t>(S));
    return Y;
}

KELVOXM_INLINE void AddProduct(int32_t& Out, int32_t S, int32_t Gain) {
    Out = XMAddWrapped(Out, Low32(Product(S, Gain)));
}

KELVOXM_INLINE int32_t StepRamp(int32_t& Volume, int32_t Delta) {
    Volume = XMAddWrapped(Volume, Delta);
    return XMRampShift(Volume);
}

// Count div 4 passes of four frames, then the rest one by one.
template <typename TFrame> KELVOXM_INLINE void RunFrames(uint32_t Count, TFrame& Frame) {
    for (uint32_t Pass = Count >> 2; Pass != 0; --Pass) {
        Frame();
        Frame();
        Frame();
        Frame();
    }
    for (uint32_t Rest = Count & 3; Rest != 0; --Rest)
        Frame();
}

template <int Method, bool StereoSample, bool Ramp, int Filter>
void MixMonoOut(PKelvoXMBuffer& Output, uint32_t Count, TKelvoXMChannel& Channel, const void* TableData) {
    constexpr int Stride = StereoSample ? 2 : 1;
    const int32_t* const Data = Channel.Sample->Data;
    const int32_t* const Table = static_cast<const int32_t*>(TableData);
    int32_t* Out = Output;
    uint64_t Position = static_cast<uint64_t>(Channel.Position);
    const uint64_t Step = static_cast<uint64_t>(Channel.Step);
    int32_t Volume = 0, RampVolume = 0, RampDelta = 0;
    if constexpr (Ramp) {
        RampVolume = Channel.RampVolumeLeft;
        RampDelta = Channel.RampDeltaLeft;
    } else {
        Volume = Channel.VolumeLeft;
    }
    TFilter Coef{};
    int32_t H1 = 0, H2 = 0;
    if constexpr (Filter != fkNone) {
        Coef = {Channel.FilterA, Channel.FilterB, Channel.FilterC};
        H1 = Channel.FilterHistoryLeft[0];
        H2 = Channel.FilterHistoryLeft[1];
    }

    auto Frame = [&]() KELVOXM_LAMBDA_INLINE {
        const uint32_t Phase = static_cast<uint32_t>(Position);
        const int32_t* const P = Data + static_cast<int64_t>(static_cast<int32_t>(Position >> 32)) * Stride;
        const int32_t* const Row = CoefficientRow<Method>(Table, Phase);
        int32_t S;
        if constexpr (StereoSample)
            S = static_cast<int32_t>((static_cast<int64_t>(Kernel<Method, Stride>(P, Phase, Row)) +
                                      Kernel<Method, Stride>(P + 1, Phase, Row)) >>
                                     1);
        else
            S = Kernel<Method, Stride>(P, Phase, Row);
        if constexpr (Filter != fkNone)
            S = FilterStep<Filter>(S, Coef, H1, H2);
        int32_t Gain;
        if constexpr (Ramp)
            Gain = StepRamp(RampVolume, RampDelta);
        else
            Gain = Volume;
        AddProduct(*Out++, S, Gain);
        Position += Step;
    };
    RunFrames(Count, Frame);

    Output = Out;
    Channel.Position = static_cast<int64_t>(Position);
    if constexpr (Ramp)
        Channel.RampVolumeLeft = RampVolume;
    if constexpr (Filter != fkNone) {
        Channel.FilterHistoryLeft[0] = H1;
        Channel.FilterHistoryLeft[1] = H2;
    }
}

template <int Method, bool StereoSample, bool Ramp, int Filter, bool Panned>
void MixStereoOut(PKelvoXMBuffer& Output, uint32_t Count, TKelvoXMChannel& Channel, const void* TableData) {
    constexpr int Stride = StereoSample ? 2 : 1;
    const int32_t* const Data = Channel.Sample->Data;
    const int32_t* const Table = static_cast<const int32_t*>(TableData);
    int32_t* Out = Output;
    uint64_t Position = static_cast<uint64_t>(Channel.Position);
    const uint64_t Step = static_cast<uint64_t>(Channel.Step);
    int32_t VolumeL = 0, VolumeR = 0, RampL = 0, RampR = 0, DeltaL = 0, DeltaR = 0;
    if constexpr (Ramp) {
        RampL = Channel.RampVolumeLeft;
        DeltaL = Channel.RampDeltaLeft;
        if constexpr (Panned) {
            RampR = Channel.RampVolumeRight;
            DeltaR = Channel.RampDeltaRight;
        }
    } else {
        VolumeL = Channel.VolumeLeft;
        if constexpr (Panned)
            VolumeR = Channel.VolumeRight;
    }
    TFilter Coef{};
    int32_t HL1 = 0, HL2 = 0, HR1 = 0, HR2 = 0;
    if constexpr (Filter != fkNone) {
        Coef = {Channel.FilterA, Channel.FilterB, Channel.FilterC};
        HL1 = Channel.FilterHistoryLeft[0];
        HL2 = Channel.FilterHistoryLeft[1];
        if constexpr (StereoSample) {
            HR1 = Channel.FilterHistoryRight[0];
            HR2 = Channel.FilterHistoryRight[1];
        }
    }

    auto Frame = [&]() KELVOXM_LAMBDA_INLINE {
        const uint32_t Phase = static_cast<uint32_t>(Position);
        const int32_t* const P = Data + static_cast<int64_t>(static_cast<int32_t>(Position >> 32)) * Stride;
        const int32_t* const Row = CoefficientRow<Method>(Table, Phase);
        int32_t SL = Kernel<Method, Stride>(P, Phase, Row);
        int32_t SR = 0;
        if constexpr (StereoSample)
            SR = Kernel<Method, Stride>(P + 1, Phase, Row);
        if constexpr (Filter != fkNone) {
            SL = FilterStep<Filter>(SL, Coef, HL1, HL2);
            if constexpr (StereoSample)
                SR = FilterStep<Filter>(SR, Coef, HR1, HR2);
        }
        int32_t GainL, GainR;
        if constexpr (Ramp) {
            GainL = StepRamp(RampL, DeltaL);
            GainR = Panned ? StepRamp(RampR, DeltaR) : GainL;
        } else {
            GainL = VolumeL;
            GainR = Panned ? VolumeR : GainL;
        }
        if constexpr (!StereoSample && !Panned) {
            // One product serves both sides.
            const int32_t V = Low32(Product(SL, GainL));
            Out[0] = XMAddWrapped(Out[0], V);
            Out[1] = XMAddWrapped(Out[1], V);
        } else {
            AddProduct(Out[0], SL, GainL);
            AddProduct(Out[1], StereoSample ? SR : SL, GainR);
        }
        Out += 2;
        Position += Step;
    };
    RunFrames(Count, Frame);

    Output = Out;
    Channel.Position = static_cast<int64_t>(Position);
    if constexpr (Ramp) {
        Channel.RampVolumeLeft = RampL;
        // A centred run leaves both sides at the one volume it stepped.
        Channel.RampVolumeRight = Panned ? RampR : RampL;
    }
    if constexpr (Filter != fkNone) {
        Channel.FilterHistoryLeft[0] = HL1;
        Channel.FilterHistoryLeft[1] = HL2;
        if constexpr (StereoSample) {
            Channel.FilterHistoryRight[0] = HR1;
            Channel.FilterHistoryRight[1] = HR2;
        }
    }
}

} // namespace

// A routine of the list, defined from its frame template.
#define KELVOXM_DEFINE_MONO_OUT(Name, M, S, R, F)                                                                      \
    void Name(PKelvoXMBuffer& Output, uint32_t Count, TKelvoXMChannel& Channel, const void* TableData) {               \
        MixMonoOut<M, S, R, F>(Output, Count, Channel, TableData);                                                     \
    }
#define KELVOXM_DEFINE_STEREO_OUT(Name, M, S, R, F, P)                                                                 \
    void Name(PKelvoXMBuffer& Output, uint32_t Count, TKelvoXMChannel& Channel, const void* TableData) {               \
        MixStereoOut<M, S, R, F, P>(Output, Count, Channel, TableData);                                                \
    }
