/*
 * Mixes a run of frames one at a time, the way the routines it checks are expected to. For each
 * frame it reads the sample at the integer part of a 32.32 position, folds or filters the value,
 * scales it by a fixed or ramped gain, adds it into the output with 32-bit wraparound, and steps
 * the position. Decode turns a table index into the flags that decide each of those stages.
 * TFields copies every mixing field out of a channel and back, so a test can start a routine and
 * RefMix from the same state and compare whole states with ==. RefMix calls RefValue and RefFilter
 * once per side per frame.
 */
#pragma once
// A reference mixer for the tests and benchmarks: one frame at a time, the variant tested per frame, written
// from the rules of the mixing path with no code shared with the routines it checks.
#include <cstdint>
#include <cstring>

#include "tracker/KelvoXM.h"

namespace KelvoXMMixerReference {

// A routine's variant, decoded from its table entry.
struct TVariant {
    bool StereoOut;
    // Method 0 to 3 picks the read in RefValue: nearest, linear, spline table, FIR table. Filter 0
    // is off, 1 stores the filter output as history and 2 stores output minus input. The other
    // flags are 0 or 1.
    int Method, StereoSample, Ramp, Filter, Panned;
};

// The flags are packed in mixed radix with the lowest bit ignored, so entries 2k and 2k+1 decode
// alike. For stereo 191: 191/48 = 3 (FIR), 191/24 % 2 = 1 (stereo sample), 191/12 % 2 = 1 (ramp),
// 191/4 % 3 = 2, 191/2 % 2 = 1 (panned).
inline TVariant Decode(bool StereoOut, int Entry) {
    if (StereoOut)
        return {true, Entry / 48, Entry / 24 % 2, Entry / 12 % 2, Entry / 4 % 3, Entry / 2 % 2};
    // Mono output has no panning digit, so its entries run to 96. Entry 30 gives method 1, mono
    // sample, ramp (30/6 = 5) and no filter (15 % 3 = 0).
    return {false, Entry / 24, Entry / 12 % 2, Entry / 6 % 2, Entry / 2 % 3, 0};
}

// Every mixing field of a channel, so that a comparison also catches a field written that must not be.
struct TFields {
    int64_t Position, Step, Increment;
    int32_t VolumeLeft, VolumeRight, RampVolumeLeft, RampVolumeRight, RampDeltaLeft, RampDeltaRight;
    int32_t RampTargetLeft, RampTargetRight, RampRemaining, FilterA, FilterB, FilterC;
    int32_t HistoryLeft[2], HistoryRight[2], LastOutputLeft, LastOutputRight, FilterMode;
    // RefMix never writes Backward, Active, FilterOn, Increment, the ramp targets or LastOutput,
    // so a routine that changes any of them fails the comparison.
    bool Backward, Active, FilterOn;

