#include "codec/Inflate.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The reference decoder reads one bit at a time and walks canonical Huffman counts. This one produces
// the same output and accepts and rejects the same streams, but decodes with lookup tables (a primary table indexed
// by the next bits of the stream, with second-level tables for longer codes) and a 64-bit bit buffer refilled a
// whole word at a time while at least 8 input bytes remain.

namespace {

// ---- Base tables (DoInflate.BuildBaseTable) ------------------------------------------------------------------------

struct BaseTable {
    uint8_t Extra[30];
    uint16_t Base[30];
};

// The first Delta entries take 0 extra bits, entry Delta + j takes j div Delta; bases start at First and grow by
// 2^extra of each entry.
constexpr BaseTable BuildBaseTable(int Delta, int First) {
    BaseTable t{};
    for (int i = 0; i < Delta; ++i)
        t.Extra[i] = 0;
    for (int i = 0; i < 30 - Delta; ++i)
        t.Extra[i + Delta] = static_cast<uint8_t>(i / Delta);
    int sum = First;
    for (int i = 0; i < 30; ++i) {
        t.Base[i] = static_cast<uint16_t>(sum);
        sum += 1 << t.Extra[i];
    }
    return t;
}

constexpr BaseTable MakeLengthTable() {
    BaseTable t = BuildBaseTable(4, 3);
    t.Extra[28] = 0;
    t.Base[28] = 258;
    return t;
}

constexpr BaseTable kLength = MakeLengthTable();
constexpr BaseTable kDistance = BuildBaseTable(2, 1);
static_assert(kLength.Base[0] == 3 && kLength.Base[27] == 227 && kLength.Extra[27] == 5 && kLength.Base[28] == 258);
static_assert(kDistance.Base[0] == 1 && kDistance.Base[29] == 24577 && kDistance.Extra[29] == 13);

// ---- Decoding tables -----------------------------------------------------------------------------------------------

// A table entry: bits 0-3 the number of bits it consumes, bits 4-7 extra bits (or the index bits of a second-level
// table), bits 8-10 the kind, bits 16-31 the value (literal byte, length or distance base, second-level offset).
enum : uint32_t { kLiteral = 0, kMatch = 1, kEndOfBlock = 2, kSubTable = 3, kInvalid = 4 };

constexpr uint32_t MakeEntry(uint32_t Bits, uint32_t Extra, uint32_t Kind, uint32_t Value) {
    return Bits | (Extra << 4) | (Kind << 8) | (Value << 16);
}
inline uint32_t EntryBits(uint32_t e) { return e & 15; }
inline uint32_t EntryExtra(uint32_t e) { return (e >> 4) & 15; }
inline uint32_t EntryKind(uint32_t e) { return (e >> 8) & 7; }
inline uint32_t EntryValue(uint32_t e) { return e >> 16; }

constexpr uint32_t kInvalidEntry = MakeEntry(0, 0, kInvalid, 0);

constexpr int kLitBits = 10;
constexpr int kDistBits = 8;
constexpr int kCodeLenBits = 7;
constexpr int kMaxCodeBits = 15;
// Worst cases: every code longer than the primary width may open its own second-level table of at most
// 2^(15 - primary) entries.
constexpr size_t kLitTableSize = (size_t{1} << kLitBits) + 288 * (size_t{1} << (kMaxCodeBits - kLitBits));
constexpr size_t kDistTableSize = (size_t{1} << kDistBits) + 32 * (size_t{1} << (kMaxCodeBits - kDistBits));

uint32_t LitLenEntry(unsigned Sym, unsigned Bits) {
    if (Sym < 256)
        return MakeEntry(Bits, 0, kLiteral, Sym);
    if (Sym == 256)
        return MakeEntry(Bits, 0, kEndOfBlock, 0);
    if (Sym <= 285)
        return MakeEntry(Bits, kLength.Extra[Sym - 257], kMatch, kLength.Base[Sym - 257]);
    return kInvalidEntry; // 286 and 287 fail the stream
}

uint32_t DistEntry(unsigned Sym, unsigned Bits) {
    if (Sym < 30)
        return MakeEntry(Bits, kDistance.Extra[Sym], kMatch, kDistance.Base[Sym]);
    return kInvalidEntry; // 30 and 31 fail the stream
}

uint32_t CodeLenEntry(unsigned Sym, unsigned Bits) { return MakeEntry(Bits, 0, kLiteral, Sym); }

inline uint32_t ReverseBits(uint32_t Code, unsigned Bits) {
    uint32_t r = 0;
    for (unsigned i = 0; i < Bits; ++i) {
        r = (r << 1) | (Code & 1);
        Code >>= 1;
    }
    return r;
}

// DoInflate.BuildTree as a lookup table. Codes are assigned canonically (by length, then by symbol); with the
// bit-by-bit reference decoder, a code of length L is reachable only when its value is below 2^L, and the codes
// that do not fit (an over-subscribed set) can never be decoded; bit patterns that reach no code stay invalid.
template <typename EntryFn>
void BuildTable(uint32_t* Table, int PrimaryBits, const uint8_t* Lengths, unsigned Count, EntryFn Entry) {
    uint16_t counts[16] = {};
    for (unsigned s = 0; s < Count; ++s)
        ++counts[Lengths[s]];
    counts[0] = 0;
    uint16_t offsets[17];
    offsets[1] = 0;
    for (int l = 1; l <= 15; ++l)
        offsets[l + 1] = static_cast<uint16_t>(offsets[l] + counts[l]);
    uint16_t sorted[288];
    {
        uint16_t next[16];
        std::memcpy(next, offsets, sizeof next);
        for (unsigned s = 0; s < Count; ++s)
            if (Lengths[s] != 0)
                sorted[next[Lengths[s]]++] = static_cast<uint16_t>(s);
    }

    const uint32_t primarySize = uint32_t{1} << PrimaryBits;
    for (uint32_t i = 0; i < primarySize; ++i)
        Table[i] = kInvalidEntry;

    // The reachable codes in canonical order; long codes sharing a primary prefix are contiguous.
    struct Code {
        uint16_t Sym;
        uint8_t Len;
        uint32_t Value;
    };
    Code codes[288];
    unsigned numCodes = 0;
    uint32_t code = 0;
    for (int l = 1; l <= 15; ++l) {
        bool full = false;
        for (unsigned k = offsets[l]; k < offsets[l + 1]; ++k) {
            uint32_t value = code + (k - offsets[l]);
            if (value >= (uint32_t{1} << l)) {
                full = true;
                break;
            }
            codes[numCodes++] = {sorted[k], static_cast<uint8_t>(l), value};
        }
        if (full)
            break; // every later code is longer and does not fit either
        code = (code + counts[l]) << 1;
    }

    uint32_t nextSub = primarySize;
    for (unsigned i = 0; i < numCodes;) {
        const Code& c = codes[i];
        if (c.Len <= PrimaryBits) {
            uint32_t e = Entry(c.Sym, c.Len);
            for (uint32_t r = ReverseBits(c.Value, c.Len); r < primarySize; r += uint32_t{1} << c.Len)
                Table[r] = e;
            ++i;
            continue;
        }
        // A run of long codes with the same primary prefix shares one second-level table.
        uint32_t prefix = c.Value >> (c.Len - PrimaryBits);
        unsigned j = i;
        unsigned maxLen = c.Len;
        while (j < numCodes && codes[j].Len > PrimaryBits &&
               (codes[j].Value >> (codes[j].Len - PrimaryBits)) == prefix) {
            if (codes[j].Len > maxLen)
                maxLen = codes[j].Len;
            ++j;
        }
        const unsigned subBits = maxLen - PrimaryBits;
        const uint32_t subSize = uint32_t{1} << subBits;
        uint32_t* sub = Table + nextSub;
        for (uint32_t k = 0; k < subSize; ++k)
            sub[k] = kInvalidEntry;
        Table[ReverseBits(prefix, PrimaryBits)] = MakeEntry(PrimaryBits, subBits, kSubTable, nextSub);
        for (; i < j; ++i) {
            const Code& d = codes[i];
            unsigned rest = d.Len - PrimaryBits;
            uint32_t e = Entry(d.Sym, rest);
            uint32_t low = d.Value & ((uint32_t{1} << rest) - 1);
            for (uint32_t r = ReverseBits(low, rest); r < subSize; r += uint32_t{1} << rest)
                sub[r] = e;
        }
        nextSub += subSize;
    }
}

inline uint64_t Load64LE(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

struct Tables {
    uint32_t Lit[kLitTableSize];
    uint32_t Dist[kDistTableSize];
    uint32_t CodeLen[1 << kCodeLenBits];
};

// Bytes written past the current output end by the wide match copies.
constexpr size_t kSlack = 16;

// Copies Length bytes from Distance bytes back (overlapping copies repeat the pattern). Room is the number of bytes
// that may be written at Dst; wide copies are used only when they fit.
inline void CopyMatch(uint8_t* Dst, size_t Distance, size_t Length, size_t Room) {
    const uint8_t* src = Dst - Distance;
    if (Distance == 1) {
        std::memset(Dst, *src, Length);
        return;
    }
    if (Length + kSlack > Room) {
        for (size_t i = 0; i < Length; ++i)
            Dst[i] = src[i];
        return;
    }
    uint8_t* end = Dst + Length;
    if (Distance >= 16) {
        do {
            std::memcpy(Dst, src, 16);
            Dst += 16;
            src += 16;
        } while (Dst < end);
        return;
    }
    if (Distance < 8) {
        // The pattern also repeats at the smallest multiple of Distance that is at least 8: write the first bytes
        // one at a time until that much history exists, then copy 8 bytes at a time from that far back.
        size_t period = Distance * ((8 + Distance - 1) / Distance);
        size_t head = period - Distance;
        if (head > Length)
            head = Length;
        for (size_t i = 0; i < head; ++i)
            Dst[i] = src[i];
        Dst += head;
        if (Dst >= end)
            return;
        src = Dst - period;
    }
    do {
        std::memcpy(Dst, src, 8);
        Dst += 8;
        src += 8;
    } while (Dst < end);
}

// ---- Adler-32 ------------------------------------------------------------------------------------------------------

constexpr uint32_t kAdlerMod = 65521;
// The largest byte count whose sums cannot overflow 32 bits before the modulo is taken.
constexpr size_t kAdlerBlock = 5552;

#if defined(__SSE2__)
// Adds the 16-byte chunks of one block of Count (a multiple of 16, at most kAdlerBlock) bytes. Over a block of n
// bytes x_j, a grows by the sum of the bytes and b by n * a + sum (n - j) x_j; per chunk k of K, byte i weighs
// 16 (K - 1 - k) + (16 - i): the first term is 16 times the running chunk sums gathered before each chunk, the
// second a multiply-add with the weights 16..1.
void AdlerChunks(uint32_t& a, uint32_t& b, const uint8_t* p, size_t Count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sums = zero, weighted = zero, before = zero;
    for (size_t i = 0; i < Count; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        before = _mm_add_epi32(before, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weightsLo));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weightsHi));
    }
    auto total = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    };
    b = (b + a * static_cast<uint32_t>(Count) + total(weighted) + 16 * (total(before) % kAdlerMod)) % kAdlerMod;
    a = (a + total(sums)) % kAdlerMod;
}
#endif

