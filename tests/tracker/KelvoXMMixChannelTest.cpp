// The channel mix driver on hand-built channels and samples: routine choice, targets, runs, ramp ends,
// stops with their declick hand-over, run lengths at loop and sample boundaries, the declick decay, and the
// quality order of the four resampling methods on a sine.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/TestCases.h"
#include "tracker/KelvoXM.h"

namespace {

// Positions and increments are 32.32 fixed point, so one source frame is 2^32 and the low 32 bits
// are the fraction.
constexpr int64_t One = int64_t{1} << 32;
// VolumeLeft and VolumeRight hold gain 1.0 as 4096; the ramp volumes carry 12 more fraction bits
// on top of that.
constexpr int32_t Full = 4096 << 12; // ramp volume of gain 1.0

// Converts a frame position to 32.32 fixed point, rounded to nearest: At(3.5) is 3 x 2^32 + 2^31,
// and At(-0.5) is -2^31.
int64_t At(double Frame) {
    return static_cast<int64_t>(std::llround(Frame * 4294967296.0));
}

// One player at 44100 Hz with 1024-frame buffers, its first pattern channel pointed at a sample
// the fixture owns. The channel starts active at one source frame per output frame, at gain 1.0 on
// both sides, with its ramp already at its target.
struct TPlayerFixture {
    std::unique_ptr<TKelvoXM> Player;
    TKelvoXMSample Sample;
    TKelvoXMChannel* Channel;

    explicit TPlayerFixture(bool Stereo, int32_t Frames = 200, int32_t SampleChannels = 1) {
        Player = std::make_unique<TKelvoXM>(44100, 1024, 1, Stereo, 0, 16, 0);
        // Linear by default; cases that need another method set it after construction.
        Player->ResamplingMethod = rmLinear;
        Sample.Channels = SampleChannels;
        Sample.Length = Frames;
        Sample.Allocate(Frames * SampleChannels);
        // Slot K holds 100 (K + 1), so an output divided by its gain names the slot read: 500 x
        // 4096 at gain 1.0 is slot 4. A two-channel sample interleaves, so its frame 4 is slots 8
        // and 9, 900 and 1000.
        for (int32_t K = 0; K < Frames * SampleChannels; ++K)
            Sample.Data[K] = 100 * (K + 1);
        // Called after every change to the data, here and in the tests below, before any mixing
        // reads the sample.
        Sample.FixupLoopGuards();
        // The channel belongs to the player's module; the fixture keeps only a pointer to it.
        Channel = Player->Module->PatternChannels[0].get();
        Channel->Sample = &Sample;
        Channel->Active = true;
        Channel->Increment = One;
        Channel->Position = 0;
        Channel->VolumeLeft = Channel->VolumeRight = 4096;
        Channel->RampVolumeLeft = Channel->RampVolumeRight = Full;
        Channel->RampTargetLeft = Channel->RampTargetRight = Full;
        Channel->RampRemaining = 0;
        // 65536 is the fade-out volume of a note that has not faded; the ramp-end table below uses
        // 0 for one that has.
        Channel->FadeOutVolume = 65536;
    }
    // Sample is declared after Player and so is destroyed before it; clearing the pointer leaves
    // the channel holding no address of it while the player is torn down.
    ~TPlayerFixture() { Channel->Sample = nullptr; }
    // Interleaved in stereo, output frame F at 2F and 2F + 1; in mono, one slot per frame, frame F
    // at F.
    int32_t* Out() const { return Player->RenderTarget; }
    // Offset is the first output frame written and Count the number of output frames.
    void Mix(int32_t Offset, int32_t Count) { Player->MixChannel(*Channel, Offset, Count); }
};

} // namespace

