// Unit tests of LoadPNG on hand-made files (stored deflate blocks) and a few PngSuite images: edge cases and
// malformed input.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "codec/KelvoPNG.h"
#include "tests/codec/DeflateWriter.h"

using namespace deflate_writer;

namespace {

struct TDecoded {
    bool Ok = false;
    int32_t W = 0, H = 0;
    Bytes Rgba;
};

TDecoded Load(const Bytes& png) {
    TDecoded r;
    uint8_t* img = reinterpret_cast<uint8_t*>(16);
    r.Ok = LoadPNG(png.data(), png.size(), img, r.W, r.H);
    if (r.Ok) {
        r.Rgba.assign(img, img + size_t(r.W) * r.H * 4);
        FreePNG(img);
    } else {
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(r.W, 0);
        EXPECT_EQ(r.H, 0);
    }
    return r;
}

// Rows given unfiltered (filter type 0 prepended).
Bytes Rows(const std::vector<Bytes>& rows) {
    Bytes s;
    for (const auto& r : rows) {
        s.push_back(0);
        s.insert(s.end(), r.begin(), r.end());
    }
    return s;
}

Bytes Simple(uint32_t w, uint32_t h, unsigned depth, unsigned type, const Bytes& scanlines,
             std::vector<PngChunk> before = {}, unsigned interlace = 0) {
    std::vector<PngChunk> c = {{"IHDR", Ihdr(w, h, depth, type, interlace)}};
    c.insert(c.end(), before.begin(), before.end());
    c.push_back({"IDAT", Idat(scanlines)});
    c.push_back({"IEND", {}});
    return Png(c);
}

Bytes Px(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(uint8_t(x));
    return b;
}

} // namespace

TEST(PNG, SignatureAndSize) {
    Bytes good = Simple(1, 1, 8, 0, Rows({{7}}));
    EXPECT_TRUE(Load(good).Ok);
    EXPECT_FALSE(Load(Bytes(good.begin(), good.begin() + 8)).Ok);
    EXPECT_FALSE(Load(Bytes{}).Ok);
    Bytes bad = good;
    bad[1] = 'p';
    EXPECT_FALSE(Load(bad).Ok);
    uint8_t* img = nullptr;
    int32_t w, h;
    EXPECT_FALSE(LoadPNG(nullptr, 100, img, w, h));
}

TEST(PNG, GreyPixel) {
    TDecoded r = Load(Simple(2, 1, 8, 0, Rows({{7, 200}})));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.W, 2);
    EXPECT_EQ(r.H, 1);
    EXPECT_EQ(r.Rgba, Px({7, 7, 7, 255, 200, 200, 200, 255}));
}

TEST(PNG, CrcErrorFailsAlsoInSkippedChunks) {
    Bytes lines = Rows({{7}});
    EXPECT_TRUE(Load(Png({{"IHDR", Ihdr(1, 1, 8, 0)}, {"zzZz", {1, 2}}, {"IDAT", Idat(lines)}, {"IEND", {}}})).Ok);
    EXPECT_FALSE(
        Load(Png({{"IHDR", Ihdr(1, 1, 8, 0)}, {"zzZz", {1, 2}, true}, {"IDAT", Idat(lines)}, {"IEND", {}}})).Ok);
    EXPECT_FALSE(Load(Png({{"IHDR", Ihdr(1, 1, 8, 0)}, {"IDAT", Idat(lines)}, {"IEND", {}, true}})).Ok);
}

TEST(PNG, ChunkLengthPastTheEndFails) {
    Bytes png = Simple(1, 1, 8, 0, Rows({{7}}));
    // IDAT length field made huge: 0xFFFFFFF0 must not wrap around.
    size_t idat = 8 + 25;
    png[idat] = 0xFF;
    png[idat + 1] = 0xFF;
    png[idat + 2] = 0xFF;
    png[idat + 3] = 0xF0;
    EXPECT_FALSE(Load(png).Ok);
    // Missing IEND.
    Bytes cut = Simple(1, 1, 8, 0, Rows({{7}}));
    cut.resize(cut.size() - 12);
    EXPECT_FALSE(Load(cut).Ok);
}

