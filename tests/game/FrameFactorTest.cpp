// Every motion scales with the frame factor dt x 60. The tests elsewhere step at 1/60 s, whose factor is exactly 1,
// so they cannot tell a scaled motion from an unscaled one; the 10 ms logic cycle runs most real updates at a factor
// of about 0.6. Each row runs one update and checks one motion against its rule.
#include <gtest/gtest.h>

#include <functional>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

class FrameFactorTest : public GameWorldFixture {};

// Multiplies in long double and rounds to float once, so the factor carries a single rounding:
// 0.01f gives about 0.6, and the fixed step gives about 0.9999994 rather than exactly 1.
float FrameFactor(float Dt) {
    return static_cast<float>(static_cast<long double>(Dt) * 60.0L);
}

TEST_F(FrameFactorTest, EveryMotionScalesWithTheFrameFactor) {
    constexpr float Cycle = 0.01f;            // one logic cycle
    // Times 60 this falls just short of 1, so the row that uses it still separates a scaled motion
    // from one that assumes a factor of one.
    constexpr float FixedStep = 0.016666656f; // the logic step's fixed update
    // Setup runs on a freshly started game. Check gets the factor computed from the row's own Dt,
    // so both Dt values share one set of formulas.
    struct TRow {
        const char* Name;
        float Dt;
        std::function<void()> Setup;
        std::function<void(float F)> Check;
    };
    TPlayer& Pl = Player();
    TState& S = CurrentState;
    const TRow Rows[] = {
        {"gravity and fall", Cycle, [&] { Pl.FallSpeed = 10.0f; },
         [&](float F) {
             // Position moves by the old speed 10 before gravity adds 0.975 per unit of factor: at
             // F 0.6, Y is about 506 and FallSpeed about 10.585.
             EXPECT_FLOAT_EQ(Pl.Y, 500.0f + 10.0f * F);
             EXPECT_FLOAT_EQ(Pl.FallSpeed, 10.0f + F * 0.975f);
         }},
        {"gravity and fall at the fixed step", FixedStep, [&] { Pl.FallSpeed = 10.0f; },
         [&](float F) {
             EXPECT_FLOAT_EQ(Pl.Y, 500.0f + 10.0f * F);
             EXPECT_FLOAT_EQ(Pl.FallSpeed, 10.0f + F * 0.975f);
         }},
        {"rise", Cycle,
         [&] {
             Pl.State = psUp;
             Pl.RiseSpeed = 20.0f;
         },
         [&](float F) {
             // Rising uses the old speed too, then loses the same 0.975 per unit of factor: at F
             // 0.6, Y is about 488 and RiseSpeed about 19.415.
             EXPECT_FLOAT_EQ(Pl.Y, 500.0f - 20.0f * F);
             EXPECT_FLOAT_EQ(Pl.RiseSpeed, 20.0f - F * 0.975f);
         }},
        {"steering and its decay", Cycle, [&] { Pl.Input = 2.0f; },
         [&](float F) {
             // Input 2 moves X by 5 per unit of input and factor, then decays by a sixteenth of
             // itself per factor: at F 0.6, X is 246 and Input 1.925.
             EXPECT_FLOAT_EQ(Pl.X, 240.0f + 2.0f * F * 5.0f);
             EXPECT_FLOAT_EQ(Pl.Input, 2.0f - 2.0f * 0.0625f * F);
         }},
        {"scrolling above the line moves platforms, clouds at half speed, and the score", Cycle,
         [&] {
             Pl.State = psUp;
             Pl.Y = 300.0f;
             Pl.RiseSpeed = 20.0f;
             Pl.Climbed = 100.0f;
             PlacePlatform(0, 20.0f, 200.0f);
             S.Clouds[0].Y = 100.0f;
             S.Clouds[0].Speed = 1.0f;
         },
         [&](float F) {
             // The player holds at 300 while the climb and the platform gain the rise 20·F, about
             // 12 at F 0.6; the cloud gains half of that, about 6.
             EXPECT_FLOAT_EQ(Pl.Y, 300.0f);
             EXPECT_FLOAT_EQ(Pl.Climbed, 100.0f + 20.0f * F);
             EXPECT_FLOAT_EQ(S.Platforms[0].Y, 200.0f + 20.0f * F);
             EXPECT_FLOAT_EQ(S.Clouds[0].Y, 100.0f + 10.0f * F);
         }},
        {"the dying drift and the upward scroll", Cycle,
         [&] {
             Pl.State = psDying;
             Pl.Y = 100.0f;
             Pl.FallSpeed = 5.0f;
             Pl.DeathTime = 1000;
             PlacePlatform(0, 20.0f, 200.0f);
         },
         [&](float F) {
             // At F 0.6, Y drifts about 2.4 down, DyingScroll is about 3, and the platform rises
             // by that same 3 to about 197.
             EXPECT_FLOAT_EQ(Pl.Y, 100.0f + 4.0f * F);
             EXPECT_FLOAT_EQ(Pl.DyingScroll, 5.0f * F);
             EXPECT_FLOAT_EQ(Pl.FallSpeed, 5.0f + F * 0.975f);
             EXPECT_FLOAT_EQ(S.Platforms[0].Y, 200.0f - 5.0f * F);
         }},
        {"spring release", Cycle,
         [&] {
             TPlatform& P = PlacePlatform(3, 20.0f, 300.0f);
             P.HasSpring = true;
             P.SpringState = ssReleased;
             P.SpringCompression = 10.0f;
             P.SpringReleaseSpeed = 1.0f;
         },
         [&](float F) {
             // Compression drops by F and the release speed gains F: about 9.4 and 1.6 at F 0.6.
             EXPECT_FLOAT_EQ(S.Platforms[3].SpringCompression, 10.0f - F);
             EXPECT_FLOAT_EQ(S.Platforms[3].SpringReleaseSpeed, 1.0f + F);
         }},
        {"moving platform", Cycle,
         [&] {
             // With Direction 1 the platform moves one unit per unit of factor, 0.6 in one cycle.
             TPlatform& P = PlacePlatform(2, 100.0f, 300.0f);
             P.Moving = true;
             P.Direction = 1.0f;
         },
         [&](float F) { EXPECT_FLOAT_EQ(S.Platforms[2].X, 100.0f + F); }},
        {"shot", Cycle,
         [&] {
             TFire& Shot = S.Fires[0];
             Shot.Alive = true;
             Shot.X = 50.0f;
             Shot.Y = 600.0f;
             Shot.VX = 2.0f;
             Shot.VY = -20.0f;
             Shot.Age = 4.0f;
         },
         [&](float F) {
             // Each component advances by velocity times F, and Age gains F: at F 0.6, X is 51.2,
             // Y 588 and Age 4.6.
             EXPECT_FLOAT_EQ(S.Fires[0].X, 50.0f + 2.0f * F);
             EXPECT_FLOAT_EQ(S.Fires[0].Y, 600.0f - 20.0f * F);
             EXPECT_FLOAT_EQ(S.Fires[0].Age, 4.0f + F);
         }},
        {"walking monster", Cycle, [&] { PlacePlatform(1, 300.0f, 200.0f).HasMonster = true; },
         [&](float F) { EXPECT_FLOAT_EQ(S.Platforms[1].MonsterOffset, F); }},
        {"dying monster turning and falling", Cycle,
         [&] {
             TPlatform& P = PlacePlatform(4, 20.0f, 300.0f);
             P.HasMonster = true;
             P.MonsterDying = true;
             P.MonsterDiePhase = 0.3f;
             P.MonsterFallSpeed = 2.0f;
         },
         [&](float F) {
             const TPlatform& P = S.Platforms[4];
             // The die phase gains a sixteenth per unit of factor, and the drop uses the old fall
             // speed 2 before that speed gains F.
             EXPECT_FLOAT_EQ(P.MonsterDiePhase, 0.3f + F * 0.0625f);
             EXPECT_FLOAT_EQ(P.MonsterDrop, 2.0f * F);
             EXPECT_FLOAT_EQ(P.MonsterFallSpeed, 2.0f + F);
         }},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        // Each row restarts the game, so rows never see one another's state.
        StartGame();
        Row.Setup();
        Step(10, Row.Dt);
        // Stops the row when the screen has changed, for example if the dying row's DeathTime had
        // ended the drift, because Check would then read a world that is no longer in play.
        ASSERT_EQ(S.GameState, gsInGame);
        Row.Check(FrameFactor(Row.Dt));
    }
}

