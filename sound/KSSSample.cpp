#include <algorithm>
#include <cstring>

#include "sound/KelvoSoundSystem.h"

namespace {

constexpr int64_t FrameOne = int64_t{1} << 32;
// A step beyond 65536 frames per output frame is pointless, and the cap keeps position sums in range.
constexpr int64_t MaxStep = int64_t{1} << 48;

inline int32_t Wrap32(int64_t Value) {
    return static_cast<int32_t>(static_cast<uint32_t>(Value));
}

inline void AddTo(int32_t& Dest, int32_t Value) {
    Dest = XMAddWrapped(Dest, Value);
}

inline int32_t ShiftLeft12(int32_t Value) {
    return static_cast<int32_t>(static_cast<uint32_t>(Value) << 12);
}

// One step of a declick tail: the magnitude shrinks by about 1/256 and by at least 1, so it reaches 0.
inline int32_t Decay(int32_t Value) {
    return XMDecayDeclick(Value);
}

// The remainder toward minus infinity, so a position below the loop folds in from its end.
inline int64_t FloorMod(int64_t Value, int64_t Span) {
    int64_t R = Value % Span;
    return R < 0 ? R + Span : R;
}

bool LoopUsable(const TKSSSampleLoop& Loop, int32_t Length) {
    return Loop.LoopType >= KSSLoopForward && Loop.LoopType <= KSSLoopBackward && Loop.Start >= 0 &&
           Loop.End > Loop.Start && Loop.End <= Length;
}

} // namespace

// Voices.

void TKSSSampleVoice::Trigger(int32_t Volume, int32_t Panning, int32_t Rate) {
    Active = true;
    Released = false;
    Backward = false;
    this->Volume = Volume;
    this->Panning = Panning;
    Step = Sample->StepFor(Rate);
    RampFrames = 0;
    PlayedFrames = 0;
    Position = 0;
    GainLeft = 0;
    GainRight = 0;
    // The old sound fades out through the declick values instead of stopping dead.
    AddTo(DeclickLeft, LastLeft);
    AddTo(DeclickRight, LastRight);
    LastLeft = 0;
    LastRight = 0;
}

int32_t TKSSSampleVoice::RunLength(int32_t Requested) {
    const int64_t L = static_cast<int64_t>(Sample->Length) * FrameOne;
    int32_t Type = KSSLoopNone;
    int64_t Ls = 0;
    int64_t Le = L;
    const TKSSSampleLoop* Chosen = nullptr;
    if (!Released && LoopUsable(Sample->SustainLoop, Sample->Length))
        Chosen = &Sample->SustainLoop;
    else if (LoopUsable(Sample->Loop, Sample->Length))
        Chosen = &Sample->Loop;
    if (Chosen) {
        Type = Chosen->LoopType;
        Ls = Chosen->Start * FrameOne;
        Le = Chosen->End * FrameOne;
    }

    // A step longer than the loop passes it more than once per frame; folding by the remainder keeps the
    // voice inside the loop and in phase, where a single wrap would leave it outside.
    int64_t P = Position;
    if (Type != KSSLoopNone) {
        const int64_t Span = Le - Ls;
        if (P < Ls && Backward) {
            if (Type == KSSLoopPingPong) {
                P = Ls;
                Backward = false;
            } else {
                P = Ls + FloorMod(P - Ls, Span);
                if (Type == KSSLoopForward)
                    Backward = false;
            }
        } else if (P < Ls) {
            if (P < 0)
                P = 0;
        } else if (P >= Le) {
            if (Type == KSSLoopForward) {
                P = Ls + (P - Ls) % Span;
            } else {
                const int64_t Over = P - Le;
                Backward = true;
                if (Type == KSSLoopPingPong) {
                    // One ping-pong cycle is down and up again; twice the span fits in 64 unsigned bits.
                    const int64_t Phase =
                        static_cast<int64_t>(static_cast<uint64_t>(Over) % (2 * static_cast<uint64_t>(Span)));
                    if (Phase > Span) {
                        P = Ls + (Phase - Span);
                        Backward = false;
                    } else {
                        P = Le - Phase;
                    }
                } else {
                    P = Over == 0 ? Le : Ls + FloorMod(Span - Over, Span);
                }
                // Turning exactly at the loop end: the loop's last frame is the next one played.
                if (P >= Le)
                    P = Le - FrameOne;
            }
        }
    }
    Position = P;

    if (P < 0 || P >= L || (P < Ls && Backward))
        return 0;

    int64_t MaxRun = std::max<int64_t>(16384 / ((Step >> 32) + 1), 2);
    int64_t N = std::min<int64_t>(Requested, MaxRun);
    int64_t H = Requested;
    if (!Backward) {
        if (P + Step * (N - 1) >= Le)
            H = (Le - P - 1) / Step + 1;
    } else {
        if (P - Step * (N - 1) < Ls)
            H = (P - Ls - 1) / Step + 1;
    }
    if (H <= 1)
        return 1;
    return static_cast<int32_t>(std::min(N, H));
}

