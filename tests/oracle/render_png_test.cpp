// PNG textures from files written by libpng.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

#include "render/RenderBase.h"

namespace {

// A PNG written by libpng from 8-bit pixels in the given libpng format.
std::vector<uint8_t> WritePng(const std::vector<uint8_t>& Pixels, uint32_t Width, uint32_t Height, uint32_t Format) {
    // libpng's simplified write API is called twice: first with a null buffer so that it only
    // reports the bytes needed in Size, then into a buffer of exactly that size.
    png_image Image;
    // The simplified API expects every field not set below, the opaque pointer above all, to start
    // zeroed.
    std::memset(&Image, 0, sizeof(Image));
    Image.version = PNG_IMAGE_VERSION;
    Image.width = Width;
    Image.height = Height;
    Image.format = Format;
    png_alloc_size_t Size = 0;
    // A row stride of 0 makes libpng derive each row's length from Width and Format, so Pixels
    // must be tightly packed, Width times the format's channel count bytes per row.
    EXPECT_TRUE(png_image_write_to_memory(&Image, nullptr, &Size, 0, Pixels.data(), 0, nullptr));
    std::vector<uint8_t> Result(Size);
    EXPECT_TRUE(png_image_write_to_memory(&Image, Result.data(), &Size, 0, Pixels.data(), 0, nullptr));
    // The second call stores the bytes actually written back into Size, so trimming to it leaves
    // only the file.
    Result.resize(Size);
    return Result;
}

// Varied but repeatable channel values: each byte is I * 37 + C * 91 + 5 cut to 8 bits, so pixel 1
// channel 2 is 224 and pixel 7 channel 0 wraps from 264 to 8. With four channels the fourth byte
// is then overwritten by Alpha.
std::vector<uint8_t> Pattern(size_t Count, int Channels, uint8_t Alpha) {
    std::vector<uint8_t> Pixels(Count * Channels);
    for (size_t I = 0; I < Count; I++) {
        for (int C = 0; C < Channels; C++) {
            Pixels[I * Channels + C] = static_cast<uint8_t>(I * 37 + C * 91 + 5);
        }
        if (Channels == 4) {
            Pixels[I * 4 + 3] = Alpha;
        }
    }
    return Pixels;
}

TEST(PNGTexture, OpaqueImagesBecomeRGB) {
    const uint32_t W = 7, H = 5;
    // An RGBA file whose alpha is all 255 is repacked just like an RGB file.
    for (uint32_t Format : {PNG_FORMAT_RGBA, PNG_FORMAT_RGB}) {
        int Channels = Format == PNG_FORMAT_RGBA ? 4 : 3;
        std::vector<uint8_t> Pixels = Pattern(W * H, Channels, 255);
        std::vector<uint8_t> File = WritePng(Pixels, W, H, Format);
        // By the checks in these tests, the first flag shows up as Linear, the second as
        // RepeatWrap and the third as whether a collision tree is built.
        TTexture* Texture = LoadPNGTexture(File.data(), static_cast<uint32_t>(File.size()), true, false, true);
        ASSERT_NE(Texture, nullptr);
        EXPECT_EQ(Texture->Format, tfRGB888);
        EXPECT_EQ(Texture->BytesPerPixel, 3);
        EXPECT_EQ(Texture->Width, 7);
        EXPECT_EQ(Texture->Height, 5);
        EXPECT_TRUE(Texture->Linear);
        EXPECT_FALSE(Texture->RepeatWrap);
        for (size_t I = 0; I < W * H; I++) {
            for (int C = 0; C < 3; C++) {
                // The source index steps by Channels, so for the RGBA file every fourth byte, the
                // alpha, is skipped while the texture holds three bytes per pixel.
                ASSERT_EQ(Texture->Pixels[I * 3 + C], Pixels[I * Channels + C]) << I;
            }
        }
        // Every pixel of an opaque image is solid.
        ASSERT_NE(Texture->CollisionMaps[0].Root, nullptr);
        EXPECT_TRUE(Texture->CollisionMaps[0].Root->Solid);
        delete Texture;
    }
}

TEST(PNGTexture, OneTranslucentPixelKeepsRGBA) {
    const uint32_t W = 6, H = 4;
    std::vector<uint8_t> Pixels = Pattern(W * H, 4, 255);
    // Row 2, column 5 (the last column), byte 3 of that pixel: a single alpha of 254 among alphas
    // of 255 must be enough to keep the fourth channel.
    Pixels[(2 * W + 5) * 4 + 3] = 254;
    std::vector<uint8_t> File = WritePng(Pixels, W, H, PNG_FORMAT_RGBA);
    TTexture* Texture = LoadPNGTexture(File.data(), static_cast<uint32_t>(File.size()), false, true, false);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Texture->Format, tfRGBA8888);
    EXPECT_EQ(Texture->BytesPerPixel, 4);
    EXPECT_TRUE(Texture->RepeatWrap);
    // The third flag is false here, and no collision tree is expected.
    EXPECT_EQ(Texture->CollisionMaps[0].Root, nullptr);
    // Every RGBA byte must come back unchanged, the lone 254 alpha included.
    EXPECT_EQ(std::vector<uint8_t>(Texture->Pixels, Texture->Pixels + Pixels.size()), Pixels);
    delete Texture;
}

