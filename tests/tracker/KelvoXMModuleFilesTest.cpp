// Module files: the XM and MOD loaders against hand-made fixtures whose values their generator lists, the
// sample codings, the extension chunks, the writer read back by the loader, and crafted hostile files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/TestCases.h"
#include "tests/tracker/ModuleFixtures.h"
#include "tracker/KelvoXMModule.h"
#include "tracker/KelvoXMModuleIO.h"
#include "tracker/KelvoXMSampleCoding.h"

using namespace module_fixtures;

namespace {

// Runs each named case under SCOPED_TRACE so a failure names it; a failed ASSERT ends only that
// case's lambda, and the next case still runs.
void RunCases(const std::vector<TCase>& Cases) {
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Run();
    }
}

// Parses up to Count words from index From as integers, stopping early at the end of Words;
// std::stoi throws if a word is not a number.
std::vector<int32_t> Numbers(const std::vector<std::string>& Words, size_t From, size_t Count) {
    std::vector<int32_t> Out;
    for (size_t I = From; I < From + Count && I < Words.size(); ++I)
        Out.push_back(std::stoi(Words[I]));
    return Out;
}

// Writes V little-endian, low byte first: Put16 of 0x0104 stores 04 then 01, and Put32 writes the
// low half before the high half.
void Put16(Bytes& B, size_t At, uint32_t V) {
    B[At] = static_cast<uint8_t>(V);
    B[At + 1] = static_cast<uint8_t>(V >> 8);
}

void Put32(Bytes& B, size_t At, uint32_t V) {
    Put16(B, At, V);
    Put16(B, At + 2, V >> 16);
}

// The smallest XM: a header of 336 bytes with the given counts, version 0x0104.
Bytes XMHeader(uint16_t Channels, uint16_t Patterns, uint16_t Instruments, uint16_t Version = 0x0104) {
    // Follows the XM header layout: signature text at 0, version at 58, header size 276 at 60
    // counted from that field so the header ends at 336, song length 1 at 64, and the counts at
    // 68, 70 and 72; the zeroed order table makes the one order play pattern 0.
    Bytes B(336, 0);
    std::memcpy(B.data(), "Extended Module: ", 17);
    Put16(B, 58, Version);
    Put32(B, 60, 276);
    Put16(B, 64, 1);
    Put16(B, 68, Channels);
    Put16(B, 70, Patterns);
    Put16(B, 72, Instruments);
    return B;
}

void Append(Bytes& B, std::initializer_list<uint8_t> More) {
    B.insert(B.end(), More);
}

// An instrument of one sample with the given header fields, then Data.
void AppendInstrument(Bytes& B, uint32_t Length, uint32_t LoopStart, uint32_t LoopLength, uint8_t Type,
                      const Bytes& Data, uint8_t Reserved = 0) {
    // Instrument header: its size 243 first, the sample count at 27 and the sample header size 40
    // at 29; the sample header follows at 243 with length, loop start, loop length, volume 64 at
    // 12, type at 14 and Reserved at 17, and Data comes after it.
    const size_t At = B.size();
    B.resize(At + 243 + 40, 0);
    Put32(B, At, 243);
    Put16(B, At + 27, 1);
    Put32(B, At + 29, 40);
    const size_t S = At + 243;
    Put32(B, S, Length);
    Put32(B, S + 4, LoopStart);
    Put32(B, S + 8, LoopLength);
    B[S + 12] = 64;
    B[S + 14] = Type;
    B[S + 17] = Reserved;
    B.insert(B.end(), Data.begin(), Data.end());
}

TKelvoXMSample& FirstSample(TKelvoXMModule& M, int32_t Instrument = 1) {
    // Instruments are numbered from 1; the caller must know that the instrument and its first
    // sample were loaded, since nothing here checks for null.
    return *M.Instruments[Instrument]->Samples[0];
}

} // namespace

TEST(KelvoXMModuleFiles, FixturesLoadWithTheValuesTheirGeneratorWrote) {
    // Expected maps each fixture name to the lines listed for it, each with a Kind and its Words;
    // equal_range yields every line of one file.
    const auto Expected = ReadExpected();
    ASSERT_FALSE(Expected.empty()) << "expected.txt is missing";
    for (const std::string& File : FixtureNames()) {
        SCOPED_TRACE(File);
        TKelvoXMModule M(nullptr);
        ASSERT_TRUE(LoadBytes(M, ReadBytes(FixtureDir() + File)));
        auto [First, Last] = Expected.equal_range(File);
        ASSERT_NE(First, Last);
        for (auto It = First; It != Last; ++It) {
            const auto& W = It->second.Words;
            if (It->second.Kind == "header") {
                // name <words...> channels C orders O restart R linear L widecutoff W speed S tempo T
                size_t K = 1;
                std::string Name;
                // The name runs from word 1 up to the word channels, and each value then sits in
                // every second word after it; for name my song channels 4, K stops at 3 and the
                // channel count is W[4].
                for (; W[K] != "channels"; ++K)
                    Name += (Name.empty() ? "" : " ") + W[K];
                EXPECT_EQ(M.Name, Name);
                EXPECT_EQ(M.ChannelCount, std::stoi(W[K + 1]));
                EXPECT_EQ(M.OrderCount, std::stoi(W[K + 3]));
                EXPECT_EQ(M.RestartPosition, std::stoi(W[K + 5]));
                EXPECT_EQ(M.LinearFrequencies, W[K + 7] == "1");
                EXPECT_EQ(M.WideCutoff, W[K + 9] == "1");
                EXPECT_EQ(M.InitialSpeed, std::stoi(W[K + 11]));
                EXPECT_EQ(M.InitialTempo, std::stoi(W[K + 13]));
            } else if (It->second.Kind == "pattern") {
                const TKelvoXMPattern& P = M.Patterns[std::stoi(W[0])];
                ASSERT_EQ(P.Rows, std::stoi(W[2]));
                for (size_t C = 4; C < W.size(); ++C) {
                    const int32_t Index = static_cast<int32_t>(C - 4);
                    // Cells are listed row by row, so with 4 channels cell 9 is row 2, channel 1.
                    const TKelvoXMPatternNote Cell = P.GetNote(Index / M.ChannelCount, Index % M.ChannelCount);
                    const std::string Got = std::to_string(Cell.Note) + "," + std::to_string(Cell.Instrument) + "," +
                                            std::to_string(Cell.Volume) + "," + std::to_string(Cell.Effect) + "," +
                                            std::to_string(Cell.EffectParameter);
                    ASSERT_EQ(Got, W[C]) << "pattern " << W[0] << " cell " << Index;
                }
            } else if (It->second.Kind == "sample") {
                // inst slot frames F channels C bits B loop S L T values ...
                SCOPED_TRACE("sample " + W[0] + " " + W[1]);
                ASSERT_TRUE(M.Instruments[std::stoi(W[0])]);
                const TKelvoXMSample* S = M.Instruments[std::stoi(W[0])]->Samples[std::stoi(W[1])].get();
                ASSERT_TRUE(S);
                EXPECT_EQ(S->Length, std::stoi(W[3]));
                EXPECT_EQ(S->Channels, std::stoi(W[5]));
                EXPECT_EQ(S->Bits, std::stoi(W[7]));
                // A loop type of 0 means no loop and the bit of value 2 marks ping-pong, so 1 is
                // forward and 3 ping-pong; the loop points are compared only when a loop is on.
                const int32_t LoopType = std::stoi(W[11]);
                EXPECT_EQ(S->Loop, LoopType != 0);
                EXPECT_EQ(S->PingPong, (LoopType & 2) != 0);
                if (LoopType) {
                    EXPECT_EQ(S->LoopStart, std::stoi(W[9]));
                    EXPECT_EQ(S->LoopLength, std::stoi(W[10]));
                }
                // The listed sample values start at word 13, after the fixed fields.
                EXPECT_EQ(Values(*S), Numbers(W, 13, W.size() - 13));
            }
        }
    }
}