void TKSSSampleVoice::Mix(int32_t* Buffer, int32_t SampleVolume) {
    const int32_t Frames = Sample->System->BufferFrames;
    if (DeclickLeft != 0 || DeclickRight != 0) {
        for (int32_t F = 0; F < Frames; ++F) {
            DeclickLeft = Decay(DeclickLeft);
            DeclickRight = Decay(DeclickRight);
            AddTo(Buffer[2 * F], DeclickLeft >> 12);
            AddTo(Buffer[2 * F + 1], DeclickRight >> 12);
        }
    }
    if (!Active)
        return;
    const int32_t* Data = Sample->Data;
    if (!Data)
        return;

    // Gains outside the useful range saturate; only volumes far beyond any sensible setting reach the clamp.
    int64_t E = std::clamp<int64_t>(static_cast<int64_t>(Panning) + 65536, 0, 131071);
    int64_t V = std::clamp<int64_t>((static_cast<int64_t>(Volume) * SampleVolume) >> 16, -(1 << 20), 1 << 20);
    int32_t TargetLeft = static_cast<int32_t>(std::clamp<int64_t>(((131072 - E) * V) >> 17, 0, 4095) << 12);
    int32_t TargetRight = static_cast<int32_t>(std::clamp<int64_t>((E * V) >> 17, 0, 4095) << 12);
    int32_t DeltaLeft = 0;
    int32_t DeltaRight = 0;
    if (RampFrames == 0) {
        GainLeft = TargetLeft;
        GainRight = TargetRight;
    } else {
        DeltaLeft = static_cast<int32_t>((static_cast<int64_t>(TargetLeft) - GainLeft) / RampFrames);
        DeltaRight = static_cast<int32_t>((static_cast<int64_t>(TargetRight) - GainRight) / RampFrames);
    }

    // Until something is mixed, the last output is the one the previous buffer ended with.
    int32_t OutLeft = LastLeft >> 12;
    int32_t OutRight = LastRight >> 12;
    int32_t Remaining = Frames;
    int32_t* Out = Buffer;
    int64_t P = Position;
    while (Remaining > 0 && Active) {
        int32_t Requested = (RampFrames > 0 && RampFrames <= Remaining) ? RampFrames : Remaining;
        Position = P;
        int32_t N = RunLength(Requested);
        P = Position;
        if (N == 0) {
            Active = false;
            break;
        }
        Remaining -= N;
        PlayedFrames += N;
        const int64_t SignedStep = Backward ? -Step : Step;
        const bool Ramp = RampFrames > 0;
        if (Ramp)
            RampFrames -= N;
        int32_t GL = GainLeft >> 12;
        int32_t GR = GainRight >> 12;
        for (int32_t K = 0; K < N; ++K) {
            if (Ramp) {
                GL = GainLeft >> 12;
                GR = GainRight >> 12;
                GainLeft += DeltaLeft;
                GainRight += DeltaRight;
            }
            const int32_t* A = Data + 2 * (P >> 32);
            const int64_t F = (P >> 20) & 4095;
            int32_t SL = Wrap32(A[0] + (((static_cast<int64_t>(A[2]) - A[0]) * F) >> 12));
            int32_t SR = Wrap32(A[1] + (((static_cast<int64_t>(A[3]) - A[1]) * F) >> 12));
            OutLeft = Wrap32((static_cast<int64_t>(SL) * GL) >> 12);
            OutRight = Wrap32((static_cast<int64_t>(SR) * GR) >> 12);
            AddTo(Out[0], OutLeft);
            AddTo(Out[1], OutRight);
            Out += 2;
            P += SignedStep;
        }
        Position = P;
    }

    int32_t TailLeft = ShiftLeft12(OutLeft);
    int32_t TailRight = ShiftLeft12(OutRight);
    if (Remaining > 0 && (TailLeft != 0 || TailRight != 0)) {
        for (int32_t F = 0; F < Remaining; ++F) {
            TailLeft = Decay(TailLeft);
            TailRight = Decay(TailRight);
            AddTo(Out[0], TailLeft >> 12);
            AddTo(Out[1], TailRight >> 12);
            Out += 2;
        }
    }
    LastLeft = TailLeft;
    LastRight = TailRight;
}

// Samples.

void TKSSSample::AllocateData(int32_t Frames) {
    FreeData();
    size_t Values = (static_cast<size_t>(Frames) + 2 * KSSGuardFrames) * 2;
    DataBlock.reset(new int32_t[Values]());
    Data = DataBlock.get() + 2 * KSSGuardFrames;
    Length = Frames;
}

void TKSSSample::FreeData() {
    DataBlock.reset();
    Data = nullptr;
    Length = 0;
}

