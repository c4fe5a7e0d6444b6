// Oracle tests of Crc32, Adler32 and DoInflate against zlib, and of DoInflate against the bit-by-bit
// reference decoder (tests/codec/InflateReference.h) on damaged streams.
#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/oracle/IdatStream.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec/Crc32.h"
#include "codec/Inflate.h"
#include "tests/codec/InflateReference.h"
#include "tests/oracle/oracle_png.h"

namespace fs = std::filesystem;
using oracle_png::Bytes;

namespace {

// Each byte is the low 8 bits of one mt19937 draw, so a seed always gives the same buffer and a
// failing size can be rerun.
Bytes RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

// Text-like data: words from a small vocabulary, so that it compresses like prose.
Bytes TextLike(size_t n, uint32_t seed) {
    static const char* words[] = {"the ", "inflate ", "engine ", "decodes ", "every ", "stream ", "that ", "zlib ",
                                  "writes,\n", "and ", "rejects ", "damaged ", "ones. ", "Plimbo ", "bounces ", "on "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        // The modulus 16 matches the sixteen entries of words.
        const char* w = words[rng() % 16];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

Bytes Runs(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        // Runs are 1 to 300 bytes long over only four byte values, so the data has long matches
        // and repeats for the run-length and match paths.
        size_t len = 1 + rng() % 300;
        b.insert(b.end(), len, uint8_t(rng() % 4));
    }
    b.resize(n);
    return b;
}

// Ok is DoInflate's verdict; Out holds the decoded bytes and stays empty on failure or on an empty
// success.
struct Result {
    bool Ok;
    Bytes Out;
};

Result Inflate(const Bytes& in, bool zlibMode, size_t limit) {
    // A non-null pointer and a nonzero length go in, so the checks below prove DoInflate
    // overwrites both on every outcome: null and 0 on failure, null for an empty success; the
    // buffer it returns is released here with std::free.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t len = 12345;
    bool ok = DoInflate(in.data(), in.size(), out, len, zlibMode, limit);
    Result r{ok, {}};
    if (ok) {
        if (len == 0)
            EXPECT_EQ(out, nullptr);
        else
            r.Out.assign(out, out + len);
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(len, 0u);
    }
    std::free(out);
    return r;
}

// zlib's inflate over the whole input; Consumed reports how many input bytes the stream used.
bool ZlibInflate(const uint8_t* in, size_t n, int windowBits, Bytes& out, size_t* consumed = nullptr) {
    // Zero-initialising leaves zalloc, zfree and opaque null, which makes zlib use its default
    // allocator.
    z_stream s{};
    if (inflateInit2(&s, windowBits) != Z_OK)
        return false;
    out.clear();
    s.next_in = const_cast<Bytef*>(in);
    s.avail_in = static_cast<uInt>(n);
    uint8_t buf[65536];
    int rc;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        // Appends only what this call produced: the buffer size minus the output space still free.
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (rc == Z_OK && (s.avail_in > 0 || s.avail_out == 0));
    if (consumed)
        *consumed = n - s.avail_in;
    inflateEnd(&s);
    // Only a complete stream counts; input that runs out mid-stream leaves rc at Z_OK and returns
    // false.
    return rc == Z_STREAM_END;
}

std::vector<fs::path> FilesUnder(const fs::path& root, const std::string& ext, size_t maxCount) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::exists(root, ec))
        return out;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        // Symbolic links are not followed, and the walk stops as soon as maxCount paths are found.
        if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->path().extension() == ext) {
            out.push_back(it->path());
            if (out.size() >= maxCount)
                break;
        }
    }
    // Sorting gives a fixed order, since the directory walk's order is unspecified.
    std::sort(out.begin(), out.end());
    return out;
}

// The root comes from the build's PLIMBO_CORPORA_DIR definition.
const fs::path kPngSuite = fs::path(PLIMBO_CORPORA_DIR) / "pngsuite";

} // namespace

// ---- CRC-32 and Adler-32 -------------------------------------------------------------------------------------------

TEST(Crc32Oracle, CheckValue) {
    // 0xCBF43926 is the standard CRC-32 check value for the nine ASCII digits; the empty input
    // must give 0.
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
}