TEST(KelvoXMModuleFiles, XMHeaderFieldsEnvelopesAndChunksOfTheFeatureTour) {
    TKelvoXMModule M(nullptr);
    ASSERT_TRUE(LoadBytes(M, ReadBytes(FixtureDir() + "features.xm")));
    const TKelvoXMInstrument& I1 = *M.Instruments[1];
    // Positions stored in 8 bits wrap: 10, 250, 4 reads as 10, 250, 260.
    EXPECT_EQ(I1.VolumeEnvelope.Points[1].Tick, 10);
    EXPECT_EQ(I1.VolumeEnvelope.Points[2].Tick, 250);
    EXPECT_EQ(I1.VolumeEnvelope.Points[3].Tick, 260);
    // PointCount stops at 12, below the count the file gives, which leaves the sustain point
    // outside the envelope and sustain off.
    EXPECT_EQ(I1.VolumeEnvelope.PointCount, 12); // 14 in the file
    EXPECT_TRUE(I1.VolumeEnvelope.Enabled);
    EXPECT_FALSE(I1.VolumeEnvelope.SustainEnabled); // sustain point 13
    EXPECT_TRUE(I1.VolumeEnvelope.LoopEnabled);
    EXPECT_EQ(I1.FadeOut, 1234);
    // The fixture stores vibrato type 1, sweep 2, depth 3 and rate 4, packed here as decimal
    // digits into 4321.
    EXPECT_EQ(I1.VibratoType + I1.VibratoSweep * 10 + I1.VibratoDepth * 100 + I1.VibratoRate * 1000, 4321);
    EXPECT_EQ(I1.Samples[0]->Volume, 48);
    EXPECT_EQ(I1.Samples[0]->Finetune, -5);
    EXPECT_EQ(I1.Samples[0]->RelativeNote, 3);
    EXPECT_EQ(I1.Samples[0]->Panning, 100);
    EXPECT_EQ(I1.SampleMap[7], 0);
    EXPECT_FALSE(M.Instruments[2]->VolumeEnvelope.Enabled); // a count of 0 switches it off
    EXPECT_TRUE(M.Instruments[3]->Samples[0]->DPCM4Packed);
    EXPECT_EQ(M.Instruments[5]->Name, "no samples");
    EXPECT_EQ(M.Instruments[5]->Samples[0], nullptr);

    // The message is held with CR LF breaks; the writer test below shows that the file itself
    // holds single CRs.
    EXPECT_EQ(M.Comment, "A\r\nB");
    EXPECT_TRUE(M.MIDIConfigLoaded);
    // Byte 100 of the MIDI configuration is checked against the fixture's fill formula, masked to
    // 7 bits.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&M.MIDIConfig)[100], (100 * 37 + 11) & 0x7F);
    EXPECT_EQ(M.Patterns[0].Name, "intro");
    EXPECT_EQ(M.Patterns[1].Name, "second");
    EXPECT_EQ(M.PatternChannels[0]->Name, "bass");
    EXPECT_EQ(M.PatternChannels[1]->Name, "");
    EXPECT_EQ(M.PatternChannels[2]->Name, "lead line");
    EXPECT_EQ(M.PatternChannels[0]->EffectBus, 3);
    // 70000 does not fit in 16 bits, so the chunk's per-channel value must be read at full width.
    EXPECT_EQ(M.PatternChannels[2]->EffectBus, 70000);
    EXPECT_EQ(StreamBytes(M.EQFXData), (Bytes{1, 2, 3}));
    EXPECT_EQ(M.FXData[7].Size(), 40);
    EXPECT_EQ(StreamBytes(M.MODUData), Bytes(std::begin("modu-payload"), std::end("modu-payload") - 1));
    EXPECT_EQ(M.FXData[8].Size(), 0) << "FX7A ends the list";
}

