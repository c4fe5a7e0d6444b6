#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "sound/KelvoSoundSystem.h"
#include "tests/support/TestCases.h"

namespace {

constexpr int64_t One = int64_t{1} << 32;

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
             // 60.25 past the end is down the whole loop and 10.25 up again: forward at 110.25, never at 199.
             EXPECT_EQ(Land(S, 210 * One + One / 4, false), 110 * One + One / 4);
             EXPECT_FALSE(S.Voices[0]->Backward);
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
             // Overshooting by more than the 50-frame loop folds by the remainder, at either end.
             EXPECT_EQ(Land(S, 26 * One + One / 4, true), 126 * One + One / 4); // 73.75 below: 23.75 from the end
             EXPECT_TRUE(S.Voices[0]->Backward);
             EXPECT_EQ(Land(S, 213 * One + One / 4, false), 136 * One + 3 * One / 4); // 63.25 past: 13.25 down
             EXPECT_TRUE(S.Voices[0]->Backward);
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

// A step longer than the loop passes it more than once per output frame; the position folds back in by the
// remainder, keeping its phase, instead of drifting out of the loop or sticking to its start. The sample holds
// its frame number (x 4096) so a full-left voice at volume 1.0 adds frame x 4095: the output names the frame.
TEST(SampleVoice, StepLongerThanLoopFoldsIntoTheLoop) {
    struct TRow {
        const char* Name;
        int32_t Type;
        std::vector<int32_t> Frames; // the first frames played; the rest repeat the last cycle
        int32_t Cycle;
    } Rows[] = {
        // 25 frames a step through [12, 22): 25 is 12 + 13, 13 past the start is 3 into the second pass...
        {"forward: 0, then 12 + (f - 12) mod 10", KSSLoopForward, {0, 15, 20, 15, 20}, 2},
        // ...backward from the end: 25 overshoots by 3 and runs down from 22; below 12 it comes in from 22.
        {"backward: mirrored at the end, then 22 - distance mod 10", KSSLoopBackward, {0, 19, 14, 19, 14}, 2},
        // Down 3 from 22, clamp to 12 at the start, 37 is 15 past the end (down 10 and up 5), 42 turns at 22.
        {"ping-pong: reflected by the remainder of a down-and-up cycle",
         KSSLoopPingPong,
         {0, 19, 12, 17, 21, 12, 17, 21},
         3},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        TRig R(64);
        std::vector<int32_t> Values;
        for (int32_t I = 0; I < 40; ++I)
            Values.push_back(I * 4096);
        auto& S = R.Make(Values);
        S.Loop = {Row.Type, 12, 22};
        S.Play(65536, -65536, 25 * 65536);
        ASSERT_EQ(S.Voices[0]->Step, 25 * One);
        std::vector<int32_t> Played;
        for (int Buffer = 0; Buffer < 4; ++Buffer) {
            for (int32_t V : R.MixLeft())
                Played.push_back(V / 4095);
        }
        EXPECT_TRUE(S.Voices[0]->Active);
        size_t Head = Row.Frames.size();
        for (size_t F = 0; F < Played.size(); ++F) {
            int32_t Expected = F < Head ? Row.Frames[F] : Row.Frames[Head - Row.Cycle + (F - Head) % Row.Cycle];
            ASSERT_EQ(Played[F], Expected) << "output frame " << F;
        }
    }
}

TEST(SampleVoice, AgeCountsPlayedFramesAndStealsTheOldest) {
    TRig R(16);
    auto& S = R.Make(std::vector<int32_t>(2000, 100), 3);
    for (int32_t I = 0; I < 3; ++I) {
        EXPECT_EQ(S.Play(65536, 0, 65536), I);
        R.MixLeft();
    }
    EXPECT_EQ(S.Voices[0]->PlayedFrames, 48);
    EXPECT_EQ(S.Voices[2]->PlayedFrames, 16);
    EXPECT_EQ(S.Play(65536, 0, 65536), 0); // the first started has played longest
    EXPECT_EQ(S.Voices[0]->PlayedFrames, 0);
    R.MixLeft();
    EXPECT_EQ(S.Play(65536, 0, 65536), 1); // the restarted voice is young again
    R.MixLeft();
    EXPECT_EQ(S.Play(65536, 0, 65536), 2);
}

// Gains after one mix without a ramp, from the pan and volume law: e = panning + 1.0 (0..131071),
// v = volume x sample volume >> 16, left = (131072 - e) v >> 17, right = e v >> 17, each 0..4095. A sample
// of 4096 everywhere adds exactly the gain. Hard right and hard left at half volume stay below the 4095 ceiling:
// e stops at 131071 on the right, leaving the right one unit short of v, and at 0 on the left, giving it all of v.
TEST(SampleVoice, PanAndVolumeLawBelowSaturation) {
    struct TRow {
        int32_t Volume, Panning, SampleVolume, Left, Right;
    } Rows[] = {
        {65536, 0, 4096, 2048, 2048},    {65536, -65536, 4096, 4095, 0}, {65536, 65536, 4096, 0, 4095},
        {32768, 32768, 4096, 512, 1536}, {65536, 0, 2048, 1024, 1024},   {49152, -16384, 4096, 1920, 1152},
        {65536, 0, 5000, 2500, 2500},    {10000, 12345, 4096, 253, 371}, {-65536, 0, 4096, 0, 0},
        {65536, -100000, 4096, 4095, 0}, {65536, 100000, 4096, 0, 4095}, {65536, 0, 0, 0, 0},
        {32768, 65536, 4096, 0, 2047},   {32768, -65536, 4096, 2048, 0},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(testing::Message() << Row.Volume << " " << Row.Panning << " " << Row.SampleVolume);
        TRig R(4);
        auto& S = R.Make(std::vector<int32_t>(16, 4096));
        S.Play(Row.Volume, Row.Panning, 65536);
        std::vector<int32_t> Buffer(8, 0);
        S.MixVoices(Buffer.data(), Row.SampleVolume);
        EXPECT_EQ(S.Voices[0]->GainLeft, Row.Left << 12);
        EXPECT_EQ(S.Voices[0]->GainRight, Row.Right << 12);
        EXPECT_EQ(Buffer[0], Row.Left);
        EXPECT_EQ(Buffer[1], Row.Right);
    }
}

TEST(SampleVoice, DeclickAndRampValues) {
    std::vector<TCase> Cases = {
        {"an idle voice still sounds its declick, negative values rounding down and reaching zero",
         [] {
             TRig R(2048);
             auto& S = R.Make({0, 0});
             TKSSSampleVoice& V = *S.Voices[0];
             V.DeclickLeft = -5000;
             V.DeclickRight = 5000;
             auto L = R.MixLeft();
             EXPECT_FALSE(V.Active);
             EXPECT_EQ(L[0], -2); // -5000 - (-5000 >> 8) = -4980, and -4980 >> 12 = -2
             EXPECT_EQ(V.DeclickLeft, 0);
             EXPECT_EQ(V.DeclickRight, 0);
             EXPECT_EQ(L[2047], 0);
             EXPECT_EQ(R.MixLeft()[0], 0);
         }},
        {"a ramp's deltas divide truncating toward zero and the buffer keeps the gain reached",
         [] {
             TRig R(256);
             auto& S = R.Make(std::vector<int32_t>(2000, 4096));
             S.Play(65536, -65536, 65536);
             R.MixLeft();
             S.SetVoiceVolume(0, 32768);
             // Delta (2048 - 4095) x 4096 / 120 = -69870.9 taken as -69870; frame k has gain 4095 x 4096 + k delta.
             auto L = R.MixLeft();
             EXPECT_EQ(L[0], 4095);
             EXPECT_EQ(L[86], 2628);
             EXPECT_EQ(L[103], 2338);
             EXPECT_EQ(L[119], 2065);
             EXPECT_EQ(L[120], 2048); // 120 deltas fall 112 short of the target, above it
             EXPECT_EQ(L[255], 2048);
             EXPECT_EQ(S.Voices[0]->GainLeft, 4095 * 4096 - 120 * 69870);
             EXPECT_EQ(R.MixLeft()[0], 2048);
             EXPECT_EQ(S.Voices[0]->GainLeft, 2048 << 12);
         }},
        {"moving backward below a forward loop re-enters at its end moving forward",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(300));
             S.Loop = {KSSLoopForward, 100, 200};
             EXPECT_EQ(Land(S, 99 * One + One / 2, true), 199 * One + One / 2);
             EXPECT_FALSE(S.Voices[0]->Backward);
             EXPECT_EQ(Land(S, 100 * One, true), 100 * One); // at the start, not below it
             EXPECT_TRUE(S.Voices[0]->Backward);
         }},
        {"a backward voice without loop ends below frame 0 and runs only to it",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(300));
             int32_t Run = -1;
             Land(S, 10 * One, true, &Run);
             EXPECT_EQ(Run, 10); // frames 10 down to 1: a run stops above the lower bound
             Land(S, -One / 2, true, &Run);
             EXPECT_EQ(Run, 0);
             S.Loop = {KSSLoopBackward, 100, 200};
             Land(S, 150 * One, true, &Run);
             EXPECT_EQ(Run, 16); // inside a backward loop the request is granted
             Land(S, 105 * One, true, &Run);
             EXPECT_EQ(Run, 5); // 105 down to 101, never reaching below the loop start
         }},
        {"a trigger restarts from frame 0 forward, unreleased and unramped",
         [] {
             TRig R;
             auto& S = R.Make(Ramp(300));
             TKSSSampleVoice& V = *S.Voices[0];
             V.Active = false;
             V.Backward = true;
             V.Released = true;
             V.RampFrames = 7;
             V.PlayedFrames = 99;
             V.Position = 50 * One;
             S.Play(65536, 0, 65536);
             EXPECT_TRUE(V.Active);
             EXPECT_FALSE(V.Backward);
             EXPECT_FALSE(V.Released);
             EXPECT_EQ(V.RampFrames, 0);
             EXPECT_EQ(V.PlayedFrames, 0);
             EXPECT_EQ(V.Position, 0);
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Run();
    }
}

