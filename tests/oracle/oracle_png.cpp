/*
 * Builds PNG files byte by byte for test fixtures and decodes PNG data through libpng and
 * stb_image so results can be compared. Writing runs one way: MakePng lays out the chunk list,
 * MakeScanlines turns one-byte samples into filtered rows (in Adam7 passes when interlaced),
 * Deflate compresses them with a zlib or raw stream, and BuildPng frames every chunk with its
 * length and CRC. The libpng reader feeds it from memory through ReadFn and turns libpng errors
 * into a longjmp back to the setjmp in LibpngDecodeImpl. The stb reader switches stb_image's CgBI
 * settings on only around its one load call.
 */
#include "tests/oracle/oracle_png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <stb_image.h>

namespace oracle_png {

namespace {

// Read cursor over the caller's buffer; Pos only grows, and it never passes Size because ReadFn
// rejects a read that would.
struct MemReader {
    const uint8_t* Data;
    size_t Size;
    size_t Pos;
};

void ReadFn(png_structp png, png_bytep out, size_t count) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    // Written as a subtraction so the check cannot overflow; for example, with Size 100 and Pos
    // 90, a request for 11 bytes fails.
    if (count > r->Size - r->Pos)
        png_error(png, "read past end");
    std::memcpy(out, r->Data + r->Pos, count);
    r->Pos += count;
}

// Keeps libpng's last error text so LibpngDecode can report it after the decode has failed.
struct ErrorSink {
    char Message[256] = {};
};

void ErrorFn(png_structp png, png_const_charp msg) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (sink)
        std::snprintf(sink->Message, sizeof sink->Message, "%s", msg);
    // Never returns: control goes back to the setjmp in LibpngDecodeImpl, which frees the read
    // structs and returns false.
    png_longjmp(png, 1);
}

// Warnings are dropped so that only errors end a decode.
void WarningFn(png_structp, png_const_charp) {}

// The pixel buffer and row pointers are owned by the caller, so no object with a destructor lives
// in the frame that longjmp lands in, and the caller still frees them when the decode fails.
bool LibpngDecodeImpl(const uint8_t* Data, size_t Size, Decoded& Out, ErrorSink& sink, Bytes& pixels,
                      std::vector<png_bytep>& rows) {
    MemReader reader{Data, Size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, ErrorFn, WarningFn);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Every png_error after this point, including a short read in ReadFn and the row-size check
    // below, comes back here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, ReadFn);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    int type = png_get_color_type(png, info);
    // Transforms are only requested here; png_read_update_info applies them before the row size is
    // checked.
    png_set_expand(png);
    if (depth == 16)
        png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Needed so png_read_image puts the Adam7 passes together into full rows; without it only one
    // pass would be read.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After the transforms every pixel must be four 8-bit channels, so a 3-pixel-wide image must
    // give 12 bytes per row; any other result is treated as a decode error.
    if (png_get_rowbytes(png, info) != size_t{w} * 4)
        png_error(png, "unexpected row size");
    pixels.assign(size_t{w} * h * 4, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = pixels.data() + size_t{y} * w * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    Out.Width = w;
    Out.Height = h;
    return true;
}

} // namespace

bool LibpngDecode(const uint8_t* Data, size_t Size, Decoded& Out, std::string* Error) {
    ErrorSink sink;
    Bytes pixels;
    std::vector<png_bytep> rows;
    bool ok = LibpngDecodeImpl(Data, Size, Out, sink, pixels, rows);
    // Out.Rgba is only replaced on success; on failure Out keeps its pixels, although Width and
    // Height may not be touched.
    if (ok)
        Out.Rgba = std::move(pixels);
    else if (Error)
        *Error = sink.Message;
    return ok;
}

bool StbDecode(const uint8_t* Data, size_t Size, Decoded& Out, bool CgBI) {
    // These stb_image settings outlive the call, so they are switched off again straight after the
    // load.
    if (CgBI) {
        stbi_convert_iphone_png_to_rgb(1);
        stbi_set_unpremultiply_on_load(1);
    }
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes stb return RGBA whatever the file holds, so n is not needed to
    // work out the size.
    stbi_uc* p = stbi_load_from_memory(Data, static_cast<int>(Size), &w, &h, &n, 4);
    if (CgBI) {
        stbi_convert_iphone_png_to_rgb(0);
        stbi_set_unpremultiply_on_load(0);
    }
    if (!p)
        return false;
    Out.Width = static_cast<uint32_t>(w);
    Out.Height = static_cast<uint32_t>(h);
    Out.Rgba.assign(p, p + size_t(w) * h * 4);
    stbi_image_free(p);
    return true;
}

