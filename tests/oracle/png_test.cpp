// Oracle tests of LoadPNG: the PngSuite corpus and hand-made fixtures against libpng's low-level reader and
// stb_image; the known differences from libpng are listed (and checked) at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "codec/KelvoPNG.h"
#include "tests/oracle/oracle_png.h"

namespace fs = std::filesystem;
using namespace oracle_png;

namespace {

const fs::path kPngSuite = fs::path(PLIMBO_CORPORA_DIR) / "pngsuite";

struct Ours {
    bool Ok = false;
    int32_t Width = 0, Height = 0;
    Bytes Rgba;
};

Ours Load(const Bytes& png) {
    Ours r;
    // The pointer starts non-null so that the null check on failure shows LoadPNG itself cleared
    // it, rather than passing on an untouched initial value.
    uint8_t* image = reinterpret_cast<uint8_t*>(1);
    r.Ok = LoadPNG(png.data(), png.size(), image, r.Width, r.Height);
    if (r.Ok) {
        EXPECT_NE(image, nullptr);
        // Width is widened to size_t before the multiplication, so the byte count Width × Height ×
        // 4 is computed in size_t; the widest accepted image, 16777216 × 1, copies 64 MiB.
        r.Rgba.assign(image, image + size_t(r.Width) * r.Height * 4);
    } else {
        EXPECT_EQ(image, nullptr);
    }
    // Only a successful load hands over an image; after a failure the pointer was just checked to
    // be null, and null is passed on.
    FreePNG(r.Ok ? image : nullptr);
    return r;
}

// Our decoder must succeed and match both libpng and stb_image byte for byte, with width and
// height checked against libpng. An ASSERT failing here ends only this helper, so callers that
// loop still try their remaining cases.
void ExpectSameAsLibpngAndStb(const Bytes& png, const std::string& what) {
    Ours ours = Load(png);
    ASSERT_TRUE(ours.Ok) << what;
    Decoded lib, stb;
    std::string err;
    ASSERT_TRUE(LibpngDecode(png.data(), png.size(), lib, &err)) << what << ": " << err;
    ASSERT_TRUE(StbDecode(png.data(), png.size(), stb)) << what;
    ASSERT_EQ(uint32_t(ours.Width), lib.Width) << what;
    ASSERT_EQ(uint32_t(ours.Height), lib.Height) << what;
    ASSERT_TRUE(ours.Rgba == lib.Rgba) << what << " differs from libpng";
    ASSERT_TRUE(ours.Rgba == stb.Rgba) << what << " differs from stb_image";
}

// The mask keeps every sample within the bit depth: depth 4 gives mask 15, depth 8 gives 255. The
// fixed seed makes each fixture the same on every run.
Bytes RandomSamples(size_t n, unsigned depth, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng() & ((1u << depth) - 1));
    return b;
}

// A smooth picture, so that the filters and matches do real work.
Bytes SmoothSamples(uint32_t w, uint32_t h, unsigned channels, uint32_t seed) {
    std::mt19937 rng(seed);
    // The value is x·(c+1) + 2y plus noise 0..3, wrapped to a byte; at x=3, y=2, c=1 it lies in
    // 10..13.
    Bytes b(size_t(w) * h * channels);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (unsigned c = 0; c < channels; ++c)
                b[(size_t(y) * w + x) * channels + c] = uint8_t(x * (c + 1) + y * 2 + (rng() % 4));
    return b;
}

// There are three bytes per entry, and the products wrap modulo 256, so Palette(16) is 48 bytes
// and entry i is (37i, 255−11i, 5i+3) truncated.
Bytes Palette(unsigned entries) {
    Bytes p;
    for (unsigned i = 0; i < entries; ++i) {
        p.push_back(uint8_t(i * 37));
        p.push_back(uint8_t(255 - i * 11));
        p.push_back(uint8_t(i * 5 + 3));
    }
    return p;
}

} // namespace

// ---- PngSuite ------------------------------------------------------------------------------------------------------

