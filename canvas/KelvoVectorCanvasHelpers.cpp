/*
 * Implements the helpers the header declares: integer square roots and vector lengths, ARGB
 * blending, the affine matrix operations and point and fixed-point conversion. Both lookup tables
 * are filled at compile time by constexpr lambdas. ISqrt shifts its argument into the 1024-entry
 * root table and shifts the table's result back, and FastLength64 uses it only when the squared
 * length fits 32 bits. The matrix functions work on copies or temporaries of their inputs before
 * writing the result.
 */
#include "canvas/KelvoVectorCanvasHelpers.h"

#include "support/MathUtils.h"

#include <array>
#include <cmath>

namespace {

// floor(log2 i) for a byte; 0 for 0.
constexpr std::array<uint8_t, 256> kBitLength = [] {
    std::array<uint8_t, 256> t{};
    // Entries 0 and 1 stay 0; each later entry is its half's entry plus one, e.g. t[5] = t[2] + 1
    // = 2.
    for (unsigned i = 2; i < 256; ++i)
        t[i] = uint8_t(t[i / 2] + 1);
    return t;
}();

// round(sqrt(i) * 2048), computed in integers: sqrt(i * 2048^2) rounds up exactly when i * 2048^2 > r^2 + r for
// r its floor (the square of r + 1/2 is never an integer).
constexpr std::array<uint32_t, 1024> kRoot = [] {
    std::array<uint32_t, 1024> t{};
    uint64_t r = 0;
    for (uint64_t i = 0; i < 1024; ++i) {
        // n is i * 2048^2. Since n only grows, r carries over between iterations, so the whole
        // table costs about 2^21 steps rather than one search per entry.
        const uint64_t n = i << 22;
        while ((r + 1) * (r + 1) <= n)
            ++r;
        t[i] = uint32_t(n > r * r + r ? r + 1 : r);
    }
    return t;
}();

constexpr long double kPi = 3.141592653589793238462643383279502884L;

float DegreesToRadians(float Angle) {
    return float(Angle * kPi / 180);
}

} // namespace

float SqrtSingle(float Value) {
    return std::sqrt(Value);
}

float TanSingle(float Angle) {
    const long double c = std::cos(static_cast<long double>(Angle));
    if (std::fabs(c) < 1e-20L)
        return 0;
    return float(std::sin(static_cast<long double>(Angle)) / c);
}

int32_t ShiftRightSigned(int32_t Value, uint32_t Shift) {
    return Value >> (Shift & 31);
}

uint32_t ISqrt(uint32_t Value) {
    int32_t n;
    if (Value >= 1u << 24)
        n = kBitLength[Value >> 24] + 24;
    else if (Value & 0xFF0000)
        n = kBitLength[(Value >> 16) & 255] + 16;
    else if (Value & 0xFF00)
        n = kBitLength[(Value >> 8) & 255] + 8;
    else
        n = kBitLength[Value];
    // After this, n is how many bits Value has beyond the 10 the table indexes.
    n -= 9;
    uint32_t shift = 11;
    if (n > 0) {
        // s = ceil(n / 2) shifts off an even number of bits, so the root only needs halving by s.
        // For example, 1,000,000 has floor log2 19, so n = 10 and s = 5. Value becomes 976,
        // kRoot[976] = 63982, and 63982 >> 6 gives 999.
        const uint32_t s = uint32_t(n >> 1) + uint32_t(n & 1);
        Value >>= 2 * s;
        shift = 11 - s;
    }
    return kRoot[Value] >> shift;
}

int32_t FastLength(int32_t DX, int32_t DY) {
    const int64_t length = FastLength64(DX, DY);
    return length > INT32_MAX ? INT32_MAX : int32_t(length);
}

int64_t FastLength64(int64_t DX, int64_t DY) {
    const int64_t ax = DX < 0 ? -DX : DX;
    const int64_t ay = DY < 0 ? -DY : DY;
    // ax + ay < 2^15 bounds ax^2 + ay^2 below 2^30, so the sum fits the uint32 argument.
    if (ax + ay < 0x8000)
        return ISqrt(uint32_t(ax * ax + ay * ay));
    const long double x = DX / 256.0L, y = DY / 256.0L;
    // llrint rounds as nearbyint does, without saving and restoring the floating-point state around it.
    return std::llrint(std::sqrt(x * x + y * y) * 256);
}

