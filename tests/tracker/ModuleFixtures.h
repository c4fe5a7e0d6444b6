/*
 * Supplies the loader tests with raw file bytes, the fixture directory and names, the parsed
 * expected.txt, and a deep comparison of two loaded modules. FixtureDir and FixtureNames build
 * their values once, as function-local statics, and every fixture path is FixtureDir plus a name.
 * ReadExpected files each line of expected.txt under its first word, so all lines of one fixture
 * can be found by its file name. ExpectSameModule walks the header, channel names, all 256
 * patterns, instruments 1 to 255 with their envelopes and samples, then the data streams, and
 * labels each failure with the pair, instrument and sample.
 */
#pragma once
// Module files for the loader tests: reading files, the hand-made fixtures with the values their
// generator (tools/assets/module_fixtures.py) lists in expected.txt, and a field-by-field comparison of two
// loaded modules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tracker/KelvoXMModule.h"

namespace module_fixtures {

using Bytes = std::vector<uint8_t>;

// A path that cannot be opened gives an empty vector, because the iterator on the failed stream
// already equals the end iterator, so the caller sees no bytes rather than an error.
inline Bytes ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// Held in one string made at run time: GCC 12 warns falsely (array-bounds) when it sees both sides of a
// concatenation as constants, and whether it does depends on the length of the checkout's path.
inline const std::string& FixtureDir() {
    // PLIMBO_SOURCE_DIR has to expand to a string literal for this join; the trailing slash lets
    // callers append a bare file name.
    static const std::string Dir = PLIMBO_SOURCE_DIR "/tests/tracker/modules/";
    return Dir;
}

inline const std::vector<std::string>& FixtureNames() {
    static const std::vector<std::string> Names = {"features.xm",    "dpcm.xm",     "version0103.xm",
                                                   "version0102.xm", "fifteen.mod", "eight.mod",
                                                   "flt8.mod",       "twelve.mod",  "dpcm.mod"};
    return Names;
}

// One line of expected.txt: "<file> <kind> <fields...>".
struct TExpectedLine {
    std::string Kind;
    std::vector<std::string> Words;
};

// A missing expected.txt gives an empty map. A repeated file name keeps every line because the map
// allows duplicate keys, and an empty line is stored under an empty file name with an empty kind.
inline std::multimap<std::string, TExpectedLine> ReadExpected() {
    std::multimap<std::string, TExpectedLine> Lines;
    std::ifstream In(FixtureDir() + "expected.txt");
    std::string Line;
    while (std::getline(In, Line)) {
        std::istringstream Words(Line);
        std::string File;
        TExpectedLine E;
        Words >> File >> E.Kind;
        // Every remaining whitespace-separated word is kept as text, so the caller does any number
        // conversion.
        for (std::string W; Words >> W;)
            E.Words.push_back(W);
        Lines.emplace(File, E);
    }
    return Lines;
}

inline bool LoadBytes(TKelvoXMModule& Module, const Bytes& Data) {
    return Module.LoadModule(Data.data(), static_cast<uint32_t>(Data.size()));
}

inline Bytes StreamBytes(const TKelvoXMStream& S) {
    // A stream with no data pointer reads as empty, so it compares equal to a stream holding zero
    // bytes.
    return S.Data ? Bytes(S.Data, S.Data + S.ContentSize) : Bytes();
}

// Every value of a sample as decoded (loop guards read from their kept copies).
inline std::vector<int32_t> Values(const TKelvoXMSample& S) {
    std::vector<int32_t> V;
    // Takes Length * Channels values, e.g. Length 100 with 2 channels gives 200 values.
    for (int32_t I = 0; I < S.Length * S.Channels; ++I)
        V.push_back(S.OriginalValue(I));
    return V;
}

// Everything an XM file carries, compared field by field; Context names the pair in failures.
inline void ExpectSameModule(const TKelvoXMModule& A, const TKelvoXMModule& B, const std::string& Context) {
    SCOPED_TRACE(Context);
    EXPECT_EQ(A.Name, B.Name);
    EXPECT_EQ(A.Comment, B.Comment);
    EXPECT_EQ(A.ChannelCount, B.ChannelCount);
    EXPECT_EQ(A.OrderCount, B.OrderCount);
    EXPECT_EQ(A.RestartPosition, B.RestartPosition);
    EXPECT_EQ(A.LinearFrequencies, B.LinearFrequencies);
    EXPECT_EQ(A.WideCutoff, B.WideCutoff);
    EXPECT_EQ(A.InitialSpeed, B.InitialSpeed);
    EXPECT_EQ(A.InitialTempo, B.InitialTempo);
    // All 256 bytes are compared, so order entries past OrderCount must match as well.
    EXPECT_EQ(0, std::memcmp(A.Orders, B.Orders, 256));
    EXPECT_EQ(A.MIDIConfigLoaded, B.MIDIConfigLoaded);
    EXPECT_EQ(0, std::memcmp(&A.MIDIConfig, &B.MIDIConfig, sizeof(A.MIDIConfig)));
    for (int32_t C = 0; C < A.ChannelCount; ++C)
        EXPECT_EQ(A.PatternChannels[C]->Name, B.PatternChannels[C]->Name) << "channel " << C;
    for (int32_t P = 0; P < 256; ++P) {
        const TKelvoXMPattern& PA = A.Patterns[P];
        const TKelvoXMPattern& PB = B.Patterns[P];
        // Fatal, because the row loop below uses PA.Rows to index both patterns; the first
        // mismatch ends the whole comparison.
        ASSERT_EQ(PA.Rows, PB.Rows) << "pattern " << P;
        EXPECT_EQ(PA.Name, PB.Name) << "pattern " << P;
        // Rows past 256 are not compared.
        for (int32_t R = 0; R < PA.Rows && R < 256; ++R)
            for (int32_t C = 0; C < A.ChannelCount; ++C)
                ASSERT_TRUE(PA.GetNote(R, C) == PB.GetNote(R, C))
                    << "pattern " << P << " row " << R << " channel " << C;
    }
    // Slot 0 is never compared, and an instrument present in only one module stops the comparison.
    for (int32_t I = 1; I < 256; ++I) {
        ASSERT_EQ(A.Instruments[I] != nullptr, B.Instruments[I] != nullptr) << "instrument " << I;
        if (!A.Instruments[I])
            continue;
        const TKelvoXMInstrument& IA = *A.Instruments[I];
        const TKelvoXMInstrument& IB = *B.Instruments[I];
        SCOPED_TRACE("instrument " + std::to_string(I));
        EXPECT_EQ(IA.Name, IB.Name);
        EXPECT_EQ(0, std::memcmp(IA.SampleMap, IB.SampleMap, 96));
        EXPECT_EQ(IA.FadeOut, IB.FadeOut);
        EXPECT_EQ(IA.VibratoType, IB.VibratoType);
        EXPECT_EQ(IA.VibratoSweep, IB.VibratoSweep);
        EXPECT_EQ(IA.VibratoDepth, IB.VibratoDepth);
        EXPECT_EQ(IA.VibratoRate, IB.VibratoRate);
        // Both envelopes get the same checks through a pair of pointers; all 12 points are
        // compared, including those past PointCount.
        for (auto [EA, EB] :
             {std::pair{&IA.VolumeEnvelope, &IB.VolumeEnvelope}, {&IA.PanningEnvelope, &IB.PanningEnvelope}}) {
            EXPECT_EQ(EA->Enabled, EB->Enabled);
            EXPECT_EQ(EA->SustainEnabled, EB->SustainEnabled);
            EXPECT_EQ(EA->LoopEnabled, EB->LoopEnabled);
            EXPECT_EQ(EA->PointCount, EB->PointCount);
            EXPECT_EQ(EA->SustainPoint, EB->SustainPoint);
            EXPECT_EQ(EA->LoopStart, EB->LoopStart);
            EXPECT_EQ(EA->LoopEnd, EB->LoopEnd);
            for (int32_t K = 0; K < 12; ++K) {
                EXPECT_EQ(EA->Points[K].Tick, EB->Points[K].Tick) << "point " << K;
                EXPECT_EQ(EA->Points[K].Value, EB->Points[K].Value) << "point " << K;
            }
        }
        for (int32_t J = 0; J < 256; ++J) {
            ASSERT_EQ(IA.Samples[J] != nullptr, IB.Samples[J] != nullptr) << "sample " << J;
            if (!IA.Samples[J])
                continue;
            const TKelvoXMSample& SA = *IA.Samples[J];
            const TKelvoXMSample& SB = *IB.Samples[J];
            SCOPED_TRACE("sample " + std::to_string(J));
            EXPECT_EQ(SA.Name, SB.Name);
            EXPECT_EQ(SA.Length, SB.Length);
            EXPECT_EQ(SA.Bits, SB.Bits);
            EXPECT_EQ(SA.Channels, SB.Channels);
            EXPECT_EQ(SA.Loop, SB.Loop);
            // PingPong only counts on a looping sample, so a leftover flag on a non-looping one
            // may differ.
            if (SA.Loop) {
                EXPECT_EQ(SA.PingPong, SB.PingPong);
            }
            EXPECT_EQ(SA.LoopStart, SB.LoopStart);
            EXPECT_EQ(SA.LoopLength, SB.LoopLength);
            EXPECT_EQ(SA.Volume, SB.Volume);
            EXPECT_EQ(SA.Panning, SB.Panning);
            EXPECT_EQ(SA.RelativeNote, SB.RelativeNote);
            EXPECT_EQ(SA.Finetune, SB.Finetune);
            EXPECT_EQ(Values(SA), Values(SB));
        }
    }
    // The EQFX and MODU streams and the 100 FX slots are compared as raw bytes.
    EXPECT_EQ(StreamBytes(A.EQFXData), StreamBytes(B.EQFXData));
    EXPECT_EQ(StreamBytes(A.MODUData), StreamBytes(B.MODUData));
    for (int32_t I = 0; I < 100; ++I)
        EXPECT_EQ(StreamBytes(A.FXData[I]), StreamBytes(B.FXData[I])) << "FX" << I;
}

} // namespace module_fixtures