TEST(PNGOracle, PngSuiteAcceptsAndRejectsExactlyAsRuled) {
    // These stems, together with the 16-bit images, must fail to load; every other .png in the
    // directory must decode and match both oracles.
    const std::set<std::string> rejected = {"xs1n0g01", "xs2n0g01", "xs4n0g01", "xs7n0g01", "xcrn0g04", "xlfn0g04",
                                            "pp0n6a08", "xc1n0g08", "xc9n2c08", "xd0n2c08", "xd3n2c08", "xd9n2c08",
                                            "xdtn0g01", "xhdn0g08", "xcsn0g01"};
    ASSERT_TRUE(fs::is_directory(kPngSuite)) << "PngSuite corpus missing at " << kPngSuite;
    size_t decoded = 0, refused = 0;
    for (const auto& entry : fs::directory_iterator(kPngSuite)) {
        if (entry.path().extension() != ".png")
            continue;
        const std::string name = entry.path().stem().string();
        Bytes png = ReadFile(entry.path().string());
        // A stem of eight characters ending in "16", such as "basn0g16", marks a 16-bit image,
        // which our loader refuses.
        const bool sixteen = name.size() == 8 && name.substr(6) == "16";
        if (sixteen || rejected.count(name)) {
            EXPECT_FALSE(Load(png).Ok) << name << " should be rejected";
            ++refused;
            continue;
        }
        ExpectSameAsLibpngAndStb(png, name);
        ++decoded;
    }
    // The minimum counts keep a nearly empty or partly copied corpus from passing with almost
    // nothing checked.
    EXPECT_GT(decoded, 120u);
    EXPECT_GT(refused, 40u);
}

// ---- hand-made fixtures --------------------------------------------------------------------------------------------

TEST(PNGOracle, EveryColourTypeDepthAndInterlaceAgainstLibpngAndStb) {
    struct Format {
        unsigned ColourType, Depth;
    };
    // Each pair is colour type and bit depth. Depth 8 is the only depth used for truecolour (2),
    // grey-alpha (4) and RGBA (6).
    const Format formats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {3, 1}, {3, 2}, {3, 4}, {3, 8}, {2, 8}, {4, 8}, {6, 8}};
    // The largest size holds well over the inflater's 32 KiB window in every format, so that rows are also handled
    // while the inflater still runs.
    const uint32_t sizes[][2] = {{1, 1}, {3, 3}, {5, 1}, {1, 9}, {7, 13}, {33, 17}, {64, 64}, {100, 37}, {1200, 300}};
    // The seed rises once per case, so every image differs from the others yet stays reproducible.
    uint32_t seed = 1;
    for (const Format& f : formats)
        for (const auto& s : sizes)
            for (bool interlace : {false, true}) {
                ImageSpec spec;
                spec.Width = s[0];
                spec.Height = s[1];
                spec.Depth = f.Depth;
                spec.ColourType = f.ColourType;
                spec.Interlace = interlace;
                size_t n = size_t(s[0]) * s[1] * ChannelCount(f.ColourType);
                // Depth-8 non-palette images get smooth data. Palette indices and sub-byte greys
                // get random values within the depth: at depth 8 a palette index spans 0..255.
                spec.Samples = f.Depth == 8 && f.ColourType != 3 ? SmoothSamples(s[0], s[1], ChannelCount(f.ColourType), seed)
                                                                  : RandomSamples(n, f.Depth, seed);
                if (f.ColourType == 3)
                    spec.BeforeIdat.push_back({"PLTE", Palette(1u << f.Depth)});
                ++seed;
                ExpectSameAsLibpngAndStb(MakePng(spec), "type " + std::to_string(f.ColourType) + " depth " +
                                                            std::to_string(f.Depth) + " " + std::to_string(s[0]) +
                                                            "x" + std::to_string(s[1]) + (interlace ? " i" : ""));
            }
}

TEST(PNGOracle, TransparencyAgainstLibpngAndStb) {
    // Grey keys at every depth, an RGB key, palette alphas shorter than the palette.
    for (unsigned depth : {1u, 2u, 4u, 8u}) {
        ImageSpec spec;
        spec.Width = 19;
        spec.Height = 7;
        spec.Depth = depth;
        spec.ColourType = 0;
        // Here the seed is the depth itself, so each of the four images has its own samples.
        spec.Samples = RandomSamples(19 * 7, depth, depth);
        // The key is the largest sample at that depth, for example 15 at depth 4. It is written as
        // a big-endian 16-bit value, {0, 15}.
        unsigned key = (1u << depth) - 1;
        spec.BeforeIdat.push_back({"tRNS", {uint8_t(key >> 8), uint8_t(key)}});
        ExpectSameAsLibpngAndStb(MakePng(spec), "grey key depth " + std::to_string(depth));
    }
    {
        ImageSpec spec;
        spec.Width = 16;
        spec.Height = 16;
        spec.Depth = 8;
        spec.ColourType = 2;
        spec.Samples = RandomSamples(16 * 16 * 3, 1, 3); // values 0 and 1 only, so the key hits often
        // Three big-endian 16-bit values make the key red 1, green 0, blue 1, which many pixels
        // hit given samples of only 0 and 1.
        spec.BeforeIdat.push_back({"tRNS", {0, 1, 0, 0, 0, 1}});
        ExpectSameAsLibpngAndStb(MakePng(spec), "rgb key");
    }
    {
        ImageSpec spec;
        spec.Width = 16;
        spec.Height = 4;
        spec.Depth = 4;
        spec.ColourType = 3;
        spec.Samples = RandomSamples(64, 4, 4);
        spec.BeforeIdat.push_back({"PLTE", Palette(16)});
        // Four alphas for sixteen entries: indices 4..15 have no tRNS byte and stay opaque under
        // the PNG rules.
        spec.BeforeIdat.push_back({"tRNS", {0, 128, 255, 7}});
        spec.Interlace = true;
        ExpectSameAsLibpngAndStb(MakePng(spec), "palette alpha");
    }
}