TEST(KelvoXMMixChannel, EdgeCaseTable) {
    const std::vector<TCase> Cases = {
        {"an increment of 0 stops the channel, even with no frames to mix",
         [] {
             TPlayerFixture T(true);
             T.Channel->Increment = 0;
             // The zero-increment check comes ahead of the frame count, so even a call with
             // nothing to mix ends the channel.
             T.Mix(0, 0);
             EXPECT_FALSE(T.Channel->Active);
         }},
        {"no frames: nothing mixed or advanced",
         [] {
             TPlayerFixture T(true);
             T.Channel->Position = At(3.5);
             T.Mix(0, 0);
             // A negative count is treated as no frames, like 0.
             T.Mix(0, -4);
             EXPECT_EQ(T.Channel->Position, At(3.5));
             EXPECT_EQ(T.Out()[0], 0);
             EXPECT_TRUE(T.Channel->Active);
         }},
        {"a negative increment mixes nothing and leaves the channel as it was",
         [] {
             TPlayerFixture T(true);
             // Half a frame backward per output frame as a raw negative increment, rather than
             // through the Backward flag.
             T.Channel->Increment = -One / 2;
             T.Channel->Position = At(3.0);
             T.Mix(0, 16);
             EXPECT_EQ(T.Channel->Position, At(3.0));
             EXPECT_TRUE(T.Channel->Active);
             EXPECT_EQ(T.Out()[0], 0);
         }},
        {"an increment of exactly one frame takes the nearest-sample routine, one above it the method's",
         [] {
             TPlayerFixture T(true);
             // At exactly one frame per output frame the nearest-sample routine is taken whatever
             // the method, so position 10.5 reads frame 10 whole, 1100 at gain 1.0.
             T.Player->ResamplingMethod = rmWindowedFIR;
             T.Channel->Position = At(10.5);
             T.Mix(0, 1);
             EXPECT_EQ(T.Out()[0], 1100 * 4096); // frame 10 itself
             TPlayerFixture U(true);
             U.Player->ResamplingMethod = rmWindowedFIR;
             // One raw unit above a frame per output frame selects the windowed FIR: from 10.5 it
             // reads as if at 11.0, frame 11, 1200, then halves it to about 600.
             U.Channel->Increment = One + 1;
             U.Channel->Position = At(10.5);
             U.Mix(0, 1);
             EXPECT_NEAR(U.Out()[0] / 4096.0, 1200 / 2.0, 2); // half level, half a frame on
         }},
        {"only a sample of two channels takes the stereo-sample routines",
         [] {
             // A channel count of 0, 1 or 3 reads the data as mono: position 4.0 reads slot 4,
             // 500.
             for (int32_t Channels : {0, 1, 3}) {
                 TPlayerFixture T(true, 200, 1);
                 T.Sample.Channels = Channels;
                 T.Channel->Position = At(4.0);
                 T.Mix(0, 1);
                 EXPECT_EQ(T.Out()[0], 500 * 4096) << Channels;
             }
             TPlayerFixture S(true, 200, 2);
             S.Channel->Position = At(4.0);
             S.Mix(0, 1);
             EXPECT_EQ(S.Out()[0], 900 * 4096);
             EXPECT_EQ(S.Out()[1], 1000 * 4096);
         }},
        {"equal ramp fields give the centred routine, which applies the left gain to both sides",
         [] {
             TPlayerFixture T(true);
             // Only VolumeRight differs; the ramp fields stay equal, so the centred routine runs
             // and puts the left gain on the right too: 500 x 4096 rather than 500 x 1024.
             T.Channel->VolumeRight = 1024;
             T.Channel->Position = At(4.0);
             T.Mix(0, 1);
             EXPECT_EQ(T.Out()[1], 500 * 4096);
         }},
        {"surround ramp fields give a panned routine with the right side inverted",
         [] {
             TPlayerFixture T(true);
             // A negative right volume and ramp: the panned routine keeps the sign, so the right
             // side comes out as the negated left.
             T.Channel->VolumeRight = -4096;
             T.Channel->RampVolumeRight = T.Channel->RampTargetRight = -Full;
             T.Channel->Position = At(4.0);
             T.Mix(0, 1);
             EXPECT_EQ(T.Out()[0], 500 * 4096);
             EXPECT_EQ(T.Out()[1], -500 * 4096);
         }},
        {"mono output: an audible run keeps LastOutputRight, a silent one clears it",
         [] {
             TPlayerFixture T(false);
             T.Channel->LastOutputRight = 1234;
             T.Channel->Position = At(4.0);
             // Three frames from 4.0 read frames 4, 5 and 6; the last, 700, is what LastOutputLeft
             // keeps.
             T.Mix(0, 3);
             EXPECT_EQ(T.Channel->LastOutputLeft, 700 * 4096);
             EXPECT_EQ(T.Channel->LastOutputRight, 1234);
             // Zero ramp volumes with a zero delta make the run silent: nothing is written, yet
             // the position still moves on three frames, from 7.0 to 10.0.
             T.Channel->RampVolumeLeft = T.Channel->RampVolumeRight = 0;
             T.Mix(3, 3);
             EXPECT_EQ(T.Channel->LastOutputLeft, 0);
             EXPECT_EQ(T.Channel->LastOutputRight, 0);
             EXPECT_EQ(T.Channel->Position, At(10.0));
         }},
        {"LastOutput holds what the run added to its last frame, on top of what was there",
         [] {
             TPlayerFixture T(true);
             // Frame 9's slots start non-zero; the run at offset 8 reads frames 4 and 5, so frame
             // 9 receives 600 x 4096 on top of what it held.
             T.Out()[2 * 9] = 5;
             T.Out()[2 * 9 + 1] = INT32_MAX;
             T.Channel->Position = At(4.0);
             T.Mix(8, 2);
             EXPECT_EQ(T.Out()[2 * 9], 5 + 600 * 4096);
             // LastOutput is only the run's own contribution, 600 x 4096, not the slot's sum with
             // what was already there.
             EXPECT_EQ(T.Channel->LastOutputLeft, 600 * 4096);
             EXPECT_EQ(T.Channel->LastOutputRight, 600 * 4096);
         }},
        {"an enabled bus takes the channel from its first frame; an empty or disabled slot means the master",
         [] {
             TPlayerFixture T(true);
             T.Channel->BusNumber = 5;
             T.Player->Module->Chains[5] = std::make_unique<TKelvoXMAudioProcessChain>(T.Player->Module.get(), 1024, 2);
             TKelvoXMAudioProcessChain& Bus = *T.Player->Module->Chains[5];
             Bus.Enabled = true;
             Bus.ClearBuffer(1024);
             T.Channel->Position = At(4.0);
             // Mixed at output frame 100, the sample lands at the bus buffer's index 0 and the
             // master's frame 100 stays empty.
             T.Mix(100, 1);
             EXPECT_EQ(Bus.BusBuffer[0], 500 * 4096);
             EXPECT_EQ(T.Out()[200], 0);
             // Disabled, the bus is passed over and the next frame, 600, goes to the master at
             // frame 100's left slot.
             Bus.Enabled = false;
             T.Mix(100, 1);
             EXPECT_EQ(T.Out()[200], 600 * 4096);
             // With the slot empty, the master again: frame 101 reads position 6.0, 700.
             T.Player->Module->Chains[5].reset();
             T.Mix(101, 1);
             EXPECT_EQ(T.Out()[202], 700 * 4096);
             // Bus number 0 goes to the master even with an enabled chain in slot 0: frame 102
             // reads 800 there.
             T.Channel->BusNumber = 0;
             T.Player->Module->Chains[0] = std::make_unique<TKelvoXMAudioProcessChain>(T.Player->Module.get(), 1024, 2);
             T.Player->Module->Chains[0]->Enabled = true;
             T.Mix(102, 1);
             EXPECT_EQ(T.Out()[204], 800 * 4096);
         }},
        {"a ramp of 128 frames ends inside the sub-block and the rest is mixed at fixed gain",
         [] {
             TPlayerFixture T(true, 2000);
             T.Channel->RampVolumeLeft = T.Channel->RampVolumeRight = 0;
             T.Channel->RampDeltaLeft = T.Channel->RampDeltaRight = Full / 128;
             T.Channel->RampRemaining = 128;
             // Half a frame per output frame: 882 output frames move the channel 441 frames, well
             // past the 128-frame ramp.
             T.Channel->Increment = One / 2;
             T.Mix(0, 882);
             EXPECT_EQ(T.Channel->RampVolumeLeft, Full);
             EXPECT_EQ(T.Channel->RampDeltaLeft, 0);
             EXPECT_EQ(T.Channel->RampRemaining, 0);
             EXPECT_EQ(T.Channel->Position, 441 * One);
             // The ramp steps before each frame is scaled: frame 63 reads 31.5, between 3200 and
             // 3300, at 64/128 of full gain.
             EXPECT_EQ(T.Out()[2 * 63], 3250 * 2048);  // half-way up the ramp
             // Frame 127 reads 63.5, between 6400 and 6500, at 128/128: the ramp's last frame is
             // at its full target.
             EXPECT_EQ(T.Out()[2 * 127], 6450 * 4096); // last ramp frame, gain 1.0 reached
             // The rest runs at fixed gain 1.0: frame 881 reads 440.5, between 44100 and 44200.
             EXPECT_EQ(T.Out()[2 * 881], 44150 * 4096);
         }},
        {"RampRemaining of 0 or below never ends a ramp",
         [] {
             // With Remaining at 0 or below the delta keeps adding on all 20 frames: 20 x 4096,
             // and neither the delta nor the count is reset.
             for (int32_t Remaining : {0, -3}) {
                 TPlayerFixture T(true);
                 T.Channel->RampVolumeLeft = T.Channel->RampVolumeRight = 0;
                 T.Channel->RampDeltaLeft = T.Channel->RampDeltaRight = 4096;
                 T.Channel->RampRemaining = Remaining;
                 T.Mix(0, 20);
                 EXPECT_EQ(T.Channel->RampVolumeLeft, 20 * 4096) << Remaining;
                 EXPECT_EQ(T.Channel->RampDeltaLeft, 4096);
                 EXPECT_EQ(T.Channel->RampRemaining, Remaining);
             }
         }},
        {"a silent run, a ramp end, then an audible run from the next frame",
         [] {
             // The deltas keep the fixture's default and the target is Full: four silent frames
             // read nothing, then the ramp's end sets the volume to Full and frame 4 reads 14.0,
             // 1500, at gain 1.0.
             TPlayerFixture T(true);
             T.Channel->RampVolumeLeft = T.Channel->RampVolumeRight = 0;
             T.Channel->RampRemaining = 4;
             T.Channel->Position = At(10.0);
             T.Mix(0, 6);
             for (int F = 0; F < 4; ++F)
                 EXPECT_EQ(T.Out()[2 * F], 0);
             EXPECT_EQ(T.Out()[2 * 4], 1500 * 4096);
             EXPECT_EQ(T.Out()[2 * 5], 1600 * 4096);
             EXPECT_EQ(T.Channel->Position, At(16.0));
         }},
        {"a silent backward channel moves toward the loop start and wraps there as a mixed one does",
         [] {
             TPlayerFixture T(true);
             T.Sample.Loop = true, T.Sample.LoopStart = 10, T.Sample.LoopLength = 20;
             T.Channel->RampVolumeLeft = T.Channel->RampVolumeRight = 0;
             T.Channel->Backward = true;
             T.Channel->Position = At(14.5);
             T.Mix(0, 7); // 14.5 .. 10.5 is five frames, then 29.5 and 28.5
             EXPECT_EQ(T.Channel->Position, At(27.5));
             EXPECT_TRUE(T.Channel->Backward);
             // Step holds the signed move per output frame, so a backward channel at one frame per
             // output frame gets -One.
             EXPECT_EQ(T.Channel->Step, -One);
         }},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Run();
    }
}

