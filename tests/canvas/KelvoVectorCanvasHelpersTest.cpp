#include "canvas/KelvoVectorCanvas.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

void ExpectMatrix(const TKelvoVectorCanvasMatrix& M, std::initializer_list<float> Want, float Tolerance = 0) {
    const float got[6] = {M.m0, M.m1, M.m2, M.m3, M.m4, M.m5};
    int i = 0;
    for (float w : Want) {
        EXPECT_NEAR(got[i], w, Tolerance) << "element m" << i;
        ++i;
    }
}

} // namespace

TEST(CanvasHelpers, TruncSingleTruncatesAndSaturates) {
    const struct {
        float in;
        int32_t want;
    } cases[] = {
        {1.7f, 1},
        {-1.7f, -1},
        {-0.0f, 0},
        {2147483520.0f, 2147483520},
        {3e9f, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {-3e9f, INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MAX},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TruncSingle(c.in), c.want) << c.in;
}

TEST(CanvasHelpers, OrientationGivesTheSignOfTheFullProduct) {
    constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    const struct {
        int32_t x0, y0, x1, y1, x2, y2, want;
    } cases[] = {
        {0, 0, 10, 0, 10, 10, -1},
        {0, 0, 10, 0, 10, -10, 1},
        {0, 0, 10, 10, 20, 20, 0},
        // -2.5e9: its low 32 bits read as a positive number.
        {0, 0, 50000, 0, 50000, 50000, -1},
        {0, 0, 50000, 0, 50000, -50000, 1},
        // Products beyond 2^63 (here 2^63 + 6.0e13 against nothing), and their difference beyond 64 bits.
        {kMin, kMin, 8320, 14016, kMax, kMin, 1},
        {kMax, kMin, 8320, 14016, kMin, kMin, -1},
        {kMin, kMin, kMax, kMax, kMin, kMax, -1},
        {0, 0, kMax, kMin, kMin, kMax, 1},
        {kMin, kMax, kMax, kMin, kMin, kMax, 0}, // out and straight back
        {kMin, kMin, 0, 0, kMax, kMax, 0},
        // Both products negative, beyond the near range: the larger magnitude decides, with the products' sign.
        {-2, kMax, -1, 0, kMax, kMin, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Orientation(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2), c.want)
            << c.x0 << ", " << c.y0 << " / " << c.x1 << ", " << c.y1 << " / " << c.x2 << ", " << c.y2;
}

TEST(CanvasHelpers, ISqrtFollowsTheRootTable) {
    const struct {
        uint32_t in, want;
    } cases[] = {{0, 0},     {2, 1},       {3, 1},       {4, 2},         {1023, 31},
                 {1024, 32}, {65536, 256}, {66048, 257}, {1000000, 999}, {4294967295u, 65504}};
    for (const auto& c : cases)
        EXPECT_EQ(ISqrt(c.in), c.want) << c.in;
    for (uint32_t v = 0; v < 1024; ++v)
        ASSERT_EQ(ISqrt(v), uint32_t(std::sqrt(double(v)))) << v;
    for (uint32_t v = 1024; v < (1u << 20); ++v)
        ASSERT_LE(std::abs(double(ISqrt(v)) - std::floor(std::sqrt(double(v)))), 1.0) << v;
}

// Below |DX| + |DY| = 32768 the table root of DX^2 + DY^2, from there on the true length rounded to the nearest
// integer. The table roots were worked out by the root table's rule, the rest from the square roots.
TEST(CanvasHelpers, FastLengthSwitchesToFloatingPointForLongVectors) {
    const struct {
        int32_t dx, dy, want;
    } cases[] = {
        {768, 1024, 1280},         {-300, 400, 499}, // the table root of 250000, short of 500
        {32767, 0, 32752},                           // the table root, short of the true length
        {20000, -12767, 23707}, // the last sum below the switch: the table root of 563000289 (23727.54)
        {20000, -12768, 23728}, // the first sum at it: 23728.08, where the table root gives 23707
        {32768, 0, 32768},         {30000, 20000, 36056}, // 36055.51 rounded up; the table root would give 36001
        {-16384, 16384, 23170},                           // 23170.475 rounded down
        {-30000, 40000, 50000},                           // the table root would give 49998
        {INT32_MIN, 0, INT32_MAX}, {INT32_MIN, INT32_MIN, INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FastLength(c.dx, c.dy), c.want) << c.dx << ", " << c.dy;
}

TEST(CanvasHelpers, BlendARGB) {
    const struct {
        uint32_t dst, src, weight, want;
    } cases[] = {
        {0x00000000, 0xFFFFFFFF, 255, 0xFFFEFEFE},
        {0x80FF0000, 0xFF0000FF, 128, 0xC07F007F},
        {0x80FF0000, 0xFF0000FF, 0, 0x80FF0000},
        {0xFF102030, 0x00405060, 255, 0xFF3F4F5F}, // Src alpha plays no part
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlendARGB(c.dst, c.src, c.weight), c.want) << std::hex << c.dst << " " << c.src << " " << c.weight;
}

TEST(CanvasHelpers, MatrixBuildersAndProduct) {
    TKelvoVectorCanvasMatrix m;
    ExpectMatrix(m, {1, 0, 0, 1, 0, 0});

    MatrixRotate(m, 90);
    ExpectMatrix(m, {0, 1, -1, 0, 0, 0}, 1e-7f);
    EXPECT_EQ(m.m1, 1.0f);
    EXPECT_EQ(m.m2, -1.0f);
    float x = 1, y = 0;
    MatrixApplyF(m, x, y);
    EXPECT_NEAR(x, 0, 1e-7f);
    EXPECT_EQ(y, 1.0f);

    MatrixSkewX(m, 45);
    ExpectMatrix(m, {1, 1, 0, 1, 0, 0}, 1e-6f);
    MatrixSkewY(m, -45);
    ExpectMatrix(m, {1, 0, -1, 1, 0, 0}, 1e-6f);

    // Translate first, then scale: (1, 1) -> (11, 21) -> (22, 63).
    TKelvoVectorCanvasMatrix t, s, ts;
    MatrixTranslate(t, 10, 20);
    MatrixScale(s, 2, 3);
    MatrixMultiply(ts, t, s);
    int32_t ix = 1, iy = 1;
    MatrixApply(ts, ix, iy);
    EXPECT_EQ(ix, 22);
    EXPECT_EQ(iy, 63);
    // The result may overwrite an operand.
    MatrixMultiply(t, t, s);
    ExpectMatrix(t, {ts.m0, ts.m1, ts.m2, ts.m3, ts.m4, ts.m5});

    // Integer application truncates toward zero on both sides.
    MatrixScale(m, 0.5f, 0.5f);
    ix = -3, iy = 3;
    MatrixApply(m, ix, iy);
    EXPECT_EQ(ix, -1);
    EXPECT_EQ(iy, 1);
}

TEST(CanvasHelpers, MatrixInvert) {
    TKelvoVectorCanvasMatrix d;
    MatrixInvert(d, {2, 0, 0, 2, 10, 20});
    ExpectMatrix(d, {0.5f, 0, 0, 0.5f, -5, -10});
    MatrixInvert(d, {1, 2, 2, 4, 3, 4});
    ExpectMatrix(d, {1, 2, 2, 4, 3, 4});

    // A general matrix times its inverse is the identity; inverting in place gives the same.
    const TKelvoVectorCanvasMatrix a = {0.8f, 0.6f, -1.2f, 1.6f, 7, -3};
    TKelvoVectorCanvasMatrix inv, id, self = a;
    MatrixInvert(inv, a);
    MatrixMultiply(id, a, inv);
    ExpectMatrix(id, {1, 0, 0, 1, 0, 0}, 1e-6f);
    MatrixInvert(self, self);
    ExpectMatrix(self, {inv.m0, inv.m1, inv.m2, inv.m3, inv.m4, inv.m5});
}

TEST(CanvasHelpers, FloatFunctions) {
    EXPECT_NEAR(TanSingle(float(3 * M_PI / 4)), -1.0f, 1e-6f);
    EXPECT_NEAR(TanSingle(0.5f), std::tan(0.5f), 1e-7f);
    for (float g : {0.1f, 1.0f, 2.2f, 100.0f})
        EXPECT_EQ(PowerSingle(0, g), 0.0f) << g;
    EXPECT_EQ(PowerSingle(2, 10), 1024.0f);
    EXPECT_EQ(PowerSingle(0.5f, 1 / 2.2f), float(std::pow(0.5L, (long double)(1 / 2.2f))));
    EXPECT_EQ(SqrtSingle(2), std::sqrt(2.0f));
    EXPECT_EQ(FixedToDouble(-0x18000), -1.5);
    EXPECT_EQ(ShiftRightSigned(-5, 1), -3);
    EXPECT_EQ(ShiftRightSigned(-5, 0), -5);
    EXPECT_EQ(ShiftRightSigned(INT32_MIN, 31), -1);
}

TEST(CanvasHelpers, BigEndianReadersAndBits) {
    EXPECT_EQ(ReadBE16(0x12, 0x34), 0x1234);
    EXPECT_EQ(ReadBE16Signed(0xFF, 0xFE), -2);
    EXPECT_EQ(ReadBE32(0x5F, 0x0F, 0x3C, 0xF5), 0x5F0F3CF5u);
    EXPECT_EQ(ReadBE32(0xFF, 0, 0, 1), 0xFF000001u);
    EXPECT_TRUE(TestBit(0x80, 7));
    EXPECT_FALSE(TestBit(0x7F, 7));
    TKelvoVectorCanvasPoint p;
    MakePoint(p, 1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.V5, 8);
}
