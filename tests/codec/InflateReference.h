/*
 * Decodes a raw or zlib-wrapped DEFLATE stream: Inflate checks the optional two-byte header,
 * points a Decoder at the deflate bytes, lets Blocks run, then compares the Adler-32 of the output
 * with the big-endian trailer. Blocks builds the length and distance base tables and the fixed
 * trees, then reads block headers and dispatches to StoredBlock, BlockData or DecodeTrees followed
 * by BlockData. All readers share one bit cursor (Pos, Byte, BitsLeft) and the sticky Failed flag,
 * and every append goes through Ensure against Limit.
 */
#pragma once
// The bit-by-bit reference decoder, one step at a time as the format is defined, used only by the tests
// and the fuzz target to check that the table-driven DoInflate accepts and rejects exactly the same streams with the
// same output. Slow on purpose: one bit at a time, trees as counts and sorted symbols.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace inflate_reference {

// Canonical Huffman code: Counts holds the number of codes of each length, with index 0 unused,
// and Symbols lists the symbols sorted by length, ties by value.
struct Tree {
    uint16_t Counts[16];
    uint16_t Symbols[288];
};

struct Decoder {
    const uint8_t* In;
    size_t Len;
    size_t Pos = 0;
    unsigned Byte = 0;
    unsigned BitsLeft = 0;
    // Set once input runs out; ReadBit then returns 0, so callers must test Failed after reading.
    bool Failed = false;
    size_t Limit;
    std::vector<uint8_t> Out;

    uint8_t LengthExtra[30], DistExtra[30];
    uint16_t LengthBase[30], DistBase[30];
    Tree FixedLit, FixedDist, Lit, Dist;