// Throws when the file cannot be opened; an empty file gives an empty vector.
Bytes ReadFile(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot open " + Path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Big-endian, the byte order of PNG lengths, CRCs and IHDR fields.
static void PutU32(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 24));
    b.push_back(uint8_t(v >> 16));
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

Bytes BuildPng(const std::vector<Chunk>& Chunks) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const Chunk& c : Chunks) {
        PutU32(out, static_cast<uint32_t>(c.Data.size()));
        // The CRC covers the type and data but not the length, so it starts after the length
        // field.
        size_t start = out.size();
        // Only the first four characters of Type are written.
        out.insert(out.end(), c.Type.begin(), c.Type.begin() + 4);
        out.insert(out.end(), c.Data.begin(), c.Data.end());
        uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
        if (c.BadCrc)
            crc ^= 1;
        PutU32(out, static_cast<uint32_t>(crc));
    }
    return out;
}

// Field order inside the 13 bytes is width, height, depth, colour type, compression, filter,
// interlace, which is not the order of the parameters.
Bytes IhdrData(uint32_t Width, uint32_t Height, unsigned Depth, unsigned ColourType, unsigned Interlace,
               unsigned Compression, unsigned Filter) {
    Bytes b;
    PutU32(b, Width);
    PutU32(b, Height);
    b.push_back(uint8_t(Depth));
    b.push_back(uint8_t(ColourType));
    b.push_back(uint8_t(Compression));
    b.push_back(uint8_t(Filter));
    b.push_back(uint8_t(Interlace));
    return b;
}

