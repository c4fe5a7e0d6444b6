/*
 * Tests the data manager's directory parsing, lookup and unpacking against archives built by hand
 * here, and the keystream that scrambles them. MakePlainBlob lays out the directory and packed
 * data from RawEntry records made by File and Pack. The fixture's Load copies that into an exactly
 * sized heap block, scrambles it and hands it to InitDataFiles, after which the tests read
 * DataFiles and call FindDataFile, DataFileExists, DataFileSize and GetDataFile. Faulty entries
 * are forged by overriding an entry's offset, CRC, unpacked size or packed bytes, or by editing
 * the blob's bytes directly.
 */
#include "data/DataManager.h"
#include "codec/Crc32.h"
#include "codec/LZKVX.h"
#include "data/DataKeystream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes Pack(const Bytes& input) {
    // Empty content is not passed to the packer; its entry gets no packed bytes, and GetDataFile
    // is expected to hand back a null pointer and size 0 for it.
    if (input.empty()) {
        return {};
    }
    void* block = nullptr;
    const uint32_t size = LZKVXCompress(input.data(), block, uint32_t(input.size()));
    Bytes packed(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    // The packer returns a heap block that is released with free once its bytes are copied out.
    std::free(block);
    return packed;
}

// One directory entry as it will be stored; the fields default to what a correct builder writes.
struct RawEntry {
    std::string Name;
    Bytes Packed;
    // Written verbatim into the directory, so a test can set it to disagree with what the stream
    // unpacks to.
    uint32_t UnpackedSize = 0;
    int64_t Offset = -1; // -1: where the packed bytes actually land
    int64_t CRC = -1;    // -1: the CRC of the packed bytes
};

RawEntry File(const std::string& name, const Bytes& content) {
    return RawEntry{name, Pack(content), uint32_t(content.size())};
}

// Little-endian: 0x01020304 is written as 04 03 02 01.
void PutU32(Bytes& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(uint8_t(v >> (8 * k)));
    }
}

// Writes the directory format by hand (independently of the archive tool): names, NUL, four u32, an empty name,
// then the packed files in order.
Bytes MakePlainBlob(const std::vector<RawEntry>& entries) {
    // Starts at 1 for the empty name that ends the directory.
    size_t offset = 1;
    for (const auto& e : entries) {
        // Each record is its name, a NUL and four u32 fields: name length plus 17. For two
        // one-letter names, data starts at 1 + 18 + 18 = 37.
        offset += e.Name.size() + 17;
    }
    Bytes blob;
    for (const auto& e : entries) {
        blob.insert(blob.end(), e.Name.begin(), e.Name.end());
        blob.push_back(0);
        // The running offset points at this entry's packed bytes because the data follows the
        // directory in entry order.
        PutU32(blob, e.Offset >= 0 ? uint32_t(e.Offset) : uint32_t(offset));
        PutU32(blob, uint32_t(e.Packed.size()));
        PutU32(blob, e.CRC >= 0 ? uint32_t(e.CRC) : Crc32(e.Packed.data(), e.Packed.size()));
        PutU32(blob, e.UnpackedSize);
        offset += e.Packed.size();
    }
    blob.push_back(0);
    for (const auto& e : entries) {
        blob.insert(blob.end(), e.Packed.begin(), e.Packed.end());
    }
    return blob;
}

class DataManagerTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeDataManager(); }
    void TearDown() override { FinalizeDataManager(); }

    // Scrambles a plain blob into an exactly sized heap block (so ASan sees any read past it) and loads it.
    void Load(const Bytes& plain) {
        Size = plain.size();
        // A one-byte block for empty input keeps the pointer non-null while Size stays 0. The
        // block stays in the fixture for the whole test because the entries' Data pointers point
        // into it.
        Blob.reset(new uint8_t[Size == 0 ? 1 : Size]);
        if (Size > 0) {
            std::memcpy(Blob.get(), plain.data(), Size);
        }
        ScrambleDataBlob(Blob.get(), Size);
        InitDataFiles(Blob.get(), Size);
    }

    // Unpacks a file that must exist and returns its bytes.
    Bytes Get(const std::string& name) {
        void* data = nullptr;
        uint32_t size = 0;
        // EXPECT rather than ASSERT, so a missing file gives an empty result and the test goes on.
        EXPECT_TRUE(GetDataFile(name, data, size)) << name;
        Bytes result;
        if (data != nullptr) {
            result.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        }
        std::free(data);
        return result;
    }

    std::unique_ptr<uint8_t[]> Blob;
    size_t Size = 0;
};

