/*
 * Decodes PNG data into textures. LoadPNG yields four bytes per pixel. LoadPNGTexture keeps that
 * buffer as tfRGBA8888 when any alpha is below 255 and otherwise repacks it to three bytes for
 * tfRGB888; LoadPNGTexture16 hands it to ConvertTo16Bit. The resulting buffer passes to the new
 * TTexture, which owns it.
 */
#include <cstdlib>

#include "codec/KelvoPNG.h"
#include "render/RenderBase.h"

TTexture* LoadPNGTexture(const void* Data, uint32_t Size, bool Linear, bool RepeatWrap, bool BuildCollision) {
    uint8_t* Image = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    if (!LoadPNG(Data, Size, Image, Width, Height) || !Image) {
        return nullptr;
    }
    size_t Count = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    bool Translucent = false;
    // Stops at the first alpha below 255; one such pixel keeps the full RGBA buffer.
    for (size_t I = 0; I < Count && !Translucent; I++) {
        Translucent = Image[I * 4 + 3] != 255;
    }
    if (Translucent) {
        return new TTexture(Image, Width, Height, tfRGBA8888, Linear, RepeatWrap, BuildCollision);
    }
    // At least one byte, so an empty image still gets a buffer.
    uint8_t* Packed = static_cast<uint8_t*>(std::malloc(Count * 3 > 0 ? Count * 3 : 1));
    if (!Packed) {
        FreePNG(Image);
        throw std::bad_alloc();
    }
    for (size_t I = 0; I < Count; I++) {
        Packed[I * 3 + 0] = Image[I * 4 + 0];
        Packed[I * 3 + 1] = Image[I * 4 + 1];
        Packed[I * 3 + 2] = Image[I * 4 + 2];
    }
    FreePNG(Image);
    return new TTexture(Packed, Width, Height, tfRGB888, Linear, RepeatWrap, BuildCollision);
}

TTexture* LoadPNGTexture16(const void* Data, uint32_t Size, bool Linear, bool RepeatWrap, bool BuildCollision,
                           bool Dither) {
    uint8_t* Image = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    if (!LoadPNG(Data, Size, Image, Width, Height) || !Image) {
        return nullptr;
    }
    TTextureFormat Format = tfRGBA8888;
    // ConvertTo16Bit frees Image on every path, so a failure here just returns null.
    uint8_t* Converted = ConvertTo16Bit(Image, Width, Height, Dither, Format);
    if (!Converted) {
        return nullptr;
    }
    return new TTexture(Converted, Width, Height, Format, Linear, RepeatWrap, BuildCollision);
}