// Continues the two sums over Length more bytes.
void AdlerUpdate(uint32_t& a, uint32_t& b, const uint8_t* p, size_t Length) {
    while (Length > 0) {
        size_t n = Length < kAdlerBlock ? Length : kAdlerBlock;
        Length -= n;
#if defined(__SSE2__)
        const size_t chunks = n & ~size_t{15};
        AdlerChunks(a, b, p, chunks);
        p += chunks;
        n -= chunks;
#endif
        for (; n > 0; --n) {
            a += *p++;
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
    }
}

class Inflater {
public:
    Inflater(const uint8_t* In, size_t Len, size_t Limit) : in_(In), pos_(0), len_(Len), limit_(Limit) {}
    ~Inflater() {
        if (owned_)
            std::free(out_);
    }

    bool Run();
    // Decodes into the caller's block of Capacity bytes instead of an allocated one.
    bool RunInto(uint8_t* Out, size_t Capacity) {
        owned_ = false;
        out_ = Out;
        cap_ = Capacity;
        limit_ = Capacity;
        slack_ = 0;
        return InflateBlocks();
    }
    uint8_t* Release() {
        uint8_t* p = out_;
        out_ = nullptr;
        return p;
    }
    size_t OutLen() const { return outLen_; }
    size_t Capacity() const { return cap_ + slack_; }
    // Keeps the Adler-32 of the output as it goes, at every checkpoint, while the output is still in the cache.
    void KeepAdler32() { adler_ = true; }
    uint32_t OutAdler32() const { return (adlerB_ << 16) | adlerA_; }
    void ReportProgress(InflateProgress Progress, void* Context) {
        progress_ = Progress;
        context_ = Context;
    }

private:
    // ---- bit input ----
    // Bits are taken least significant first. Past the end of the data the buffer is padded with zero bytes that
    // are counted in overrun_; consuming any of them means a bit was read past the end, which fails the stream.
    inline void Refill() {
        if (len_ - pos_ >= 8) {
            bits_ |= Load64LE(in_ + pos_) << count_;
            pos_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            RefillSlow();
        }
    }
    void RefillSlow() {
        while (count_ <= 56) {
            uint64_t b = 0;
            if (pos_ < len_)
                b = in_[pos_++];
            else
                ++overrun_;
            bits_ |= b << count_;
            count_ += 8;
        }
    }
    inline bool Overran() const { return overrun_ != 0 && overrun_ * 8 > count_; }
    inline void Drop(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }
    inline uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1)); }
    inline uint32_t Take(unsigned n) {
        uint32_t v = Peek(n);
        Drop(n);
        return v;
    }

    // ---- output ----
    bool Reserve(size_t Need); // room for Need more bytes beyond outLen_, within the limit

    bool InflateBlocks();
    bool InflateStoredBlock();
    bool DecodeTrees();
    bool InflateBlockData(const uint32_t* Lit, const uint32_t* Dist);

    const uint8_t* in_;
    size_t pos_;
    size_t len_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    size_t overrun_ = 0;

    size_t limit_;
    uint8_t* out_ = nullptr;
    size_t cap_ = 0;   // usable capacity
    size_t slack_ = 0; // bytes allocated beyond cap_ that wide copies may scribble on
    bool owned_ = true;
    size_t outLen_ = 0;

    // ---- checkpoints: at the end of every block, and within one whenever the output has grown by the stride ----
    static constexpr size_t kCheckpointStride = 64 * 1024;
    void Checkpoint();
    bool adler_ = false;
    uint32_t adlerA_ = 1, adlerB_ = 0;
    size_t checkpoint_ = 0; // output length at the last checkpoint
    InflateProgress progress_ = nullptr;
    void* context_ = nullptr;

    std::unique_ptr<Tables> tables_;
};

