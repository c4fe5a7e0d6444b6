// Unit tests of DoInflate and Adler32: header checks, edge cases and the limits on malformed input, on
// hand-made streams, each also checked against the bit-by-bit reference decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "codec/Inflate.h"
#include "tests/codec/DeflateWriter.h"
#include "tests/codec/InflateReference.h"

using namespace deflate_writer;

namespace {

struct Result {
    bool Ok;
    Bytes Out;
};

Result Decode(const Bytes& in, bool zlibMode, size_t limit = SIZE_MAX) {
    uint8_t* out = reinterpret_cast<uint8_t*>(8);
    size_t len = 99;
    Result r{DoInflate(in.data(), in.size(), out, len, zlibMode, limit), {}};
    if (r.Ok) {
        EXPECT_EQ(out == nullptr, len == 0);
        if (len)
            r.Out.assign(out, out + len);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0u);
    }
    std::free(out);
    // The bit-by-bit reference decoder gives the same verdict and output.
    std::vector<uint8_t> ref;
    bool refOk = inflate_reference::Inflate(in.data(), in.size(), zlibMode, limit, ref);
    EXPECT_EQ(refOk, r.Ok);
    if (refOk && r.Ok) {
        EXPECT_EQ(ref, r.Out);
    }
    // So does the caller-buffer variant.
    if (limit < (1u << 24)) {
        Bytes buf(limit + 1);
        size_t n = 0;
        bool ok = DoInflateInto(in.data(), in.size(), buf.data(), limit, n, zlibMode);
        EXPECT_EQ(ok, r.Ok);
        if (ok && r.Ok) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), r.Out);
        }
    }
    return r;
}

Bytes Str(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A fixed block holding the literals of Text, final.
Bytes FixedText(const Bytes& text) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    for (uint8_t c : text)
        FixedLiteral(w, c);
    FixedLiteral(w, 256);
    return w.Out;
}

} // namespace

TEST(Adler32, KnownValues) {
    EXPECT_EQ(Adler32(nullptr, 0), 1u);
    EXPECT_EQ(Adler32("Wikipedia", 9), 0x11E60398u);
    EXPECT_EQ(Adler32("a", 1), 0x00620062u);
}

TEST(Inflate, ZlibHeaderTable) {
    Bytes text = Str("hello");
    Bytes deflate = FixedText(text);
    Bytes good = ZlibWrap(deflate, text);
    ASSERT_EQ(good[0], 0x78);
    ASSERT_EQ(good[1], 0x9C);
    Result r = Decode(good, true);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Out, text);
    for (auto [cmf, flg] : {std::pair{0x78, 0x9D}, std::pair{0x79, 0x18}, std::pair{0x88, 0x98},
                            std::pair{0x78, 0xBB}}) {
        Bytes bad = good;
        bad[0] = uint8_t(cmf);
        bad[1] = uint8_t(flg);
        EXPECT_FALSE(Decode(bad, true).Ok) << std::hex << cmf << " " << flg;
    }
}

TEST(Inflate, ZlibInputShorterThanSixBytesIsRejected) {
    for (size_t n = 0; n < 6; ++n)
        EXPECT_FALSE(Decode(Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00}.size() > n ? Bytes(n, 0x78) : Bytes{}, true).Ok);
    EXPECT_FALSE(Decode(Bytes{0x78, 0x9C, 0x03, 0x00, 0x00}, true).Ok);
    // The smallest stream: an empty fixed block and the Adler-32 of nothing.
    Result r = Decode(Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, true);
    EXPECT_TRUE(r.Ok);
    EXPECT_TRUE(r.Out.empty());
}

TEST(Inflate, StoredBlockWithLengthZeroAddsNothing) {
    Bytes d = {0x00, 0x00, 0x00, 0xFF, 0xFF}; // not final, LEN 0, NLEN 0xFFFF
    Bytes rest = FixedText(Str("ab"));
    d.insert(d.end(), rest.begin(), rest.end());
    Result r = Decode(d, false);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Out, Str("ab"));
}

TEST(Inflate, EmptyStoredFinalBlockInRawModeGivesNothing) {
    Result r = Decode(Bytes{0x01, 0x00, 0x00, 0xFF, 0xFF}, false);
    ASSERT_TRUE(r.Ok);
    EXPECT_TRUE(r.Out.empty());
}