// The title screen's pilot eases its smoothing and its move by the frame factor; its decay goes by dt squared.
TEST_F(FrameFactorTest, PilotSmoothingScalesWithTheFrameFactor) {
    // Both the logic cycle and the fixed step, so a motion left unscaled fails at least the 0.01
    // case.
    for (const float Dt : {0.01f, 0.016666656f}) {
        SCOPED_TRACE(Dt);
        EnterTitle();
        ClearPlatforms();
        TPlayer& Pl = Player();
        Pl.X = 240.0f;
        Pl.Y = 500.0f;
        Pl.State = psDown;
        Pl.FallSpeed = 0.0f;
        Pl.AttractDir = 0.0f;
        Pl.AttractSmooth = 0.0f;
        PlacePlatform(5, 300.0f, 560.0f);
        // Platform 5 lies below the player (560 against 500), so the pilot keeps it as its target.
        CurrentState.AttractTarget = 5;
        Step(10, Dt);
        const float F = FrameFactor(Dt);
        EXPECT_EQ(CurrentState.AttractTarget, 5);
        // At dt 0.01 the smoothing is 0.06, X moves by 0.06·0.6·5 = 0.18 to 240.18, and AttractDir
        // is 1 − 0.0001·100 = 0.99.
        EXPECT_FLOAT_EQ(Pl.AttractSmooth, F * 0.1f);
        EXPECT_FLOAT_EQ(Pl.X, 240.0f + F * 0.1f * F * 5.0f);
        EXPECT_FLOAT_EQ(Pl.AttractDir, 1.0f - Dt * Dt * 100.0f);
    }
}

} // namespace