bool Inflater::Reserve(size_t Need) {
    if (Need <= cap_ - outLen_)
        return true;
    if (Need > limit_ - outLen_ || !owned_)
        return false;
    size_t want = outLen_ + Need;
    size_t newCap = cap_ < 4096 ? 4096 : cap_;
    while (newCap < want)
        newCap = newCap > (SIZE_MAX - kSlack) / 2 ? SIZE_MAX - kSlack : newCap * 2;
    if (newCap > limit_)
        newCap = limit_;
    void* p = std::realloc(out_, newCap + kSlack);
    if (!p)
        return false;
    out_ = static_cast<uint8_t*>(p);
    cap_ = newCap;
    return true;
}

// The fixed trees of RFC 1951 never change: their tables are built once, on first use (thread-safe).
const Tables& FixedTables() {
    static const Tables* fixed = [] {
        static Tables t;
        uint8_t lengths[288];
        for (int i = 0; i < 144; ++i)
            lengths[i] = 8;
        for (int i = 144; i < 256; ++i)
            lengths[i] = 9;
        for (int i = 256; i < 280; ++i)
            lengths[i] = 7;
        for (int i = 280; i < 288; ++i)
            lengths[i] = 8;
        BuildTable(t.Lit, kLitBits, lengths, 288, LitLenEntry);
        for (int i = 0; i < 32; ++i)
            lengths[i] = 5;
        BuildTable(t.Dist, kDistBits, lengths, 32, DistEntry);
        return &t;
    }();
    return *fixed;
}