TEST(KelvoXMModuleFiles, SampleCodings) {
    // Decodes Bytes as the given coding into a fresh sample and returns its values.
    auto Decode = [](const Bytes& B, int32_t Channels, int32_t Count,
                     void (*Decoder)(TKelvoXMImageReader&, int32_t, TKelvoXMSample&)) {
        // The reader starts at offset 0 of B with its full size; for the 16-bit delta coding Count
        // is bytes (4 bytes give 2 values), for DPCM it is values (one code byte gives 2).
        TKelvoXMImageReader R{B.data(), static_cast<uint32_t>(B.size()), 0};
        TKelvoXMSample S;
        S.Channels = Channels;
        Decoder(R, Count, S);
        return std::vector<int32_t>(S.Data, S.Data + S.ValueCount);
    };
    Bytes Table0;
    for (int8_t V : KelvoXMDPCM4Tables[0])
        Table0.push_back(static_cast<uint8_t>(V));
    auto WithTable = [&](std::initializer_list<uint8_t> Codes) {
        Bytes B = Table0;
        B.insert(B.end(), Codes);
        return B;
    };
    RunCases({
        {"8-bit delta wraps",
         [&] {
             // Deltas add into an 8-bit running value, scaled by 256: 10, then 10 + 246 = 256
             // wraps to 0, then 5 gives 1280.
             EXPECT_EQ(Decode({10, 246, 5}, 1, 3, DecodeDelta8), (std::vector<int32_t>{2560, 0, 1280}));
         }},
        {"16-bit delta",
         [&] {
             // Little-endian 16-bit deltas: 0x03E8 is 1000, then 0xF830 is -2000, giving -1000;
             // 16-bit values are not scaled.
             EXPECT_EQ(Decode({0xE8, 0x03, 0x30, 0xF8}, 1, 4, DecodeDelta16), (std::vector<int32_t>{1000, -1000}));
         }},
        {"stereo runs start from zero each and interleave",
         [&] {
             // The left run 1, 1, 1 gives 1, 2, 3 and the right run 2, 2, 2 gives 2, 4, 6, each
             // starting from 0, then interleaved and scaled by 256.
             EXPECT_EQ(Decode({1, 1, 1, 2, 2, 2}, 2, 6, DecodeDelta8),
                       (std::vector<int32_t>{256, 512, 512, 1024, 768, 1536}));
         }},
        {"DPCM: low nibble first",
         [&] {
             // The code bytes follow the 16-entry table, and each byte holds two codes, the low
             // nibble decoded first.
             EXPECT_EQ(Decode(WithTable({0x71}), 1, 2, DecodeDPCM4), (std::vector<int32_t>{256, 65 * 256}));
         }},
        {"DPCM: an odd count drops the last nibble",
         [&] {
             EXPECT_EQ(Decode(WithTable({0x11, 0x11, 0x99}), 1, 3, DecodeDPCM4), (std::vector<int32_t>{256, 512, 768}));
         }},
        {"DPCM: the running value wraps at 8 bits",
         [&] {
             EXPECT_EQ(Decode(WithTable({0x77, 0x00}), 1, 3, DecodeDPCM4),
                       (std::vector<int32_t>{64 * 256, -128 * 256, -128 * 256}));
         }},
        {"storage is not zero-filled first, yet every value and the spare room around them are defined",
         [&] {
             // Run under the sanitizer build, whose allocator fills new memory with a non-zero pattern.
             auto Spare = [](void (*Decoder)(TKelvoXMImageReader&, int32_t, TKelvoXMSample&), const Bytes& B,
                             int32_t Channels, int32_t Count) {
                 TKelvoXMImageReader R{B.data(), static_cast<uint32_t>(B.size()), 0};
                 TKelvoXMSample S;
                 S.Channels = Channels;
                 Decoder(R, Count, S);
                 std::vector<int32_t> Room(S.Data - 8, S.Data);
                 Room.insert(Room.end(), S.Data + S.ValueCount, S.Data + S.ValueCount + 8);
                 return Room;
             };
             const std::vector<int32_t> Zero(16, 0);
             Bytes Long(3000, 7);
             // 8-bit stereo over 3000 bytes, 16-bit mono of 1500 values, and 1500 DPCM code bytes
             // for 3000 values; in every case the 8 values on either side of the data must read 0.
             EXPECT_EQ(Spare(DecodeDelta8, Long, 2, 3000), Zero);
             EXPECT_EQ(Spare(DecodeDelta16, Long, 1, 3000), Zero);
             Bytes Coded = Table0;
             Coded.resize(16 + 1500, 0x21);
             EXPECT_EQ(Spare(DecodeDPCM4, Coded, 1, 3000), Zero);
             // Data cut short: the missing bytes read as 0, so the running value holds.
             EXPECT_EQ(Decode({10, 20}, 1, 4, DecodeDelta8), (std::vector<int32_t>{2560, 7680, 7680, 7680}));
             // A stereo sample of an odd value count: the value no frame takes is 0.
             EXPECT_EQ(Decode(WithTable({0x11, 0x11}), 2, 3, DecodeDPCM4), (std::vector<int32_t>{256, 512, 0}));
         }},
        {"a 16-bit sample of 1 byte or 16-bit stereo of 3 decodes nothing",
         [&] {
             // A lone byte is not a whole 16-bit value, and 3 bytes cannot give a whole stereo
             // frame of two 16-bit values, so both decode to nothing.
             EXPECT_TRUE(Decode({1}, 1, 1, DecodeDelta16).empty());
             EXPECT_TRUE(Decode({1, 2, 3}, 2, 3, DecodeDelta16).empty());
         }},
        {"8-bit encoding limits before differencing",
         [&] {
             TKelvoXMStream Out;
             const int32_t V[] = {-129 * 256, 200 * 256};
             // Each value is first limited to 8 bits, -129 x 256 to -128 and 200 x 256 to 127,
             // then differenced: -128 is 0x80, and 127 - (-128) = 255 is 0xFF.
             ASSERT_TRUE(EncodeDelta8(Out, V, 2, 1));
             EXPECT_EQ(StreamBytes(Out), (Bytes{0x80, 0xFF}));
         }},
        {"the quantiser never steps past the target",
         [&] {
             TKelvoXMDPCM4Encoder E;
             std::copy(KelvoXMDPCM4Tables[0], KelvoXMDPCM4Tables[0] + 16, E.Table);
             int32_t Running = 0;
             // QuantizeDPCM4 returns the code and moves Running by that code's step without
             // passing the target: from 0 toward 4 Running reaches 2, and from there toward -100
             // it reaches -62.
             EXPECT_EQ(E.QuantizeDPCM4(Running, 4), 2);
             EXPECT_EQ(Running, 2);
             EXPECT_EQ(E.QuantizeDPCM4(Running, -100), 15);
             EXPECT_EQ(Running, -62);
         }},
        {"table choice: too few values, and a constant signal",
         [&] {
             TKelvoXMDPCM4Encoder E;
             std::vector<int32_t> Zero(2048, 0);
             int32_t Rating = -1;
             // 1023 values are too few for a table choice, and the rating is set to 0; 2048 values
             // are enough, though not with 1 as the last argument; with 0, a constant zero signal
             // picks table 2.
             EXPECT_FALSE(E.SelectDPCM4Table(Zero.data(), 1023, Rating, 0));
             EXPECT_EQ(Rating, 0);
             EXPECT_FALSE(E.SelectDPCM4Table(Zero.data(), 2048, Rating, 1));
             EXPECT_TRUE(E.SelectDPCM4Table(Zero.data(), 2048, Rating, 0));
             EXPECT_EQ(0, std::memcmp(E.Table, KelvoXMDPCM4Tables[2], 16));
         }},
        {"a full-range square wave scores in 64 bits without overflow",
         [&] {
             TKelvoXMDPCM4Encoder E;
             // 2^21 values swing between the two 8-bit extremes; whatever the table, the rating
             // must still come out between 0 and 100.
             std::vector<int32_t> Square(1 << 21);
             for (size_t I = 0; I < Square.size(); ++I)
                 Square[I] = (I & 1) ? 127 * 256 : -128 * 256;
             int32_t Rating = 0;
             E.SelectDPCM4Table(Square.data(), static_cast<int32_t>(Square.size()), Rating, 0);
             EXPECT_GE(Rating, 0);
             EXPECT_LE(Rating, 100);
         }},
        {"encoded DPCM decodes to the quantiser's running values",
         [&] {
             TKelvoXMDPCM4Encoder E;
             std::vector<int32_t> Wave(1501);
             for (size_t I = 0; I < Wave.size(); ++I)
                 Wave[I] = static_cast<int32_t>((I * 7919) % 200) * 256 - 100 * 256;
             int32_t Rating = 0;
             E.SelectDPCM4Table(Wave.data(), 1500, Rating, 0);
             TKelvoXMStream Out;
             // The encoded size is the 16-byte table plus 1500 / 2 = 750 code bytes.
             EXPECT_EQ(E.EncodeDPCM4(Out, Wave.data(), 1500), 16 + 750);
             const Bytes Coded = StreamBytes(Out);
             const std::vector<int32_t> Back = Decode(Coded, 1, 1500, DecodeDPCM4);
             int32_t Running = 0;
             for (size_t I = 0; I < 1500; ++I) {
                 // Replaying the quantiser on each 8-bit target gives the running values that the
                 // decoder must match, as signed bytes scaled by 256.
                 E.QuantizeDPCM4(Running, Wave[I] / 256);
                 ASSERT_EQ(Back[I], static_cast<int8_t>(Running) * 256) << I;
             }
         }},
    });
}