TEST(Crc32Oracle, EqualsZlibOnRandomBuffers) {
    std::mt19937 rng(7);
    for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{15}, size_t{16}, size_t{255}, size_t{1000},
                     size_t{65536}, size_t{100003}}) {
        Bytes b = RandomBytes(n, uint32_t(n) + 1);
        EXPECT_EQ(Crc32(b.data(), n), uint32_t(crc32(0, b.data(), uInt(n)))) << n;
        // A random split checks that Crc32Update continuing from a prefix's CRC equals the
        // one-shot value; for n = 0 the split is 0.
        size_t split = n ? rng() % n : 0;
        EXPECT_EQ(Crc32Update(Crc32(b.data(), split), b.data() + split, n - split),
                  uint32_t(crc32(0, b.data(), uInt(n))))
            << n;
    }
}

TEST(Crc32Oracle, BothMethodsEqualZlibAtRandomLengthsAndAlignments) {
    // Every length up to a few fold steps, then random ones; random start values and start offsets, so that the
    // folded method's 64- and 16-byte steps, its table-driven tail and the sliced method's 8-byte steps all meet
    // unaligned data. Crc32Update itself is checked too, as it switches method with the length.
    Bytes b = RandomBytes(300000, 25);
    std::mt19937 rng(26);
    for (size_t k = 0; k < 1200; ++k) {
        // The first 600 rounds cover every length 0..599, then random lengths below 290000; with
        // offsets up to 15 the read stays inside the 300000-byte buffer.
        const size_t n = k < 600 ? k : rng() % 290000;
        const size_t offset = rng() % 16;
        // One round in three starts from 0, the rest from a random running CRC.
        const uint32_t start = k % 3 == 0 ? 0 : uint32_t(rng());
        const uint8_t* p = b.data() + offset;
        const uint32_t want = uint32_t(crc32(start, p, uInt(n)));
        EXPECT_EQ(Crc32UpdateSliced(start, p, n), want) << n << " at " << offset;
        EXPECT_EQ(Crc32Update(start, p, n), want) << n << " at " << offset;
        // The folded method is only called where the CPU offers carryless multiplication.
        if (Crc32HasCarrylessMultiply()) {
            EXPECT_EQ(Crc32UpdateFolded(start, p, n), want) << n << " at " << offset;
        }
    }
}

TEST(Adler32Oracle, EqualsZlib) {
    // 5552 is zlib's well-known block length over which 32-bit Adler sums cannot overflow before
    // the modulo, so the lengths around it test where the reduction must happen.
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{5551}, size_t{5552}, size_t{5553},
                     size_t{65536}, size_t{1000001}}) {
        Bytes b = RandomBytes(n, uint32_t(n) * 3 + 1);
        EXPECT_EQ(Adler32(b.data(), n), uint32_t(adler32(1, b.data(), uInt(n)))) << n;
        Bytes ff(n, 0xFF); // the largest sums: the modulo must be taken in time
        EXPECT_EQ(Adler32(ff.data(), n), uint32_t(adler32(1, ff.data(), uInt(n)))) << n;
    }
}

// ---- zlib's deflate at every level and strategy ------------------------------------------------------------------

TEST(InflateOracle, EveryLevelAndStrategyBothModes) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::vector<Bytes> inputs = {Bytes{},           Bytes{'a'},          TextLike(100000, 1), RandomBytes(70000, 2),
                                 Runs(200000, 3),   Bytes(300000, 0x42), TextLike(7, 4)};
    // A filtered-image-like input: a gradient with noise.
    Bytes image(256 * 256 * 4);
    std::mt19937 rng(5);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t((i / 4) % 256 + (i % 4) * 40 + rng() % 3);
    inputs.push_back(image);
    for (const Bytes& input : inputs) {
        for (int level = 0; level <= 9; ++level) {
            for (int strategy : strategies) {
                for (bool zlibMode : {true, false}) {
                    Bytes z = zlibMode ? oracle_png::ZlibCompress(input, level, strategy)
                                       : oracle_png::RawDeflate(input, level, strategy);
                    // The limit is exactly the input size, the smallest one that must succeed.
                    Result r = Inflate(z, zlibMode, input.size());
                    ASSERT_TRUE(r.Ok) << "size " << input.size() << " level " << level << " strategy " << strategy;
                    ASSERT_EQ(r.Out, input);
                    if (!input.empty()) {
                        // One byte short of the exact limit fails.
                        EXPECT_FALSE(Inflate(z, zlibMode, input.size() - 1).Ok);
                    }
                }
            }
        }
    }
}

