// The channel mix driver: cuts a channel's sub-block into runs at loop and sample boundaries and at ramp
// ends, picks the routine for each run, hands the last output of a stopping channel to the declick values,
// and the decay of those values into the render target.
//
// A run the channel cannot be heard in only moves the position as a routine would have (Step x n), so
// a silent channel keeps its place in the sample, backward ones included, at the cost of one multiply.
#include <algorithm>

#include "tracker/KelvoXM.h"

namespace {

constexpr int64_t OneFrame = int64_t{1} << 32;

int32_t SubtractWrapped(int32_t A, int32_t B) {
    return static_cast<int32_t>(static_cast<uint32_t>(A) - static_cast<uint32_t>(B));
}

// Adds a decaying tail into Frames frames of a buffer with Channels values per frame, stepping the values
// as the declick rule does; with one output channel only the left value sounds, the right one still decays.
void AddDeclickTail(int32_t* Out, int64_t Frames, int32_t Channels, int32_t& Left, int32_t& Right) {
    for (int64_t F = 0; F < Frames && (Left != 0 || Right != 0); ++F, Out += Channels) {
        Left = XMDecayDeclick(Left);
        Right = XMDecayDeclick(Right);
        if (Channels >= 1)
            Out[0] = XMAddWrapped(Out[0], Left);
        if (Channels == 2)
            Out[1] = XMAddWrapped(Out[1], Right);
    }
}

// The volume envelope holds the channel at zero for good: on, not looping, past its sustain point (or
// without one) and on its last point, so an envelope that dips to zero and rises again keeps it alive.
bool EnvelopeFinishedAtZero(const TKelvoXMChannel& Channel) {
    const TKelvoXMEnvelope* Envelope = Channel.VolumeEnvelope.Envelope;
    if (!Envelope || Channel.EnvelopeVolume != 0 || !Envelope->Enabled || Envelope->LoopEnabled)
        return false;
    const int32_t Point = Channel.VolumeEnvelope.Segment;
    if (Envelope->SustainEnabled && !(Envelope->SustainPoint < Point))
        return false;
    return Point >= Envelope->PointCount - 1;
}

} // namespace