bool Inflater::Run() {
    // A deflate stream expands at most 1032 times (a 258-byte match in 2 bits). A caller that knows the output size
    // (a limit the input can fill) gets it in one allocation; otherwise the block starts at four times the input
    // and doubles as needed, never beyond what the input can fill.
    size_t bound = len_ > (SIZE_MAX - 4096) / 1032 ? SIZE_MAX - 4096 : len_ * 1032 + 4096;
    size_t first = limit_;
    if (limit_ > bound) {
        first = len_ > (bound - 4096) / 4 ? bound : len_ * 4 + 4096;
    }
    if (first > SIZE_MAX - kSlack)
        first = SIZE_MAX - kSlack;
    out_ = static_cast<uint8_t*>(std::malloc(first + kSlack));
    if (!out_)
        return false;
    cap_ = first;
    slack_ = kSlack;
    return InflateBlocks();
}

bool Inflater::InflateBlocks() {
    for (;;) {
        Refill();
        uint32_t header = Take(3);
        if (Overran())
            return false;
        uint32_t type = header >> 1;
        bool ok;
        if (type == 0) {
            ok = InflateStoredBlock();
        } else if (type == 1) {
            const Tables& fixed = FixedTables();
            ok = InflateBlockData(fixed.Lit, fixed.Dist);
        } else if (type == 2) {
            if (!tables_) {
                tables_.reset(new (std::nothrow) Tables);
                if (!tables_)
                    return false;
            }
            ok = DecodeTrees() && InflateBlockData(tables_->Lit, tables_->Dist);
        } else {
            return false;
        }
        if (!ok)
            return false;
        Checkpoint();
        if (header & 1)
            return true;
    }
}

