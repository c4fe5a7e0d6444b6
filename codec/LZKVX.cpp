/*
 * Compresses and decompresses byte blocks with an LZ scheme in which every decision is range-coded
 * with adaptive 12-bit probabilities. A block is a 4-byte little-endian unpacked size followed by
 * the coder stream. The first three bytes are literals. At each later position, a hash of the
 * three preceding bytes finds the last position with that hash; only if one exists is a match flag
 * coded, with a length when it is set, and a literal follows unless the output is full. Encoder
 * and decoder rebuild the same table and model from the bytes produced so far, so both must take
 * every decision in the same order.
 */
#include "codec/LZKVX.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Slot s covers lengths kMaxLength[s-1]+1 to kMaxLength[s] (slot 0 is just 3), with kExtraBits[s]
// raw bits picking within that range; e.g. slot 10 covers 21 to 28 with 3 bits. Index 15 is the
// repeat slot, and its entries are never used for a length.
constexpr uint32_t kMaxLength[16] = {3, 4, 5, 6, 7, 8, 10, 12, 16, 20, 28, 36, 52, 68, 100, 100};
constexpr int kExtraBits[16] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 0};
constexpr uint32_t kSlotRepeat = 15;
// A repeat adds 98 rather than 100, so any length above 100 leaves a rest of at least 3 that fits
// a real slot; e.g. 250 becomes two repeats and 54, which is slot 13 with extra value 1.
constexpr uint32_t kSlotRepeatLength = 98;
// One entry for each 16-bit value of HashAt.
constexpr uint32_t kPredictionEntries = 65536;
constexpr uint32_t kInitialCapacityLimit = 262144;
constexpr uint32_t kCapacityStep = 65536;

// Reads the three bytes before i, so i must be at least 3; this is why both loops code the first
// three bytes as literals.
inline uint32_t HashAt(const uint8_t* b, uint32_t i) {
    return (uint32_t(b[i - 3]) ^ (uint32_t(b[i - 2]) << 7) ^ (uint32_t(b[i - 1]) << 11)) & 0xFFFFu;
}

inline void ResetModel(TLZKVXModel& m) {
    // 257 literal rows of 256 bit-tree nodes: one row per previous byte, plus row 256 for the byte
    // after a match.
    std::fill_n(&m.Literal[0][0], 257 * 256, kLZKVXProbabilityOne);
    std::fill_n(m.Length, 16, kLZKVXProbabilityOne);
    std::fill_n(m.MatchFlag, 32, kLZKVXProbabilityOne);
}

// The bodies below are shared by the exported coder operations and the two main loops, which inline them.

inline uint8_t ReadByte(TLZKVXCoder& c) {
    // Past the end it supplies zeros and sets Overrun instead of failing, so callers check Overrun
    // after decoding.
    if (c.Position < c.Size) {
        return c.Input[c.Position++];
    }
    c.Overrun = true;
    return 0;
}

inline void NormalizeDecoder(TLZKVXCoder& c) {
    // Shifts out the top byte while Low and High agree on it, pulling one input byte into Code for
    // each one that NormalizeEncoder wrote.
    while (((c.Low ^ c.High) & 0xFF000000u) == 0) {
        c.Low <<= 8;
        c.High = (c.High << 8) | 0xFFu;
        c.Code = (c.Code << 8) | ReadByte(c);
    }
}

inline uint32_t DecodeBit(TLZKVXCoder& c, uint16_t& p, int shift) {
    // Branch-free: on poorly compressible data the bit is a coin toss, and a mispredicted branch costs more than
    // computing both outcomes.
    const uint32_t prob = p;
    // The interval splits at bound in the ratio p/4096. The part up to bound stands for bit 1, so
    // p is the 12-bit chance of a 1. The mask is all ones for a 1, which picks the new High and
    // the step towards 4095, and all zeros for a 0, which picks the new Low and the step towards
    // 0, as in EncodeBit.
    const uint32_t bound = c.Low + ((c.High - c.Low) >> 12) * prob;
    const uint32_t bit = c.Code <= bound ? 1u : 0u;
    const uint32_t mask = 0u - bit;
    c.High = (bound & mask) | (c.High & ~mask);
    c.Low = ((bound + 1) & ~mask) | (c.Low & mask);
    p = uint16_t(prob + (((4095u - prob) >> shift) & mask) - ((prob >> shift) & ~mask));
    NormalizeDecoder(c);
    return bit;
}