void TKelvoXM::MixChannel(TKelvoXMChannel& Channel, int32_t FrameOffset, int32_t FrameCount) {
    if (Channel.Increment == 0) {
        Channel.Active = false;
        return;
    }
    // A negative increment never comes from the channel update; it would make the run length unbounded.
    if (!Channel.Active || !Channel.Sample || Channel.Increment < 0)
        return;

    // Selection state: fixed for the call (method, table data, sample layout, filter), and per ramp end.
    int32_t Method = 0;
    const void* TableData = nullptr;
    int32_t StereoSample = 0;
    int32_t Filter = 0;
    const int32_t Spare = 0;
    TKelvoXMMixer Mixer = nullptr;

    auto LookUpMixer = [&] {
        const int32_t Ramp = (Channel.RampDeltaLeft != 0 || Channel.RampDeltaRight != 0) ? 1 : 0;
        Mixer = nullptr;
        if (Method > rmWindowedFIR)
            return;
        if (Channels == 1) {
            Mixer = MonoMixerTable[Method * 24 + StereoSample * 12 + Ramp * 6 + Filter * 2 + Spare];
        } else if (Channels == 2) {
            const int32_t Panned =
                (Channel.RampDeltaLeft == Channel.RampDeltaRight && Channel.RampVolumeLeft == Channel.RampVolumeRight &&
                 Channel.RampTargetLeft == Channel.RampTargetRight)
                    ? 0
                    : 1;
            Mixer = StereoMixerTable[Method * 48 + StereoSample * 24 + Ramp * 12 + Filter * 4 + Panned * 2 + Spare];
        }
    };
    auto SelectMixer = [&] {
        Method = ResamplingMethod;
        TableData = InterpolationTable(Method);
        // One sample frame per output frame needs no interpolation; the table data stays as chosen.
        if (Channel.Increment == OneFrame)
            Method = rmNearest;
        StereoSample = Channel.Sample->Channels == 2 ? 1 : 0;
        Filter = !Channel.FilterOn ? 0 : Channel.FilterMode == 0 ? 1 : Channel.FilterMode == 1 ? 2 : 0;
        LookUpMixer();
    };
    SelectMixer();

    // The target: an enabled bus holds only the current sub-block, so it takes no frame offset.
    PKelvoXMBuffer Output;
    int32_t* DeclickLeft;
    int32_t* DeclickRight;
    TKelvoXMAudioProcessChain* Bus = Channel.BusNumber != 0 ? Module->Chains[Channel.BusNumber].get() : nullptr;
    if (Bus && Bus->Enabled) {
        Output = Bus->BusBuffer;
        DeclickLeft = &Bus->DeclickLeft;
        DeclickRight = &Bus->DeclickRight;
    } else {
        Output = RenderTarget + static_cast<int64_t>(FrameOffset) * Channels;
        DeclickLeft = &Module->DeclickLeft;
        DeclickRight = &Module->DeclickRight;
    }

    int32_t Remaining = FrameCount;
    while (Remaining > 0) {
        int32_t N =
            (Channel.RampRemaining > 0 && Channel.RampRemaining < Remaining) ? Channel.RampRemaining : Remaining;
        N = static_cast<int32_t>(SamplesToBoundary(Channel, N));
        N = std::min(N, Remaining);
        if (N <= 0) {
            // The sample has ended. The channel fades its own last output over the rest of the sub-block
            // and leaves what is left of it to the declick values, which sound from the next frames on.
            Channel.Active = false;
            AddDeclickTail(Output, Remaining, Channels, Channel.LastOutputLeft, Channel.LastOutputRight);
            *DeclickLeft = XMAddWrapped(*DeclickLeft, Channel.LastOutputLeft);
            *DeclickRight = XMAddWrapped(*DeclickRight, Channel.LastOutputRight);
            Channel.LastOutputLeft = 0;
            Channel.LastOutputRight = 0;
            return;
        }
        Channel.Step =
            Channel.Backward ? static_cast<int64_t>(0 - static_cast<uint64_t>(Channel.Increment)) : Channel.Increment;

        const bool Audible = Channel.RampVolumeLeft != 0 || Channel.RampVolumeRight != 0 ||
                             Channel.RampDeltaLeft != 0 || Channel.RampDeltaRight != 0 || Channel.FilterOn;
        if (Audible && Mixer) {
            int32_t* const Last = Output + static_cast<int64_t>(N - 1) * Channels;
            const int32_t BeforeLeft = Last[0];
            const int32_t BeforeRight = Channels == 2 ? Last[1] : 0;
            Mixer(Output, static_cast<uint32_t>(N), Channel, TableData);
            Channel.LastOutputLeft = SubtractWrapped(Last[0], BeforeLeft);
            if (Channels == 2)
                Channel.LastOutputRight = SubtractWrapped(Last[1], BeforeRight);
        } else {
            Channel.Position = static_cast<int64_t>(static_cast<uint64_t>(Channel.Position) +
                                                    static_cast<uint64_t>(Channel.Step) * static_cast<uint64_t>(N));
            Output += static_cast<int64_t>(N) * Channels;
            Channel.LastOutputLeft = 0;
            Channel.LastOutputRight = 0;
        }
        Remaining -= N;

        if (Channel.RampRemaining > 0) {
            Channel.RampRemaining -= N;
            if (Channel.RampRemaining <= 0) {
                Channel.RampVolumeLeft = Channel.RampTargetLeft;
                Channel.RampVolumeRight = Channel.RampTargetRight;
                Channel.RampDeltaLeft = 0;
                Channel.RampDeltaRight = 0;
                Channel.RampRemaining = 0;
                if (Channel.RampVolumeLeft == 0 && Channel.RampVolumeRight == 0 &&
                    (Channel.FadeOutVolume == 0 || Channel.SecondSet || EnvelopeFinishedAtZero(Channel))) {
                    Channel.Active = false;
                    return;
                }
                LookUpMixer();
            }
        }
    }
}

