#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

using WorldReplayTest = GameWorldFixture;
using WorldBoundaryTest = GameWorldFixture;

constexpr long double HalfTurn = 3.141592653589793238462643383279502884L;

// The world built from the same seed by the rules written out step by step, drawing the random numbers in
// the order the game must keep, so that a seeded world is reproducible.
float PlacedX(float Angle, float W) {
    const float Factor = 500.0f - W * 1.125f;
    const float Term = W * 0.0625f;
    return static_cast<float>((std::cos(static_cast<long double>(Angle)) * 0.5L + 0.5L) * Factor + Term);
}

float DrawnDirection() {
    const int32_t D = GameRandomInt(2);
    return (static_cast<float>(D) - 0.5f) * 2.0f;
}

float DrawnStarY(float Y) {
    const long double R = GameRandomReal();
    return static_cast<float>(R * 10.0L - 5.0L + (static_cast<long double>(Y) - StarH));
}

struct TExpectedPlatform {
    int32_t Kind;
    float X, Y, Direction, StarY;
    bool Moving, HasSpring, HasMonster, HasStar;
};

void ExpectPlatform(const TPlatform& P, const TExpectedPlatform& E, int I) {
    EXPECT_EQ(P.Kind, E.Kind) << I;
    EXPECT_EQ(P.X, E.X) << I;
    EXPECT_EQ(P.Y, E.Y) << I;
    EXPECT_EQ(P.Direction, E.Direction) << I;
    EXPECT_EQ(P.Moving, E.Moving) << I;
    EXPECT_EQ(P.HasSpring, E.HasSpring) << I;
    EXPECT_EQ(P.HasMonster, E.HasMonster) << I;
    EXPECT_EQ(P.HasStar, E.HasStar) << I;
    EXPECT_EQ(P.StarY, E.StarY) << I;
    EXPECT_EQ(P.SpringY, E.Y - 35.0f) << I;
    EXPECT_EQ(P.MonsterY, E.Y + 16.0f - MonsterH) << I;
}

TEST_F(WorldReplayTest, GameSetUpDrawsInTheDesignedOrder) {
    for (uint64_t Seed : {3ull, 77ull, 123456789ull, 0xDEADBEEFull}) {
        StoreStateWord(CurrentState.GameState, gsInGame);
        SeedGameRandom(Seed);
        InitClouds();
        InitPlatforms();

        SeedGameRandom(Seed);
        for (int I = 0; I < CloudCount; ++I) {
            const TCloud& C = CurrentState.Clouds[I];
            EXPECT_EQ(C.Texture, GameRandomInt(3)) << I;
            const long double R = GameRandomReal();
            const float H = static_cast<float>(std::min(CloudH * 1.5L, R * 500.0L * 0.25L + 62.5L));
            EXPECT_EQ(C.Height, H) << I;
            const float W = CloudW * H / CloudH;
            EXPECT_EQ(C.Width, W) << I;
            EXPECT_EQ(C.X, static_cast<float>(GameRandomReal()) * 500.0f - W * 0.5f) << I;
            EXPECT_EQ(C.Alpha, static_cast<float>(GameRandomReal()) * 0.6f + 0.2f) << I;
            EXPECT_EQ(C.Speed, static_cast<float>(GameRandomReal()) * 0.5f + 0.75f) << I;
        }
        float Angle = 0.0f;
        for (int I = 0; I < PlatformCount; ++I) {
            TExpectedPlatform E{};
            E.Kind = GameRandomInt(256);
            E.X = PlacedX(Angle, PlatformW);
            const long double R = GameRandomReal();
            const long double Step =
                E.Kind == ImperviousKind ? std::max(HalfTurn * 0.5L, R * HalfTurn) : R * 2.0L * HalfTurn;
            Angle = static_cast<float>(static_cast<long double>(Angle) + Step);
            E.Y = static_cast<float>((10 - (I + 1)) * (944 / 10.0) - 144 - 50);
            E.Moving = GameRandomInt(256) < 16;
            E.Direction = DrawnDirection();
            E.HasSpring = I > 5 && GameRandomInt(256) < 16;
            E.HasMonster = I > 5 && GameRandomInt(256) < 16;
            E.HasStar = GameRandomInt(256) < 64 && !E.HasSpring && !E.HasMonster;
            E.StarY = DrawnStarY(E.Y);
            ExpectPlatform(CurrentState.Platforms[I], E, I);
        }
        EXPECT_EQ(CurrentState.PlatformAngle, Angle);
        // Nothing else was drawn.
        const double Next = GameRandomReal();
        SeedGameRandom(Seed);
        InitClouds();
        InitPlatforms();
        EXPECT_EQ(GameRandomReal(), Next);
    }
}

