// The background and the world's layout: cloud parallax, the angle steps that place new platforms, the random
// cloud shape, the unaimed shot's drift and the wrapped collision pass. Random draws are replayed from a known
// seed, so every expectation follows from the rule and the numbers it drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

constexpr long double Pi = 3.141592653589793238462643383279502884L;

class WorldLayoutTest : public GameWorldFixture {};

// Where a platform of the test world's width lands for a platform angle.
float PlacedX(float Angle) {
    return static_cast<float>((std::cos(static_cast<long double>(Angle)) * 0.5L + 0.5L) *
                                  (500.0L - PlatformW * 1.125L) +
                              PlatformW * 0.0625L);
}

float Advanced(float Angle, long double Step) {
    return static_cast<float>(static_cast<long double>(Angle) + Step);
}

// Clouds move by half the world's scroll times their own speed, while climbing and while the world rises
// behind a dying player.
TEST_F(WorldLayoutTest, CloudsScrollByHalfTheScrollTimesTheirSpeed) {
    struct TRow {
        const char* Name;
        int32_t State;
        float Scroll;
    } Rows[] = {{"rising above the scroll line", psUp, 20.0f}, {"dying", psDying, -10.0f}};
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        StartGame();
        TPlayer& Pl = Player();
        Pl.State = Row.State;
        Pl.Y = 300.0f;
        Pl.RiseSpeed = 20.0f;
        Pl.FallSpeed = 10.0f;
        Pl.DeathTime = 1000;
        const float Speeds[2] = {0.75f, 1.25f};
        for (int I = 0; I < 2; ++I) {
            CurrentState.Clouds[I].Y = 100.0f;
            CurrentState.Clouds[I].Speed = Speeds[I];
        }
        Step();
        for (int I = 0; I < 2; ++I)
            EXPECT_FLOAT_EQ(CurrentState.Clouds[I].Y, 100.0f + Row.Scroll * 0.5f * Speeds[I]) << I;
    }
}

// The attract world's platforms zigzag: each recycled one is placed at the angle, which then turns by an eighth.
TEST_F(WorldLayoutTest, TitleRecyclingTurnsTheAngleAnEighthPerPlatform) {
    EnterTitle();
    ClearPlatforms();
    PlacePlatform(3, 0.0f, 900.0f);
    PlacePlatform(7, 0.0f, 880.0f);
    CurrentState.PlatformAngle = 0.3f;
    RecyclePlatforms(0.0f);
    const float Second = Advanced(0.3f, Pi * 0.25L);
    EXPECT_FLOAT_EQ(CurrentState.Platforms[3].X, PlacedX(0.3f));
    EXPECT_FLOAT_EQ(CurrentState.Platforms[7].X, PlacedX(Second));
    EXPECT_FLOAT_EQ(CurrentState.PlatformAngle, Advanced(Second, Pi * 0.25L));
    EXPECT_EQ(CurrentState.Platforms[3].Y, 900.0f - 944.0f);
    EXPECT_EQ(CurrentState.Platforms[5].Y, 850.0f); // not yet due
}

// In play the angle turns by a random amount; after an impervious platform by at least a quarter turn, so the
// next platform lies away from it.
TEST_F(WorldLayoutTest, GameRecyclingTurnsTheAngleByTheDrawnAmount) {
    struct TFound {
        uint64_t Seed = 0;
        double R = 0.0;
    };
    // Seeds whose first platform kind is 42 followed by a small or a large angle draw, and one of another kind.
    TFound SmallTurn, LargeTurn, Plain;
    for (uint64_t Seed = 1; Seed < 100000 && !(SmallTurn.Seed && LargeTurn.Seed && Plain.Seed); ++Seed) {
        SeedGameRandom(Seed);
        const int32_t Kind = GameRandomInt(256);
        const double R = GameRandomReal();
        TFound& Slot = Kind != 42 ? Plain : R < 0.5 ? SmallTurn : LargeTurn;
        if (!Slot.Seed)
            Slot = {Seed, R};
    }
    ASSERT_TRUE(SmallTurn.Seed && LargeTurn.Seed && Plain.Seed);
    struct TRow {
        const char* Name;
        TFound Draw;
        bool Impervious;
    } Rows[] = {{"impervious, drawn turn under a quarter", SmallTurn, true},
                {"impervious, drawn turn over a quarter", LargeTurn, true},
                {"solid, any turn", Plain, false}};
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        StartGame();
        PlacePlatform(5, 0.0f, 900.0f);
        CurrentState.PlatformAngle = 1.0f;
        SeedGameRandom(Row.Draw.Seed);
        RecyclePlatforms(0.0f);
        const TPlatform& P = CurrentState.Platforms[5];
        EXPECT_EQ(P.Kind == 42, Row.Impervious);
        EXPECT_FLOAT_EQ(P.X, PlacedX(1.0f)); // placed with the angle before its own turn
        const long double R = Row.Draw.R;
        const long double Turn = Row.Impervious ? std::max(Pi * 0.5L, R * Pi) : R * 2.0L * Pi;
        EXPECT_FLOAT_EQ(CurrentState.PlatformAngle, Advanced(1.0f, Turn));
    }
}

