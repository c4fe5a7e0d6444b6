/*
 * Declares an in-memory byte stream and a file stream derived from it. The file stream overrides
 * only the five virtual primitives (Read, Write, Seek, Position and Size). Clear, ReadAt and every
 * non-virtual helper keep the base class's definitions. The bit reader and writer keep their state
 * in two public fields, so a stream's bit reads and writes share one accumulator.
 */
#pragma once
// Byte streams of the tracker module: a growable memory stream with typed little-endian reads and writes,
// length-prefixed and line strings and an MSB-first bit reader/writer, and a file stream with the same
// interface.
#include <cstdint>
#include <cstdio>
#include <string>

using TKelvoXMStreamData = uint8_t[];
using PKelvoXMStreamData = uint8_t*;

constexpr int32_t KelvoXMStreamBlockSize = 4096;
using TKelvoXMStreamBuffer = uint8_t[KelvoXMStreamBlockSize];
using PKelvoStreamBuffer = TKelvoXMStreamBuffer*;

class TKelvoXMStream {
public:
    TKelvoXMStream();
    virtual ~TKelvoXMStream();
    // Copying is deleted, so two stream objects cannot end up holding the same Data pointer
    // through a copy or an assignment.
    TKelvoXMStream(const TKelvoXMStream&) = delete;
    TKelvoXMStream& operator=(const TKelvoXMStream&) = delete;

    virtual void Clear();
    virtual int32_t Read(void* Buffer, int32_t Count);
    virtual int32_t ReadAt(int32_t Position, void* Buffer, int32_t Count);
    virtual int32_t Write(const void* Buffer, int32_t Count);
    virtual int32_t Seek(int32_t Position);
    virtual int32_t Position();
    virtual int32_t Size();

    int32_t SetPosition(int32_t Position);
    int32_t SeekFrom(int32_t Offset, int32_t Origin);
    void SetCapacity(int32_t Bytes);
    void SetSize(int32_t Bytes);
    void SetSizeExact(int32_t Bytes);

    int32_t CopyFrom(TKelvoXMStream& Source);
    int32_t AppendFrom(TKelvoXMStream& Source);
    int32_t CopyBytesFrom(TKelvoXMStream& Source, int32_t Count);

    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadDWord();
    std::string ReadString();
    std::u16string ReadWideString();
    std::string ReadLine();
    std::string ReadAll();

    void WriteByte(uint8_t Value);
    void WriteInt8(int8_t Value);
    void WriteWord(uint16_t Value);
    void WriteInt16(int16_t Value);
    void WriteDWord(uint32_t Value);
    void WriteInt32(int32_t Value);
    void WriteInt64(int64_t Value);
    void WriteBoolean(bool Value);
    int32_t WriteByteRepeated(uint8_t Value, int32_t Count);
    void WriteString(const std::string& Value);
    void WriteLengthString(const std::string& Value);
    void WriteLengthWideString(const std::u16string& Value);
    void WriteLine(const std::string& Value);
    void AssignString(const std::string& Value);

    uint8_t GetByteAt(int32_t Position);
    void SetByteAt(int32_t Position, uint8_t Value);

    void ResetBits();
    uint32_t ReadBits(uint8_t Count);
    bool ReadBit();
    int32_t ReadSignedBits(uint8_t Count);
    void WriteBits(uint32_t Value, uint8_t Count);
    void WriteBit(bool Value);
    void WriteSignedBits(int32_t Value, uint8_t Count);
    void FlushBits();

    // These fields are public, so callers can read or change them directly without going through
    // the methods.
    int32_t CurrentPosition = 0;
    int32_t ContentSize = 0;
    int32_t Capacity = 0;
    PKelvoXMStreamData Data = nullptr;
    // BitBuffer and BitCount hold the partial bits between ReadBits/WriteBits calls; ResetBits and
    // FlushBits act on this shared state.
    uint32_t BitBuffer = 0;
    uint8_t BitCount = 0;

private:
    // Reallocate takes an int64_t byte count, so a size computed past the int32_t range reaches it
    // without wrapping first.
    void Reallocate(int64_t Bytes);
    int32_t CopyBlocks(TKelvoXMStream& Source, int32_t Count);
};

class TKelvoXMFileStream : public TKelvoXMStream {
public:
    // Creates the named file, or truncates it, for writing.
    explicit TKelvoXMFileStream(const std::string& FileName);
    // Opens an existing file for reading; creates it empty when that fails.
    static TKelvoXMFileStream* CreateOpen(const std::string& FileName);
    // Clear and ReadAt are not overridden here, so on a file stream they run the base
    // TKelvoXMStream versions.
    ~TKelvoXMFileStream() override;

    int32_t Read(void* Buffer, int32_t Count) override;
    int32_t Write(const void* Buffer, int32_t Count) override;
    int32_t Seek(int32_t Position) override;
    int32_t Position() override;
    int32_t Size() override;

private:
    // This constructor is private, so only CreateOpen and other members can wrap an already opened
    // handle.
    TKelvoXMFileStream(std::FILE* Handle, bool Writable) : Handle(Handle), Writable(Writable) {}
    std::FILE* Handle = nullptr;
    // Records whether the handle was opened in a writing mode.
    bool Writable = false;
};