TEST(PNG, PaletteInTruecolourOrGreyImageFails) {
    EXPECT_FALSE(Load(Simple(1, 1, 8, 2, Rows({{1, 2, 3}}), {{"PLTE", {1, 2, 3}}})).Ok);
    EXPECT_FALSE(Load(Simple(1, 1, 8, 0, Rows({{1}}), {{"PLTE", {1, 2, 3}}})).Ok);
    EXPECT_FALSE(Load(Simple(1, 1, 8, 6, Rows({{1, 2, 3, 4}}), {{"PLTE", {1, 2, 3}}})).Ok);
}

TEST(PNG, RgbKeyMakesExactlyPureRedTransparent) {
    TDecoded r = Load(Simple(3, 1, 8, 2, Rows({{255, 0, 0, 255, 0, 1, 254, 0, 0}}), {{"tRNS", {0, 255, 0, 0, 0, 0}}}));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Rgba, Px({255, 0, 0, 0, 255, 0, 1, 255, 254, 0, 0, 255}));
}

TEST(PNG, GreyDepth2Key3MakesWhiteTransparent) {
    // Pixels 0, 1, 2, 3 in one byte.
    TDecoded r = Load(Simple(4, 1, 2, 0, Rows({{0x1B}}), {{"tRNS", {0, 3}}}));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Rgba, Px({0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255, 255, 255, 0}));
}

TEST(PNG, PaletteTransparency) {
    Bytes plte = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    TDecoded r = Load(Simple(4, 1, 8, 3, Rows({{0, 1, 2, 3}}), {{"PLTE", plte}, {"tRNS", {100, 0}}}));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Rgba, Px({10, 11, 12, 100, 20, 21, 22, 0, 30, 31, 32, 255, 40, 41, 42, 255}));
    EXPECT_FALSE(Load(Simple(4, 1, 8, 3, Rows({{0, 1, 2, 3}}), {{"PLTE", plte}, {"tRNS", {1, 2, 3, 4, 5}}})).Ok);
    // tRNS before PLTE (empty palette) fails, as does IDAT or IEND without a palette.
    EXPECT_FALSE(Load(Simple(4, 1, 8, 3, Rows({{0, 1, 2, 3}}), {{"tRNS", {1}}, {"PLTE", plte}})).Ok);
    EXPECT_FALSE(Load(Simple(4, 1, 8, 3, Rows({{0, 1, 2, 3}}))).Ok);
}

TEST(PNG, PaletteIndexOutsideThePaletteIsTransparentBlack) {
    Bytes plte = {10, 11, 12, 20, 21, 22};
    for (unsigned interlace : {0u, 1u}) {
        TDecoded r = Load(Simple(4, 1, 8, 3, interlace ? Bytes{0, 0, 0, 1, 0, 5, 2} : Rows({{0, 5, 1, 2}}),
                                 {{"PLTE", plte}}, interlace));
        ASSERT_TRUE(r.Ok) << interlace;
        EXPECT_EQ(r.Rgba, Px({10, 11, 12, 255, 0, 0, 0, 0, 20, 21, 22, 255, 0, 0, 0, 0})) << interlace;
    }
}

