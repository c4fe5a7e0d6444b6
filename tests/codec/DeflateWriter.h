#pragma once
// A tiny DEFLATE bit writer for hand-made test streams (fixed, dynamic and stored blocks), and a PNG builder
// using stored blocks, so that the unit tests need no compression library.
#include <cstdint>
#include <string>
#include <vector>

#include "codec/Crc32.h"
#include "codec/Inflate.h"

namespace deflate_writer {

using Bytes = std::vector<uint8_t>;

struct BitWriter {
    Bytes Out;
    unsigned Used = 0; // bits used in the last byte
    void Put(uint32_t Value, unsigned Bits) {
        for (unsigned i = 0; i < Bits; ++i) {
            if (Used == 0)
                Out.push_back(0);
            Out.back() |= uint8_t(((Value >> i) & 1) << Used);
            Used = (Used + 1) & 7;
        }
    }
    // A Huffman code: most significant bit first.
    void PutCode(uint32_t Code, unsigned Len) {
        for (unsigned i = Len; i-- > 0;)
            Put((Code >> i) & 1, 1);
    }
    void Align() { Used = 0; }
    void PutByte(uint8_t b) {
        Align();
        Out.push_back(b);
    }
};

inline void FixedLiteral(BitWriter& w, unsigned sym) {
    if (sym < 144)
        w.PutCode(0x30 + sym, 8);
    else if (sym < 256)
        w.PutCode(0x190 + sym - 144, 9);
    else if (sym < 280)
        w.PutCode(sym - 256, 7);
    else
        w.PutCode(0xC0 + sym - 280, 8);
}
inline void FixedDistance(BitWriter& w, unsigned sym) { w.PutCode(sym, 5); }

// Canonical codes of a set of lengths (RFC 1951 3.2.2).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& Lengths) {
    unsigned count[16] = {}, next[16] = {};
    for (uint8_t l : Lengths)
        if (l)
            ++count[l];
    unsigned code = 0;
    for (int b = 1; b < 16; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(Lengths.size());
    for (size_t s = 0; s < Lengths.size(); ++s)
        if (Lengths[s])
            codes[s] = next[Lengths[s]]++;
    return codes;
}

// A dynamic block header for the given literal/length and distance lengths; the code-length code gives every one
// of the 19 symbols 5 bits (an incomplete code, which the decoder accepts), and each length is written as itself.
// Extra code-length symbols (16, 17, 18 with their extra bits) may be given in Raw instead of Lit/Dist.
struct CodeLengthSymbol {
    unsigned Sym, Extra, ExtraBits;
};
inline void DynamicHeader(BitWriter& w, bool Final, unsigned Hlit, unsigned Hdist,
                          const std::vector<CodeLengthSymbol>& Symbols) {
    w.Put(Final ? 1 : 0, 1);
    w.Put(2, 2);
    w.Put(Hlit - 257, 5);
    w.Put(Hdist - 1, 5);
    w.Put(15, 4); // 19 code-length lengths
    for (int i = 0; i < 19; ++i)
        w.Put(5, 3);
    for (const auto& s : Symbols) {
        w.PutCode(s.Sym, 5);
        if (s.ExtraBits)
            w.Put(s.Extra, s.ExtraBits);
    }
}
inline std::vector<CodeLengthSymbol> Plain(const std::vector<uint8_t>& Lengths) {
    std::vector<CodeLengthSymbol> s;
    for (uint8_t l : Lengths)
        s.push_back({l, 0, 0});
    return s;
}

inline Bytes ZlibWrap(const Bytes& Deflate, const Bytes& Raw) {
    Bytes z = {0x78, 0x9C};
    z.insert(z.end(), Deflate.begin(), Deflate.end());
    uint32_t a = Adler32(Raw.data(), Raw.size());
    for (int s = 24; s >= 0; s -= 8)
        z.push_back(uint8_t(a >> s));
    return z;
}

// Stored blocks of at most 65535 bytes each.
inline Bytes StoredDeflate(const Bytes& Raw) {
    Bytes d;
    size_t at = 0;
    do {
        size_t n = Raw.size() - at < 65535 ? Raw.size() - at : 65535;
        bool final = at + n == Raw.size();
        d.push_back(final ? 1 : 0);
        d.push_back(uint8_t(n));
        d.push_back(uint8_t(n >> 8));
        d.push_back(uint8_t(~n));
        d.push_back(uint8_t(~n >> 8));
        d.insert(d.end(), Raw.begin() + at, Raw.begin() + at + n);
        at += n;
    } while (at < Raw.size());
    return d;
}

inline void PutU32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

struct PngChunk {
    std::string Type;
    Bytes Data;
    bool BadCrc = false;
};

inline Bytes Png(const std::vector<PngChunk>& Chunks) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const auto& c : Chunks) {
        PutU32(out, uint32_t(c.Data.size()));
        size_t start = out.size();
        out.insert(out.end(), c.Type.begin(), c.Type.end());
        out.insert(out.end(), c.Data.begin(), c.Data.end());
        PutU32(out, Crc32(out.data() + start, out.size() - start) ^ (c.BadCrc ? 1u : 0u));
    }
    return out;
}

inline Bytes Ihdr(uint32_t W, uint32_t H, unsigned Depth, unsigned Type, unsigned Interlace = 0) {
    Bytes b;
    PutU32(b, W);
    PutU32(b, H);
    b.insert(b.end(), {uint8_t(Depth), uint8_t(Type), 0, 0, uint8_t(Interlace)});
    return b;
}

// The IDAT data of already filtered scanlines: a zlib stream of stored blocks (raw deflate for CgBI).
inline Bytes Idat(const Bytes& Scanlines, bool CgBI = false) {
    Bytes d = StoredDeflate(Scanlines);
    return CgBI ? d : ZlibWrap(d, Scanlines);
}

} // namespace deflate_writer