TEST_F(WorldReplayTest, TitleSetUpDrawsOnlyDirectionsAndStars) {
    StoreStateWord(CurrentState.GameState, gsTitle);
    SeedGameRandom(99);
    InitPlatforms();
    SeedGameRandom(99);
    float Angle = 0.0f;
    for (int I = 0; I < PlatformCount; ++I) {
        TExpectedPlatform E{};
        E.X = PlacedX(Angle, PlatformW);
        Angle = static_cast<float>(static_cast<long double>(Angle) + HalfTurn * 0.25L);
        E.Y = static_cast<float>((10 - (I + 1)) * (944 / 10.0) - 144 - 50);
        E.Direction = DrawnDirection();
        E.HasStar = GameRandomInt(256) < 64;
        E.StarY = DrawnStarY(E.Y);
        ExpectPlatform(CurrentState.Platforms[I], E, I);
    }
}

TEST_F(WorldReplayTest, RecyclingDrawsInTheDesignedOrder) {
    for (const bool SpringJump : {false, true}) {
        for (uint64_t Seed = 1; Seed <= 300; ++Seed) {
            EnterGame();
            for (TPlatform& P : CurrentState.Platforms)
                P.HasSpring = false;
            CurrentState.Player.SpringJump = SpringJump;
            TPlatform& P = CurrentState.Platforms[Seed % PlatformCount];
            P.Y = 875.0f;
            const float AngleBefore = CurrentState.PlatformAngle;
            SeedGameRandom(Seed);
            RecyclePlatforms(0.0f);

            SeedGameRandom(Seed);
            TExpectedPlatform E{};
            E.Kind = GameRandomInt(256);
            if (SpringJump && E.Kind == ImperviousKind)
                E.Kind = 0;
            E.X = PlacedX(AngleBefore, PlatformW);
            E.Y = 875.0f - 944.0f;
            const long double R = GameRandomReal();
            const long double Step =
                E.Kind == ImperviousKind ? std::max(HalfTurn * 0.5L, R * HalfTurn) : R * 2.0L * HalfTurn;
            E.Moving = GameRandomInt(256) < 16;
            E.Direction = DrawnDirection();
            E.HasSpring = GameRandomInt(256) < 16;
            E.HasMonster = GameRandomInt(256) < 16 && !SpringJump;
            E.HasStar = GameRandomInt(256) < 64 && !E.HasSpring && !E.HasMonster;
            E.StarY = DrawnStarY(E.Y);
            ExpectPlatform(P, E, static_cast<int>(Seed));
            ASSERT_EQ(CurrentState.PlatformAngle, static_cast<float>(static_cast<long double>(AngleBefore) + Step));
        }
    }
}

TEST_F(WorldReplayTest, OnlyASpringLowerThanTheNewPlatformKeepsItSolid) {
    uint64_t Seed = 1;
    for (;; ++Seed) {
        SeedGameRandom(Seed);
        if (GameRandomInt(256) == ImperviousKind)
            break;
    }
    // The slot reappears at 880 - 944 = -64; a spring counts only on a platform lying strictly lower.
    const struct {
        float SpringY;
        int32_t Kind;
    } Cases[] = {{-100.0f, ImperviousKind}, {-64.0f, ImperviousKind}, {-63.5f, 0}, {700.0f, 0}};
    for (const auto& C : Cases) {
        EnterGame();
        for (TPlatform& P : CurrentState.Platforms)
            P.HasSpring = false;
        CurrentState.Player.SpringJump = false;
        CurrentState.Platforms[2].Y = C.SpringY;
        CurrentState.Platforms[2].HasSpring = true;
        CurrentState.Platforms[7].Y = 880.0f;
        SeedGameRandom(Seed);
        RecyclePlatforms(0.0f);
        EXPECT_EQ(CurrentState.Platforms[7].Kind, C.Kind) << C.SpringY;
    }
}