int64_t TKSSSample::StepFor(int32_t Rate) const {
    if (System->SampleRate <= 0)
        return 0;
    // Rate x rate x 65536 reaches 2^78, beyond 64 bits (and 32-bit targets have no 128-bit type): divide the
    // 62-bit product of the rates first and scale quotient and remainder apart, which truncates the same way.
    const int64_t Product = static_cast<int64_t>(SampleRate) * Rate;
    if (Product <= 0)
        return 0;
    const int64_t Divisor = System->SampleRate;
    const int64_t Quotient = Product / Divisor, Remainder = Product % Divisor;
    if (Quotient > (MaxStep >> 16))
        return MaxStep;
    return std::min(MaxStep, Quotient * 65536 + Remainder * 65536 / Divisor);
}

void TKSSSample::Prepare() {
    if (!Data || Length <= 0)
        return;
    int32_t* Frames = Data;
    for (int32_t I = 0; I < KSSGuardFrames; ++I) {
        int64_t Before = -2 * static_cast<int64_t>(I + 1);
        int64_t After = 2 * (static_cast<int64_t>(Length) + I);
        Frames[Before] = Frames[0];
        Frames[Before + 1] = Frames[1];
        Frames[After] = Frames[2 * (static_cast<int64_t>(Length) - 1)];
        Frames[After + 1] = Frames[2 * (static_cast<int64_t>(Length) - 1) + 1];
    }
    // A loop's copy may only overwrite frames that no later position can play: the normal loop must spare
    // what a sustained voice still reaches, the sustain loop what the voice plays after release. A loop
    // whose end frame is still played gets no copy at all.
    const bool HasLoop = Loop.LoopType != KSSLoopNone;
    const bool HasSustain = SustainLoop.LoopType != KSSLoopNone;
    auto CopyLoop = [&](const TKSSSampleLoop& L, int64_t Protected) {
        if ((L.LoopType != KSSLoopForward && L.LoopType != KSSLoopBackward) || L.Start < 1 || L.End < 1 ||
            L.End > Length || L.End <= L.Start || L.End < Protected)
            return;
        for (int64_t C = 0; C < KSSGuardFrames; ++C) {
            int64_t To = L.End + C;
            int64_t From = L.Start + C;
            Frames[2 * To] = Frames[2 * From];
            Frames[2 * To + 1] = Frames[2 * From + 1];
        }
    };
    CopyLoop(Loop, HasSustain ? SustainLoop.End : 0);
    CopyLoop(SustainLoop, HasLoop ? Loop.End : Length);
}

void TKSSSample::SetVoiceCount(int32_t Count) {
    Voices.clear();
    for (int32_t I = 0; I < Count; ++I)
        Voices.push_back(std::make_unique<TKSSSampleVoice>(this));
}

TKSSSampleVoice* TKSSSample::VoiceAt(int32_t Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= Voices.size())
        return nullptr;
    return Voices[static_cast<size_t>(Index)].get();
}

int32_t TKSSSample::Play(int32_t Volume, int32_t Panning, int32_t Rate) {
    if (Voices.empty())
        return -1;
    int32_t Index = -1;
    for (size_t I = 0; I < Voices.size(); ++I) {
        if (!Voices[I]->Active) {
            Index = static_cast<int32_t>(I);
            break;
        }
    }
    if (Index < 0) {
        // Steal the longest-playing voice; among equals the quietest, among those the last.
        size_t Best = 0;
        for (size_t I = 1; I < Voices.size(); ++I) {
            const TKSSSampleVoice& V = *Voices[I];
            const TKSSSampleVoice& B = *Voices[Best];
            if (V.PlayedFrames > B.PlayedFrames || (V.PlayedFrames == B.PlayedFrames && V.Volume <= B.Volume))
                Best = I;
        }
        Index = static_cast<int32_t>(Best);
    }
    Voices[static_cast<size_t>(Index)]->Trigger(Volume, Panning, Rate);
    return Index;
}

void TKSSSample::StopVoice(int32_t Index) {
    if (TKSSSampleVoice* V = VoiceAt(Index))
        V->Active = false;
}

void TKSSSample::ReleaseVoice(int32_t Index) {
    if (TKSSSampleVoice* V = VoiceAt(Index)) {
        V->Released = true;
        if (Loop.LoopType != KSSLoopNone || SustainLoop.LoopType == KSSLoopNone)
            V->Active = true;
    }
}

void TKSSSample::SetVoiceVolume(int32_t Index, int32_t Volume) {
    if (TKSSSampleVoice* V = VoiceAt(Index)) {
        V->Volume = Volume;
        V->RampFrames = System->RampLength;
    }
}

void TKSSSample::SetVoicePanning(int32_t Index, int32_t Panning) {
    if (TKSSSampleVoice* V = VoiceAt(Index)) {
        V->Panning = Panning;
        V->RampFrames = System->RampLength;
    }
}

void TKSSSample::SetVoicePitch(int32_t Index, int32_t Rate) {
    if (TKSSSampleVoice* V = VoiceAt(Index))
        V->Step = StepFor(Rate);
}

void TKSSSample::MixVoices(int32_t* Buffer, int32_t SampleVolume) {
    for (auto& Voice : Voices)
        Voice->Mix(Buffer, SampleVolume);
}