void Inflater::Checkpoint() {
    if (adler_)
        AdlerUpdate(adlerA_, adlerB_, out_ + checkpoint_, outLen_ - checkpoint_);
    checkpoint_ = outLen_;
    if (progress_)
        progress_(context_, out_, outLen_);
}

bool Inflater::InflateStoredBlock() {
    // Drop the rest of the current byte; the whole bytes left in the buffer come next.
    Drop(count_ & 7);
    if (Overran())
        return false;
    // Position in the data of the next unread byte (bits_ holds count_ / 8 whole bytes, overrun_ of them padding).
    size_t p = pos_ + overrun_ - count_ / 8;
    if (p > len_ || len_ - p < 4)
        return false;
    unsigned len = in_[p] | (in_[p + 1] << 8);
    unsigned nlen = in_[p + 2] | (in_[p + 3] << 8);
    p += 4;
    if (len != (~nlen & 0xFFFFu))
        return false;
    if (len > len_ - p)
        return false;
    if (!Reserve(len))
        return false;
    if (len)
        std::memcpy(out_ + outLen_, in_ + p, len);
    outLen_ += len;
    pos_ = p + len;
    bits_ = 0;
    count_ = 0;
    overrun_ = 0;
    return true;
}

bool Inflater::DecodeTrees() {
    Refill();
    unsigned hlit = Take(5) + 257;
    unsigned hdist = Take(5) + 1;
    unsigned hclen = Take(4) + 4;
    if (Overran())
        return false;
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint8_t clens[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        if (count_ < 3)
            Refill();
        clens[kOrder[i]] = static_cast<uint8_t>(Take(3));
    }
    if (Overran())
        return false;
    uint32_t* cl = tables_->CodeLen;
    BuildTable(cl, kCodeLenBits, clens, 19, CodeLenEntry);

    // HLIT + HDIST is at most 288 + 32 = 320 lengths.
    uint8_t lengths[320];
    const unsigned total = hlit + hdist;
    unsigned n = 0;
    while (n < total) {
        Refill();
        uint32_t e = cl[Peek(kCodeLenBits)];
        if (EntryKind(e) == kInvalid)
            return false;
        Drop(EntryBits(e));
        unsigned sym = EntryValue(e);
        if (sym < 16) {
            lengths[n++] = static_cast<uint8_t>(sym);
        } else {
            uint8_t value = 0;
            unsigned repeat;
            if (sym == 16) {
                if (n == 0)
                    return false;
                value = lengths[n - 1];
                repeat = Take(2) + 3;
            } else if (sym == 17) {
                repeat = Take(3) + 3;
            } else {
                repeat = Take(7) + 11;
            }
            if (repeat > total - n)
                return false;
            std::memset(lengths + n, value, repeat);
            n += repeat;
        }
        if (Overran())
            return false;
    }
    BuildTable(tables_->Lit, kLitBits, lengths, hlit, LitLenEntry);
    BuildTable(tables_->Dist, kDistBits, lengths + hlit, hdist, DistEntry);
    return true;
}