// Which loops get their start copied behind their end; frame i of the sample holds i.
TEST(SampleVoice, PrepareCopiesPerLoopType) {
    struct TRow {
        const char* Name;
        TKSSSampleLoop Loop, Sustain;
        int32_t Frame, Expected; // the value of Frame after Prepare
    } Rows[] = {
        {"forward loop copies", {KSSLoopForward, 100, 200}, {0, 0, 0}, 200, 100},
        {"backward loop copies", {KSSLoopBackward, 100, 200}, {0, 0, 0}, 201, 101},
        {"ping-pong loop does not", {KSSLoopPingPong, 100, 200}, {0, 0, 0}, 200, 200},
        {"a loop from frame 0 does not", {KSSLoopForward, 0, 200}, {0, 0, 0}, 200, 200},
        {"a loop past the end does not", {KSSLoopForward, 100, 301}, {0, 0, 0}, 200, 200},
        {"a sustain loop around the normal loop copies", {KSSLoopForward, 50, 100}, {KSSLoopForward, 10, 200}, 200, 10},
        // The sustained voice still plays frames 100..199, so the normal loop may not write over them.
        {"the normal loop spares frames a sustained voice still plays",
         {KSSLoopForward, 50, 100},
         {KSSLoopForward, 10, 200},
         150,
         150},
        {"... while the sustain copy runs on", {KSSLoopForward, 50, 100}, {KSSLoopForward, 10, 200}, 299, 109},
    };
    for (const auto& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        TRig R;
        auto& S = R.Make(Ramp(300, 1));
        S.Loop = Row.Loop;
        S.SustainLoop = Row.Sustain;
        S.Prepare();
        EXPECT_EQ(S.Data[2 * Row.Frame], Row.Expected);
        EXPECT_EQ(S.Data[2 * Row.Frame + 1], Row.Expected);
    }
}