TEST(PNG, Interlaced3x3) {
    // Passes of a 3x3 image: 1 (0,0); 2 none (no columns); 3 none (no rows); 4 (2,0); 5 (0,2),(2,2);
    // 6 (1,0),(1,2); 7 rows 1: (0,1),(1,1),(2,1). Grey values = 10 * (y * 3 + x).
    Bytes s;
    auto row = [&](std::initializer_list<int> v) {
        s.push_back(0);
        for (int x : v)
            s.push_back(uint8_t(x));
    };
    row({0});          // pass 1
    row({20});         // pass 4
    row({60, 80});     // pass 5
    row({10});         // pass 6, row 0
    row({70});         // pass 6, row 2
    row({30, 40, 50}); // pass 7
    TDecoded r = Load(Simple(3, 3, 8, 0, s, {}, 1));
    ASSERT_TRUE(r.Ok);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(r.Rgba[i * 4], 10 * i) << i;
    // One byte short fails.
    s.pop_back();
    EXPECT_FALSE(Load(Simple(3, 3, 8, 0, s, {}, 1)).Ok);
}

TEST(PNG, SixteenBitAndOtherDepthsFailAtTheHeader) {
    for (unsigned type : {0u, 2u, 3u, 4u, 6u})
        EXPECT_FALSE(Load(Simple(1, 1, 16, type, Rows({Bytes(8, 0)}))).Ok) << type;
    for (unsigned depth : {0u, 3u, 5u, 7u, 9u, 32u})
        EXPECT_FALSE(Load(Simple(1, 1, depth, 0, Rows({{0}}))).Ok) << depth;
    for (auto [depth, type] : {std::pair{4u, 2u}, std::pair{1u, 4u}, std::pair{2u, 6u}, std::pair{8u, 1u},
                               std::pair{8u, 5u}, std::pair{8u, 7u}})
        EXPECT_FALSE(PNGHeaderAccepted(1, 1, depth, type, 0, 0, 0)) << depth << " " << type;
    EXPECT_FALSE(PNGHeaderAccepted(1, 1, 8, 0, 1, 0, 0));
    EXPECT_FALSE(PNGHeaderAccepted(1, 1, 8, 0, 0, 1, 0));
    EXPECT_FALSE(PNGHeaderAccepted(1, 1, 8, 0, 0, 0, 2));
    EXPECT_FALSE(PNGHeaderAccepted(0, 1, 8, 0, 0, 0, 0));
}

TEST(PNG, SizeLimits) {
    EXPECT_FALSE(PNGHeaderAccepted(16777217, 1, 8, 0, 0, 0, 0));
    EXPECT_TRUE(PNGHeaderAccepted(16777216, 1, 8, 0, 0, 0, 0));
    EXPECT_TRUE(PNGHeaderAccepted(16384, 16384, 8, 6, 0, 0, 0));
    EXPECT_FALSE(PNGHeaderAccepted(16384, 16385, 8, 6, 0, 0, 0));
    EXPECT_FALSE(PNGHeaderAccepted(32768, 32768, 8, 0, 0, 0, 0));
    EXPECT_FALSE(PNGHeaderAccepted(0xFFFFFFFFu, 0xFFFFFFFFu, 8, 0, 0, 0, 0));
    EXPECT_FALSE(Load(Simple(16777217, 1, 1, 0, Rows({{0}}))).Ok);
}

TEST(PNG, CgBIPremultipliedPixel) {
    // Colour type 6: bytes 64, 32, 128, 128 (blue, green, red premultiplied) become 255, 63, 127, 128.
    Bytes lines = Rows({{64, 32, 128, 128, 10, 20, 30, 255, 1, 2, 3, 0, 200, 100, 50, 100}});
    Bytes png =
        Png({{"CgBI", {0x50, 0, 0x20, 6}}, {"IHDR", Ihdr(4, 1, 8, 6)}, {"IDAT", Idat(lines, true)}, {"IEND", {}}});
    TDecoded r = Load(png);
    ASSERT_TRUE(r.Ok);
    // 200 * 255 / 100 = 510 and 100 * 255 / 100 = 255 and 50 * 255 / 100 = 127: clamped to 255.
    EXPECT_EQ(r.Rgba, Px({255, 63, 127, 128, 30, 20, 10, 255, 3, 2, 1, 0, 127, 255, 255, 100}));
    // Without CgBI the raw deflate data is not a zlib stream.
    EXPECT_FALSE(Load(Png({{"IHDR", Ihdr(4, 1, 8, 6)}, {"IDAT", Idat(lines, true)}, {"IEND", {}}})).Ok);
}

