// Playback on hand-built songs: the envelope cursor, note triggering and the per-tick channel update, the
// effects at speed 6, the sequencer's flow, and the render path from ticks to converted output bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tracker/KelvoXM.h"

namespace {

using TCell = TKelvoXMPatternNote;

// Builds an enabled envelope whose points are appended in the order given. Sustain and loop fields
// keep their defaults, so each caller switches them on itself.
TKelvoXMEnvelope MakeEnvelope(std::initializer_list<TKelvoXMEnvelopePoint> Points) {
    TKelvoXMEnvelope E;
    E.Enabled = true;
    for (const TKelvoXMEnvelopePoint& P : Points)
        E.Points[E.PointCount++] = P;
    return E;
}

// Calls Step Count times and keeps every result. The first element is the value at the position
// set beforehand, because each Step returns the current value before it advances.
std::vector<int32_t> Steps(TKelvoXMEnvelopeHandler& H, int32_t Count) {
    std::vector<int32_t> Values;
    for (int32_t I = 0; I < Count; ++I)
        Values.push_back(H.Step());
    return Values;
}

// A player with one instrument (a looping 1000-frame sample of constant value, volume 64, no panning of
// its own), ChannelCount channels and pattern 0 of Rows rows as the only order.
struct TSong {
    // Player is declared before M, so it is constructed first and M can bind to the module it
    // owns. Swapping the two declarations would bind M through a null pointer.
    std::unique_ptr<TKelvoXM> Player;
    TKelvoXMModule& M;

    // Every frame of the sample holds SampleValue, so the mixed output has a known constant level.
    // Render tests use 30000 to get a clearly nonzero signal.
    explicit TSong(int32_t Channels = 2, int32_t Rows = 64, int32_t SampleValue = 8000, int32_t BufferFrames = 1024,
                   int32_t Bits = 16, bool Stereo = true)
        : Player(std::make_unique<TKelvoXM>(44100, BufferFrames, 1, Stereo, 0, Bits, 0)), M(*Player->Module) {
        auto Instrument = std::make_unique<TKelvoXMInstrument>();
        auto Sample = std::make_unique<TKelvoXMSample>();
        Sample->Length = 1000;
        // Length and the allocation are both 1000 frames, and the loop covers the whole sample, so
        // the voice never runs out.
        Sample->Allocate(1000);
        for (int32_t I = 0; I < 1000; ++I)
            Sample->Data[I] = SampleValue;
        Sample->Loop = true;
        Sample->LoopStart = 0;
        Sample->LoopLength = 1000;
        Sample->HasPanning = false;
        // Called after all loop fields are final. The one-shot render case calls it again after
        // switching the loop off.
        Sample->FixupLoopGuards();
        Instrument->Samples[0] = std::move(Sample);
        // The instrument goes into slot 1, so cells name instrument 1. Slot 0 and slots such as 9
        // stay empty; the missing-instrument case relies on that.
        M.Instruments[1] = std::move(Instrument);
        M.ChannelCount = Channels;
        // Pattern 0 is the only one sized here. Cases that add orders or patterns resize the
        // others themselves.
        M.Patterns[0].Resize(Rows, static_cast<uint8_t>(Channels));
        M.Orders[0] = 0;
        M.OrderCount = 1;
        M.Loaded = true;
        // Looping is off, so the song ends after its last order. Cases that need a restart switch
        // it back on.
        Player->SongLoop = false;
    }
    // Pattern channels are only read after Play in every case below.
    TKelvoXMChannel& Channel(int32_t I) { return *M.PatternChannels[I]; }
    void Set(int32_t Row, int32_t Channel, TCell Cell) { M.Patterns[0].SetNote(Row, Channel, Cell); }
    // Play resets the sequencer, so patterns and module fields set before it are what the first
    // tick sees.
    void Play() { Player->Play(); }
    // Runs ticks through the player, so tempo changes reach the tick length.
    void Ticks(int32_t Count) {
        for (int32_t I = 0; I < Count; ++I)
            Player->Tick();
    }
};

// The linear period of this note is 4608, the base that the period checks below count from. A
// semitone is 64 period units, so an octave is 768.
constexpr int32_t Note = 49; // C-4 with relative note 0: note 48 counted from 0, 8363 Hz

} // namespace

TEST(KelvoXMEnvelopeHandler, WalksInterpolatesSustainsAndLoops) {
    // From 64 to 0 over 10 ticks is a slope of -6.4 a tick.
    TKelvoXMEnvelope Fall = MakeEnvelope({{0, 64}, {10, 0}});
    TKelvoXMEnvelopeHandler H;
    H.Envelope = &Fall;
    H.SetPosition(0);
    std::vector<int32_t> Values = Steps(H, 13);
    EXPECT_EQ(Values[0], 64);
    EXPECT_EQ(Values[1], 57); // -6.4 per tick in 16.16, truncated toward zero
    // Past the last point the value stays at that point's value, 0, for every further step.
    EXPECT_EQ(std::vector<int32_t>(Values.begin() + 10, Values.end()), std::vector<int32_t>(3, 0));

    TKelvoXMEnvelope Rise = MakeEnvelope({{0, 0}, {4, 64}, {8, 32}});
    Rise.SustainEnabled = true;
    // Sustain sits on point 1 (tick 4, value 64). With the key held, the cursor rises 16 a tick
    // and then stays at 64.
    Rise.SustainPoint = 1;
    H.Envelope = &Rise;
    H.SetPosition(0);
    H.KeyHeld = true;
    EXPECT_EQ(Steps(H, 8), (std::vector<int32_t>{0, 16, 32, 48, 64, 64, 64, 64}));
    H.KeyHeld = false;
    // After release it resumes from point 1 and falls 8 a tick, from 64 to 32 over 4 ticks, then
    // holds at the last point.
    EXPECT_EQ(Steps(H, 7), (std::vector<int32_t>{64, 56, 48, 40, 32, 32, 32}));

    Rise.SustainEnabled = false;
    Rise.LoopEnabled = true;
    Rise.LoopStart = 1;
    Rise.LoopEnd = 2;
    H.SetPosition(0);
    // With a loop from point 1 to point 2, reaching tick 8 jumps straight back to point 1's 64.
    // The loop end's own value, 32, never appears.
    EXPECT_EQ(Steps(H, 14), (std::vector<int32_t>{0, 16, 32, 48, 64, 56, 48, 40, 64, 56, 48, 40, 64, 56}));

    // A sustain point on the loop end holds there while the key is held, whether or not the loop end is the
    // last point; once the key is up the loop runs from the loop start.
    for (bool FourthPoint : {false, true}) {
        TKelvoXMEnvelope Held = MakeEnvelope({{0, 0}, {4, 64}, {8, 32}});
        if (FourthPoint)
            Held.Points[Held.PointCount++] = {12, 0};
        Held.LoopEnabled = Held.SustainEnabled = true;
        Held.LoopStart = 1;
        Held.LoopEnd = Held.SustainPoint = 2;
        H.Envelope = &Held;
        H.SetPosition(0);
        H.KeyHeld = true;
        // While held, the cursor runs to the loop end (value 32) and stays there. The loop is not
        // taken.
        EXPECT_EQ(Steps(H, 11), (std::vector<int32_t>{0, 16, 32, 48, 64, 56, 48, 40, 32, 32, 32})) << FourthPoint;
        H.KeyHeld = false;
        // The first step after release jumps to the loop start, so 64 comes at once rather than
        // another 32.
        EXPECT_EQ(Steps(H, 6), (std::vector<int32_t>{64, 56, 48, 40, 64, 56})) << FourthPoint;
    }
    H.Envelope = &Rise;

    Rise.LoopEnabled = false;
    // Tick 6 lies between point 1 (tick 4, value 64) and point 2 (tick 8, value 32). The next
    // point is 2, the segment is 1, and the slope is (32 - 64) / 4 = -8 a tick. The value is 64 -
    // 2 × 8 = 48, all in 16.16 fixed point.
    EXPECT_EQ(H.SetPosition(6), 2);
    EXPECT_EQ(H.Segment, 1);
    EXPECT_EQ(H.Slope, -8 * 65536);
    EXPECT_EQ(H.Value, 48 * 65536);

    // A handler with no envelope still answers: SetPosition returns 1 and Step yields 0.
    TKelvoXMEnvelopeHandler Detached;
    EXPECT_EQ(Detached.SetPosition(5), 1);
    EXPECT_EQ(Detached.Step(), 0);
}

