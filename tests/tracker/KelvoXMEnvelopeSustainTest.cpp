// Sustain points heard through the player: a note held on an instrument whose envelopes have a sustain point
// stays on that point until its key-off row, whatever the points after it and the loop around it, and holds it
// no longer once the key is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "tracker/KelvoXM.h"

namespace {

// What one channel's volume and panning envelopes give, tick by tick, for a note on row 0 of a one-order
// song at speed 3 with a key-off on row KeyOffRow.
struct TEnvelopeTrace {
    std::vector<int32_t> Volume;
    std::vector<int32_t> Panning;
};

TEnvelopeTrace TraceEnvelopes(const TKelvoXMEnvelope& Volume, const TKelvoXMEnvelope& Panning, int32_t KeyOffRow,
                              int32_t Ticks, int32_t EffectRow = -1, TKelvoXMPatternNote Effect = {}) {
    auto Player = std::make_unique<TKelvoXM>(44100, 1024, 1, true, 0, 16, 0);
    Player->SongLoop = false;
    TKelvoXMModule& M = *Player->Module;
    auto Instrument = std::make_unique<TKelvoXMInstrument>();
    auto Sample = std::make_unique<TKelvoXMSample>();
    Sample->Allocate(256);
    Sample->Length = 256;
    for (int32_t I = 0; I < 256; ++I)
        Sample->Data[I] = (I * 97 % 200 - 100) * 64;
    Sample->Loop = true;
    Sample->LoopLength = 256;
    Sample->FixupLoopGuards();
    Instrument->Samples[0] = std::move(Sample);
    Instrument->VolumeEnvelope = Volume;
    Instrument->PanningEnvelope = Panning;
    M.Instruments[1] = std::move(Instrument);
    M.ChannelCount = 1;
    M.InitialSpeed = 3;
    M.Patterns[0].Resize(32, 1);
    M.Patterns[0].SetNote(0, 0, {49, 1, 0, 0, 0});
    M.Patterns[0].SetNote(KeyOffRow, 0, {97, 0, 0, 0, 0});
    if (EffectRow >= 0)
        M.Patterns[0].SetNote(EffectRow, 0, Effect);
    M.Orders[0] = 0;
    M.OrderCount = 1;
    M.Loaded = true;
    EXPECT_TRUE(Player->Play());
    TEnvelopeTrace Trace;
    const TKelvoXMChannel& Channel = *M.PatternChannels[0];
    for (int32_t T = 0; T < Ticks; ++T) {
        Player->Tick();
        Trace.Volume.push_back(Channel.EnvelopeVolume);
        Trace.Panning.push_back(Channel.EnvelopePanning);
    }
    return Trace;
}

TKelvoXMEnvelope SustainEnvelope(std::initializer_list<TKelvoXMEnvelopePoint> Points, int32_t SustainPoint,
                                 int32_t LoopStart = -1, int32_t LoopEnd = -1) {
    TKelvoXMEnvelope E;
    E.Enabled = true;
    for (const TKelvoXMEnvelopePoint& P : Points)
        E.Points[E.PointCount++] = P;
    E.SustainEnabled = true;
    E.SustainPoint = SustainPoint;
    E.LoopEnabled = LoopStart >= 0;
    E.LoopStart = std::max(LoopStart, 0);
    E.LoopEnd = std::max(LoopEnd, 0);
    return E;
}

std::vector<int32_t> Repeat(int32_t Value, size_t Count) {
    return std::vector<int32_t>(Count, Value);
}

std::vector<int32_t> Join(std::initializer_list<std::vector<int32_t>> Parts) {
    std::vector<int32_t> All;
    for (const std::vector<int32_t>& Part : Parts)
        All.insert(All.end(), Part.begin(), Part.end());
    return All;
}

} // namespace