// Stopping: at the sample end with the last output faded over the rest of the sub-block and handed on,
// and at a ramp end when the channel has fallen silent for good.
TEST(KelvoXMMixChannel, StopsAndTheirDeclickHandOver) {
    {
        // A 20-frame sample from 18.0: frames 18 and 19 are mixed, then the end is reached inside
        // the six output frames.
        TPlayerFixture T(true, 20);
        T.Channel->Position = At(18.0);
        // A declick value already handed over; MixChannel adds the new tail to it and writes none
        // of it into the output, which holds only the channel's own frames and tail.
        T.Player->Module->DeclickLeft = 7;
        T.Mix(0, 6);
        EXPECT_FALSE(T.Channel->Active);
        EXPECT_EQ(T.Out()[2], 2000 * 4096); // frames 18 and 19, then the tail over frames 2..5
        int32_t Left = 2000 * 4096;
        for (int F = 2; F < 6; ++F) {
            // Each tail frame is the last output decayed once more: frame 2 carries one decay of
            // 2000 x 4096, frame 5 four.
            Left = XMDecayDeclick(Left);
            EXPECT_EQ(T.Out()[2 * F], Left) << F;
            EXPECT_EQ(T.Out()[2 * F + 1], Left) << F;
        }
        // What is left after the fourth decay is handed on, added to the 7 that was there; the
        // right side gets the same, as both gains are 1.0.
        EXPECT_EQ(T.Player->Module->DeclickLeft, 7 + Left);
        EXPECT_EQ(T.Player->Module->DeclickRight, Left);
        EXPECT_EQ(T.Channel->LastOutputLeft, 0);
        EXPECT_EQ(T.Channel->LastOutputRight, 0);
    }
    {
        // The first run already finds the end: the previous call's last output is what fades.
        TPlayerFixture T(false, 20);
        // 20.0 is the sample's end: the first run finds no frames, so the fade starts from the
        // LastOutput values set here.
        T.Channel->Position = At(20.0);
        T.Channel->LastOutputLeft = 1000;
        T.Channel->LastOutputRight = 50;
        T.Mix(0, 2);
        EXPECT_FALSE(T.Channel->Active);
        // Mono: 1000 decays to 996 on frame 0 and 992 on frame 1, and 992 is handed on;
        // LastOutputRight plays no part.
        EXPECT_EQ(T.Out()[0], 996);
        EXPECT_EQ(T.Out()[1], 992);
        EXPECT_EQ(T.Player->Module->DeclickLeft, 992);
    }

    // One ramp end: the channel's fade-out volume, whether it is the copy in the second background
    // set, its volume envelope's flags, sustain point and current segment, and whether the ramp's
    // end stops the channel.
    struct TRampEnd {
        const char* Name;
        int32_t FadeOut;
        bool SecondSet;
        bool EnvelopeOn, Loop, Sustain;
        int32_t SustainPoint, CurrentPoint;
        bool Stops;
    };
    // Each ramp falls from Full to 0 in four frames. In these rows the end stops the channel when
    // it has faded out, when it is in the second background set, or when its envelope is past its
    // sustain point on its last point without a loop.
    const TRampEnd RampEnds[] = {
        {"fading, no envelope", 65536, false, false, false, false, 0, 0, false},
        {"faded out", 0, false, false, false, false, 0, 0, true},
        {"second background set", 65536, true, false, false, false, 0, 0, true},
        {"envelope at its sustain point", 65536, false, true, false, true, 2, 2, false},
        {"envelope past its sustain point, on its last point", 65536, false, true, false, true, 2, 3, true},
        {"looping envelope", 65536, false, true, true, true, 2, 3, false},
        {"envelope dipping to zero before its last point", 65536, false, true, false, false, 0, 1, false},
    };
    for (const TRampEnd& R : RampEnds) {
        TPlayerFixture T(true);
        // Assign copies the fixture channel into the second set; clearing the original's sample
        // leaves the copy the only channel reading it.
        TKelvoXMChannel& Channel = *T.Player->Module->BackgroundChannelsB[3];
        TKelvoXMChannel& Used = R.SecondSet ? Channel : *T.Channel;
        if (R.SecondSet) {
            Used.Assign(*T.Channel);
            T.Channel->Sample = nullptr;
        }
        TKelvoXMEnvelope Envelope;
        Envelope.Enabled = R.EnvelopeOn, Envelope.LoopEnabled = R.Loop, Envelope.SustainEnabled = R.Sustain;
        Envelope.SustainPoint = R.SustainPoint;
        // Four points, so segment 3 is the last point; the envelope points themselves are left at
        // their defaults.
        Envelope.PointCount = 4;
        if (R.EnvelopeOn) {
            Used.VolumeEnvelope.Envelope = &Envelope;
            Used.VolumeEnvelope.Segment = R.CurrentPoint;
            // The envelope holds the volume at 0, so only the envelope's position and flags decide
            // whether sound can return.
            Used.EnvelopeVolume = 0;
        }
        Used.FadeOutVolume = R.FadeOut;
        Used.RampTargetLeft = Used.RampTargetRight = 0;
        // -Full / 4 over four frames reaches the zero target exactly when RampRemaining runs out.
        Used.RampDeltaLeft = Used.RampDeltaRight = -Full / 4;
        Used.RampRemaining = 4;
        T.Player->MixChannel(Used, 0, 10);
        EXPECT_EQ(Used.Active, !R.Stops) << R.Name;
        // A stopping channel does not move past its ramp's four frames; one that keeps going
        // covers all 10.
        EXPECT_EQ(Used.Position, R.Stops ? 4 * One : 10 * One) << R.Name;
        // The ramp ended at zero gain, so a stop here leaves nothing to fade and hands no declick
        // on.
        EXPECT_EQ(T.Player->Module->DeclickLeft, 0) << R.Name;
        // Envelope is local to the loop body, and the sample pointer is cleared for the same
        // reason as in the fixture's destructor.
        Used.VolumeEnvelope.Envelope = nullptr;
        Used.Sample = nullptr;
    }
}