// WindowBits 15 wraps the stream in a zlib header and Adler-32 trailer, and -15 gives a bare
// deflate stream; memory level 8 is fixed.
static Bytes Deflate(const Bytes& Raw, int Level, int Strategy, int WindowBits) {
    z_stream s{};
    if (deflateInit2(&s, Level, Z_DEFLATED, WindowBits, 8, Strategy) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Sized from deflateBound with slack so one Z_FINISH call can finish the stream; if it does
    // not, an exception is thrown.
    Bytes out(deflateBound(&s, Raw.size()) + 64);
    s.next_in = const_cast<Bytef*>(Raw.data());
    s.avail_in = static_cast<uInt>(Raw.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&s, Z_FINISH);
    deflateEnd(&s);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(s.total_out);
    return out;
}

Bytes ZlibCompress(const Bytes& Raw, int Level, int Strategy) { return Deflate(Raw, Level, Strategy, 15); }
Bytes RawDeflate(const Bytes& Raw, int Level, int Strategy) { return Deflate(Raw, Level, Strategy, -15); }

// Colour type 2 gives 3 channels, 4 gives 2 and 6 gives 4; every other value, palette type 3
// included, counts as one sample per pixel.
unsigned ChannelCount(unsigned ColourType) {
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

// Ties prefer a, then b, then c; with a=10, b=20 and c=15, p=15, pa=5, pb=5 and pc=0, so c is
// returned.
static uint8_t PaethRef(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

Bytes MakeScanlines(uint32_t Width, uint32_t Height, unsigned Depth, unsigned ColourType, bool Interlace,
                    const Bytes& Samples, const std::function<unsigned(uint32_t)>& FilterOf) {
    // Each row is x start, y start, x step, y step; row 0 covers the whole image for
    // non-interlaced output and rows 1 to 7 are the interlace passes.
    static const uint32_t passes[8][4] = {{0, 0, 1, 1}, {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                          {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const unsigned ch = ChannelCount(ColourType);
    const unsigned bitsPerPixel = Depth * ch;
    // Filter distance in bytes: one whole pixel, but at least one byte for depths below 8 bits per
    // pixel.
    const unsigned bpp = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
    Bytes out;
    uint32_t rowIndex = 0;
    for (int p = Interlace ? 1 : 0; p <= (Interlace ? 7 : 0); ++p) {
        const uint32_t* ps = passes[p];
        // Number of columns a pass touches, rounded up; a width of 5 gives 1 column in pass 1 (x
        // 0) and 1 in pass 2 (x 4).
        uint32_t cols = Width > ps[0] ? (Width - ps[0] + ps[2] - 1) / ps[2] : 0;
        uint32_t rows = Height > ps[1] ? (Height - ps[1] + ps[3] - 1) / ps[3] : 0;
        // Empty passes write no rows and no filter bytes.
        if (!cols || !rows)
            continue;
        size_t rb = (size_t(cols) * bitsPerPixel + 7) / 8;
        // prev starts at zero for every pass, since the first row of a pass has no row above it.
        Bytes prev(rb, 0), cur(rb);
        for (uint32_t r = 0; r < rows; ++r) {
            std::fill(cur.begin(), cur.end(), 0);
            uint32_t y = ps[1] + r * ps[3];
            for (uint32_t c = 0; c < cols; ++c) {
                uint32_t x = ps[0] + c * ps[2];
                for (unsigned k = 0; k < ch; ++k) {
                    unsigned v = Samples[(size_t(y) * Width + x) * ch + k];
                    size_t bit = (size_t(c) * ch + k) * Depth;
                    // Samples are packed high bits first; at depth 2 the second sample of a byte
                    // has bit 2, so it is shifted left by 4.
                    cur[bit / 8] |= uint8_t(v << (8 - Depth - bit % 8));
                }
            }
            // rowIndex keeps counting across passes instead of starting again at zero for each
            // pass.
            unsigned f = FilterOf ? FilterOf(rowIndex) : rowIndex % 5;
            ++rowIndex;
            out.push_back(uint8_t(f));
            for (size_t i = 0; i < rb; ++i) {
                int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
                int pred = 0;
                switch (f) {
                case 1:
                    pred = a;
                    break;
                case 2:
                    pred = b;
                    break;
                case 3:
                    // Integer halving rounds down, as the average filter needs.
                    pred = (a + b) / 2;
                    break;
                case 4:
                    pred = PaethRef(a, b, c);
                    break;
                default:
                    pred = 0;
                }
                // The uint8_t cast makes the difference wrap modulo 256.
                out.push_back(uint8_t(cur[i] - pred));
            }
            // Filtering works from the unfiltered bytes of the row above, not from the filtered
            // output.
            prev = cur;
        }
    }
    return out;
}

// Chunk order is: CgBI when asked for, then IHDR, then BeforeIdat as given, then the IDAT chunks,
// then IEND. IHDR always gets compression and filter 0.
Bytes MakePng(const ImageSpec& Spec) {
    std::vector<Chunk> chunks;
    if (Spec.CgBI)
        chunks.push_back({"CgBI", {0x50, 0x00, 0x20, 0x06}});
    chunks.push_back({"IHDR", IhdrData(Spec.Width, Spec.Height, Spec.Depth, Spec.ColourType, Spec.Interlace)});
    chunks.insert(chunks.end(), Spec.BeforeIdat.begin(), Spec.BeforeIdat.end());
    Bytes lines = MakeScanlines(Spec.Width, Spec.Height, Spec.Depth, Spec.ColourType, Spec.Interlace, Spec.Samples,
                                Spec.FilterOf);
    Bytes z = Spec.CgBI ? RawDeflate(lines) : ZlibCompress(lines);
    if (Spec.IdatSplit == 0) {
        chunks.push_back({"IDAT", z});
    } else {
        // Cuts the compressed stream into pieces of IdatSplit bytes with a shorter last piece; 10
        // bytes with a split of 4 give IDATs of 4, 4 and 2.
        for (size_t at = 0; at < z.size(); at += Spec.IdatSplit) {
            size_t n = std::min(Spec.IdatSplit, z.size() - at);
            chunks.push_back({"IDAT", Bytes(z.begin() + at, z.begin() + at + n)});
        }
    }
    chunks.push_back({"IEND", {}});
    return BuildPng(chunks);
}

} // namespace oracle_png