TEST(PNG, CgBIRgbOnlyExchangesRedAndBlue) {
    Bytes lines = Rows({{1, 2, 3, 200, 100, 50}});
    TDecoded r = Load(Png({{"IHDR", Ihdr(2, 1, 8, 2)}, {"CgBI", {}}, {"IDAT", Idat(lines, true)}, {"IEND", {}}}));
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Rgba, Px({3, 2, 1, 255, 50, 100, 200, 255}));
}

TEST(PNG, FilterTypes) {
    // Grey 8-bit, 3 pixels; each filter on the second row relative to the first.
    Bytes first = {10, 20, 30};
    struct Case {
        unsigned Type;
        Bytes Coded, Want;
    } cases[] = {
        {1, {5, 5, 5}, {5, 10, 15}},  {2, {1, 1, 1}, {11, 21, 31}},
        {3, {0, 0, 0}, {5, 12, 21}},                             // (0+10)/2=5, (5+20)/2=12, (12+30)/2=21
        {4, {1, 1, 1}, {11, 21, 31}}, {5, {9, 8, 7}, {9, 8, 7}}, // unknown type: row unchanged
    };
    for (const Case& c : cases) {
        Bytes s = {0, 10, 20, 30, uint8_t(c.Type)};
        s.insert(s.end(), c.Coded.begin(), c.Coded.end());
        TDecoded r = Load(Simple(3, 2, 8, 0, s));
        ASSERT_TRUE(r.Ok) << c.Type;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.Rgba[(3 + i) * 4], c.Want[i]) << c.Type << " " << i;
    }
    EXPECT_EQ(PaethPredictor(10, 20, 15), 15);
    EXPECT_EQ(PaethPredictor(10, 20, 10), 20);
    EXPECT_EQ(PaethPredictor(10, 20, 20), 10);
}

TEST(PNG, ShortOrLongImageDataFails) {
    Bytes s = Rows({{1, 2}, {3, 4}});
    EXPECT_TRUE(Load(Simple(2, 2, 8, 0, s)).Ok);
    EXPECT_FALSE(Load(Simple(2, 2, 8, 0, Bytes(s.begin(), s.end() - 1))).Ok);
    Bytes longer = s;
    longer.push_back(0);
    EXPECT_FALSE(Load(Simple(2, 2, 8, 0, longer)).Ok);
}

TEST(PNG, ChunkOrderRules) {
    Bytes lines = Rows({{1}});
    // IDAT before IHDR, a second IHDR, tRNS after IDAT, no image data.
    EXPECT_FALSE(Load(Png({{"IDAT", Idat(lines)}, {"IHDR", Ihdr(1, 1, 8, 0)}, {"IEND", {}}})).Ok);
    EXPECT_FALSE(
        Load(Png({{"IHDR", Ihdr(1, 1, 8, 0)}, {"IHDR", Ihdr(1, 1, 8, 0)}, {"IDAT", Idat(lines)}, {"IEND", {}}})).Ok);
    EXPECT_FALSE(Load(Png({{"IHDR", Ihdr(1, 1, 8, 0)}, {"IDAT", Idat(lines)}, {"tRNS", {0, 1}}, {"IEND", {}}})).Ok);
    EXPECT_FALSE(Load(Png({{"IHDR", Ihdr(1, 1, 8, 0)}, {"IEND", {}}})).Ok);
    // Unknown chunks before IHDR are skipped; CgBI may come first.
    EXPECT_TRUE(Load(Png({{"abCD", {1}}, {"IHDR", Ihdr(1, 1, 8, 0)}, {"IDAT", Idat(lines)}, {"IEND", {}}})).Ok);
    // Nothing after IEND is read.
    Bytes png = Png({{"IHDR", Ihdr(1, 1, 8, 0)}, {"IDAT", Idat(lines)}, {"IEND", {}}});
    png.insert(png.end(), {1, 2, 3});
    EXPECT_TRUE(Load(png).Ok);
}