TEST(KelvoXMModuleFiles, MODTagsPeriodsAndFinetunes) {
    // Unknown tags give 0. xxCH counts 10 x (first - '0') + (second - '0'), so ~~CH gives 78 x 10
    // + 78 = 858, and FLT! gives '!' - '0' = 33 - 48 = -15. MODTagChannels returns these
    // unchecked, and the loader test below refuses them.
    const std::vector<std::pair<const char*, int32_t>> Tags = {
        {"M.K.", 4}, {"M!K!", 4}, {"N.T.", 4}, {"OCTA", 8},  {"CD81", 8},     {"8CHN", 8}, {"16CN", 16},  {"32CH", 32},
        {"TDZ6", 6}, {"FLT8", 8}, {"EXO4", 4}, {"EX12", 12}, {"\0\0\0\0", 0}, {"ABCD", 0}, {"~~CH", 858}, {"FLT!", -15},
    };
    for (auto [Tag, Channels] : Tags)
        EXPECT_EQ(MODTagChannels(reinterpret_cast<const uint8_t*>(Tag)), Channels) << Tag;
    // Periods 0 and 30 give no note, and 5000 clamps to the lowest note 25; halving the period
    // moves up 12 notes, so 1712, 856 and 428 give 25, 37 and 49, and 857 lands on the same note
    // as 856.
    const std::vector<std::pair<uint32_t, int32_t>> Periods = {{0, 0},    {30, 0},   {5000, 25}, {1712, 25},
                                                               {857, 37}, {856, 37}, {428, 49},  {56, 84}};
    for (auto [Period, Note] : Periods)
        EXPECT_EQ(MODPeriodToNote(Period), Note) << Period;
    // Finetune nibbles 0..7 give n x 16 and 8..15 give (n - 16) x 16, so 7 is 112, 8 is -128 and
    // 15 is -16; 0x1F is taken as its low nibble 15.
    const std::vector<std::pair<int32_t, int32_t>> Finetunes = {{0, 0}, {7, 112}, {8, -128}, {15, -16}, {0x1F, -16}};
    for (auto [Value, Finetune] : Finetunes)
        EXPECT_EQ(ConvertMODFinetune(Value), Finetune) << Value;
}

TEST(KelvoXMModuleFiles, MODLayoutsAndSizeRule) {
    const Bytes Mod = ReadBytes(FixtureDir() + "eight.mod");
    RunCases({
        {"a tag naming 8 channels gives left, right, right, left pairs",
         [&] {
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, Mod));
             EXPECT_EQ(M.ChannelCount, 8);
             EXPECT_FALSE(M.LinearFrequencies);
             // Channels pair left, right, right, left in each group of four, so channel 4 is fully
             // left at 0 and channel 6 fully right at 255.
             EXPECT_EQ(M.PatternChannels[4]->DefaultPanning, 0);
             EXPECT_EQ(M.PatternChannels[6]->DefaultPanning, 255);
             EXPECT_FALSE(FirstSample(M).HasPanning);
             EXPECT_EQ(M.Instruments[1]->FadeOut, 65536);
         }},
        {"one byte more or less fails and leaves an empty module",
         [&] {
             for (int32_t Delta : {-1, 1}) {
                 Bytes B = Mod;
                 // A MOD's size must equal what its header and patterns need; a failed load leaves
                 // no instruments and gives pattern 0 no rows.
                 B.resize(B.size() + Delta);
                 TKelvoXMModule M(nullptr);
                 EXPECT_FALSE(LoadBytes(M, B));
                 EXPECT_FALSE(M.Loaded);
                 EXPECT_EQ(M.Instruments[1], nullptr);
                 EXPECT_EQ(M.Patterns[0].Rows, 0);
             }
         }},
        {"a 4-channel tag on a file sized for 8 channels reads 8",
         [&] {
             Bytes B = Mod;
             // Offset 1080 holds the tag, and a file sized for 8 channels loads as 8 whatever the
             // tag says.
             std::memcpy(B.data() + 1080, "M.K.", 4);
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(M.ChannelCount, 8);
         }},
        {"tags naming more channels than a byte holds, and PP, are refused",
         [&] {
             for (const char* Tag : {"~~CH", "FLT!", "PP20"}) {
                 Bytes B = Mod;
                 std::memcpy(B.data() + 1080, Tag, 4);
                 TKelvoXMModule M(nullptr);
                 EXPECT_FALSE(LoadBytes(M, B)) << Tag;
             }
         }},
        {"a tag naming 256 channels is refused on a file sized for them; 255 channels load",
         [] {
             // "xxCH" counts 10 x (first - '0') + (second - '0'): 'I' is 25 above '0'.
             for (int32_t Channels : {255, 256}) {
                 // One 64-row pattern at 4 bytes per cell takes 256 bytes per channel; B[950] is
                 // the song length 1, and the tag I5CH or I6CH counts 250 + 5 or 250 + 6 channels.
                 Bytes B(1084 + static_cast<size_t>(Channels) * 256, 0);
                 B[950] = 1;
                 B[1080] = 'I';
                 B[1081] = static_cast<uint8_t>('0' + Channels - 250);
                 B[1082] = 'C';
                 B[1083] = 'H';
                 TKelvoXMModule M(nullptr);
                 EXPECT_EQ(LoadBytes(M, B), Channels == 255) << Channels;
                 EXPECT_EQ(M.ChannelCount, Channels == 255 ? 255 : 0) << Channels;
             }
         }},
        {"restart beyond the song length becomes 0; order entries of 128 and above are not patterns",
         [&] {
             Bytes B = Mod;
             // Byte 951 is the restart position, set to 70, past the song length; order entry 5
             // set to 200 is not taken as a pattern, so pattern 1 stays unloaded.
             B[951] = 70;
             B[952 + 5] = 200;
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(M.RestartPosition, 0);
             EXPECT_EQ(M.Patterns[1].Rows, 0);
         }},
        {"an XM signature with 256 channels goes to the MOD loader",
         [&] {
             Bytes B = ReadBytes(FixtureDir() + "features.xm");
             // Offset 68 is the XM channel count; 256 sends the file to the MOD loader, which
             // cannot read it.
             Put16(B, 68, 256);
             TKelvoXMModule M(nullptr);
             EXPECT_FALSE(LoadBytes(M, B));
             EXPECT_FALSE(M.Loaded);
         }},
    });
}

