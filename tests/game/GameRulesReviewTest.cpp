#include <gtest/gtest.h>

#include <cmath>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

class GameRulesReviewTest : public GameWorldFixture {};

// The update that ends the dying drift still moves the platforms, shots and monsters: that last step of the
// world runs whatever screen the update has just switched to.
TEST_F(GameRulesReviewTest, WorldStillMovesOnTheUpdateThatEntersPostGame) {
    StartGame();
    TPlayer& Pl = Player();
    Pl.State = psDying;
    Pl.Y = 400.0f;
    Pl.DeathTime = LogicTime - StateStartTime - 2490;
    TPlatform& Moving = PlacePlatform(0, 100.0f, 300.0f);
    Moving.Moving = true;
    Moving.Direction = 1.0f;
    TPlatform& Walker = PlacePlatform(1, 300.0f, 200.0f);
    Walker.HasMonster = true;
    TFire& Shot = CurrentState.Fires[3];
    Shot.Alive = true;
    Shot.X = 50.0f;
    Shot.Y = 600.0f;
    Shot.VX = 2.0f;
    Shot.VY = -20.0f;
    Shot.Age = 4.0f;

    Step(11); // 2501 ms after the death
    ASSERT_EQ(CurrentState.GameState, gsPostGame);
    EXPECT_EQ(Moving.X, 101.0f);
    EXPECT_EQ(Walker.MonsterOffset, 1.0f);
    EXPECT_TRUE(Shot.Alive);
    EXPECT_EQ(Shot.Age, 5.0f);
    EXPECT_EQ(Shot.X, 52.0f);
    EXPECT_EQ(Shot.Y, 580.0f);
}

// A monster whose centre is the player's own centre is too close to aim at: the shot's speed is scaled by the
// (zero) distance instead of divided by it, so it stays finite.
TEST_F(GameRulesReviewTest, AimAtAMonsterOnThePlayersCentreGivesAStillShot) {
    StartGame();
    TPlayer& Pl = Player();
    Pl.Stars = 1;
    TPlatform& P = PlacePlatform(2, 200.0f, 300.0f);
    P.HasMonster = true;
    P.MonsterX = Pl.X + (PlayerW - MonsterW) * 0.5f;
    P.MonsterY = Pl.Y + (PlayerH - MonsterH) * 0.5f;
    RaiseRequest(CurrentState.RequestFire);
    UpdateGame(0.0f);
    const TFire& Shot = CurrentState.Fires[0];
    ASSERT_TRUE(Shot.Alive);
    EXPECT_EQ(Shot.VX, 0.0f);
    EXPECT_EQ(Shot.VY, 0.0f);
    EXPECT_EQ(Pl.Stars, 0);
}

struct TSpringRescueCase {
    const char* Name;
    float PlatformY; // spring top is 35 above it
    bool ExpectRescue;
};

// A spring caught in the same update as a fall below the floor line saves the player only when its top lies
// more than 10 units above the bottom edge.
TEST_F(GameRulesReviewTest, FloorDeathRescuedBySpringAboveTheBottomEdge) {
    const TSpringRescueCase Cases[] = {
        {"spring top at 787", 822.0f, true},
        {"spring top at 791", 826.0f, false},
    };
    for (const TSpringRescueCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        StartGame();
        TPlatform& P = PlacePlatform(6, 200.0f, C.PlatformY);
        P.HasSpring = true;
        TPlayer& Pl = Player();
        Pl.X = 222.0f;
        Pl.Y = 745.0f;
        Pl.FallSpeed = 10.0f;
        Pl.Climbed = 30.0f;
        Step();
        EXPECT_EQ(P.SpringState, ssLoaded);
        if (C.ExpectRescue) {
            EXPECT_EQ(Pl.State, psTransition);
            EXPECT_TRUE(Cues.empty());
        } else {
            EXPECT_EQ(Pl.State, psDying);
            EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerDie});
        }
    }
}

// A falling player stomps every monster it newly touches in one update; a rising one dies at the first.
TEST_F(GameRulesReviewTest, EveryNewlyTouchedMonsterIsStomped) {
    for (const int32_t State : {psDown, psUp}) {
        SCOPED_TRACE(State);
        StartGame();
        TPlatform& A = PlacePlatform(3, 200.0f, 500.0f);
        TPlatform& B = PlacePlatform(4, 190.0f, 500.0f);
        for (TPlatform* P : {&A, &B}) {
            P->HasMonster = true;
            P->MonsterY = 470.0f;
        }
        TPlayer& Pl = Player();
        Pl.X = 222.0f;
        Pl.State = State;
        if (State == psDown) {
            Pl.Y = 425.0f;
            Pl.FallSpeed = 10.0f;
        } else {
            Pl.Y = 490.0f;
            Pl.RiseSpeed = 10.0f;
        }
        Step();
        EXPECT_EQ(A.MonsterDying, State == psDown);
        EXPECT_EQ(B.MonsterDying, State == psDown);
        const std::vector<int32_t> Expected =
            State == psDown ? std::vector<int32_t>{sndFireMonster, sndFireMonster} : std::vector<int32_t>{sndPlayerDie};
        EXPECT_EQ(Cues, Expected);
    }
}

// The title screen's pilot: a falling player whose target lies above it picks the nearest platform by centre
// distance (out-of-range targets are first brought back into 0..9), then eases toward its left edge.
TEST_F(GameRulesReviewTest, PilotRetargetsAndEasesTowardTheTarget) {
    EnterTitle();
    ClearPlatforms();
    TPlayer& Pl = Player();
    Pl.X = 240.0f;
    Pl.Y = 500.0f;
    Pl.State = psDown;
    Pl.FallSpeed = 0.0f;
    PlacePlatform(2, 200.0f, 400.0f); // the old target, above the player: centre distance^2 12868
    PlacePlatform(5, 300.0f, 560.0f); // centre distance^2 9028
    CurrentState.AttractTarget = 12;
    const float Dt = 1.0f / 60.0f;
    const float F = static_cast<float>(static_cast<long double>(Dt) * 60.0L);
    Step(17, Dt);
    EXPECT_EQ(CurrentState.AttractTarget, 5);
    EXPECT_FLOAT_EQ(Pl.AttractSmooth, F * 0.1f);
    EXPECT_FLOAT_EQ(Pl.X, 240.0f + F * 0.1f * F * 5.0f);
    EXPECT_FLOAT_EQ(Pl.AttractDir, 1.0f - Dt * Dt * 100.0f);
    EXPECT_EQ(Pl.Facing, 1);

    // Left of the player, and a target already below it is kept.
    Pl.X = 400.0f;
    Pl.AttractDir = 0.0f;
    Pl.AttractSmooth = 0.0f;
    Step(17, Dt);
    EXPECT_EQ(CurrentState.AttractTarget, 5);
    EXPECT_FLOAT_EQ(Pl.AttractDir, -(1.0f - Dt * Dt * 100.0f));
    EXPECT_LT(Pl.X, 400.0f);
}

} // namespace
