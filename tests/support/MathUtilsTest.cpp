/*
 * Tests the float floor, ceiling, modulo and power helpers: fixed expected values, bit-for-bit
 * agreement of FloatFloor and FloatCeil with std::floor and std::ceil over edge values and two
 * million seeded random bit patterns, and PowerSingle results equal to the nearest single.
 */
#include "support/MathUtils.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>

namespace {
// Compares bit patterns, so 0.0 and -0.0 differ and the sign of a zero result counts; any two NaNs
// match, since NaN never equals itself.
bool SameFloat(float A, float B) { return std::bit_cast<uint32_t>(A) == std::bit_cast<uint32_t>(B) || (A != A && B != B); }
} // namespace

TEST(MathUtils, DocumentedValues) {
    EXPECT_EQ(FloatFloor(2.0f), 2.0f);
    EXPECT_EQ(FloatFloor(-0.5f), -1.0f);
    EXPECT_EQ(FloatFloor(-2.0f), -2.0f);
    EXPECT_EQ(FloatCeil(2.0f), 2.0f);
    EXPECT_EQ(FloatCeil(0.25f), 1.0f);
    EXPECT_TRUE(SameFloat(FloatCeil(-0.5f), -0.0f));
    EXPECT_EQ(FloatMod(5.5f, 2.0f), 1.5f);
    EXPECT_EQ(FloatMod(-5.5f, 2.0f), 0.5f);
    EXPECT_EQ(FloatMod(5.5f, -2.0f), -0.5f);
    EXPECT_EQ(FloatModPositive(-5.5f, 2.0f), 0.5f);
    EXPECT_EQ(FloatModPositive(5.5f, -2.0f), -2.5f);
}

TEST(MathUtils, FloorAndCeilAgreeWithTheLibraryOnEveryKindOfBitPattern) {
    std::mt19937 rng(1234);
    auto check = [](float x) {
        ASSERT_TRUE(SameFloat(FloatFloor(x), std::floor(x))) << x;
        ASSERT_TRUE(SameFloat(FloatCeil(x), std::ceil(x))) << x;
    };
    // Signed zeros, values past 2^23 where no fraction is left, the largest magnitudes, the
    // smallest subnormals and values just under one half.
    for (float x : {0.0f, -0.0f, 1e30f, -1e30f, 8388607.5f, -8388607.5f, 16777217.0f, 3.4e38f, -3.4e38f,
                    1e-45f, -1e-45f, 0.49999997f, -0.49999997f})
        check(x);
    for (int i = 0; i < 2000000; ++i) {
        // Uniform bit patterns reach every exponent, subnormals included; infinities and NaNs are
        // skipped.
        float x = std::bit_cast<float>(static_cast<uint32_t>(rng()));
        if (std::isfinite(x))
            check(x);
    }
}

TEST(MathUtils, PowerSingleRoundsTheExtendedResultOnce) {
    EXPECT_EQ(PowerSingle(2.0f, 10.0f), 1024.0f);
    EXPECT_EQ(PowerSingle(10.0f, -1.0f), 0.1f);
    // 2^0.25 x 110 is the lowest filter cutoff; the single nearest to 2^0.25 is 1.18920708f.
    EXPECT_EQ(PowerSingle(2.0f, 0.25f), 1.18920708f);
    EXPECT_EQ(PowerSingle(7.0f, 0.0f), 1.0f);
}