TEST(KelvoXMMixChannel, SamplesToBoundary) {
    // A sample and a channel state, the frames requested, and what SamplesToBoundary should return
    // with the position and direction it should leave.
    struct TBoundaryCase {
        const char* Name;
        int32_t Length;
        bool Loop, PingPong;
        int32_t LoopStart, LoopLength;
        double Position, Increment;
        bool Backward;
        int64_t Request;
        int64_t Frames;
        double NewPosition;
        bool NewBackward;
    };
    // The call first wraps or reflects a position at or past a boundary, then counts output frames
    // to the next one. From 90.25 at 0.5, 9.75 frames reach 100 in 20 output frames; at 35.0 on a
    // loop of 10..30, 35 - 20 is 15.0, then 15 frames to 30; at 31.0 ping-pong reflects to 29.0,
    // turns backward and has 19 frames to 10.
    const TBoundaryCase Cases[] = {
        {"one frame before the end", 100, false, false, 0, 0, 99.5, 1.0, false, 1000, 1, 99.5, false},
        {"at the end", 100, false, false, 0, 0, 100.0, 1.0, false, 1000, 0, 100.0, false},
        {"run stops short of the end", 100, false, false, 0, 0, 90.25, 0.5, false, 1000, 20, 90.25, false},
        {"request caps the run", 100, false, false, 0, 0, 10.0, 1.0, false, 7, 7, 10.0, false},
        {"forward loop wraps", 100, true, false, 10, 20, 35.0, 1.0, false, 1000, 15, 15.0, false},
        {"an overshoot beyond the loop's length wraps modulo it", 100, true, false, 10, 2, 17.5, 3.0, false, 1000, 1,
         11.5, false},
        {"ping-pong reflects at the end", 100, true, true, 10, 20, 31.0, 1.0, false, 1000, 19, 29.0, true},
        {"ping-pong landing on the loop end continues from the loop's last frame", 100, true, true, 10, 20, 30.0, 1.0,
         false, 1000, 19, 29.0, true},
        {"ping-pong turns forward at the start", 100, true, true, 10, 20, 9.5, 1.0, true, 1000, 20, 10.0, false},
        {"a backward channel on a forward loop wraps to the end", 100, true, false, 10, 20, 9.0, 1.0, true, 1000, 19,
         29.0, true},
        {"backward without a loop ends below frame 0", 100, false, false, 0, 0, -0.5, 1.0, true, 1000, 0, -0.5, true},
        {"forward with a negative position keeps only its fraction", 100, false, false, 0, 0, -2.0, 1.0, false, 1000,
         100, 0.0, false},
        {"forward at -0.5 ends", 100, false, false, 0, 0, -0.5, 1.0, false, 1000, 0, -0.5, false},
        {"3.5 frames per step caps a run at 4096", 100000, false, false, 0, 0, 0.0, 3.5, false, 100000, 4096, 0.0,
         false},
        {"a run is at least two frames when the request allows", 100000, false, false, 0, 0, 0.0, 20000.0, false, 1000,
         2, 0.0, false},
        {"a loop reaching past the sample ends with the sample", 100, true, false, 90, 50, 100.0, 1.0, false, 1000, 10,
         90.0, false},
        {"a negative increment reaches no division", 100, false, false, 0, 0, 5.0, -0.5, false, 1000, 0, 5.0, false},
    };
    for (const TBoundaryCase& C : Cases) {
        TPlayerFixture T(true, C.Length);
        T.Sample.Loop = C.Loop, T.Sample.PingPong = C.PingPong;
        T.Sample.LoopStart = C.LoopStart, T.Sample.LoopLength = C.LoopLength;
        T.Channel->Position = At(C.Position);
        T.Channel->Increment = At(C.Increment);
        T.Channel->Backward = C.Backward;
        // The position is compared after the call, so a wrap or reflection done before counting
        // shows in it.
        EXPECT_EQ(T.Player->SamplesToBoundary(*T.Channel, C.Request), C.Frames) << C.Name;
        EXPECT_EQ(T.Channel->Position, At(C.NewPosition)) << C.Name;
        EXPECT_EQ(T.Channel->Backward, C.NewBackward) << C.Name;
    }
}