TEST(PNGOracle, IdatSplitDownToOneByte) {
    ImageSpec spec;
    spec.Width = 40;
    spec.Height = 30;
    spec.ColourType = 6;
    spec.Samples = SmoothSamples(40, 30, 4, 8);
    // The same pixels are re-encoded with ever smaller IDAT pieces, down to a single byte each, so
    // the inflater must resume across every chunk boundary.
    for (size_t split : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        spec.IdatSplit = split;
        ExpectSameAsLibpngAndStb(MakePng(spec), "split " + std::to_string(split));
    }
    // Empty IDAT chunks between the others are harmless.
    Bytes z = ZlibCompress(MakeScanlines(2, 2, 8, 0, false, {1, 2, 3, 4}, nullptr));
    // z is cut after its third byte, just past the 2-byte zlib header, so the deflate data itself
    // begins in one chunk and continues in another.
    Bytes png = BuildPng({{"IHDR", IhdrData(2, 2, 8, 0)},
                          {"IDAT", {}},
                          {"IDAT", Bytes(z.begin(), z.begin() + 3)},
                          {"IDAT", {}},
                          {"IDAT", Bytes(z.begin() + 3, z.end())},
                          {"IEND", {}}});
    ExpectSameAsLibpngAndStb(png, "empty IDAT chunks");
}

// CgBI images hold premultiplied BGRA. Un-premultiplying can round differently, so each byte may
// differ from stb_image by one.
TEST(PNGOracle, CgBIAgainstStbWithinOne) {
    for (unsigned type : {6u, 2u}) {
        for (bool interlace : {false, true}) {
            ImageSpec spec;
            spec.Width = 23;
            spec.Height = 11;
            spec.ColourType = type;
            spec.Interlace = interlace;
            spec.CgBI = true;
            const unsigned ch = ChannelCount(type);
            // Premultiplied BGRA: every colour at most its alpha, as an iOS encoder writes it.
            std::mt19937 rng(type + interlace);
            spec.Samples.resize(23 * 11 * ch);
            for (size_t p = 0; p < 23 * 11; ++p) {
                // Without an alpha channel the alpha is taken as 255, so the colours can use the
                // full 0..255 range.
                unsigned a = type == 6 ? rng() % 256 : 255;
                for (unsigned c = 0; c < 3; ++c)
                    spec.Samples[p * ch + c] = uint8_t(a ? rng() % (a + 1) : 0);
                if (type == 6)
                    spec.Samples[p * ch + 3] = uint8_t(a);
            }
            Bytes png = MakePng(spec);
            Ours ours = Load(png);
            ASSERT_TRUE(ours.Ok);
            Decoded stb;
            ASSERT_TRUE(StbDecode(png.data(), png.size(), stb, true));
            ASSERT_EQ(stb.Rgba.size(), ours.Rgba.size());
            for (size_t i = 0; i < ours.Rgba.size(); ++i)
                ASSERT_LE(std::abs(int(ours.Rgba[i]) - int(stb.Rgba[i])), 1) << "byte " << i << " type " << type;
            // libpng refuses the unknown critical chunk CgBI.
            Decoded lib;
            EXPECT_FALSE(LibpngDecode(png.data(), png.size(), lib));
        }
    }
}