TEST_F(DataManagerTest, FindsFilesByFoldedNameAndUnpacksThem) {
    std::string long_text;
    for (int k = 0; k < 500; ++k) {
        long_text += "line " + std::to_string(k) + " of the bitmap font widths\n";
    }
    Load(MakePlainBlob({
        File("fonts/Vera.PNG", Text("png bytes")),
        File("Sounds/Jump.wav", Text(long_text)),
        File("\xC4qual", Text("upper umlaut")),
        File("dup", Text("first")),
        File("DUP", Text("second")),
        File("empty.bin", {}),
    }));
    ASSERT_EQ(DataFiles.size(), 6u);
    EXPECT_STREQ(DataFiles[0].Name, "fonts/vera.png") << "stored names are folded in place";

    struct Case {
        const char* Query;
        int Index; // -1: not found
    };
    // Folding changes only ASCII letters: "\xC4" is not lowered to "\xE4", so "\xC4QUAL" finds the
    // stored "\xC4qual" while "\xE4qual" finds nothing. Prefixes, a trailing space and the empty
    // name match no entry.
    const Case cases[] = {
        {"fonts/vera.png", 0},
        {"FONTS/VERA.PNG", 0},
        {"Fonts/Vera.png", 0},
        {"sounds/jump.wav", 1},
        {"\xC4QUAL", 2},
        {"\xE4qual", -1},
        {"\xC4qual", 2},
        {"dup", 3},
        {"Dup", 3},
        {"fonts/vera.pn", -1},
        {"fonts/vera.png ", -1},
        {"", -1},
        {"empty.bin", 5},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Query);
        const PDataFile found = FindDataFile(test.Query);
        EXPECT_EQ(found, test.Index < 0 ? nullptr : &DataFiles[size_t(test.Index)]);
        EXPECT_EQ(DataFileExists(test.Query), test.Index >= 0);
    }
    EXPECT_FALSE(DataFileExists(std::string("dup\0x", 5))) << "names compare as whole byte strings";

    EXPECT_EQ(Get("FONTS/vera.png"), Text("png bytes"));
    EXPECT_EQ(Get("sounds/jump.wav"), Text(long_text));
    EXPECT_EQ(DataFileSize("Sounds/JUMP.WAV"), long_text.size());
    EXPECT_EQ(Get("dup"), Text("first")) << "the first of two names equal under folding wins";

    // Non-null, nonzero starting values show that the call itself writes the null pointer and 0.
    void* data = reinterpret_cast<void*>(uintptr_t(1));
    uint32_t size = 7;
    EXPECT_TRUE(GetDataFile("empty.bin", data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(DataManagerTest, MissingNameLeavesOutputsUntouched) {
    Load(MakePlainBlob({File("a", Text("abc"))}));
    // A failed lookup must not write either output, so these values must come back unchanged.
    void* data = reinterpret_cast<void*>(uintptr_t(0x1234));
    uint32_t size = 99;
    EXPECT_FALSE(GetDataFile("b", data, size));
    EXPECT_EQ(data, reinterpret_cast<void*>(uintptr_t(0x1234)));
    EXPECT_EQ(size, 99u);
    EXPECT_EQ(DataFileSize("b"), 0u);
}

TEST_F(DataManagerTest, EmptyDirectories) {
    // No bytes at all, only the terminating empty name, and a terminator followed by stray bytes
    // that count as data, not entries.
    for (const Bytes& plain : {Bytes{}, Bytes{0}, Bytes{0, 'x', 0, 1, 2}}) {
        Load(plain);
        EXPECT_TRUE(DataFiles.empty());
        EXPECT_EQ(FindDataFile(""), nullptr);
        EXPECT_EQ(FindDataFile("x"), nullptr);
    }
}

TEST_F(DataManagerTest, CrcFailureBlanksTheEntryInPlace) {
    auto bad = File("Title.png", Text("a title picture, long enough to pack"));
    // Flipping the lowest bit makes the stored CRC disagree with the packed bytes.
    bad.CRC = Crc32(bad.Packed.data(), bad.Packed.size()) ^ 1;
    Load(MakePlainBlob({File("before", Text("one")), bad, File("after", Text("two"))}));
    ASSERT_EQ(DataFiles.size(), 3u) << "a blanked record keeps its place";
    EXPECT_STREQ(DataFiles[1].Name, "");
    EXPECT_EQ(DataFiles[1].Data, nullptr);
    // The OR is zero only when all three fields are zero.
    EXPECT_EQ(DataFiles[1].PackedSize | DataFiles[1].CRC | DataFiles[1].UnpackedSize, 0u);
    EXPECT_EQ(FindDataFile("title.png"), nullptr);
    EXPECT_EQ(DataFileSize("title.png"), 0u);
    // A blanked entry keeps its slot with an empty name, so only the query "" finds it, and it
    // unpacks as an empty file.
    EXPECT_EQ(FindDataFile(""), &DataFiles[1]) << "only the empty name reaches a blanked entry";
    void* data = reinterpret_cast<void*>(uintptr_t(1));
    uint32_t size = 5;
    EXPECT_TRUE(GetDataFile("", data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Get("before"), Text("one"));
    EXPECT_EQ(Get("after"), Text("two"));
}

TEST_F(DataManagerTest, UnpackedSizeMustMatchTheDirectory) {
    const Bytes content = Text("the directory and the stream disagree about this file");
    struct Case {
        const char* Why;
        RawEntry Entry;
    };
    std::vector<Case> cases;
    // One byte short, one over, and a size far past what the stream holds.
    for (int64_t delta : {-1, 1, 1000000}) {
        auto e = File("f", content);
        e.UnpackedSize = uint32_t(int64_t(content.size()) + delta);
        cases.push_back({"directory size off", e});
    }
    {
        auto e = File("f", content); // a short stream that unpacks to nothing but claims a size
        e.Packed = {3, 0, 0, 0};
        e.UnpackedSize = 3;
        cases.push_back({"stream under 5 bytes", e});
    }
    {
        auto e = File("f", content); // the header agrees, the coded bytes are cut short (CRC made to match)
        // MakePlainBlob computes the CRC over the shortened bytes, so the CRC check passes and
        // only unpacking can notice the cut.
        e.Packed.resize(e.Packed.size() - 3);
        cases.push_back({"truncated stream", e});
    }
    {
        auto e = File("f", content); // nonempty stream for an entry of size 0
        e.UnpackedSize = 0;
        cases.push_back({"stream for an empty entry", e});
    }
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Why);
        Load(MakePlainBlob({test.Entry}));
        // Each entry passes the directory checks; only GetDataFile must refuse it, leaving null
        // and 0 in the outputs.
        ASSERT_NE(FindDataFile("f"), nullptr);
        void* data = reinterpret_cast<void*>(uintptr_t(1));
        uint32_t size = 5;
        EXPECT_FALSE(GetDataFile("f", data, size));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST_F(DataManagerTest, EntriesOutsideTheBlobAreBlanked) {
    const auto good = File("good", Text("good file"));
    auto far = File("far", Text("points past the end"));
    far.Offset = 0xFFFFFFF0; // offset + size wraps in 32 bits
    const auto big = File("big", Text("too large"));
    Bytes plain = MakePlainBlob({good, far, big});
    // Make "big" claim more packed bytes than the blob holds after its offset.
    const size_t bigPackedSize = (4 + 17) + (3 + 17) + (3 + 1) + 4;
    // The second little-endian byte set to 0xFF adds at least 65280 to the packed size, far past
    // the blob's end.
    plain[bigPackedSize + 1] = 0xFF;
    Load(plain);
    ASSERT_EQ(DataFiles.size(), 3u);
    EXPECT_EQ(Get("good"), Text("good file"));
    // Both out-of-range entries are blanked, so neither name is found, while good still unpacks.
    EXPECT_EQ(FindDataFile("far"), nullptr);
    EXPECT_EQ(FindDataFile("big"), nullptr);
}

TEST_F(DataManagerTest, MalformedBlobsStayInBounds) {
    const Bytes plain = MakePlainBlob({File("one", Text("first file")), File("two", Text("second file, longer"))});
    // Every truncation: the directory walk ends inside the blob, names that run off the end and data past the end
    // are blanked, and what survives unpacks correctly.
    for (size_t size = 0; size <= plain.size(); ++size) {
        SCOPED_TRACE(size);
        // Each prefix, from 0 bytes to the whole blob, cuts the directory or the data at a
        // different place.
        Load(Bytes(plain.begin(), plain.begin() + long(size)));
        for (const auto& file : DataFiles) {
            if (file.Data != nullptr) {
                // No surviving entry may reach past the block that Load allocated.
                EXPECT_LE(file.Data + file.PackedSize, Blob.get() + Size);
            }
        }
        if (FindDataFile("one") != nullptr) {
            EXPECT_EQ(Get("one"), Text("first file"));
        }
    }
    // Random directory bytes.
    std::mt19937 rng(11);
    for (int k = 0; k < 300; ++k) {
        Bytes junk(size_t(rng() % 200));
        for (auto& b : junk) {
            // About a quarter of the bytes are zero, so names end often and short, many-entry
            // directories form.
            b = uint8_t(rng() % 4 == 0 ? 0 : rng());
        }
        Load(junk);
        for (const auto& file : DataFiles) {
            void* data = nullptr;
            uint32_t size = 0;
            // Only entries that claim under 1 MiB are unpacked, so a random size field cannot ask
            // for a huge buffer.
            if (file.UnpackedSize < (1u << 20) && GetDataFile(file.Name, data, size)) {
                std::free(data);
            }
        }
    }
}

TEST(DataKeystreamTest, ScrambleThenDescrambleIsTheIdentity) {
    std::mt19937 rng(5);
    Bytes plain(100000);
    for (auto& b : plain) {
        b = uint8_t(rng() % 7); // low-entropy input, like a directory
    }
    Bytes blob = plain;
    ScrambleDataBlob(blob.data(), blob.size());
    size_t same = 0;
    for (size_t i = 0; i < blob.size(); ++i) {
        same += blob[i] == plain[i];
    }
    // Fewer than 2% of the scrambled bytes may equal the plain ones.
    EXPECT_LT(same, plain.size() / 50) << "the stored bytes must not show the plain ones";
    DescrambleDataBlob(blob.data(), blob.size());
    EXPECT_EQ(blob, plain);

    // The class used byte by byte gives the same stream as the whole-blob helpers.
    TDataKeystream keystream;
    Bytes again = plain;
    for (auto& b : again) {
        b = keystream.Scramble(b);
    }
    Bytes whole = plain;
    ScrambleDataBlob(whole.data(), whole.size());
    EXPECT_EQ(again, whole);
}

TEST(DataKeystreamTest, KeystreamIsStable) {
    // Blobs are built once on the host and carried by every build of the program: freeze the keystream.
    Bytes zeros(4096, 0);
    ScrambleDataBlob(zeros.data(), zeros.size());
    // Any change to the keystream changes this CRC, so blobs built before the change would no
    // longer descramble.
    EXPECT_EQ(Crc32(zeros.data(), zeros.size()), 0xE3C41457u);
}

TEST(DataKeystreamTest, FlippedStoredByteGarblesWhatFollows) {
    Bytes plain(5000);
    for (size_t i = 0; i < plain.size(); ++i) {
        plain[i] = uint8_t(i * 31);
    }
    Bytes blob = plain;
    ScrambleDataBlob(blob.data(), blob.size());
    const size_t at = 1234;
    // The flip is made on the stored, scrambled byte.
    blob[at] ^= 0x10;
    DescrambleDataBlob(blob.data(), blob.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + at, blob.begin())) << "nothing before it changes";
    EXPECT_EQ(blob[at], plain[at] ^ 0x10) << "the byte itself flips the same bit";
    size_t differ = 0;
    for (size_t i = at + 1; i < plain.size(); ++i) {
        differ += blob[i] != plain[i];
    }
    // More than 90% of the bytes after the flip must differ after descrambling.
    EXPECT_GT(differ, (plain.size() - at) * 9 / 10) << "the plain byte feeds the hash, so the rest is garbled";
}

TEST_F(DataManagerTest, FlippedStoredByteBlanksTheDamagedEntry) {
    Bytes tail;
    for (int k = 0; k < 300; ++k) {
        tail.push_back(uint8_t(k * k));
    }
    const Bytes plain = MakePlainBlob({File("a", Text("first file's content")), File("b", tail)});
    // The file b is packed last, so its packed bytes start this far from the blob's end.
    const size_t lastPacked = plain.size() - Pack(tail).size();
    // Flips at the start of b's data, 40 bytes into it and at the blob's last byte; each lies
    // after all of a's bytes, so a must still unpack.
    for (size_t at : {lastPacked, lastPacked + 40, plain.size() - 1}) {
        SCOPED_TRACE(at);
        Size = plain.size();
        Blob.reset(new uint8_t[Size]);
        std::memcpy(Blob.get(), plain.data(), Size);
        ScrambleDataBlob(Blob.get(), Size);
        Blob[at] ^= 0x01;
        InitDataFiles(Blob.get(), Size);
        ASSERT_EQ(DataFiles.size(), 2u);
        EXPECT_EQ(Get("a"), Text("first file's content"));
        // The garbled bytes fail b's CRC check, so b is blanked and cannot be found.
        EXPECT_EQ(FindDataFile("b"), nullptr) << "garbage is never handed out";
    }
}

} // namespace