    static TFields Of(const TKelvoXMChannel& C) {
        return {C.Position,
                C.Step,
                C.Increment,
                C.VolumeLeft,
                C.VolumeRight,
                C.RampVolumeLeft,
                C.RampVolumeRight,
                C.RampDeltaLeft,
                C.RampDeltaRight,
                C.RampTargetLeft,
                C.RampTargetRight,
                C.RampRemaining,
                C.FilterA,
                C.FilterB,
                C.FilterC,
                {C.FilterHistoryLeft[0], C.FilterHistoryLeft[1]},
                {C.FilterHistoryRight[0], C.FilterHistoryRight[1]},
                C.LastOutputLeft,
                C.LastOutputRight,
                C.FilterMode,
                C.Backward,
                C.Active,
                C.FilterOn};
    }
    // Arrays cannot be assigned, so the two filter histories are copied with memcpy and every
    // other field is set one by one.
    void To(TKelvoXMChannel& C) const {
        C.Position = Position, C.Step = Step, C.Increment = Increment, C.VolumeLeft = VolumeLeft;
        C.VolumeRight = VolumeRight, C.RampVolumeLeft = RampVolumeLeft, C.RampVolumeRight = RampVolumeRight;
        C.RampDeltaLeft = RampDeltaLeft, C.RampDeltaRight = RampDeltaRight, C.RampTargetLeft = RampTargetLeft;
        C.RampTargetRight = RampTargetRight, C.RampRemaining = RampRemaining, C.FilterA = FilterA;
        C.FilterB = FilterB, C.FilterC = FilterC, C.LastOutputLeft = LastOutputLeft;
        C.LastOutputRight = LastOutputRight, C.FilterMode = FilterMode, C.Backward = Backward;
        C.Active = Active, C.FilterOn = FilterOn;
        std::memcpy(C.FilterHistoryLeft, HistoryLeft, sizeof HistoryLeft);
        std::memcpy(C.FilterHistoryRight, HistoryRight, sizeof HistoryRight);
    }
    // Defaulted equality compares every member in order, the history arrays element by element.
    bool operator==(const TFields&) const = default;
};

// Keeps the low 32 bits as a two's-complement value, the wraparound the reference applies at each
// step: 2^31 becomes INT32_MIN and 2^32 becomes 0.
inline int32_t Wrap(int64_t V) {
    return static_cast<int32_t>(static_cast<uint32_t>(V));
}

inline int32_t RefValue(const TVariant& V, const int32_t* Data, int Side, int64_t I, uint32_t Frac,
                        const int32_t* Spline, const int32_t* FIR) {
    const int64_t Width = V.StereoSample ? 2 : 1;
    // Samples are interleaved, so frame K of side Side sits at K*Width + Side. K may be negative
    // or past the end, reaching into the spare values around the sample.
    auto X = [&](int64_t K) { return static_cast<int64_t>(Data[K * Width + Side]); };
    switch (V.Method) {
    case 0:
        return static_cast<int32_t>(X(I));
    case 1: {
        // Only the top 16 bits of the fraction weight the difference. With 1000 and 3000 at a
        // quarter, 2000*16384 >> 16 = 500 and the result is 1500.
        const int64_t Q = (X(I + 1) - X(I)) * static_cast<int64_t>(Frac >> 16);
        return Wrap(X(I) + (Q >> 16)); // >> floors
    }
    case 2: {
        // The top 10 bits of the fraction pick a row of four taps over frames I-1 to I+2; the sum
        // carries 14 fraction bits.
        const int32_t* C = Spline + 4 * (Frac >> 22);
        int64_t Sum = 0;
        for (int J = 0; J < 4; ++J)
            Sum += X(I - 1 + J) * C[J];
        return Wrap(Sum >> 14);
    }
    default: {
        // The top 12 bits of the fraction pick a row of eight taps over frames I-3 to I+4, summed
        // as two halves of four.
        const int32_t* C = FIR + 8 * (Frac >> 20);
        int64_t Lo = 0, Hi = 0;
        for (int J = 0; J < 4; ++J) {
            Lo += X(I - 3 + J) * C[J];
            Hi += X(I + 1 + J) * C[4 + J];
        }
        // Each half is cut to 32 bits and halved by an arithmetic shift before they are added, so
        // each half wraps and floors on its own.
        return Wrap(((Wrap(Lo) >> 1) + static_cast<int64_t>(Wrap(Hi) >> 1)) >> 15);
    }
    }
}

inline int32_t RefFilter(int Filter, TFields& F, int32_t* History, int32_t S) {
    // The three products are summed as unsigned 64-bit values, so a sum of full-range products
    // wraps instead of overflowing a signed type. The shift then reads the sum back as signed, so
    // it floors.
    const uint64_t Sum = static_cast<uint64_t>(int64_t{F.FilterA} * S) +
                         static_cast<uint64_t>(int64_t{F.FilterB} * History[0]) +
                         static_cast<uint64_t>(int64_t{F.FilterC} * History[1]);
    const int32_t Y = Wrap(static_cast<int64_t>(Sum) >> 12);
    History[1] = History[0];
    // With A = 4096, B = C = 0 and S = 100, Y is 100, and the stored value is 100 for low-pass or
    // 0 otherwise.
    History[0] = Filter == 1 ? Y : Wrap(int64_t{Y} - S);
    return Y;
}

// Adds Count frames into Out, interleaved left and right for stereo output. F is left holding the
// advanced position, ramp volumes and filter histories.
inline void RefMix(const TVariant& V, int32_t* Out, uint32_t Count, TFields& F, const int32_t* Data,
                   const int32_t* Spline, const int32_t* FIR) {
    for (uint32_t N = 0; N < Count; ++N) {
        // The signed top half of the position is the frame and the low half is the fraction, so
        // -0.5 frames reads frame -1 at fraction one half.
        const int64_t I = static_cast<int32_t>(static_cast<uint64_t>(F.Position) >> 32);
        const uint32_t Frac = static_cast<uint32_t>(F.Position);
        int32_t L = RefValue(V, Data, 0, I, Frac, Spline, FIR);
        int32_t R = V.StereoSample ? RefValue(V, Data, 1, I, Frac, Spline, FIR) : L;
        // Mono output of a stereo sample takes the floor of the two sides' mean: 3 and -4 give -1.
        if (!V.StereoOut && V.StereoSample)
            L = R = Wrap((int64_t{L} + R) >> 1);
        if (V.Filter) {
            L = RefFilter(V.Filter, F, F.HistoryLeft, L);
            // Only a stereo sample on stereo output filters the right side through its own
            // history; otherwise both sides take the filtered left value.
            R = (V.StereoOut && V.StereoSample) ? RefFilter(V.Filter, F, F.HistoryRight, R) : L;
        }
        int32_t GL = F.VolumeLeft, GR = V.Panned ? F.VolumeRight : F.VolumeLeft;
        // The ramp steps before its gain is read, so the first frame already uses volume plus
        // delta. The gain drops 12 fraction bits with an arithmetic shift, so a ramp volume of -1
        // gives a gain of -1. The right ramp moves only when panned.
        if (V.Ramp) {
            F.RampVolumeLeft = Wrap(int64_t{F.RampVolumeLeft} + F.RampDeltaLeft);
            if (V.Panned)
                F.RampVolumeRight = Wrap(int64_t{F.RampVolumeRight} + F.RampDeltaRight);
            GL = F.RampVolumeLeft >> 12;
            GR = V.Panned ? F.RampVolumeRight >> 12 : GL;
        }
        if (V.StereoOut) {
            // The product and the sum are each cut to 32 bits: 1048576 * 4096 = 2^32 adds 0.
            Out[2 * N] = Wrap(int64_t{Out[2 * N]} + Wrap(int64_t{L} * GL));
            Out[2 * N + 1] = Wrap(int64_t{Out[2 * N + 1]} + Wrap(int64_t{R} * GR));
        } else {
            Out[N] = Wrap(int64_t{Out[N]} + Wrap(int64_t{L} * GL));
        }
        // The step is added as unsigned so the position wraps instead of overflowing.
        F.Position = static_cast<int64_t>(static_cast<uint64_t>(F.Position) + static_cast<uint64_t>(F.Step));
    }
    // A centred stereo ramp never steps the right volume, so it is set equal to the left. Mono
    // output leaves it untouched.
    if (V.StereoOut && V.Ramp && !V.Panned)
        F.RampVolumeRight = F.RampVolumeLeft;
}

} // namespace KelvoXMMixerReference
