/*
 * Exercises the world model. It checks how EnterTitle, EnterGame and the timed screens lay out
 * platforms, clouds and the player. It checks that the per-frame steps (cloud and shot scrolling,
 * platform recycling and movement, monsters, and the two sorts) keep the world's invariants. It
 * also checks how the game's random generator behaves. Fixture tests run with GameWorldFixture's
 * box sprites and seed hook, so all sizes are the header's constants; the two random tests at the
 * end run without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

using WorldSetUpTest = GameWorldFixture;
using WorldSimulationTest = GameWorldFixture;

// Recomputes the title layout's X in long double so the test can demand an exact float match. The
// cosine is mapped to [0, 1], spread over 500 minus 1.125 widths and offset by 1/16 of a width.
// With W = 64 this gives 428 + 4 = 432 at cos 0 and 4 at cos pi.
float ExpectedPlatformX(float Angle, float W) {
    const float Factor = 500.0f - W * 1.125f;
    const float Term = W * 0.0625f;
    return static_cast<float>((std::cos(static_cast<long double>(Angle)) * 0.5L + 0.5L) * Factor + Term);
}

// True only when the ten entries are 0 to 9, each exactly once.
bool IsPermutation(const int32_t* Order) {
    std::vector<int32_t> Sorted(Order, Order + 10);
    std::sort(Sorted.begin(), Sorted.end());
    for (int I = 0; I < 10; ++I)
        if (Sorted[I] != I)
            return false;
    return true;
}

TEST_F(WorldSetUpTest, TitleWorldIsTheRegularZigZag) {
    EnterTitle();
    const TState& S = CurrentState;
    EXPECT_EQ(S.GameState, gsTitle);
    EXPECT_EQ(StateStartTime, LogicTime);
    // Platforms are 94.4 apart, one tenth of the 944-unit cycle, starting at 655.6 and climbing
    // past the top of the screen.
    const float Ys[10] = {655.6f, 561.2f, 466.8f, 372.4f, 278.0f, 183.6f, 89.2f, -5.2f, -99.6f, -194.0f};
    float Angle = 0.0f;
    for (int I = 0; I < PlatformCount; ++I) {
        const TPlatform& P = S.Platforms[I];
        EXPECT_FLOAT_EQ(P.Y, Ys[I]) << I;
        EXPECT_EQ(P.Kind, 0);
        EXPECT_TRUE(P.Active);
        EXPECT_FALSE(P.Moving);
        EXPECT_FALSE(P.HasSpring);
        EXPECT_FALSE(P.HasMonster);
        EXPECT_TRUE(P.Direction == 1.0f || P.Direction == -1.0f);
        EXPECT_EQ(P.Width, PlatformW);
        EXPECT_EQ(P.Height, PlatformH);
        EXPECT_EQ(P.X, ExpectedPlatformX(Angle, PlatformW)) << I;
        // Each platform advances the angle by pi/4, so platform 4 reaches cos pi, the leftmost X,
        // which is checked below.
        Angle = static_cast<float>(static_cast<long double>(Angle) + 3.14159265358979323846L * 0.25L);
        EXPECT_EQ(P.CollisionMap, SolidAsleepTexture->GetCollisionMap(false));
        EXPECT_FLOAT_EQ(P.SpringY, P.Y - 35.0f);
        EXPECT_FLOAT_EQ(P.SpringX, P.X + (PlatformW - SpringW) * 0.5f);
        EXPECT_FLOAT_EQ(P.MonsterX, P.X + (PlatformW - MonsterW) * 0.5f);
        EXPECT_EQ(P.MonsterDeathX, P.MonsterX);
        EXPECT_FLOAT_EQ(P.MonsterY, P.Y + 16.0f - MonsterH);
        // The star is only required to lie within 5 units of resting on the platform top.
        EXPECT_GE(P.StarY, P.Y - StarH - 5.0f);
        EXPECT_LT(P.StarY, P.Y - StarH + 5.0f);
        EXPECT_EQ(S.PlatformOrder[I], I);
    }
    // Platform 0 stands at cos 0: its right margin equals its left one.
    EXPECT_FLOAT_EQ(S.Platforms[0].X, 500.0f - PlatformW * 1.0625f);
    EXPECT_FLOAT_EQ(S.Platforms[4].X, PlatformW * 0.0625f);
}

TEST_F(WorldSetUpTest, CloudsStartOneEveryHundredSixtyUnits) {
    EnterTitle();
    for (int I = 0; I < CloudCount; ++I) {
        const TCloud& C = CurrentState.Clouds[I];
        EXPECT_EQ(C.Y, -80.0f + 160.0f * I) << I;
        EXPECT_GE(C.Texture, 0);
        EXPECT_LE(C.Texture, 2);
        // With the 32-high test cloud, the upper bound is 48 and the lower bound is min(48, 62.5)
        // = 48, so every cloud here is exactly 48 high and 96 wide.
        EXPECT_LE(C.Height, CloudH * 1.5f);
        EXPECT_GE(C.Height, std::min(CloudH * 1.5f, 62.5f));
        EXPECT_FLOAT_EQ(C.Width, CloudW * C.Height / CloudH);
        EXPECT_GE(C.Alpha, 0.2f);
        EXPECT_LT(C.Alpha, 0.8f);
        EXPECT_GE(C.Speed, 0.75f);
        EXPECT_LT(C.Speed, 1.25f);
        EXPECT_GE(C.X + C.Width * 0.5f, 0.0f);
        EXPECT_LT(C.X + C.Width * 0.5f, 500.0f);
        EXPECT_EQ(CurrentState.CloudOrder[I], I);
    }
}

TEST_F(WorldSetUpTest, PlayerStartsCentredAboveTheFloor) {
    CurrentState.Player.Stars = 5;
    CurrentState.HitToggle = true;
    EnterGame();
    const TPlayer& P = CurrentState.Player;
    // (500 - 20) / 2 = 240 centres the player, and its feet rest 36 above the 800 bottom.
    EXPECT_EQ(P.X, (500.0f - PlayerW) * 0.5f);
    EXPECT_EQ(P.Y + P.Height, 800.0f - 36.0f);
    EXPECT_EQ(P.PrevX, P.X);
    EXPECT_EQ(P.PrevY, P.Y);
    EXPECT_EQ(P.RiseSpeed, 16.0f);
    EXPECT_EQ(P.JumpSpeed, 16.0f);
    EXPECT_EQ(P.State, psUp);
    EXPECT_EQ(P.Facing, 1);
    EXPECT_EQ(P.LastTurnX, -262144.0f);
    EXPECT_EQ(P.Stars, 0);
    EXPECT_EQ(P.Score, 0);
    EXPECT_FALSE(CurrentState.HitToggle);
    EXPECT_EQ(P.CollisionMap, PlayerUpAnimation->GetCollisionMap(false));
    for (const TFire& Shot : CurrentState.Fires) {
        EXPECT_FALSE(Shot.Alive);
        EXPECT_EQ(Shot.Width, ShotW);
        EXPECT_EQ(Shot.CollisionMap, ShotAnimation->GetCollisionMap(false));
    }
}

TEST_F(WorldSetUpTest, PreStartAndPostGameKeepTheWorld) {
    EnterGame();
    CurrentState.Player.Score = 77;
    TState Before, After;
    // Raw byte copies make the later memcmp cover the whole state. Only GameState is put back
    // before comparing, so any other change made by the two screen entries fails the test.
    std::memcpy(&Before, &CurrentState, sizeof(TState));
    LogicTime += 500;
    EnterPreStart();
    EXPECT_EQ(CurrentState.GameState, gsPreStart);
    EXPECT_EQ(StateStartTime, LogicTime);
    EnterPostGame();
    EXPECT_EQ(CurrentState.GameState, gsPostGame);
    std::memcpy(&After, &CurrentState, sizeof(TState));
    After.GameState = Before.GameState;
    EXPECT_EQ(std::memcmp(&After, &Before, sizeof(TState)), 0);
}

TEST_F(WorldSetUpTest, MissingSpritesGiveEmptySizesAndNoMaps) {
    // Runs TearDown by hand so every sprite slot is null, then restores only the seed hook; SetUp
    // at the end reinstalls sprites and hooks before the fixture's own TearDown runs.
    TearDown();
    RandomSeedHook = NextTestSeed;
    EnterGame();
    EXPECT_EQ(CurrentState.Player.Width, 0.0f);
    EXPECT_EQ(CurrentState.Player.CollisionMap, nullptr);
    for (const TPlatform& P : CurrentState.Platforms) {
        EXPECT_EQ(P.Width, 0.0f);
        EXPECT_EQ(P.CollisionMap, nullptr);
        EXPECT_EQ(P.MonsterCollisionMap, nullptr);
    }
    for (const TCloud& C : CurrentState.Clouds)
        EXPECT_TRUE(std::isfinite(C.Width) && std::isfinite(C.X));
    // One update must complete with null maps and zero sizes.
    UpdateGame(1.0f / 60.0f);
    SetUp();
}

TEST_F(WorldSetUpTest, GameEntriesOverManySeeds) {
    int Springs = 0, Monsters = 0, Stars = 0, Impervious = 0, Moving = 0;
    for (int Round = 0; Round < 3000; ++Round) {
        EnterGame();
        const TState& S = CurrentState;
        for (int I = 0; I < PlatformCount; ++I) {
            const TPlatform& P = S.Platforms[I];
            // The six lowest platforms of a new game never carry a spring or a monster.
            if (I <= 5) {
                ASSERT_FALSE(P.HasSpring) << Round;
                ASSERT_FALSE(P.HasMonster) << Round;
            }
            ASSERT_FALSE(P.HasStar && (P.HasSpring || P.HasMonster));
            // Direction is always exactly +1 or -1.
            ASSERT_EQ(P.Direction * P.Direction, 1.0f);
            Springs += P.HasSpring;
            Monsters += P.HasMonster;
            Stars += P.HasStar;
            Impervious += P.Kind == ImperviousKind;
            Moving += P.Moving;
        }
    }
    // 12000 chances of 1 in 16 for springs and monsters, 30000 of 1 in 16 for moving platforms.
    EXPECT_NEAR(Springs, 750, 120);
    EXPECT_NEAR(Monsters, 750, 120);
    EXPECT_NEAR(Moving, 1875, 200);
    // 30000 platforms at one chance in 256 gives about 117; the 256-way roll is the one
    // SeedRollingImpervious relies on.
    EXPECT_NEAR(Impervious, 117, 45);
    EXPECT_GT(Stars, 5000);
}

TEST_F(WorldSimulationTest, WorldInvariantsHoldOverLongRuns) {
    for (int Round = 0; Round < 40; ++Round) {
        if (Round % 2)
            EnterGame();
        else
            EnterTitle();
        for (int Update = 0; Update < 250; ++Update) {
            // Scroll amounts range from -4 to 36 per update and come from the seeded generator, so
            // negative scrolls are covered too.
            const float S = static_cast<float>(GameRandomReal() * 40.0 - 4.0);
            if (Round % 4 == 1)
                CurrentState.Player.SpringJump = Update % 50 < 10;
            UpdateClouds(S * 0.5f);
            ScrollShots(S);
            RecyclePlatforms(S);
            MovePlatforms(1.0f);
            MoveShots(1.0f);
            UpdateMonsters(1.0f);
            // The sorts run on a copy, so the world used by the next update keeps its own order
            // arrays.
            TState Copy = CurrentState;
            SortPlatforms(Copy);
            SortClouds(Copy);
            ASSERT_TRUE(IsPermutation(Copy.PlatformOrder));
            ASSERT_TRUE(IsPermutation(Copy.CloudOrder));
            for (int I = 0; I + 1 < 10; ++I) {
                ASSERT_LE(Copy.Platforms[Copy.PlatformOrder[I]].Y, Copy.Platforms[Copy.PlatformOrder[I + 1]].Y);
                ASSERT_LE(Copy.Clouds[Copy.CloudOrder[I]].Speed, Copy.Clouds[Copy.CloudOrder[I + 1]].Speed);
            }
            float Low = 1e9f, High = -1e9f;
            for (const TPlatform& P : CurrentState.Platforms) {
                Low = std::min(Low, P.Y);
                High = std::max(High, P.Y);
                // 872 is PlatformRecycleY: after recycling, no platform remains at or below it.
                ASSERT_LT(P.Y, 872.0f);
                if (P.Moving) {
                    ASSERT_GE(P.X, 4.0f);
                    ASSERT_LE(P.X, 496.0f - P.Width);
                }
                ASSERT_FALSE(P.HasStar && (P.HasSpring || P.HasMonster));
                if (CurrentState.GameState == gsTitle) {
                    ASSERT_FALSE(P.HasSpring || P.HasMonster || P.Moving || P.Kind != 0);
                }
            }
            // All ten platforms stay within one 944-unit cycle.
            ASSERT_LT(High - Low, 944.0f);
            for (const TCloud& C : CurrentState.Clouds)
                ASSERT_LT(C.Y - C.Height, 800.0f);
        }
    }
}

TEST_F(WorldSimulationTest, ZeroScrollStillRecyclesAndMarksVisibility) {
    EnterGame();
    TPlatform& P = CurrentState.Platforms[3];
    // Exactly at 872 with zero scroll, the platform still recycles and moves up one cycle to -72.
    P.Y = 872.0f;
    P.HasSpring = P.HasMonster = P.HasStar = false;
    TPlatform& Q = CurrentState.Platforms[4];
    // Q stays at 790 because it is not recycled, yet the pass still switches it inactive even
    // though nothing scrolled.
    Q.Y = 790.0f;
    Q.HasSpring = Q.HasMonster = Q.HasStar = false;
    Q.Active = true;
    RecyclePlatforms(0.0f);
    EXPECT_FLOAT_EQ(P.Y, 872.0f - 944.0f);
    EXPECT_TRUE(P.Active);
    EXPECT_FALSE(Q.Active);
    EXPECT_EQ(Q.Y, 790.0f);
}

TEST_F(WorldSimulationTest, NegativeScrollMovesEverythingUpWithoutRecycling) {
    EnterGame();
    const TState Before = CurrentState;
    RecyclePlatforms(-30.0f);
    for (int I = 0; I < PlatformCount; ++I) {
        EXPECT_FLOAT_EQ(CurrentState.Platforms[I].Y, Before.Platforms[I].Y - 30.0f);
        EXPECT_FLOAT_EQ(CurrentState.Platforms[I].StarY, Before.Platforms[I].StarY - 30.0f);
        EXPECT_EQ(CurrentState.Platforms[I].Kind, Before.Platforms[I].Kind);
    }
    // Without recycling, the angle used to place new platforms does not advance.
    EXPECT_EQ(CurrentState.PlatformAngle, Before.PlatformAngle);
}

TEST_F(WorldSimulationTest, RecyclingDoesNothingOnTimedScreens) {
    EnterGame();
    EnterPostGame();
    // 900 is past the recycle line, yet on the post-game screen the platform stays put.
    CurrentState.Platforms[0].Y = 900.0f;
    RecyclePlatforms(10.0f);
    EXPECT_EQ(CurrentState.Platforms[0].Y, 900.0f);
}

TEST_F(WorldSimulationTest, MovingPlatformReversesExactlyAtTheWalls) {
    EnterGame();
    ClearPlatforms();
    // Starting 0.5 from the left wall at 4 and stepping 1 to the left, the platform is clamped to
    // exactly 4 and turns. Its spring and monster follow the clamped X.
    TPlatform& P = PlacePlatform(0, 4.5f, 400.0f);
    P.Moving = true;
    P.Direction = -1.0f;
    MovePlatforms(1.0f);
    EXPECT_EQ(P.X, 4.0f);
    EXPECT_EQ(P.Direction, 1.0f);
    EXPECT_FLOAT_EQ(P.SpringX, 4.0f + (PlatformW - SpringW) * 0.5f);
    EXPECT_FLOAT_EQ(P.MonsterX, 4.0f + (PlatformW - MonsterW) * 0.5f);
    // 0.25 short of the right wall at 500 - 64 - 4 = 432, the step is clamped to 432 and reverses.
    // The next step then moves a full unit left, to 431.
    P.X = 500.0f - PlatformW - 4.0f - 0.25f;
    MovePlatforms(1.0f);
    EXPECT_EQ(P.X, 500.0f - PlatformW - 4.0f);
    EXPECT_EQ(P.Direction, -1.0f);
    MovePlatforms(1.0f);
    EXPECT_EQ(P.X, 500.0f - PlatformW - 5.0f);
}

// A seed whose first integer below 256 is 42, so that the next recycled platform rolls impervious.
uint64_t SeedRollingImpervious() {
    // Tries seeds 1, 2 and so on until the first 256-way draw equals ImperviousKind; the recycle
    // below starts from that seed.
    for (uint64_t Seed = 1;; ++Seed) {
        SeedGameRandom(Seed);
        if (GameRandomInt(256) == ImperviousKind)
            return Seed;
    }
}

TEST_F(WorldSimulationTest, ImperviousPlatformOnlyWithoutSpringInPlay) {
    const uint64_t Seed = SeedRollingImpervious();
    // The same roll yields an impervious platform only when no spring is in play. With platform 5
    // holding a spring, the recycled platform stays kind 0 and gets no monster.
    for (const bool SpringLower : {false, true}) {
        EnterGame();
        for (TPlatform& P : CurrentState.Platforms)
            P.HasSpring = false;
        CurrentState.Player.SpringJump = false;
        if (SpringLower)
            CurrentState.Platforms[5].HasSpring = true;
        // 880 is past the 872 line, so platform 9 recycles one cycle up, to -64.
        CurrentState.Platforms[9].Y = 880.0f;
        SeedGameRandom(Seed);
        RecyclePlatforms(0.0f);
        const TPlatform& P = CurrentState.Platforms[9];
        EXPECT_FLOAT_EQ(P.Y, 880.0f - 944.0f);
        EXPECT_EQ(P.Kind, SpringLower ? 0 : ImperviousKind);
        if (SpringLower) {
            EXPECT_FALSE(P.HasMonster);
        }
    }
}

TEST_F(WorldSimulationTest, MonstersWalkToAndFroAndDyingOnesFall) {
    EnterGame();
    ClearPlatforms();
    TPlatform& P = PlacePlatform(0, 100.0f, 400.0f);
    P.HasMonster = true;
    // The walk range runs from -4, a quarter of the monster's width left of the platform, to 52,
    // which is 64 minus three quarters of 16. Starting half a unit inside either end, one step of
    // 1 is clamped to the end and flips the speed.
    P.MonsterOffset = -MonsterW * 0.25f + 0.5f;
    P.MonsterSpeed = -1.0f;
    UpdateMonsters(1.0f);
    EXPECT_EQ(P.MonsterOffset, -MonsterW * 0.25f);
    EXPECT_EQ(P.MonsterSpeed, 1.0f);
    P.MonsterOffset = PlatformW - MonsterW * 0.75f - 0.5f;
    UpdateMonsters(1.0f);
    EXPECT_EQ(P.MonsterOffset, PlatformW - MonsterW * 0.75f);
    EXPECT_EQ(P.MonsterSpeed, -1.0f);

    P.MonsterDying = true;
    P.MonsterDiePhase = 0.28f;
    CurrentState.Player.State = psDying;
    UpdateMonsters(1.0f);
    EXPECT_EQ(P.MonsterDiePhase, 0.28f); // frozen while the player dies
    EXPECT_TRUE(P.HasMonster);
    // MonsterY plus the drop reaches 768, 32 above the 800 bottom, and the dying monster is
    // removed there even while its phase is frozen.
    P.MonsterDrop = 800.0f - 32.0f - P.MonsterY;
    UpdateMonsters(1.0f);
    EXPECT_FALSE(P.HasMonster); // removed all the same

    P.HasMonster = true;
    P.MonsterDrop = 0.0f;
    CurrentState.Player.State = psUp;
    UpdateMonsters(1.0f); // 0.3425 > 2/7: starts falling at speed 0
    EXPECT_EQ(P.MonsterDrop, 0.0f);
    EXPECT_EQ(P.MonsterFallSpeed, 1.0f);
    UpdateMonsters(1.0f);
    EXPECT_EQ(P.MonsterDrop, 1.0f);
    EXPECT_EQ(P.MonsterFallSpeed, 2.0f);
}

TEST_F(WorldSimulationTest, ShotsLeaveTheWorldWithoutWrapping) {
    EnterGame();
    TFire& Shot = CurrentState.Fires[2];
    Shot.Alive = true;
    // At 497 moving 2 to the right, the shot is still alive one step later. The next step takes it
    // out of the 500-wide world, and it dies instead of reappearing on the left.
    Shot.X = 497.0f;
    Shot.Y = 300.0f;
    Shot.VX = 2.0f;
    Shot.VY = -20.0f;
    MoveShots(1.0f);
    EXPECT_TRUE(Shot.Alive);
    EXPECT_EQ(Shot.Age, 1.0f);
    MoveShots(1.0f);
    EXPECT_FALSE(Shot.Alive);
    Shot.Alive = true;
    Shot.Y = 790.0f;
    // Scrolling 10 plus the shot's height from Y 790 puts it at 804, past the 800 bottom.
    ScrollShots(10.0f + ShotH);
    EXPECT_FALSE(Shot.Alive);
}

TEST_F(WorldSimulationTest, CloudsRespawnAboveTheScreen) {
    EnterTitle();
    TCloud& C = CurrentState.Clouds[9];
    // Y - Height starts at 799, one below the limit checked in the long-run test. One step at
    // speed 1 reaches it, so the cloud respawns above the screen.
    C.Y = 800.0f + C.Height - 1.0f;
    C.Speed = 1.0f;
    UpdateClouds(1.0f);
    EXPECT_LT(C.Y, 0.0f);
    EXPECT_GE(C.Y, -(500.0f * 0.375f + C.Height * 2.0f));
}

TEST_F(WorldSimulationTest, SortsAreStable) {
    TState S{};
    // Ties test stability. The three 5s at indices 0, 2 and 5 must keep that order, and so must
    // the 3s at 1, 4 and 8 and the 1s at 3 and 9.
    const float Ys[10] = {5, 3, 5, 1, 3, 5, 0, 9, 3, 1};
    for (int I = 0; I < 10; ++I) {
        S.Platforms[I].Y = Ys[I];
        S.Clouds[I].Speed = Ys[I];
        S.PlatformOrder[I] = S.CloudOrder[I] = I;
    }
    SortPlatforms(S);
    SortClouds(S);
    const int32_t Expected[10] = {6, 3, 9, 1, 4, 8, 0, 2, 5, 7};
    for (int I = 0; I < 10; ++I) {
        EXPECT_EQ(S.PlatformOrder[I], Expected[I]);
        EXPECT_EQ(S.CloudOrder[I], Expected[I]);
    }
}

TEST(GameRandomTest, IntegersAreUniformAndInRange) {
    SeedGameRandom(7);
    int Counts[3] = {};
    // 30000 draws over 3 values expect 10000 each. The standard deviation is sqrt(30000 · 1/3 ·
    // 2/3), about 82, so ±400 is nearly five of them.
    for (int I = 0; I < 30000; ++I) {
        const int32_t V = GameRandomInt(3);
        ASSERT_GE(V, 0);
        ASSERT_LT(V, 3);
        ++Counts[V];
    }
    for (int C : Counts)
        EXPECT_NEAR(C, 10000, 400);
    // A range of zero yields 0.
    EXPECT_EQ(GameRandomInt(0), 0);
    for (int I = 0; I < 10000; ++I) {
        const double R = GameRandomReal();
        ASSERT_GE(R, 0.0);
        ASSERT_LT(R, 1.0);
        // Every real must be exactly representable as a float.
        ASSERT_EQ(static_cast<double>(static_cast<float>(R)), R);
    }
}

TEST(GameRandomTest, ClockReseedsDiffer) {
    // Without the seed hook, ReseedGameRandom takes its seed from the clock; two reseeds in a row
    // must still give different first draws.
    RandomSeedHook = nullptr;
    ReseedGameRandom();
    const double A = GameRandomReal();
    ReseedGameRandom();
    const double B = GameRandomReal();
    EXPECT_NE(A, B);
}

} // namespace
