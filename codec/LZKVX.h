#pragma once
#include <cstdint>

// LZKVX packed files: a little-endian u32 unpacked size followed by the bytes of a carry-less binary range coder.
// Each step after the first three literals predicts one earlier position from a hash of the three preceding bytes;
// a match copies from there (it carries a length but no offset), otherwise a literal is coded in the context of the
// previous literal byte.

// Progress callback: (unpacked bytes done, total unpacked bytes).
using TLZKVXCompressStatusHook = void (*)(uint32_t Done, uint32_t Total);

constexpr int kLZKVXShift = 5; // adaptation rate of every probability
constexpr uint16_t kLZKVXProbabilityOne = 2048;

// Adaptive probabilities of a 1 bit in units of 1/4096.
struct TLZKVXModel {
    uint16_t Literal[257][256]; // [context][bit-tree node]; context 256 follows a match or starts the stream
    uint16_t Length[16];        // [bit-tree node] of the 4-bit length slot
    uint16_t MatchFlag[32];     // [history of the last five flags]
};

// Range coder state shared by the encoder and the decoder.
struct TLZKVXCoder {
    const uint8_t* Input = nullptr; // decoder: the coded bytes
    uint8_t* Output = nullptr;      // encoder: malloc'ed block that grows in steps of 64 KiB
    uint32_t Position = 0;          // next byte to read or write
    uint32_t Size = 0;              // decoder: bytes available; encoder: capacity of Output
    uint32_t Code = 0;
    uint32_t Low = 0;
    uint32_t High = 0xFFFFFFFFu;
    uint32_t LiteralContext = 256;
    uint32_t MatchHistory = 0;
    bool Overrun = false; // the decoder asked for a byte past the end of its input
    TLZKVXModel* Model = nullptr;
};

// Resets the coder and every probability of Model; with ReadCode the decoder loads its first four code bytes.
void LZKVXInitDecoder(TLZKVXCoder& Coder, TLZKVXModel& Model, const uint8_t* Input, uint32_t Size, bool ReadCode);
uint8_t LZKVXReadByte(TLZKVXCoder& Coder); // 0 past the end, and sets Overrun
void LZKVXNormalizeDecoder(TLZKVXCoder& Coder);
uint32_t LZKVXDecodeBit(TLZKVXCoder& Coder, uint16_t& Probability, int Shift);
uint32_t LZKVXDecodeDirectBit(TLZKVXCoder& Coder);
uint32_t LZKVXDecodeDirectBits(TLZKVXCoder& Coder, int Count);
uint8_t LZKVXDecodeLiteral(TLZKVXCoder& Coder);
// Stops adding repeat slots once the length exceeds Limit or the input has run out, so damaged input cannot spin here.
uint32_t LZKVXDecodeLength(TLZKVXCoder& Coder, uint32_t Limit = 0xFFFFFFFFu);
uint32_t LZKVXDecodeMatchFlag(TLZKVXCoder& Coder);
void LZKVXResetLiteralContext(TLZKVXCoder& Coder);

// The encoder owns Coder.Output (malloc'ed, initial capacity Capacity) until the caller takes it.
void LZKVXInitEncoder(TLZKVXCoder& Coder, TLZKVXModel& Model, uint32_t Capacity);
void LZKVXWriteByte(TLZKVXCoder& Coder, uint8_t Value);
void LZKVXNormalizeEncoder(TLZKVXCoder& Coder);
void LZKVXEncodeBit(TLZKVXCoder& Coder, uint16_t& Probability, uint32_t Bit, int Shift);
void LZKVXEncodeDirectBit(TLZKVXCoder& Coder, uint32_t Bit);
void LZKVXEncodeDirectBits(TLZKVXCoder& Coder, uint32_t Value, int Count);
void LZKVXEncodeLiteral(TLZKVXCoder& Coder, uint8_t Value);
void LZKVXEncodeLength(TLZKVXCoder& Coder, uint32_t Length); // Length >= 3
void LZKVXEncodeMatchFlag(TLZKVXCoder& Coder, uint32_t Flag);
void LZKVXFlushEncoder(TLZKVXCoder& Coder);

// Unpacks SourceSize bytes at Source into a newly malloc'ed block of exactly N bytes (N from the stream's header),
// stores it in Dest and returns N; the caller releases Dest with free(). Returns 0 with Dest null when SourceSize is
// below 5, when N is 0, when N exceeds MaxUnpackedSize (checked before anything is allocated), and when the stream
// proves damaged: the decoder asks for a coded byte past the end of Source (a stream made by LZKVXCompress is read
// exactly to its last byte) or a match would run past N bytes. Damaged input therefore never loops without end and
// never makes the block larger than N.
uint32_t LZKVXDecompress(const void* Source, void*& Dest, uint32_t SourceSize, TLZKVXCompressStatusHook Hook = nullptr,
                         uint32_t MaxUnpackedSize = 0xFFFFFFFFu);

// Packs SourceSize bytes at Source into a newly malloc'ed block, stores it in Dest and returns the packed size
// (4 + coded bytes); the block's capacity may be larger. Returns 0 and leaves Dest unchanged when SourceSize is 0.
// The caller releases Dest with free().
uint32_t LZKVXCompress(const void* Source, void*& Dest, uint32_t SourceSize, TLZKVXCompressStatusHook Hook = nullptr);

// Value / 2^Shift truncated toward zero.
int32_t LZKVXShiftRightSigned(int32_t Value, int Shift);
