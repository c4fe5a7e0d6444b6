#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "sound/KelvoSoundSystem.h"

namespace {

constexpr int64_t One = int64_t{1} << 32;

struct TCase {
    const char* Name;
    std::function<void()> Run;
};

struct TRig {
    explicit TRig(int32_t Frames = 64) : System(44100, 2, 16, Frames) { System.SetAGC(false); }

    // A stereo sample at the output rate whose frame i holds Values[i] on both sides.
    TKSSSample& Make(const std::vector<int32_t>& Values, int32_t Voices = 1) {
        auto Owned = std::make_unique<TKSSSample>(&System);
        Owned->AllocateData(static_cast<int32_t>(Values.size()));
        for (size_t I = 0; I < Values.size(); ++I)
            Owned->Data[2 * I] = Owned->Data[2 * I + 1] = Values[I];
        Owned->SampleRate = 44100;
        Owned->SetVoiceCount(Voices);
        TKSSSample& Ref = *Owned;
        System.Samples[0] = std::move(Owned);
        return Ref;
    }

    // Mixes one buffer and returns the left channel of the mix buffer before the clamp.
    std::vector<int32_t> MixLeft() {
        std::vector<int32_t> Buffer(static_cast<size_t>(System.MixValueCount), 0);
        System.Samples[0]->MixVoices(Buffer.data(), System.SampleVolume);
        std::vector<int32_t> Left;
        for (int32_t F = 0; F < System.BufferFrames; ++F)
            Left.push_back(Buffer[2 * static_cast<size_t>(F)]);
        return Left;
    }

    TKelvoSoundSystem System;
};

std::vector<int32_t> Ramp(int32_t N, int32_t Scale = 100) {
    std::vector<int32_t> V;
    for (int32_t I = 0; I < N; ++I)
        V.push_back(I * Scale);
    return V;
}

// Runs RunLength on a voice placed at P (32.32) and returns where it ends up.
int64_t Land(TKSSSample& S, int64_t P, bool Backward, int32_t* Run = nullptr) {
    TKSSSampleVoice& V = *S.Voices[0];
    V.Active = true;
    V.Step = One;
    V.Position = P;
    V.Backward = Backward;
    int32_t N = V.RunLength(16);
    if (Run)
        *Run = N;
    return V.Position;
}

} // namespace

