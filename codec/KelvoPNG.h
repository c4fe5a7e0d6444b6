#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/Inflate.h"

// PNG decoder.
//
// LoadPNG decodes a PNG image held in memory (also the CgBI variant: raw deflate data, red and blue exchanged,
// colours premultiplied by alpha) into 8-bit RGBA pixels: Width x Height pixels of 4 bytes (red, green, blue,
// alpha), rows top-down, no padding.
//
// On success it returns true with ImageData holding Width * Height * 4 bytes. The block is allocated by the decoder
// and owned by the caller, who frees it with FreePNG (it is a std::malloc'd block, so std::free is equivalent).
// On failure it returns false with ImageData == nullptr and Width == Height == 0.
//
// Accepted: bit depths 1, 2, 4, 8 for grey (colour type 0) and palette (3) images; depth 8 for RGB (2), grey with
// alpha (4) and RGBA (6); interlace methods 0 and 1 (Adam7); width and height 1 to 16,777,216 with
// Width * Height * 4 <= 2^30 for every colour type. Pixels that the data never writes (a palette index outside the
// palette) are transparent black.
//
// Known differences from libpng (kept as specified, see tests/oracle/png_test.cpp): 16-bit images are rejected;
// a PLTE chunk in a truecolour or grey image fails; any CRC error fails, also in an ancillary chunk; a row filter
// type above 4 leaves the row unchanged; zlib data after the image data, or trailing bytes after the zlib stream,
// fail; an out-of-range palette index gives (0, 0, 0, 0) where libpng gives opaque black; tRNS keys are compared
// with the samples unmasked. No gamma or colour-space chunk is applied.
bool LoadPNG(const void* Data, size_t DataSize, uint8_t*& ImageData, int32_t& Width, int32_t& Height);

// Frees an image returned by LoadPNG (nullptr is allowed).
void FreePNG(uint8_t* ImageData);

// The IHDR field check of LoadPNG (bit depth and colour type allowed by the PNG standard and supported, methods,
// dimensions, size limit), exposed so that the limits can be tested without building gigantic images.
bool PNGHeaderAccepted(uint32_t Width, uint32_t Height, unsigned BitDepth, unsigned ColourType, unsigned Compression,
                       unsigned Filter, unsigned Interlace);

// The Paeth predictor of the PNG standard.
uint8_t PaethPredictor(uint8_t Left, uint8_t Above, uint8_t UpperLeft);

// Undoes the filter of one row of Len bytes (filter Type, Bpp bytes per complete pixel, at least 1) from Src into
// Dst; Prev is the unfiltered previous row of the pass (zeros for its first row). Dst may be Src or lie before it
// (the decoder unfilters RGBA rows straight into their final place), but not after it. PNGUnfilterRow uses the
// vector unit where it helps; PNGUnfilterRowPlain is the portable form, exposed so that both can be compared.
void PNGUnfilterRow(unsigned Type, uint8_t* Dst, const uint8_t* Src, const uint8_t* Prev, size_t Len, unsigned Bpp);
void PNGUnfilterRowPlain(unsigned Type, uint8_t* Dst, const uint8_t* Src, const uint8_t* Prev, size_t Len,
                         unsigned Bpp);