TEST(KelvoXMMixChannel, DecayDeclick) {
    TPlayerFixture T(true);
    T.Player->Module->DeclickLeft = 1000;
    T.Player->Module->DeclickRight = -1000;
    // Frames 10 and 11 are written, stereo slots 20 to 23; slots 19 and 24 stay untouched. Each
    // frame decays the values once before writing: 1000 gives 996, then 992.
    T.Player->DecayDeclick(10, 2);
    EXPECT_EQ(T.Out()[19], 0);
    EXPECT_EQ(T.Out()[20], 996);
    EXPECT_EQ(T.Out()[21], -996);
    EXPECT_EQ(T.Out()[22], 992);
    EXPECT_EQ(T.Out()[23], -992);
    EXPECT_EQ(T.Out()[24], 0);
    // The module keeps the values last written, so the next call goes on from 992.
    EXPECT_EQ(T.Player->Module->DeclickLeft, 992);
    EXPECT_EQ(T.Player->Module->DeclickRight, -992);
    // The 1024-frame buffer ends at frame 1023, so from 1020 only four frames are written and the
    // value decays four times.
    T.Player->DecayDeclick(1020, 100); // cut at the buffer's end: four frames
    EXPECT_EQ(T.Player->Module->DeclickLeft, XMDecayDeclick(XMDecayDeclick(XMDecayDeclick(XMDecayDeclick(992)))));

    TPlayerFixture M(false);
    M.Player->Module->DeclickLeft = 1000;
    M.Player->Module->DeclickRight = 555;
    // Mono: one slot per frame, so slot 2 is the third frame, after three decays; the right value
    // is neither used nor changed.
    M.Player->DecayDeclick(0, 3);
    EXPECT_EQ(M.Out()[0], 996);
    EXPECT_EQ(M.Out()[2], 988);
    EXPECT_EQ(M.Player->Module->DeclickRight, 555);
    // The decay reaches exactly 0 within 2000 frames rather than settling on a small value above
    // it.
    for (int I = 0; I < 2000; ++I)
        M.Player->DecayDeclick(0, 1);
    EXPECT_EQ(M.Player->Module->DeclickLeft, 0);
}

