#include "codec/LZKVX.h"
#include "codec/Crc32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& input) {
    void* packed = nullptr;
    const uint32_t size = LZKVXCompress(input.data(), packed, uint32_t(input.size()));
    Bytes result(static_cast<uint8_t*>(packed), static_cast<uint8_t*>(packed) + size);
    std::free(packed);
    return result;
}

// Unpacks and reports whether the decoder succeeded; the output is empty on failure.
bool Unpack(const Bytes& packed, Bytes& output, uint32_t limit = 0xFFFFFFFFu) {
    void* data = reinterpret_cast<void*>(uintptr_t(1)); // must be overwritten
    const uint32_t size = LZKVXDecompress(packed.data(), data, uint32_t(packed.size()), nullptr, limit);
    if (size == 0) {
        EXPECT_EQ(data, nullptr);
        output.clear();
        return false;
    }
    output.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return true;
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    for (auto& x : b) {
        x = uint8_t(rng());
    }
    return b;
}

// A 16-bit stereo PCM WAV of a decaying two-tone chord with a little noise, like a sound effect.
Bytes SynthesizedWav() {
    const uint32_t frames = 22050;
    std::mt19937 rng(7);
    Bytes pcm;
    for (uint32_t f = 0; f < frames; ++f) {
        const double t = f / 44100.0;
        const double v = std::exp(-4 * t) * (0.5 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 660 * t));
        for (int ch = 0; ch < 2; ++ch) {
            const auto s = int16_t(std::lround(v * 20000 + int(rng() % 64) - 32));
            pcm.push_back(uint8_t(s));
            pcm.push_back(uint8_t(uint16_t(s) >> 8));
        }
    }
    auto u32 = [](Bytes& b, uint32_t v) {
        for (int k = 0; k < 4; ++k) {
            b.push_back(uint8_t(v >> (8 * k)));
        }
    };
    Bytes wav = {'R', 'I', 'F', 'F'};
    u32(wav, 36 + uint32_t(pcm.size()));
    for (char c : std::string("WAVEfmt ")) {
        wav.push_back(uint8_t(c));
    }
    u32(wav, 16);
    u32(wav, 0x00020001); // PCM, 2 channels
    u32(wav, 44100);
    u32(wav, 44100 * 4);
    u32(wav, 0x00100004); // block align 4, 16 bits
    for (char c : std::string("data")) {
        wav.push_back(uint8_t(c));
    }
    u32(wav, uint32_t(pcm.size()));
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    return wav;
}

struct NamedInput {
    std::string Name;
    Bytes Data;
};

