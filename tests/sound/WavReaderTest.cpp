/*
 * Checks the WAV reader against images assembled with the wavbuild helpers. Each image goes
 * through one shared stream into ReadWAV. The resulting sample's length, rate, loops and values
 * are copied out for comparison. The format table runs named cases for each coding, header rule
 * and chunk limit. A second test cuts and bit-flips valid images and asks only for a bounded
 * length and sane loops.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "sound/KelvoSoundSystem.h"
#include "tests/sound/WavBuilder.h"
#include "tests/support/TestCases.h"

using namespace wavbuild;

namespace {

// Snapshot of one load; Values holds two entries per frame whether the image was mono or stereo.
struct TLoaded {
    bool Ok = false;
    int32_t Length = 0;
    int32_t Rate = 0;
    TKSSSampleLoop Loop{}, Sustain{};
    std::vector<int32_t> Values; // interleaved left, right
};

TLoaded Load(const TBytes& Image) {
    // Static, so every sample in the run is built against the same sound system instead of a new
    // one per load.
    static TKelvoSoundSystem System(44100, 2, 16, 64);
    TKSSSample Sample(&System);
    // One stream for every load keeps thousands of loads cheap under the address sanitizer.
    static TKelvoXMStream Stream;
    // Writing from position 0 and then cutting the size to this image drops any tail left behind
    // by a longer earlier image.
    Stream.SetPosition(0);
    Stream.Write(Image.data(), static_cast<int32_t>(Image.size()));
    Stream.SetSize(static_cast<int32_t>(Image.size()));
    TLoaded R;
    R.Ok = ReadWAV(Stream, Sample);
    R.Length = Sample.Length;
    R.Rate = Sample.SampleRate;
    R.Loop = Sample.Loop;
    R.Sustain = Sample.SustainLoop;
    // Copies 2 × Length values, left and right for each frame; a load that leaves no data leaves
    // Values empty.
    if (Sample.Data)
        R.Values.assign(Sample.Data, Sample.Data + 2 * static_cast<size_t>(Sample.Length));
    // The reader never grows the stream it reads.
    EXPECT_EQ(Stream.Size(), static_cast<int32_t>(Image.size()));
    return R;
}

TBytes Mono16(const std::vector<int16_t>& V, uint32_t Rate = 44100) {
    return Riff({Fmt(1, 1, Rate, 16), Chunk("data", Samples16(V))});
}

// IMA ADPCM with 4 bits per code at 22050 Hz; BlockAlign sets how many bytes each block spans,
// header included.
TBytes Ima(const TBytes& Data, uint16_t BlockAlign = 256, uint16_t Channels = 1) {
    return Riff({Fmt(17, Channels, 22050, 4, BlockAlign), Chunk("data", Data)});
}

std::vector<int32_t> Both(const std::vector<int32_t>& Mono) {
    std::vector<int32_t> Out;
    for (int32_t V : Mono) {
        Out.push_back(V);
        Out.push_back(V);
    }
    return Out;
}

void ExpectLoop(const TKSSSampleLoop& L, int32_t Type, int32_t Start, int32_t End) {
    EXPECT_EQ(L.LoopType, Type);
    // Start and End are compared only when a loop exists, so the values passed with KSSLoopNone
    // are ignored.
    if (Type != KSSLoopNone) {
        EXPECT_EQ(L.Start, Start);
        EXPECT_EQ(L.End, End);
    }
}

} // namespace

TEST(WavReader, FormatTable) {
    std::vector<TCase> Cases = {
        {"16-bit stereo of 8 bytes gives 2 frames",
         [] {
             auto R = Load(Riff({Fmt(1, 2, 48000, 16), Chunk("data", Samples16({1, -2, 32767, -32768}))}));
             ASSERT_TRUE(R.Ok);
             EXPECT_EQ(R.Length, 2);
             EXPECT_EQ(R.Rate, 48000);
             EXPECT_EQ(R.Values, (std::vector<int32_t>{1, -2, 32767, -32768}));
         }},
        {"8-bit mono is unsigned",
         [] {
             auto R = Load(Riff({Fmt(1, 1, 8000, 8), Chunk("data", {0x80, 0xFF, 0x00, 0x81})}));
             ASSERT_TRUE(R.Ok);
             // Each byte becomes (byte − 128) × 256: 0xFF gives 127 × 256 = 32512, 0x00 gives
             // −32768 and 0x81 gives 256.
             EXPECT_EQ(R.Values, Both({0, 32512, -32768, 256}));
         }},
        {"24-bit keeps its top 16 bits",
         [] {
             auto R = Load(Riff({Fmt(1, 1, 44100, 24), Chunk("data", Samples24({8388607, -8388608, 255, 256, -1}))}));
             ASSERT_TRUE(R.Ok);
             // Each 24-bit value is shifted right by 8 and keeps its sign: 8388607 gives 32767,
             // 255 gives 0, 256 gives 1 and −1 stays −1.
             EXPECT_EQ(R.Values, Both({32767, -32768, 0, 1, -1}));
         }},
        {"32-bit integers shift right by 16",
         [] {
             auto R = Load(Riff({Fmt(1, 1, 44100, 32), Chunk("data", Samples32({2147483647, INT32_MIN, 65535, -1}))}));
             ASSERT_TRUE(R.Ok);
             // 65535 >> 16 is 0 while −1 stays −1, so this shift keeps the sign as well.
             EXPECT_EQ(R.Values, Both({32767, -32768, 0, -1}));
         }},
        {"float scales by 32767, rounds to even, saturates and zeroes NaN",
         [] {
             const float Inf = std::numeric_limits<float>::infinity();
             auto R = Load(Riff({Fmt(3, 1, 44100, 32),
                                 Chunk("data", SamplesFloat({1.0f, -1.0f, 0.5f, 2.0f, NAN, Inf, -Inf, 1e30f}))}));
             ASSERT_TRUE(R.Ok);
             // 0.5 × 32767 = 16383.5 rounds to the even 16384. Results are not held to 16 bits
             // (2.0 gives 65534) but saturate at the int32 limits, so 1e30 lands on INT32_MAX.
             EXPECT_EQ(R.Values, Both({32767, -32767, 16384, 65534, 0, INT32_MAX, INT32_MIN, INT32_MAX}));
         }},
        {"extensible follows its sub-format",
         [] {
             auto Int = Load(Riff({FmtExtensible(1, 44100, 32, 1), Chunk("data", Samples32({65536 * 3}))}));
             ASSERT_TRUE(Int.Ok);
             // The integer sub-format shifts by 16 as plain 32-bit data does: 65536 × 3 gives 3.
             EXPECT_EQ(Int.Values, Both({3}));
             auto Flt = Load(Riff({FmtExtensible(1, 44100, 32, 3), Chunk("data", SamplesFloat({0.5f}))}));
             ASSERT_TRUE(Flt.Ok);
             EXPECT_EQ(Flt.Values, Both({16384}));
             auto I24 = Load(Riff({FmtExtensible(2, 96000, 24, 1), Chunk("data", Samples24({256, -512}))}));
             ASSERT_TRUE(I24.Ok);
             // A stereo image is not duplicated: 256 and −512 shifted by 8 give 1 and −2 in left
             // and right.
             EXPECT_EQ(I24.Values, (std::vector<int32_t>{1, -2}));
         }},
        {"IMA ADPCM: header sample, then two codes per byte, low nibble first",
         [] {
             auto One = Load(Ima({0x10, 0x00, 0x00, 0x00}));
             ASSERT_TRUE(One.Ok);
             // Bytes 0x10 0x00 are the initial sample 16 and the third byte is step index 0; with
             // no code bytes after the header, one frame loads.
             EXPECT_EQ(One.Values, Both({16}));
             // Step 7: code 7 adds 0+3+1+7 = 11 (index 0 -> 8), then code 8 at step 16 subtracts 2.
             auto Three = Load(Ima({0x10, 0x00, 0x00, 0x00, 0x87}));
             ASSERT_TRUE(Three.Ok);
             EXPECT_EQ(Three.Values, Both({16, 27, 25}));
             auto Clamped = Load(Ima({0xFF, 0x7F, 88, 0x00, 0x77}));
             ASSERT_TRUE(Clamped.Ok);
             // Initial 32767 at the top step index 88: both codes 7 would add, but the output
             // holds at 32767.
             EXPECT_EQ(Clamped.Values, Both({32767, 32767, 32767}));
         }},
        {"IMA ADPCM blocks each restart from their own header",
         [] {
             auto R = Load(Ima({0x10, 0x00, 0x00, 0x00, 0x87, 0x00, 0xF0, 0xFF, 0x00, 0x00, 0x11, 0x22}, 6));
             ASSERT_TRUE(R.Ok);
             // With BlockAlign 6 each block is a 4-byte header plus 2 code bytes, which gives 1 +
             // 4 = 5 frames; two blocks give 10.
             ASSERT_EQ(R.Length, 10);
             EXPECT_EQ(R.Values[0], 16);
             EXPECT_EQ(R.Values[2], 27);
             EXPECT_EQ(R.Values[10], -16); // the second block's own initial sample
             // A trailing scrap shorter than a header adds nothing.
             auto Scrap = Load(Ima({0x10, 0x00, 0x00, 0x00, 0x87, 0x00, 0xF0, 0xFF, 0x00}, 6));
             ASSERT_TRUE(Scrap.Ok);
             // The three bytes after the first block cannot hold a 4-byte header, so only that
             // block's 5 frames remain.
             EXPECT_EQ(Scrap.Length, 5);
         }},
        {"IMA ADPCM rejects step indices beyond 88, stereo and short chunks",
         [] {
             // Index byte 89 is beyond 88. The cases after it are a stereo IMA image, a data chunk
             // shorter than a header, and a BlockAlign of 3, too small for a header.
             EXPECT_FALSE(Load(Ima({0, 0, 89, 0, 0x12})).Ok);
             EXPECT_FALSE(Load(Ima({0, 0, 0, 0, 0x12, 0x34}, 256, 2)).Ok);
             EXPECT_FALSE(Load(Ima({0, 0, 0})).Ok);
             EXPECT_FALSE(Load(Ima({0, 0, 0, 0}, 3)).Ok);
         }},
        {"unsupported codings and layouts are rejected",
         [] {
             // In turn: format tag 2, three channels, 12-bit samples, 64-bit float, and an image
             // with no data chunk.
             EXPECT_FALSE(Load(Riff({Fmt(2, 1, 44100, 4, 256), Chunk("data", {0, 0, 0, 0})})).Ok);
             EXPECT_FALSE(Load(Riff({Fmt(1, 3, 44100, 16), Chunk("data", Samples16({1, 2, 3}))})).Ok);
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 44100, 12), Chunk("data", Samples16({1}))})).Ok);
             EXPECT_FALSE(Load(Riff({Fmt(3, 1, 44100, 64), Chunk("data", TBytes(16, 0))})).Ok);
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 44100, 16)})).Ok);
         }},
        {"sample rates outside 1..1000000 are rejected",
         [] {
             EXPECT_FALSE(Load(Mono16({1}, 0)).Ok);
             EXPECT_FALSE(Load(Mono16({1}, 1000001)).Ok);
             EXPECT_FALSE(Load(Mono16({1}, 0xFFFFFFFF)).Ok);
             EXPECT_TRUE(Load(Mono16({1}, 1)).Ok);
             EXPECT_TRUE(Load(Mono16({1}, 1000000)).Ok);
         }},
        {"outer headers",
         [] {
             TBytes Body = Mono16({5});
             EXPECT_TRUE(Load(Body).Ok);
             // A LIST outer identifier with a lowercase wave form also loads; RIFX, an AVI form
             // and an image cut to 11 bytes do not.
             EXPECT_TRUE(Load(Riff({Fmt(1, 1, 44100, 16), Chunk("data", Samples16({5}))}, "LIST", "wave")).Ok);
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 44100, 16), Chunk("data", Samples16({5}))}, "RIFX", "WAVE")).Ok);
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 44100, 16), Chunk("data", Samples16({5}))}, "RIFF", "AVI ")).Ok);
             EXPECT_FALSE(Load(TBytes(Body.begin(), Body.begin() + 11)).Ok);
         }},
        {"fmt and pcm records, zero-terminated identifiers and the first data chunk",
         [] {
             // A pcm record after fmt replaces it: the rate 11025 and the single channel come from
             // pcm, so the tag-2 stereo fmt never counts.
             auto Swapped = Load(Riff({Fmt(2, 2, 44100, 16), Chunk("pcm ", FormatContent(1, 1, 11025, 16)),
                                       Chunk("data", Samples16({7, 8}))}));
             ASSERT_TRUE(Swapped.Ok);
             EXPECT_EQ(Swapped.Rate, 11025);
             EXPECT_EQ(Swapped.Values, Both({7, 8}));
             // A pcm record alone, with no fmt chunk before it, does not make a readable image.
             EXPECT_FALSE(Load(Riff({Chunk("pcm ", FormatContent(1, 1, 11025, 16)), Chunk("data", {1, 0})})).Ok);
             // An fmt identifier ending in a zero byte is read as fmt, and only the first data
             // chunk's single value loads.
             auto Zero = Load(Riff({Chunk("fmt\0", FormatContent(1, 1, 8000, 16)), Chunk("data", Samples16({9})),
                                    Chunk("data", Samples16({1, 2, 3}))}));
             ASSERT_TRUE(Zero.Ok);
             EXPECT_EQ(Zero.Values, Both({9}));
             auto Later = Load(
                 Riff({Fmt(1, 1, 8000, 16), Fmt(1, 2, 9000, 16), Chunk("fact", {0, 0, 0, 0}),
                       Chunk("fact", {1, 0, 0, 0}), Chunk("JUNK", TBytes(10, 0xAA)), Chunk("data", Samples16({4}))}));
             ASSERT_TRUE(Later.Ok);
             // A second fmt chunk does not replace the first, so the rate stays 8000; repeated
             // fact chunks and JUNK are passed over.
             EXPECT_EQ(Later.Rate, 8000);
         }},
        {"odd-sized chunks are not padded",
         [] {
             TBytes Odd = Chunk("JUNK", {1, 2, 3});
             TBytes Padded = Odd;
             Padded.push_back(0);
             EXPECT_TRUE(Load(Riff({Odd, Fmt(1, 1, 8000, 16), Chunk("data", Samples16({1}))})).Ok);
             // The reader steps exactly 8 + 3 bytes past the JUNK chunk; a pad byte shifts the
             // next header by one and the load fails.
             EXPECT_FALSE(Load(Riff({Padded, Fmt(1, 1, 8000, 16), Chunk("data", Samples16({1}))})).Ok);
         }},
        {"trailing bytes of a partial frame are ignored",
         [] {
             auto R = Load(Riff({Fmt(1, 2, 8000, 16), Chunk("data", {1, 0, 2, 0, 3, 0, 4})}));
             ASSERT_TRUE(R.Ok);
             // Seven bytes hold one four-byte stereo frame; the last three are dropped.
             EXPECT_EQ(R.Length, 1);
             // The scan needs more than a bare header after it, so an empty last data chunk goes unseen.
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", {})})).Ok);
             auto Empty = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", {}), Chunk("JUNK", {0})}));
             ASSERT_TRUE(Empty.Ok);
             EXPECT_EQ(Empty.Length, 0);
         }},
        {"smpl loops: one is the normal loop, two give a sustain loop; ends are inclusive",
         [] {
             std::vector<int16_t> V(1000, 0);
             // Type 1 maps to ping-pong, and the stored inclusive end 199 becomes the exclusive
             // end 200.
             auto One = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({{1, 100, 199}})}));
             ASSERT_TRUE(One.Ok);
             ExpectLoop(One.Loop, KSSLoopPingPong, 100, 200);
             ExpectLoop(One.Sustain, KSSLoopNone, 0, 0);
             auto Two = Load(Riff(
                 {Fmt(1, 1, 8000, 16), Smpl({{0, 10, 19}, {2, 300, 399}, {1, 5, 6}}), Chunk("data", Samples16(V))}));
             ASSERT_TRUE(Two.Ok);
             ExpectLoop(Two.Sustain, KSSLoopForward, 10, 20);
             ExpectLoop(Two.Loop, KSSLoopBackward, 300, 400);
             auto Odd = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({{7, 0, 999}})}));
             // An unknown type such as 7 is read as forward, and the inclusive end 999 becomes
             // 1000.
             ExpectLoop(Odd.Loop, KSSLoopForward, 0, 1000);
         }},
        {"smpl loops are limited to the data",
         [] {
             std::vector<int16_t> V(100, 0);
             auto Past = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({{0, 50, 500}})}));
             ASSERT_TRUE(Past.Ok);
             // End 500 + 1 is cut back to the 100 frames of data.
             ExpectLoop(Past.Loop, KSSLoopForward, 50, 100);
             auto Single = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({{0, 50, 50}})}));
             ExpectLoop(Single.Loop, KSSLoopForward, 50, 51);
             auto Reversed = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({{0, 50, 40}})}));
             // A reversed range (end 40 + 1 before start 50) and a start at the data's end (100)
             // both leave no loop.
             ExpectLoop(Reversed.Loop, KSSLoopNone, 0, 0);
             auto Outside = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({{0, 100, 150}})}));
             ExpectLoop(Outside.Loop, KSSLoopNone, 0, 0);
             auto Huge = Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({{0, 0, 0xFFFFFFFF}})}));
             // End 0xFFFFFFFF does not come out as a tiny or empty loop; it is cut to 100 like any
             // other end past the data.
             ExpectLoop(Huge.Loop, KSSLoopForward, 0, 100);
         }},
        {"short smpl, list and xtra chunks fail the load",
         [] {
             std::vector<int16_t> V(10, 0);
             // The count promises 2 loop records but none follow.
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Smpl({}, 2)})).Ok);
             EXPECT_FALSE(
                 Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Chunk("xtra", TBytes(8, 0))})).Ok);
             EXPECT_TRUE(
                 Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Chunk("xtra", TBytes(16, 0))})).Ok);
             // An INFO list whose sub-chunks, INAM of 2 bytes and IART of 1 byte, follow each
             // other without padding.
             TBytes Info = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 2, 0, 0,  0,
                            'h', 'i', 'I', 'A', 'R', 'T', 1,   0,   0, 0, 'x'};
             EXPECT_TRUE(Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Chunk("list", Info)})).Ok);
             TBytes Cut = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'};
             // The list chunk claims 40 bytes but holds only 8.
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Chunk("list", Cut, 40)})).Ok);
             // A sub-chunk claiming to run past the image ends the walk; it does not grow the stream.
             TBytes Long = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 0xFF, 0xFF, 0xFF, 0x7F};
             EXPECT_TRUE(
                 Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16(V)), Chunk("list", Long, 0xFFFFFFF0)})).Ok);
         }},
        {"chunks claiming more than the image holds",
         [] {
             // A data chunk of 4 GiB in a tiny image fails without allocating it.
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16({1, 2}), 0xFFFFFFFF)})).Ok);
             // The data chunk declares 6 bytes where only 4 follow.
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 8000, 16), Chunk("data", Samples16({1, 2}), 6)})).Ok);
             // A chunk running past the end is the last one scanned.
             EXPECT_FALSE(Load(Riff({Fmt(1, 1, 8000, 16), Chunk("JUNK", {}, 0x7FFFFFFF), Chunk("data", {1, 0})})).Ok);
             // An fmt chunk that claims 16 bytes but holds 4, and no data chunk at all.
             EXPECT_FALSE(Load(Riff({Chunk("fmt ", {1, 0, 1, 0}, 16)})).Ok);
         }},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Run();
    }
}

// Crafted images, cut short at every length and mutated at random, load or fail cleanly; a sample that
// loads never holds more frames than its image could describe.
TEST(WavReader, TruncatedAndFlippedImages) {
    std::vector<int16_t> V;
    for (int I = 0; I < 300; ++I)
        V.push_back(static_cast<int16_t>(I * 97));
    // One seed for each path through the reader: 16-bit mono, 8-bit stereo with fact, smpl, list
    // and xtra chunks, 24-bit extensible, float, and IMA ADPCM with 7-byte blocks.
    std::vector<TBytes> Seeds = {
        Mono16(V),
        Riff({Fmt(1, 2, 8000, 8), Chunk("fact", {4, 0, 0, 0}), Chunk("data", TBytes(64, 0x90)),
              Smpl({{0, 3, 20}, {1, 4, 9}}), Chunk("list", {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 1, 0, 0, 0, 'a'}),
              Chunk("xtra", TBytes(16, 1))}),
        Riff({FmtExtensible(2, 44100, 24, 1), Chunk("data", Samples24({1, 2, 3, 4, 5, 6}))}),
        Riff({Fmt(3, 1, 44100, 32), Chunk("data", SamplesFloat({0.25f, -0.5f, 1.5f}))}),
        Ima({0x10, 0x00, 0x05, 0x00, 0x87, 0x12, 0x34, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 7),
    };
    // A fixed seed makes every run flip the same bits, so a failure repeats.
    std::mt19937 Random(12345);
    int Loaded = 0;
    for (const auto& Seed : Seeds) {
        for (size_t Cut = 0; Cut < Seed.size(); ++Cut) {
            auto R = Load(TBytes(Seed.begin(), Seed.begin() + static_cast<std::ptrdiff_t>(Cut)));
            Loaded += R.Ok;
            // The bound 2n + 1 frames for n bytes is what IMA can reach, since a block of n bytes
            // yields 1 + 2(n − 4) frames; the other codings need at least one byte per frame.
            ASSERT_LE(R.Length, static_cast<int32_t>(2 * Cut + 1));
        }
        for (int Trial = 0; Trial < 600; ++Trial) {
            TBytes Image = Seed;
            // One to four single-bit flips at random offsets, and in one trial of three a cut to a
            // random shorter length.
            int Flips = 1 + static_cast<int>(Random() % 4);
            for (int F = 0; F < Flips; ++F)
                Image[Random() % Image.size()] ^= static_cast<uint8_t>(1u << (Random() % 8));
            if (Random() % 3 == 0)
                Image.resize(Random() % Image.size());
            auto R = Load(Image);
            Loaded += R.Ok;
            ASSERT_LE(R.Length, static_cast<int32_t>(2 * Image.size() + 1));
            if (R.Ok && R.Loop.LoopType != KSSLoopNone) {
                ASSERT_GE(R.Loop.Start, 0);
                ASSERT_LT(R.Loop.Start, R.Loop.End);
                ASSERT_LE(R.Loop.End, R.Length);
            }
        }
    }
    // At least one image must load, or a reader that rejects everything would pass.
    EXPECT_GT(Loaded, 0);
}