bool Inflater::InflateBlockData(const uint32_t* Lit, const uint32_t* Dist) {
    constexpr uint32_t litMask = (1u << kLitBits) - 1;
    constexpr uint32_t distMask = (1u << kDistBits) - 1;
    uint8_t* out = out_;
    size_t outLen = outLen_;
    size_t cap = cap_;
    for (;;) {
        Refill();
        uint32_t e = Lit[bits_ & litMask];
        if (EntryKind(e) == kSubTable) {
            Drop(kLitBits);
            e = Lit[EntryValue(e) + Peek(EntryExtra(e))];
        }
        Drop(EntryBits(e));
        uint32_t kind = EntryKind(e);
        if (kind == kLiteral) {
            if (overrun_ && Overran())
                return false;
            if (outLen >= cap) {
                outLen_ = outLen;
                if (!Reserve(1))
                    return false;
                out = out_;
                cap = cap_;
            }
            out[outLen++] = static_cast<uint8_t>(EntryValue(e));
            // A second literal while the buffer still holds a whole longest code.
            if (count_ >= kMaxCodeBits) {
                e = Lit[bits_ & litMask];
                if (EntryKind(e) == kLiteral) {
                    Drop(EntryBits(e));
                    if (overrun_ && Overran())
                        return false;
                    if (outLen >= cap) {
                        outLen_ = outLen;
                        if (!Reserve(1))
                            return false;
                        out = out_;
                        cap = cap_;
                    }
                    out[outLen++] = static_cast<uint8_t>(EntryValue(e));
                }
            }
            continue;
        }
        if (kind == kEndOfBlock) {
            outLen_ = outLen;
            return !Overran();
        }
        if (kind != kMatch)
            return false;
        size_t length = EntryValue(e) + Take(EntryExtra(e));
        e = Dist[bits_ & distMask];
        if (EntryKind(e) == kSubTable) {
            Drop(kDistBits);
            e = Dist[EntryValue(e) + Peek(EntryExtra(e))];
        }
        if (EntryKind(e) != kMatch)
            return false;
        Drop(EntryBits(e));
        size_t distance = EntryValue(e) + Take(EntryExtra(e));
        if (overrun_ && Overran())
            return false;
        if (distance > outLen)
            return false;
        if (length > cap - outLen) {
            outLen_ = outLen;
            if (!Reserve(length))
                return false;
            out = out_;
            cap = cap_;
        }
        CopyMatch(out + outLen, distance, length, cap + slack_ - outLen);
        outLen += length;
        // Long blocks are mostly matches: checking here keeps the literal path free of it.
        if (outLen - checkpoint_ >= kCheckpointStride) {
            outLen_ = outLen;
            Checkpoint();
        }
    }
}

} // namespace