int64_t TKelvoXM::SamplesToBoundary(TKelvoXMChannel& Channel, int64_t Request) {
    const TKelvoXMSample* Sample = Channel.Sample;
    const int64_t Increment = Channel.Increment;
    // Without data, or without a forward step, nothing can be played (and nothing divides by zero below).
    if (!Sample || !Sample->Data || Sample->Length <= 0 || Increment <= 0 || Request < 1)
        return 0;
    const int64_t E = int64_t{Sample->Length} * OneFrame;
    // A loop counts only where it lies inside the sample, so no run reads past the data and its guards.
    const bool Loops =
        Sample->Loop && Sample->LoopLength > 0 && Sample->LoopStart >= 0 && Sample->LoopStart < Sample->Length;
    const bool PingPong = Loops && Sample->PingPong;
    const int64_t G = Loops ? int64_t{Sample->LoopStart} * OneFrame : 0;
    const int64_t F =
        Loops ? std::min(int64_t{Sample->LoopStart} + Sample->LoopLength, int64_t{Sample->Length}) * OneFrame : E;
    const int64_t LoopLength = F - G;
    int64_t P = Channel.Position;

    if (P < G) {
        if (Channel.Backward && PingPong) {
            // The start bounce lands on the loop start; it does not mirror.
            Channel.Backward = false;
            P = G;
        } else if (Channel.Backward) {
            if (!Loops)
                return 0;
            P = F - ((G - P - 1) % LoopLength + 1);
        } else if (P < 0) {
            // Only the negative phase remains, which ends the sample below unless it is zero.
            P %= OneFrame;
        }
    } else if (P >= F) {
        if (PingPong) {
            // Reflected about the loop end; an overshoot beyond the loop's length folds back into it, and a
            // reflection onto the loop end itself continues from the loop's last frame.
            P = F - (P - F) % LoopLength;
            if (P >= F)
                P -= OneFrame;
            Channel.Backward = true;
        } else {
            if (!Loops)
                return 0;
            P = G + (P - F) % LoopLength;
            Channel.Backward = false;
        }
    }
    Channel.Position = P;
    if (P < 0 || P >= E || (P < G && Channel.Backward))
        return 0;

    const int64_t M = std::min(std::max<int64_t>(2, 16384 / ((Increment >> 32) + 1)), Request);
    // (M - 1) x Increment stays below 2^46: M above 2 needs an increment below 5461 frames.
    const int64_t Reach = (M - 1) * Increment;
    int64_t K = Request;
    if (Channel.Backward) {
        if (Reach > P - G)
            K = (P - G - 1) / Increment + 1;
    } else if (Reach >= F - P) {
        K = (F - P - 1) / Increment + 1;
    }
    if (K < 2)
        return 1;
    return std::min(M, K);
}

void TKelvoXM::DecayDeclick(int32_t FrameOffset, int32_t FrameCount) {
    int32_t& Left = Module->DeclickLeft;
    int32_t& Right = Module->DeclickRight;
    if (!RenderTarget || FrameOffset < 0 || (Left == 0 && (Right == 0 || Channels != 2)))
        return;
    const int64_t Frames = std::min<int64_t>(FrameCount, int64_t{BufferFrames} - FrameOffset);
    int32_t* const Out = RenderTarget + static_cast<int64_t>(FrameOffset) * Channels;
    if (Channels == 2) {
        AddDeclickTail(Out, Frames, 2, Left, Right);
    } else if (Channels == 1) {
        int32_t Unused = 0;
        AddDeclickTail(Out, Frames, 1, Left, Unused);
    }
}
