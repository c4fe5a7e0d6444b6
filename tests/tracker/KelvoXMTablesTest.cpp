/*
 * Checks the player's precomputed tables and its pitch, cutoff and tick arithmetic against fixed
 * values, invariants and golden text files kept in the source tree. Each test builds its own
 * spline, FIR or player through GamePlayer, so module settings changed in one test do not reach
 * the next. The golden files hold whitespace-separated integers. Their size is checked first, so a
 * missing file fails with a clear message rather than an out-of-range index.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/tracker/GamePlayer.h"
#include "tracker/KelvoXM.h"

namespace {

// PLIMBO_SOURCE_DIR is a string literal joined to the folder at compile time, so the files are
// read from the source tree, not from the build directory.
std::string GoldenPath(const char* Name) {
    return std::string(PLIMBO_SOURCE_DIR "/tests/tracker/golden/") + Name;
}

// Reads integers until the first failed extraction; a missing or unreadable file gives an empty
// vector.
std::vector<int64_t> ReadNumbers(const char* Name) {
    std::ifstream In(GoldenPath(Name));
    std::vector<int64_t> Numbers;
    int64_t V;
    while (In >> V)
        Numbers.push_back(V);
    return Numbers;
}

// Copies a C array row into a std::array so that EXPECT_EQ can compare and print the row as a
// whole.
template <size_t N> std::array<int32_t, N> Row(const int32_t (&R)[N]) {
    std::array<int32_t, N> A{};
    std::copy(R, R + N, A.begin());
    return A;
}

} // namespace

TEST(KelvoXMTables, CubicSplineRows) {
    auto Spline = std::make_unique<TKelvoXMCubicSpline>();
    const auto& T = Spline->Table;
    EXPECT_EQ(Row(T[0]), (std::array<int32_t, 4>{0, 16384, 0, 0}));
    EXPECT_EQ(Row(T[1]), (std::array<int32_t, 4>{-8, 16384, 8, 0}));
    EXPECT_EQ(Row(T[256]), (std::array<int32_t, 4>{-1152, 14208, 3712, -384}));
    EXPECT_EQ(Row(T[512]), (std::array<int32_t, 4>{-1024, 9216, 9216, -1024}));
    EXPECT_EQ(Row(T[1023]), (std::array<int32_t, 4>{0, 8, 16384, -8}));
    EXPECT_EQ(Row(T[4]), (std::array<int32_t, 4>{-32, 16383, 32, 0}));
    EXPECT_EQ(Row(T[6]), (std::array<int32_t, 4>{-47, 16383, 49, 0}));
    // Each row sums to 16384 within one either way. Row 0 is skipped because its mirror would be
    // row 1024, past the table.
    for (int K = 1; K < 1024; ++K) {
        const int32_t Sum = T[K][0] + T[K][1] + T[K][2] + T[K][3];
        ASSERT_GE(Sum, 16383) << K;
        ASSERT_LE(Sum, 16385) << K;
        // The kernel is symmetric: row 1024 - k is row k reversed.
        for (int J = 0; J < 4; ++J)
            ASSERT_EQ(T[1024 - K][J], T[K][3 - J]) << K << " " << J;
    }
}

TEST(KelvoXMTables, WindowedFIRRows) {
    auto FIR = std::make_unique<TKelvoXMWindowedFIR>();
    const auto& T = FIR->Table;
    EXPECT_EQ(Row(T[0]), (std::array<int32_t, 8>{-44, 718, -3858, 19578, 19578, -3858, 718, -44}));
    EXPECT_EQ(Row(T[1024]), (std::array<int32_t, 8>{-7, 299, -1870, 8520, 29038, -3937, 815, -79}));
    // The midpoint row is a single 32768 at tap 4 with every other tap zero.
    EXPECT_EQ(Row(T[2048]), (std::array<int32_t, 8>{0, 0, 0, 0, 32768, 0, 0, 0}));
    for (int K = 0; K < 4096; ++K) {
        int32_t Sum = 0;
        int32_t LowHalf = 0;
        int32_t HighHalf = 0;
        for (int J = 0; J < 8; ++J) {
            Sum += T[K][J];
            (J < 4 ? LowHalf : HighHalf) += std::abs(T[K][J]);
        }
        // Row sums stay within 32766..32867, and the absolute weights of each half stay below
        // 65536.
        ASSERT_GE(Sum, 32766) << K;
        ASSERT_LE(Sum, 32867) << K;
        ASSERT_LT(LowHalf, 65536) << K;
        ASSERT_LT(HighHalf, 65536) << K;
        // The window spans taps 0..8 from the row's own origin, so the mirror image of row k is row
        // 4096 - k shifted by one tap.
        if (K > 0) {
            for (int J = 1; J < 8; ++J)
                ASSERT_EQ(T[4096 - K][J], T[K][8 - J]) << K << " " << J;
        }
    }
}

TEST(KelvoXMTables, LinearFrequenciesMatchTheGolden) {
    const std::vector<int64_t> Golden = ReadNumbers("linear_frequencies.txt");
    ASSERT_EQ(Golden.size(), 768u) << "golden file missing or cut short";
    const auto& Table = KelvoXMLinearFrequencies();
    EXPECT_EQ(Table[0], 535232u);
    EXPECT_EQ(Table[767], 267857u);
    for (size_t I = 0; I < 768; ++I)
        ASSERT_EQ(Table[I], static_cast<uint32_t>(Golden[I])) << I;
}

TEST(KelvoXMTables, FilterTableMatchesTheGolden) {
    const std::vector<int64_t> Golden = ReadNumbers("filter_table_44100.txt");
    ASSERT_EQ(Golden.size(), 5u * 16384) << "golden file missing or cut short";
    auto Player = GamePlayer();
    int Mismatches = 0;
    for (size_t I = 0; I < 16384; ++I) {
        const int64_t* G = &Golden[I * 5];
        // Each golden record holds cutoff, resonance, A, B and C in that order, while the table is
        // indexed by resonance first.
        const TKelvoXMFilterCoef& C = Player->FilterCoefs[G[1]][G[0]];
        if (C.A != G[2] || C.B != G[3] || C.C != G[4]) {
            // Only the first four mismatches are printed; the final count still fails the test on
            // any mismatch.
            if (++Mismatches < 5)
                ADD_FAILURE() << "cutoff " << G[0] << " resonance " << G[1] << ": " << C.A << " " << C.B << " " << C.C
                              << " expected " << G[2] << " " << G[3] << " " << G[4];
        }
        // The three coefficients sum to 1 before scaling.
        ASSERT_LE(std::abs(C.A + C.B + C.C - 4096), 1) << I;
    }
    EXPECT_EQ(Mismatches, 0);
}

TEST(KelvoXMTables, CutoffToHertz) {
    auto Player = GamePlayer();
    // Cutoffs clamp to 0..127: -5 gives the same 131 Hz as 0, and 200 the same 5124 Hz as 127.
    const int32_t Cases[][2] = {{0, 131}, {1, 135}, {64, 831}, {100, 2349}, {127, 5124}, {-5, 131}, {200, 5124}};
    for (const auto& C : Cases)
        EXPECT_EQ(Player->CutoffToHertz(C[0], 256), C[1]) << C[0];
    Player->Module->WideCutoff = true;
    EXPECT_EQ(Player->CutoffToHertz(127, 256), 10671);
    Player->Module->WideCutoff = false;
    Player->Module->SampleRate = 8000;
    // At a rate of 8000 the result is bounded by half the rate, 4000.
    EXPECT_EQ(Player->CutoffToHertz(127, 256), 4000);
    // A modifier far out of range saturates instead of overflowing; the 20000 Hz cap comes before the
    // half-rate bound.
    EXPECT_EQ(Player->CutoffToHertz(127, INT32_MAX), 20000);
    // The most negative modifier bottoms out at 120 Hz.
    EXPECT_EQ(Player->CutoffToHertz(127, INT32_MIN), 120);
}

TEST(KelvoXMTables, PitchFunctions) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    struct TCase {
        bool Linear;
        int32_t Note, Finetune, Period;
    };
    // Note 48 is 4608 as a linear period and 1712 as an Amiga period; a finetune of -8 raises the
    // Amiga period to 1718.
    const TCase Periods[] = {
        {true, 48, 0, 4608},
        {false, 48, 0, 1712},
        {false, 48, -8, 1718},
        {true, 60, 127, 3777},
        // Notes clamp to 1..132 and linear periods stay at least 1.
        {true, 0, 0, 7616},
        {true, 1, 0, 7616},
        {true, 500, 0, 1},
        {true, 132, -128, 1},
        {false, 0, 0, 25856},
        {false, 1, 0, 25856},
        {false, 132, 0, 13},
        // The top finetune of B interpolates toward an entry past the table's end, which is clamped.
        {false, 47, 127, 1724},
    };
    for (const TCase& C : Periods) {
        M.LinearFrequencies = C.Linear;
        EXPECT_EQ(M.NoteToPeriod(C.Note, C.Finetune), C.Period)
            << (C.Linear ? "linear " : "Amiga ") << C.Note << " " << C.Finetune;
    }
    M.LinearFrequencies = true;
    EXPECT_EQ(M.PeriodToNote(4608, 0), 48);
    EXPECT_EQ(M.PeriodToNote(1, 0), 120);
    EXPECT_EQ(M.PeriodToFrequency(4608), 8363);
    // Adding 768 to a linear period halves the frequency: 8363 becomes 4181, rounded down.
    EXPECT_EQ(M.PeriodToFrequency(4608 + 768), 4181);
    EXPECT_EQ(M.PeriodToFrequency(30000), 0);
    // A negative linear period gives the same frequency as 0. In Amiga mode, 0 gives 1 while -3
    // gives a large value, so the two modes treat out-of-range periods differently.
    EXPECT_EQ(M.PeriodToFrequency(-100), M.PeriodToFrequency(0));
    M.LinearFrequencies = false;
    EXPECT_EQ(M.PeriodToNote(1712, 0), 48);
    EXPECT_EQ(M.PeriodToFrequency(1712), 8363);
    EXPECT_EQ(M.PeriodToFrequency(0), 1);
    EXPECT_EQ(M.PeriodToFrequency(-3), 14317456);
    // Round trip over the whole range in both modes.
    for (bool Linear : {true, false}) {
        M.LinearFrequencies = Linear;
        // Every note from 1 to 118 must survive NoteToPeriod followed by PeriodToNote unchanged,
        // in both modes.
        for (int32_t Note = 1; Note < 119; ++Note)
            ASSERT_EQ(M.PeriodToNote(M.NoteToPeriod(Note, 0), 0), Note) << Linear << " " << Note;
    }
}

TEST(KelvoXMTables, TickLength) {
    auto Player = GamePlayer();
    TKelvoXMModule& M = *Player->Module;
    M.Tempo = 125;
    Player->UpdateTickLength();
    // Both lengths equal 44100 * 5 / (2 * Tempo) rounded down: 220500 / 250 = 882 and 220500 / 510
    // = 432. The module mirrors the player's length, and the remaining count restarts at it.
    EXPECT_EQ(Player->TickLength, 882);
    EXPECT_EQ(Player->TickRemaining, 882);
    EXPECT_EQ(M.TickLength, 882);
    M.Tempo = 255;
    Player->UpdateTickLength();
    EXPECT_EQ(Player->TickLength, 432);
    // A tempo of 0 is replaced by 125 in the module before the length is computed, giving 882
    // again.
    M.Tempo = 0;
    Player->UpdateTickLength();
    EXPECT_EQ(M.Tempo, 125);
    EXPECT_EQ(Player->TickLength, 882);
    // A rate too low for one frame per tick still advances.
    TKelvoXM Slow(1, 16, 1, false, 0, 16, 0);
    Slow.Module->Tempo = 255;
    Slow.UpdateTickLength();
    // The length never falls below one frame, so ticks keep advancing.
    EXPECT_EQ(Slow.TickLength, 1);
}