inline uint32_t DecodeDirectBit(TLZKVXCoder& c) {
    const uint32_t mid = c.Low + ((c.High - c.Low) >> 1);
    uint32_t bit;
    if (c.Code <= mid) {
        c.High = mid;
        bit = 1;
    } else {
        c.Low = mid + 1;
        bit = 0;
    }
    NormalizeDecoder(c);
    return bit;
}

inline uint32_t DecodeDirectBits(TLZKVXCoder& c, int count) {
    uint32_t value = 0;
    for (int k = 0; k < count; ++k) {
        value = (value << 1) | DecodeDirectBit(c);
    }
    return value;
}

inline uint8_t DecodeLiteral(TLZKVXCoder& c) {
    // The row is the previous literal, or 256 after a match. node walks the tree from 1 and ends
    // in 256..511, so node - 256 is the byte, and that byte becomes the next context.
    uint16_t* probabilities = c.Model->Literal[c.LiteralContext];
    // The eight levels of the bit tree lie on different cache lines of a 512-byte row; ask for the deeper ones now so
    // their misses overlap instead of following one another.
    for (int line = 1; line < 8; ++line) {
        // 32 entries of 2 bytes is 64 bytes, one step per tree level.
        __builtin_prefetch(probabilities + 32 * line);
    }
    uint32_t node = 1;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        node = (node << 1) | DecodeBit(c, probabilities[node], kLZKVXShift);
    }
    c.LiteralContext = node - 256;
    return uint8_t(node - 256);
}

inline uint32_t DecodeSlot(TLZKVXCoder& c) {
    uint32_t node = 1;
    while (node < 16) {
        node = (node << 1) | DecodeBit(c, c.Model->Length[node], kLZKVXShift);
    }
    return node - 16;
}

