// The rules at their edges: each pair of rows sits on a threshold and just beyond it. The player of the test world
// is 20 x 40 and a platform 64 x 16; every update runs at a frame factor of 1.
#include <gtest/gtest.h>

#include <functional>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

class RuleBoundaryTest : public GameWorldFixture {};

TEST_F(RuleBoundaryTest, ThresholdTable) {
    TPlayer& Pl = Player();
    TState& S = CurrentState;
    // Falling 2 units onto a platform whose top is at 500: the feet may start up to 32 units below the top, so
    // the head (40 above the feet) may start at 492 at the lowest.
    auto FallOntoPlatform = [&](float From) {
        PlacePlatform(0, 200.0f, 500.0f);
        Pl.X = 222.0f;
        Pl.Y = From;
        Pl.FallSpeed = 2.0f;
    };
    // A spring top at 465 alone, its platform's body moved aside: the same tolerance from the spring's top.
    auto FallOntoSpring = [&](float From) {
        TPlatform& P = PlacePlatform(6, 200.0f, 500.0f);
        P.HasSpring = true;
        P.X = 400.0f;
        Pl.X = 222.0f;
        Pl.Y = From;
        Pl.FallSpeed = 2.0f;
    };
    // Falling 10 units through the floor line after climbing; half the player's height (20) is the limit.
    auto FallThroughFloor = [&](float Climbed) {
        Pl.Y = 740.0f;
        Pl.FallSpeed = 10.0f;
        Pl.Climbed = Climbed;
    };
    // Rising 10 units into an impervious platform whose top is at 500.
    auto RiseInto = [&](float From) {
        PlacePlatform(2, 200.0f, 500.0f).Kind = 42;
        Pl.X = 222.0f;
        Pl.Y = From;
        Pl.State = psUp;
        Pl.RiseSpeed = 10.0f;
    };
    auto Rise = [&](float From) {
        Pl.Y = From;
        Pl.State = psUp;
        Pl.RiseSpeed = 10.0f;
    };
    // The player has stepped off a pressed spring (platform 5, still its spring platform) with this compression.
    auto LeaveSpring = [&](float Compression) {
        TPlatform& P = PlacePlatform(5, 200.0f, 700.0f);
        P.HasSpring = true;
        P.SpringState = ssLoaded;
        P.SpringCompression = Compression;
        Pl.State = psTransition;
        Pl.SpringPlatform = 5;
        Pl.X = 100.0f;
        Pl.Y = 600.0f;
        Pl.FallSpeed = 8.0f;
    };
    auto Steer = [&](float Input) {
        Pl.Facing = 1;
        Pl.LastTurnX = 240.0f;
        Pl.Input = Input;
    };
    struct TRow {
        const char* Name;
        std::function<void()> Setup;
        std::function<void()> Check;
    };
    const TRow Rows[] = {
        {"platform landing at the tolerance", [&] { FallOntoPlatform(492.0f); },
         [&] {
             EXPECT_EQ(Pl.State, psUp);
             EXPECT_EQ(Pl.Y, 470.0f); // feet 10 into the platform
             EXPECT_EQ(Pl.RiseSpeed, 24.0f);
             EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerJump});
         }},
        {"platform landing just past the tolerance", [&] { FallOntoPlatform(492.5f); },
         [&] {
             EXPECT_EQ(Pl.State, psDown);
             EXPECT_EQ(Pl.Y, 494.5f);
             EXPECT_FALSE(S.Platforms[0].Touched);
         }},
        {"spring landing at the tolerance", [&] { FallOntoSpring(457.0f); },
         [&] {
             EXPECT_EQ(Pl.State, psTransition);
             EXPECT_EQ(Pl.Y, 445.0f); // feet 20 into the spring
             EXPECT_EQ(S.Platforms[6].SpringState, ssLoaded);
         }},
        {"spring landing just past the tolerance", [&] { FallOntoSpring(457.5f); },
         [&] {
             EXPECT_EQ(Pl.State, psDown);
             EXPECT_EQ(S.Platforms[6].SpringState, ssIdle);
         }},
        {"floor after climbing exactly half the height: bounce", [&] { FallThroughFloor(20.0f); },
         [&] {
             EXPECT_EQ(Pl.State, psUp);
             EXPECT_EQ(Pl.Y, 744.0f); // the floor line 800 - 40 - (36 - 20)
             EXPECT_EQ(Pl.RiseSpeed, 16.0f);
             EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerJump});
         }},
        {"floor after climbing more than half the height: death", [&] { FallThroughFloor(20.5f); },
         [&] {
             EXPECT_EQ(Pl.State, psDying);
             EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerDie});
         }},
        {"rising onto the scroll line does not scroll", [&] { Rise(330.0f); },
         [&] {
             EXPECT_EQ(Pl.Y, 320.0f);
             EXPECT_EQ(Pl.Climbed, 0.0f);
         }},
        {"rising just above the scroll line scrolls the whole rise", [&] { Rise(329.5f); },
         [&] {
             EXPECT_EQ(Pl.Y, 329.5f);
             EXPECT_EQ(Pl.Climbed, 10.0f);
             EXPECT_EQ(Pl.Score, 10);
         }},
        {"head bump from the platform's top: 11 above its bottom", [&] { RiseInto(500.0f); },
         [&] {
             EXPECT_EQ(Pl.State, psDown);
             EXPECT_EQ(Pl.Y, 505.0f);
             EXPECT_TRUE(S.Platforms[2].Bumped);
             EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerHit});
         }},
        {"head bump from deeper keeps the player where it is", [&] { RiseInto(520.0f); },
         [&] {
             EXPECT_EQ(Pl.State, psDown);
             EXPECT_EQ(Pl.Y, 510.0f);
         }},
        {"no head bump when starting above the platform's top", [&] { RiseInto(499.5f); },
         [&] {
             EXPECT_EQ(Pl.State, psUp);
             EXPECT_EQ(Pl.Y, 489.5f);
             EXPECT_FALSE(S.Platforms[2].Bumped);
         }},
        {"a spring left at the release threshold goes idle", [&] { LeaveSpring(0.0001f); },
         [&] {
             EXPECT_EQ(S.Platforms[5].SpringState, ssIdle);
             EXPECT_EQ(S.Platforms[5].SpringCompression, 0.0f);
             EXPECT_EQ(Pl.State, psDown);
             EXPECT_TRUE(Cues.empty());
         }},
        {"a spring left just above the threshold is released and throws the player", [&] { LeaveSpring(0.00011f); },
         [&] {
             EXPECT_EQ(S.Platforms[5].SpringState, ssReleased);
             EXPECT_EQ(Pl.State, psUp);
             EXPECT_EQ(Pl.RiseSpeed, 64.0f);
             EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerSpringJump});
         }},
        {"moving exactly 5 keeps the facing", [&] { Steer(-1.0f); },
         [&] {
             EXPECT_EQ(Pl.X, 235.0f);
             EXPECT_EQ(Pl.Facing, 1);
             EXPECT_EQ(Pl.LastTurnX, 240.0f);
         }},
        {"moving more than 5 turns", [&] { Steer(-1.1f); },
         [&] {
             EXPECT_EQ(Pl.Facing, -1);
             EXPECT_EQ(Pl.LastTurnX, Pl.X);
         }},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        StartGame();
        Row.Setup();
        Step();
        Row.Check();
    }
}

} // namespace