std::vector<NamedInput> SmallInputs() {
    std::vector<NamedInput> inputs = {
        {"one byte", {0x42}},
        {"two bytes", {0x00, 0xFF}},
        {"three bytes", {'a', 'b', 'c'}},
        {"four bytes", {'a', 'b', 'c', 'a'}},
        {"five bytes", {1, 2, 3, 1, 2}},
        {"eight equal bytes", Bytes(8, 'x')},
        {"two-byte agreement only", {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a', 'b', 'c', 'e', 'f', 'g'}},
        {"all byte values", {}},
        {"random 1000", RandomBytes(1000, 1)},
        {"random 300000 (grows the output)", RandomBytes(300000, 2)},
    };
    for (int v = 0; v < 256; ++v) {
        inputs[7].Data.push_back(uint8_t(v));
    }
    std::string text;
    for (int k = 0; k < 2000; ++k) {
        text += "the character climbs from platform " + std::to_string(k % 37) + " to the next spring; ";
    }
    inputs.push_back({"repetitive text", Bytes(text.begin(), text.end())});
    Bytes mixed;
    for (int k = 0; k < 300; ++k) {
        const Bytes chunk = RandomBytes(size_t(k % 17) + 1, uint32_t(k));
        mixed.insert(mixed.end(), chunk.begin(), chunk.end());
        mixed.insert(mixed.end(), size_t(k), uint8_t(k));
    }
    inputs.push_back({"runs between random chunks", mixed});
    inputs.push_back({"synthesized wav", SynthesizedWav()});
    return inputs;
}

void ExpectRoundTrip(const std::string& name, const Bytes& input) {
    SCOPED_TRACE(name);
    const Bytes packed = Pack(input);
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ(packed[0] | (packed[1] << 8) | (packed[2] << 16) | (uint32_t(packed[3]) << 24), input.size());
    Bytes output;
    ASSERT_TRUE(Unpack(packed, output));
    EXPECT_TRUE(output == input);
    // The decoder needs every coded byte: one byte fewer must fail rather than guess.
    Bytes shorter(packed.begin(), packed.end() - 1);
    EXPECT_FALSE(Unpack(shorter, output));
}

TEST(LZKVXTest, RoundTripsTableOfInputs) {
    for (const auto& input : SmallInputs()) {
        ExpectRoundTrip(input.Name, input.Data);
    }
}

TEST(LZKVXTest, RoundTripsEveryMatchLength) {
    // K equal bytes: three initial literals, a literal at position 3, then one overlapping match of K - 4 bytes.
    // Every slot boundary on its own, then every length up to four repeat slots in one stream.
    for (uint32_t length :
         {3u,  4u,  5u,  6u,  7u,  8u,  9u,  10u,  11u,  12u,  13u,  16u,  17u,  20u,  21u,  28u,  29u,
          36u, 37u, 52u, 53u, 68u, 69u, 99u, 100u, 101u, 102u, 197u, 198u, 199u, 200u, 296u, 297u, 1000u}) {
        ExpectRoundTrip("run for length " + std::to_string(length), Bytes(length + 4, uint8_t(length)));
    }
    // All lengths in one stream, separated by literals that break the runs.
    Bytes all;
    for (uint32_t length = 3; length <= 420; ++length) {
        all.insert(all.end(), {uint8_t(0xF0 | (length & 7)), uint8_t(length), uint8_t(length >> 8), 0x55});
        all.insert(all.end(), length + 4, uint8_t(length * 7));
    }
    ExpectRoundTrip("all lengths", all);
    ExpectRoundTrip("one long run", Bytes(1 << 20, 0));
}

// The game's own assets are unpacked one by one from the real archive in the data tests.
TEST(LZKVXTest, RoundTripsRealFiles) {
    std::vector<std::filesystem::path> files = {
        "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf",
        "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraMoBd.ttf",
        "/usr/share/common-licenses/GPL-3",
        std::filesystem::path(PLIMBO_CORPORA_DIR) / "pngsuite" / "basn6a08.png",
        std::filesystem::path(PLIMBO_CORPORA_DIR) / "pngsuite" / "basi3p08.png",
        std::filesystem::path(PLIMBO_CORPORA_DIR) / "pngsuite" / "z09n2c08.png",
    };
    for (const auto& path : files) {
        ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
        const Bytes data = ReadFile(path);
        if (data.empty()) {
            continue;
        }
        ExpectRoundTrip(path.string(), data);
    }
}

TEST(LZKVXTest, EmptyAndShortStreams) {
    void* dest = reinterpret_cast<void*>(uintptr_t(1));
    const uint8_t dummy = 0;
    EXPECT_EQ(LZKVXCompress(&dummy, dest, 0), 0u);
    EXPECT_EQ(dest, reinterpret_cast<void*>(uintptr_t(1))) << "an empty input leaves Dest unchanged";

    // Four bytes or fewer: nothing, whatever the header says.
    const uint8_t header[5] = {8, 0, 0, 0, 0};
    for (uint32_t size = 0; size <= 4; ++size) {
        dest = reinterpret_cast<void*>(uintptr_t(1));
        EXPECT_EQ(LZKVXDecompress(header, dest, size), 0u);
        EXPECT_EQ(dest, nullptr);
    }
    // A header of 0 unpacks to nothing.
    const uint8_t zero[9] = {0, 0, 0, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(LZKVXDecompress(zero, dest, 9), 0u);
    EXPECT_EQ(dest, nullptr);
}

TEST(LZKVXTest, CallerBoundsTheUnpackedSize) {
    const Bytes input = RandomBytes(5000, 9);
    const Bytes packed = Pack(input);
    Bytes output;
    EXPECT_FALSE(Unpack(packed, output, 4999));
    EXPECT_TRUE(Unpack(packed, output, 5000));
    // A header claiming 4 GiB is refused before anything is allocated.
    Bytes huge = packed;
    huge[0] = huge[1] = huge[2] = huge[3] = 0xFF;
    EXPECT_FALSE(Unpack(huge, output, 1 << 20));
}

// Builds the stream that the layout rules prescribe for a given sequence of coder operations.
struct StreamBuilder {
    TLZKVXModel Model;
    TLZKVXCoder Coder;
    explicit StreamBuilder(uint32_t unpackedSize) {
        LZKVXInitEncoder(Coder, Model, 16);
        for (int k = 0; k < 4; ++k) {
            LZKVXWriteByte(Coder, uint8_t(unpackedSize >> (8 * k)));
        }
    }
    ~StreamBuilder() { std::free(Coder.Output); }
    void Slot(uint32_t slot) {
        uint32_t node = 1;
        for (int k = 3; k >= 0; --k) {
            const uint32_t bit = (slot >> k) & 1;
            LZKVXEncodeBit(Coder, Model.Length[node], bit, 5);
            node = 2 * node + bit;
        }
    }
    Bytes Finish() {
        LZKVXFlushEncoder(Coder);
        return Bytes(Coder.Output, Coder.Output + Coder.Position);
    }
};

TEST(LZKVXTest, EightEqualBytesCodeLiteralsThenOneOverlappingMatch) {
    StreamBuilder expected(8);
    for (int k = 0; k < 4; ++k) {
        LZKVXEncodeLiteral(expected.Coder, 'x'); // positions 0-2, then 3 whose hash entry is still empty
    }
    LZKVXEncodeMatchFlag(expected.Coder, 1);
    expected.Slot(1); // length 4, copied from position 3; nothing follows because the output is full
    EXPECT_TRUE(Pack(Bytes(8, 'x')) == expected.Finish());
}

TEST(LZKVXTest, ShortAgreementCodesFlagZeroAndLiteral) {
    // At position 7 the hash of "abc" predicts position 3, where 'd' differs from 'e'.
    const Bytes input = {'a', 'b', 'c', 'd', 'a', 'b', 'c', 'e'};
    StreamBuilder expected(8);
    for (int k = 0; k < 7; ++k) {
        LZKVXEncodeLiteral(expected.Coder, input[k]);
    }
    LZKVXEncodeMatchFlag(expected.Coder, 0);
    LZKVXEncodeLiteral(expected.Coder, 'e');
    EXPECT_TRUE(Pack(input) == expected.Finish());
}

TEST(LZKVXTest, LongLengthsUseRepeatSlots) {
    struct Case {
        uint32_t Length;
        std::vector<uint32_t> Slots;
        int Extra; // value in the final slot's direct bits, -1 for none
    };
    const Case cases[] = {
        {3, {0}, -1},    {8, {5}, -1},       {9, {6}, 0},         {10, {6}, 1},           {69, {14}, 0},
        {100, {14}, 31}, {101, {15, 0}, -1}, {198, {15, 14}, 31}, {199, {15, 15, 0}, -1},
    };
    const int extraBits[16] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 0};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Length);
        StreamBuilder actual(0);
        LZKVXEncodeLength(actual.Coder, test.Length);
        StreamBuilder expected(0);
        for (uint32_t slot : test.Slots) {
            expected.Slot(slot);
        }
        if (test.Extra >= 0) {
            LZKVXEncodeDirectBits(expected.Coder, uint32_t(test.Extra), extraBits[test.Slots.back()]);
        }
        const Bytes stream = actual.Finish();
        EXPECT_TRUE(stream == expected.Finish());

        TLZKVXModel model;
        TLZKVXCoder decoder;
        LZKVXInitDecoder(decoder, model, stream.data() + 4, uint32_t(stream.size() - 4), true);
        EXPECT_EQ(LZKVXDecodeLength(decoder), test.Length);
        EXPECT_EQ(decoder.Position, stream.size() - 4) << "the decoder reads exactly the bytes written";
        EXPECT_FALSE(decoder.Overrun);
    }
}