// A respawned cloud's height is the smaller of one and a half texture heights and a random 62.5 .. 187.5; with a
// texture taller than 125 the random height decides.
TEST_F(WorldLayoutTest, RespawnedCloudShapeFollowsItsDraws) {
    const int32_t Sizes[3][2] = {{64, 200}, {80, 100}, {50, 30}};
    for (int I = 0; I < 3; ++I) {
        delete CloudTextures[I];
        CloudTextures[I] = BoxTexture(Sizes[I][0], Sizes[I][1]);
    }
    StartGame();
    int RandomHeights = 0;
    for (uint64_t Seed = 1; Seed <= 24; ++Seed) {
        SCOPED_TRACE(Seed);
        for (TCloud& C : CurrentState.Clouds) {
            C.Y = 0.0f;
            C.Height = 10.0f;
        }
        TCloud& C = CurrentState.Clouds[4];
        C.Y = 900.0f;
        SeedGameRandom(Seed);
        UpdateClouds(0.0f);

        SeedGameRandom(Seed);
        const int32_t T = GameRandomInt(3);
        const long double TW = Sizes[T][0], TH = Sizes[T][1];
        const long double Drawn = GameRandomReal() * 500.0L * 0.25L + 62.5L;
        const float H = static_cast<float>(std::min(TH * 1.5L, Drawn));
        const float W = static_cast<float>(TW * H / TH);
        RandomHeights += Drawn < TH * 1.5L;
        EXPECT_EQ(C.Texture, T);
        EXPECT_FLOAT_EQ(C.Height, H);
        EXPECT_FLOAT_EQ(C.Width, W);
        EXPECT_FLOAT_EQ(C.X, static_cast<float>(GameRandomReal()) * 500.0f - W * 0.5f);
        EXPECT_FLOAT_EQ(C.Y, -(static_cast<float>(GameRandomReal()) * 500.0f * 0.375f + H * 2.0f));
        EXPECT_FLOAT_EQ(C.Alpha, static_cast<float>(GameRandomReal()) * 0.6f + 0.2f);
        EXPECT_FLOAT_EQ(C.Speed, static_cast<float>(GameRandomReal()) * 0.5f + 0.75f);
    }
    EXPECT_GT(RandomHeights, 0);
}

// With no monster to aim at, a shot rises at 20 and drifts sideways at 40 r - 20, r being the update's first draw.
TEST_F(WorldLayoutTest, UnaimedShotDriftsByTheDrawnSpeed) {
    for (uint64_t Seed : {3u, 11u, 500u}) {
        SCOPED_TRACE(Seed);
        StartGame();
        Player().Stars = 1;
        SeedGameRandom(Seed);
        RaiseRequest(CurrentState.RequestFire);
        Step();
        SeedGameRandom(Seed);
        const float Expected = static_cast<float>(40.0L * GameRandomReal() - 20.0L);
        const TFire& Shot = CurrentState.Fires[0];
        ASSERT_TRUE(Shot.Alive);
        EXPECT_FLOAT_EQ(Shot.VX, Expected);
        EXPECT_EQ(Shot.VY, -20.0f);
    }
}

// In play the player's position is always inside the world after the wrap, so a wrapped pass is reached through
// the previous position alone: crossing the right edge leaves the previous position below 0, and a step left from
// over the right edge leaves only the previous position at or past the edge.
TEST_F(WorldLayoutTest, WrappedPassReachedThroughThePreviousPosition) {
    struct TRow {
        const char* Name;
        float X, Input, PlatformX;
    } Rows[] = {
        {"across the right edge: the old position lies beyond the left wall", 495.0f, 2.0f, 436.0f},
        {"leaving the right edge leftward: the old position still reaches over", 484.0f, -1.0f, 2.0f},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        StartGame();
        PlacePlatform(0, Row.PlatformX, 500.0f);
        TPlayer& Pl = Player();
        Pl.X = Row.X;
        Pl.LastTurnX = Row.X;
        Pl.Input = Row.Input;
        Pl.Y = 490.0f;
        Pl.FallSpeed = 2.0f;
        Step();
        EXPECT_GE(Pl.X, 0.0f);
        EXPECT_LT(Pl.X, 500.0f);
        EXPECT_EQ(Pl.State, psUp);
        EXPECT_TRUE(CurrentState.Platforms[0].Touched);
    }
}

} // namespace