TEST(PNGOracle, OutOfRangePaletteIndexIsTransparentBlack) {
    ImageSpec spec;
    spec.Width = 8;
    spec.Height = 2;
    spec.Depth = 8;
    spec.ColourType = 3;
    // Indices 4..7, 9, 200 and 255 all lie past the four-entry palette.
    spec.Samples = {0, 1, 2, 3, 4, 5, 6, 7, 3, 2, 1, 0, 9, 200, 255, 1};
    spec.BeforeIdat.push_back({"PLTE", Palette(4)});
    Ours ours = Load(MakePng(spec));
    ASSERT_TRUE(ours.Ok);
    Bytes pal = Palette(4);
    for (size_t i = 0; i < 16; ++i) {
        unsigned idx = spec.Samples[i];
        // An in-range index maps to its palette colour with alpha 255; any index past the palette
        // must give 0,0,0,0.
        Bytes want = idx < 4 ? Bytes{pal[idx * 3], pal[idx * 3 + 1], pal[idx * 3 + 2], 255} : Bytes{0, 0, 0, 0};
        EXPECT_EQ(Bytes(ours.Rgba.begin() + i * 4, ours.Rgba.begin() + i * 4 + 4), want) << i;
    }
}

TEST(PNGOracle, SizeLimitsWithoutGigabytes) {
    // The checks fix the limits: 16777216 (2^24) is accepted in width and refused one above in
    // either dimension. 16384 × 16384 = 2^28 pixels (1 GiB of RGBA) passes, but one row more
    // fails. The pixel count limits even depth-1 grey, so RGBA output size decides rather than
    // file depth.
    EXPECT_TRUE(PNGHeaderAccepted(16777216, 1, 8, 6, 0, 0, 0));
    EXPECT_TRUE(PNGHeaderAccepted(16777216, 1, 1, 0, 0, 0, 1));
    EXPECT_FALSE(PNGHeaderAccepted(16777217, 1, 1, 0, 0, 0, 0));
    EXPECT_FALSE(PNGHeaderAccepted(1, 16777217, 1, 0, 0, 0, 0));
    EXPECT_TRUE(PNGHeaderAccepted(16384, 16384, 8, 6, 0, 0, 0));
    EXPECT_FALSE(PNGHeaderAccepted(16384, 16385, 8, 6, 0, 0, 0));
    EXPECT_FALSE(PNGHeaderAccepted(32768, 32768, 1, 0, 0, 0, 0)); // grey, 2^30 pixels: 4 GiB of RGBA
    EXPECT_FALSE(PNGHeaderAccepted(32768, 32768, 8, 3, 0, 0, 0));
    EXPECT_TRUE(PNGHeaderAccepted(16384, 16384, 1, 0, 0, 0, 0));

    // A real image 16,777,216 pixels wide (64 MiB of RGBA) decodes, the same with one pixel more does not.
    Bytes row(1 + 16777216 / 8, 0);
    row[1] = 0x80; // first pixel white
    // The row is 1 + 16777216/8 = 2097153 bytes: a filter byte, then one bit per pixel. Level 9
    // packs the long zero run into a small IDAT.
    Bytes z = ZlibCompress(row, 9);
    Bytes png = BuildPng({{"IHDR", IhdrData(16777216, 1, 1, 0)}, {"IDAT", z}, {"IEND", {}}});
    Ours ours = Load(png);
    ASSERT_TRUE(ours.Ok);
    EXPECT_EQ(ours.Width, 16777216);
    // Pixel 0 comes out opaque white and pixel 1 opaque black, since grey 1 at depth 1 expands to
    // 255.
    EXPECT_EQ(Bytes(ours.Rgba.begin(), ours.Rgba.begin() + 8), (Bytes{255, 255, 255, 255, 0, 0, 0, 255}));
    // Only the header width changes, by one pixel, yet the file must be refused.
    Bytes wide = BuildPng({{"IHDR", IhdrData(16777217, 1, 1, 0)}, {"IDAT", z}, {"IEND", {}}});
    EXPECT_FALSE(Load(wide).Ok);
    // Huge headers whose data is short fail without allocating the image.
    Bytes big = BuildPng({{"IHDR", IhdrData(16384, 16384, 8, 6)}, {"IDAT", z}, {"IEND", {}}});
    // The 16384 × 16384 RGBA header needs rows of 65537 bytes each, but z inflates to a single 2
    // MiB row, so decoding runs short.
    EXPECT_FALSE(Load(big).Ok);
}

// ---- known differences from libpng (kept as specified) -----------------------------------------------------------

TEST(PNGOracleKnownDifferences, SixteenBitImagesAreRejected) {
    // Each of these 16-bit PngSuite files loads in libpng but must fail in our loader.
    for (const char* name : {"basn0g16", "basn2c16", "basn4a16", "basn6a16", "basi6a16"}) {
        Bytes png = ReadFile((kPngSuite / (std::string(name) + ".png")).string());
        Decoded lib;
        EXPECT_TRUE(LibpngDecode(png.data(), png.size(), lib)) << name;
        EXPECT_FALSE(Load(png).Ok) << name;
    }
}