TEST(KelvoXMModuleFiles, CraftedXMFilesLoadSafelyOrFail) {
    RunCases({
        {"fewer than 336 bytes fail without a MOD attempt",
         [] {
             Bytes B = XMHeader(4, 0, 0);
             B.resize(335);
             TKelvoXMModule M(nullptr);
             EXPECT_FALSE(LoadBytes(M, B));
         }},
        {"more than 256 patterns or samples in one instrument are refused",
         [] {
             TKelvoXMModule M(nullptr);
             EXPECT_FALSE(LoadBytes(M, XMHeader(4, 257, 0)));
             Bytes B = XMHeader(4, 0, 1);
             // 336 + 29 + 214 = 336 + 243 gives a whole instrument header, whose sample count at
             // 27 says 300.
             B.resize(336 + 29 + 214, 0);
             Put32(B, 336, 243);
             Put16(B, 336 + 27, 300);
             EXPECT_FALSE(LoadBytes(M, B));
         }},
        {"an instrument of exactly 257 samples is refused; 256 fill every slot",
         [] {
             for (uint16_t Samples : {256, 257}) {
                 Bytes B = XMHeader(4, 0, 1);
                 // Each 40-byte sample header is all zero, so 256 samples of length 0 fill slots
                 // 0..255 of the instrument.
                 B.resize(336 + 243 + 40u * Samples, 0);
                 Put32(B, 336, 243);
                 Put16(B, 336 + 27, Samples);
                 TKelvoXMModule M(nullptr);
                 EXPECT_EQ(LoadBytes(M, B), Samples == 256) << Samples;
                 if (Samples == 256) {
                     EXPECT_NE(M.Instruments[1]->Samples[255], nullptr);
                 }
             }
         }},
        {"a PNAM chunk naming 257 patterns is skipped; 255 names are taken",
         [] {
             for (uint32_t Names : {255u, 257u}) {
                 Bytes B = XMHeader(4, 0, 0);
                 Append(B, {'P', 'N', 'A', 'M', 0, 0, 0, 0});
                 // Each pattern name takes 32 bytes, so the chunk size is 32 x Names; name 254
                 // starts with 'A' + 254 mod 26 = 'U'.
                 Put32(B, B.size() - 4, 32 * Names);
                 for (uint32_t N = 0; N < Names; ++N) {
                     B.resize(B.size() + 32, 0);
                     B[B.size() - 32] = static_cast<uint8_t>('A' + N % 26);
                 }
                 TKelvoXMModule M(nullptr);
                 ASSERT_TRUE(LoadBytes(M, B)) << Names;
                 EXPECT_EQ(M.Patterns[254].Name, Names == 255 ? "U" : "") << Names;
                 EXPECT_EQ(M.Patterns[255].Name, "") << Names;
             }
         }},
        {"rows 0 and 257 skip the packed data; a huge row count claims no cells",
         [] {
             Bytes B = XMHeader(255, 3, 0);
             for (uint32_t Rows : {0u, 257u, 65535u}) {
                 const size_t At = B.size();
                 // Each pattern has header length 9, packing byte 0 at 4, the row count at 5 and
                 // packed size 4 at 7; the 0x80 fill left in the 4 data bytes makes each one an
                 // empty packed cell.
                 B.resize(At + 9 + 4, 0x80);
                 Put32(B, At, 9);
                 B[At + 4] = 0;
                 Put16(B, At + 5, Rows);
                 Put16(B, At + 7, 4);
             }
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(M.Patterns[0].Rows, 0);
             EXPECT_EQ(M.Patterns[1].Rows, 257);
             EXPECT_EQ(M.Patterns[2].Rows, 65535);
             for (int32_t P = 0; P < 3; ++P)
                 EXPECT_TRUE(M.Patterns[P].Notes.empty());
         }},
        {"a 256-row, 255-channel pattern of 4 packed bytes gets cells for what 4 bytes can fill",
         [] {
             Bytes B = XMHeader(255, 1, 0);
             const size_t At = B.size();
             B.resize(At + 9, 0);
             Put32(B, At, 9);
             Put16(B, At + 5, 256);
             Put16(B, At + 7, 4);
             // 0x81 packs the note 0x31 into the first cell and each 0x80 is an empty cell, so 4
             // bytes fill at most 4 cells, all in row 0, and storage may take no more than two
             // rows of 255 channels.
             Append(B, {0x81, 0x31, 0x80, 0x80});
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(M.Patterns[0].Rows, 256);
             EXPECT_LE(M.Patterns[0].Notes.size(), 2u * 255);
             EXPECT_EQ(M.Patterns[0].GetNote(0, 0).Note, 0x31);
             EXPECT_EQ(M.Patterns[0].GetNote(200, 3).Note, 0);
         }},
        {"a sample claiming 4 GiB gets only the bytes present, and its loop is checked against them",
         [] {
             Bytes B = XMHeader(1, 0, 1);
             // Length 0xFFFFFFFF with only 8 bytes present gives 8 frames; loop start 4 with
             // length 0xFFFFFFF8 is cut to end at frame 8, leaving 4.
             AppendInstrument(B, 0xFFFFFFFF, 4, 0xFFFFFFF8, 1, {1, 1, 1, 1, 1, 1, 1, 1});
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             const TKelvoXMSample& S = FirstSample(M);
             EXPECT_EQ(S.Length, 8);
             EXPECT_EQ(S.ValueCount, 8);
             EXPECT_TRUE(S.Loop);
             EXPECT_EQ(S.LoopStart, 4);
             EXPECT_EQ(S.LoopLength, 4);
         }},
        {"loops: past the end, inverted, wrapping in 32 bits, ping-pong from type 3",
         [] {
             struct {
                 uint32_t Start, Length;
                 uint8_t Type;
                 bool Loop;
                 int32_t WantStart, WantLength;
             } Loops[] = {
                 {100, 50, 1, true, 100, 20},
                 {120, 50, 1, false, 0, 0},
                 {200, 10, 1, false, 0, 0},
                 {10, 0xFFFFFFFF, 1, true, 10, 110},
                 {0x80000000, 0x80000010, 1, false, 0, 0},
                 {4, 8, 3, true, 4, 8},
             };
             // The sample has 120 frames: a loop of 50 from 100 is cut to 20, and loops starting
             // at 120 or 200 are dropped. Length 0xFFFFFFFF from 10 wraps in 32 bits and is cut to
             // 110. A start and length near 2^31, whose sum wraps to 16, are dropped. Type 3 gives
             // ping-pong.
             for (const auto& L : Loops) {
                 Bytes B = XMHeader(1, 0, 1);
                 AppendInstrument(B, 120, L.Start, L.Length, L.Type, Bytes(120, 1));
                 TKelvoXMModule M(nullptr);
                 ASSERT_TRUE(LoadBytes(M, B));
                 const TKelvoXMSample& S = FirstSample(M);
                 EXPECT_EQ(S.Loop, L.Loop) << L.Start;
                 EXPECT_EQ(S.PingPong, L.Type == 3) << L.Start;
                 if (L.Loop) {
                     EXPECT_EQ(S.LoopStart, L.WantStart) << L.Start;
                     EXPECT_EQ(S.LoopLength, L.WantLength) << L.Start;
                 }
             }
         }},
        {"a 16-bit stereo sample of 400 bytes is 100 frames",
         [] {
             Bytes B = XMHeader(1, 0, 1);
             // Type 0x30 is 16-bit stereo, so 400 bytes / 2 bytes / 2 sides = 100 frames.
             AppendInstrument(B, 400, 0, 0, 0x30, Bytes(400, 0));
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(FirstSample(M).Length, 100);
             EXPECT_EQ(FirstSample(M).Channels, 2);
         }},
        {"a truncated DPCM sample decodes only the codes present",
         [] {
             Bytes B = XMHeader(1, 0, 1);
             Bytes Data(16 + 3, 0x11);
             // The data is the 16-byte table and 3 code bytes, so only 6 of the 5000 claimed
             // values are decoded.
             AppendInstrument(B, 5000, 0, 0, 0, Data, 0xAD);
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(FirstSample(M).Length, 6);
         }},
        {"a short instrument or sample header fails and clears",
         [] {
             Bytes B = XMHeader(1, 0, 1);
             AppendInstrument(B, 0, 0, 0, 0, {});
             // The cuts fall inside the first 29 bytes of the instrument header, later in that
             // header, and one byte before the end of the 40-byte sample header.
             for (size_t Cut : {336u + 20u, 336u + 100u, 336u + 243u + 39u}) {
                 Bytes Short(B.begin(), B.begin() + static_cast<std::ptrdiff_t>(Cut));
                 TKelvoXMModule M(nullptr);
                 EXPECT_FALSE(LoadBytes(M, Short)) << Cut;
                 EXPECT_EQ(M.Instruments[1], nullptr);
             }
         }},
        {"a chunk header in the last 8 bytes is not read",
         [] {
             Bytes B = XMHeader(1, 0, 0);
             Append(B, {'t', 'e', 'x', 't', 0, 0, 0, 0});
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             // With one more byte, the text chunk's header is no longer the last 8 bytes; its size
             // is set to 1 and its one byte is read as the comment.
             Append(B, {0});
             B[336 + 4] = 1;
             B.back() = 'Z';
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(M.Comment, "Z");
         }},
        {"chunks of the wrong size are skipped: PNAM of 40 names one pattern, CNAM beyond the channels",
         [] {
             Bytes B = XMHeader(4, 0, 0);
             // PNAM of 40 bytes gives one whole 32-byte name and drops the rest; CNAM of 100 bytes
             // is skipped, leaving the channel names empty; CHFX gives channel 1 the 32-bit value
             // 6 and leaves channel 2 at 0; MIDI of 4 bytes is not taken; FX07 keeps its 2 bytes.
             Append(B, {'P', 'N', 'A', 'M', 40, 0, 0, 0});
             B.resize(B.size() + 40, 'p');
             Append(B, {'C', 'N', 'A', 'M', 100, 0, 0, 0});
             B.resize(B.size() + 100, 'c');
             Append(B, {'C', 'H', 'F', 'X', 8, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0});
             Append(B, {'M', 'I', 'D', 'I', 4, 0, 0, 0, 1, 2, 3, 4});
             Append(B, {'F', 'X', '0', '7', 2, 0, 0, 0, 9, 9});
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, B));
             EXPECT_EQ(M.Patterns[0].Name, std::string(32, 'p'));
             EXPECT_EQ(M.Patterns[1].Name, "");
             EXPECT_EQ(M.PatternChannels[0]->Name, "");
             EXPECT_EQ(M.PatternChannels[1]->EffectBus, 6);
             EXPECT_EQ(M.PatternChannels[2]->EffectBus, 0);
             EXPECT_FALSE(M.MIDIConfigLoaded);
             EXPECT_EQ(M.FXData[7].Size(), 2);
         }},
        {"a version-0x0102 file with no instruments still loads",
         [] {
             TKelvoXMModule M(nullptr);
             EXPECT_TRUE(LoadBytes(M, XMHeader(2, 0, 0, 0x0102)));
         }},
    });
}