uint32_t BlendARGB(uint32_t Dst, uint32_t Src, uint32_t Weight) {
    const uint32_t w = Weight > 255 ? 255 : Weight;
    uint32_t out = 0;
    for (uint32_t shift = 0; shift < 24; shift += 8) {
        const uint32_t d = (Dst >> shift) & 255, s = (Src >> shift) & 255;
        // With weight 0 each channel returns Dst's exactly; the factor 256 - w, not 255 - w, keeps
        // that case exact.
        out |= ((d * (256 - w) + s * w) >> 8) << shift;
    }
    const uint32_t a = Dst >> 24;
    // An opaque Dst stays opaque: a = 255 with w = 255 gives 255 + 255 - 255 = 255. With a = 0 the
    // result is w.
    return out | ((a + w - ((w * a + 255) >> 8)) & 255) << 24;
}

void MatrixTranslate(TKelvoVectorCanvasMatrix& M, float TX, float TY) {
    M = {1, 0, 0, 1, TX, TY};
}

void MatrixScale(TKelvoVectorCanvasMatrix& M, float SX, float SY) {
    M = {SX, 0, 0, SY, 0, 0};
}

void MatrixRotate(TKelvoVectorCanvasMatrix& M, float Angle) {
    const long double a = DegreesToRadians(Angle);
    const float c = float(std::cos(a)), s = float(std::sin(a));
    M = {c, s, -s, c, 0, 0};
}

void MatrixSkewX(TKelvoVectorCanvasMatrix& M, float Angle) {
    M = {1, TanSingle(DegreesToRadians(Angle)), 0, 1, 0, 0};
}

void MatrixSkewY(TKelvoVectorCanvasMatrix& M, float Angle) {
    M = {1, 0, TanSingle(DegreesToRadians(Angle)), 1, 0, 0};
}

void MatrixMultiply(TKelvoVectorCanvasMatrix& Dst, const TKelvoVectorCanvasMatrix& A,
                    const TKelvoVectorCanvasMatrix& B) {
    Dst = {A.m0 * B.m0 + A.m1 * B.m2, A.m0 * B.m1 + A.m1 * B.m3,        A.m2 * B.m0 + A.m3 * B.m2,
           A.m2 * B.m1 + A.m3 * B.m3, A.m4 * B.m0 + A.m5 * B.m2 + B.m4, A.m4 * B.m1 + A.m5 * B.m3 + B.m5};
}

void MatrixInvert(TKelvoVectorCanvasMatrix& Dst, const TKelvoVectorCanvasMatrix& Src) {
    // Src is copied first so Dst may be the same object.
    const TKelvoVectorCanvasMatrix s = Src;
    const float det = s.m0 * s.m3 - s.m1 * s.m2;
    if (std::fabs(det) < 1e-14f) {
        Dst = s;
        return;
    }
    const float inv = 1 / det;
    TKelvoVectorCanvasMatrix d;
    d.m0 = s.m3 * inv;
    d.m1 = -s.m1 * inv;
    d.m2 = -s.m2 * inv;
    d.m3 = s.m0 * inv;
    // The inverse's translation is the negated translation passed through the inverted linear
    // part.
    d.m4 = -s.m4 * d.m0 - s.m5 * d.m2;
    d.m5 = -s.m4 * d.m1 - s.m5 * d.m3;
    Dst = d;
}

void MatrixApply(const TKelvoVectorCanvasMatrix& M, int32_t& X, int32_t& Y) {
    float x = float(X), y = float(Y);
    MatrixApplyF(M, x, y);
    // TruncSingle saturates, so points transformed far outside the int32 range land on its ends
    // instead of wrapping.
    X = TruncSingle(x);
    Y = TruncSingle(y);
}

void MatrixApplyF(const TKelvoVectorCanvasMatrix& M, float& X, float& Y) {
    const float x = X, y = Y;
    X = x * M.m0 + y * M.m2 + M.m4;
    Y = x * M.m1 + y * M.m3 + M.m5;
}

void MakePoint(TKelvoVectorCanvasPoint& Point, int32_t X, int32_t Y, int32_t V0, int32_t V1, int32_t V2, int32_t V3,
               int32_t V4, int32_t V5) {
    Point = {X, Y, V0, V1, V2, V3, V4, V5};
}

double FixedToDouble(int32_t Value) {
    return Value / 65536.0;
}
