#include "codec/KelvoPNG.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "codec/Crc32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The reference decoding makes per-byte filter calls and one converter call per pixel through 16-bit
// channels. This implementation gives the same bytes with row-wide loops: each row is unfiltered from the inflated
// data into a row buffer (RGBA rows straight into the image), 16 bytes or one whole pixel at a time where the vector
// unit allows, and each colour type has its own row converter that writes the high bytes of the 16-bit channels of
// the reference directly, a pixel word at a time.

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint64_t kMaxOutputBytes = uint64_t{1} << 30; // W x H x 4 for every colour type
constexpr uint32_t kMaxDimension = 16777216;

// Adam7 table; entry 0 is the plain, non-interlaced walk.
struct Pass {
    uint32_t StartX, StartY, StepX, StepY;
};
constexpr Pass kPasses[8] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                             {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

inline uint32_t ReadU32BE(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t ReadU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

constexpr uint32_t ChunkType(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

unsigned Channels(unsigned ColourType) {
    switch (ColourType) {
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 1;
    }
}

// Number of columns (or rows) of a pass: Size div Step, plus one when Start is below Size mod Step.
inline uint32_t PassCount(uint32_t Size, uint32_t Start, uint32_t Step) {
    return Size / Step + (Start < Size % Step ? 1 : 0);
}

// The Paeth predictor, without branches: a when it is nearest (ties to a), else b (ties to b), else c.
inline uint8_t Paeth(int a, int b, int c) {
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    int best = pa, r = a;
    if (pb < best) {
        best = pb;
        r = b;
    }
    if (pc < best)
        r = c;
    return static_cast<uint8_t>(r);
}

// The filters in their plain form: the reference the vector forms are tested against, and what runs where there is
// no vector unit (and on the 1- and 2-byte pixels whose Sub, Average and Paeth chains leave nothing to vectorise).
// From is the first byte still to undo.
void UnfilterPlain(unsigned Type, uint8_t* Dst, const uint8_t* Src, const uint8_t* Prev, size_t Len, unsigned Bpp,
                   size_t From) {
    size_t i = From;
    switch (Type) {
    case 1:
        for (; i < Bpp && i < Len; ++i)
            Dst[i] = Src[i];
        for (; i < Len; ++i)
            Dst[i] = static_cast<uint8_t>(Src[i] + Dst[i - Bpp]);
        break;
    case 2:
        for (; i < Len; ++i)
            Dst[i] = static_cast<uint8_t>(Src[i] + Prev[i]);
        break;
    case 3:
        for (; i < Bpp && i < Len; ++i)
            Dst[i] = static_cast<uint8_t>(Src[i] + (Prev[i] >> 1));
        for (; i < Len; ++i)
            Dst[i] = static_cast<uint8_t>(Src[i] + ((Dst[i - Bpp] + Prev[i]) >> 1));
        break;
    case 4:
        for (; i < Bpp && i < Len; ++i)
            Dst[i] = static_cast<uint8_t>(Src[i] + Prev[i]); // Paeth(0, b, 0) = b
        for (; i < Len; ++i)
            Dst[i] = static_cast<uint8_t>(Src[i] + Paeth(Dst[i - Bpp], Prev[i], Prev[i - Bpp]));
        break;
    default: // type 0, and any type above 4, leaves the row unchanged
        if (Dst != Src)
            std::memmove(Dst + i, Src + i, Len - i);
        break;
    }
}

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One pixel of 2 to 4 bytes in the low lanes. Whole 32-bit loads are used while the row has a fourth byte to spare;
// stores write only the pixel, so that Dst may run ahead of the Src bytes still to be read.
template <unsigned Bpp> inline __m128i LoadPixel(const uint8_t* p, bool Whole) {
    uint32_t v = 0;
    if (Bpp == 4 || Whole)
        std::memcpy(&v, p, 4);
    else
        std::memcpy(&v, p, Bpp);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}
template <unsigned Bpp> inline void StorePixel(uint8_t* p, __m128i x) {
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
    std::memcpy(p, &v, Bpp);
}

// Sub of 4-byte pixels, 16 bytes at a time: a prefix sum of the four pixels in two shifted adds, plus the last
// pixel of the previous chunk.
size_t UnsubRgba(uint8_t* Dst, const uint8_t* Src, size_t Len) {
    __m128i last = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= Len; i += 16) {
        __m128i x = Load16(Src + i);
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, last);
        Store16(Dst + i, x);
        last = _mm_shuffle_epi32(x, 0xFF);
    }
    return i;
}

// Average of 2- to 4-byte pixels, one pixel at a time: the rounded-up byte mean less the bit it rounded up.
template <unsigned Bpp> size_t UnaverageWide(uint8_t* Dst, const uint8_t* Src, const uint8_t* Prev, size_t Len) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    size_t i = 0;
    for (; i + Bpp <= Len; i += Bpp) {
        const bool whole = i + 4 <= Len;
        const __m128i b = LoadPixel<Bpp>(Prev + i, whole);
        const __m128i x = LoadPixel<Bpp>(Src + i, whole);
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(x, mean);
        StorePixel<Bpp>(Dst + i, a);
    }
    return i;
}