TEST(KelvoXMModuleFiles, SampleDataCutByTheImageEndIsReadOnlyUpToIt) {
    // Each file is loaded twice: from a block of exactly its size, where the sanitizer build catches any read
    // past the end, and from the front of a longer block whose next bytes are not zero, where a read past the
    // end changes the values.
    auto LoadCut = [](const Bytes& File, const std::function<void(const TKelvoXMModule&)>& Check) {
        // A block of its own: a vector may hold spare room beyond its size, which the sanitizer lets pass.
        const auto Block = std::make_unique<uint8_t[]>(File.size());
        std::memcpy(Block.get(), File.data(), File.size());
        TKelvoXMModule Exact(nullptr);
        ASSERT_TRUE(Exact.LoadModule(Block.get(), static_cast<uint32_t>(File.size())));
        Check(Exact);
        Bytes Padded = File;
        Padded.resize(File.size() + 64, 0x7F);
        TKelvoXMModule Front(nullptr);
        ASSERT_TRUE(Front.LoadModule(Padded.data(), static_cast<uint32_t>(File.size())));
        Check(Front);
    };
    RunCases({
        {"a 16-bit sample cut at an odd byte keeps its whole values only",
         [&] {
             // Four values claimed; the deltas 16 and 5 are whole, the third has only its low byte.
             Bytes B = XMHeader(1, 0, 1);
             // Type 0x10 is 16-bit mono: 8 bytes claim 4 values, but the 5 bytes present hold the
             // deltas 16 and 5, giving 16 and 21, and the lone low byte 0x07 is dropped.
             AppendInstrument(B, 8, 0, 0, 0x10, {0x10, 0x00, 0x05, 0x00, 0x07});
             LoadCut(B, [](const TKelvoXMModule& M) {
                 const TKelvoXMSample& S = *M.Instruments[1]->Samples[0];
                 EXPECT_EQ(S.Bits, 16);
                 EXPECT_EQ(S.Length, 2);
                 EXPECT_EQ(Values(S), (std::vector<int32_t>{16, 21}));
                 // The frame after the end repeats the last value, for the mixing routines' reads.
                 EXPECT_EQ(S.Data[2], 21);
             });
         }},
        {"a stereo sample cut inside either run keeps its channels apart",
         [&] {
             // Four 16-bit frames: the left deltas 1, 1, 1, 1 and then the right deltas 100, 5, 5, 5.
             const Bytes Data = {1, 0, 1, 0, 1, 0, 1, 0, 100, 0, 5, 0, 5, 0, 5, 0};
             struct {
                 size_t Present;
                 std::vector<int32_t> Want; // interleaved left and right
             } Cuts[] = {
                 {12, {1, 100, 2, 105, 3, 105, 4, 105}},
                 {13, {1, 100, 2, 105, 3, 110, 4, 110}}, // the low byte of the third right delta is there
                 {5, {1, 0, 2, 0}},
             };
             // The left values 1..4 need the first 8 bytes. With 12 bytes the right side has
             // deltas 100 and 5 and holds at 105. With 13 bytes the lone low byte 5 also counts,
             // giving 110. With 5 bytes there are only 2 whole left values, so 2 frames remain and
             // the right side reads 0.
             for (const auto& Cut : Cuts) {
                 SCOPED_TRACE(Cut.Present);
                 Bytes B = XMHeader(1, 0, 1);
                 AppendInstrument(B, 16, 0, 0, 0x30, Bytes(Data.begin(), Data.begin() + Cut.Present));
                 LoadCut(B, [&](const TKelvoXMModule& M) {
                     const TKelvoXMSample& S = *M.Instruments[1]->Samples[0];
                     EXPECT_EQ(S.Channels, 2);
                     EXPECT_EQ(Values(S), Cut.Want);
                 });
             }
         }},
        {"a MOD sample after a tiny DPCM sample runs past the end and reads as silence there",
         [&] {
             // The header counts one word for sample 1 and 32 for sample 2, but sample 1 is stored as DPCM:
             // tag, table and one byte, 19 bytes more than its word, which sample 2 then lacks at the end.
             Bytes B(1084 + 1024, 0);
             std::memcpy(B.data() + 1080, "M.K.", 4);
             // Sample headers start at 20 in steps of 30, with the word count at 22; Put16 writes
             // 0x0100 as 00 01, which read big-endian is 1 word, and 0x2000 gives 32 words, or 64
             // bytes.
             Put16(B, 20 + 22, 0x0100); // big-endian word counts
             Put16(B, 50 + 22, 0x2000);
             B[20 + 25] = B[50 + 25] = 64; // volumes
             B[950] = 1;
             Append(B, {'D', 'P', 'C', 'M'});
             for (int8_t V : KelvoXMDPCM4Tables[0])
                 B.push_back(static_cast<uint8_t>(V));
             B.push_back(0x21);
             for (int32_t I = 0; I < 64 - 19; ++I)
                 B.push_back(static_cast<uint8_t>(I + 1));
             // 1084 header bytes, 1024 bytes for one 4-channel pattern, then 66 sample bytes: 4 +
             // 16 + 1 for sample 1 and 45 for sample 2, which is 19 short of its 64.
             ASSERT_EQ(B.size(), 1084u + 1024 + 2 + 64);
             LoadCut(B, [](const TKelvoXMModule& M) {
                 EXPECT_EQ(Values(*M.Instruments[1]->Samples[0]), (std::vector<int32_t>{256, 768}));
                 std::vector<int32_t> Want(64, 0);
                 for (int32_t I = 0; I < 64 - 19; ++I)
                     Want[static_cast<size_t>(I)] = (I + 1) * 256;
                 // Sample 2's 45 bytes that are present read as their own value x 256, and the 19
                 // past the image end read as 0.
                 EXPECT_EQ(Values(*M.Instruments[2]->Samples[0]), Want);
             });
         }},
    });
}