TEST(KelvoXMEnvelopeHandler, PassesPointsThatShareATick) {
    // A jump at tick 4 from 64 to 10: the cursor must move on past both points, not stick at 64.
    TKelvoXMEnvelope Jump = MakeEnvelope({{0, 0}, {4, 64}, {4, 10}, {8, 30}});
    TKelvoXMEnvelopeHandler H;
    H.Envelope = &Jump;
    H.SetPosition(0);
    // From 0 to 64 over ticks 0 to 3 is 16 a tick. At tick 4 the second point of the shared tick
    // gives 10, then the value climbs (30 - 10) / 4 = 5 a tick.
    EXPECT_EQ(Steps(H, 11), (std::vector<int32_t>{0, 16, 32, 48, 10, 15, 20, 25, 30, 30, 30}));
    // Every point has been passed, so the cursor no longer looks for another segment.
    EXPECT_GE(H.NextPoint, Jump.PointCount);
}

TEST(KelvoXMChannel, UpdateComputesGainsPitchAndClamps) {
    struct TCase {
        const char* Name;
        std::function<void(TKelvoXMChannel&, TKelvoXMModule&)> Prepare;
        std::function<void(const TKelvoXMChannel&)> Check;
    };
    // Each case changes one input between the trigger and the single Update, then checks what
    // Update derived from it.
    const TCase Cases[] = {
        {"full settings", [](TKelvoXMChannel&, TKelvoXMModule& M) { M.MixVolume = 256; },
         [](const TKelvoXMChannel& C) {
             // With mix volume 256, note volume 64 and no envelope, the final gain is 4096. The
             // next case shows the default mix volume giving half of that.
             EXPECT_EQ(C.FinalVolume, 4096);
             // 2032 is 4096 × 127 / 256 and 2048 is 4096 × 128 / 256, so the left and right sides
             // differ by one panning step.
             EXPECT_EQ(C.VolumeLeft, 2032);
             EXPECT_EQ(C.VolumeRight, 2048);
             // Ramp targets carry the gain shifted left by 12, and a ramp lasts 128 frames.
             EXPECT_EQ(C.RampTargetLeft, 2032 << 12);
             EXPECT_EQ(C.RampRemaining, 128);
             // The C-4 note with relative note 0 plays at 8363 Hz.
             EXPECT_EQ(C.Frequency, 8363);
         }},
        {"default mix volume halves", [](TKelvoXMChannel&, TKelvoXMModule&) {},
         [](const TKelvoXMChannel& C) { EXPECT_EQ(C.FinalVolume, 2048); }},
        {"surround", [](TKelvoXMChannel& C, TKelvoXMModule& M) { M.MixVolume = 256, C.Surround = true, C.Volume = 16; },
         [](const TKelvoXMChannel& C) {
             // Surround gives both sides the full final gain, 4096 × 16 / 64 = 1024, with the
             // right side's sign inverted.
             EXPECT_EQ(C.VolumeLeft, 1024);
             EXPECT_EQ(C.VolumeRight, -1024);
         }},
        {"tremolo offset",
         [](TKelvoXMChannel& C, TKelvoXMModule& M) { M.MixVolume = 256, C.Volume = 40, C.VolumeOffset = -20; },
         [](const TKelvoXMChannel& C) { EXPECT_EQ(C.FinalVolume, 4096 * 20 / 64); }},
        {"offset below silence", [](TKelvoXMChannel& C, TKelvoXMModule&) { C.Volume = 10, C.VolumeOffset = -20; },
         [](const TKelvoXMChannel& C) { EXPECT_EQ(C.FinalVolume, 0); }},
        {"period raised to 27", [](TKelvoXMChannel& C, TKelvoXMModule&) { C.Period = 20; },
         [](const TKelvoXMChannel& C) { EXPECT_EQ(C.Period, 27); }},
        {"period lowered to 0xD600", [](TKelvoXMChannel& C, TKelvoXMModule&) { C.Period = 60000; },
         [](const TKelvoXMChannel& C) { EXPECT_EQ(C.Period, 0xD600); }},
        // An offset past the period still gives the highest pitch the table holds, never a negative step.
        {"linear period offset past zero",
         [](TKelvoXMChannel& C, TKelvoXMModule&) { C.Period = 27, C.PeriodOffset = -5000; },
         [](const TKelvoXMChannel& C) {
             EXPECT_EQ(static_cast<uint32_t>(C.Frequency), KelvoXMLinearFrequencies()[1]);
             EXPECT_GT(C.Increment, 0);
         }},
        {"Amiga period offset past zero",
         [](TKelvoXMChannel& C, TKelvoXMModule& M) {
             M.LinearFrequencies = false, C.Period = 27, C.PeriodOffset = -5000;
         },
         [](const TKelvoXMChannel& C) {
             // 14317456 is 8363 × 1712, the frequency that period 1 gives. The effective Amiga
             // period is therefore held at 1 rather than reaching 0 or below.
             EXPECT_EQ(C.Frequency, 14317456);
             EXPECT_GT(C.Increment, 0);
         }},
        {"sample rate 0", [](TKelvoXMChannel&, TKelvoXMModule& M) { M.SampleRate = 0; },
         [](const TKelvoXMChannel& C) { EXPECT_EQ(C.Increment, 0); }},
        // A stored panning envelope value of 255 must not drive one side past full gain or invert the other.
        {"panning envelope clamped",
         [](TKelvoXMChannel& C, TKelvoXMModule& M) {
             M.MixVolume = 256;
             M.Instruments[1]->PanningEnvelope = MakeEnvelope({{0, 255}});
             C.PanningEnvelope.Envelope = &M.Instruments[1]->PanningEnvelope;
             C.PanningEnvelope.SetPosition(0);
         },
         [](const TKelvoXMChannel& C) {
             // The stored 255 is clamped to 64, the top of the envelope range. The final panning
             // then reaches 256, full right: left gain 0, right gain 4096.
             EXPECT_EQ(C.EnvelopePanning, 64);
             EXPECT_EQ(C.FinalPanning, 256);
             EXPECT_EQ(C.VolumeLeft, 0);
             EXPECT_EQ(C.VolumeRight, 4096);
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Each case gets a fresh song, so no state carries from one case to the next.
        TSong Song;
        Song.Play();
        TKelvoXMChannel& C = Song.Channel(0);
        // Cells read as note, instrument, volume column, effect and parameter. Effects count as
        // base-36 digits, so 10 is A, 14 is E, 27 is R and 35 is Z.
        C.TriggerNote({Note, 1, 0, 0, 0});
        // Prepare runs after the trigger, so the values the trigger sets do not overwrite the
        // prepared fields.
        Case.Prepare(C, Song.M);
        C.Update();
        Case.Check(C);
    }
}

TEST(KelvoXMChannel, MonoOutputRampsOnlyTheLeftGain) {
    TSong Song(1, 4, 8000, 1024, 16, false);
    Song.M.MixVolume = 256;
    Song.Play();
    TKelvoXMChannel& C = Song.Channel(0);
    C.TriggerNote({Note, 1, 0, 0, 0});
    // A marker value: mono output must leave the right-side ramp alone.
    C.RampVolumeRight = 77;
    C.Update();
    // In mono the left side gets the whole gain, 4096, rather than a panned share.
    EXPECT_EQ(C.VolumeLeft, 4096);
    EXPECT_EQ(C.RampTargetLeft, 4096 << 12);
    // The ramp delta spreads the target over the 128-frame ramp.
    EXPECT_EQ(C.RampDeltaLeft, (4096 << 12) / 128);
    EXPECT_EQ(C.RampVolumeRight, 77);
    EXPECT_EQ(C.RampTargetRight, 0);
}

TEST(KelvoXMChannel, NewNotesHandTheVoiceToTheBackground) {
    TSong Song;
    Song.Set(0, 0, {Note, 1, 0, 0, 0});
    Song.Set(1, 0, {Note + 12, 1, 0, 0, 0});
    Song.Play();
    // Six ticks finish row 0 at speed 6, so the next tick is row 1's row tick.
    Song.Ticks(6);
    TKelvoXMChannel& C = Song.Channel(0);
    ASSERT_TRUE(C.Active);
    // A marker output, so the check can tell where the voice's tail went.
    C.LastOutputLeft = 1234;
    Song.Ticks(1); // row 1: the new note
    // The old voice is copied into the first background slot and faded there. Its gain ramps to 0
    // and its fade-out volume is 0.
    const TKelvoXMChannel& Copy = *Song.M.BackgroundChannelsB[0];
    ASSERT_TRUE(Copy.Active);
    EXPECT_EQ(Copy.FadeOutVolume, 0);
    EXPECT_EQ(Copy.RampTargetLeft, 0);
    EXPECT_EQ(Copy.LastOutputLeft, 1234);
    EXPECT_EQ(C.LastOutputLeft, 0) << "the copy owns the voice's tail now";
    // The tail moves with the copy, so nothing is added to the declick accumulator.
    EXPECT_EQ(Song.M.DeclickLeft, 0);
    EXPECT_TRUE(C.Active);
    EXPECT_EQ(C.RampVolumeLeft, 0) << "the new note fades in";
    // A 1024-frame buffer covers the 128-frame fade, after which the copy goes inactive.
    Song.Player->Render(); // the fade of 128 frames ends within the buffer
    EXPECT_FALSE(Copy.Active);

    // Neither an instrument alone nor a tone portamento restarts the voice, so neither may copy it.
    for (TCell Cell : {TCell{0, 1, 0, 0, 0}, TCell{Note + 7, 1, 0, 3, 0x10}, TCell{Note + 7, 1, 0xF4, 0, 0}}) {
        TSong S;
        S.Set(0, 0, {Note, 1, 0, 0, 0});
        S.Set(1, 0, Cell);
        S.Play();
        S.Ticks(6);
        // Position is a frame count in 32.32 fixed point, so this is frame 300. The check below
        // sees whether the voice restarted.
        S.Channel(0).Position = int64_t{300} << 32;
        S.Ticks(1);
        EXPECT_FALSE(S.M.BackgroundChannelsB[0]->Active) << Cell.Note << " " << Cell.Effect;
        EXPECT_TRUE(S.Channel(0).Active);
        EXPECT_EQ(S.Channel(0).Position, int64_t{300} << 32) << "the voice keeps playing";
    }
}

// The sample map is indexed by note - 1: entry 47 picks the sample of note 48, entry 48 that of note 49, and
// note 96 reads the last entry.
TEST(KelvoXMChannel, TheSampleMapSplitsTheKeyboard) {
    struct TCase {
        // Note and the sample slot it must pick.
        int32_t Note, Slot;
    } Cases[] = {{48, 0}, {49, 1}, {95, 0}, {96, 1}};
    for (const TCase& C : Cases) {
        TSong Song;
        TKelvoXMInstrument& Instrument = *Song.M.Instruments[1];
        auto Second = std::make_unique<TKelvoXMSample>();
        Second->Length = 10;
        Second->Allocate(10);
        Second->FixupLoopGuards();
        Instrument.Samples[1] = std::move(Second);
        // Every note maps to slot 0 except entries 48 and 95, which map to slot 1. Notes 48 and 95
        // fall just outside those entries, and notes 49 and 96 land on them.
        for (uint8_t& Entry : Instrument.SampleMap)
            Entry = 0;
        Instrument.SampleMap[48] = 1;
        Instrument.SampleMap[95] = 1;
        Song.Set(0, 0, {C.Note, 1, 0, 0, 0});
        Song.Play();
        Song.Ticks(1);
        EXPECT_EQ(Song.Channel(0).Sample, Instrument.Samples[static_cast<size_t>(C.Slot)].get()) << C.Note;
    }
}

TEST(KelvoXMChannel, AMissingInstrumentStopsTheVoiceWithoutAClick) {
    TSong Song;
    Song.Set(0, 0, {Note, 1, 0, 0, 0});
    // Instrument 9 has no instrument behind it.
    Song.Set(1, 0, {Note, 9, 0, 0, 0});
    Song.Play();
    Song.Ticks(6);
    Song.Channel(0).LastOutputLeft = 700;
    Song.Ticks(1);
    EXPECT_FALSE(Song.Channel(0).Active);
    // The stopped voice's last output, 700, goes to the declick accumulator so the output does not
    // jump to zero.
    EXPECT_EQ(Song.M.DeclickLeft, 700);
    EXPECT_EQ(Song.Channel(0).LastOutputLeft, 0);
}

TEST(KelvoXMChannel, KeyOffSilencesOrReleasesTheEnvelope) {
    TSong Song;
    Song.Set(0, 0, {Note, 1, 0, 0, 0});
    // Note 97 is a key off.
    Song.Set(1, 0, {97, 0, 0, 0, 0});
    Song.Play();
    Song.Ticks(7);
    // Without a volume envelope, key off drops the envelope volume to 0 on row 1's tick.
    EXPECT_EQ(Song.Channel(0).EnvelopeVolume, 0) << "no envelope: key off silences";

    TSong Held;
    TKelvoXMEnvelope& E = Held.M.Instruments[1]->VolumeEnvelope;
    E = MakeEnvelope({{0, 64}, {2, 64}, {10, 0}});
    E.SustainEnabled = true;
    E.SustainPoint = 1;
    // Fade-out only runs after key off. Each tick removes twice this value, 2000, from a full
    // level of 65536.
    Held.M.Instruments[1]->FadeOut = 1000;
    Held.Set(0, 0, {Note, 1, 0, 0, 0});
    Held.Set(1, 0, {97, 0, 0, 0, 0});
    Held.Play();
    Held.Ticks(6);
    // Six ticks stay on row 0. The key is still held, so the envelope waits at the sustain point's
    // 64 and nothing has faded.
    EXPECT_EQ(Held.Channel(0).EnvelopeVolume, 64);
    EXPECT_EQ(Held.Channel(0).FadeOutVolume, 65536);
    Held.Ticks(3);
    EXPECT_LT(Held.Channel(0).EnvelopeVolume, 64) << "past the sustain point";
    // The key-off tick and the two after it each fade by 2000.
    EXPECT_EQ(Held.Channel(0).FadeOutVolume, 65536 - 3 * 2000);
}

// Each case plays one cell (or two rows) at speed 6 on channel 0 and inspects the state tick by tick.
TEST(KelvoXMEffects, PerTickAtSpeedSix) {
    struct TCase {
        const char* Name;
        std::vector<TCell> Rows; // row r of channel 0
        std::function<void(TSong&)> Check;
    };
    // Advances one tick and then reads, so the first entry is the state after the row tick.
    auto Volumes = [](TSong& S, int32_t Count) {
        std::vector<int32_t> V;
        for (int32_t I = 0; I < Count; ++I) {
            S.Ticks(1);
            V.push_back(S.Channel(0).Volume);
        }
        return V;
    };
    const TCase Cases[] = {
        {"A0F slides down by 15",
         {{Note, 1, 0x50, 10, 0x0F}},
         [&](TSong& S) {
             // Volume-column 0x50 sets 64. The slide leaves the row tick alone, then takes 15 a
             // tick and stops at 0.
             EXPECT_EQ(Volumes(S, 6), (std::vector<int32_t>{64, 49, 34, 19, 4, 0}));
         }},
        {"AF0 slides up by 15",
         {{Note, 1, 0x10, 10, 0xF0}},
         [&](TSong& S) {
             EXPECT_EQ(Volumes(S, 6), (std::vector<int32_t>{0, 15, 30, 45, 60, 64}));
         }},
        {"A12 slides by x - y and A00 repeats it",
         {{Note, 1, 0x40, 10, 0x12}, {0, 0, 0, 10, 0}},
         [&](TSong& S) {
             // 0x40 gives 48, and A12 moves by 1 - 2 = -1 a tick on the five later ticks. Row 1's
             // A00 repeats the step, again not on its row tick.
             EXPECT_EQ(Volumes(S, 12), (std::vector<int32_t>{48, 47, 46, 45, 44, 43, 43, 42, 41, 40, 39, 38}));
         }},
        {"1xx moves the period 4 xx on each later tick",
         {{Note, 1, 0, 1, 0x03}},
         [](TSong& S) {
             S.Ticks(6);
             // Five later ticks each lower the period by 4 × 3 = 12: 4608 - 60.
             EXPECT_EQ(S.Channel(0).Period, 4608 - 5 * 4 * 3);
         }},
        {"E1y moves it once",
         {{Note, 1, 0, 14, 0x12}},
         [](TSong& S) {
             S.Ticks(6);
             // E12 moves the period by 4 × 2 = 8, once, on the row tick.
             EXPECT_EQ(S.Channel(0).Period, 4608 - 8);
         }},
        {"4xy applies on the row tick too; 400 keeps its memory",
         {{Note, 1, 0, 4, 0x48}, {0, 0, 0, 4, 0}},
         [](TSong& S) {
             S.Ticks(1);
             EXPECT_EQ(S.Channel(0).VibratoSpeed, 4);
             EXPECT_EQ(S.Channel(0).VibratoPosition, 4);
             S.Ticks(6);
             EXPECT_EQ(S.Channel(0).VibratoDepth, 8);
             // Seven ticks at speed 4 reach position 28. Row 1's 400 keeps the depth of 8 and the
             // speed.
             EXPECT_EQ(S.Channel(0).VibratoPosition, 28);
         }},
        {"E57 sets finetune 7",
         {{Note, 1, 0, 14, 0x57}},
         [](TSong& S) {
             S.Ticks(1);
             EXPECT_EQ(S.Channel(0).Finetune, 7);
             // Finetune 7 lowers the linear period by 7 / 2, rounded down: 3.
             EXPECT_EQ(S.Channel(0).Period, 4608 - 3);
         }},
        {"ED3 plays the note and its volume on tick 3; the vibrato speed on tick 0",
         {{Note, 1, 0xA5, 14, 0xD3}},
         [](TSong& S) {
             S.Ticks(1);
             EXPECT_EQ(S.Channel(0).VibratoSpeed, 5);
             // The volume column (vibrato speed 5) takes effect on tick 0, but the note only
             // starts on tick 3.
             EXPECT_FALSE(S.Channel(0).Active);
             S.Ticks(2);
             EXPECT_FALSE(S.Channel(0).Active);
             S.Ticks(1);
             EXPECT_TRUE(S.Channel(0).Active);
         }},
        {"ED3 volume column waits",
         {{Note, 1, 0x30, 14, 0xD3}},
         [](TSong& S) {
             S.Channel(0).Volume = 7;
             S.Ticks(3);
             EXPECT_EQ(S.Channel(0).Volume, 7);
             S.Ticks(1);
             // Volume column 0x30 gives 0x20, set only when the delayed note plays.
             EXPECT_EQ(S.Channel(0).Volume, 0x20);
         }},
        {"R81 retriggers every tick with the volume kept",
         {{Note, 1, 0x30, 27, 0x81}},
         [&](TSong& S) {
             S.Ticks(1);
             S.Channel(0).Position = int64_t{500} << 32;
             // The retrigger brings back the sample's volume 64, which replaces the 32 from the
             // volume column, and x = 8 leaves it unchanged. The position is back near the start.
             EXPECT_EQ(Volumes(S, 2), (std::vector<int32_t>{64, 64}));
             EXPECT_LT(S.Channel(0).Position, int64_t{2} << 32);
         }},
        {"R11 lowers the volume by 1 on each",
         {{Note, 1, 0x30, 0, 0}, {Note, 0, 0, 27, 0x11}},
         [&](TSong& S) {
             S.Ticks(6);
             // Row 1 has a note but no instrument, so the volume stays 32. Each later-tick
             // retrigger then lowers it by 1.
             EXPECT_EQ(Volumes(S, 4), (std::vector<int32_t>{32, 31, 30, 29}));
         }},
        {"RF1 on a channel with no voice doubles the volume on each tick, up to 64",
         {{0, 0, 0x50, 27, 0xF1}, {0, 0, 0, 27, 0xF1}, {0, 0, 0, 27, 0xF1}, {0, 0, 0, 27, 0xF1}, {0, 0, 0, 27, 0xF1}},
         [](TSong& S) {
             S.Ticks(30);
             EXPECT_FALSE(S.Channel(0).Active);
             // Thirty ticks of doubling keep the volume at most 64, and with no sample no voice
             // starts.
             EXPECT_EQ(S.Channel(0).Volume, 64);
         }},
        {"T21 gives 2 ticks on and 1 off, counted from the row tick",
         {{Note, 1, 0, 29, 0x21}},
         [](TSong& S) {
             std::vector<int32_t> Offsets;
             for (int32_t I = 0; I < 6; ++I) {
                 S.Ticks(1);
                 Offsets.push_back(S.Channel(0).VolumeOffset);
             }
             // The off tick is expressed as an offset of -64, which cancels the full volume.
             EXPECT_EQ(Offsets, (std::vector<int32_t>{0, 0, -64, 0, 0, -64}));
         }},
        {"T00 without memory does nothing",
         {{Note, 1, 0, 29, 0}},
         [](TSong& S) {
             S.Ticks(6);
             EXPECT_EQ(S.Channel(0).VolumeOffset, 0);
         }},
        {"K00 releases the key on the note tick",
         {{Note, 1, 0, 20, 0}},
         [](TSong& S) {
             S.Ticks(1);
             EXPECT_TRUE(S.Channel(0).KeyReleased);
         }},
        {"Z80 runs fixed macro 0: resonance 0",
         {{Note, 1, 0, 35, 0x80}},
         [](TSong& S) {
             S.Channel(0).FilterResonance = 50;
             S.Ticks(1);
             EXPECT_EQ(S.Channel(0).FilterResonance, 0);
             EXPECT_EQ(S.Channel(0).FilterCutoff, 127);
             // The fixed macro sets resonance 0 and turns the filter on; the cutoff keeps its 127.
             EXPECT_TRUE(S.Channel(0).FilterOn);
         }},
        {"Z40 sets cutoff 0x40 through parametric macro 0",
         {{Note, 1, 0, 35, 0x40}},
         [](TSong& S) {
             S.Ticks(1);
             EXPECT_EQ(S.Channel(0).FilterCutoff, 0x40);
             const TKelvoXMFilterCoef& Coef = S.Player->FilterCoefs[0][0x40];
             // The channel takes its coefficients from table row 0, column 0x40.
             EXPECT_EQ(S.Channel(0).FilterA, Coef.A);
         }},
        {"a macro not starting with F0F0 changes nothing",
         {{Note, 1, 0, 35, 0x40}},
         [](TSong& S) {
             // The parametric macro is replaced before the first tick, so Z40 finds the new text.
             TKelvoXMModule::SetMIDIMacro(S.M.MIDIConfig.Parametric[0], "F1F000z");
             S.Ticks(1);
             EXPECT_EQ(S.Channel(0).FilterCutoff, 127);
             EXPECT_FALSE(S.Channel(0).FilterOn);
         }},
        {"E90 retriggers nothing over the six ticks of its row",
         {{Note, 1, 0, 14, 0x90}},
         [](TSong& S) {
             S.Ticks(1);
             S.Channel(0).Position = int64_t{500} << 32;
             S.Ticks(5);
             EXPECT_TRUE(S.Channel(0).Active);
             // An interval of 0 never retriggers, so the position only moves forward.
             EXPECT_GE(S.Channel(0).Position, int64_t{500} << 32);
         }},
        {"3xx toward a lower note at speed 31 ends exactly on the target period",
         {{Note, 1, 0, 0, 0}, {Note - 12, 1, 0, 3, 0x0A}},
         [](TSong& S) {
             S.Ticks(7);
             S.M.Speed = 31;
             // At speed 31 row 1 lasts long enough. Ten later ticks of 4 × 0x0A = 40 add 400.
             S.Ticks(10);
             EXPECT_EQ(S.Channel(0).Period, 4608 + 10 * 40);
             S.Ticks(20);
             // Twenty more ticks would add 800, but the slide stops at the target 768 = 12 × 64
             // above.
             EXPECT_EQ(S.Channel(0).Period, 4608 + 768) << "an octave down, not past it";
         }},
        {"D20 in channel 0 with B05 in channel 1 plays order 5, row 32 next",
         {{0, 0, 0, 13, 0x20}},
         [](TSong& S) {
             // Eight orders make order 5 valid. The orders past 0 keep their default pattern.
             S.M.OrderCount = 8;
             S.Set(0, 1, {0, 0, 0, 11, 5});
             S.Ticks(7);
             EXPECT_EQ(S.M.Order, 5);
             // Row names the next row, so 33 means row 32 of order 5 was played on the seventh
             // tick.
             EXPECT_EQ(S.M.Row, 33) << "row 32 has been played";
         }},
        {"100 after 103 keeps sliding by 12",
         {{Note, 1, 0, 1, 0x03}, {0, 0, 0, 1, 0x00}},
         [](TSong& S) {
             S.Ticks(12);
             // Row 1's 100 reuses 12 a tick. Ten later ticks over both rows give 4608 - 120.
             EXPECT_EQ(S.Channel(0).Period, 4608 - 10 * 12);
         }},
        {"H80 raises the global volume from 32 to 40 in one tick",
         {{0, 0, 0, 17, 0x80}},
         [](TSong& S) {
             S.Ticks(1);
             S.M.GlobalVolume = 32;
             S.Ticks(1);
             // H80 adds 8 on a later tick.
             EXPECT_EQ(S.M.GlobalVolume, 40);
         }},
        {"volume-column D4 and E4 move the panning by 4 a tick, left and right",
         {{Note, 1, 0xD4, 0, 0}, {0, 0, 0xE4, 0, 0}},
         [](TSong& S) {
             S.Ticks(1);
             S.Channel(0).Panning = 128;
             S.Ticks(1);
             // D4 moves the panning 4 to the left on a later tick. The panning is reset to 128 so
             // only that step shows.
             EXPECT_EQ(S.Channel(0).Panning, 124);
             S.Ticks(5);
             S.Channel(0).Panning = 128;
             S.Ticks(1);
             EXPECT_EQ(S.Channel(0).Panning, 132);
         }},
        {"EC2 silences from tick 2, not before",
         {{Note, 1, 0x50, 14, 0xC2}},
         [&](TSong& S) {
             // The cut lands on tick 2; ticks 0 and 1 keep 64.
             EXPECT_EQ(Volumes(S, 4), (std::vector<int32_t>{64, 64, 0, 0}));
         }},
        {"7F4 over 16 ticks runs its whole cycle, below and above the volume",
         {{Note, 1, 0x50, 7, 0xF4}},
         [](TSong& S) {
             S.Ticks(1);
             // Speed 17 keeps the row going for all 16 ticks read below.
             S.M.Speed = 17;
             int32_t Lowest = 0, Highest = 0;
             for (int32_t I = 0; I < 16; ++I) {
                 S.Ticks(1);
                 Lowest = std::min(Lowest, S.Channel(0).VolumeOffset);
                 Highest = std::max(Highest, S.Channel(0).VolumeOffset);
             }
             EXPECT_LT(Lowest, 0);
             EXPECT_GT(Highest, 0);
         }},
        {"C10, then volume-column 0x50 on the next row: volume 64",
         {{Note, 1, 0, 12, 0x10}, {0, 0, 0x50, 0, 0}},
         [&](TSong& S) {
             // C10 sets 16 for the whole row. Row 1's volume column 0x50 gives 64 on its row tick.
             EXPECT_EQ(Volumes(S, 7), (std::vector<int32_t>{16, 16, 16, 16, 16, 16, 64}));
         }},
        {"F00 sets speed 0: every tick is a row",
         {{0, 0, 0, 15, 0}, {0, 0, 0x20, 0, 0}, {0, 0, 0x30, 0, 0}},
         [](TSong& S) {
             S.Ticks(3);
             EXPECT_EQ(S.M.Speed, 0);
             // At speed 0 each tick plays a row, so three ticks reach row 3.
             EXPECT_EQ(S.M.Row, 3);
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSong Song;
        for (size_t R = 0; R < Case.Rows.size(); ++R)
            Song.Set(static_cast<int32_t>(R), 0, Case.Rows[R]);
        Song.Play();
        Case.Check(Song);
    }
}

// Readings where this player differs from others on purpose, each pinned so a change is deliberate.
TEST(KelvoXMEffects, DeliberateReadings) {
    struct TCase {
        const char* Name;
        std::vector<TCell> Rows;
        std::function<void(TSong&)> Check;
    };
    const TCase Cases[] = {
        {"volume-column portamento speed is its digit",
         {{Note, 1, 0xF4, 0, 0}},
         [](TSong& S) {
             S.Ticks(1);
             // The portamento speed is the digit itself, 4, not scaled.
             EXPECT_EQ(S.Channel(0).TonePortaSpeed, 4);
         }},
        {"900 has no memory: it restarts the sample",
         {{Note, 1, 0, 9, 0x02}, {0, 0, 0, 9, 0x00}},
         [](TSong& S) {
             S.Ticks(1);
             // 902 starts the sample 2 × 256 = 512 frames in.
             EXPECT_EQ(S.Channel(0).Position, int64_t{512} << 32);
             S.Ticks(6);
             // The following 900 has no memory, so the offset is 0 and the sample restarts.
             EXPECT_EQ(S.Channel(0).Position, 0);
         }},
        {"H and P slide by x - y",
         {{Note, 1, 0, 17, 0x31}, {0, 0, 0, 25, 0x13}},
         [](TSong& S) {
             S.Ticks(1);
             // H31 gives 3 - 1 = 2, and P13 gives 1 - 3 = -2.
             EXPECT_EQ(S.Channel(0).GlobalVolumeSlideStep, 2);
             S.Ticks(6);
             EXPECT_EQ(S.Channel(0).PanningSlideStep, -2);
         }},
        {"E9y without a note retriggers nothing",
         {{Note, 1, 0, 0, 0}, {0, 0, 0, 14, 0x91}},
         [](TSong& S) {
             S.Ticks(7);
             S.Channel(0).Position = int64_t{300} << 32;
             S.Ticks(1);
             // The position has moved on from 300 rather than restarting.
             EXPECT_GT(S.Channel(0).Position, int64_t{299} << 32);
         }},
        {"R without a note retriggers nothing",
         {{Note, 1, 0, 0, 0}, {0, 0, 0, 27, 0x01}},
         [](TSong& S) {
             S.Ticks(7);
             S.Channel(0).Position = int64_t{300} << 32;
             S.Ticks(1);
             EXPECT_GT(S.Channel(0).Position, int64_t{299} << 32);
         }},
        {"Amiga pitch: C-4 plays at 8363 Hz",
         {{Note, 1, 0, 0, 0}},
         [](TSong& S) {
             S.M.LinearFrequencies = false;
             S.Ticks(1);
             // With Amiga frequencies C-4 has period 1712, which plays at 8363 Hz.
             EXPECT_EQ(S.Channel(0).Period, 1712);
             EXPECT_EQ(S.Channel(0).Frequency, 8363);
         }},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TSong Song;
        for (size_t R = 0; R < Case.Rows.size(); ++R)
            Song.Set(static_cast<int32_t>(R), 0, Case.Rows[R]);
        Song.Play();
        Case.Check(Song);
    }
}

TEST(KelvoXMEffects, WaveformsAndModulators) {
    // Arguments are waveform type and position within a 64-step cycle. Sine peaks at ±127 at
    // positions 16 and 48.
    EXPECT_EQ(KelvoXMWaveformValue(0, 0), 0);
    EXPECT_EQ(KelvoXMWaveformValue(0, 4), 49);
    EXPECT_EQ(KelvoXMWaveformValue(0, 16), 127);
    EXPECT_EQ(KelvoXMWaveformValue(0, 48), -127);
    // Type 1 jumps from -124 to 127 between positions 31 and 32. Type 2 switches sign at the half
    // cycle.
    EXPECT_EQ(KelvoXMWaveformValue(1, 31), -124);
    EXPECT_EQ(KelvoXMWaveformValue(1, 32), 127);
    EXPECT_EQ(KelvoXMWaveformValue(1, 63), 3);
    EXPECT_EQ(KelvoXMWaveformValue(2, 31), 127);
    EXPECT_EQ(KelvoXMWaveformValue(2, 32), -127);
    EXPECT_EQ(KelvoXMWaveformValue(3, 63), -95);
    // Type 5 at position 10 yields 0.
    EXPECT_EQ(KelvoXMWaveformValue(5, 10), 0);
    // The auto-vibrato sine is negative on its first half and reaches -64 at position 64.
    EXPECT_EQ(std::vector<int32_t>({KelvoXMAutoVibratoSine(0), KelvoXMAutoVibratoSine(1), KelvoXMAutoVibratoSine(2),
                                    KelvoXMAutoVibratoSine(3), KelvoXMAutoVibratoSine(64)}),
              (std::vector<int32_t>{0, -2, -3, -5, -64}));

    {
        SCOPED_TRACE("auto-vibrato follows the sine and grows over its sweep");
        for (int32_t Sweep : {0, 2}) {
            TSong S;
            TKelvoXMInstrument& I = *S.M.Instruments[1];
            I.VibratoType = 0;
            I.VibratoDepth = 8;
            // A rate of 64 moves the sine position 64 a tick, so four ticks read positions 0, 64,
            // 128 and 192.
            I.VibratoRate = 64;
            I.VibratoSweep = Sweep;
            S.Set(0, 0, {Note, 1, 0, 0, 0});
            S.Play();
            std::vector<int32_t> Offsets;
            for (int32_t T = 0; T < 4; ++T) {
                S.Ticks(1);
                Offsets.push_back(S.Channel(0).PeriodOffset);
            }
            // Sine at 0, 64, 128, 192 is 0, -64, 0, 64, times depth 8 / 64; the sweep scales by 0/2, 1/2, 2/2.
            const std::vector<int32_t> Expected =
                Sweep == 0 ? std::vector<int32_t>{0, -8, 0, 8} : std::vector<int32_t>{0, -4, 0, 8};
            EXPECT_EQ(Offsets, Expected);
        }
    }
    {
        SCOPED_TRACE("tremolo on the row's later ticks: (2 x wave x depth) >> 6");
        TSong S;
        S.Set(0, 0, {Note, 1, 0, 7, 0x84});
        S.Play();
        std::vector<int32_t> Offsets;
        for (int32_t T = 0; T < 4; ++T) {
            S.Ticks(1);
            Offsets.push_back(S.Channel(0).VolumeOffset);
        }
        // Positions 0, 8, 16 after the row tick: sine 0, 90, 127.
        EXPECT_EQ(Offsets, (std::vector<int32_t>{0, 0, (2 * 90 * 4) >> 6, (2 * 127 * 4) >> 6}));
    }
    {
        SCOPED_TRACE("tone portamento with glissando stops at each semitone");
        TSong S;
        // E31 switches glissando on before the portamento row.
        S.Set(0, 0, {Note, 1, 0, 14, 0x31});
        S.Set(1, 0, {Note + 2, 0, 0, 3, 0x40});
        S.Play();
        S.Ticks(6);
        S.Channel(0).Position = int64_t{300} << 32;
        S.Ticks(2);
        EXPECT_EQ(S.Channel(0).TargetPeriod, 4608 - 128);
        // A speed of 0x40 would move 4 × 64 = 256, but glissando rounds the period to the 64-unit
        // semitone.
        EXPECT_EQ(S.Channel(0).Period, 4608 - 64) << "one semitone, not the full 4 x 64";
        EXPECT_EQ(S.Channel(0).Position, int64_t{300} << 32) << "the sample is not restarted";
    }
}

TEST(KelvoXMEffects, SmoothMacroReachesItsTargetOnTheLastTick) {
    TSong Song;
    Song.M.InitialSpeed = 4;
    Song.Set(0, 0, {Note, 1, 0, 37, 100});
    Song.Play();
    Song.Channel(0).FilterCutoff = 40;
    std::vector<int32_t> Cutoffs;
    for (int32_t I = 0; I < 4; ++I) {
        Song.Ticks(1);
        Cutoffs.push_back(Song.Channel(0).FilterCutoff);
    }
    // From 40 to 100 over speed 4 is 15 a tick, starting on the row tick and landing on 100 on the
    // last.
    EXPECT_EQ(Cutoffs, (std::vector<int32_t>{55, 70, 85, 100}));

    // Speed 0 leaves no ticks to spread over: the value lands on the target.
    TKelvoXMChannel& C = Song.Channel(0);
    Song.M.Speed = 0;
    C.Tick = 0;
    C.FilterCutoff = 10;
    // Arguments are the macro, its parameter and whether to smooth.
    C.ParseMIDIMacro(Song.M.MIDIConfig.Parametric[0], 90, true);
    EXPECT_EQ(C.FilterCutoff, 90);
}

TEST(KelvoXMEffects, BackgroundChannelsNeverChangeTheSong) {
    TSong Song;
    Song.Play();
    TKelvoXMChannel& Copy = *Song.M.BackgroundChannelsB[3];
    Copy.Instrument = Song.M.Instruments[1].get();
    Copy.Sample = Copy.Instrument->Samples[0].get();
    Copy.Active = true;
    Copy.Volume = 40;
    Copy.GlobalVolumeSlideStep = -8;
    Copy.VolumeSlideStep = -5;
    Copy.Tick = 2;
    // Tick 2 is a later tick, so the slide would run if copies could reach the song.
    Copy.ProcessTickEffects({0, 0, 0, 17, 0x08}); // H: global volume slide
    EXPECT_EQ(Song.M.GlobalVolume, 64);
    Copy.ProcessTickEffects({0, 0, 0, 10, 0x05}); // A: its own volume still slides
    // The stored step of -5 takes the copy's volume from 40 to 35.
    EXPECT_EQ(Copy.Volume, 35);
    Copy.Active = false;
    Copy.ProcessTickEffects({0, 0, 0, 10, 0x05});
    EXPECT_EQ(Copy.Volume, 35) << "an inactive copy runs nothing";
}

TEST(KelvoXMSequencer, FlowOfRowsOrdersAndLoops) {
    {
        SCOPED_TRACE("first tick is a row step; the seventh is the next");
        TSong S;
        S.Play();
        S.Ticks(1);
        // The first tick plays row 0. Row already names the next row, and TickCounter counts ticks
        // within the row from 0.
        EXPECT_EQ(S.M.TickCounter, 0);
        EXPECT_EQ(S.M.Row, 1);
        S.Ticks(5);
        EXPECT_EQ(S.M.Row, 1);
        S.Ticks(1);
        EXPECT_EQ(S.M.Row, 2);
    }
    {
        SCOPED_TRACE("EE2 makes the row last 18 ticks");
        TSong S;
        S.Set(0, 0, {0, 0, 0, 14, 0xE2});
        S.Play();
        // EE2 repeats the row twice more, 3 × 6 = 18 ticks; the last of them is tick 17.
        S.Ticks(18);
        EXPECT_EQ(S.M.Row, 1);
        EXPECT_EQ(S.M.TickCounter, 17);
        S.Ticks(1);
        EXPECT_EQ(S.M.Row, 2);
    }
    {
        SCOPED_TRACE("E61 plays the section twice, E62 three times, and a later E6y loops anew");
        TSong S(1, 8);
        S.Set(0, 0, {0, 0, 0, 14, 0x60});
        S.Set(1, 0, {0, 0, 0, 14, 0x61});
        S.Set(2, 0, {0, 0, 0, 14, 0x60});
        S.Set(3, 0, {0, 0, 0, 14, 0x62});
        S.M.InitialSpeed = 1;
        S.Play();
        std::vector<int32_t> Rows;
        for (int32_t I = 0; I < 12; ++I) {
            Rows.push_back(S.M.Row);
            S.Ticks(1);
        }
        // E60 marks the loop start. E61 sends rows 0 to 1 round once more and E62 sends rows 2 to
        // 3 round twice more, then the rows go on.
        EXPECT_EQ(Rows, (std::vector<int32_t>{0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 4, 5}));
    }
    {
        SCOPED_TRACE("D10 breaks to row 16; B05 then D20 of a later channel go to row 32 of order 5");
        TSong S(2, 64);
        S.M.OrderCount = 6;
        S.Set(0, 0, {0, 0, 0, 13, 0x10});
        S.Play();
        S.Ticks(1);
        // Order and Row name the next row, so the break shows right after its own row tick.
        EXPECT_EQ(S.M.Order, 1);
        EXPECT_EQ(S.M.Row, 16);
        S.Set(16, 0, {0, 0, 0, 11, 5});
        S.Set(16, 1, {0, 0, 0, 13, 0x20});
        // Order 1 also plays pattern 0, so the cells set at row 16 play on the next row tick. B05
        // and the later channel's D20 combine.
        S.Ticks(6);
        EXPECT_EQ(S.M.Order, 5);
        EXPECT_EQ(S.M.Row, 32);
    }
    {
        SCOPED_TRACE("a break past the pattern's rows continues at row 0 of the next order");
        TSong S(1, 64);
        S.M.OrderCount = 3;
        S.M.Orders[1] = 1;
        S.M.Orders[2] = 2;
        S.M.Patterns[1].Resize(32, 1);
        S.M.Patterns[2].Resize(4, 1);
        // The break row lies beyond pattern 1's 32 rows whether 70 is read as decimal or hex
        // digits.
        S.Set(0, 0, {0, 0, 0, 13, 70});
        S.Play();
        S.Ticks(7);
        EXPECT_EQ(S.M.Order, 2);
        EXPECT_EQ(S.M.CurrentPattern, 2);
        EXPECT_EQ(S.M.Row, 1);
    }
}

TEST(KelvoXMSequencer, SongEndAndLoop) {
    {
        SCOPED_TRACE("restart position 3 keeps global volume, speed and tempo; 0 resets them");
        for (int32_t Restart : {3, 0}) {
            TSong S(1, 1);
            S.M.OrderCount = 5;
            S.M.RestartPosition = Restart;
            S.M.InitialSpeed = 1;
            S.Player->SongLoop = true;
            S.Play();
            // With a one-row pattern at speed 1, five ticks play orders 0 to 4.
            S.Ticks(5);
            S.M.GlobalVolume = 20;
            S.M.Speed = 1;
            S.M.Tempo = 99;
            S.Ticks(1);
            EXPECT_EQ(S.M.Order, Restart);
            // A restart at 0 resets global volume to 64 and tempo to 125. A restart at 3 keeps the
            // changed values.
            EXPECT_EQ(S.M.GlobalVolume, Restart == 0 ? 64 : 20);
            EXPECT_EQ(S.M.Tempo, Restart == 0 ? 125 : 99);
        }
    }
    {
        SCOPED_TRACE("without loop the channels get empty cells and Playing stays set");
        TSong S(1, 2);
        S.Set(0, 0, {Note, 1, 0, 0, 0});
        S.Set(1, 0, {Note, 1, 0, 0, 0});
        S.Play();
        // Two rows at speed 6 take 12 ticks, so the thirteenth finds the end.
        S.Ticks(13);
        EXPECT_TRUE(S.M.SongEnded);
        EXPECT_TRUE(S.Player->Playing);
        EXPECT_EQ(S.Channel(0).Cell, TCell{});
        EXPECT_EQ(S.M.Order, 0) << "the order index stays below the song's length";
        S.Ticks(6);
        EXPECT_TRUE(S.M.SongEnded);
        EXPECT_EQ(S.M.Order, 0);
    }
    {
        SCOPED_TRACE("a jump past the last order without loop ends the song inside the order table");
        for (int32_t Target : {3, 255}) {
            TSong S(1, 2);
            S.M.OrderCount = 3;
            // Both further orders play pattern 0. The B jump aims at order 3, past the last, or
            // 255.
            S.M.Orders[1] = S.M.Orders[2] = 0;
            S.Set(0, 0, {0, 0, 0, 11, Target});
            S.Play();
            S.Ticks(13);
            EXPECT_TRUE(S.M.SongEnded) << Target;
            EXPECT_LT(S.M.Order, 3) << Target;
        }
    }
    {
        SCOPED_TRACE("orders leading only to empty patterns cannot hang the row search");
        for (bool Loop : {false, true}) {
            TSong S(1, 4);
            // A pattern of zero rows leaves nothing to play in any order.
            S.M.Patterns[0].Resize(0, 1);
            // Both the order count and the restart position lie past the order table, which the
            // check below puts at 256 entries.
            S.M.OrderCount = 300; // more than the table holds
            S.M.RestartPosition = 400;
            S.Player->SongLoop = Loop;
            S.Play();
            S.Ticks(20);
            EXPECT_TRUE(S.M.SongEnded);
            EXPECT_LT(S.M.Order, 256) << "within the order table";
        }
    }
    {
        SCOPED_TRACE("a restart position past the orders counts as 0");
        TSong S(1, 1);
        S.M.OrderCount = 2;
        S.M.RestartPosition = 9;
        S.M.InitialSpeed = 1;
        S.Player->SongLoop = true;
        S.Play();
        // Two orders of one tick each, then the loop treats restart 9 as order 0 and plays its row
        // 0.
        S.Ticks(3);
        EXPECT_EQ(S.M.Order, 0);
        EXPECT_EQ(S.M.Row, 1);
    }
}

// A looping song that comes back to order 0 resets its channels: a voice sounding there must fade out
// through the background instead of stopping at full level.
TEST(KelvoXMSequencer, LoopToTheStartFadesSoundingVoices) {
    TSong S(1, 1, 30000);
    S.M.InitialSpeed = 1;
    S.M.MixVolume = 256;
    S.Set(0, 0, {Note, 1, 0, 0, 0});
    S.M.Patterns[1].Resize(1, 1);
    S.M.Orders[1] = 1;
    S.M.OrderCount = 2;
    S.Player->SongLoop = true;
    // Nearest resampling of a constant sample gives a flat signal, so any step comes from the
    // gains.
    S.Player->ResamplingMethod = rmNearest;
    S.Play();
    // Ticks of 882 frames: order 0 and 1 take frames 0..1763, the loop back starts at frame 1764.
    std::vector<int32_t> Left;
    for (int32_t B = 0; B < 3; ++B) {
        S.Player->Render();
        for (int32_t F = 0; F < 1024; ++F)
            Left.push_back(S.Player->MixBuffer[2 * F]);
    }
    // The new note fades in over 128 frames while the old voice fades out: no jump of more than a ramp step.
    int32_t Largest = 0;
    // The window covers the loop point at frame 1764, where the old voice fades out and the new
    // one fades in.
    for (size_t F = 1700; F < 2000; ++F)
        Largest = std::max(Largest, std::abs(Left[F] - Left[F - 1]));
    const int32_t Level = std::abs(Left[1700]);
    EXPECT_GT(Level, 0);
    // Largest is compared with a thirty-second of the settled output level.
    EXPECT_LT(Largest, Level / 32) << "a step at the loop point";
}

TEST(KelvoXMRender, TicksBlocksAndOutputs) {
    {
        SCOPED_TRACE("a stopped player renders silence; its byte fill is 0 or 128");
        for (int32_t Bits : {16, 8}) {
            TKelvoXM Player(44100, 256, 1, true, 0, Bits, 0);
            // A marker that Render must overwrite with silence.
            Player.MixBuffer[0] = 77;
            Player.Render();
            EXPECT_EQ(Player.MixBuffer[0], 0);
            std::vector<uint8_t> Bytes(100, 9);
            Player.FillBuffer(Bytes.data(), 100);
            // Eight-bit output is unsigned, so silence is 128.
            EXPECT_EQ(Bytes, std::vector<uint8_t>(100, Bits == 8 ? 128 : 0));
        }
    }
    {
        SCOPED_TRACE("Play without a loaded module reports it; Stop resets the block cache");
        TKelvoXM Player(44100, 256, 1, true, 0, 16, 0);
        Player.Stop();
        EXPECT_FALSE(Player.Playing);
        EXPECT_EQ(Player.ReadPosition, Player.BlockLength);
        // Without a loaded module Play returns false, yet Playing is set.
        EXPECT_FALSE(Player.Play());
        EXPECT_TRUE(Player.Playing);
        Player.ReadPosition = 3;
        Player.Stop();
        // A read position equal to the block length marks the block as spent.
        EXPECT_EQ(Player.ReadPosition, Player.BlockLength);
    }
    {
        SCOPED_TRACE("with no pattern channels only the background sounds");
        // A song with zero channels has no pattern channels at all.
        TSong S(0, 4, 30000);
        S.Play();
        TKelvoXMChannel& Copy = *S.M.BackgroundChannelsA[7];
        Copy.Instrument = S.M.Instruments[1].get();
        Copy.Sample = Copy.Instrument->Samples[0].get();
        Copy.Active = true;
        Copy.Volume = 64;
        // Period 4608 is the C-4 period, so the copy plays at a normal pitch.
        Copy.Period = 4608;
        S.Player->Render();
        EXPECT_NE(S.Player->MixBuffer[2 * 1000], 0);
    }
    {
        SCOPED_TRACE("ticks at frames 0 and 882 of the first buffer, 740 frames carried");
        TSong S;
        S.Play();
        S.Player->Render();
        // A tick lasts 44100 × 5 / (125 × 2) = 882 frames. Ticks start at frames 0 and 882, and
        // 1024 - 882 = 142 frames of the second tick are used, leaving 740.
        EXPECT_EQ(S.Player->TickRemaining, 740);
        EXPECT_EQ(S.M.TickCounter, 1);
    }
    {
        SCOPED_TRACE("MixBlock past the buffer mixes nothing");
        TSong S;
        S.Play();
        S.Player->TickRemaining = 500;
        // Arguments are start frame and frame count. The count is cut to what fits below 1024:
        // none from 1024, and 24 from 1000.
        EXPECT_EQ(S.Player->MixBlock(1024, 10), 0);
        EXPECT_EQ(S.Player->MixBlock(1000, 100), 24);
        // Only the 24 mixed frames are taken from the tick's remaining 500.
        EXPECT_EQ(S.Player->TickRemaining, 476);
    }
    {
        SCOPED_TRACE("tempo 0 becomes 125; a rate too low for the tempo still gives one-frame ticks");
        TKelvoXM Player(100, 64, 1, true, 0, 16, 0);
        Player.Module->Tempo = 0;
        // Tempo 0 is replaced by 125 before the tick length is derived.
        Player.UpdateTickLength();
        EXPECT_EQ(Player.Module->Tempo, 125);
        Player.Module->Tempo = 255;
        Player.SampleRate = 40;
        Player.UpdateTickLength();
        // At 40 Hz and tempo 255 a tick would be under one frame, so it is held at 1.
        EXPECT_EQ(Player.TickLength, 1);
    }
}

TEST(KelvoXMRender, ASecondPlayJustAfterAOneShotEndedStartsAsAFreshPlayer) {
    // A one-shot sample that stops at full level hands its last output to the declick tail, which fades over
    // thousands of frames. Played again a moment later, the song must not carry that tail into its first block.
    auto Make = [] {
        auto S = std::make_unique<TSong>(1, 64, 30000);
        TKelvoXMSample& Sample = *S->M.Instruments[1]->Samples[0];
        Sample.Loop = false;
        // Without a loop the sample stops at its end while still at full level.
        Sample.LoopLength = 0;
        Sample.FixupLoopGuards();
        S->Set(0, 0, {Note, 1, 0, 0, 0});
        return S;
    };
    auto FirstBlock = [](TSong& S) {
        S.Play();
        S.Player->Render();
        return std::vector<int32_t>(S.Player->MixBuffer.get(), S.Player->MixBuffer.get() + 2 * 1024);
    };
    const auto Fresh = Make();
    const std::vector<int32_t> Expected = FirstBlock(*Fresh);
    ASSERT_NE(Expected[2000], 0);

    const auto Again = Make();
    Again->Play();
    // Renders until the voice has stopped and handed its output to the declick accumulator.
    do
        Again->Player->Render();
    while (Again->Channel(0).Active);
    ASSERT_NE(Again->M.DeclickLeft, 0) << "the tail is still sounding";
    // The second Play must clear that tail, so its first block equals a fresh player's.
    EXPECT_TRUE(FirstBlock(*Again) == Expected);
}

TEST(KelvoXMRender, ConvertOutputAndMixInto) {
    TKelvoXM Player(44100, 4, 1, true, 0, 16, 0);
    int32_t* Mix = Player.MixBuffer.get();
    Player.RenderTarget = Mix;
    // Values are clamped by INT32 limits, then 32768 × 4096 exceeds the 16-bit range by one step.
    // -4096 and 4095 show that the >> 12 shift rounds down.
    const int32_t Values[8] = {INT32_MAX, INT32_MIN, 32768 * 4096, 100 * 4096, -4096, 0, 4095, 32767 * 4096};
    std::memcpy(Mix, Values, sizeof Values);
    int16_t Out[8];
    Player.ConvertOutput(Out);
    // INT32_MAX >> 12 is 524287, which clamps to 32767. 32768 clamps to 32767, -1 stays, and 4095
    // >> 12 is 0.
    EXPECT_EQ(std::vector<int16_t>(Out, Out + 8), (std::vector<int16_t>{32767, -32768, 32767, 100, -1, 0, 0, 32767}));
    Player.Clip = false;
    Player.ConvertOutput(Out);
    // Without clipping, 32768 wraps to -32768.
    EXPECT_EQ(Out[2], -32768);

    // 8-bit output writes exactly one block of bytes and nothing past it.
    TKelvoXM Bytes8(44100, 4, 1, true, 0, 8, 0);
    const int32_t Words[8] = {0, -32768 * 4096, 32767 * 4096, 0, 0, 0, 0, 0};
    std::memcpy(Bytes8.MixBuffer.get(), Words, sizeof Words);
    Bytes8.RenderTarget = Bytes8.MixBuffer.get();
    uint8_t Block[16];
    std::memset(Block, 0xEE, sizeof Block);
    Bytes8.ConvertOutput(reinterpret_cast<int16_t*>(Block));
    // Each byte is (value + 32768) >> 8: 0 gives 128, -32768 gives 0, and 32767 gives 255.
    EXPECT_EQ(std::vector<uint8_t>(Block, Block + 3), (std::vector<uint8_t>{128, 0, 255}));
    // Four stereo frames take 8 bytes, so byte 8 keeps its marker.
    EXPECT_EQ(Block[Bytes8.BlockBytes], 0xEE);

    int32_t Dest[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // The converted value is scaled by 2048 / 4096. Index 3 holds 100, which adds 50. Index 4
    // holds -1, and -2048 >> 12 rounds down to -1.
    Player.MixInto(Dest, 2048);
    EXPECT_EQ(Dest[3], 51);
    EXPECT_EQ(Dest[4], 1 + ((-1 * 2048) >> 12));
}

// Every value of a block of odd length (whole vector runs and a remainder) converts as the formula says,
// with and without clipping, to 16 bits and to 8.
TEST(KelvoXMRender, ConvertOutputFollowsTheFormulaAtEveryPosition) {
    uint32_t Seed = 12345;
    // A fixed-seed linear congruential generator makes every run see the same values.
    auto Next = [&Seed] { return Seed = Seed * 1664525u + 1013904223u; };
    for (int32_t Bits : {16, 8})
        for (bool Clip : {true, false}) {
            // 37 stereo frames give 74 values, an odd count that leaves a remainder after whole
            // vector runs.
            TKelvoXM Player(44100, 37, 1, true, 0, Bits, 0);
            Player.Clip = Clip;
            Player.RenderTarget = Player.MixBuffer.get();
            std::vector<int16_t> Expected;
            for (int32_t I = 0; I < 74; ++I) {
                // Mostly near full scale, where clipping and wrapping differ, with the extremes mixed in.
                const uint32_t R = Next();
                // Shifting right by 0 to 4 bits spreads the magnitudes, keeping many near full
                // scale.
                const int32_t V = I % 9 == 0 ? INT32_MIN : I % 9 == 1 ? INT32_MAX : static_cast<int32_t>(R) >> (R % 5);
                Player.RenderTarget[I] = V;
                const int32_t S = V >> 12;
                // The expected value is the arithmetic >> 12, then either a clamp or a plain
                // narrowing cast, which wraps.
                Expected.push_back(static_cast<int16_t>(Clip ? std::clamp(S, -32768, 32767) : S));
            }
            std::vector<int16_t> Out(80, 0x5A5A);
            Player.ConvertOutput(Out.data());
            for (int32_t I = 0; I < 74; ++I) {
                if (Bits == 16)
                    EXPECT_EQ(Out[I], Expected[I]) << "value " << I << " clip " << Clip;
                else
                    EXPECT_EQ(reinterpret_cast<const uint8_t*>(Out.data())[I], (Expected[I] + 32768) >> 8)
                        << "value " << I << " clip " << Clip;
            }
            // Sixteen-bit output ends after 74 words. Eight-bit output ends after 74 bytes, which
            // is 37 words.
            EXPECT_EQ(Out[Bits == 16 ? 74 : 37], 0x5A5A) << "written past the block";
        }
}

TEST(KelvoXMRender, FillBufferEqualsConcatenatedBlocks) {
    for (int32_t Bits : {16, 8}) {
        SCOPED_TRACE(Bits);
        // Two identical songs: one read through FillBuffer, one through whole blocks of 300
        // frames.
        TSong Ring(2, 64, 30000, 300, Bits), Blocks(2, 64, 30000, 300, Bits);
        for (TSong* S : {&Ring, &Blocks}) {
            for (int32_t R = 0; R < 64; R += 3)
                S->Set(R, R % 2, {Note + R % 24, 1, 0x20 + R % 32, 10, 0x01});
            S->Play();
        }
        const int32_t BlockBytes = Blocks.Player->BlockBytes;
        std::vector<uint8_t> Expected;
        std::vector<uint8_t> Block(BlockBytes);
        for (int32_t I = 0; I < 40; ++I) {
            Blocks.Player->RenderBlock(reinterpret_cast<int16_t*>(Block.data()));
            Expected.insert(Expected.end(), Block.begin(), Block.end());
        }
        std::mt19937 Random(7);
        std::vector<uint8_t> Got;
        while (Got.size() < Expected.size()) {
            // Request sizes run from 0 to three blocks, so reads split, skip and span block
            // boundaries.
            const int32_t Request = std::uniform_int_distribution<int32_t>(0, 3 * BlockBytes)(Random);
            std::vector<uint8_t> Part(Request);
            Ring.Player->FillBuffer(Part.data(), Request);
            Got.insert(Got.end(), Part.begin(), Part.end());
        }
        // The last request may overshoot, so only the part the blocks cover is compared.
        Got.resize(Expected.size());
        EXPECT_EQ(Got, Expected);
        // Not all of the output is silence, so equal silent streams cannot pass.
        EXPECT_TRUE(std::any_of(Got.begin(), Got.end(), [&](uint8_t V) { return V != (Bits == 8 ? 128 : 0); }));
        EXPECT_EQ(Ring.Player->GetPositionMs(),
                  Ring.Player->RenderedFrames * 1000 / 44100 + (Ring.Player->RenderedFrames * 1000 % 44100 >= 22050));
    }
    TKelvoXM Counted(44100, 441, 1, true, 0, 16, 0);
    for (int32_t I = 0; I < 100; ++I)
        Counted.CountRenderedBlock();
    EXPECT_EQ(Counted.GetPositionMs(), 1000);
}