// A sine resampled at a non-integer ratio through the driver: the error against the exact sine (for the
// windowed FIR at its half level and half-frame lead) falls by at least 10 dB from each method to the next.
TEST(KelvoXMMixChannel, SineQualityRanksTheMethods) {
    // 4096 frames leave room: 1024 output frames at 0.7371 from frame 100 end near frame 855,
    // short of the sample's end.
    constexpr int32_t Frames = 4096;
    // A period of 7.7 frames: high enough that the spline's error is not below the FIR's coefficient floor
    // (about -62 dB), low enough that nearest-sample reading is not pure noise.
    constexpr double Amplitude = 16000.0, Period = 7.7, Ratio = 0.7371;
    constexpr int32_t Count = 1024;
    double ErrorDb[4];
    // Method runs through the resampling enum's values 0 to 3, in the order the printout names
    // them: nearest, linear, spline, windowed FIR.
    for (int Method = 0; Method < 4; ++Method) {
        TPlayerFixture T(true, Frames);
        for (int32_t K = 0; K < Frames; ++K)
            T.Sample.Data[K] =
                static_cast<int32_t>(std::lround(Amplitude * std::sin(2 * std::numbers::pi * K / Period)));
        // Refreshed after the sine replaces the fixture's data, as in the fixture itself.
        T.Sample.FixupLoopGuards();
        T.Player->ResamplingMethod = static_cast<TKelvoXMResamplingMethod>(Method);
        // 12345 fraction units past frame 100, so no output frame falls on a whole source frame.
        const int64_t Start = At(100.0) + 12345;
        T.Channel->Position = Start;
        T.Channel->Increment = At(Ratio);
        T.Mix(0, Count);
        double Signal = 0, Noise = 0;
        for (int32_t F = 0; F < Count; ++F) {
            // Mixing leaves Increment unchanged, so frame F's exact source position is the start
            // plus F increments.
            double Where = static_cast<double>(Start + F * T.Channel->Increment) / 4294967296.0;
            double Got = T.Out()[2 * F] / 4096.0;
            // The windowed FIR halves its output and reads half a frame ahead, so the reference is
            // taken half a frame on and the output doubled before they are compared.
            if (Method == rmWindowedFIR) {
                Where += 0.5;
                Got *= 2;
            }
            const double Want = Amplitude * std::sin(2 * std::numbers::pi * Where / Period);
            Signal += Want * Want;
            Noise += (Got - Want) * (Got - Want);
            // Both gains are 1.0 on equal ramp fields, so the two sides must match exactly.
            ASSERT_EQ(T.Out()[2 * F], T.Out()[2 * F + 1]);
        }
        // The error energy over the signal energy, in decibels: -40 means the error has a
        // ten-thousandth of the signal's energy.
        ErrorDb[Method] = 10 * std::log10(Noise / Signal);
    }
    RecordProperty("ErrorDb", std::to_string(ErrorDb[0]) + " " + std::to_string(ErrorDb[1]) + " " +
                                  std::to_string(ErrorDb[2]) + " " + std::to_string(ErrorDb[3]));
    std::printf("error against the exact sine, dB: nearest %.1f linear %.1f spline %.1f FIR %.1f\n", ErrorDb[0],
                ErrorDb[1], ErrorDb[2], ErrorDb[3]);
    // Each method must beat the one before by at least 10 dB.
    EXPECT_LE(ErrorDb[1], ErrorDb[0] - 10);
    EXPECT_LE(ErrorDb[2], ErrorDb[1] - 10);
    EXPECT_LE(ErrorDb[3], ErrorDb[2] - 10);
}

// The mix driver through MixBlock with a different gain on each side (1.0 left, 0.25 right), so that a side
// taken for the other shows: stops inside a sub-block, runs that land on the loop end, the sample end and the
// loop start, the centred or panned choice, filter codes and the windowed-FIR halving.
namespace {

// Gain 0.25 on the 4096-for-1.0 scale.
constexpr int32_t QuarterGain = 1024;

// A one-channel module, so MixBlock mixes only this channel, at nearest-sample reading, whose
// outputs are exact sample values. The right gain is 0.25 in both the volume and the ramp fields,
// so the ramp is steady on each side and the sides stay apart.
struct TBlockFixture : TPlayerFixture {
    explicit TBlockFixture(int32_t Frames = 200) : TPlayerFixture(true, Frames) {
        Player->Module->ChannelCount = 1;
        Player->ResamplingMethod = rmNearest;
        Channel->VolumeRight = QuarterGain;
        Channel->RampVolumeRight = Channel->RampTargetRight = Full / 4;
    }
    // Output frame Frame's left slot, read through the stereo interleave.
    int32_t Left(int32_t Frame) const { return Out()[2 * Frame]; }
    int32_t Right(int32_t Frame) const { return Out()[2 * Frame + 1]; }
    // Frames mixed at the two gains from sample values (gain 1.0 = 4096, values x 4096 at 12 fraction bits).
    void ExpectFrames(int32_t First, std::initializer_list<int32_t> Values) const {
        int32_t F = First;
        for (int32_t V : Values) {
            EXPECT_EQ(Left(F), V * 4096) << "frame " << F;
            EXPECT_EQ(Right(F), V * QuarterGain) << "frame " << F;
            ++F;
        }
    }
};

// A value after Times frames of declick decay: the tail a stop leaves, Times frames on.
int32_t DecayTimes(int32_t Value, int32_t Times) {
    for (int32_t I = 0; I < Times; ++I)
        Value = XMDecayDeclick(Value);
    return Value;
}

} // namespace