TEST(Inflate, StoredLengthMismatchFails) {
    EXPECT_FALSE(Decode(Bytes{0x01, 0x01, 0x00, 0xFF, 0xFF, 'x'}, false).Ok);
    EXPECT_TRUE(Decode(Bytes{0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'}, false).Ok);
    // LEN runs past the data.
    EXPECT_FALSE(Decode(Bytes{0x01, 0x02, 0x00, 0xFD, 0xFF, 'x'}, false).Ok);
}

TEST(Inflate, DistanceOneLength258RepeatsTheLastByte) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedLiteral(w, 'x');
    FixedLiteral(w, 285); // length 258, no extra bits
    FixedDistance(w, 0);  // distance 1
    FixedLiteral(w, 256);
    Result r = Decode(w.Out, false);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Out, Bytes(259, 'x'));
}

TEST(Inflate, EveryShortDistanceAndLength) {
    // Matches at distances 1 to 40 and lengths 3 to 258 exercise every copy path.
    for (unsigned dist = 1; dist <= 40; ++dist) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        Bytes want;
        for (unsigned i = 0; i < dist; ++i) {
            FixedLiteral(w, 'a' + i % 26);
            want.push_back(uint8_t('a' + i % 26));
        }
        for (unsigned len : {3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 100u, 258u}) {
            // length symbol and extra bits by search of the length table
            static const unsigned base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
            static const unsigned extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
            int s = 28;
            while (base[s] > len)
                --s;
            FixedLiteral(w, 257 + s);
            w.Put(len - base[s], extra[s]);
            static const unsigned dbase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
            static const unsigned dextra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
            int d = 29;
            while (dbase[d] > dist)
                --d;
            FixedDistance(w, d);
            w.Put(dist - dbase[d], dextra[d]);
            for (unsigned i = 0; i < len; ++i)
                want.push_back(want[want.size() - dist]);
        }
        FixedLiteral(w, 256);
        Result r = Decode(w.Out, false);
        ASSERT_TRUE(r.Ok) << dist;
        ASSERT_EQ(r.Out, want) << dist;
        // With the exact limit it still decodes; one byte less fails.
        EXPECT_TRUE(Decode(w.Out, false, want.size()).Ok);
        EXPECT_FALSE(Decode(w.Out, false, want.size() - 1).Ok);
    }
}

TEST(Inflate, AlteredAdlerFails) {
    Bytes text = Str("Plimbo");
    Bytes z = ZlibWrap(FixedText(text), text);
    ASSERT_TRUE(Decode(z, true).Ok);
    z.back() ^= 1;
    EXPECT_FALSE(Decode(z, true).Ok);
}

TEST(Inflate, TrailingBytesFailInZlibModeAndAreIgnoredInRawMode) {
    Bytes text = Str("tail");
    Bytes z = ZlibWrap(FixedText(text), text);
    z.push_back(0);
    EXPECT_FALSE(Decode(z, true).Ok);
    Bytes raw = FixedText(text);
    raw.push_back(0xAB);
    Result r = Decode(raw, false);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Out, text);
}

TEST(Inflate, BlockType3Fails) {
    EXPECT_FALSE(Decode(Bytes{0x07, 0x00, 0x00, 0x00}, false).Ok);
    EXPECT_FALSE(Decode(Bytes{0x06, 0x00, 0x00, 0x00}, false).Ok);
}

TEST(Inflate, Symbols286And287AndDistances30And31Fail) {
    for (unsigned sym : {286u, 287u}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedLiteral(w, 'a');
        FixedLiteral(w, sym);
        FixedDistance(w, 0);
        FixedLiteral(w, 256);
        EXPECT_FALSE(Decode(w.Out, false).Ok) << sym;
    }
    for (unsigned d : {30u, 31u}) {
        BitWriter w;
        w.Put(1, 1);
        w.Put(1, 2);
        FixedLiteral(w, 'a');
        FixedLiteral(w, 257);
        FixedDistance(w, d);
        FixedLiteral(w, 256);
        EXPECT_FALSE(Decode(w.Out, false).Ok) << d;
    }
}

TEST(Inflate, DistanceBeyondTheOutputFails) {
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedLiteral(w, 'a');
    FixedLiteral(w, 257);
    FixedDistance(w, 1); // distance 2, only 1 byte out
    FixedLiteral(w, 256);
    EXPECT_FALSE(Decode(w.Out, false).Ok);
}

TEST(Inflate, InputEndingBeforeTheEndOfBlockFails) {
    Bytes d = FixedText(Str("abcdef"));
    for (size_t n = 0; n < d.size(); ++n)
        EXPECT_FALSE(Decode(Bytes(d.begin(), d.begin() + n), false).Ok) << n;
    EXPECT_TRUE(Decode(d, false).Ok);
}

TEST(Inflate, DynamicBlockWith320Lengths) {
    // HLIT 288 and HDIST 32: 320 code lengths, the most the header can give.
    std::vector<uint8_t> lit(288, 9), dist(32, 5);
    BitWriter w;
    std::vector<uint8_t> all(lit);
    all.insert(all.end(), dist.begin(), dist.end());
    DynamicHeader(w, true, 288, 32, Plain(all));
    auto lc = CanonicalCodes(lit);
    auto dc = CanonicalCodes(dist);
    Bytes want;
    for (unsigned c : {'P', 'n', 'g'}) {
        w.PutCode(lc[c], 9);
        want.push_back(uint8_t(c));
    }
    w.PutCode(lc[258], 9); // length 4
    w.PutCode(dc[2], 5);   // distance 3
    for (int i = 0; i < 4; ++i)
        want.push_back(want[want.size() - 3]);
    w.PutCode(lc[256], 9);
    Result r = Decode(w.Out, false);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Out, want);
}