TEST(InflateOracle, EveryPrefixFailsCleanly) {
    Bytes input = TextLike(20000, 9);
    for (bool zlibMode : {true, false}) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
            for (int level : {0, 6}) {
                Bytes z = zlibMode ? oracle_png::ZlibCompress(input, level, strategy)
                                   : oracle_png::RawDeflate(input, level, strategy);
                for (size_t n = 0; n < z.size(); ++n) {
                    Bytes prefix(z.begin(), z.begin() + n);
                    // Every strict prefix, from zero bytes up, must be rejected in both modes,
                    // while the whole stream below must still succeed.
                    ASSERT_FALSE(Inflate(prefix, zlibMode, SIZE_MAX).Ok) << n << " of " << z.size();
                }
                ASSERT_TRUE(Inflate(z, zlibMode, SIZE_MAX).Ok);
            }
        }
    }
}

// ---- real streams --------------------------------------------------------------------------------------------------

TEST(InflateOracle, PngSuiteIdatStreamsEqualZlib) {
    auto files = FilesUnder(kPngSuite, ".png", 100000);
    // Fewer than 150 files means the corpus is not installed, which fails the test rather than
    // passing it empty.
    ASSERT_GT(files.size(), 150u) << "PngSuite corpus missing at " << kPngSuite;
    size_t compared = 0;
    for (const auto& f : files) {
        Bytes z = IdatStream(oracle_png::ReadFile(f.string()));
        Bytes expected;
        size_t consumed = 0;
        bool zok = ZlibInflate(z.data(), z.size(), 15, expected, &consumed);
        // A stream zlib cannot finish, or one with bytes after its end, is left out of the
        // comparison.
        if (!zok || consumed != z.size())
            continue; // damaged files of the suite (their IDAT is not a complete zlib stream)
        Result r = Inflate(z, true, expected.size());
        ASSERT_TRUE(r.Ok) << f;
        ASSERT_EQ(r.Out, expected) << f;
        ++compared;
    }
    EXPECT_GT(compared, 150u);
}