TEST(PNGOracleKnownDifferences, PaletteInTruecolourImageFails) {
    Bytes png = ReadFile((kPngSuite / "pp0n6a08.png").string());
    Decoded lib;
    EXPECT_TRUE(LibpngDecode(png.data(), png.size(), lib));
    EXPECT_FALSE(Load(png).Ok);
}

TEST(PNGOracleKnownDifferences, CrcErrorInAncillaryChunkFails) {
    Bytes z = ZlibCompress(MakeScanlines(2, 2, 8, 0, false, {1, 2, 3, 4}, nullptr));
    Bytes good = BuildPng({{"IHDR", IhdrData(2, 2, 8, 0)}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", z}, {"IEND", {}}});
    // The trailing true in the chunk spec corrupts the tEXt chunk's CRC. That is the only
    // difference between bad and good.
    Bytes bad = BuildPng({{"IHDR", IhdrData(2, 2, 8, 0)}, {"tEXt", {'a', 0, 'b'}, true}, {"IDAT", z}, {"IEND", {}}});
    EXPECT_TRUE(Load(good).Ok);
    EXPECT_FALSE(Load(bad).Ok);
    Decoded lib;
    EXPECT_TRUE(LibpngDecode(bad.data(), bad.size(), lib)); // libpng only warns and drops the chunk
}

TEST(PNGOracleKnownDifferences, FilterTypeAboveFourLeavesTheRowUnchanged) {
    ImageSpec spec;
    spec.Width = 4;
    spec.Height = 3;
    spec.ColourType = 0;
    spec.Samples = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    // Row 1 gets filter type 5, beyond the defined range 0..4. Rows 0 and 2 get type 2.
    spec.FilterOf = [](uint32_t row) { return row == 1 ? 5u : 2u; };
    Bytes png = MakePng(spec);
    Ours ours = Load(png);
    ASSERT_TRUE(ours.Ok);
    // Row 0 and row 2 are "up"-filtered; row 1 holds its raw samples and stays as written.
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(ours.Rgba[i * 4], spec.Samples[i]) << i;
    Decoded lib, stb;
    // Both oracles refuse the invalid filter byte, while our loader accepts it.
    EXPECT_FALSE(LibpngDecode(png.data(), png.size(), lib));
    EXPECT_FALSE(StbDecode(png.data(), png.size(), stb));
}

TEST(PNGOracleKnownDifferences, TrailingBytesAfterTheZlibStreamFail) {
    Bytes z = ZlibCompress(MakeScanlines(2, 2, 8, 0, false, {1, 2, 3, 4}, nullptr));
    Bytes good = BuildPng({{"IHDR", IhdrData(2, 2, 8, 0)}, {"IDAT", z}, {"IEND", {}}});
    // One extra byte after the end of the zlib stream, still inside the IDAT, turns good into
    // trailing.
    z.push_back(0);
    Bytes trailing = BuildPng({{"IHDR", IhdrData(2, 2, 8, 0)}, {"IDAT", z}, {"IEND", {}}});
    EXPECT_TRUE(Load(good).Ok);
    EXPECT_FALSE(Load(trailing).Ok);
    Decoded lib;
    EXPECT_TRUE(LibpngDecode(trailing.data(), trailing.size(), lib));
}

TEST(PNGOracleKnownDifferences, ForbiddenDepthsAreRejectedLikeLibpng) {
    // RGB at depth 4, grey-alpha at depth 2, palette at depth 16: the standard forbids them.
    for (auto [depth, type] : {std::pair{4u, 2u}, std::pair{2u, 4u}, std::pair{16u, 3u}, std::pair{1u, 6u}}) {
        // The 64 zero bytes are enough data for each 2 × 2 image, so only the header's depth and
        // colour type can cause the refusal.
        Bytes z = ZlibCompress(Bytes(64, 0));
        Bytes png = BuildPng({{"IHDR", IhdrData(2, 2, depth, type)}, {"IDAT", z}, {"IEND", {}}});
        EXPECT_FALSE(Load(png).Ok) << depth << " " << type;
        Decoded lib; // (stb_image checks the combinations only loosely and accepts some of them)
        EXPECT_FALSE(LibpngDecode(png.data(), png.size(), lib)) << depth << " " << type;
    }
}
