/*
 * Tests RenderBase's image helpers. ConvertTo16Bit packs RGBA8888 into 16-bit words: 565 when
 * every alpha is 255, otherwise 4444, truncating each channel and optionally dithering first.
 * Other tests cover ClampByte, the Floyd-Steinberg spread of DitherImage and the sizes and weights
 * of the blur kernels. The last tests cover BlurPixels and BlurAlpha on a single lit pixel and on
 * a flat image, and their handling of a radius outside 1 to 12.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/RenderBase.h"

namespace {

// Copies the pixels into a malloc'd buffer because ConvertTo16Bit takes ownership of its input;
// the tests free only the result.
uint8_t* Image(const std::vector<uint8_t>& Rgba) {
    uint8_t* Result = static_cast<uint8_t*>(std::malloc(Rgba.size() + 1));
    std::memcpy(Result, Rgba.data(), Rgba.size());
    return Result;
}

// Reads the output as 16-bit words stored low byte first.
std::vector<uint16_t> Words(const uint8_t* Data, size_t Count) {
    std::vector<uint16_t> Result;
    for (size_t I = 0; I < Count; I++) {
        Result.push_back(static_cast<uint16_t>(Data[I * 2] | Data[I * 2 + 1] << 8));
    }
    return Result;
}

std::vector<uint16_t> Convert(const std::vector<uint8_t>& Rgba, bool Dither, TTextureFormat& Format) {
    // Lays the pixels out as one row: width is the pixel count and height is 1.
    uint8_t* Result = ConvertTo16Bit(Image(Rgba), static_cast<int32_t>(Rgba.size() / 4), 1, Dither, Format);
    std::vector<uint16_t> W = Words(Result, Rgba.size() / 4);
    std::free(Result);
    return W;
}

TEST(ImageConversion, PacksOpaqueImagesAs565) {
    TTextureFormat Format = tfRGBA8888;
    std::vector<uint16_t> W = Convert(
        {255, 255, 255, 255, 255, 0, 0, 255, 15, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0x12, 0x34, 0x56, 255},
        false, Format);
    // Every alpha is 255, so the format becomes 565. The last pixel packs as 0x12 / 8 = 2, 0x34 /
    // 4 = 13 and 0x56 >> 3 = 10.
    EXPECT_EQ(Format, tfRGB565);
    // 15 div 8 = 1: conversion truncates.
    EXPECT_EQ(W, (std::vector<uint16_t>{0xFFFF, 0xF800, 0x0800, 0x07E0, 0x001F,
                                        (0x12 / 8) << 11 | (0x34 / 4) << 5 | (0x56 >> 3)}));
}

TEST(ImageConversion, PacksTranslucentImagesAs4444) {
    TTextureFormat Format = tfRGBA8888;
    std::vector<uint16_t> W = Convert({255, 255, 255, 255, 0x12, 0x34, 0x56, 0x78, 10, 10, 10, 254}, false, Format);
    // An alpha of 254 is enough to force 4444.
    EXPECT_EQ(Format, tfRGBA4444);
    // Each channel keeps its top nibble: 0x12, 0x34, 0x56, 0x78 give 1, 3, 5, 7, so 0x1357.
    // Likewise 10, 10, 10, 254 give 0, 0, 0, 15, so 0x000F.
    EXPECT_EQ(W, (std::vector<uint16_t>{0xFFFF, 0x1357, 0x000F}));

    // Stored low byte first.
    uint8_t* Result = ConvertTo16Bit(Image({0x12, 0x34, 0x56, 0x78}), 1, 1, false, Format);
    EXPECT_EQ(Result[0], 0x57);
    EXPECT_EQ(Result[1], 0x13);
    std::free(Result);

    // A null image gives null and resets the format to RGBA8888, even though the previous call
    // left it at 4444.
    EXPECT_EQ(ConvertTo16Bit(nullptr, 1, 1, false, Format), nullptr);
    EXPECT_EQ(Format, tfRGBA8888);
    EXPECT_EQ(ConvertTo16Bit(Image({1, 2, 3, 4}), -1, 1, false, Format), nullptr); // consumed, not leaked
}

TEST(ImageConversion, ClampByte) {
    EXPECT_EQ(ClampByte(-5), 0);
    EXPECT_EQ(ClampByte(0), 0);
    EXPECT_EQ(ClampByte(200), 200);
    EXPECT_EQ(ClampByte(255), 255);
    EXPECT_EQ(ClampByte(300), 255);
    // The most negative int32 clamps to 0 like any other negative value.
    EXPECT_EQ(ClampByte(std::numeric_limits<int32_t>::min()), 0);
}

// Red channels of a 3 x 2 opaque image after dithering red to 5 bits.
std::vector<int> DitherRed(const std::vector<int>& Red) {
    std::vector<uint8_t> Rgba;
    for (int R : Red) {
        Rgba.insert(Rgba.end(), {static_cast<uint8_t>(R), 0, 0, 255});
    }
    DitherImage(Rgba.data(), 3, 2, 3, 2, 3, 0);
    std::vector<int> Result;
    for (size_t I = 0; I < Red.size(); I++) {
        Result.push_back(Rgba[I * 4]);
        // Only red is dithered here; green must stay 0 and alpha 255.
        EXPECT_EQ(Rgba[I * 4 + 1], 0);
        EXPECT_EQ(Rgba[I * 4 + 3], 255);
    }
    return Result;
}

TEST(ImageConversion, FloydSteinbergSpread) {
    // Red 12 keeps 8 and hands 7*4/16 = 1 right, 3*4/16 = 0 below left, 5*4/16 = 1 below, 1*4/16 = 0 below right;
    // neighbours at 7 show whether they received 1 (the lower row then quantises without spreading further).
    EXPECT_EQ(DitherRed({0, 12, 7, 0, 7, 7}), (std::vector<int>{0, 8, 8, 0, 8, 0}));
    // An error of 7 gives 3 right, 1 below left, 2 below, 0 below right.
    EXPECT_EQ(DitherRed({0, 15, 5, 7, 6, 7}), (std::vector<int>{0, 8, 8, 8, 8, 0}));
    // The spread saturates instead of wrapping.
    EXPECT_EQ(DitherRed({7, 255, 0, 0, 0, 0}), (std::vector<int>{0, 248, 0, 0, 0, 0}));
    // A 255 neighbour receiving 3 would pass 255 and saturates back to it, so it quantises to 248
    // like its left neighbour.
    EXPECT_EQ(DitherRed({255, 255, 0, 0, 0, 0}), (std::vector<int>{248, 248, 0, 0, 0, 0}));

    // Dithered conversion: the error of the first pixel moves into the second.
    TTextureFormat Format = tfRGBA8888;
    // Red 12 truncates to 8 and passes 7 * 4 / 16 = 1 right, so 7 becomes 8 and both pixels get
    // red 1. Without dithering, 7 truncates to 0.
    EXPECT_EQ(Convert({12, 0, 0, 255, 7, 0, 0, 255}, true, Format), (std::vector<uint16_t>{1 << 11, 1 << 11}));
    EXPECT_EQ(Convert({12, 0, 0, 255, 7, 0, 0, 255}, false, Format), (std::vector<uint16_t>{1 << 11, 0}));
}

TEST(ImageConversion, BlurKernelSizes) {
    // Radius paired with the expected kernel size.
    const std::pair<int32_t, int32_t> Sizes[] = {{1, 4}, {2, 6}, {12, 6}};
    for (auto [Radius, Size] : Sizes) {
        TBlurKernel Kernel;
        ASSERT_TRUE(BuildBlurKernel(Radius, Kernel)) << Radius;
        EXPECT_EQ(Kernel.Size, Size) << Radius;
        EXPECT_EQ(Kernel.Values.size(), static_cast<size_t>(Size * Size));
    }
    for (int32_t Radius = 1; Radius <= 12; Radius++) {
        TBlurKernel Kernel;
        ASSERT_TRUE(BuildBlurKernel(Radius, Kernel));
        EXPECT_GE(Kernel.Size, 1);
        EXPECT_TRUE(std::isfinite(Kernel.Scale) && Kernel.Scale > 0) << Radius;
        // Row 0 takes twice the weight that the other rows' formula gives it.
        double K = 1.0 / (2.0 * Radius * Radius);
        if (Kernel.Size > 1) {
            // Values[1] is row 0 at one column out and Values[Size] is row 1 at column 0. Both sit
            // at distance 1, so their ratio isolates row 0's doubling.
            EXPECT_NEAR(Kernel.Values[1] / Kernel.Values[static_cast<size_t>(Kernel.Size)], 2.0, 1e-5);
        }
        // The centre weight is the Gaussian peak 1 / (2 pi r^2).
        EXPECT_NEAR(Kernel.Values[0], 1.0 / (2.0 * M_PI * Radius * Radius), 1e-6);
        if (Kernel.Size > 2) {
            // Two columns along row 0, the weight falls by exp(-2^2 K) relative to the centre.
            EXPECT_NEAR(Kernel.Values[2] / Kernel.Values[0], std::exp(-4 * K), 1e-5);
        }
    }
    for (int32_t Radius : {0, -1, 13, 100}) {
        TBlurKernel Kernel;
        // A rejected radius leaves the kernel empty with size 0.
        EXPECT_FALSE(BuildBlurKernel(Radius, Kernel)) << Radius;
        EXPECT_EQ(Kernel.Size, 0);
        EXPECT_TRUE(Kernel.Values.empty());
    }
}

TEST(ImageConversion, BlurOfASinglePixel) {
    const int32_t N = 11, C = 5;
    // Dst starts at 77 so any pixel the blur fails to write would stand out.
    std::vector<uint8_t> Src(N * N * 4, 0), Dst(N * N * 4, 77);
    for (int Ch = 0; Ch < 4; Ch++) {
        Src[(C * N + C) * 4 + Ch] = 255;
    }
    ASSERT_TRUE(BlurPixels(Src.data(), Dst.data(), N, N, 1));
    auto At = [&](int X, int Y, int Ch) { return static_cast<int>(Dst[(Y * N + X) * 4 + Ch]); };
    for (int Y = 0; Y < N; Y++) {
        for (int X = 0; X < N; X++) {
            // A size-4 kernel reaches 3 pixels each way, a 7 x 7 window around the centre.
            bool Inside = std::abs(X - C) <= 3 && std::abs(Y - C) <= 3;
            if (!Inside) {
                EXPECT_EQ(At(X, Y, 0), 0) << X << "," << Y; // the 7 x 7 window of size 4
            }
            for (int Ch = 1; Ch < 4; Ch++) {
                EXPECT_EQ(At(X, Y, Ch), At(X, Y, 0));
            }
            // The result must be mirror-symmetric about the centre in both directions.
            EXPECT_EQ(At(X, Y, 0), At(2 * C - X, Y, 0));
            EXPECT_EQ(At(X, Y, 0), At(X, 2 * C - Y, 0));
        }
    }
    EXPECT_GT(At(C, C, 0), 0);
    EXPECT_GT(At(C + 2, C, 0), 0);
    // The rows above and below get half of what the centre row's formula would give them.
    double Expected = At(C, C, 0) * 0.5 * std::exp(-0.5);
    EXPECT_NEAR(At(C, C + 1, 0), Expected, 1.0);
    EXPECT_NEAR(At(C, C - 1, 0), Expected, 1.0);
    // The horizontal neighbour keeps the full weight while the vertical one is halved, so the
    // horizontal one is brighter.
    EXPECT_GT(At(C + 1, C, 0), At(C, C + 1, 0));
}

TEST(ImageConversion, BlurKeepsFlatAreasAndDarkensEdges) {
    const int32_t N = 20;
    std::vector<uint8_t> Src(N * N * 4), Dst(N * N * 4);
    for (size_t I = 0; I < Src.size(); I += 4) {
        Src[I] = 10;
        Src[I + 1] = 20;
        Src[I + 2] = 30;
        Src[I + 3] = 200;
    }
    // BlurAlpha blurs only alpha: colour must stay exact, and flat alpha stays near 200 away from
    // the borders.
    ASSERT_TRUE(BlurAlpha(Src.data(), Dst.data(), N, N, 2));
    for (size_t I = 0; I < Src.size(); I += 4) {
        ASSERT_EQ(Dst[I], 10);
        ASSERT_EQ(Dst[I + 1], 20);
        ASSERT_EQ(Dst[I + 2], 30);
    }
    size_t Centre = (10 * N + 10) * 4 + 3;
    EXPECT_NEAR(Dst[Centre], 200, 1);
    EXPECT_LT(Dst[3], 150); // the corner sees a quarter of the window
    ASSERT_TRUE(BlurPixels(Src.data(), Dst.data(), N, N, 2));
    EXPECT_NEAR(Dst[(10 * N + 10) * 4 + 2], 30, 1);
}

TEST(ImageConversion, BlurRejectsRadiusOutsideTheKernelRange) {
    std::vector<uint8_t> Src(4 * 4 * 4), Dst(4 * 4 * 4, 0);
    for (size_t I = 0; I < Src.size(); I++) {
        Src[I] = static_cast<uint8_t>(I * 13);
    }
    for (int32_t Radius : {0, 13, -2}) {
        std::fill(Dst.begin(), Dst.end(), 0);
        EXPECT_FALSE(BlurPixels(Src.data(), Dst.data(), 4, 4, Radius));
        // On rejection both blurs copy the source unchanged into the destination.
        EXPECT_EQ(Dst, Src);
        std::fill(Dst.begin(), Dst.end(), 0);
        EXPECT_FALSE(BlurAlpha(Src.data(), Dst.data(), 4, 4, Radius));
        EXPECT_EQ(Dst, Src);
    }
}

} // namespace
