#include <gtest/gtest.h>

#include <cmath>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

class GameRulesReviewTest : public GameWorldFixture {
protected:
    // A game with every platform out of play and the player falling freely in the middle of the screen.
    void StartGame() {
        EnterGame();
        ClearPlatforms();
        StateStartTime = LogicTime - 1000;
        TPlayer& Pl = CurrentState.Player;
        Pl.X = 240.0f;
        Pl.Y = 500.0f;
        Pl.State = psDown;
        Pl.RiseSpeed = 0.0f;
        Pl.FallSpeed = 0.0f;
        Cues.clear();
    }
    TPlayer& Player() { return CurrentState.Player; }
};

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

} // namespace