TEST(PNG, VectorUnfilteringEqualsThePlainForm) {
    // Random rows at every pixel width and at lengths around the 16-byte vector steps, unfiltered into a separate
    // row and into the decoder's in-place layout, where the output runs 1 to 5 bytes behind the input.
    std::mt19937 rng(25);
    for (unsigned type = 0; type <= 5; ++type)
        for (unsigned bpp : {1u, 2u, 3u, 4u, 6u, 8u})
            for (size_t len : {size_t{1}, size_t{3}, size_t{4}, size_t{15}, size_t{16}, size_t{17}, size_t{31},
                               size_t{48}, size_t{63}, size_t{96}, size_t{301}}) {
                Bytes src(len), prev(len);
                for (auto& b : src)
                    b = uint8_t(rng());
                for (auto& b : prev)
                    b = uint8_t(rng());
                Bytes want(len), got(len);
                PNGUnfilterRowPlain(type, want.data(), src.data(), prev.data(), len, bpp);
                PNGUnfilterRow(type, got.data(), src.data(), prev.data(), len, bpp);
                EXPECT_EQ(got, want) << type << " " << bpp << " " << len;
                for (size_t behind : {size_t{0}, size_t{1}, size_t{5}}) {
                    Bytes block(len + behind);
                    std::copy(src.begin(), src.end(), block.begin() + behind);
                    PNGUnfilterRow(type, block.data(), block.data() + behind, prev.data(), len, bpp);
                    EXPECT_EQ(Bytes(block.begin(), block.begin() + len), want) << type << " " << bpp << " " << len;
                }
            }
}

// Each colour of a CgBI pixel is un-premultiplied on its own, and each quotient above 255 stops at 255.
TEST(PNG, CgBIQuotientsClampTo255PerChannel) {
    struct Row {
        Bytes Coded, Want; // blue, green, red, alpha as stored; red, green, blue, alpha decoded
    } rows[] = {
        {{50, 100, 200, 100}, {255, 255, 127, 100}},  // 200 x 255 / 100 = 510 in red
        {{20, 200, 10, 100}, {25, 255, 51, 100}},     // 510 in green
        {{200, 10, 20, 100}, {51, 25, 255, 100}},     // 510 in blue
        {{255, 255, 255, 254}, {255, 255, 255, 254}}, // 255 x 255 / 254 = 256, just above
        {{254, 254, 254, 255}, {254, 254, 254, 255}}, // opaque: exchanged only
        {{9, 8, 7, 0}, {7, 8, 9, 0}},                 // transparent: exchanged only
    };
    for (const Row& row : rows) {
        TDecoded r = Load(
            Png({{"CgBI", {}}, {"IHDR", Ihdr(1, 1, 8, 6)}, {"IDAT", Idat(Rows({row.Coded}), true)}, {"IEND", {}}}));
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Rgba, row.Want) << int(row.Coded[0]) << " " << int(row.Coded[1]) << " " << int(row.Coded[2]);
    }
}