inline uint32_t DecodeLength(TLZKVXCoder& c, uint32_t limit) {
    uint64_t total = 0;
    uint32_t slot = DecodeSlot(c);
    // Each repeat adds 98. It stops early once the total exceeds limit or the input has run out,
    // so corrupt data cannot repeat without end; the caller rejects a length above its space and
    // sees Overrun on its next step.
    while (slot == kSlotRepeat) {
        total += kSlotRepeatLength;
        if (total > limit || c.Overrun) {
            return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
        }
        slot = DecodeSlot(c);
    }
    if (kExtraBits[slot] == 0) {
        total += kMaxLength[slot];
    } else {
        // Starts just above the previous slot's maximum; e.g. slot 8 with extra value 2 gives 12 +
        // 1 + 2 = 15.
        total += kMaxLength[slot - 1] + 1 + DecodeDirectBits(c, kExtraBits[slot]);
    }
    return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

inline uint32_t DecodeMatchFlag(TLZKVXCoder& c) {
    // The context is the last five flags, newest in bit 0. A set flag also moves literals to row
    // 256.
    const uint32_t flag = DecodeBit(c, c.Model->MatchFlag[c.MatchHistory], kLZKVXShift);
    c.MatchHistory = ((c.MatchHistory << 1) | flag) & 31;
    if (flag) {
        c.LiteralContext = 256;
    }
    return flag;
}

inline void WriteByte(TLZKVXCoder& c, uint8_t value) {
    if (c.Position >= c.Size) {
        // Growth that would take Size past 2^32 - 1 is reported like a failed allocation.
        if (c.Size > 0xFFFFFFFFu - kCapacityStep) {
            throw std::bad_alloc();
        }
        auto* grown = static_cast<uint8_t*>(std::realloc(c.Output, size_t(c.Size) + kCapacityStep));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        c.Output = grown;
        c.Size += kCapacityStep;
    }
    c.Output[c.Position++] = value;
}

inline void NormalizeEncoder(TLZKVXCoder& c) {
    while (((c.Low ^ c.High) & 0xFF000000u) == 0) {
        // Low and High share this top byte, so it can no longer change and is written out.
        WriteByte(c, uint8_t(c.High >> 24));
        c.Low <<= 8;
        c.High = (c.High << 8) | 0xFFu;
    }
}

inline void EncodeBit(TLZKVXCoder& c, uint16_t& p, uint32_t bit, int shift) {
    // Same split and probability update as DecodeBit, written with branches.
    const uint32_t bound = c.Low + ((c.High - c.Low) >> 12) * p;
    if (bit) {
        c.High = bound;
        p = uint16_t(p + ((4095u - p) >> shift));
    } else {
        c.Low = bound + 1;
        p = uint16_t(p - (p >> shift));
    }
    NormalizeEncoder(c);
}

inline void EncodeDirectBit(TLZKVXCoder& c, uint32_t bit) {
    const uint32_t mid = c.Low + ((c.High - c.Low) >> 1);
    if (bit) {
        c.High = mid;
    } else {
        c.Low = mid + 1;
    }
    NormalizeEncoder(c);
}

inline void EncodeDirectBits(TLZKVXCoder& c, uint32_t value, int count) {
    for (int k = count - 1; k >= 0; --k) {
        EncodeDirectBit(c, (value >> k) & 1);
    }
}

inline void EncodeLiteral(TLZKVXCoder& c, uint8_t value) {
    uint16_t* probabilities = c.Model->Literal[c.LiteralContext];
    uint32_t node = 1;
    for (int k = 7; k >= 0; --k) {
        const uint32_t bit = (value >> k) & 1;
        EncodeBit(c, probabilities[node], bit, kLZKVXShift);
        node = (node << 1) | bit;
    }
    c.LiteralContext = value;
}

inline void EncodeSlot(TLZKVXCoder& c, uint32_t slot) {
    uint32_t node = 1;
    for (int k = 3; k >= 0; --k) {
        const uint32_t bit = (slot >> k) & 1;
        EncodeBit(c, c.Model->Length[node], bit, kLZKVXShift);
        node = (node << 1) | bit;
    }
}

inline void EncodeLength(TLZKVXCoder& c, uint32_t length) {
    // Takes off repeats of 98 until the length is at most 100, the maximum of slot 14.
    while (length > kMaxLength[14]) {
        EncodeSlot(c, kSlotRepeat);
        length -= kSlotRepeatLength;
    }
    uint32_t slot = 0;
    // Finds the first slot whose maximum reaches the length; e.g. 15 gives slot 8 (13 to 16).
    while (kMaxLength[slot] < length) {
        ++slot;
    }
    EncodeSlot(c, slot);
    if (kExtraBits[slot] > 0) {
        // Only slots 6 to 14 carry extra bits, so slot - 1 is always a valid index here.
        EncodeDirectBits(c, length - kMaxLength[slot - 1] - 1, kExtraBits[slot]);
    }
}

inline void EncodeMatchFlag(TLZKVXCoder& c, uint32_t flag) {
    EncodeBit(c, c.Model->MatchFlag[c.MatchHistory], flag, kLZKVXShift);
    c.MatchHistory = ((c.MatchHistory << 1) | flag) & 31;
    if (flag) {
        c.LiteralContext = 256;
    }
}

inline void FlushEncoder(TLZKVXCoder& c) {
    // Ends the stream with the four bytes of High, most significant first. High lies in the final
    // interval, so the decoder's last comparisons yield the same bits.
    for (int k = 3; k >= 0; --k) {
        WriteByte(c, uint8_t(c.High >> (8 * k)));
    }
}

struct FreeDeleter {
    // calloc'd memory must be released with std::free, not with unique_ptr's default delete[].
    void operator()(void* p) const { std::free(p); }
};
using PredictionTable = std::unique_ptr<uint32_t[], FreeDeleter>;

// Entries hold position + 1, so the empty table is all zero and calloc hands it out without a fill pass.
PredictionTable NewPredictionTable() {
    auto* table = static_cast<uint32_t*>(std::calloc(kPredictionEntries, sizeof(uint32_t)));
    if (table == nullptr) {
        throw std::bad_alloc();
    }
    return PredictionTable(table);
}

// Runs every step of the stream into out[0..n); false when the input proves damaged.
bool DecodeSteps(TLZKVXCoder& coder, uint8_t* out, uint32_t n, uint32_t* table, TLZKVXCompressStatusHook hook) {
    // A local copy whose address never escapes lets the compiler keep the coder in registers; through the reference
    // every byte stored to out would force it back to memory.
    TLZKVXCoder c = coder;
    uint32_t i = 0;
    // n may be below 3, in which case the whole output is literals.
    const uint32_t first = std::min<uint32_t>(3, n);
    for (; i < first; ++i) {
        out[i] = DecodeLiteral(c);
    }
    while (i < n) {
        // Every step reads at least one bit, and every few thousand bits read a byte, so this ends the loop on
        // truncated or corrupt input long before any unbounded amount of work.
        if (c.Overrun) {
            coder = c;
            return false;
        }
        if (hook != nullptr) {
            hook(i, n);
        }
        // Same hash and table update as the encoder at this position, so both see the same entry.
        // Entry 0 means no earlier position had this hash, and then no flag is coded.
        const uint32_t h = HashAt(out, i);
        const uint32_t entry = table[h];
        table[h] = i + 1;
        if (entry != 0 && DecodeMatchFlag(c)) {
            const uint32_t pred = entry - 1;
            const uint32_t remaining = n - i;
            const uint32_t length = DecodeLength(c, remaining);
            // A length running past the end of out proves the data is damaged.
            if (length > remaining) {
                coder = c;
                return false;
            }
            const uint8_t* from = out + pred;
            uint8_t* to = out + i;
            // When the match starts fewer than length bytes back, the byte loop reads bytes it has
            // just written, repeating the pattern; e.g. pred = i - 1 with length 5 gives five
            // copies of out[i-1].
            if (i - pred >= length) {
                std::memcpy(to, from, length);
            } else {
                for (uint32_t k = 0; k < length; ++k) {
                    to[k] = from[k];
                }
            }
            // Positions inside a match are not entered in the table, in either coder.
            i += length;
            if (i >= n) {
                break;
            }
        }
        out[i++] = DecodeLiteral(c);
    }
    // The coder state is handed back on every exit. A final Overrun means the stream needed bytes
    // past the input.
    coder = c;
    return !c.Overrun;
}

} // namespace

