/*
 * Implements an in-memory byte stream with little-endian integers, length-prefixed strings, text
 * lines and bit-level packing, plus a stream backed by a C FILE handle that supplies its own Read,
 * Write, Seek, Position and Size. The memory stream keeps a malloc'd Data buffer with ContentSize,
 * Capacity and CurrentPosition. Write and Seek grow ContentSize through SetSize, which rounds
 * Capacity up in 64 KiB steps through SetCapacity and Reallocate and zeroes newly added bytes. The
 * typed helpers are built on Read, Write, Seek, Position and Size. Bit reads and bit writes share
 * BitBuffer and BitCount, and bit writing must end with FlushBits.
 */
#include "tracker/KelvoXMStream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace {

// Granule for buffer capacity, so that small writes do not each reallocate.
constexpr int64_t CapacityStep = 65536;

// Rounds up to a multiple of CapacityStep, using 64-bit math: 1 and 65536 become 65536, 65537
// becomes 131072, and 2147483647 becomes 2147483648, which Reallocate then rejects with bad_alloc.
// Zero or negative input gives 0.
int64_t RoundCapacity(int64_t Bytes) {
    if (Bytes <= 0)
        return 0;
    return (Bytes + CapacityStep - 1) / CapacityStep * CapacityStep;
}

} // namespace

TKelvoXMStream::TKelvoXMStream() = default;

TKelvoXMStream::~TKelvoXMStream() {
    std::free(Data);
}

// Frees the buffer and zeroes position, size and capacity. BitBuffer and BitCount are not touched
// here.
void TKelvoXMStream::Clear() {
    std::free(Data);
    Data = nullptr;
    CurrentPosition = 0;
    ContentSize = 0;
    Capacity = 0;
}

// Sets Capacity to exactly Bytes. A value of zero or less frees the buffer. realloc keeps the old
// contents, and if it fails the exception leaves Data and Capacity as they were.
void TKelvoXMStream::Reallocate(int64_t Bytes) {
    // Capacity is an int32 field: a buffer it cannot describe is an allocation failure.
    if (Bytes > INT32_MAX)
        throw std::bad_alloc();
    if (Bytes <= 0) {
        std::free(Data);
        Data = nullptr;
        Capacity = 0;
        return;
    }
    auto* Grown = static_cast<PKelvoXMStreamData>(std::realloc(Data, static_cast<size_t>(Bytes)));
    if (!Grown)
        throw std::bad_alloc();
    // Only the grown tail is zeroed, so bytes beyond any earlier capacity read as zero.
    if (Bytes > Capacity)
        std::memset(Grown + Capacity, 0, static_cast<size_t>(Bytes - Capacity));
    Data = Grown;
    Capacity = static_cast<int32_t>(Bytes);
}

void TKelvoXMStream::SetCapacity(int32_t Bytes) {
    int64_t Rounded = RoundCapacity(Bytes);
    // Skipping the call when the rounded capacity is unchanged avoids a realloc for every size
    // change within the same 64 KiB step.
    if (Rounded == Capacity)
        return;
    Reallocate(Rounded);
}

// Negative sizes become 0, and the position is pulled back to the new end. Shrinking can also drop
// capacity: going from 70000 bytes to 100 reduces Capacity from 131072 to 65536.
void TKelvoXMStream::SetSize(int32_t Bytes) {
    Bytes = std::max(Bytes, 0);
    ContentSize = Bytes;
    if (CurrentPosition > Bytes)
        CurrentPosition = Bytes;
    SetCapacity(Bytes);
}

// Works like SetSize, except that Capacity equals the size exactly, with no rounding.
void TKelvoXMStream::SetSizeExact(int32_t Bytes) {
    Bytes = std::max(Bytes, 0);
    ContentSize = Bytes;
    if (CurrentPosition > Bytes)
        CurrentPosition = Bytes;
    Reallocate(Bytes);
}