TEST(InflateOracle, GzipFilesOfTheMachineEqualZlib) {
    auto files = FilesUnder("/usr/share/doc", ".gz", 3000);
    ASSERT_FALSE(files.empty()) << "no gzip files under /usr/share/doc";
    size_t compared = 0;
    for (const auto& f : files) {
        Bytes gz = oracle_png::ReadFile(f.string());
        // 18 bytes is the 10-byte gzip header plus the 8-byte trailer; 1F 8B is the magic and
        // method 8 is deflate.
        if (gz.size() < 18 || gz[0] != 0x1F || gz[1] != 0x8B || gz[2] != 8)
            continue;
        // Skip the gzip header (RFC 1952) to the raw deflate data.
        unsigned flags = gz[3];
        size_t p = 10;
        // Flag 4 (FEXTRA) adds a two-byte little-endian length and that many bytes.
        if (flags & 4) {
            if (p + 2 > gz.size())
                continue;
            p += 2 + (gz[p] | (gz[p + 1] << 8));
        }
        // Flags 8 and 16 (file name and comment) each add a zero-terminated string; the ++p after
        // the loop steps over the zero.
        for (unsigned bit : {8u, 16u})
            if (flags & bit) {
                while (p < gz.size() && gz[p])
                    ++p;
                ++p;
            }
        // Flag 2 adds a two-byte header CRC.
        if (flags & 2)
            p += 2;
        if (p >= gz.size())
            continue;
        Bytes expected;
        // windowBits 16 + 15 makes zlib read the gzip wrapper itself, giving the expected output
        // from the whole file.
        if (!ZlibInflate(gz.data(), gz.size(), 16 + 15, expected))
            continue;
        Bytes raw(gz.begin() + p, gz.end());
        // The raw data still carries the 8-byte gzip trailer, so raw mode has to succeed with
        // those bytes left after the final block.
        Result r = Inflate(raw, false, expected.size());
        ASSERT_TRUE(r.Ok) << f;
        ASSERT_EQ(r.Out, expected) << f;
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

TEST(InflateOracle, PngFilesOfTheMachineEqualZlib) {
    std::vector<fs::path> files;
    for (const char* root : {"/usr/share/icons", "/usr/share/pixmaps", "/usr/share/doc", "/usr/share/info"}) {
        auto more = FilesUnder(root, ".png", 2000);
        files.insert(files.end(), more.begin(), more.end());
    }
    ASSERT_FALSE(files.empty()) << "no PNG files under /usr/share";
    size_t compared = 0;
    for (const auto& f : files) {
        Bytes png = oracle_png::ReadFile(f.string());
        // A file shorter than the 8-byte PNG signature is skipped.
        if (png.size() < 8)
            continue;
        Bytes z = IdatStream(png);
        Bytes expected;
        size_t consumed = 0;
        if (z.empty() || !ZlibInflate(z.data(), z.size(), 15, expected, &consumed) || consumed != z.size())
            continue;
        Result r = Inflate(z, true, expected.size());
        ASSERT_TRUE(r.Ok) << f;
        ASSERT_EQ(r.Out, expected) << f;
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

// ---- damaged streams: same verdict and output as the bit-by-bit decoder --------------------------------------------

TEST(InflateOracle, DamagedStreamsMatchBitByBitDecoder) {
    std::mt19937 rng(11);
    std::vector<Bytes> seeds;
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE})
        for (int level : {0, 1, 9}) {
            seeds.push_back(oracle_png::ZlibCompress(TextLike(3000, uint32_t(level + strategy)), level, strategy));
            seeds.push_back(oracle_png::RawDeflate(Runs(2000, uint32_t(level * 7 + strategy)), level, strategy));
        }
    size_t accepted = 0, total = 0;
    for (int round = 0; round < 20000; ++round) {
        size_t which = rng() % seeds.size();
        Bytes z = seeds[which];
        // Seeds were pushed in pairs, zlib stream first, so even indices are zlib-wrapped and odd
        // ones raw.
        bool zlibMode = which % 2 == 0;
        int edits = 1 + rng() % 3;
        for (int e = 0; e < edits; ++e) {
            // Each edit flips one bit, overwrites a byte, truncates, or inserts a byte.
            switch (rng() % 4) {
            case 0:
                z[rng() % z.size()] ^= uint8_t(1 << (rng() % 8));
                break;
            case 1:
                z[rng() % z.size()] = uint8_t(rng());
                break;
            case 2:
                // Truncation keeps at least one byte, so z.size() never reaches 0 and the modulo
                // in later edits stays defined.
                z.resize(rng() % z.size() + 1);
                break;
            default:
                z.insert(z.begin() + rng() % z.size(), uint8_t(rng()));
                break;
            }
        }
        // Half the rounds have no limit; the rest draw 0..3999, often below the 3000- or 2000-byte
        // outputs, so limit failures are compared too.
        size_t limit = rng() % 2 ? SIZE_MAX : rng() % 4000;
        Result r = Inflate(z, zlibMode, limit);
        std::vector<uint8_t> ref;
        bool refOk = inflate_reference::Inflate(z.data(), z.size(), zlibMode, limit, ref);
        // The verdicts must match; output is compared only when the reference decoder accepts.
        ASSERT_EQ(r.Ok, refOk) << "round " << round;
        if (refOk) {
            ASSERT_EQ(r.Out, ref) << "round " << round;
        }
        accepted += refOk;
        ++total;
    }
    // Raw mode tolerates most damage after the final block, so some damaged streams are accepted.
    EXPECT_GT(accepted, 0u);
    // Not every damaged stream may be accepted.
    EXPECT_LT(accepted, total);
}