// Where the palette may stand against the image data and the transparency chunk, in a 2-pixel palette image.
TEST(PNG, PaletteChunkOrderTable) {
    const Bytes plte9 = {10, 11, 12, 20, 21, 22, 30, 31, 32};
    const Bytes plte12 = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
    const PngChunk idat = {"IDAT", Idat(Rows({{0, 2}}))};
    struct Row {
        const char* Name;
        std::vector<PngChunk> Chunks; // between IHDR and IEND
        Bytes Want;                   // empty: the image fails
    } rows[] = {
        {"palette, then image data", {{"PLTE", plte9}, idat}, Px({10, 11, 12, 255, 30, 31, 32, 255})},
        {"image data before the palette", {idat, {"PLTE", plte9}}, {}},
        {"an empty palette", {{"PLTE", {}}, idat}, {}},
        {"a second palette replaces the first",
         {{"PLTE", plte12}, {"PLTE", plte9}, idat},
         Px({10, 11, 12, 255, 30, 31, 32, 255})},
        // After tRNS a palette carries its own alpha: four bytes an entry.
        {"a palette after tRNS has four bytes an entry",
         {{"PLTE", plte9}, {"tRNS", {100}}, {"PLTE", plte12}, idat},
         Px({10, 11, 12, 20, 32, 40, 41, 42})},
        {"a palette after tRNS of three-byte entries", {{"PLTE", plte9}, {"tRNS", {100}}, {"PLTE", plte9}, idat}, {}},
        {"tRNS after the image data", {{"PLTE", plte9}, idat, {"tRNS", {100}}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        std::vector<PngChunk> chunks = {{"IHDR", Ihdr(2, 1, 8, 3)}};
        chunks.insert(chunks.end(), row.Chunks.begin(), row.Chunks.end());
        chunks.push_back({"IEND", {}});
        TDecoded r = Load(Png(chunks));
        EXPECT_EQ(r.Ok, !row.Want.empty());
        EXPECT_EQ(r.Rgba, row.Want);
    }
}

// Images written by another encoder, whose only fault is the zlib stream's Adler-32: every chunk's CRC is right,
// the deflate data are intact, and the image still fails with its outputs cleared. A straight image is unfiltered
// while it inflates and an interlaced one after, so each path meets the check.
TEST(PNG, AWrongAdlerChecksumAloneFailsTheImage) {
    for (const char* Name : {"basn2c08.png", "basi2c08.png"}) {
        SCOPED_TRACE(Name);
        const std::string Path = std::string(PLIMBO_CORPORA_DIR "/pngsuite/") + Name;
        std::ifstream In(Path, std::ios::binary);
        const Bytes File{std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
        ASSERT_GT(File.size(), 8u) << Path << " is missing";
        // The chunks, with the image data gathered into one chunk so the checksum's four bytes lie together.
        std::vector<PngChunk> Chunks;
        Bytes Data;
        for (size_t At = 8; At + 12 <= File.size();) {
            const size_t Length =
                (size_t{File[At]} << 24) | (size_t{File[At + 1]} << 16) | (size_t{File[At + 2]} << 8) | File[At + 3];
            ASSERT_LE(At + 12 + Length, File.size());
            const std::string Type(File.begin() + At + 4, File.begin() + At + 8);
            const Bytes Body(File.begin() + At + 8, File.begin() + At + 8 + Length);
            if (Type == "IDAT") {
                if (Data.empty())
                    Chunks.push_back({"IDAT", {}});
                Data.insert(Data.end(), Body.begin(), Body.end());
            } else {
                Chunks.push_back({Type, Body});
            }
            At += 12 + Length;
        }
        auto Idat = std::find_if(Chunks.begin(), Chunks.end(), [](const PngChunk& C) { return C.Type == "IDAT"; });
        ASSERT_NE(Idat, Chunks.end());
        ASSERT_GT(Data.size(), 6u);
        Idat->Data = Data;
        const TDecoded Whole = Load(Png(Chunks));
        ASSERT_TRUE(Whole.Ok);
        EXPECT_EQ(Whole.Rgba, Load(File).Rgba);
        for (size_t Byte = Data.size() - 4; Byte < Data.size(); ++Byte) {
            Idat->Data = Data;
            Idat->Data[Byte] ^= 0x10;
            EXPECT_FALSE(Load(Png(Chunks)).Ok) << "checksum byte " << Byte - (Data.size() - 4);
        }
    }
}