TEST(LZKVXTest, ProbabilitiesStayInRange) {
    TLZKVXModel model;
    TLZKVXCoder coder;
    LZKVXInitEncoder(coder, model, 4);
    uint16_t p = 2048;
    for (int k = 0; k < 1000; ++k) {
        LZKVXEncodeBit(coder, p, 1, 5);
    }
    EXPECT_EQ(p, 4064);
    for (int k = 0; k < 1000; ++k) {
        LZKVXEncodeBit(coder, p, 0, 5);
    }
    EXPECT_EQ(p, 31);
    std::free(coder.Output);
}

std::vector<std::pair<uint32_t, uint32_t>> gHookCalls;
void RecordHook(uint32_t done, uint32_t total) {
    gHookCalls.emplace_back(done, total);
}

TEST(LZKVXTest, HookReportsEveryStepAndTheEnd) {
    const Bytes input = {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'x', 'y'};
    gHookCalls.clear();
    void* packed = nullptr;
    const uint32_t packedSize = LZKVXCompress(input.data(), packed, uint32_t(input.size()), RecordHook);
    const auto packCalls = gHookCalls;
    gHookCalls.clear();
    void* unpacked = nullptr;
    ASSERT_EQ(LZKVXDecompress(packed, unpacked, packedSize, RecordHook), input.size());
    EXPECT_EQ(gHookCalls, packCalls) << "both directions walk the same steps";
    // Literals at 3, 4 and 5 (nothing predicted yet); at 6 "abc" predicts 3 and a match of 3 plus the literal 'x'
    // finish the step; 10 is a literal again.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {{3, 11}, {4, 11},  {5, 11},
                                                                 {6, 11}, {10, 11}, {11, 11}};
    EXPECT_EQ(gHookCalls, expected);
    std::free(packed);
    std::free(unpacked);
}