TEST_F(WorldReplayTest, CloudRespawnDrawsInTheDesignedOrder) {
    EnterTitle();
    for (uint64_t Seed = 1; Seed <= 50; ++Seed) {
        for (TCloud& Other : CurrentState.Clouds)
            Other.Y = 100.0f;
        TCloud& C = CurrentState.Clouds[Seed % CloudCount];
        C.Speed = 1.0f;
        C.Y = 800.0f + C.Height - 2.0f;
        UpdateClouds(0.0f);
        EXPECT_EQ(C.Y, 800.0f + C.Height - 2.0f);
        // Its top reaches the bottom edge exactly: that is below the screen.
        SeedGameRandom(Seed);
        UpdateClouds(2.0f);
        SeedGameRandom(Seed);
        EXPECT_EQ(C.Texture, GameRandomInt(3));
        const long double R = GameRandomReal();
        const float H = static_cast<float>(std::min(CloudH * 1.5L, R * 500.0L * 0.25L + 62.5L));
        const float W = CloudW * H / CloudH;
        EXPECT_EQ(C.Height, H);
        EXPECT_EQ(C.Width, W);
        EXPECT_EQ(C.X, static_cast<float>(GameRandomReal()) * 500.0f - W * 0.5f);
        EXPECT_EQ(C.Y, -(static_cast<float>(GameRandomReal()) * 500.0f * 0.375f + H * 2.0f));
        EXPECT_EQ(C.Alpha, static_cast<float>(GameRandomReal()) * 0.6f + 0.2f);
        EXPECT_EQ(C.Speed, static_cast<float>(GameRandomReal()) * 0.5f + 0.75f);
    }
}

// Every comparison of the simulation at its boundary value, where < and <= part ways.
TEST_F(WorldBoundaryTest, ShotsDieExactlyAtTheirLimits) {
    EnterGame();
    struct TCase {
        float X, Y, VX, VY;
        bool Move; // MoveShots by 1, else ScrollShots by VY
        bool Alive;
    } Cases[] = {
        {100, 10, 0, -14, true, true},      // bottom edge at 0 exactly: still in the world
        {100, 10, 0, -14.5f, true, false},  // above it
        {100, 790, 0, 10, true, false},     // top at 800: gone
        {100, 789.5f, 0, 10, true, true},   // top just above the bottom edge
        {10, 100, -14, 0, true, true},      // right edge at 0 exactly
        {10, 100, -14.5f, 0, true, false},  // past it
        {490, 100, 10, 0, true, false},     // left edge at 500: gone, no wrap
        {489.5f, 100, 10, 0, true, true},   //
        {100, 10, 0, -14, false, true},     // scrolled: bottom edge at 0 exactly
        {100, 10, 0, -14.5f, false, false}, //
        {100, 790, 0, 14, false, false},    // scrolled: top a shot's height below the screen
        {100, 790, 0, 13.5f, false, true},  //
    };
    for (const TCase& C : Cases) {
        TFire& Shot = CurrentState.Fires[5];
        Shot.Alive = true;
        Shot.X = C.X;
        Shot.Y = C.Y;
        Shot.VX = C.Move ? C.VX : 0.0f;
        Shot.VY = C.Move ? C.VY : 0.0f;
        if (C.Move)
            MoveShots(1.0f);
        else
            ScrollShots(C.VY);
        EXPECT_EQ(Shot.Alive, C.Alive) << C.X << "," << C.Y << " by " << C.VX << "," << C.VY;
    }
}

