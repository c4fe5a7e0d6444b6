/*
 * Converts, dithers and blurs 8-bit RGBA images stored row by row at four bytes per pixel.
 * ConvertTo16Bit chooses RGBA4444 or RGB565 from the alpha channel, may dither with the shifts of
 * that format, then packs little-endian 16-bit words and frees its input. BlurPixels and BlurAlpha
 * both go through Blur. Blur checks the sizes, builds a one-quadrant Gaussian kernel with
 * BuildBlurKernel and lets BlurChannels apply it; when the kernel cannot be built, Dst still
 * receives a copy of Src.
 */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/RenderBase.h"

namespace {

constexpr long double Pi = 3.141592653589793238462643383279502884L;

// True only for a non-null buffer whose Width x Height x 4 bytes fit in size_t; Bytes receives
// that count.
bool ImageBytes(const void* Pixels, int32_t Width, int32_t Height, size_t& Bytes) {
    return Pixels && TexturePixelBytes(Width, Height, 4, Bytes);
}

// Blurs the channels First..Last (0 red .. 3 alpha) into Dst; Dst already holds the others.
void BlurChannels(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t Height, const TBlurKernel& Kernel, int First,
                  int Last) {
    // The kernel holds one quadrant, read by absolute offset, so each output sums a square of 2 x
    // Size - 1 pixels per side: radius 1 gives Size 4 and a 7 x 7 window.
    const int32_t Reach = Kernel.Size - 1;
    for (int32_t Y = 0; Y < Height; Y++) {
        for (int32_t X = 0; X < Width; X++) {
            float Sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int32_t DY = -Reach; DY <= Reach; DY++) {
                int64_t SY = static_cast<int64_t>(Y) + DY;
                // Samples outside the image add nothing while Scale stays that of the full window,
                // so pixels near the border sum fewer weights.
                if (SY < 0 || SY >= Height) {
                    continue;
                }
                const float* KernelRow = Kernel.Values.data() + static_cast<size_t>(DY < 0 ? -DY : DY) * Kernel.Size;
                for (int32_t DX = -Reach; DX <= Reach; DX++) {
                    int64_t SX = static_cast<int64_t>(X) + DX;
                    if (SX < 0 || SX >= Width) {
                        continue;
                    }
                    float Weight = KernelRow[DX < 0 ? -DX : DX];
                    const uint8_t* Pixel = Src + (static_cast<size_t>(SY) * static_cast<size_t>(Width) + SX) * 4;
                    for (int C = First; C <= Last; C++) {
                        Sum[C] += Weight * static_cast<float>(Pixel[C]);
                    }
                }
            }
            uint8_t* Out = Dst + (static_cast<size_t>(Y) * static_cast<size_t>(Width) + X) * 4;
            for (int C = First; C <= Last; C++) {
                // A product of two singles is exact in double, so the rounding sees the true value.
                double Value = std::nearbyint(static_cast<double>(Kernel.Scale) * static_cast<double>(Sum[C]));
                // Clamped in double before narrowing, as converting a value outside 0..255 to
                // uint8_t is undefined.
                Out[C] = Value <= 0.0 ? 0 : Value >= 255.0 ? 255 : static_cast<uint8_t>(Value);
            }
        }
    }
}

bool Blur(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t Height, int32_t Radius, bool AlphaOnly) {
    size_t Bytes = 0;
    if (!ImageBytes(Src, Width, Height, Bytes) || !Dst) {
        return false;
    }
    TBlurKernel Kernel;
    if (!BuildBlurKernel(Radius, Kernel)) {
        // Bytes is 0 for an empty image, where there is nothing to copy.
        if (Bytes > 0) {
            std::memmove(Dst, Src, Bytes);
        }
        return false;
    }
    // An alpha-only blur writes channel 3 alone, so the colour channels must already be in Dst; a
    // full blur overwrites all four.
    if (AlphaOnly && Bytes > 0) {
        std::memmove(Dst, Src, Bytes);
    }
    BlurChannels(Src, Dst, Width, Height, Kernel, AlphaOnly ? 3 : 0, 3);
    return true;
}

} // namespace

uint8_t ClampByte(int32_t Value) {
    return Value < 0 ? 0 : Value > 255 ? 255 : static_cast<uint8_t>(Value);
}

void DitherImage(uint8_t* Pixels, int32_t Width, int32_t Height, int32_t ShiftR, int32_t ShiftG, int32_t ShiftB,
                 int32_t ShiftA) {
    size_t Bytes = 0;
    // Bad sizes, and shifts outside 0..8, return before any pixel changes.
    if (!ImageBytes(Pixels, Width, Height, Bytes)) {
        return;
    }
    const int32_t Shifts[4] = {ShiftR, ShiftG, ShiftB, ShiftA};
    for (int C = 0; C < 4; C++) {
        if (Shifts[C] < 0 || Shifts[C] > 8) {
            return;
        }
    }
    auto At = [&](int32_t X, int32_t Y) {
        return Pixels + (static_cast<size_t>(Y) * static_cast<size_t>(Width) + static_cast<size_t>(X)) * 4;
    };
    // Floyd-Steinberg weights in sixteenths: right, below left, below, below right.
    const struct { int32_t DX, DY, Weight; } Spread[4] = {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}};
    for (int32_t Y = 0; Y < Height; Y++) {
        for (int32_t X = 0; X < Width; X++) {
            uint8_t* Pixel = At(X, Y);
            int32_t Error[4];
            bool AnyError = false;
            for (int C = 0; C < 4; C++) {
                // Keeps the high bits: with shift 3, 203 becomes 200 and leaves error 3. The error
                // is never negative, so diffusion only raises neighbours, and shift 8 diffuses the
                // whole value.
                int32_t Quantised = (Pixel[C] >> Shifts[C]) << Shifts[C];
                Error[C] = Pixel[C] - Quantised;
                Pixel[C] = static_cast<uint8_t>(Quantised);
                AnyError = AnyError || Error[C] != 0;
            }
            if (!AnyError) {
                continue;
            }
            for (const auto& S : Spread) {
                int64_t NX = static_cast<int64_t>(X) + S.DX;
                int64_t NY = static_cast<int64_t>(Y) + S.DY;
                // DY is never negative, so no check above the image is needed and pixels already
                // visited never change again.
                if (NX < 0 || NX >= Width || NY >= Height) {
                    continue;
                }
                uint8_t* Neighbour = At(static_cast<int32_t>(NX), static_cast<int32_t>(NY));
                for (int C = 0; C < 4; C++) {
                    // Each share truncates: an error of 3 sends 7 x 3 / 16 = 1 to the right and 0
                    // to the other three, so small errors partly vanish.
                    Neighbour[C] = ClampByte(Neighbour[C] + S.Weight * Error[C] / 16);
                }
            }
        }
    }
}