int32_t TKelvoXMStream::Read(void* Buffer, int32_t Count) {
    // Returns 0 for a non-positive count or at the end of the data. Otherwise it copies up to the
    // remaining bytes and advances the position by that amount.
    if (Count <= 0 || CurrentPosition >= ContentSize)
        return 0;
    int32_t N = std::min(Count, ContentSize - CurrentPosition);
    std::memcpy(Buffer, Data + CurrentPosition, static_cast<size_t>(N));
    CurrentPosition += N;
    return N;
}

int32_t TKelvoXMStream::ReadAt(int32_t Position, void* Buffer, int32_t Count) {
    // Seek clamps negative positions to 0 and so fails this check. A position past the end extends
    // the stream with zeros, and the Read that follows returns 0.
    if (Seek(Position) != Position)
        return 0;
    return Read(Buffer, Count);
}

int32_t TKelvoXMStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0)
        return 0;
    // The end is computed in 64 bits, so a write past INT32_MAX throws instead of wrapping.
    int64_t End = static_cast<int64_t>(CurrentPosition) + Count;
    if (End > INT32_MAX)
        throw std::bad_alloc();
    // Growing only when the write passes ContentSize. For example, at position 10 with size 12,
    // writing 5 bytes raises the size to 15.
    if (End > ContentSize) {
        int32_t Position = CurrentPosition;
        SetSize(static_cast<int32_t>(End));
        CurrentPosition = Position;
    }
    std::memcpy(Data + CurrentPosition, Buffer, static_cast<size_t>(Count));
    CurrentPosition = static_cast<int32_t>(End);
    return Count;
}

int32_t TKelvoXMStream::Seek(int32_t Position) {
    Position = std::max(Position, 0);
    // Seeking beyond the end enlarges the stream to that size.
    if (Position > ContentSize) {
        int32_t OldSize = ContentSize;
        SetSize(Position);
        // A shrink may have left old bytes behind the size; growth by seeking shows only zeros.
        std::memset(Data + OldSize, 0, static_cast<size_t>(Position - OldSize));
    }
    CurrentPosition = Position;
    return CurrentPosition;
}

int32_t TKelvoXMStream::Position() {
    return CurrentPosition;
}

int32_t TKelvoXMStream::Size() {
    return ContentSize;
}

int32_t TKelvoXMStream::SetPosition(int32_t Position) {
    return Seek(Position);
}

// Origin 1 is relative to the current position. Origin 2 counts back from the end, so with size
// 100 and Offset 10 the target is 90. Any other origin treats Offset as absolute. Targets are
// clamped to the int32 range before Seek.
int32_t TKelvoXMStream::SeekFrom(int32_t Offset, int32_t Origin) {
    auto Target = [](int64_t Value) { return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX)); };
    switch (Origin) {
    case 1:
        return Seek(Target(static_cast<int64_t>(Position()) + Offset));
    case 2:
        return Seek(Target(static_cast<int64_t>(Size()) - Offset));
    default:
        return Seek(Offset);
    }
}

// Copies Count bytes from Source's current position to this stream's position in blocks of
// KelvoXMStreamBlockSize. Remaining drops by a full block even after a short read, so the result
// can be less than Count once Source runs out.
int32_t TKelvoXMStream::CopyBlocks(TKelvoXMStream& Source, int32_t Count) {
    TKelvoXMStreamBuffer Block;
    int32_t Written = 0;
    int64_t Remaining = Count;
    while (Remaining > KelvoXMStreamBlockSize - 1) {
        int32_t Got = Source.Read(Block, KelvoXMStreamBlockSize);
        Written += Write(Block, Got);
        Remaining -= KelvoXMStreamBlockSize;
    }
    if (Remaining > 0) {
        int32_t Got = Source.Read(Block, static_cast<int32_t>(Remaining));
        Written += Write(Block, Got);
    }
    return Written;
}

// Empties this stream and rewinds both streams first, so the result is a full copy of Source.
int32_t TKelvoXMStream::CopyFrom(TKelvoXMStream& Source) {
    Clear();
    SetPosition(0);
    Source.SetPosition(0);
    return CopyBlocks(Source, Source.Size());
}

// Rewinds only Source. The data lands at this stream's current position, which need not be its
// end.
int32_t TKelvoXMStream::AppendFrom(TKelvoXMStream& Source) {
    Source.SetPosition(0);
    return CopyBlocks(Source, Source.Size());
}