void LZKVXInitDecoder(TLZKVXCoder& Coder, TLZKVXModel& Model, const uint8_t* Input, uint32_t Size, bool ReadCode) {
    Coder = TLZKVXCoder{};
    Coder.Input = Input;
    // A null Input gives Size 0, so every read overruns. With ReadCode, the first four bytes
    // become Code, most significant first.
    Coder.Size = Input != nullptr ? Size : 0;
    Coder.Model = &Model;
    ResetModel(Model);
    if (ReadCode) {
        for (int k = 0; k < 4; ++k) {
            Coder.Code = (Coder.Code << 8) | ReadByte(Coder);
        }
    }
}

uint8_t LZKVXReadByte(TLZKVXCoder& Coder) {
    return ReadByte(Coder);
}
void LZKVXNormalizeDecoder(TLZKVXCoder& Coder) {
    NormalizeDecoder(Coder);
}
uint32_t LZKVXDecodeBit(TLZKVXCoder& Coder, uint16_t& Probability, int Shift) {
    return DecodeBit(Coder, Probability, Shift);
}
uint32_t LZKVXDecodeDirectBit(TLZKVXCoder& Coder) {
    return DecodeDirectBit(Coder);
}
uint32_t LZKVXDecodeDirectBits(TLZKVXCoder& Coder, int Count) {
    return DecodeDirectBits(Coder, Count);
}
uint8_t LZKVXDecodeLiteral(TLZKVXCoder& Coder) {
    return DecodeLiteral(Coder);
}
uint32_t LZKVXDecodeLength(TLZKVXCoder& Coder, uint32_t Limit) {
    return DecodeLength(Coder, Limit);
}
uint32_t LZKVXDecodeMatchFlag(TLZKVXCoder& Coder) {
    return DecodeMatchFlag(Coder);
}
void LZKVXResetLiteralContext(TLZKVXCoder& Coder) {
    // Row 256 is the same context a match switches to.
    Coder.LiteralContext = 256;
}

void LZKVXInitEncoder(TLZKVXCoder& Coder, TLZKVXModel& Model, uint32_t Capacity) {
    Coder = TLZKVXCoder{};
    Coder.Model = &Model;
    ResetModel(Model);
    // At least 4 bytes, so the size header fits before any growth.
    Coder.Size = std::max<uint32_t>(Capacity, 4);
    Coder.Output = static_cast<uint8_t*>(std::malloc(Coder.Size));
    if (Coder.Output == nullptr) {
        throw std::bad_alloc();
    }
}

void LZKVXWriteByte(TLZKVXCoder& Coder, uint8_t Value) {
    WriteByte(Coder, Value);
}
void LZKVXNormalizeEncoder(TLZKVXCoder& Coder) {
    NormalizeEncoder(Coder);
}
void LZKVXEncodeBit(TLZKVXCoder& Coder, uint16_t& Probability, uint32_t Bit, int Shift) {
    EncodeBit(Coder, Probability, Bit, Shift);
}
void LZKVXEncodeDirectBit(TLZKVXCoder& Coder, uint32_t Bit) {
    EncodeDirectBit(Coder, Bit);
}
void LZKVXEncodeDirectBits(TLZKVXCoder& Coder, uint32_t Value, int Count) {
    EncodeDirectBits(Coder, Value, Count);
}
void LZKVXEncodeLiteral(TLZKVXCoder& Coder, uint8_t Value) {
    EncodeLiteral(Coder, Value);
}
void LZKVXEncodeLength(TLZKVXCoder& Coder, uint32_t Length) {
    EncodeLength(Coder, Length);
}
void LZKVXEncodeMatchFlag(TLZKVXCoder& Coder, uint32_t Flag) {
    EncodeMatchFlag(Coder, Flag);
}
void LZKVXFlushEncoder(TLZKVXCoder& Coder) {
    FlushEncoder(Coder);
}