uint8_t* ConvertTo16Bit(uint8_t* Pixels, int32_t Width, int32_t Height, bool Dither, TTextureFormat& Format) {
    Format = tfRGBA8888;
    size_t Bytes = 0;
    size_t Count = 0;
    if (!ImageBytes(Pixels, Width, Height, Bytes) || !TexturePixelBytes(Width, Height, 1, Count)) {
        std::free(Pixels);
        return nullptr;
    }
    // At least one byte, so an empty image still yields a buffer.
    uint8_t* Result = static_cast<uint8_t*>(std::malloc(Count * 2 > 0 ? Count * 2 : 1));
    if (!Result) {
        std::free(Pixels);
        return nullptr;
    }
    bool Translucent = false;
    for (size_t I = 0; I < Count && !Translucent; I++) {
        Translucent = Pixels[I * 4 + 3] != 255;
    }
    if (Dither) {
        // Each shift is the number of bits the target drops from a channel: 4 each for RGBA4444,
        // and 3, 2, 3 for RGB565 with alpha left alone. Dithering thus carries the error that the
        // packing discards.
        if (Translucent) {
            DitherImage(Pixels, Width, Height, 4, 4, 4, 4);
        } else {
            DitherImage(Pixels, Width, Height, 3, 2, 3, 0);
        }
    }
    for (size_t I = 0; I < Count; I++) {
        const uint8_t* P = Pixels + I * 4;
        uint32_t Word;
        if (Translucent) {
            Word = (P[0] / 16u) << 12 | (P[1] / 16u) << 8 | (P[2] / 16u) << 4 | (P[3] >> 4);
        } else {
            // Opaque red 255, green 128, blue 0 gives 31 << 11 | 32 << 5 = 0xFC00, stored as bytes
            // 0x00 then 0xFC.
            Word = (P[0] / 8u) << 11 | (P[1] / 4u) << 5 | (P[2] >> 3);
        }
        Result[I * 2] = static_cast<uint8_t>(Word);
        Result[I * 2 + 1] = static_cast<uint8_t>(Word >> 8);
    }
    std::free(Pixels);
    Format = Translucent ? tfRGBA4444 : tfRGB565;
    return Result;
}

bool BuildBlurKernel(int32_t Radius, TBlurKernel& Kernel) {
    Kernel = TBlurKernel();
    // Radius 0 divides by zero and from 13 on the kernel is empty: neither gives usable weights.
    if (Radius < 1 || Radius > 12) {
        return false;
    }
    // The weights follow exp(-d² / (2 Radius²)) / (2π Radius²); row 0 takes A1 and every other row
    // takes A2, half of A1.
    const int32_t S = Radius * Radius;
    const float N = static_cast<float>(2.0L * Pi * S);
    const float A1 = static_cast<float>(1.0L / N);
    const float A2 = static_cast<float>(1.0L / (2.0L * N));
    const float K = static_cast<float>(1.0L / (2.0L * S));
    int32_t Size = 16;
    // Size is the first distance whose row-0 weight falls below 0.001, capped at 16. For radius 1,
    // N is about 6.28, E = 3 gives about 0.0018 and E = 4 about 0.00005, so Size is 4.
    for (int32_t E = 0; E < 16; E++) {
        if (std::exp(-static_cast<long double>(E * E) * K) / N < 0.001L) {
            Size = E;
            break;
        }
    }
    Kernel.Size = Size;
    Kernel.Values.assign(static_cast<size_t>(Size) * Size, 0.0f);
    for (int32_t R = 0; R < Size; R++) {
        for (int32_t Q = 0; Q < Size; Q++) {
            long double Value = R == 0 ? std::exp(-static_cast<long double>(Q * Q) * K) * A1
                                       : std::exp(-static_cast<long double>(Q * Q + R * R) * K) * A2;
            Kernel.Values[static_cast<size_t>(R) * Size + Q] = static_cast<float>(Value);
        }
    }
    float Sum = 0.0f;
    // Walks the whole mirrored window, so each stored weight counts once for every position it
    // covers, and Scale brings the window's total to 1.
    for (int32_t R = -(Size - 1); R <= Size - 1; R++) {
        for (int32_t Q = -(Size - 1); Q <= Size - 1; Q++) {
            Sum += Kernel.Values[static_cast<size_t>(R < 0 ? -R : R) * Size + (Q < 0 ? -Q : Q)];
        }
    }
    Kernel.Scale = 1.0f / Sum;
    return true;
}

bool BlurPixels(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t Height, int32_t Radius) {
    return Blur(Src, Dst, Width, Height, Radius, false);
}

bool BlurAlpha(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t Height, int32_t Radius) {
    return Blur(Src, Dst, Width, Height, Radius, true);
}