TEST(KelvoXMModuleFiles, TruncatedAndBitFlippedFixturesLoadOrFailCleanly) {
    std::vector<std::string> Files = FixtureNames();
    Files.push_back("../../../assets/music/titlescreen.xm");
    for (const std::string& File : Files) {
        const Bytes Original = ReadBytes(FixtureDir() + File);
        ASSERT_FALSE(Original.empty()) << File;
        // Cuts fall every 97 bytes; any load may fail, but a failed load must not leave the module
        // marked loaded.
        for (size_t Cut = 0; Cut < Original.size(); Cut += 97) {
            TKelvoXMModule M(nullptr);
            Bytes B(Original.begin(), Original.begin() + static_cast<std::ptrdiff_t>(Cut));
            if (!LoadBytes(M, B)) {
                EXPECT_FALSE(M.Loaded);
            }
        }
        // Flips through the small fixtures only: the title music is large and its truncations cover it.
        for (size_t Bit = 0; Original.size() < 20000 && Bit < Original.size() * 8; Bit += 8 * 61 + 3) {
            Bytes B = Original;
            B[Bit / 8] ^= static_cast<uint8_t>(1 << (Bit % 8));
            TKelvoXMModule M(nullptr);
            LoadBytes(M, B);
            TKelvoXMStream Out;
            if (M.Loaded && M.SaveToStream(Out, 100)) {
                TKelvoXMModule Back(nullptr);
                EXPECT_TRUE(Back.LoadModule(Out.Data, static_cast<uint32_t>(Out.Size()))) << File << " bit " << Bit;
            }
        }
    }
}

TEST(KelvoXMModuleFiles, SavedModulesLoadBackEqual) {
    std::vector<std::string> Files = FixtureNames();
    Files.push_back("../../../assets/music/titlescreen.xm");
    for (const std::string& File : Files) {
        TKelvoXMModule M(nullptr);
        ASSERT_TRUE(LoadBytes(M, ReadBytes(FixtureDir() + File))) << File;
        TKelvoXMStream Out;
        ASSERT_TRUE(M.SaveToStream(Out, 100)) << File;
        TKelvoXMModule Back(nullptr);
        ASSERT_TRUE(Back.LoadModule(Out.Data, static_cast<uint32_t>(Out.Size()))) << File;
        // A MOD loaded back from XM differs in these fields, so they are set on M to what XM gives
        // before the comparison.
        if (File.ends_with(".mod")) {
            // What XM cannot say about a MOD: channel sides, sample panning flags, the 65536 fade-out, and
            // the one-word "no loop" of an empty sample, which reaches past its data.
            for (int32_t I = 1; I < 256; ++I)
                if (M.Instruments[I]) {
                    M.Instruments[I]->FadeOut = 0;
                    if (TKelvoXMSample* S = M.Instruments[I]->Samples[0].get()) {
                        S->HasPanning = true;
                        if (S->LoopStart + S->LoopLength > S->Length)
                            S->LoopStart = S->LoopLength = 0;
                    }
                }
        }
        ExpectSameModule(M, Back, File);
        // Saving again gives the same bytes.
        TKelvoXMStream Again;
        ASSERT_TRUE(Back.SaveToStream(Again, 100));
        EXPECT_EQ(StreamBytes(Out), StreamBytes(Again)) << File;
    }
}