uint32_t LZKVXDecompress(const void* Source, void*& Dest, uint32_t SourceSize, TLZKVXCompressStatusHook Hook,
                         uint32_t MaxUnpackedSize) {
    Dest = nullptr;
    // Needs the 4-byte header plus at least one stream byte. Every rejection or damaged stream
    // returns 0 with Dest null, while allocation failure throws std::bad_alloc.
    if (Source == nullptr || SourceSize < 5) {
        return 0;
    }
    const auto* src = static_cast<const uint8_t*>(Source);
    const uint32_t n = uint32_t(src[0]) | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16) | (uint32_t(src[3]) << 24);
    // 0 or more than MaxUnpackedSize is refused before anything is allocated.
    if (n == 0 || n > MaxUnpackedSize) {
        return 0;
    }
    auto model = std::make_unique<TLZKVXModel>();
    auto table = NewPredictionTable();
    auto* out = static_cast<uint8_t*>(std::malloc(n));
    if (out == nullptr) {
        throw std::bad_alloc();
    }
    TLZKVXCoder coder;
    LZKVXInitDecoder(coder, *model, src + 4, SourceSize - 4, true);
    if (!DecodeSteps(coder, out, n, table.get(), Hook)) {
        std::free(out);
        return 0;
    }
    if (Hook != nullptr) {
        Hook(n, n);
    }
    // Dest is a malloc'd block of n bytes, owned by the caller.
    Dest = out;
    return n;
}

uint32_t LZKVXCompress(const void* Source, void*& Dest, uint32_t SourceSize, TLZKVXCompressStatusHook Hook) {
    if (Source == nullptr || SourceSize == 0) {
        return 0;
    }
    const auto* b = static_cast<const uint8_t*>(Source);
    const uint32_t n = SourceSize;
    auto model = std::make_unique<TLZKVXModel>();
    auto table = NewPredictionTable();
    TLZKVXCoder c;
    // The buffer starts at min(n, 256 KiB) and grows by 64 KiB steps.
    LZKVXInitEncoder(c, *model, std::min(n, kInitialCapacityLimit));
    try {
        for (int k = 0; k < 4; ++k) {
            WriteByte(c, uint8_t(n >> (8 * k)));
        }
        uint32_t i = 0;
        const uint32_t first = std::min<uint32_t>(3, n);
        for (; i < first; ++i) {
            EncodeLiteral(c, b[i]);
        }
        while (i < n) {
            if (Hook != nullptr) {
                Hook(i, n);
            }
            const uint32_t h = HashAt(b, i);
            const uint32_t entry = table[h];
            table[h] = i + 1;
            if (entry != 0) {
                const uint32_t pred = entry - 1;
                uint32_t j = 0;
                // Longest common run, bounded by the end of input. pred + j may pass i, giving an
                // overlapping match that the decoder rebuilds with its byte loop.
                while (j < n - i && b[pred + j] == b[i + j]) {
                    ++j;
                }
                // Runs shorter than 3 get a 0 flag and a literal, because the shortest length is
                // 3.
                const uint32_t flag = j >= 3 ? 1 : 0;
                EncodeMatchFlag(c, flag);
                if (flag) {
                    EncodeLength(c, j);
                    i += j;
                }
            }
            if (i < n) {
                EncodeLiteral(c, b[i]);
                ++i;
            }
        }
        if (Hook != nullptr) {
            Hook(n, n);
        }
        FlushEncoder(c);
    } catch (...) {
        std::free(c.Output);
        throw;
    }
    // Dest receives the whole malloc'd block, which may be larger than the returned count of bytes
    // written, header included.
    Dest = c.Output;
    return c.Position;
}

// Divides by 2^Shift, rounding toward zero, so negative values differ from >>: -5 with Shift 1
// gives -2 where >> gives -3. The 64-bit divisor allows Shift 31.
int32_t LZKVXShiftRightSigned(int32_t Value, int Shift) {
    if (Shift <= 0) {
        return Value;
    }
    if (Shift >= 32) {
        return 0;
    }
    return int32_t(int64_t(Value) / (int64_t(1) << Shift));
}
