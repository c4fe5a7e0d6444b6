#pragma once
#include "support/MathUtils.h" // PowerSingle, the one power function

#include <cstdint>

// Stateless helpers shared by the TrueType reader, the outline font and the canvas: float-to-integer conversion,
// turn direction, the table-driven integer square root behind FastLength, ARGB blending, the affine matrix and the
// big-endian readers of font data.
//
// Every float-to-integer conversion here saturates: NaN gives 0, values beyond the signed 32-bit range give its
// nearest end. Canvas lengths are in 1/256 pixel; colours are 0xAARRGGBB words.

// Six singles mapping (x, y) to (x m0 + y m2 + m4, x m1 + y m3 + m5). A default-constructed matrix is the identity.
struct TKelvoVectorCanvasMatrix {
    float m0 = 1, m1 = 0, m2 = 0, m3 = 1, m4 = 0, m5 = 0;
};

// A path vertex: position in 1/256 pixel and six user values carried along with it.
struct TKelvoVectorCanvasPoint {
    int32_t x, y;
    int32_t V0, V1, V2, V3, V4, V5;
};

// Value truncated toward zero, saturated to the int32 range, 0 for NaN. Inline: the stroker and the matrix call it
// for every point they place. No single lies between 2^31 - 128 and 2^31, so the bounds need no wider type.
inline int32_t TruncSingle(float Value) {
    if (!(Value == Value))
        return 0;
    if (Value >= 2147483648.0f)
        return INT32_MAX;
    if (Value <= -2147483648.0f)
        return INT32_MIN;
    return int32_t(Value);
}

// Sign (-1, 0 or 1) of (X2 - X1)(Y1 - Y0) - (Y2 - Y1)(X1 - X0), exact for all coordinates: which way the path
// turns at (X1, Y1). Only the sign is returned because the low 32 bits of the product flip sign on long segments.
// Inline: the stroker asks it at every vertex of every stroke.
inline int32_t Orientation(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
    const int64_t ax = int64_t(X2) - X1, ay = int64_t(Y1) - Y0, bx = int64_t(Y2) - Y1, by = int64_t(X1) - X0;
    // Differences below 2^31 give products below 2^62, whose difference 64 bits hold.
    constexpr uint64_t kNear = uint64_t(1) << 31;
    if (uint64_t(ax) + kNear < 2 * kNear && uint64_t(ay) + kNear < 2 * kNear && uint64_t(bx) + kNear < 2 * kNear &&
        uint64_t(by) + kNear < 2 * kNear) {
        const int64_t k = ax * ay - bx * by;
        return (k > 0) - (k < 0);
    }
    // Beyond that each difference's magnitude still fits 32 bits, so each product's fits 64: compare the two products
    // by their signs, then by their magnitudes.
    auto sign = [](int64_t V) { return int32_t(V > 0) - int32_t(V < 0); };
    auto magnitude = [](int64_t V) { return uint64_t(V < 0 ? -V : V); };
    const int32_t sa = sign(ax) * sign(ay), sb = sign(bx) * sign(by);
    if (sa != sb)
        return sa > sb ? 1 : -1;
    const uint64_t pa = magnitude(ax) * magnitude(ay), pb = magnitude(bx) * magnitude(by);
    const int32_t byMagnitude = int32_t(pa > pb) - int32_t(pa < pb);
    return sa * byMagnitude;
}

float SqrtSingle(float Value);
// sin / cos of Angle in radians, or 0 where the cosine is within 1e-20 of zero.
float TanSingle(float Angle);
// Arithmetic right shift by Shift (taken modulo 32).
int32_t ShiftRightSigned(int32_t Value, uint32_t Shift);

// Square root from a 1024-entry root table: exact below 1024, within 1 below 2^20, and losing the discarded low
// bits above that (1,000,000 gives 999; 2^32 - 1 gives 65504).
uint32_t ISqrt(uint32_t Value);
// Length of (DX, DY) in the unit of its arguments: ISqrt for short vectors (|DX| + |DY| < 32768), extended
// precision rounded to nearest otherwise.
int32_t FastLength(int32_t DX, int32_t DY);
// The same for differences of 32-bit coordinates (|DX| and |DY| below 2^33), whose length may pass 2^31.
int64_t FastLength64(int64_t DX, int64_t DY);

// Src over Dst with weight 0..255: colour channels (Dst * (256 - W) + Src * W) >> 8, alpha
// Dst_a + W - ((W * Dst_a + 255) >> 8). Src's own alpha is ignored; callers fold it into Weight.
uint32_t BlendARGB(uint32_t Dst, uint32_t Src, uint32_t Weight);

// Matrix builders overwrite all six elements of M, starting from the identity. Angles are in degrees.
void MatrixTranslate(TKelvoVectorCanvasMatrix& M, float TX, float TY);
void MatrixScale(TKelvoVectorCanvasMatrix& M, float SX, float SY);
void MatrixRotate(TKelvoVectorCanvasMatrix& M, float Angle);
// y' = y + x tan(Angle)
void MatrixSkewX(TKelvoVectorCanvasMatrix& M, float Angle);
// x' = x + y tan(Angle)
void MatrixSkewY(TKelvoVectorCanvasMatrix& M, float Angle);
// Dst = A applied first, then B. Dst may be A or B.
void MatrixMultiply(TKelvoVectorCanvasMatrix& Dst, const TKelvoVectorCanvasMatrix& A,
                    const TKelvoVectorCanvasMatrix& B);
// Dst = inverse of Src; a singular Src (|det| < 1e-14) is copied unchanged. Dst may be Src.
void MatrixInvert(TKelvoVectorCanvasMatrix& Dst, const TKelvoVectorCanvasMatrix& Src);
// Transforms in single arithmetic from the incoming values; the integer form truncates each result toward zero.
void MatrixApply(const TKelvoVectorCanvasMatrix& M, int32_t& X, int32_t& Y);
void MatrixApplyF(const TKelvoVectorCanvasMatrix& M, float& X, float& Y);

void MakePoint(TKelvoVectorCanvasPoint& Point, int32_t X, int32_t Y, int32_t V0, int32_t V1, int32_t V2, int32_t V3,
               int32_t V4, int32_t V5);
// 16.16 two's-complement fixed point to double (exact).
double FixedToDouble(int32_t Value);

inline uint16_t ReadBE16(uint8_t Hi, uint8_t Lo) {
    return uint16_t(Hi << 8 | Lo);
}
inline int16_t ReadBE16Signed(uint8_t Hi, uint8_t Lo) {
    return int16_t(ReadBE16(Hi, Lo));
}
inline uint32_t ReadBE32(uint8_t B0, uint8_t B1, uint8_t B2, uint8_t B3) {
    return uint32_t(B0) << 24 | uint32_t(B1) << 16 | uint32_t(B2) << 8 | B3;
}
inline bool TestBit(uint8_t Value, uint32_t Bit) {
    return (Value >> (Bit & 7)) & 1;
}