TEST(PNGTexture, GreyAndCollisionFromAlpha) {
    // Grey with alpha: a clear left half and an opaque right half.
    const uint32_t W = 8, H = 8;
    // Two bytes per pixel, grey then alpha; the grey is the pixel's index and the alpha is 255
    // only in columns 4 to 7.
    std::vector<uint8_t> Pixels(W * H * 2);
    for (uint32_t I = 0; I < W * H; I++) {
        Pixels[I * 2] = static_cast<uint8_t>(I);
        Pixels[I * 2 + 1] = I % W >= 4 ? 255 : 0;
    }
    std::vector<uint8_t> File = WritePng(Pixels, W, H, PNG_FORMAT_GA);
    TTexture* Texture = LoadPNGTexture(File.data(), static_cast<uint32_t>(File.size()), false, false, true);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Texture->Format, tfRGBA8888);
    // Pixel 9 has grey 9, and the expanded texture repeats it in red and in blue, bytes 0 and 2 of
    // its four.
    EXPECT_EQ(Texture->Pixels[9 * 4 + 0], 9);
    EXPECT_EQ(Texture->Pixels[9 * 4 + 2], 9);
    PCollisionTreeNode Root = Texture->CollisionMaps[0].Root;
    ASSERT_NE(Root, nullptr);
    // The root's second child must be one solid node spanning x from 4 and y up to 8, the opaque
    // right half; the clear left half leaves no first child.
    ASSERT_NE(Root->Children[1], nullptr);
    EXPECT_TRUE(Root->Children[1]->Solid);
    EXPECT_EQ(Root->Children[1]->X0, 4);
    EXPECT_EQ(Root->Children[1]->Y1, 8);
    EXPECT_EQ(Root->Children[0], nullptr);
    delete Texture;
}

TEST(PNGTexture, UndecodableDataGivesNull) {
    std::vector<uint8_t> File = WritePng(Pattern(16, 3, 255), 4, 4, PNG_FORMAT_RGB);
    // Null data of length zero must give null rather than a texture.
    EXPECT_EQ(LoadPNGTexture(nullptr, 0, false, false, false), nullptr);
    // Eight bytes is only the PNG signature, with no chunk after it.
    EXPECT_EQ(LoadPNGTexture(File.data(), 8, false, false, false), nullptr);
    std::vector<uint8_t> Broken = File;
    // Flipping bits in the middle byte corrupts the file while keeping its signature and length;
    // both loaders must return null.
    Broken[Broken.size() / 2] ^= 0x55;
    EXPECT_EQ(LoadPNGTexture(Broken.data(), static_cast<uint32_t>(Broken.size()), false, false, true), nullptr);
    EXPECT_EQ(LoadPNGTexture16(Broken.data(), static_cast<uint32_t>(Broken.size()), false, false, true, true), nullptr);
}

TEST(PNGTexture, SixteenBitTextures) {
    const uint32_t W = 3, H = 2;
    // Six RGB pixels: white, red, green, yellow, then two that show how each channel is cut to 5,
    // 6 and 5 bits.
    std::vector<uint8_t> Opaque = {255, 255, 255, 255, 0, 0, 0, 255, 0, 255, 255, 0, 0x12, 0x34, 0x56, 8, 9, 10};
    std::vector<uint8_t> File = WritePng(Opaque, W, H, PNG_FORMAT_RGB);
    TTexture* Texture = LoadPNGTexture16(File.data(), static_cast<uint32_t>(File.size()), false, false, true, false);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Texture->Format, tfRGB565);
    EXPECT_EQ(Texture->BytesPerPixel, 2);
    std::vector<uint16_t> Words;
    for (uint32_t I = 0; I < W * H; I++) {
        // Each texel is two bytes, low byte first.
        Words.push_back(static_cast<uint16_t>(Texture->Pixels[I * 2] | Texture->Pixels[I * 2 + 1] << 8));
    }
    // 0x12, 0x34 and 0x56 shifted right by 3, 2 and 3 give 2, 13 and 10, and 8, 9, 10 give 1, 2,
    // 1: the packing drops low bits rather than rounding.
    EXPECT_EQ(Words, (std::vector<uint16_t>{0xFFFF, 0xF800, 0x07E0, 0xFFE0,
                                            (0x12 / 8) << 11 | (0x34 / 4) << 5 | 0x56 >> 3, 1 << 11 | 2 << 5 | 1}));
    EXPECT_TRUE(Texture->CollisionMaps[0].Root->Solid);
    delete Texture;

    std::vector<uint8_t> Rgba = Pattern(W * H, 4, 255);
    // With a clear first pixel and the last flag now true, the texture is expected in RGBA4444.
    Rgba[3] = 0;
    File = WritePng(Rgba, W, H, PNG_FORMAT_RGBA);
    Texture = LoadPNGTexture16(File.data(), static_cast<uint32_t>(File.size()), false, false, true, true);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Texture->Format, tfRGBA4444);
    // The clear first pixel stays out of the collision mask (low nibble of the first byte is alpha).
    EXPECT_EQ(Texture->Pixels[0] & 0x0F, 0);
    // The second pixel's alpha of 255 keeps all four of its bits.
    EXPECT_EQ(Texture->Pixels[2] & 0x0F, 0x0F);
    delete Texture;
}

} // namespace