TEST(KelvoXMMixBlock, DriverCasesWithDistinctSides) {
    const std::vector<TCase> Cases = {
        {"a stop inside the sub-block: the tail once, from the stop on; earlier declick values from frame 0",
         [] {
             // 95 frames of 1000 stop at frame 95 of a 100-frame sub-block. Values handed over before fade over
             // the whole sub-block; the stopping channel's own tail fills frames 95..99 and what is left of it
             // starts at the next sub-block.
             TBlockFixture T(95);
             // A 95-frame sample of 1000s, read at one frame per output frame, ends at output
             // frame 95 of the 100.
             for (int32_t K = 0; K < 95; ++K)
                 T.Sample.Data[K] = 1000;
             T.Sample.FixupLoopGuards();
             // Declick values handed over before this block; they decay from frame 0, so frame F
             // carries them decayed F + 1 times.
             T.Player->Module->DeclickLeft = 40000;
             T.Player->Module->DeclickRight = -20000;
             // MixBlock returns the frames it mixed, all 100 here, even though the channel stopped
             // inside them.
             EXPECT_EQ(T.Player->MixBlock(0, 100), 100);
             EXPECT_FALSE(T.Channel->Active);
             for (int32_t F = 0; F < 100; ++F) {
                 // Frames 95 to 99 carry the channel's own tail, decayed once at frame 95 and five
                 // times at frame 99.
                 const int32_t Own = F < 95 ? 1000 * 4096 : DecayTimes(1000 * 4096, F - 94);
                 const int32_t OwnRight = F < 95 ? 1000 * QuarterGain : DecayTimes(1000 * QuarterGain, F - 94);
                 ASSERT_EQ(T.Left(F), Own + DecayTimes(40000, F + 1)) << F;
                 ASSERT_EQ(T.Right(F), OwnRight + DecayTimes(-20000, F + 1)) << F;
             }
             // 40000 decayed once is 39843, added to frame 0's full sample value.
             EXPECT_EQ(T.Left(0), 4096000 + 39843);
             // Handed on is the earlier value after 100 decays plus the tail after the five frames
             // it filled.
             const int32_t HandedLeft = DecayTimes(40000, 100) + DecayTimes(1000 * 4096, 5);
             const int32_t HandedRight = DecayTimes(-20000, 100) + DecayTimes(1000 * QuarterGain, 5);
             EXPECT_EQ(T.Player->Module->DeclickLeft, HandedLeft);
             EXPECT_EQ(T.Player->Module->DeclickRight, HandedRight);
             // The next block starts with the handed-over sum: frame 100 carries it decayed once,
             // and the right side of frame 102 three times.
             EXPECT_EQ(T.Player->MixBlock(100, 3), 3);
             EXPECT_EQ(T.Left(100), XMDecayDeclick(HandedLeft));
             EXPECT_EQ(T.Right(102), DecayTimes(HandedRight, 3));
         }},
        {"a stop inside the sub-block of a channel on an effect bus: the bus's tail starts at the next one too",
         [] {
             TBlockFixture T(95);
             for (int32_t K = 0; K < 95; ++K)
                 T.Sample.Data[K] = 1000;
             T.Sample.FixupLoopGuards();
             TKelvoXMModule& M = *T.Player->Module;
             // A chain on bus 3 that already holds a left declick value of 8000; the channel is
             // routed to it below.
             M.Chains[3] = std::make_unique<TKelvoXMAudioProcessChain>(&M, T.Player->BufferFrames, 2);
             M.Chains[3]->Enabled = true;
             M.Chains[3]->DeclickLeft = 8000;
             T.Channel->BusNumber = 3;
             T.Player->MixBlock(10, 100);
             // The bus's left declick decays from the block's first frame, 10, on top of the
             // channel's frame; its right side held nothing.
             EXPECT_EQ(T.Left(10), 1000 * 4096 + XMDecayDeclick(8000));
             EXPECT_EQ(T.Right(10), 1000 * QuarterGain);
             EXPECT_EQ(T.Left(104), 1000 * 4096 + DecayTimes(8000, 95));
             // 95 frames from frame 10 end at 104, so frame 105 is the first tail frame, added to
             // the bus's own value decayed 96 times.
             EXPECT_EQ(T.Left(105), DecayTimes(1000 * 4096, 1) + DecayTimes(8000, 96));
             // The tail left after frames 105 to 109 goes to the bus's declick, not the master's,
             // which stays 0.
             EXPECT_EQ(M.Chains[3]->DeclickRight, DecayTimes(1000 * QuarterGain, 5));
             EXPECT_EQ(M.DeclickLeft, 0);
             T.Channel->BusNumber = 0;
         }},
        {"a forward run lands exactly on the loop end and goes on from the loop start",
         [] {
             TBlockFixture T(40);
             T.Sample.Loop = true, T.Sample.LoopStart = 10, T.Sample.LoopLength = 20;
             T.Sample.FixupLoopGuards();
             // Nearest-sample reading takes the whole frame under the position: 28.5 reads frame
             // 28, 2900, and 11.5 reads frame 11, 1200.
             T.Channel->Increment = At(1.5);
             T.Channel->Position = At(27.0);
             T.Player->MixBlock(4, 5); // 27.0 28.5 | 30.0 is the loop end: 10.0 11.5 13.0
             T.ExpectFrames(4, {2800, 2900, 1100, 1200, 1400});
             // Two steps past 13.0 after the wrap, and the channel is still active inside its
             // loop.
             EXPECT_EQ(T.Channel->Position, At(14.5));
             EXPECT_TRUE(T.Channel->Active);
         }},
        {"a run lands exactly on the sample end: the channel stops at the next frame with its tail",
         [] {
             TBlockFixture T(20);
             T.Channel->Increment = At(1.5);
             T.Channel->Position = At(17.0);
             // Frames 17 and 18 hold 1800 and 1900; at 20.0 the end is reached but the channel is
             // still active until the next call looks.
             T.Player->MixBlock(0, 2); // 17.0 18.5, the position is now 20.0, the end
             T.ExpectFrames(0, {1800, 1900});
             EXPECT_TRUE(T.Channel->Active);
             T.Player->MixBlock(2, 3);
             EXPECT_FALSE(T.Channel->Active);
             for (int32_t F = 2; F < 5; ++F) {
                 // The next block finds no frames left and fades 1900 from its frame 2: one decay
                 // there, three by frame 4.
                 EXPECT_EQ(T.Left(F), DecayTimes(1900 * 4096, F - 1)) << F;
                 EXPECT_EQ(T.Right(F), DecayTimes(1900 * QuarterGain, F - 1)) << F;
             }
         }},
        {"a backward ping-pong run lands exactly on the loop start and turns forward there",
         [] {
             TBlockFixture T(40);
             T.Sample.Loop = T.Sample.PingPong = true, T.Sample.LoopStart = 10, T.Sample.LoopLength = 20;
             T.Sample.FixupLoopGuards();
             T.Channel->Increment = At(1.5);
             T.Channel->Backward = true;
             T.Channel->Position = At(13.0);
             T.Player->MixBlock(0, 5); // 13.0 11.5 10.0 | 8.5 turns on the loop start: 10.0 11.5
             // 13.0, 11.5 and 10.0 read frames 13, 11 and 10; after the turn, 10.0 and 11.5 read
             // frames 10 and 11 again.
             T.ExpectFrames(0, {1400, 1200, 1100, 1100, 1200});
             EXPECT_FALSE(T.Channel->Backward);
         }},
        {"only the ramp targets differ: the panned routine, each side at its own gain",
         [] {
             TBlockFixture T;
             // Ramp volumes equal, with the deltas both at their default; only the targets differ,
             // and that alone keeps the centred routine from being chosen. The run is mixed at
             // VolumeLeft and VolumeRight, 1.0 and 0.25.
             T.Channel->RampVolumeRight = Full; // ramp volumes and deltas now equal on both sides
             T.Channel->RampTargetRight = Full / 4;
             T.Channel->Position = At(4.0);
             T.Player->MixBlock(0, 2);
             T.ExpectFrames(0, {500, 600});
         }},
        {"a filter mode that is neither low- nor high-pass mixes without a filter, even at zero gain",
         [] {
             // Mode 2 and a negative mode are both outside the two filter kinds.
             for (int32_t Mode : {2, -1}) {
                 TBlockFixture T;
                 T.Channel->FilterOn = true;
                 T.Channel->FilterMode = Mode;
                 // Non-zero coefficients that would change the output if a filter ran; the history
                 // staying 0 shows none did.
                 T.Channel->FilterA = 1000, T.Channel->FilterB = 1000, T.Channel->FilterC = 2096;
                 T.Channel->Position = At(4.0);
                 T.Player->MixBlock(0, 3);
                 T.ExpectFrames(0, {500, 600, 700});
                 EXPECT_EQ(T.Channel->FilterHistoryLeft[0], 0) << Mode;
                 // With both ramp volumes at zero the filter flag alone makes the run audible: the fixed-gain
                 // routine mixes it at the channel's volumes, where a silent run would only move on. The ramp
                 // fields are now equal on both sides, so the centred routine puts the left gain on both.
                 T.Channel->RampVolumeLeft = T.Channel->RampVolumeRight = 0;
                 T.Channel->RampTargetLeft = T.Channel->RampTargetRight = 0;
                 T.Player->MixBlock(3, 2);
                 // Positions 7.0 and 8.0 read 800 and 900; 9.0 afterwards shows both frames were
                 // stepped over as mixed ones.
                 EXPECT_EQ(T.Left(3), 800 * 4096);
                 EXPECT_EQ(T.Right(4), 900 * 4096);
                 EXPECT_EQ(T.Channel->Position, At(9.0)) << Mode;
             }
         }},
        {"a worked windowed-FIR row whose two halvings round below a single shift of the sum",
         [] {
             TBlockFixture T;
             T.Player->ResamplingMethod = rmWindowedFIR;
             const auto& Table =
                 *static_cast<const TKelvoXMWindowedFIRArray*>(T.Player->InterpolationTable(rmWindowedFIR));
             // A row with odd middle coefficients; frame i holds 1 and frame i + 1 a value b with
             // c3 + b x c4 a multiple of 65536, so both partial sums are odd and each halving drops a half.
             int32_t Row = 0;
             while ((Table[Row][3] & 1) == 0 || (Table[Row][4] & 1) == 0)
                 ++Row;
             const int64_t C3 = Table[Row][3], C4 = Table[Row][4];
             // Any odd number times 1 is 1 modulo 2, so the start is right to one bit; each step
             // doubles the right bits, and five steps give 32, more than the 16 needed.
             uint32_t Inverse = 1; // C4's inverse modulo 2^16 by Newton's steps
             for (int I = 0; I < 5; ++I)
                 Inverse *= 2 - static_cast<uint32_t>(C4) * Inverse;
             // B is -C3 times C4's inverse, cut to 16 signed bits, so C3 + B x C4 is a multiple of
             // 65536.
             const auto B = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(-C3) * Inverse));
             for (int32_t K = 0; K < 200; ++K)
                 T.Sample.Data[K] = 0;
             // Only frames 50 and 51 are non-zero, so taps 3 and 4 of the row are the only ones
             // that add anything.
             T.Sample.Data[50] = 1;
             T.Sample.Data[51] = B;
             T.Sample.FixupLoopGuards();
             // The partial sums for frames 50 and 51: 1 x C3 and B x C4.
             const int32_t Lo = static_cast<int32_t>(C3), Hi = static_cast<int32_t>(B * C4);
             ASSERT_EQ((int64_t{Lo} + Hi) % 65536, 0);
             // Each partial sum loses its low bit on its own halving; with both odd, two halves
             // are dropped and the result is one below the sum shifted by 16.
             const int32_t Halved = static_cast<int32_t>((int64_t{Lo >> 1} + (Hi >> 1)) >> 15);
             ASSERT_EQ(Halved, ((int64_t{Lo} + Hi) >> 16) - 1);
             // One unit above a frame per output frame, so the windowed FIR runs rather than the
             // nearest-sample routine an exact frame would take.
             T.Channel->Increment = One + 1;
             // Row goes into the fraction's top 12 bits, the bits that pick the table row the
             // expected value was built from.
             T.Channel->Position = At(50.0) + (int64_t{Row} << 20);
             T.Player->MixBlock(7, 1);
             EXPECT_EQ(T.Left(7), Halved * 4096) << "row " << Row << " b " << B;
             EXPECT_EQ(T.Right(7), Halved * QuarterGain);
         }},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Run();
    }
}