// Paeth of 2- to 4-byte pixels, one pixel at a time in 16-bit lanes (the same choice as Paeth()).
template <unsigned Bpp> size_t UnpaethWide(uint8_t* Dst, const uint8_t* Src, const uint8_t* Prev, size_t Len) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, c = zero;
    size_t i = 0;
    for (; i + Bpp <= Len; i += Bpp) {
        const bool whole = i + 4 <= Len;
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<Bpp>(Prev + i, whole), zero);
        const __m128i x = _mm_unpacklo_epi8(LoadPixel<Bpp>(Src + i, whole), zero);
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = _mm_add_epi16(pa, pb);
        pa = _mm_max_epi16(pa, _mm_sub_epi16(zero, pa));
        pb = _mm_max_epi16(pb, _mm_sub_epi16(zero, pb));
        pc = _mm_max_epi16(pc, _mm_sub_epi16(zero, pc));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i isA = _mm_cmpeq_epi16(pa, smallest);
        const __m128i isB = _mm_cmpeq_epi16(pb, smallest);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(isB, b), _mm_andnot_si128(isB, c));
        const __m128i nearest = _mm_or_si128(_mm_and_si128(isA, a), _mm_andnot_si128(isA, bOrC));
        a = _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xFF));
        StorePixel<Bpp>(Dst + i, _mm_packus_epi16(a, a));
        c = b;
    }
    return i;
}
#endif

} // namespace

void PNGUnfilterRowPlain(unsigned Type, uint8_t* Dst, const uint8_t* Src, const uint8_t* Prev, size_t Len,
                         unsigned Bpp) {
    UnfilterPlain(Type, Dst, Src, Prev, Len, Bpp, 0);
}

void PNGUnfilterRow(unsigned Type, uint8_t* Dst, const uint8_t* Src, const uint8_t* Prev, size_t Len, unsigned Bpp) {
    size_t done = 0;
#if defined(__SSE2__)
    switch (Type) {
    case 1:
        if (Bpp == 4)
            done = UnsubRgba(Dst, Src, Len);
        break;
    case 2:
        for (; done + 16 <= Len; done += 16)
            Store16(Dst + done, _mm_add_epi8(Load16(Src + done), Load16(Prev + done)));
        break;
    case 3:
        if (Bpp == 2)
            done = UnaverageWide<2>(Dst, Src, Prev, Len);
        else if (Bpp == 3)
            done = UnaverageWide<3>(Dst, Src, Prev, Len);
        else if (Bpp == 4)
            done = UnaverageWide<4>(Dst, Src, Prev, Len);
        break;
    case 4:
        if (Bpp == 2)
            done = UnpaethWide<2>(Dst, Src, Prev, Len);
        else if (Bpp == 3)
            done = UnpaethWide<3>(Dst, Src, Prev, Len);
        else if (Bpp == 4)
            done = UnpaethWide<4>(Dst, Src, Prev, Len);
        break;
    default:
        break;
    }
#endif
    UnfilterPlain(Type, Dst, Src, Prev, Len, Bpp, done);
}

namespace {

struct Image {
    uint32_t Width = 0, Height = 0;
    unsigned Depth = 0, ColourType = 0, Interlace = 0;
    bool HasKey = false;
    uint16_t Key[3] = {};
    std::vector<uint32_t> Palette; // entries as 4 bytes red, green, blue, alpha in memory order
};

// Writes a pixel given as red | green << 8 | blue << 16 | alpha << 24 with one 32-bit store.
inline void PutWord(uint8_t* d, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(d, &v, 4);
}

// Reads 4 bytes as a little-endian word: a pixel's three colours and the byte after them.
inline uint32_t LoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline void Put(uint8_t* d, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    PutWord(d, uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24));
}

