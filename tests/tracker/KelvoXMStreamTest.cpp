/*
 * Exercises the in-memory and file-backed KelvoXM streams through small scenario lambdas. The
 * memory cases cover buffer growth and shrinking, clamped seeking, little-endian and bit-level
 * reads and writes, line and length-prefixed strings, and copies between streams. They live in one
 * table that runs in order, with a trace naming each case. The file test writes a file, reopens it
 * read-only, creates a missing file, and checks that a stream on an unopenable path reports zero
 * for every operation.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/TestCases.h"
#include "tracker/KelvoXM.h"

namespace {

// Copies the bytes from Data up to Size, ignoring Capacity, so comparisons see only the logical
// content.
std::vector<uint8_t> Content(TKelvoXMStream& S) {
    return std::vector<uint8_t>(S.Data, S.Data + S.Size());
}

// Writes the bytes and then rewinds to 0, so the case's reads start at the first byte; without the
// rewind they would start at the end and return zeros.
void Fill(TKelvoXMStream& S, std::initializer_list<uint8_t> Bytes) {
    std::vector<uint8_t> V(Bytes);
    S.Write(V.data(), static_cast<int32_t>(V.size()));
    S.SetPosition(0);
}

} // namespace

TEST(KelvoXMStream, EdgeCaseTable) {
    std::vector<TCase> Cases = {
        {"capacity grows in 64 KiB steps",
         [] {
             TKelvoXMStream S;
             EXPECT_EQ(S.Capacity, 0);
             S.WriteByte(7);
             EXPECT_EQ(S.Size(), 1);
             // One byte already allocates a full 64 KiB block; the following 65536-byte write
             // needs 65537 in total and so takes a second block.
             EXPECT_EQ(S.Capacity, 65536);
             std::vector<uint8_t> Block(65536, 1);
             S.Write(Block.data(), 65536);
             EXPECT_EQ(S.Capacity, 131072);
             EXPECT_EQ(S.Size(), 65537);
             // Exact sizing drops the block rounding and pulls the position, 65537 before, back to
             // the new end.
             S.SetSizeExact(10);
             EXPECT_EQ(S.Capacity, 10);
             EXPECT_EQ(S.Position(), 10);
             // Size zero releases the buffer entirely rather than keeping an empty block.
             S.SetSize(0);
             EXPECT_EQ(S.Capacity, 0);
             EXPECT_EQ(S.Data, nullptr);
         }},
        {"seeking clamps below and grows with zeros above",
         [] {
             TKelvoXMStream S;
             // A negative target clamps to 0, while a target past the end extends the stream and
             // fills the gap with zeros.
             EXPECT_EQ(S.Seek(-5), 0);
             EXPECT_EQ(S.Seek(100), 100);
             EXPECT_EQ(S.Size(), 100);
             EXPECT_EQ(Content(S), std::vector<uint8_t>(100, 0));
             // Bytes left behind a shrink never reappear.
             S.SetPosition(0);
             std::vector<uint8_t> Ones(50, 0xFF);
             S.Write(Ones.data(), 50);
             // Shrinking to 10 and then seeking out to 40 refills bytes 10..39 with zeros instead
             // of exposing the old 0xFF bytes.
             S.SetSize(10);
             S.Seek(40);
             EXPECT_EQ(S.GetByteAt(9), 0xFF);
             EXPECT_EQ(S.GetByteAt(10), 0);
             EXPECT_EQ(S.GetByteAt(39), 0);
             EXPECT_EQ(S.Position(), 40);
             // Origin 1 is relative to the current position: 40 - 4 = 36.
             EXPECT_EQ(S.SeekFrom(-4, 1), 36);
         }},
        {"reads at the end and little-endian values",
         [] {
             TKelvoXMStream S;
             Fill(S, {1, 2, 3, 4});
             // Little-endian: the first byte is the least significant.
             EXPECT_EQ(S.ReadDWord(), 1u + 2u * 256 + 3u * 65536 + 4u * 16777216);
             uint8_t Byte = 9;
             // At the end, reads of any length, negative included, return 0 bytes, and the typed
             // readers return 0.
             EXPECT_EQ(S.Read(&Byte, 1), 0);
             EXPECT_EQ(S.Read(&Byte, -1), 0);
             EXPECT_EQ(S.ReadByte(), 0);
             EXPECT_EQ(S.ReadWord(), 0);
             uint8_t Two[2];
             // ReadAt asks for 10 bytes at offset 2 but gets only the 2 that exist.
             EXPECT_EQ(S.ReadAt(2, Two, 10), 2);
             EXPECT_EQ(Two[0], 3);
         }},
        {"typed writers",
         [] {
             TKelvoXMStream S;
             S.WriteInt16(-2);
             S.WriteInt32(0x01020304);
             // -1 as a 64-bit value writes eight 0xFF bytes, which read back as two all-ones
             // DWords.
             S.WriteInt64(-1);
             S.WriteBoolean(true);
             EXPECT_EQ(S.WriteByteRepeated(0xAB, 5000), 5000);
             // A negative count writes nothing and returns 0.
             EXPECT_EQ(S.WriteByteRepeated(0xAB, -3), 0);
             S.SetPosition(0);
             EXPECT_EQ(S.ReadWord(), 0xFFFE);
             EXPECT_EQ(S.ReadDWord(), 0x01020304u);
             EXPECT_EQ(S.ReadDWord(), 0xFFFFFFFFu);
             EXPECT_EQ(S.ReadDWord(), 0xFFFFFFFFu);
             EXPECT_EQ(S.ReadByte(), 1);
             EXPECT_EQ(S.Size(), 2 + 4 + 8 + 1 + 5000);
         }},
        {"bit writer, most significant bit first",
         [] {
             TKelvoXMStream S;
             S.WriteBits(5, 3);
             S.WriteBits(1, 5);
             // 5 in 3 bits is 101 and 1 in 5 bits is 00001, giving 10100001 = 161.
             EXPECT_EQ(Content(S), std::vector<uint8_t>({161}));
             TKelvoXMStream T;
             T.WriteBits(1, 1);
             // Flushing pads a partial byte with zero bits, so the single 1 becomes 10000000 =
             // 128; a second flush with nothing pending adds no byte.
             T.FlushBits();
             EXPECT_EQ(Content(T), std::vector<uint8_t>({128}));
             T.FlushBits();
             EXPECT_EQ(T.Size(), 1);
         }},
        {"signed bit fields are sign and magnitude",
         [] {
             TKelvoXMStream S;
             S.WriteSignedBits(-3, 4);
             S.WriteSignedBits(5, 4);
             S.WriteSignedBits(9, 1); // too narrow: nothing written
             // -3 in 4 bits is sign bit 1 with magnitude 011, giving 1011; 5 gives 0101; together
             // they make 0xB5.
             EXPECT_EQ(Content(S), std::vector<uint8_t>({0xB5}));
             S.SetPosition(0);
             EXPECT_EQ(S.ReadSignedBits(4), -3);
             EXPECT_EQ(S.ReadSignedBits(4), 5);
             // One bit leaves no room for a magnitude, so the read returns 0.
             EXPECT_EQ(S.ReadSignedBits(1), 0);
         }},
        {"bit reader crosses bytes and reads zeros past the end",
         [] {
             TKelvoXMStream S;
             Fill(S, {0xA5, 0x0F, 0xF0, 0x3C});
             EXPECT_EQ(S.ReadBits(0), 0u);
             EXPECT_EQ(S.ReadBits(4), 0xAu);
             EXPECT_FALSE(S.ReadBit());
             // After 0xA and a 0 bit, the 11 bits are the remaining 101 of 0x5 followed by all of
             // 0x0F: 0x50F.
             EXPECT_EQ(S.ReadBits(11), 0x50Fu);
             EXPECT_EQ(S.ReadBits(20), 0xF03C0u); // the last 16 bits, then zeros
             EXPECT_EQ(S.ReadBits(25), 0u);
             S.ResetBits();
             S.SetPosition(0);
             // Clearing the bit state and rewinding restarts at byte 0. The 25 bits are 0xA50FF0
             // (24 bits) plus the top bit of 0x3C, which is 0.
             EXPECT_EQ(S.ReadBits(25), 0xA50FF0u << 1);
         }},
        {"lines end at CR or LF runs and at the end",
         [] {
             TKelvoXMStream S;
             Fill(S, {97, 98, 13, 10, 13, 10, 99, 100});
             // The run CR LF CR LF ends one line as a whole, so no empty line appears between ab
             // and cd; the last line ends at the stream's end.
             EXPECT_EQ(S.ReadLine(), "ab");
             EXPECT_EQ(S.ReadLine(), "cd");
             EXPECT_EQ(S.ReadLine(), "");
             TKelvoXMStream T;
             T.WriteLine("");
             // An empty line still gets its CR LF.
             EXPECT_EQ(Content(T), std::vector<uint8_t>({13, 10}));
         }},
        {"strings with lengths",
         [] {
             TKelvoXMStream S;
             S.WriteLengthString("hello");
             S.WriteLengthWideString(u"h\u00e9");
             S.WriteString("");
             S.SetPosition(0);
             EXPECT_EQ(S.ReadString(), "hello");
             EXPECT_EQ(S.ReadWideString(), u"h\u00e9");
             // A length beyond the stream yields what is there, without a huge allocation.
             TKelvoXMStream T;
             Fill(T, {0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y'});
             // The length 0xFFFFFFFF is cut down to the two bytes that remain.
             EXPECT_EQ(T.ReadString(), "xy");
             T.SetPosition(0);
             // Read as wide text, those two bytes form a single 16-bit unit.
             EXPECT_EQ(T.ReadWideString().size(), 1u);
             T.AssignString("abc");
             // AssignString leaves the position at the end, yet ReadAll still returns the whole
             // content, so it reads from the start rather than from the position.
             EXPECT_EQ(T.Position(), 3);
             EXPECT_EQ(T.ReadAll(), "abc");
         }},
        {"seek from the end",
         [] {
             TKelvoXMStream S;
             S.Seek(10);
             // Origin 2 counts back from the end: 10 - 4 = 6. Origin 0 counts from the start, and
             // an unknown origin 9 behaves like 0.
             EXPECT_EQ(S.SeekFrom(4, 2), 6);
             EXPECT_EQ(S.SeekFrom(3, 0), 3);
             EXPECT_EQ(S.SeekFrom(3, 9), 3);
         }},
        {"block copies",
         [] {
             TKelvoXMStream Source;
             for (int I = 0; I < 10000; ++I)
                 Source.WriteByte(static_cast<uint8_t>(I * 7));
             TKelvoXMStream Dest;
             Dest.WriteByte(1);
             // CopyFrom replaces Dest's existing byte with all 10000 source bytes, even though the
             // source position is at its end; AppendFrom then adds them after.
             EXPECT_EQ(Dest.CopyFrom(Source), 10000);
             EXPECT_EQ(Content(Dest), Content(Source));
             EXPECT_EQ(Dest.AppendFrom(Source), 10000);
             EXPECT_EQ(Dest.Size(), 20000);
             Source.SetPosition(9000);
             // CopyBytesFrom reads from the source's current position, so only 10000 - 9000 = 1000
             // bytes are available.
             EXPECT_EQ(Dest.CopyBytesFrom(Source, 5000), 1000); // the source runs short
             EXPECT_EQ(Dest.Size(), 21000);
             Dest.SetByteAt(0, 0x55);
             EXPECT_EQ(Dest.GetByteAt(0), 0x55);
             // SetByteAt and GetByteAt leave the position where it was.
             EXPECT_EQ(Dest.Position(), 21000);
         }},
    };
    for (const auto& Case : Cases) {
        // The trace adds the case name to any failure message raised inside the case.
        SCOPED_TRACE(Case.Name);
        Case.Run();
    }
}

TEST(KelvoXMStream, FileStream) {
    // The process id keeps concurrent runs of the test from sharing a directory.
    auto Dir = std::filesystem::temp_directory_path() / ("plimbo-stream-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    std::string Name = (Dir / "out.bin").string();
    {
        TKelvoXMFileStream Out(Name);
        Out.WriteDWord(0x11223344);
        Out.WriteLine("xy");
        // The four DWord bytes plus x, y, CR and LF give 8.
        EXPECT_EQ(Out.Size(), 8);
        EXPECT_EQ(Out.Position(), 8);
        EXPECT_EQ(Out.Seek(2), 2);
        // Unlike the memory stream, a file stream does not grow on a seek past the end; it keeps
        // and returns its position.
        EXPECT_EQ(Out.Seek(50), 2); // past the end: unchanged
        EXPECT_EQ(Out.Seek(-1), 0);
    }
    {
        // CreateOpen opens an existing file for reading only, so the write returns 0 and Clear
        // leaves the 8 bytes in place.
        std::unique_ptr<TKelvoXMFileStream> In(TKelvoXMFileStream::CreateOpen(Name));
        EXPECT_EQ(In->Size(), 8);
        EXPECT_EQ(In->ReadDWord(), 0x11223344u);
        EXPECT_EQ(In->ReadLine(), "xy");
        EXPECT_EQ(In->Write("z", 1), 0); // read-only
        In->Clear();
        EXPECT_EQ(In->Size(), 8);
        TKelvoXMStream Copy;
        EXPECT_EQ(Copy.CopyFrom(*In), 8);
    }
    std::string Missing = (Dir / "new.bin").string();
    {
        // For a path that does not exist, CreateOpen creates an empty file.
        std::unique_ptr<TKelvoXMFileStream> Created(TKelvoXMFileStream::CreateOpen(Missing));
        EXPECT_EQ(Created->Size(), 0);
    }
    EXPECT_TRUE(std::filesystem::exists(Missing));
    // A path under directories that don't exist cannot be opened, yet the object stays usable and
    // every call reports zero.
    TKelvoXMFileStream Broken((Dir / "no" / "such" / "dir").string());
    EXPECT_EQ(Broken.Write("a", 1), 0);
    EXPECT_EQ(Broken.WriteByteRepeated(0x55, 5000), 0); // counts what reached the file, not what was asked
    EXPECT_EQ(Broken.Size(), 0);
    EXPECT_EQ(Broken.Position(), 0);
    EXPECT_EQ(Broken.ReadByte(), 0);
    std::filesystem::remove_all(Dir);
}