TEST(Inflate, RepeatCodes) {
    // 16 as the very first length has nothing to repeat.
    {
        BitWriter w;
        DynamicHeader(w, true, 257, 1, {{16, 0, 2}});
        EXPECT_FALSE(Decode(w.Out, false).Ok);
    }
    // Repeats that run past HLIT + HDIST fail; exactly up to the end is fine.
    auto build = [](unsigned lastRepeat) {
        BitWriter w;
        std::vector<CodeLengthSymbol> s;
        s.push_back({8, 0, 0});          // literal 0: length 8
        s.push_back({18, 138 - 11, 7});  // 138 zeros: 1..138
        s.push_back({18, 117 - 11, 7});  // 117 zeros: 139..255
        s.push_back({8, 0, 0});          // 256: length 8
        s.push_back({8, 0, 0});          // distance 0: length 8
        s.push_back({17, lastRepeat - 3, 3});
        DynamicHeader(w, true, 257, 2 + lastRepeat - 1, s);
        return w;
    };
    {
        // HDIST = lastRepeat + 1: the 17 fills the distance lengths exactly.
        BitWriter w = build(3);
        // literal 0 then end of block: codes by canonical order: symbol 0 -> 0, 256 -> 1 (8 bits)
        w.PutCode(0, 8);
        w.PutCode(1, 8);
        Result r = Decode(w.Out, false);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Out, Bytes{0});
    }
    {
        BitWriter w;
        std::vector<CodeLengthSymbol> s = {{8, 0, 0}, {18, 127, 7}, {18, 106, 7}, {8, 0, 0}, {8, 0, 0}, {17, 7, 3}};
        DynamicHeader(w, true, 257, 3, s); // the last 17 repeats 10 zeros where 2 lengths remain
        EXPECT_FALSE(Decode(w.Out, false).Ok);
    }
}

TEST(Inflate, IncompleteAndOversubscribedCodesDecodeLikeTheBitwiseDecoder) {
    // A literal/length code of one symbol of length 1 (incomplete) and codes with too many short lengths
    // (over-subscribed): the bit-by-bit decoder decodes what it can reach; the tables must do the same.
    std::mt19937 rng(4);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> lit(257 + rng() % 32), dist(1 + rng() % 32);
        for (auto& l : lit)
            l = uint8_t(rng() % 3 == 0 ? rng() % 16 : 0);
        for (auto& l : dist)
            l = uint8_t(rng() % 2 ? rng() % 16 : 0);
        lit[256] = uint8_t(1 + rng() % 15);
        std::vector<uint8_t> all(lit);
        all.insert(all.end(), dist.begin(), dist.end());
        BitWriter w;
        DynamicHeader(w, true, unsigned(lit.size()), unsigned(dist.size()), Plain(all));
        for (int i = 0; i < 40; ++i)
            w.Put(rng(), 8);
        Decode(w.Out, false, 1 << 16); // the verdicts are compared inside
    }
}

TEST(Inflate, OutputLimit) {
    Bytes text(1000, 'q');
    Bytes d = StoredDeflate(text);
    EXPECT_TRUE(Decode(d, false, 1000).Ok);
    EXPECT_FALSE(Decode(d, false, 999).Ok);
    EXPECT_FALSE(Decode(d, false, 0).Ok);
    Bytes z = ZlibWrap(d, text);
    EXPECT_TRUE(Decode(z, true, 1000).Ok);
    EXPECT_FALSE(Decode(z, true, 999).Ok);
}

TEST(Inflate, LargeStoredStreams) {
    Bytes text(200000);
    std::mt19937 rng(1);
    for (auto& b : text)
        b = uint8_t(rng());
    Bytes z = ZlibWrap(StoredDeflate(text), text);
    Result r = Decode(z, true, text.size());
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Out, text);
}

TEST(Inflate, OutputGrowsWhenTheSizeIsNotKnown) {
    // A few hundred bytes expanding to 100 KiB: without a tight limit the block starts small and grows.
    BitWriter w;
    w.Put(1, 1);
    w.Put(1, 2);
    FixedLiteral(w, 'x');
    for (int i = 0; i < 400; ++i) {
        FixedLiteral(w, 285);
        FixedDistance(w, i % 2 ? 3 : 0); // distance 1, then 4
    }
    FixedLiteral(w, 256);
    Bytes want(1 + 400 * 258, 'x');
    Result r = Decode(w.Out, false);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Out, want);
    Result exact = Decode(w.Out, false, want.size());
    ASSERT_TRUE(exact.Ok);
    EXPECT_FALSE(Decode(w.Out, false, want.size() - 1).Ok);
}