TEST_F(WorldBoundaryTest, VisibilityCountsEveryPartStillAboveTheBottom) {
    EnterGame();
    ClearPlatforms();
    struct TCase {
        float Y;
        bool Monster, Spring, Star;
        float Drop, Compression;
        bool Active;
    } Cases[] = {
        {788.9f, false, false, false, 0, 0, true}, // body 11 units tall still shows
        {789.0f, false, false, false, 0, 0, false},
        // The monster's map stands at Y + 16 - 16 = Y; it counts while Y + drop + 32 < 800.
        {789.0f, true, false, false, -22.0f, 0, true},
        {789.0f, true, false, false, -21.0f, 0, false},
        // The spring stands 35 above the platform and counts while its pressed top + 10 < 800.
        {789.0f, false, true, false, 0, 35.5f, true},
        {789.0f, false, true, false, 0, 36.0f, false},
        // The star stands its height (8) and up to 5 more above the platform.
        {807.9f, false, false, true, 0, 0, true},
        {808.0f, false, false, true, 0, 0, false},
    };
    for (const TCase& C : Cases) {
        TPlatform& P = PlacePlatform(0, 100.0f, C.Y);
        P.HasMonster = C.Monster;
        P.HasSpring = C.Spring;
        P.HasStar = C.Star;
        P.MonsterDrop = C.Drop;
        P.SpringCompression = C.Compression;
        P.StarY = C.Y - StarH;
        RecyclePlatforms(0.0f);
        EXPECT_EQ(P.Active, C.Active) << C.Y << " monster " << C.Monster << " spring " << C.Spring << " star "
                                      << C.Star;
        EXPECT_EQ(P.Y, C.Y);
    }
    // At 872 the slot is refilled a cycle higher, just below it is not.
    PlacePlatform(1, 100.0f, 871.9f);
    PlacePlatform(2, 100.0f, 872.0f);
    RecyclePlatforms(0.0f);
    EXPECT_EQ(CurrentState.Platforms[1].Y, 871.9f);
    EXPECT_EQ(CurrentState.Platforms[2].Y, 872.0f - 944.0f);
}

TEST_F(WorldBoundaryTest, DyingMonsterStartsFallingPastTwoSevenths) {
    EnterGame();
    ClearPlatforms();
    TPlatform& P = PlacePlatform(0, 100.0f, 300.0f);
    P.HasMonster = true;
    P.MonsterDying = true;
    // The single nearest to 0.285714286 lies above it: reaching that single already counts as past the
    // threshold, which a comparison in single precision would miss. A tiny step leaves the phase as it is.
    const float Threshold = 0.285714286f;
    ASSERT_GT(static_cast<long double>(Threshold), 0.285714286L);
    for (const float Phase : {Threshold, std::nextafter(Threshold, 0.0f)}) {
        P.MonsterDiePhase = Phase;
        P.MonsterDrop = 0.0f;
        P.MonsterFallSpeed = 3.0f;
        UpdateMonsters(1e-9f);
        ASSERT_EQ(P.MonsterDiePhase, Phase);
        EXPECT_EQ(P.MonsterDrop > 0.0f, Phase == Threshold) << Phase;
    }
}

TEST_F(WorldBoundaryTest, CloudsRespawnOnlyOnceTheirTopPassesTheBottom) {
    EnterTitle();
    for (TCloud& C : CurrentState.Clouds) {
        C.Y = 100.0f;
        C.Speed = 1.0f;
    }
    TCloud& C = CurrentState.Clouds[4];
    const float H = C.Height;
    C.Y = 799.0f + H;
    UpdateClouds(0.5f);
    EXPECT_EQ(C.Y, 799.5f + H);
    UpdateClouds(0.5f);
    EXPECT_LT(C.Y, 0.0f);
}

// An independent swept test: on each axis the open time interval in which B's offset from A lies strictly
// between -B's size and A's size, in double precision; a contact is a common moment in [0, 1]. Grow gives
// the same test with both rectangles grown on every side, so that near-tangent cases can be left out.
bool SweptReference(const float* A, const float* B, double Grow) {
    double Lo = -std::numeric_limits<double>::infinity(), Hi = std::numeric_limits<double>::infinity();
    for (int Axis = 0; Axis < 2; ++Axis) {
        const double D0 = static_cast<double>(B[Axis]) - A[Axis];
        const double V = (static_cast<double>(B[Axis + 2]) - B[Axis]) - (static_cast<double>(A[Axis + 2]) - A[Axis]);
        const double Min = -static_cast<double>(B[Axis + 4]) - 2 * Grow, Max = A[Axis + 4] + 2 * Grow;
        if (V == 0.0) {
            if (!(D0 > Min && D0 < Max))
                return false;
            continue;
        }
        const double T0 = (Min - D0) / V, T1 = (Max - D0) / V;
        Lo = std::max(Lo, std::min(T0, T1));
        Hi = std::min(Hi, std::max(T0, T1));
    }
    return Lo < Hi && Lo < 1.0 && Hi > 0.0;
}