int32_t TKelvoXMStream::CopyBytesFrom(TKelvoXMStream& Source, int32_t Count) {
    return CopyBlocks(Source, Count);
}

uint8_t TKelvoXMStream::ReadByte() {
    uint8_t Value = 0;
    // At the end of data this returns 0, which looks the same as a real zero byte.
    if (Read(&Value, 1) != 1)
        return 0;
    return Value;
}

uint16_t TKelvoXMStream::ReadWord() {
    uint16_t Low = ReadByte();
    uint16_t High = ReadByte();
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(Low | (High << 8));
}

uint32_t TKelvoXMStream::ReadDWord() {
    uint32_t Low = ReadWord();
    uint32_t High = ReadWord();
    return Low | (High << 16);
}

std::string TKelvoXMStream::ReadString() {
    // Reads a 32-bit length prefix and then raw bytes. A length of 10 with only 4 bytes left gives
    // a 4-character string.
    uint32_t Length = ReadDWord();
    // Never allocate more than the stream can fill: a length running past the end yields what is there.
    int64_t Left = std::max<int64_t>(0, static_cast<int64_t>(Size()) - Position());
    std::string Result(static_cast<size_t>(std::min<int64_t>(Length, Left)), '\0');
    if (!Result.empty())
        Result.resize(static_cast<size_t>(Read(Result.data(), static_cast<int32_t>(Result.size()))));
    return Result;
}

std::u16string TKelvoXMStream::ReadWideString() {
    uint32_t Length = ReadDWord();
    // Counts the remaining space in 16-bit units, so a lone trailing byte is not read.
    int64_t Left = std::max<int64_t>(0, static_cast<int64_t>(Size()) - Position()) / 2;
    std::u16string Result;
    Result.reserve(static_cast<size_t>(std::min<int64_t>(Length, Left)));
    for (int64_t I = 0; I < std::min<int64_t>(Length, Left); ++I)
        Result.push_back(static_cast<char16_t>(ReadWord()));
    return Result;
}

// Stops at CR or LF and consumes the whole run of CR and LF bytes that follows, so "a\r\n\r\nb"
// yields "a" and then "b" with no empty line. A byte read past the run is stepped back over.
std::string TKelvoXMStream::ReadLine() {
    std::string Line;
    while (Position() < Size()) {
        uint8_t Byte = ReadByte();
        if (Byte == 10 || Byte == 13) {
            while (Position() < Size()) {
                uint8_t Next = ReadByte();
                if (Next != 10 && Next != 13) {
                    SetPosition(Position() - 1);
                    break;
                }
            }
            break;
        }
        Line.push_back(static_cast<char>(Byte));
    }
    return Line;
}

std::string TKelvoXMStream::ReadAll() {
    // Rewinds first and leaves the position at the end.
    Seek(0);
    int32_t Bytes = Size();
    if (Bytes <= 0)
        return std::string();
    std::string Result(static_cast<size_t>(Bytes), '\0');
    Result.resize(static_cast<size_t>(Read(Result.data(), Bytes)));
    return Result;
}

void TKelvoXMStream::WriteByte(uint8_t Value) {
    Write(&Value, 1);
}

void TKelvoXMStream::WriteInt8(int8_t Value) {
    WriteByte(static_cast<uint8_t>(Value));
}

void TKelvoXMStream::WriteWord(uint16_t Value) {
    // Writes the low byte first, matching ReadWord.
    uint8_t Bytes[2] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)};
    Write(Bytes, 2);
}

void TKelvoXMStream::WriteInt16(int16_t Value) {
    WriteWord(static_cast<uint16_t>(Value));
}

void TKelvoXMStream::WriteDWord(uint32_t Value) {
    uint8_t Bytes[4];
    for (int I = 0; I < 4; ++I)
        Bytes[I] = static_cast<uint8_t>(Value >> (8 * I));
    Write(Bytes, 4);
}

void TKelvoXMStream::WriteInt32(int32_t Value) {
    WriteDWord(static_cast<uint32_t>(Value));
}

