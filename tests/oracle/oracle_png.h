#pragma once
// Test-only PNG tools: a libpng reference reader, an stb_image reader and a small PNG writer built on zlib, for
// hand-made fixtures. Never linked into the game.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oracle_png {

using Bytes = std::vector<uint8_t>;

struct Decoded {
    uint32_t Width = 0, Height = 0;
    Bytes Rgba;
};

// libpng low-level read to RGBA8: expand (palette to RGB, low-bit grey to 8 bits, tRNS to alpha), grey to RGB,
// opaque alpha added where none, interlace handling, 16-bit stripped, no gamma. False when libpng errors out.
bool LibpngDecode(const uint8_t* Data, size_t Size, Decoded& Out, std::string* Error = nullptr);

// stb_image with 4 channels. With CgBI the iPhone conversion (BGR to RGB) and un-premultiplication are enabled for
// this call only.
bool StbDecode(const uint8_t* Data, size_t Size, Decoded& Out, bool CgBI = false);

Bytes ReadFile(const std::string& Path);

// ---- writer -------------------------------------------------------------------------------------------------------

struct Chunk {
    std::string Type; // four characters
    Bytes Data;
    bool BadCrc = false;
};

// Signature plus the chunks, each with its length and the CRC computed by zlib's crc32 (flipped when BadCrc).
Bytes BuildPng(const std::vector<Chunk>& Chunks);

Bytes IhdrData(uint32_t Width, uint32_t Height, unsigned Depth, unsigned ColourType, unsigned Interlace = 0,
               unsigned Compression = 0, unsigned Filter = 0);

Bytes ZlibCompress(const Bytes& Raw, int Level = 6, int Strategy = 0 /* Z_DEFAULT_STRATEGY */);
Bytes RawDeflate(const Bytes& Raw, int Level = 6, int Strategy = 0);

unsigned ChannelCount(unsigned ColourType);

// Filtered scanlines of an image given as one sample per byte (Width x Height x channels values below 2^Depth),
// split into the Adam7 passes when Interlace. FilterOf(pass row index) gives each row's filter type; 0 to 4 are
// applied, any other value is written with the row unfiltered.
Bytes MakeScanlines(uint32_t Width, uint32_t Height, unsigned Depth, unsigned ColourType, bool Interlace,
                    const Bytes& Samples, const std::function<unsigned(uint32_t)>& FilterOf);

struct ImageSpec {
    uint32_t Width = 1, Height = 1;
    unsigned Depth = 8, ColourType = 6;
    bool Interlace = false;
    Bytes Samples;                     // see MakeScanlines
    std::vector<Chunk> BeforeIdat;     // PLTE, tRNS, ancillary chunks...
    size_t IdatSplit = 0;              // split the zlib stream into IDAT chunks of this size (0: one chunk)
    std::function<unsigned(uint32_t)> FilterOf; // default: row index mod 5
    bool CgBI = false;                 // CgBI chunk first and raw deflate data; Samples are written as given
};

Bytes MakePng(const ImageSpec& Spec);

} // namespace oracle_png