constexpr uint32_t kGrey = 0x00010101u, kOpaque = 0xFF000000u;

constexpr uint32_t kTransparentBlack = 0;

// LoadPNG.ConvertRow: writes Cols pixels of one unfiltered pass row to Dst, Step bytes apart.
void ConvertRow(const Image& im, const uint8_t* Src, uint8_t* Dst, size_t Step, uint32_t Cols) {
    const unsigned depth = im.Depth;
    switch (im.ColourType) {
    case 0: {
        if (depth == 8) {
            if (im.HasKey) {
                for (uint32_t x = 0; x < Cols; ++x, Dst += Step) {
                    uint8_t g = Src[x];
                    Put(Dst, g, g, g, g == im.Key[0] ? 0 : 255);
                }
            } else {
                for (uint32_t x = 0; x < Cols; ++x, Dst += Step)
                    PutWord(Dst, Src[x] * kGrey | kOpaque);
            }
            return;
        }
        const unsigned mask = (1u << depth) - 1;
        const unsigned scale = depth == 1 ? 255 : depth == 2 ? 85 : 17;
        for (uint32_t x = 0; x < Cols; ++x, Dst += Step) {
            const size_t bit = size_t{x} * depth; // samples fill bytes from the most significant bit
            unsigned v = (Src[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
            uint8_t g = static_cast<uint8_t>(v * scale);
            Put(Dst, g, g, g, im.HasKey && v == im.Key[0] ? 0 : 255);
        }
        return;
    }
    case 3: {
        const uint32_t* pal = im.Palette.data();
        const size_t n = im.Palette.size();
        if (depth == 8) {
            // A full palette needs no check on the index.
            if (n == 256) {
                for (uint32_t x = 0; x < Cols; ++x, Dst += Step)
                    std::memcpy(Dst, &pal[Src[x]], 4);
            } else {
                for (uint32_t x = 0; x < Cols; ++x, Dst += Step)
                    std::memcpy(Dst, Src[x] < n ? &pal[Src[x]] : &kTransparentBlack, 4);
            }
            return;
        }
        const unsigned mask = (1u << depth) - 1;
        for (uint32_t x = 0; x < Cols; ++x, Dst += Step) {
            const size_t bit = size_t{x} * depth;
            unsigned v = (Src[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
            std::memcpy(Dst, v < n ? &pal[v] : &kTransparentBlack, 4);
        }
        return;
    }
    case 2:
        if (im.HasKey) {
            for (uint32_t x = 0; x < Cols; ++x, Dst += Step, Src += 3) {
                bool key = Src[0] == im.Key[0] && Src[1] == im.Key[1] && Src[2] == im.Key[2];
                Put(Dst, Src[0], Src[1], Src[2], key ? 0 : 255);
            }
        } else if (Cols > 0) {
            // Every pixel but the last has a byte after it to read along.
            for (uint32_t x = 0; x + 1 < Cols; ++x, Dst += Step, Src += 3)
                PutWord(Dst, LoadWord(Src) | kOpaque);
            Put(Dst, Src[0], Src[1], Src[2], 255);
        }
        return;
    case 4:
        for (uint32_t x = 0; x < Cols; ++x, Dst += Step, Src += 2)
            PutWord(Dst, Src[0] * kGrey | (uint32_t{Src[1]} << 24));
        return;
    case 6:
        for (uint32_t x = 0; x < Cols; ++x, Dst += Step, Src += 4)
            std::memcpy(Dst, Src, 4);
        return;
    default:
        return;
    }
}

// LoadPNG.ConvertCgBI: red and blue exchanged; colours with an alpha other than 0 and 255 un-premultiplied, each
// quotient clamped to 255.
void ConvertCgBI(uint8_t* Pixels, size_t Count) {
    for (size_t i = 0; i < Count; ++i, Pixels += 4) {
        unsigned r = Pixels[0], g = Pixels[1], b = Pixels[2], a = Pixels[3];
        if (a == 0 || a == 255) {
            Pixels[0] = static_cast<uint8_t>(b);
            Pixels[2] = static_cast<uint8_t>(r);
            continue;
        }
        unsigned nr = b * 255 / a, ng = g * 255 / a, nb = r * 255 / a;
        Pixels[0] = static_cast<uint8_t>(nr > 255 ? 255 : nr);
        Pixels[1] = static_cast<uint8_t>(ng > 255 ? 255 : ng);
        Pixels[2] = static_cast<uint8_t>(nb > 255 ? 255 : nb);
    }
}

// Bytes per pixel for the filters (l) and bits per pixel of a row.
unsigned FilterBpp(const Image& im) {
    unsigned bits = im.Depth * Channels(im.ColourType);
    return bits < 8 ? 1 : bits / 8;
}

uint64_t RowBytes(const Image& im, uint32_t Cols) {
    uint64_t bits = uint64_t{Cols} * im.Depth * Channels(im.ColourType);
    return (bits + 7) / 8;
}

// Deflate expands at most 1032 times (a 258-byte match in 2 bits): more output than this can never come.
uint64_t MaxInflated(size_t CompressedLen) { return uint64_t{CompressedLen} * 1032 + 4096; }

// Unfilters and converts the rows of every pass in order, as far as the inflated data allows.
class RowWalker {
public:
    RowWalker(const Image& Im, uint8_t* ImageBlock, const uint8_t* Raw, uint8_t* Buffers, size_t MaxRow)
        : im_(Im), image_(ImageBlock), raw_(Raw), zeros_(Buffers), maxRow_(MaxRow), bpp_(FilterBpp(Im)),
          inPlaceRgba_(Im.Interlace == 0 && Im.ColourType == 6), pass_(Im.Interlace ? 0 : -1) {
        NextPass();
    }

    // Handles every row whose data ends at or before Limit bytes into the inflated data.
    void Advance(size_t Limit) {
        while (pass_ <= 7 && offset_ + 1 + rowBytes_ <= Limit) {
            const unsigned type = raw_[offset_];
            const uint8_t* src = raw_ + offset_ + 1;
            const Pass& ps = kPasses[pass_];
            const size_t y = ps.StartY + size_t{row_} * ps.StepY;
            uint8_t* dst = image_ + (y * im_.Width + ps.StartX) * 4;
            if (inPlaceRgba_) {
                PNGUnfilterRow(type, dst, src, prev_, rowBytes_, bpp_);
                prev_ = dst;
            } else {
                PNGUnfilterRow(type, cur_, src, prev_, rowBytes_, bpp_);
                ConvertRow(im_, cur_, dst, size_t{ps.StepX} * 4, cols_);
                prev_ = cur_;
                std::swap(cur_, spare_);
            }
            offset_ += 1 + rowBytes_;
            if (++row_ == rows_)
                NextPass();
        }
    }

    // The inflater's progress: rows whose data lies wholly before the window it still reads from can be handled
    // now, while they are in the cache (handling a row writes only below its own end in the inflated data).
    static void OnInflated(void* Context, const uint8_t*, size_t OutLen) {
        constexpr size_t kWindow = 32768;
        if (OutLen > kWindow)
            static_cast<RowWalker*>(Context)->Advance(OutLen - kWindow);
    }

private:
    void NextPass() {
        for (++pass_; pass_ <= (im_.Interlace ? 7 : 0); ++pass_) {
            const Pass& ps = kPasses[pass_];
            cols_ = PassCount(im_.Width, ps.StartX, ps.StepX);
            rows_ = PassCount(im_.Height, ps.StartY, ps.StepY);
            if (cols_ != 0 && rows_ != 0) {
                rowBytes_ = static_cast<size_t>(RowBytes(im_, cols_));
                row_ = 0;
                prev_ = zeros_;
                cur_ = zeros_ + maxRow_;
                spare_ = zeros_ + 2 * maxRow_;
                return;
            }
        }
        pass_ = 8; // done
    }

    const Image& im_;
    uint8_t* image_;
    const uint8_t* raw_;
    uint8_t* zeros_; // a zero row, then the current and previous rows
    size_t maxRow_;
    unsigned bpp_;
    bool inPlaceRgba_;
    int pass_;
    uint32_t cols_ = 0, rows_ = 0, row_ = 0;
    size_t rowBytes_ = 0;
    size_t offset_ = 0; // of the next row's filter byte in the inflated data
    const uint8_t* prev_ = nullptr;
    uint8_t* cur_ = nullptr;
    uint8_t* spare_ = nullptr;
};

// Decoding at IEND: inflates the gathered data and builds the RGBA image. Returns the image block or nullptr.
//
// A non-interlaced image is decoded in one block: the inflated rows are placed at the end of the image block, and
// each row is unfiltered into a row buffer (RGBA: straight into its final place) and converted to its image row,
// which never reaches the inflated rows not yet read (an RGBA row moves back by y + 1 bytes, any other row is at
// most as long as its 4 bytes per pixel less one). Rows are handled while the inflater runs, as soon as they lie
// behind the window it still reads from, so that they are unfiltered while still in the cache. The block is sized only
// once the compressed data is known to be able to fill it, and every pixel is written (an index outside the palette as
// transparent black). Interlaced images are inflated into their own block first and converted into a zero-filled image.
uint8_t* DecodeImage(const Image& im, const uint8_t* Compressed, size_t CompressedLen, bool CgBI) {
    const int firstPass = im.Interlace ? 1 : 0;
    const int lastPass = im.Interlace ? 7 : 0;
    // The exact length of the filtered rows of every pass, in 64 bits.
    uint64_t needed = 0;
    uint64_t maxRow = 0;
    for (int p = firstPass; p <= lastPass; ++p) {
        const Pass& ps = kPasses[p];
        uint32_t cols = PassCount(im.Width, ps.StartX, ps.StepX);
        uint32_t rows = PassCount(im.Height, ps.StartY, ps.StepY);
        if (cols == 0 || rows == 0)
            continue;
        uint64_t rb = RowBytes(im, cols);
        needed += rows * (rb + 1);
        if (rb > maxRow)
            maxRow = rb;
    }
    if (needed > MaxInflated(CompressedLen))
        return nullptr; // the data is too short for the rows whatever it holds
    const size_t pixels = size_t{im.Width} * im.Height;
    const size_t imageBytes = pixels * 4;
    const bool inPlace = im.Interlace == 0;

    std::vector<uint8_t> buffers;
    try {
        buffers.assign(static_cast<size_t>(maxRow) * 3, 0);
    } catch (...) {
        return nullptr;
    }
    uint8_t* image = nullptr;
    uint8_t* raw = nullptr;
    size_t rawLen = 0;
    if (inPlace) {
        const size_t blockBytes = needed > imageBytes ? static_cast<size_t>(needed) : imageBytes;
        image = static_cast<uint8_t*>(std::malloc(blockBytes));
        if (!image)
            return nullptr;
        raw = image + (blockBytes - needed);
        RowWalker walker(im, image, raw, buffers.data(), static_cast<size_t>(maxRow));
        if (!DoInflateInto(Compressed, CompressedLen, raw, static_cast<size_t>(needed), rawLen, !CgBI,
                           RowWalker::OnInflated, &walker) ||
            rawLen < needed) {
            std::free(image);
            return nullptr;
        }
        walker.Advance(rawLen);
    } else {
        if (!DoInflate(Compressed, CompressedLen, raw, rawLen, !CgBI, static_cast<size_t>(needed)))
            return nullptr;
        if (rawLen < needed || !(image = static_cast<uint8_t*>(std::calloc(pixels, 4)))) {
            std::free(raw);
            return nullptr;
        }
        RowWalker(im, image, raw, buffers.data(), static_cast<size_t>(maxRow)).Advance(rawLen);
    }
    if (!inPlace)
        std::free(raw);
    // An RGBA block keeps its Height spare bytes at the end: shrinking it would only cost time (and, for large
    // blocks, keep the allocator from reusing the memory of the previous image).
    if (CgBI)
        ConvertCgBI(image, pixels);
    return image;
}

} // namespace

uint8_t PaethPredictor(uint8_t Left, uint8_t Above, uint8_t UpperLeft) { return Paeth(Left, Above, UpperLeft); }

bool PNGHeaderAccepted(uint32_t Width, uint32_t Height, unsigned BitDepth, unsigned ColourType, unsigned Compression,
                       unsigned Filter, unsigned Interlace) {
    if (Width < 1 || Width > kMaxDimension || Height < 1 || Height > kMaxDimension)
        return false;
    switch (ColourType) {
    case 0:
    case 3:
        if (BitDepth != 1 && BitDepth != 2 && BitDepth != 4 && BitDepth != 8)
            return false;
        break;
    case 2:
    case 4:
    case 6:
        if (BitDepth != 8) // 16 is allowed by the standard but not decoded; 1, 2, 4 are forbidden
            return false;
        break;
    default:
        return false;
    }
    if (Compression != 0 || Filter != 0 || Interlace > 1)
        return false;
    return uint64_t{Width} * Height * 4 <= kMaxOutputBytes;
}

void FreePNG(uint8_t* ImageData) { std::free(ImageData); }

bool LoadPNG(const void* Data, size_t DataSize, uint8_t*& ImageData, int32_t& Width, int32_t& Height) {
    ImageData = nullptr;
    Width = 0;
    Height = 0;
    const auto* data = static_cast<const uint8_t*>(Data);
    if (!data || DataSize <= 8 || std::memcmp(data, kSignature, 8) != 0)
        return false;

    Image im;
    bool haveHeader = false;
    bool seenIdat = false;
    bool cgbi = false;
    int paletteState = 0; // 0 no palette, 3 palette image, 4 palette image whose entries carry tRNS alpha
    // The image data chunks, gathered at IEND (a single chunk is inflated where it lies).
    struct Span {
        size_t Offset, Length;
    };
    std::vector<Span> idat;
    size_t idatTotal = 0;

    size_t pos = 8;
    try {
        while (DataSize - pos >= 12) {
            const uint32_t length = ReadU32BE(data + pos);
            const uint32_t type = ReadU32BE(data + pos + 4);
            if (length > DataSize - pos - 12)
                return false;
            const uint8_t* body = data + pos + 8;
            if (Crc32(data + pos + 4, size_t{length} + 4) != ReadU32BE(body + length))
                return false;
            pos += size_t{length} + 12;

            switch (type) {
            case ChunkType("CgBI"):
                cgbi = true;
                break;
            case ChunkType("IHDR"): {
                if (length != 13 || haveHeader)
                    return false;
                im.Width = ReadU32BE(body);
                im.Height = ReadU32BE(body + 4);
                im.Depth = body[8];
                im.ColourType = body[9];
                im.Interlace = body[12];
                if (!PNGHeaderAccepted(im.Width, im.Height, im.Depth, im.ColourType, body[10], body[11], body[12]))
                    return false;
                haveHeader = true;
                if (im.ColourType == 3)
                    paletteState = 3;
                break;
            }
            case ChunkType("PLTE"): {
                if (!haveHeader || paletteState == 0)
                    return false;
                const unsigned entrySize = paletteState == 3 ? 3 : 4;
                if (length % entrySize != 0)
                    return false;
                im.Palette.resize(length / entrySize);
                for (size_t i = 0; i < im.Palette.size(); ++i) {
                    const uint8_t* e = body + i * entrySize;
                    uint8_t px[4] = {e[0], e[1], e[2], entrySize == 4 ? e[3] : uint8_t{255}};
                    std::memcpy(&im.Palette[i], px, 4);
                }
                break;
            }
            case ChunkType("tRNS"): {
                if (!haveHeader || seenIdat)
                    return false;
                if (paletteState == 0) {
                    const unsigned channels = Channels(im.ColourType);
                    if ((channels != 1 && channels != 3) || length != 2 * channels)
                        return false;
                    for (unsigned c = 0; c < channels; ++c)
                        im.Key[c] = ReadU16BE(body + 2 * c);
                    im.HasKey = true;
                } else {
                    if (im.Palette.empty() || im.Palette.size() < length)
                        return false;
                    paletteState = 4;
                    for (uint32_t k = 0; k < length; ++k)
                        reinterpret_cast<uint8_t*>(&im.Palette[k])[3] = body[k];
                }
                break;
            }
            case ChunkType("IDAT"):
                if (!haveHeader || (paletteState != 0 && im.Palette.empty()))
                    return false;
                seenIdat = true;
                if (length != 0) {
                    idat.push_back({static_cast<size_t>(body - data), length});
                    idatTotal += length;
                }
                break;
            case ChunkType("IEND"): {
                if (!haveHeader || (paletteState != 0 && im.Palette.empty()) || idatTotal == 0)
                    return false;
                uint8_t* image;
                if (idat.size() == 1) {
                    image = DecodeImage(im, data + idat[0].Offset, idat[0].Length, cgbi);
                } else {
                    std::vector<uint8_t> gathered(idatTotal);
                    size_t at = 0;
                    for (const Span& s : idat) {
                        std::memcpy(gathered.data() + at, data + s.Offset, s.Length);
                        at += s.Length;
                    }
                    image = DecodeImage(im, gathered.data(), gathered.size(), cgbi);
                }
                if (!image)
                    return false;
                ImageData = image;
                Width = static_cast<int32_t>(im.Width);
                Height = static_cast<int32_t>(im.Height);
                return true;
            }
            default:
                break; // every other chunk is skipped, also before IHDR
            }
        }
    } catch (...) {
        // exhausted memory while gathering the palette or the image data
    }
    return false;
}