TEST(KelvoXMModuleFiles, WriterCornerCases) {
    RunCases({
        {"notes of 128 and above, instrument 255 and ping-pong without a loop survive saving",
         [] {
             TKelvoXMModule M(nullptr);
             M.ChannelCount = 2;
             M.Patterns[0].Resize(4, 2);
             // Note 200 with instrument 3, instrument 255 and note 129 test the packing edges;
             // instrument 255 reads back as 0, and a ping-pong flag without Loop leaves no loop
             // after saving.
             M.Patterns[0].SetNote(0, 0, {200, 3, 0x40, 1, 2});
             M.Patterns[0].SetNote(1, 1, {5, 255, 0x20, 0, 0});
             M.Patterns[0].SetNote(2, 0, {129, 0, 0, 0, 0});
             M.Instruments[1] = std::make_unique<TKelvoXMInstrument>();
             // The name exactly fills the 22-byte instrument name field of the XM layout.
             M.Instruments[1]->Name = "twenty-two characters!";
             auto& S = M.Instruments[1]->Samples[0];
             S = std::make_unique<TKelvoXMSample>();
             S->Allocate(10);
             S->Length = 10;
             S->PingPong = true;
             S->FixupLoopGuards();
             TKelvoXMStream Out;
             ASSERT_TRUE(M.SaveToStream(Out, 100));
             TKelvoXMModule Back(nullptr);
             ASSERT_TRUE(Back.LoadModule(Out.Data, static_cast<uint32_t>(Out.Size())));
             EXPECT_TRUE((Back.Patterns[0].GetNote(0, 0) == TKelvoXMPatternNote{200, 3, 0x40, 1, 2}));
             EXPECT_TRUE((Back.Patterns[0].GetNote(1, 1) == TKelvoXMPatternNote{5, 0, 0x20, 0, 0}));
             EXPECT_EQ(Back.Patterns[0].GetNote(2, 0).Note, 129);
             EXPECT_FALSE(FirstSample(Back).Loop);
             EXPECT_EQ(Back.Instruments[1]->Name, "twenty-two characters!");
         }},
        {"the loop points of a sample whose loop is off survive saving",
         [] {
             TKelvoXMModule M(nullptr);
             M.ChannelCount = 1;
             M.Patterns[0].Resize(1, 1);
             M.Instruments[1] = std::make_unique<TKelvoXMInstrument>();
             auto& S = M.Instruments[1]->Samples[0];
             S = std::make_unique<TKelvoXMSample>();
             S->Bits = 16;
             S->Allocate(10);
             S->Length = 10;
             // Loop is off, yet loop points 3 and 5 are written and read back.
             S->LoopStart = 3;
             S->LoopLength = 5;
             S->FixupLoopGuards();
             TKelvoXMStream Out;
             ASSERT_TRUE(M.SaveToStream(Out, 100));
             TKelvoXMModule Back(nullptr);
             ASSERT_TRUE(Back.LoadModule(Out.Data, static_cast<uint32_t>(Out.Size())));
             EXPECT_FALSE(FirstSample(Back).Loop);
             EXPECT_EQ(FirstSample(Back).LoopStart, 3);
             EXPECT_EQ(FirstSample(Back).LoopLength, 5);
         }},
        {"256 named patterns write the 255 names the reader accepts",
         [] {
             TKelvoXMModule M(nullptr);
             M.ChannelCount = 1;
             for (int32_t P = 0; P < 256; ++P) {
                 M.Patterns[P].Resize(1, 1);
                 // Names longer than 32 bytes come back cut to 32, and only 255 of the 256 names
                 // are written, because the reader refuses a chunk naming more.
                 M.Patterns[P].Name = "pattern name longer than thirty-two characters " + std::to_string(P);
             }
             TKelvoXMStream Out;
             ASSERT_TRUE(M.SaveToStream(Out, 100));
             TKelvoXMModule Back(nullptr);
             ASSERT_TRUE(Back.LoadModule(Out.Data, static_cast<uint32_t>(Out.Size())));
             EXPECT_EQ(Back.Patterns[254].Name, M.Patterns[254].Name.substr(0, 32));
         }},
        {"a dense 256-row, 255-channel pattern does not fit its 16-bit size and fails the save",
         [] {
             TKelvoXMModule M(nullptr);
             M.ChannelCount = 255;
             // 256 x 255 full cells cannot pack into a size held in 16 bits, so SaveToStream
             // returns false.
             M.Patterns[0].Resize(256, 255);
             for (int32_t R = 0; R < 256; ++R)
                 for (int32_t C = 0; C < 255; ++C)
                     M.Patterns[0].SetNote(R, C, {1, 1, 0x40, 1, 1});
             TKelvoXMStream Out;
             EXPECT_FALSE(M.SaveToStream(Out, 100));
         }},
        {"the message goes back to single CRs; one named pattern of ten writes 128 name bytes; no CHFX without FX",
         [] {
             TKelvoXMModule M(nullptr);
             M.ChannelCount = 4;
             M.Comment = "A\r\nB";
             for (int32_t P = 0; P < 10; ++P)
                 M.Patterns[P].Resize(1, 4);
             M.Patterns[3].Name = "three";
             M.PatternChannels[0]->EffectBus = 9;
             TKelvoXMStream Out;
             ASSERT_TRUE(M.SaveToStream(Out, 100));
             const Bytes B = StreamBytes(Out);
             const std::string S(B.begin(), B.end());
             // The text chunk holds A, CR, B in 3 bytes; PNAM holds 4 x 32 = 128 bytes for
             // patterns 0..3, up to the last named one; no CHFX is written even though EffectBus
             // is set, and no MIDI chunk is written without a loaded MIDI configuration.
             EXPECT_NE(S.find(std::string("text\x03\0\0\0A\rB", 11)), std::string::npos);
             EXPECT_NE(S.find(std::string("PNAM\x80\0\0\0", 8)), std::string::npos);
             EXPECT_EQ(S.find("CHFX"), std::string::npos);
             EXPECT_EQ(S.find("MIDI"), std::string::npos);
         }},
        {"quality 0 packs long 8-bit mono samples as DPCM, and they load back close",
         [] {
             TKelvoXMModule M(nullptr);
             ASSERT_TRUE(LoadBytes(M, ReadBytes(FixtureDir() + "features.xm")));
             TKelvoXMStream Out;
             // Quality 0 lets the writer pack instrument 3's 1501-frame sample as DPCM, while
             // instrument 1's 300 frames stay unpacked.
             ASSERT_TRUE(M.SaveToStream(Out, 0));
             TKelvoXMModule Back(nullptr);
             ASSERT_TRUE(Back.LoadModule(Out.Data, static_cast<uint32_t>(Out.Size())));
             const TKelvoXMSample& Long = *Back.Instruments[3]->Samples[0];
             EXPECT_TRUE(Long.DPCM4Packed);
             EXPECT_EQ(Long.Length, 1501);
             EXPECT_FALSE(Back.Instruments[1]->Samples[0]->DPCM4Packed) << "300 frames are too few";
         }},
    });
}

TEST(KelvoXMModuleFiles, FileAndStreamWrappers) {
    const std::string Path = FixtureDir() + "dpcm.xm";
    TKelvoXMModule FromFile(nullptr);
    ASSERT_TRUE(FromFile.LoadFromFile(Path));
    // A file that does not open leaves the song that was there.
    EXPECT_FALSE(FromFile.LoadFromFile(FixtureDir() + "no such module.xm"));
    EXPECT_TRUE(FromFile.Loaded);

    TKelvoXMStream Stream;
    const Bytes Data = ReadBytes(Path);
    Stream.Write(Data.data(), static_cast<int32_t>(Data.size()));
    TKelvoXMModule FromStream(nullptr);
    ASSERT_TRUE(FromStream.LoadModuleFromStream(Stream));

    // The process id keeps this temporary file name apart from that of another run of the test at
    // the same time.
    const std::string Saved = testing::TempDir() + "saved-module" + std::to_string(getpid()) + ".xm";
    ASSERT_TRUE(FromStream.SaveToFile(Saved, 100));
    TKelvoXMModule Back(nullptr);
    ASSERT_TRUE(Back.LoadFromFile(Saved));
    ExpectSameModule(FromStream, Back, "saved through a file");
    std::remove(Saved.c_str());
    // SaveToFile returns false when the target folder does not exist.
    EXPECT_FALSE(Back.SaveToFile(testing::TempDir() + "no such folder/saved.xm", 100));
}