void TKelvoXMStream::WriteInt64(int64_t Value) {
    uint8_t Bytes[8];
    for (int I = 0; I < 8; ++I)
        Bytes[I] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * I));
    Write(Bytes, 8);
}

void TKelvoXMStream::WriteBoolean(bool Value) {
    WriteByte(Value ? 1 : 0);
}

// Fills with Value one block at a time. A Count of zero or less writes nothing.
int32_t TKelvoXMStream::WriteByteRepeated(uint8_t Value, int32_t Count) {
    int32_t Written = 0;
    uint8_t Block[KelvoXMStreamBlockSize];
    std::memset(Block, Value, sizeof(Block));
    while (Written < Count) {
        int32_t N = std::min(Count - Written, KelvoXMStreamBlockSize);
        int32_t Put = Write(Block, N);
        Written += Put;
        // A short write means the device is full or closed; more blocks would only fail the same way.
        if (Put < N)
            break;
    }
    return Written;
}

void TKelvoXMStream::WriteString(const std::string& Value) {
    if (!Value.empty())
        Write(Value.data(), static_cast<int32_t>(Value.size()));
}

void TKelvoXMStream::WriteLengthString(const std::string& Value) {
    // The length is truncated to 32 bits, and the layout matches ReadString.
    WriteDWord(static_cast<uint32_t>(Value.size()));
    WriteString(Value);
}

void TKelvoXMStream::WriteLengthWideString(const std::u16string& Value) {
    WriteDWord(static_cast<uint32_t>(Value.size()));
    for (char16_t Character : Value)
        WriteWord(static_cast<uint16_t>(Character));
}

void TKelvoXMStream::WriteLine(const std::string& Value) {
    WriteString(Value);
    // The CR LF ending is consumed as a single break by ReadLine.
    Write("\r\n", 2);
}

// Leaves the position at the end of the new content.
void TKelvoXMStream::AssignString(const std::string& Value) {
    Clear();
    WriteString(Value);
}

// Seeking past the end here grows the stream with zeros before the read. The caller's position is
// restored afterward.
uint8_t TKelvoXMStream::GetByteAt(int32_t Position) {
    int32_t Saved = this->Position();
    Seek(Position);
    uint8_t Value = ReadByte();
    Seek(Saved);
    return Value;
}

void TKelvoXMStream::SetByteAt(int32_t Position, uint8_t Value) {
    int32_t Saved = this->Position();
    Seek(Position);
    WriteByte(Value);
    Seek(Saved);
}

void TKelvoXMStream::ResetBits() {
    BitBuffer = 0;
    BitCount = 0;
}

// Reads bits most significant first. With byte 0xB4 (10110100), ReadBits(3) leaves BitCount at 5
// and returns 5 (101), and a following ReadBits(5) returns 20 (10100).
uint32_t TKelvoXMStream::ReadBits(uint8_t Count) {
    // More than 25 bits at once would push unread bits out of the 32-bit buffer.
    Count = std::min<uint8_t>(Count, 25);
    while (BitCount < Count) {
        BitBuffer = (BitBuffer << 8) | ReadByte();
        BitCount = static_cast<uint8_t>(BitCount + 8);
    }
    BitCount = static_cast<uint8_t>(BitCount - Count);
    return (BitBuffer >> BitCount) & ((uint32_t{1} << Count) - 1);
}

bool TKelvoXMStream::ReadBit() {
    return ReadBits(1) != 0;
}

// Uses sign-magnitude: one sign bit, then Count-1 magnitude bits. A Count below 2 reads nothing
// and returns 0.
int32_t TKelvoXMStream::ReadSignedBits(uint8_t Count) {
    if (Count < 2)
        return 0;
    bool Negative = ReadBits(1) != 0;
    int32_t Magnitude = static_cast<int32_t>(ReadBits(static_cast<uint8_t>(Count - 1)));
    return Negative ? -Magnitude : Magnitude;
}