uint32_t Adler32(const void* Data, size_t Length) {
    uint32_t a = 1, b = 0;
    AdlerUpdate(a, b, static_cast<const uint8_t*>(Data), Length);
    return (b << 16) | a;
}

namespace {
// The zlib header check; on success Deflate and DeflateLen give the deflate data.
bool ParseZlib(const uint8_t* In, size_t InLen, const uint8_t*& Deflate, size_t& DeflateLen) {
    if (InLen < 6)
        return false;
    unsigned cmf = In[0], flg = In[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || cmf >= 128 || (flg & 0x20) != 0)
        return false;
    Deflate = In + 2;
    DeflateLen = InLen - 6;
    return true;
}

uint32_t Trailer(const uint8_t* t) {
    return (uint32_t{t[0]} << 24) | (uint32_t{t[1]} << 16) | (uint32_t{t[2]} << 8) | t[3];
}
} // namespace

bool DoInflateInto(const void* InData, size_t InLen, uint8_t* Out, size_t OutCapacity, size_t& OutLen, bool ParseHeader,
                   InflateProgress Progress, void* Context) {
    OutLen = 0;
    if ((!InData && InLen != 0) || (!Out && OutCapacity != 0))
        return false;
    const auto* in = static_cast<const uint8_t*>(InData);
    size_t deflateLen = InLen;
    if (ParseHeader && !ParseZlib(static_cast<const uint8_t*>(InData), InLen, in, deflateLen))
        return false;
    Inflater inflater(in, deflateLen, OutCapacity);
    if (ParseHeader)
        inflater.KeepAdler32();
    inflater.ReportProgress(Progress, Context);
    if (!inflater.RunInto(Out, OutCapacity))
        return false;
    size_t n = inflater.OutLen();
    if (ParseHeader && inflater.OutAdler32() != Trailer(in + deflateLen))
        return false;
    OutLen = n;
    return true;
}

bool DoInflate(const void* InData, size_t InLen, uint8_t*& OutData, size_t& OutLen, bool ParseHeader,
               size_t OutLimit) {
    OutData = nullptr;
    OutLen = 0;
    if (!InData && InLen != 0)
        return false;
    const auto* in = static_cast<const uint8_t*>(InData);
    size_t deflateLen = InLen;
    if (ParseHeader && !ParseZlib(static_cast<const uint8_t*>(InData), InLen, in, deflateLen))
        return false;
    Inflater inflater(in, deflateLen, OutLimit);
    if (ParseHeader)
        inflater.KeepAdler32();
    if (!inflater.Run())
        return false;
    size_t n = inflater.OutLen();
    uint8_t* block = inflater.Release();
    if (ParseHeader) {
        if (inflater.OutAdler32() != Trailer(in + deflateLen)) {
            std::free(block);
            return false;
        }
    }
    if (n == 0) {
        std::free(block);
        return true;
    }
    // Shrink only a block that is mostly unused: a few spare bytes cost nothing, while shrinking a large block
    // keeps the allocator from reusing its memory for the next one of the same size.
    if (inflater.Capacity() - n > n / 4) {
        if (void* shrunk = std::realloc(block, n))
            block = static_cast<uint8_t*>(shrunk);
    }
    OutData = block;
    OutLen = n;
    return true;
}