TEST(KelvoXMEnvelopeSustain, HoldsUntilKeyOffWhenTheNextPointSharesItsTick) {
    // The key goes up on row 6, tick 18. The sustain point lies at tick 4, and so does the point after it:
    // the cursor waits on the sustain point for 14 ticks, then moves on to the next point at once. The
    // panning envelope falls where the volume envelope rises, so that neither stands in for the other.
    constexpr int32_t KeyOffRow = 6;
    constexpr size_t Held = 3 * KeyOffRow - 4;
    struct TCase {
        const char* Name;
        int32_t LoopStart, LoopEnd;
        std::vector<int32_t> VolumeAfterKeyOff, PanningAfterKeyOff;
    };
    const TCase Cases[] = {
        {"without a loop", -1, -1, {32, 28, 24, 20, 16, 16, 16}, {32, 36, 40, 44, 48, 48, 48}},
        {"in a loop that starts on the sustain point",
         1,
         3,
         {32, 28, 24, 20, 32, 28, 24},
         {32, 36, 40, 44, 32, 36, 40}},
        {"in a loop around the sustain point", 0, 3, {32, 28, 24, 20, 0, 16, 32}, {32, 36, 40, 44, 64, 48, 32}},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TKelvoXMEnvelope Volume = SustainEnvelope({{0, 0}, {4, 64}, {4, 32}, {8, 16}}, 1, C.LoopStart, C.LoopEnd);
        const TKelvoXMEnvelope Panning =
            SustainEnvelope({{0, 64}, {4, 0}, {4, 32}, {8, 48}}, 1, C.LoopStart, C.LoopEnd);
        const TEnvelopeTrace Trace = TraceEnvelopes(Volume, Panning, KeyOffRow, 3 * KeyOffRow + 7);
        EXPECT_EQ(Trace.Volume, Join({{0, 16, 32, 48}, Repeat(64, Held), C.VolumeAfterKeyOff}));
        EXPECT_EQ(Trace.Panning, Join({{64, 48, 32, 16}, Repeat(0, Held), C.PanningAfterKeyOff}));
    }
}

TEST(KelvoXMEnvelopeSustain, HoldsOnAFirstPointThatTheSecondShares) {
    // The note starts on the sustain point, which the next point shares: the start must not pass it.
    const TKelvoXMEnvelope Volume = SustainEnvelope({{0, 40}, {0, 8}, {4, 24}}, 0);
    const TKelvoXMEnvelope Panning = SustainEnvelope({{0, 10}, {0, 60}, {4, 20}}, 0);
    const TEnvelopeTrace Trace = TraceEnvelopes(Volume, Panning, 2, 10);
    EXPECT_EQ(Trace.Volume, Join({Repeat(40, 6), {8, 12, 16, 20}}));
    EXPECT_EQ(Trace.Panning, Join({Repeat(10, 6), {60, 50, 40, 30}}));
}

TEST(KelvoXMEnvelopeSustain, AfterKeyOffASetPositionOntoASustainLoopEndGoesOnWithoutLooping) {
    // Point 2 is the sustain point and the loop end, and point 3 shares its tick. With the key up since row 2,
    // L08 on row 5 (tick 15) places the cursor on the last point at tick 8, point 3, which is no loop end: the
    // envelope goes on toward point 4 rather than wrapping back to the loop start.
    const TKelvoXMEnvelope Volume = SustainEnvelope({{0, 0}, {4, 64}, {8, 32}, {8, 16}, {12, 48}}, 2, 1, 2);
    const TKelvoXMEnvelope Panning = SustainEnvelope({{0, 64}, {4, 0}, {8, 32}, {8, 48}, {12, 16}}, 2, 1, 2);
    const TEnvelopeTrace Trace = TraceEnvelopes(Volume, Panning, 2, 24, 5, {0, 0, 0, 21, 8});
    // The key goes up while the cursor falls toward point 2 (tick 6), so tick 8 wraps to tick 4 until L08.
    const std::vector<int32_t> Looped = {64, 56, 48, 40, 64, 56, 48, 40, 64, 56, 48};
    EXPECT_EQ(Trace.Volume, Join({{0, 16, 32, 48}, Looped, {16, 24, 32, 40}, Repeat(48, 5)}));
    std::vector<int32_t> LoopedPanning;
    for (int32_t V : Looped)
        LoopedPanning.push_back(64 - V);
    EXPECT_EQ(Trace.Panning, Join({{64, 48, 32, 16}, LoopedPanning, {48, 40, 32, 24}, Repeat(16, 5)}));
}
