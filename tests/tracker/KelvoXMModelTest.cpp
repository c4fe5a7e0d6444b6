/*
 * Tests the in-memory tracker model: sample storage with its loop guard frames, pattern cell
 * storage, instrument reset and the envelope cursor. MakeSample gives every value a code for its
 * side and frame, so a guard value shows which frame it was copied from. SetLoop only sets fields,
 * and FixupLoopGuards must run after it before any guard is read. Guards past a loop end can
 * overwrite real frames, so OriginalValue is checked to get back what they replaced.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tracker/KelvoXM.h"

namespace {

// A sample whose every value is distinct: value of frame f, side s = 1000 x (s + 1) + f.
std::unique_ptr<TKelvoXMSample> MakeSample(int32_t Frames, int32_t Channels) {
    auto S = std::make_unique<TKelvoXMSample>();
    S->Channels = Channels;
    S->Length = Frames;
    // Allocate counts values, not frames, so a stereo sample takes Frames x Channels; 20 stereo
    // frames are 40 values, and frame 3 of the right side is Data[7] = 2003.
    S->Allocate(Frames * Channels);
    for (int32_t F = 0; F < Frames; ++F)
        for (int32_t C = 0; C < Channels; ++C)
            S->Data[F * Channels + C] = 1000 * (C + 1) + F;
    return S;
}

// Reads one side of frame F from the interleaved values; F may be negative or at or past Length to
// reach the guard frames, e.g. frame -4 of side 1 in stereo is Data[-7].
int32_t Frame(const TKelvoXMSample& S, int32_t F, int32_t Side = 0) {
    return S.Data[F * S.Channels + Side];
}

void SetLoop(TKelvoXMSample& S, int32_t Start, int32_t Length, bool PingPong) {
    S.Loop = true;
    S.LoopStart = Start;
    S.LoopLength = Length;
    S.PingPong = PingPong;
}

} // namespace

TEST(KelvoXMSample, GuardFrames) {
    {
        auto S = MakeSample(100, 1);
        SetLoop(*S, 10, 40, false);
        S->FixupLoopGuards();
        // Forward loop 10..50: the four frames from the loop end copy frames 10..13, the four
        // before frame 0 repeat frame 0, and the four after frame 99 repeat frame 99.
        for (int I = 0; I < 4; ++I) {
            EXPECT_EQ(Frame(*S, 50 + I), Frame(*S, 10 + I)) << "forward loop guard " << I;
            EXPECT_EQ(Frame(*S, -1 - I), Frame(*S, 0)) << "head " << I;
            EXPECT_EQ(Frame(*S, 100 + I), Frame(*S, 99)) << "tail " << I;
            // The overwritten frames are kept for saving.
            EXPECT_EQ(S->OriginalValue(50 + I), 1050 + I);
        }
        // Frame 54 lies past the four guard frames and frame 10 is only read from, so both keep
        // their own values.
        EXPECT_EQ(S->OriginalValue(54), 1054);
        EXPECT_EQ(S->OriginalValue(10), 1010);
    }
    {
        auto S = MakeSample(100, 1);
        SetLoop(*S, 10, 40, true);
        S->FixupLoopGuards();
        EXPECT_EQ(std::vector<int32_t>(S->Data + 50, S->Data + 54), (std::vector<int32_t>{1049, 1048, 1047, 1046}));
    }
    {
        auto S = MakeSample(100, 1);
        SetLoop(*S, 0, 40, false);
        S->FixupLoopGuards();
        EXPECT_EQ(Frame(*S, 40), 1040) << "a loop from frame 0 gets no loop guard";
        EXPECT_EQ(S->OverwrittenFrames, 0);
    }
    {
        auto S = MakeSample(20, 2);
        // Stereo ping-pong loop 4..12: frames 12..15 take frames 11..8 on each side; OriginalValue
        // takes a value index, so 2 x (12 + I) + 1 is the right side of frame 12 + I.
        SetLoop(*S, 4, 8, true);
        S->FixupLoopGuards();
        for (int I = 0; I < 4; ++I) {
            EXPECT_EQ(Frame(*S, 12 + I, 0), 1011 - I) << "stereo ping-pong left " << I;
            EXPECT_EQ(Frame(*S, 12 + I, 1), 2011 - I) << "stereo ping-pong right " << I;
            EXPECT_EQ(S->OriginalValue(2 * (12 + I) + 1), 2012 + I);
        }
        // Head and tail guards are kept per side: frame -4 holds the right side's frame 0, and
        // frame 23, the last tail guard of 20 frames, holds frame 19.
        EXPECT_EQ(Frame(*S, -4, 1), 2000);
        EXPECT_EQ(Frame(*S, 23, 1), 2019);
    }
    {
        // A loop shorter than the guard repeats; a loop ending at the sample's end overwrites only guards.
        auto S = MakeSample(12, 1);
        SetLoop(*S, 10, 2, false);
        S->FixupLoopGuards();
        // Loop 10..12 has two frames, so the four guard frames 12..15 repeat 1010, 1011; all of
        // them lie past the 12 real frames, so none counts as overwritten.
        EXPECT_EQ(std::vector<int32_t>(S->Data + 12, S->Data + 16), (std::vector<int32_t>{1010, 1011, 1010, 1011}));
        EXPECT_EQ(S->OverwrittenFrames, 0);
    }
    {
        // Moving the loop and fixing again puts the first guard's frames back.
        auto S = MakeSample(100, 1);
        SetLoop(*S, 10, 40, false);
        S->FixupLoopGuards();
        SetLoop(*S, 20, 40, true);
        // The second fix first restores frames 50..53 from the saved originals, then writes the
        // ping-pong guard of loop 20..60, which mirrors frame 59 into frame 60.
        S->FixupLoopGuards();
        EXPECT_EQ(std::vector<int32_t>(S->Data + 50, S->Data + 54), (std::vector<int32_t>{1050, 1051, 1052, 1053}));
        EXPECT_EQ(Frame(*S, 60), 1059);
        EXPECT_EQ(S->OriginalValue(60), 1060);
    }
}

// Every small sample shape and loop, including loops that start or end outside the data, or claim a length
// beyond the allocation: guard writes stay in the spare room (checked by the sanitizer build), the head and
// tail guards hold the edge frames, and every real value reads back unchanged through OriginalValue.
TEST(KelvoXMSample, GuardWritesStayInsideForEveryLoopShape) {
    for (int32_t Channels = 1; Channels <= 2; ++Channels)
        for (int32_t Frames = 1; Frames <= 7; ++Frames)
            for (int32_t Start = -2; Start <= 9; ++Start)
                for (int32_t Length = -2; Length <= 9; ++Length)
                    for (int32_t Extra = 0; Extra <= 3; Extra += 3)
                        for (bool PingPong : {false, true}) {
                            auto S = MakeSample(Frames, Channels);
                            S->Length = Frames + Extra; // a loader that overstates the length
                            SetLoop(*S, Start, Length, PingPong);
                            S->FixupLoopGuards();
                            for (int32_t C = 0; C < Channels; ++C) {
                                ASSERT_EQ(Frame(*S, -4, C), 1000 * (C + 1));
                                for (int32_t F = 0; F < Frames; ++F)
                                    ASSERT_EQ(S->OriginalValue(F * Channels + C), 1000 * (C + 1) + F)
                                        << Channels << " " << Frames << " " << Start << " " << Length;
                            }
                        }
}

TEST(KelvoXMSample, AllocateAndClear) {
    auto S = MakeSample(10, 1);
    S->Name = "kick";
    // Growing to 30 values keeps the first 10 and zeroes the rest; Allocate(0) frees the storage;
    // after Allocate(4), Data[-8] and Data[11] lie in zeroed spare room around the 4 values.
    S->Allocate(30);
    EXPECT_EQ(S->Data[9], 1009) << "growing keeps the values";
    EXPECT_EQ(S->Data[29], 0);
    S->Allocate(0);
    EXPECT_EQ(S->Data, nullptr);
    S->Allocate(4);
    EXPECT_EQ(S->Data[-8], 0);
    EXPECT_EQ(S->Data[11], 0);
    S->DPCM4Packed = true;
    S->Volume = 3;
    // Clear frees the data and resets name, volume 64 and panning 128 with HasPanning on, but
    // leaves Length and DPCM4Packed as they were.
    S->Clear();
    EXPECT_EQ(S->Data, nullptr);
    EXPECT_EQ(S->Name, "");
    EXPECT_EQ(S->Volume, 64);
    EXPECT_EQ(S->Panning, 128);
    EXPECT_TRUE(S->HasPanning);
    EXPECT_EQ(S->Length, 10) << "Length stays for the loader";
    EXPECT_TRUE(S->DPCM4Packed);
}

TEST(KelvoXMPattern, CellsAndResize) {
    TKelvoXMPattern P;
    const TKelvoXMPatternNote Empty{};
    const TKelvoXMPatternNote Cell{49, 2, 0x40, 0xC, 0x20};
    EXPECT_EQ(P.GetNote(0, 0), Empty);
    P.SetNote(0, 0, Cell);
    EXPECT_EQ(P.GetNote(0, 0), Empty) << "no cells, nothing stored";

    // Resize stores one extra empty row of cells, so 64 rows of 4 channels hold 65 x 4 = 260
    // cells.
    P.Resize(64, 4);
    EXPECT_EQ(P.Notes.size(), 65u * 4) << "one spare row";
    for (int32_t R = 0; R < 64; ++R)
        for (int32_t C = 0; C < 4; ++C)
            P.SetNote(R, C, {R, C + 1, 0, 0, 0});
    EXPECT_FALSE(P.IsEmpty());
    P.Resize(32, 8);
    EXPECT_EQ(P.GetNote(31, 3), (TKelvoXMPatternNote{31, 4, 0, 0, 0}));
    EXPECT_EQ(P.GetNote(5, 5), Empty);
    EXPECT_EQ(P.GetNote(32, 0), Empty) << "the spare row is empty";

    TKelvoXMPattern Copy;
    Copy.Name = "mine";
    Copy.Assign(&P);
    EXPECT_EQ(Copy.Rows, 32);
    EXPECT_EQ(Copy.GetNote(31, 3), P.GetNote(31, 3));
    EXPECT_EQ(Copy.Name, "mine");
    Copy.Assign(nullptr);
    EXPECT_EQ(Copy.Rows, 32);
    Copy.ClearNotes();
    EXPECT_TRUE(Copy.IsEmpty());

    P.Clear();
    EXPECT_EQ(P.Rows, 32);
    EXPECT_TRUE(P.IsEmpty()) << "cells freed, rows kept";
    P.Resize(0, 8);
    EXPECT_TRUE(P.Notes.empty());

    // A stated row count beyond what any tracker writes keeps its Rows and allocates nothing.
    P.Resize(1000000, 255);
    EXPECT_EQ(P.Rows, 1000000);
    EXPECT_TRUE(P.Notes.empty());
    EXPECT_EQ(P.GetNote(999999, 254), Empty);
    EXPECT_TRUE(P.IsEmpty());
    P.Resize(256, 1);
    EXPECT_EQ(P.Notes.size(), 257u);
}

TEST(KelvoXMInstrument, ClearFreesSamplesButKeepsTheName) {
    TKelvoXMInstrument I;
    I.Name = "lead";
    I.Samples[3] = std::make_unique<TKelvoXMSample>();
    I.SampleMap[10] = 3;
    I.VolumeEnvelope.Enabled = true;
    I.VolumeEnvelope.PointCount = 2;
    I.FadeOut = 500;
    I.VibratoRate = 9;
    I.Clear();
    EXPECT_EQ(I.Name, "lead");
    EXPECT_EQ(I.Samples[3], nullptr);
    EXPECT_EQ(I.SampleMap[10], 0);
    EXPECT_FALSE(I.VolumeEnvelope.Enabled);
    EXPECT_EQ(I.VolumeEnvelope.PointCount, 0);
    EXPECT_EQ(I.FadeOut, 0);
    EXPECT_EQ(I.VibratoRate, 0);
}

TEST(KelvoXMEnvelopeHandler, SetPositionPlacesTheCursor) {
    TKelvoXMEnvelope E;
    E.Enabled = true;
    E.PointCount = 3;
    // Points at ticks 0, 4, 8 with values 0, 64, 32: tick 6 lies in segment 1, whose slope is (32
    // - 64) / 4 = -8 per tick, so the value is 64 + 2 x -8 = 48; slope and value are scaled by
    // 65536.
    E.Points[0] = {0, 0};
    E.Points[1] = {4, 64};
    E.Points[2] = {8, 32};
    TKelvoXMEnvelopeHandler H;
    EXPECT_EQ(H.SetPosition(6), 1) << "without an envelope";
    EXPECT_EQ(H.Value, 0);
    H.Envelope = &E;
    EXPECT_EQ(H.SetPosition(6), 2);
    EXPECT_EQ(H.Segment, 1);
    EXPECT_EQ(H.Slope, -8 * 65536);
    EXPECT_EQ(H.Value, 48 * 65536);
    EXPECT_EQ(H.SetPosition(20), 3);
    EXPECT_EQ(H.Value, 32 * 65536) << "past the last point the value holds";
    E.LoopEnabled = true;
    E.LoopStart = 1;
    E.LoopEnd = 2;
    // With the loop on points 1 to 2, tick 9 passes the loop end at tick 8, so the cursor returns
    // to point 1 at tick 4, value 64.
    H.SetPosition(9);
    EXPECT_EQ(H.Segment, 1) << "reaching the loop end wraps to the loop start";
    EXPECT_EQ(H.Position, 4);
    EXPECT_EQ(H.Value, 64 * 65536);
    TKelvoXMEnvelopeHandler Copy;
    Copy.Assign(H);
    EXPECT_EQ(Copy.Envelope, &E);
    EXPECT_EQ(Copy.Position, 4);
    EXPECT_EQ(Copy.Slope, H.Slope);
}