void TKelvoXMStream::WriteBits(uint32_t Value, uint8_t Count) {
    Count = std::min<uint8_t>(Count, 25);
    if (Count == 0)
        return;
    // Appends the low Count bits of Value. Every full byte is then emitted, highest bits first.
    BitBuffer = (BitBuffer << Count) | (Value & ((uint32_t{1} << Count) - 1));
    BitCount = static_cast<uint8_t>(BitCount + Count);
    while (BitCount > 7) {
        WriteByte(static_cast<uint8_t>(BitBuffer >> (BitCount - 8)));
        BitCount = static_cast<uint8_t>(BitCount - 8);
    }
}

void TKelvoXMStream::WriteBit(bool Value) {
    WriteBits(Value ? 1 : 0, 1);
}

void TKelvoXMStream::WriteSignedBits(int32_t Value, uint8_t Count) {
    if (Count < 2)
        return;
    // For example, -3 with Count 4 writes sign 1 and then 011, giving 1011.
    uint32_t Magnitude = Value < 0 ? 0u - static_cast<uint32_t>(Value) : static_cast<uint32_t>(Value);
    WriteBits(Value < 0 ? 1 : 0, 1);
    WriteBits(Magnitude, static_cast<uint8_t>(Count - 1));
}

void TKelvoXMStream::FlushBits() {
    // Pads the partial byte with zeros in its low bits: three pending bits 101 become 0xA0.
    if (BitCount > 0)
        WriteByte(static_cast<uint8_t>(BitBuffer << (8 - BitCount)));
    ResetBits();
}

// File stream.

TKelvoXMFileStream::TKelvoXMFileStream(const std::string& FileName)
    : Handle(std::fopen(FileName.c_str(), "wb")), Writable(true) {}

// Opens an existing file read-only. Otherwise it creates the file for writing. If both opens fail,
// Handle is null, and each member below then returns 0.
TKelvoXMFileStream* TKelvoXMFileStream::CreateOpen(const std::string& FileName) {
    std::FILE* File = std::fopen(FileName.c_str(), "rb");
    if (File)
        return new TKelvoXMFileStream(File, false);
    return new TKelvoXMFileStream(std::fopen(FileName.c_str(), "wb"), true);
}

TKelvoXMFileStream::~TKelvoXMFileStream() {
    if (Handle)
        std::fclose(Handle);
}

int32_t TKelvoXMFileStream::Read(void* Buffer, int32_t Count) {
    if (!Handle || Count <= 0)
        return 0;
    size_t Got = std::fread(Buffer, 1, static_cast<size_t>(Count), Handle);
    // On a stream error this returns 0 and clears the error flag, so later calls start fresh. At
    // end of file the count can be short.
    if (std::ferror(Handle)) {
        std::clearerr(Handle);
        return 0;
    }
    return static_cast<int32_t>(Got);
}

int32_t TKelvoXMFileStream::Write(const void* Buffer, int32_t Count) {
    if (!Handle || Count <= 0)
        return 0;
    // Returns 0 on a stream error instead of a partial count.
    size_t Put = std::fwrite(Buffer, 1, static_cast<size_t>(Count), Handle);
    if (std::ferror(Handle)) {
        std::clearerr(Handle);
        return 0;
    }
    return static_cast<int32_t>(Put);
}

int32_t TKelvoXMFileStream::Seek(int32_t Position) {
    if (!Handle || Position < 0)
        return 0;
    // A target beyond the current file size is not applied, and the unchanged position is
    // returned.
    if (Position <= Size() && std::fseek(Handle, Position, SEEK_SET) != 0)
        return 0;
    return this->Position();
}

int32_t TKelvoXMFileStream::Position() {
    if (!Handle)
        return 0;
    long Where = std::ftell(Handle);
    // Positions that cannot fit in int32 are reported as 0.
    if (Where < 0 || Where > INT32_MAX)
        return 0;
    return static_cast<int32_t>(Where);
}

int32_t TKelvoXMFileStream::Size() {
    if (!Handle)
        return 0;
    // Flushes pending buffered writes first, so that fstat counts them.
    if (Writable)
        std::fflush(Handle);
    struct stat Info;
    if (fstat(fileno(Handle), &Info) != 0 || Info.st_size > INT32_MAX)
        return 0;
    return static_cast<int32_t>(Info.st_size);
}