TEST(SweptReviewTest, AgreesWithAnIndependentSweptTest) {
    std::mt19937 Rng(77);
    std::uniform_real_distribution<float> Pos(-30.0f, 30.0f);
    std::uniform_real_distribution<float> Size(0.5f, 20.0f);
    std::uniform_real_distribution<float> Move(-60.0f, 60.0f);
    std::uniform_int_distribution<int> Style(0, 5);
    int Hits = 0, Misses = 0;
    for (int Case = 0; Case < 200000; ++Case) {
        // x0, y0, x1, y1, w, h of each rectangle
        float A[6], B[6];
        for (float* R : {A, B}) {
            R[0] = Pos(Rng);
            R[1] = Pos(Rng);
            R[4] = Size(Rng);
            R[5] = Size(Rng);
            const int S = Style(Rng);
            R[2] = S == 0 || S == 2 ? R[0] : R[0] + Move(Rng); // still on x
            R[3] = S == 1 || S == 2 ? R[1] : R[1] + Move(Rng); // still on y
        }
        const bool Inner = SweptReference(A, B, -1e-3);
        if (Inner != SweptReference(A, B, 1e-3))
            continue;
        const bool Got = SweptRectsCollide(A[0], A[1], A[2], A[3], A[4], A[5], B[0], B[1], B[2], B[3], B[4], B[5]);
        ASSERT_EQ(Got, Inner) << "case " << Case << ": A " << A[0] << "," << A[1] << " -> " << A[2] << "," << A[3]
                              << " size " << A[4] << "x" << A[5] << "; B " << B[0] << "," << B[1] << " -> " << B[2]
                              << "," << B[3] << " size " << B[4] << "x" << B[5];
        (Got ? Hits : Misses)++;
    }
    EXPECT_GT(Hits, 20000);
    EXPECT_GT(Misses, 20000);
}

using CollisionReviewTest = GameWorldFixture;

TEST_F(CollisionReviewTest, FastFallAndWrappedPlayerThroughTheWholePass) {
    EnterGame();
    ClearPlatforms();
    // Feet four units tall falling 40 units through a platform 10 thick: neither end nor the midpoint of the
    // step overlaps it.
    std::unique_ptr<TTexture> Feet(MaskTexture(PlayerW, PlayerH, [](int, int Y) { return Y >= PlayerH - 4; }));
    std::unique_ptr<TTexture> Thin(BoxTexture(PlatformW, 10));
    PublishCollisionMap(CurrentState.Player.CollisionMap, Feet->GetCollisionMap(false));
    CurrentState.Player.Width = PlayerW;
    TPlatform& P = PlacePlatform(0, 200.0f, 300.0f);
    P.CollisionMap = Thin->GetCollisionMap(false);
    const float Top = 300.0f - 24.0f - (PlayerH - 4);
    CollideWithWrap(false, 210.0f, Top, 210.0f, Top + 40.0f);
    EXPECT_TRUE(P.HitPlatform[0]);
    CollideWithWrap(false, 270.0f, Top, 270.0f, Top + 40.0f);
    EXPECT_FALSE(P.HitPlatform[0]);

    // A player reaching over the right edge touches a monster at the left wall through the wrapped pass.
    PublishCollisionMap(CurrentState.Player.CollisionMap, PlayerUpAnimation->GetCollisionMap(false));
    TPlatform& Q = PlacePlatform(1, 0.0f, 500.0f);
    Q.HasMonster = true;
    Q.MonsterX = 2.0f;
    const float Y = Q.MonsterY - PlayerH + 4.0f;
    CollideWithWrap(true, 485.0f, Y, 485.0f, Y);
    EXPECT_TRUE(Q.HitMonster[1]);
    CollideWithWrap(true, 480.0f - 3.0f, Y, 480.0f - 2.0f, Y);
    EXPECT_FALSE(Q.HitMonster[1]);
}

} // namespace