TEST(SampleVoice, EdgeCaseTable) {
    std::vector<TCase> Cases = {
        {"equal rates at rate 1.0 step one frame and scale by gain",
         [] {
             TRig R;
             auto& S = R.Make({1000, -2000, 3000, 0});
             S.Play(65536, -65536, 65536); // full left: gain 4095
             EXPECT_EQ(S.Voices[0]->Step, One);
             auto L = R.MixLeft();
             EXPECT_EQ(L[0], (1000 * 4095) >> 12);
             EXPECT_EQ(L[1], (-2000 * 4095) >> 12);
             EXPECT_EQ(L[2], (3000 * 4095) >> 12);
         }},
        {"rate 0.5 uses each frame twice, the second time halfway toward minus infinity",
         [] {
             TRig R;
             auto& S = R.Make({0, -3, 4, 0, 0});
             S.Play(65536, -65536, 32768);
             EXPECT_EQ(S.Voices[0]->Step, One / 2);
             auto L = R.MixLeft();
             auto G = [](int64_t V) { return static_cast<int32_t>((V * 4095) >> 12); };
             EXPECT_EQ(L[0], G(0));
             EXPECT_EQ(L[1], G(-2)); // 0 + (-3 x 2048 >> 12) = -1.5 taken down to -2
             EXPECT_EQ(L[2], G(-3));
             EXPECT_EQ(L[3], G(0)); // -3 + (7 x 2048 >> 12) = -3 + 3
             EXPECT_EQ(L[4], G(4));
         }},
        {"steal order: longest played, then quietest, then highest index",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(10), 3);
             struct {
                 int64_t Played[3];
                 int32_t Volume[3];
                 int32_t Expected;
             } Rows[] = {
                 {{10, 20, 5}, {65536, 65536, 65536}, 1}, {{20, 20, 5}, {65536, 32768, 65536}, 1},
                 {{20, 20, 5}, {32768, 65536, 65536}, 0}, {{20, 20, 5}, {65536, 65536, 65536}, 1},
                 {{7, 7, 7}, {65536, 65536, 65536}, 2},   {{7, 7, 7}, {65536, 65536, 65537}, 1},
             };
             for (auto& Row : Rows) {
                 for (int I = 0; I < 3; ++I) {
                     S.Voices[I]->Active = true;
                     S.Voices[I]->PlayedFrames = Row.Played[I];
                     S.Voices[I]->Volume = Row.Volume[I];
                 }
                 EXPECT_EQ(S.Play(65536, 0, 65536), Row.Expected);
             }
             S.Voices[1]->Active = false;
             EXPECT_EQ(S.Play(65536, 0, 65536), 1); // a free voice comes first
         }},
        {"forward loop wraps to its start",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(300));
             S.Loop = {KSSLoopForward, 100, 200};
             EXPECT_EQ(Land(S, 200 * One, false), 100 * One);
             EXPECT_EQ(Land(S, 201 * One, false), 101 * One);
             int32_t Run = 0;
             EXPECT_EQ(Land(S, 190 * One, false, &Run), 190 * One);
             EXPECT_EQ(Run, 10); // a run never crosses the loop end
         }},
        {"ping-pong loop ending at the sample end mirrors about the loop end",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(200));
             S.Loop = {KSSLoopPingPong, 100, 200};
             EXPECT_EQ(Land(S, 200 * One, false), 199 * One);
             EXPECT_TRUE(S.Voices[0]->Backward);
             EXPECT_EQ(Land(S, 200 * One + One / 4, false), 199 * One + 3 * One / 4);
             EXPECT_EQ(Land(S, 99 * One + One / 2, true), 100 * One);
             EXPECT_FALSE(S.Voices[0]->Backward);
         }},
        {"ping-pong loop ending early stays inside the loop after an overshoot",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(200));
             S.Loop = {KSSLoopPingPong, 100, 150};
             // The mirror of 210.25 lies below the loop: continue at 149 plus the fraction, never at 199.
             EXPECT_EQ(Land(S, 210 * One + One / 4, false), 149 * One + 3 * One / 4);
             EXPECT_EQ(Land(S, 150 * One, false), 149 * One);
         }},
        {"backward loop continues from the end by the overshoot",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(200));
             S.Loop = {KSSLoopBackward, 100, 200};
             EXPECT_EQ(Land(S, 200 * One, false), 199 * One + 0); // played forward once, then turns
             EXPECT_TRUE(S.Voices[0]->Backward);
             EXPECT_EQ(Land(S, 99 * One + One / 2, true), 199 * One + One / 2);
             EXPECT_TRUE(S.Voices[0]->Backward);
             S.Loop = {KSSLoopBackward, 100, 150};
             EXPECT_EQ(Land(S, 99 * One, true), 149 * One);
         }},
        {"a voice without loop ends at its length and leaves a decaying tail",
         [] {
             TRig R(32);
             auto& S = R.Make({4096, 4096, 4096, 4096});
             S.Play(65536, -65536, 65536);
             auto L = R.MixLeft();
             EXPECT_FALSE(S.Voices[0]->Active);
             int32_t Last = (4096 * 4095) >> 12;
             EXPECT_EQ(L[3], Last);
             int32_t D = Last << 12;
             for (int F = 4; F < 32; ++F) {
                 D = D - ((D + 255) >> 8);
                 ASSERT_EQ(L[F], D >> 12) << F;
             }
             // The next buffer is silent: the tail belongs to the buffer in which the voice ended.
             auto Next = R.MixLeft();
             for (int32_t V : Next)
                 EXPECT_EQ(V, 0);
         }},
        {"a retriggered voice hands its sound to the declick values",
         [] {
             TRig R(16);
             auto& S = R.Make(std::vector<int32_t>(100, 8000));
             S.Play(65536, -65536, 65536);
             R.MixLeft();
             int32_t Last = S.Voices[0]->LastLeft;
             EXPECT_EQ(Last, ((8000 * 4095) >> 12) << 12);
             S.Voices[0]->Active = false;
             S.Play(0, -65536, 65536); // silent restart: only the declick sounds
             auto L = R.MixLeft();
             int32_t D = Last - ((Last + 255) >> 8);
             EXPECT_EQ(L[0], D >> 12);
             EXPECT_GT(L[0], 7900);
             EXPECT_LT(L[15], L[0]);
         }},
        {"volume ramps linearly over 120 frames across buffers; pitch changes without a ramp",
         [] {
             TRig R(64);
             auto& S = R.Make(std::vector<int32_t>(1000, 4096));
             S.Play(65536, -65536, 65536);
             auto First = R.MixLeft();
             EXPECT_EQ(First[63], 4095);
             S.SetVoiceVolume(0, 0);
             EXPECT_EQ(S.Voices[0]->RampFrames, 120);
             auto A = R.MixLeft();
             EXPECT_EQ(S.Voices[0]->RampFrames, 56);
             auto B = R.MixLeft();
             std::vector<int32_t> All(A);
             All.insert(All.end(), B.begin(), B.end());
             EXPECT_EQ(All[0], 4095);
             for (size_t F = 1; F < All.size(); ++F)
                 ASSERT_LE(All[F], All[F - 1]) << F;
             EXPECT_NEAR(All[60], 4095 / 2, 40);
             EXPECT_LE(All[119], 40);
             for (size_t F = 120; F < All.size(); ++F)
                 ASSERT_LE(All[F], 1) << F;
             EXPECT_EQ(S.Voices[0]->RampFrames, 0);
             auto C = R.MixLeft();
             EXPECT_EQ(C[0], 0); // from the next buffer on the gains equal their targets
             S.SetVoicePitch(0, 131072);
             EXPECT_EQ(S.Voices[0]->Step, 2 * One);
             EXPECT_EQ(S.Voices[0]->RampFrames, 0);
         }},
        {"release with a sustain loop and no normal loop plays on to the end",
         [] {
             TRig R(64);
             auto& S = R.Make(Ramp(150, 1));
             S.SustainLoop = {KSSLoopForward, 10, 20};
             S.Play(65536, -65536, 65536);
             R.MixLeft();
             R.MixLeft();
             EXPECT_TRUE(S.Voices[0]->Active);
             EXPECT_LT(S.Voices[0]->Position, 20 * One);
             S.ReleaseVoice(0);
             R.MixLeft();
             R.MixLeft();
             R.MixLeft();
             EXPECT_FALSE(S.Voices[0]->Active);
         }},
        {"prepare of a 1-frame sample fills every guard frame",
         [] {
             TRig R;
             auto& S = R.Make({1234});
             S.Data[1] = -77;
             S.Prepare();
             for (int I = -KSSGuardFrames; I <= KSSGuardFrames; ++I) {
                 ASSERT_EQ(S.Data[2 * I], 1234) << I;
                 ASSERT_EQ(S.Data[2 * I + 1], -77) << I;
             }
         }},
        {"prepare copies the loop start behind a forward loop",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(300, 1));
             S.Loop = {KSSLoopForward, 100, 200};
             S.Prepare();
             EXPECT_EQ(S.Data[2 * 200], 100);
             EXPECT_EQ(S.Data[2 * 299], 199);
             // The copy runs 1024 frames into the guard, repeating the 100-frame loop.
             EXPECT_EQ(S.Data[2 * 1223], 100 + (1023 % 100));
         }},
        {"prepare spares sample data that is still played after a sustain release",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(300, 1));
             S.SustainLoop = {KSSLoopForward, 10, 20};
             S.Prepare();
             for (int I = 0; I < 300; ++I)
                 ASSERT_EQ(S.Data[2 * I], I) << I;
             EXPECT_EQ(S.Data[2 * 300], 299); // guard frames still follow the end
             auto& T = R.Make(Ramp(300, 1));
             T.SustainLoop = {KSSLoopForward, 10, 20};
             T.Loop = {KSSLoopForward, 50, 100};
             T.Prepare();
             for (int I = 0; I < 100; ++I)
                 ASSERT_EQ(T.Data[2 * I], I) << I;
             EXPECT_EQ(T.Data[2 * 100], 50); // the normal loop still gets its copy
         }},
        {"extreme rates give a bounded, never negative step",
         [] {
             TRig R(64);
             auto& S = R.Make(Ramp(100), 2);
             S.SampleRate = 1000000;
             EXPECT_EQ(S.StepFor(65536), (int64_t{1000000} << 32) / 44100);
             // 10^6 x 2^24 x 2^16 is beyond 64 bits, the step itself is not.
             EXPECT_EQ(S.StepFor(1 << 24), int64_t{1099511627776000000} / 44100);
             EXPECT_EQ(S.StepFor(0x7FFFFFFF), int64_t{1} << 48); // capped at 65536 frames per frame
             EXPECT_EQ(S.StepFor(-65536), 0);
             S.Play(65536, 0, 0x7FFFFFFF);
             S.Play(65536, 0, -65536);
             R.MixLeft();
             EXPECT_FALSE(S.Voices[0]->Active);
             EXPECT_TRUE(S.Voices[1]->Active); // a zero step holds its frame
             EXPECT_EQ(S.Voices[1]->Position, 0);
         }},
        {"voices read only inside the data and its guards, whatever the loop fields",
         [] {
             TRig R(256);
             auto& S = R.Make(Ramp(50), 2);
             S.Loop = {KSSLoopForward, 40, 90}; // reaches past the data: ignored
             S.SustainLoop = {KSSLoopPingPong, -5, 10};
             S.Play(65536, 0, 65536 * 7);
             S.Play(65536, 0, 0x7FFFFFFF);
             R.MixLeft();
             EXPECT_FALSE(S.Voices[0]->Active);
             EXPECT_FALSE(S.Voices[1]->Active);
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Run();
    }
}