TEST(LZKVXTest, DamagedStreamsEndCleanly) {
    std::string text;
    for (int k = 0; k < 300; ++k) {
        text += "stars, springs and monsters " + std::to_string(k * k % 101) + "\n";
    }
    const Bytes input(text.begin(), text.end());
    const Bytes packed = Pack(input);
    Bytes output;
    // Prefixes fail: all short ones, a spread of longer ones, and the last few.
    for (size_t size = 0; size < packed.size(); size += size < 64 || size + 8 >= packed.size() ? 1 : 29) {
        ASSERT_FALSE(Unpack(Bytes(packed.begin(), packed.begin() + long(size)), output)) << size;
    }
    // Trailing bytes are never read.
    Bytes longer = packed;
    longer.insert(longer.end(), 100, 0xAB);
    ASSERT_TRUE(Unpack(longer, output));
    EXPECT_TRUE(output == input);
    // Flipped bits anywhere: either a failure or exactly the stated size, never more.
    std::mt19937 rng(3);
    for (int k = 0; k < 150; ++k) {
        Bytes damaged = packed;
        const size_t at = 4 + rng() % (damaged.size() - 4);
        damaged[at] ^= uint8_t(1u << (rng() % 8));
        if (Unpack(damaged, output)) {
            EXPECT_EQ(output.size(), input.size());
        }
    }
    // Random coded bytes behind a plausible header.
    for (uint32_t seed = 0; seed < 100; ++seed) {
        Bytes junk = RandomBytes(4 + seed % 64, seed);
        junk[0] = uint8_t(seed);
        junk[1] = 0x10;
        junk[2] = junk[3] = 0;
        if (Unpack(junk, output)) {
            EXPECT_EQ(output.size(), 0x1000u + seed);
        }
    }
}

TEST(LZKVXTest, StreamFormatIsStable) {
    // Archives built on one machine are read by programs built on another: freeze the bit stream.
    std::string text;
    for (int k = 0; k < 50; ++k) {
        text += "Plimbo jumps " + std::to_string(k) + " times. ";
    }
    const Bytes packed = Pack(Bytes(text.begin(), text.end()));
    EXPECT_EQ(packed.size(), 202u);
    EXPECT_EQ(Crc32(packed.data(), packed.size()), 0x5B9A6EFCu);
}

// Packed images made by an encoder written apart from this one: the bit stream is anchored to the format, not to
// whatever this encoder happens to emit.
TEST(LZKVXTest, KnownAnswerVectors) {
    const struct {
        const char* Text;
        const char* Hex;
    } Vectors[] = {
        {"a", "010000009efff005"},
        {"abc", "030000009e9d8cefc503"},
        {"xxxxxxxx", "080000008787751d103df4"},
        {"abcdabce", "080000009e9d8c8b5d440337c21743"},
        {"abcabcabcabcabcabc!", "130000009e9d8c8e5b178fc512eb03"},
    };
    for (const auto& v : Vectors) {
        SCOPED_TRACE(v.Text);
        Bytes expected;
        for (size_t i = 0; v.Hex[i] && v.Hex[i + 1]; i += 2)
            expected.push_back(uint8_t(std::stoul(std::string(v.Hex + i, 2), nullptr, 16)));
        const Bytes text(v.Text, v.Text + std::strlen(v.Text));
        EXPECT_EQ(Pack(text), expected);
        Bytes output;
        ASSERT_TRUE(Unpack(expected, output));
        EXPECT_EQ(output, text);
    }
}

TEST(LZKVXTest, ShiftRightSignedTruncatesTowardZero) {
    EXPECT_EQ(LZKVXShiftRightSigned(-5, 1), -2);
    EXPECT_EQ(LZKVXShiftRightSigned(5, 1), 2);
    EXPECT_EQ(LZKVXShiftRightSigned(-1, 4), 0);
    EXPECT_EQ(LZKVXShiftRightSigned(INT32_MIN, 31), -1);
    EXPECT_EQ(LZKVXShiftRightSigned(-256, 8), -1);
}

} // namespace