    // Bits come least significant first within each byte.
    int ReadBit() {
        if (BitsLeft == 0) {
            if (Pos >= Len) {
                Failed = true;
                return 0;
            }
            Byte = In[Pos++];
            BitsLeft = 8;
        }
        int b = Byte & 1;
        Byte >>= 1;
        --BitsLeft;
        return b;
    }
    // The first bit read lands in bit 0, so bits 1 then 0 with Count 2 give Base + 1.
    unsigned ReadBits(unsigned Count, unsigned Base) {
        unsigned v = 0;
        for (unsigned i = 0; i < Count; ++i)
            v |= unsigned(ReadBit()) << i;
        return Base + v;
    }
    // With Delta 4 and First 3, Extra runs 0,0,0,0,0,0,0,0,1,1,1,1,2 and so on, and Base runs
    // 3..10, 11, 13, 15 and so on, each base being the previous plus 1 << Extra.
    static void BuildBaseTable(uint8_t* Extra, uint16_t* Base, int Delta, int First) {
        for (int i = 0; i < Delta; ++i)
            Extra[i] = 0;
        for (int i = 0; i < 30 - Delta; ++i)
            Extra[i + Delta] = uint8_t(i / Delta);
        int sum = First;
        for (int i = 0; i < 30; ++i) {
            Base[i] = uint16_t(sum);
            sum += 1 << Extra[i];
        }
    }
    static void BuildTree(Tree& T, const uint8_t* Lengths, unsigned N) {
        uint16_t offs[16];
        for (auto& c : T.Counts)
            c = 0;
        for (unsigned i = 0; i < N; ++i)
            T.Counts[Lengths[i]]++;
        // Length-0 symbols are counted above but take no slot in Symbols.
        T.Counts[0] = 0;
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) {
            offs[i] = uint16_t(sum);
            sum += T.Counts[i];
        }
        for (unsigned i = 0; i < N; ++i)
            if (Lengths[i])
                T.Symbols[offs[Lengths[i]]++] = uint16_t(i);
    }
    // Returns -1 when no symbol matches within 15 bits.
    int DecodeSymbol(const Tree& T) {
        // cur is the code read so far minus the first code of the current length; once it goes
        // negative the code is one of the Counts[len] codes of that length, found at Symbols[sum +
        // cur]. Incomplete codes can read up to 15 bits and then fail.
        int sum = 0, cur = 0, len = 0;
        do {
            cur = 2 * cur + ReadBit();
            if (Failed)
                return -1;
            if (++len > 15)
                return -1;
            sum += T.Counts[len];
            cur -= T.Counts[len];
        } while (cur >= 0);
        return T.Symbols[sum + cur];
    }
    // Out.size() never exceeds Limit, so the subtraction cannot wrap.
    bool Ensure(size_t Count) { return Count <= Limit - Out.size(); }
    bool StoredBlock() {
        // Drops the unread bits of the current byte so the LEN field starts on a byte boundary.
        BitsLeft = 0;
        if (Len - Pos < 4)
            return false;
        unsigned len = In[Pos] | (In[Pos + 1] << 8);
        unsigned nlen = In[Pos + 2] | (In[Pos + 3] << 8);
        Pos += 4;
        // NLEN must be the one's complement of LEN, so LEN 1 needs NLEN 0xFFFE.
        if (len != (~nlen & 0xFFFFu))
            return false;
        if (Len - Pos < len || !Ensure(len))
            return false;
        Out.insert(Out.end(), In + Pos, In + Pos + len);
        Pos += len;
        return true;
    }
    bool BlockData(const Tree& L, const Tree& D) {
        for (;;) {
            // With no bytes and no buffered bits left, the block has lost its end-of-block symbol.
            if (Pos >= Len && BitsLeft == 0)
                return false;
            int sym = DecodeSymbol(L);
            if (sym < 0 || Failed)
                return false;
            if (sym == 256)
                return true;
            if (sym < 256) {
                if (!Ensure(1))
                    return false;
                Out.push_back(uint8_t(sym));
                continue;
            }
            sym -= 257;
            // Symbols 286 and 287 have no length entry.
            if (sym >= 29)
                return false;
            unsigned length = ReadBits(LengthExtra[sym], LengthBase[sym]);
            int ds = DecodeSymbol(D);
            if (ds < 0 || ds >= 30 || Failed)
                return false;
            unsigned dist = ReadBits(DistExtra[ds], DistBase[ds]);
            if (Failed || dist > Out.size() || !Ensure(length))
                return false;
            // Copying one byte at a time lets a match overlap its own output, so distance 1 with
            // length 258 repeats the last byte 258 times.
            for (unsigned i = 0; i < length; ++i)
                Out.push_back(Out[Out.size() - dist]);
        }
    }
    bool DecodeTrees() {
        static const uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // The ranges are 257..288 literal lengths, 1..32 distance lengths and 4..19 code-length
        // codes, so at most 320 lengths fit in the array.
        unsigned hlit = ReadBits(5, 257), hdist = ReadBits(5, 1), hclen = ReadBits(4, 4);
        uint8_t lengths[320] = {};
        for (unsigned i = 0; i < hclen; ++i)
            lengths[order[i]] = uint8_t(ReadBits(3, 0));
        if (Failed)
            return false;
        Tree cl;
        BuildTree(cl, lengths, 19);
        unsigned n = 0;
        while (n < hlit + hdist) {
            int sym = DecodeSymbol(cl);
            if (sym < 0 || Failed)
                return false;
            if (sym < 16) {
                lengths[n++] = uint8_t(sym);
                continue;
            }
            unsigned rep;
            uint8_t val = 0;
            // Code 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
            // writes 11 to 138 zeros.
            if (sym == 16) {
                if (n == 0)
                    return false;
                val = lengths[n - 1];
                rep = ReadBits(2, 3);
            } else if (sym == 17) {
                rep = ReadBits(3, 3);
            } else {
                rep = ReadBits(7, 11);
            }
            // A repeat may fill the lengths exactly to hlit + hdist but not past it.
            if (Failed || n + rep > hlit + hdist)
                return false;
            while (rep--)
                lengths[n++] = val;
        }
        BuildTree(Lit, lengths, hlit);
        BuildTree(Dist, lengths + hlit, hdist);
        return true;
    }
    bool Blocks() {
        BuildBaseTable(LengthExtra, LengthBase, 4, 3);
        // The formula would give symbol 285 six extra bits; the format fixes it at 258 with none.
        LengthExtra[28] = 0;
        LengthBase[28] = 258;
        BuildBaseTable(DistExtra, DistBase, 2, 1);
        uint8_t l[288];
        for (int i = 0; i < 288; ++i)
            l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        BuildTree(FixedLit, l, 288);
        for (int i = 0; i < 32; ++i)
            l[i] = 5;
        BuildTree(FixedDist, l, 32);
        for (;;) {
            int final = ReadBit();
            unsigned type = ReadBits(2, 0);
            if (Failed)
                return false;
            bool ok;
            if (type == 0)
                ok = StoredBlock();
            else if (type == 1)
                ok = BlockData(FixedLit, FixedDist);
            else if (type == 2)
                ok = DecodeTrees() && BlockData(Lit, Dist);
            else
                return false;
            if (!ok || Failed)
                return false;
            if (final)
                return true;
        }
    }
};

inline uint32_t ReferenceAdler32(const uint8_t* p, size_t n) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

// Returns false on rejection; on success Out holds the output.
inline bool Inflate(const uint8_t* In, size_t Len, bool ParseHeader, size_t Limit, std::vector<uint8_t>& Out) {
    Out.clear();
    size_t deflateLen = Len;
    if (ParseHeader) {
        if (Len < 6)
            return false;
        unsigned cmf = In[0], flg = In[1];
        // For the common header 0x78 0x9C, 0x789C is 30876, which is 31 * 996; the method must be
        // 8, the window field below 8, and no preset dictionary allowed.
        if ((cmf * 256 + flg) % 31 || (cmf & 15) != 8 || cmf >= 128 || (flg & 0x20))
            return false;
        // Two header bytes and four Adler bytes are not part of the deflate data.
        deflateLen = Len - 6;
    }
    Decoder d{};
    d.In = ParseHeader ? In + 2 : In;
    d.Len = deflateLen;
    d.Limit = Limit;
    if (!d.Blocks())
        return false;
    if (ParseHeader) {
        const uint8_t* t = In + Len - 4;
        // The Adler-32 is always read from the last four input bytes, stored most significant
        // first.
        uint32_t want = (uint32_t(t[0]) << 24) | (uint32_t(t[1]) << 16) | (uint32_t(t[2]) << 8) | t[3];
        if (ReferenceAdler32(d.Out.data(), d.Out.size()) != want)
            return false;
    }
    Out = std::move(d.Out);
    return true;
}

} // namespace inflate_reference
