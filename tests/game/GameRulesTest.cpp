/*
 * Drives the game logic through GameWorldFixture and checks one rule per test, covering screen
 * requests and time-outs, firing and aiming, floor contact, landings and head bumps, springs,
 * monsters, stars, the dying drift, scoring, steering with wrap, the title pilot and a long random
 * run. Each test puts the world on a screen with StartGame or an Enter helper, places platforms
 * and sets player, shot or request fields, then advances with Step or UpdateGame. It then reads
 * CurrentState, Player() and the Cues list of sound slots raised during those updates. Tables of
 * cases reset the world at the start of each case, so results never carry between cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

class GameRulesTest : public GameWorldFixture {
protected:
    // Counts how often a slot was cued, whatever the order. Cues can hold several entries per
    // update, so exact vectors are compared only where the order is known.
    int CueCount(int32_t Slot) const { return static_cast<int>(std::count(Cues.begin(), Cues.end(), Slot)); }
    // Slot that the next update will treat as the previous pass.
    int PreviousSlot() const { return CurrentState.HitToggle ? 1 : 0; }
};

// Bit flags, so one case can raise several requests in the same update; the loop maps each bit to
// one request field.
enum : unsigned { rqTitle = 1, rqNewGame = 2, rqPreStart = 4, rqFire = 8 };

// MsInScreen rewinds StateStartTime to say how long the screen has already run. ExpectFreshClock
// says the update must reset StateStartTime to LogicTime, which happens whenever a screen is
// entered or re-entered.
struct TRequestCase {
    const char* Name;
    int32_t Screen;
    int64_t MsInScreen;
    unsigned Requests;
    int32_t ExpectScreen;
    bool ExpectFirePending;
    bool ExpectFreshClock;
};

TEST_F(GameRulesTest, RequestsAndTimeOuts) {
    const TRequestCase Cases[] = {
        {"title click", gsTitle, 100, rqPreStart, gsPreStart, false, true},
        {"title click after 6 s shows pre-start", gsTitle, 7000, rqPreStart, gsPreStart, false, true},
        {"pre-start just before its end", gsPreStart, 5999, 0, gsPreStart, false, false},
        {"pre-start ends", gsPreStart, 6000, 0, gsInGame, false, true},
        {"fire waits on pre-start", gsPreStart, 100, rqFire, gsPreStart, true, false},
        {"fire waits through post-game's end", gsPostGame, 6000, rqFire, gsTitle, true, true},
        {"post-game just before its end", gsPostGame, 5999, 0, gsPostGame, false, false},
        {"escape to title", gsInGame, 100, rqTitle, gsTitle, false, true},
        {"new game", gsInGame, 100, rqNewGame, gsInGame, false, true},
        {"title then new game in one update", gsInGame, 100, rqTitle | rqNewGame, gsInGame, false, true},
        {"new game then pre-start", gsTitle, 100, rqNewGame | rqPreStart, gsPreStart, false, true},
        {"fire taken on title", gsTitle, 100, rqFire, gsTitle, false, false},
        {"fire taken in game", gsInGame, 100, rqFire, gsInGame, false, false},
    };
    for (const TRequestCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Pre-start is entered from the title, and post-game from the title setup as well. Only
        // in-game cases start from EnterGame.
        if (C.Screen == gsInGame)
            EnterGame();
        else
            EnterTitle();
        if (C.Screen == gsPreStart)
            EnterPreStart();
        if (C.Screen == gsPostGame)
            EnterPostGame();
        StateStartTime = LogicTime - C.MsInScreen;
        const int64_t StartBefore = StateStartTime;
        if (C.Requests & rqTitle)
            RaiseRequest(CurrentState.RequestTitle);
        if (C.Requests & rqNewGame)
            RaiseRequest(CurrentState.RequestNewGame);
        if (C.Requests & rqPreStart)
            RaiseRequest(CurrentState.RequestPreStart);
        if (C.Requests & rqFire)
            RaiseRequest(CurrentState.RequestFire);
        // A single update at dt 1/60. Every other request must be taken by this one update whether
        // or not it acted; only fire can stay pending.
        UpdateGame(1.0f / 60.0f);
        EXPECT_EQ(CurrentState.GameState, C.ExpectScreen);
        EXPECT_EQ(CurrentState.RequestFire, C.ExpectFirePending ? RequestPending : 0);
        EXPECT_EQ(CurrentState.RequestTitle, 0);
        EXPECT_EQ(CurrentState.RequestNewGame, 0);
        EXPECT_EQ(CurrentState.RequestPreStart, 0);
        EXPECT_EQ(StateStartTime, C.ExpectFreshClock ? LogicTime : StartBefore);
        // Raising and then taking fire leaves it taken, so a fire still pending from this case
        // cannot reach the next one.
        RaiseRequest(CurrentState.RequestFire);
        TakeRequest(CurrentState.RequestFire);
    }
}

TEST_F(GameRulesTest, PreStartAlwaysShowsItsFullTime) {
    EnterTitle();
    // A title screen that has run 20 s must not shorten the pre-start clock, because entering
    // pre-start resets the clock.
    StateStartTime = LogicTime - 20000;
    RaiseRequest(CurrentState.RequestPreStart);
    Step();
    ASSERT_EQ(CurrentState.GameState, gsPreStart);
    // The entry update plus 5999 ms is one short of the 6000 ms time-out; the next millisecond
    // starts the game.
    Step(5999);
    EXPECT_EQ(CurrentState.GameState, gsPreStart);
    Step(1);
    EXPECT_EQ(CurrentState.GameState, gsInGame);
}

TEST_F(GameRulesTest, FireRaisedOnPostGameIsServedByTheNextTitleUpdate) {
    EnterGame();
    EnterPostGame();
    // Post-game has 10 ms left: 5 ms keeps it with fire pending, and 5 more switch to the title
    // while fire is still untaken.
    StateStartTime = LogicTime - 5990;
    RaiseRequest(CurrentState.RequestFire);
    Step(5);
    EXPECT_EQ(CurrentState.RequestFire, RequestPending);
    Step(5);
    ASSERT_EQ(CurrentState.GameState, gsTitle);
    EXPECT_EQ(CurrentState.RequestFire, RequestPending);
    // The title update takes the fire, but a fresh title has no stars, so no shot appears.
    Step();
    EXPECT_EQ(CurrentState.RequestFire, 0);
    for (const TFire& Shot : CurrentState.Fires)
        EXPECT_FALSE(Shot.Alive); // no stars on a fresh title screen
}

TEST_F(GameRulesTest, FireWithoutStarsOrSlotDoesNothing) {
    StartGame();
    RaiseRequest(CurrentState.RequestFire);
    Step();
    EXPECT_EQ(CurrentState.RequestFire, 0);
    for (const TFire& Shot : CurrentState.Fires)
        EXPECT_FALSE(Shot.Alive);
    EXPECT_TRUE(Cues.empty());

    // Every slot alive and none aged yet: no slot, no star spent.
    for (TFire& Shot : CurrentState.Fires) {
        Shot.Alive = true;
        Shot.X = 10.0f;
        Shot.Y = 300.0f;
        Shot.Age = 0.0f;
        Shot.VX = Shot.VY = 0.0f;
    }
    Player().Stars = 3;
    RaiseRequest(CurrentState.RequestFire);
    // Dt 0 runs the request without moving or ageing anything. With every shot at age 0 there is
    // no slot to recycle, so no star is spent and no cue is raised.
    UpdateGame(0.0f);
    EXPECT_EQ(Player().Stars, 3);
    EXPECT_EQ(CueCount(sndPlayerFire), 0);
}

TEST_F(GameRulesTest, FireTakesTheLowestFreeSlotElseTheOldest) {
    // Slots 0 and 1 are taken, so the new shot must go into slot 2.
    StartGame();
    Player().Stars = 5;
    for (int J = 0; J < 2; ++J) {
        CurrentState.Fires[J].Alive = true;
        CurrentState.Fires[J].X = 10.0f;
        CurrentState.Fires[J].Y = 300.0f;
    }
    const float CX = Player().X + (PlayerW - ShotW) * 0.5f;
    const float CY = Player().Y + (PlayerH - ShotH) * 0.5f;
    RaiseRequest(CurrentState.RequestFire);
    Step();
    const TFire& Shot = CurrentState.Fires[2];
    ASSERT_TRUE(Shot.Alive);
    EXPECT_EQ(Player().Stars, 4);
    // With no monster to aim at, the shot rises at 20 while VX stays within ±20. It moves once in
    // the same update, so its position is the centred spawn plus one velocity.
    EXPECT_EQ(Shot.VY, -20.0f);
    EXPECT_GE(Shot.VX, -20.0f);
    EXPECT_LT(Shot.VX, 20.0f);
    EXPECT_EQ(Shot.Age, 1.0f); // moved once at the end of the update
    EXPECT_FLOAT_EQ(Shot.X, CX + Shot.VX);
    EXPECT_FLOAT_EQ(Shot.Y, CY - 20.0f);
    EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerFire});

    // The oldest age is 9, held by slots 1 and 2; the lower index, slot 1, is reused. Under dt 0
    // its fresh age stays 0 and slot 2 keeps its 9.
    const float Ages[FireCount] = {5, 9, 9, 3, 1, 2, 8, 8, 0, 4, 6, 7, 1, 2, 3, 4};
    for (int J = 0; J < FireCount; ++J) {
        TFire& F = CurrentState.Fires[J];
        F.Alive = true;
        F.X = 10.0f + J;
        F.Y = 300.0f;
        F.VX = F.VY = 0.0f;
        F.Age = Ages[J];
    }
    RaiseRequest(CurrentState.RequestFire);
    UpdateGame(0.0f);
    EXPECT_EQ(CurrentState.Fires[1].VY, -20.0f);
    EXPECT_EQ(CurrentState.Fires[1].Age, 0.0f);
    EXPECT_EQ(CurrentState.Fires[2].Age, 9.0f);
    EXPECT_EQ(Player().Stars, 3);
}

TEST_F(GameRulesTest, FireAimsAtTheNearestLivingMonster) {
    StartGame();
    Player().Stars = 1;
    TPlatform& Far = PlacePlatform(1, 20.0f, 100.0f);
    Far.HasMonster = true;
    // The dying monster is nearer than Near but is skipped; only living monsters are aimed at.
    TPlatform& Dying = PlacePlatform(2, 240.0f, 480.0f);
    Dying.HasMonster = true;
    Dying.MonsterDying = true;
    TPlatform& Near = PlacePlatform(3, 300.0f, 300.0f);
    Near.HasMonster = true;
    const float DX = Near.MonsterX + MonsterW * 0.5f - (Player().X + PlayerW * 0.5f);
    const float DY = Near.MonsterY + MonsterH * 0.5f - (Player().Y + PlayerH * 0.5f);
    RaiseRequest(CurrentState.RequestFire);
    UpdateGame(0.0f);
    const TFire& Shot = CurrentState.Fires[0];
    ASSERT_TRUE(Shot.Alive);
    // The speed is 20, the cross product near zero shows the shot parallel to the line to Near,
    // and the positive dot sign shows it heads toward Near, not away.
    EXPECT_NEAR(std::hypot(Shot.VX, Shot.VY), 20.0f, 1e-4f);
    EXPECT_NEAR(Shot.VX * DY - Shot.VY * DX, 0.0f, 1e-2f);
    EXPECT_GT(Shot.VX * DX, 0.0f);

    // Two monsters exactly as near, mirrored about the player's centre: the lower index, here the right one, wins.
    StartGame();
    Player().Stars = 1;
    PlacePlatform(4, 318.0f, 300.0f).HasMonster = true; // centre (350, 308); the player's is (250, 520)
    PlacePlatform(7, 118.0f, 300.0f).HasMonster = true; // centre (150, 308)
    RaiseRequest(CurrentState.RequestFire);
    UpdateGame(0.0f);
    const TFire& Tie = CurrentState.Fires[0];
    ASSERT_TRUE(Tie.Alive);
    // The offset to the winner is (100, −212), so the scale is 20/234.4 ≈ 0.0853, giving a
    // velocity of about (8.53, −18.09).
    const float Scale = 20.0f / std::hypot(100.0f, 212.0f);
    EXPECT_NEAR(Tie.VX, 100.0f * Scale, 1e-4f);
    EXPECT_NEAR(Tie.VY, -212.0f * Scale, 1e-4f);
}

struct TFloorCase {
    const char* Name;
    int32_t Screen;
    float Climbed;
    float StartY;
    // Zero means no platform is placed, so the fall meets only the floor line.
    float PlatformY; // 0: none
    int32_t ExpectState;
    std::vector<int32_t> ExpectCues;
};

TEST_F(GameRulesTest, FloorBounceDeathAndRescue) {
    const TFloorCase Cases[] = {
        {"bounce before climbing", gsInGame, 0.0f, 720.0f, 0.0f, psUp, {sndPlayerJump}},
        {"death after climbing", gsInGame, 30.0f, 750.0f, 0.0f, psDying, {sndPlayerDie}},
        {"title never kills", gsTitle, 30.0f, 750.0f, 0.0f, psUp, {}},
        {"rescued by a landing", gsInGame, 30.0f, 745.0f, 780.0f, psUp, {sndPlayerJump}},
        {"landing below the edge does not rescue",
         gsInGame,
         30.0f,
         745.0f,
         790.0f,
         psDying,
         {sndPlayerJump, sndPlayerDie}},
    };
    for (const TFloorCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        StartGame();
        // The world is built by StartGame and then relabelled as the title, so only the screen
        // differs between the title case and the death case.
        StoreStateWord(CurrentState.GameState, C.Screen);
        if (C.PlatformY > 0.0f)
            PlacePlatform(0, 200.0f, C.PlatformY);
        TPlayer& Pl = Player();
        Pl.X = 222.0f;
        Pl.Y = C.StartY;
        Pl.FallSpeed = 10.0f;
        Pl.Climbed = C.Climbed;
        // The expected DeathTime is the time in the screen after this 17 ms update.
        const int64_t E = LogicTime + 17 - StateStartTime;
        Step();
        EXPECT_EQ(Pl.State, C.ExpectState);
        EXPECT_EQ(Cues, C.ExpectCues);
        if (C.ExpectState == psDying) {
            EXPECT_EQ(Pl.DeathTime, E);
        }
        if (C.ExpectState == psUp && C.PlatformY == 0.0f) {
            // A bounce before climbing puts the player 36 − Climbed above the floor line, and no
            // lower than the line itself: 36 up with Climbed 0, and 6 up on the title with Climbed
            // 30.
            EXPECT_EQ(Pl.Y, 800.0f - PlayerH - std::max(0.0f, 36.0f - C.Climbed));
            EXPECT_EQ(Pl.RiseSpeed, 16.0f);
        }
    }
}

TEST_F(GameRulesTest, LandingOnAPlatform) {
    StartGame();
    TPlatform& P = PlacePlatform(4, 200.0f, 500.0f);
    TPlayer& Pl = Player();
    Pl.X = 222.0f;
    Pl.Y = 455.0f;
    Pl.FallSpeed = 10.0f;
    Pl.SpringJump = true;
    Step();
    EXPECT_EQ(Pl.State, psUp);
    EXPECT_EQ(Pl.RiseSpeed, 24.0f);
    EXPECT_EQ(Pl.JumpSpeed, 24.0f);
    EXPECT_EQ(Pl.FallSpeed, 0.0f);
    // A fall of 10 from 455 gives 465; the jump speed is 24 and SpringJump is cleared by the
    // landing.
    EXPECT_EQ(Pl.Y, 465.0f);
    EXPECT_FALSE(Pl.SpringJump);
    EXPECT_TRUE(P.Touched);
    EXPECT_EQ(CurrentState.AttractTarget, 5);
    EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerJump});

    // Feet already more than 32 units below the top: no landing.
    StartGame();
    PlacePlatform(4, 200.0f, 500.0f);
    Pl.X = 222.0f;
    // A second game in the same fixture: the player starts low enough that the landing test fails,
    // and the fall goes on with no cue.
    Pl.Y = 495.0f;
    Pl.FallSpeed = 10.0f;
    Step();
    EXPECT_EQ(Pl.State, psDown);
    EXPECT_TRUE(Cues.empty());
}

TEST_F(GameRulesTest, HeadBumpOnlyOnImperviousPlatforms) {
    for (const int32_t Kind : {ImperviousKind, 0}) {
        SCOPED_TRACE(Kind);
        StartGame();
        TPlatform& P = PlacePlatform(2, 200.0f, 480.0f);
        P.Kind = Kind;
        TPlayer& Pl = Player();
        Pl.X = 222.0f;
        Pl.Y = 500.0f;
        Pl.State = psUp;
        // The rise of 10 takes the head from 500 to 490.
        Pl.RiseSpeed = 10.0f;
        Pl.JumpSpeed = 24.0f;
        Step();
        if (Kind == ImperviousKind) {
            EXPECT_EQ(Pl.State, psDown);
            EXPECT_EQ(Pl.Y, 490.0f);
            EXPECT_EQ(Pl.RiseSpeed, 0.0f);
            EXPECT_EQ(Pl.JumpSpeed, 0.0f);
            EXPECT_TRUE(P.Bumped);
            EXPECT_TRUE(P.Touched);
            EXPECT_EQ(CurrentState.AttractTarget, 1);
            EXPECT_EQ(Cues, std::vector<int32_t>{sndPlayerHit});
        } else {
            EXPECT_EQ(Pl.State, psUp);
            // A non-impervious platform is passed through; the rise loses only gravity's 0.975 at
            // factor 1.
            EXPECT_FLOAT_EQ(Pl.RiseSpeed, 10.0f - 0.975f);
            EXPECT_FALSE(P.Bumped);
            EXPECT_TRUE(Cues.empty());
        }
    }
}

TEST_F(GameRulesTest, LandingOnASpringLoadsIt) {
    StartGame();
    TPlatform& P = PlacePlatform(5, 200.0f, 700.0f);
    P.HasSpring = true;
    TPlayer& Pl = Player();
    Pl.X = 222.0f;
    Pl.Y = 665.0f - PlayerH - 3.0f;
    Pl.FallSpeed = 6.0f;
    Step();
    EXPECT_EQ(Pl.State, psTransition);
    EXPECT_EQ(Pl.SpringPlatform, 5);
    EXPECT_EQ(P.SpringState, ssLoaded);
    EXPECT_TRUE(P.OnSpring);
    // The player is set so the feet sit 20 units into the spring, whose top is 665.
    EXPECT_EQ(Pl.Y, 665.0f - (PlayerH - 20.0f));
    // Pressing it down: the compression grows by the distance the player sinks.
    Step();
    EXPECT_EQ(Pl.State, psTransition);
    // The sink is the fall speed 6 plus one step of gravity, 0.975, giving about 6.975.
    EXPECT_NEAR(P.SpringCompression, 6.975f, 1e-3f);
    EXPECT_TRUE(Cues.empty());
}

TEST_F(GameRulesTest, SpringLaunchesSevenTimesWhileItExtends) {
    StartGame();
    TPlatform& P = PlacePlatform(5, 200.0f, 700.0f);
    P.HasSpring = true;
    P.SpringState = ssLoaded;
    P.SpringCompression = 22.5f;
    TPlayer& Pl = Player();
    Pl.State = psTransition;
    Pl.SpringPlatform = 5;
    Pl.X = 222.0f;
    Pl.Y = P.SpringY + P.SpringCompression - (PlayerH - 20.0f);
    Pl.FallSpeed = 1.0f;
    // After the first update the drops are 2, 3, 4, 5 and 6. The seventh push of 7 from 2 reaches
    // −5 and is clamped to 0, and the eighth update finds the spring idle with nothing left to
    // launch.
    const float Expected[] = {22, 20, 17, 13, 8, 2, 0, 0};
    int Launches = 0;
    for (int U = 0; U < 8; ++U) {
        const size_t Before = Cues.size();
        Step();
        EXPECT_EQ(P.SpringCompression, Expected[U]) << "update " << U;
        EXPECT_EQ(P.SpringState, U < 6 ? ssReleased : ssIdle) << "update " << U;
        if (Cues.size() > Before) {
            ++Launches;
            EXPECT_EQ(Pl.State, psUp);
            EXPECT_EQ(Pl.RiseSpeed, 64.0f);
            EXPECT_TRUE(Pl.SpringJump);
            // Carried to the spring's top; the last push comes from below zero, before the clamp.
            const float Top = U < 6 ? P.SpringY + Expected[U] : P.SpringY - 5.0f;
            EXPECT_EQ(Pl.Y, Top - (PlayerH - 20.0f));
        }
    }
    // Updates 0 to 6 each launch, seven cues in total, and update 7 adds none.
    EXPECT_EQ(Launches, 7);
    EXPECT_EQ(CueCount(sndPlayerSpringJump), 7);
    EXPECT_EQ(Cues.size(), 7u);
    EXPECT_EQ(CurrentState.AttractTarget, 6);
}

TEST_F(GameRulesTest, LeavingAPressedSpringReleasesAndLaunches) {
    StartGame();
    TPlatform& P = PlacePlatform(5, 200.0f, 700.0f);
    P.HasSpring = true;
    P.SpringState = ssLoaded;
    P.SpringCompression = 10.0f;
    TPlayer& Pl = Player();
    Pl.State = psTransition;
    Pl.SpringPlatform = 5;
    Pl.X = 100.0f; // off the spring: no contact in either pass
    Pl.Y = 600.0f;
    Pl.FallSpeed = 8.0f;
    Step();
    EXPECT_EQ(P.SpringState, ssReleased);
    EXPECT_EQ(Pl.State, psUp);
    // Leaving a spring pressed 10 units releases it and launches the player at 64 without contact.
    EXPECT_EQ(Pl.RiseSpeed, 64.0f);
    EXPECT_EQ(CueCount(sndPlayerSpringJump), 1);

    // Barely pressed: it just goes idle, and the player slides off with a quarter of its fall speed.
    StartGame();
    PlacePlatform(5, 200.0f, 700.0f).HasSpring = true;
    P.SpringState = ssLoaded;
    // A compression this small ends idle instead of released: no launch, and the fall keeps a
    // quarter of its speed, (8 + 0.975)·0.25 ≈ 2.244.
    P.SpringCompression = 0.00005f;
    Pl.State = psTransition;
    Pl.SpringPlatform = 5;
    Pl.X = 100.0f;
    Pl.Y = 600.0f;
    Pl.FallSpeed = 8.0f;
    Step();
    EXPECT_EQ(P.SpringState, ssIdle);
    EXPECT_EQ(P.SpringCompression, 0.0f);
    EXPECT_EQ(Pl.State, psDown);
    EXPECT_FLOAT_EQ(Pl.FallSpeed, (8.0f + 0.975f) * 0.25f);
}

TEST_F(GameRulesTest, DyingPlayerIsNotRelaunchedBySpring) {
    StartGame();
    TPlatform& P = PlacePlatform(5, 200.0f, 700.0f);
    P.HasSpring = true;
    P.SpringState = ssReleased;
    P.SpringCompression = 20.0f;
    P.SpringReleaseSpeed = 2.0f;
    TPlayer& Pl = Player();
    Pl.State = psDying;
    Pl.SpringPlatform = 5;
    Pl.X = 222.0f;
    Pl.Y = 500.0f;
    // The death starts now, so the drift's 2500 ms time-out counts from this update.
    Pl.DeathTime = LogicTime - StateStartTime;
    for (int U = 0; U < 10; ++U)
        Step();
    EXPECT_EQ(Pl.State, psDying);
    EXPECT_EQ(P.SpringState, ssIdle);
    EXPECT_EQ(CueCount(sndPlayerSpringJump), 0);
    EXPECT_LT(Pl.Y, 500.0f); // drifting to the centre, not carried by the spring
    // Ten 17 ms updates used 170 ms. The next 2330 ms reach exactly 2500 and still play, and one
    // more millisecond ends the game.
    Step(2500 - 170);
    EXPECT_EQ(CurrentState.GameState, gsInGame);
    Step(1);
    EXPECT_EQ(CurrentState.GameState, gsPostGame);
}

struct TMonsterCase {
    const char* Name;
    int32_t State;
    float StartY;
    float Speed;
    bool ContactBefore;
    bool ExpectKill;
    bool ExpectDeath;
};

TEST_F(GameRulesTest, MonsterStompOrDeath) {
    const TMonsterCase Cases[] = {
        {"stomp from above", psDown, 425.0f, 10.0f, false, true, false},
        {"rising into it kills", psUp, 490.0f, 10.0f, false, false, true},
        {"an ongoing contact does nothing", psDown, 425.0f, 10.0f, true, false, false},
        {"an ongoing contact does not kill", psUp, 490.0f, 10.0f, true, false, false},
        // On the spring of the monster's own platform, feet 20 into it: not falling, so no stomp.
        {"standing on a spring it kills", psTransition, 445.0f, 0.0f, false, false, true},
    };
    for (const TMonsterCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        StartGame();
        TPlatform& P = PlacePlatform(3, 200.0f, 500.0f);
        P.HasMonster = true;
        P.MonsterY = 470.0f;
        // A contact already recorded in the slot the next update treats as the previous pass makes
        // this touch old, so it neither stomps nor kills.
        P.HitMonster[PreviousSlot()] = C.ContactBefore;
        TPlayer& Pl = Player();
        Pl.X = 222.0f;
        Pl.Y = C.StartY;
        Pl.State = C.State;
        if (C.State == psTransition) {
            P.HasSpring = true;
            P.SpringState = ssLoaded;
            Pl.SpringPlatform = 3;
        }
        if (C.State == psUp)
            Pl.RiseSpeed = C.Speed;
        else
            Pl.FallSpeed = C.Speed;
        Step();
        EXPECT_EQ(P.MonsterDying, C.ExpectKill);
        EXPECT_EQ(Pl.State == psDying, C.ExpectDeath);
        EXPECT_EQ(CueCount(sndFireMonster), C.ExpectKill ? 1 : 0);
        EXPECT_EQ(CueCount(sndPlayerDie), C.ExpectDeath ? 1 : 0);
        if (C.ExpectKill) {
            // The death position is frozen at the monster's X when the stomp happens.
            EXPECT_EQ(P.MonsterDeathX, P.MonsterX);
        }
    }
}

TEST_F(GameRulesTest, ShotKillsMonsterAndDies) {
    StartGame();
    TPlatform& P = PlacePlatform(3, 200.0f, 500.0f);
    P.HasMonster = true;
    P.MonsterY = 470.0f;
    TFire& Shot = CurrentState.Fires[6];
    Shot.Alive = true;
    Shot.X = 230.0f;
    Shot.Y = 500.0f;
    Shot.VX = 0.0f;
    Shot.VY = -20.0f;
    // The player is moved away, so only the shot touches the monster.
    Player().X = 50.0f;
    Step();
    EXPECT_TRUE(P.MonsterDying);
    EXPECT_FALSE(Shot.Alive);
    EXPECT_EQ(Cues, std::vector<int32_t>{sndFireMonster});
}

TEST_F(GameRulesTest, StarsAreCollectedAtOnce) {
    StartGame();
    TPlatform& P = PlacePlatform(3, 200.0f, 500.0f);
    P.HasStar = true;
    // The star is taken even with a previous contact set, unlike monsters.
    P.HitStar[PreviousSlot()] = true; // no new-contact test for stars
    TPlayer& Pl = Player();
    Pl.X = P.StarX;
    Pl.Y = P.StarY - 20.0f;
    Pl.Stars = 2;
    Step();
    EXPECT_FALSE(P.HasStar);
    EXPECT_EQ(Pl.Stars, 3);
    EXPECT_EQ(CueCount(sndPlayerStarCollect), 1);

    StartGame();
    P = PlacePlatform(3, 200.0f, 500.0f);
    P.HasStar = true;
    Pl.X = P.StarX;
    Pl.Y = P.StarY - 20.0f;
    // A dying player passes over the star without taking it.
    Pl.State = psDying;
    Step();
    EXPECT_TRUE(P.HasStar);
}

TEST_F(GameRulesTest, DyingDriftScrollAndPostGame) {
    StartGame();
    TPlayer& Pl = Player();
    Pl.State = psDying;
    Pl.Y = 700.0f;
    Pl.FallSpeed = 2.0f;
    Pl.DeathTime = LogicTime - StateStartTime;
    PlacePlatform(0, 100.0f, 400.0f);
    Step();
    // At 700 the player drifts 4 up, to 696, while the world scrolls up by the fall 2 and the fall
    // speed gains 0.975.
    EXPECT_EQ(Pl.Y, 696.0f);
    EXPECT_FLOAT_EQ(CurrentState.Platforms[0].Y, 398.0f); // the world moves up by the fall
    EXPECT_FLOAT_EQ(Pl.DyingScroll, 2.0f);
    EXPECT_FLOAT_EQ(Pl.FallSpeed, 2.975f);
    Pl.Y = 390.0f; // inside the centre band: no drift
    Step();
    EXPECT_EQ(Pl.Y, 390.0f);
    Pl.Y = 300.0f;
    Step();
    // Below the band's top the drift is 4 downward, from 300 to 304.
    EXPECT_EQ(Pl.Y, 304.0f);
    // The three updates used 51 ms, so 2449 more stay in game and the next millisecond enters
    // post-game without a second death cue.
    Step(2500 - 51);
    EXPECT_EQ(CurrentState.GameState, gsInGame);
    Step(1);
    EXPECT_EQ(CurrentState.GameState, gsPostGame);
    EXPECT_EQ(StateStartTime, LogicTime);
    EXPECT_EQ(CueCount(sndPlayerDie), 0);
}

struct TScoreCase {
    float Climbed;
    float Rise;
    int64_t Score;
    int64_t Expected;
};

TEST_F(GameRulesTest, ScoreIsTheRoundedClimbHalfToEven) {
    const TScoreCase Cases[] = {
        {10.0f, 0.5f, 0, 10}, {11.0f, 0.5f, 0, 12}, {11.0f, 0.5f, 50, 50}, {10.25f, 0.5f, 0, 11}, {0.0f, 0.5f, 0, 0},
    };
    for (const TScoreCase& C : Cases) {
        SCOPED_TRACE(C.Climbed);
        StartGame();
        TPlayer& Pl = Player();
        Pl.State = psUp;
        Pl.Y = 300.0f;
        Pl.RiseSpeed = C.Rise;
        Pl.Climbed = C.Climbed;
        Pl.Score = C.Score;
        Step();
        EXPECT_FLOAT_EQ(Pl.Climbed, C.Climbed + C.Rise);
        EXPECT_EQ(Pl.Y, 300.0f); // above the scroll line the world moves instead
        EXPECT_EQ(Pl.Score, C.Expected);
    }
}

TEST_F(GameRulesTest, SteeringFacingAndWrap) {
    StartGame();
    TPlayer& Pl = Player();
    Pl.X = 495.0f;
    Pl.LastTurnX = 480.0f;
    Pl.Input = 2.0f;
    Step();
    // 495 plus input 2 times 5 reaches 505, which wraps to 5. PrevX and LastTurnX shift by the
    // same 500, so the wrap is not read as a turn.
    EXPECT_FLOAT_EQ(Pl.X, 5.0f);
    EXPECT_FLOAT_EQ(Pl.PrevX, -5.0f);
    EXPECT_FLOAT_EQ(Pl.LastTurnX, 5.0f);
    EXPECT_EQ(Pl.Facing, 1);
    // The input decays by 2/16 = 0.125 at factor 1.
    EXPECT_FLOAT_EQ(Pl.Input, 2.0f - 0.125f);
    Pl.Input = -3.0f;
    Step();
    // From 5, an input of −3 moves 15 left to −10, which wraps to 490 and turns the facing left.
    EXPECT_FLOAT_EQ(Pl.X, 490.0f);
    EXPECT_EQ(Pl.Facing, -1);
    // Within the hysteresis the facing stays.
    Pl.Input = 0.8f;
    Step();
    EXPECT_EQ(Pl.Facing, -1);
}

TEST_F(GameRulesTest, NonFinitePositionWrapsToZero) {
    // NaN and both infinities must wrap to exactly 0; the large finite values only have to land
    // inside 0..500.
    for (const float X : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3.0e38f, -1.0e30f}) {
        SCOPED_TRACE(X);
        StartGame();
        Player().X = X;
        Player().Input = 0.0f;
        Step();
        EXPECT_GE(Player().X, 0.0f);
        EXPECT_LT(Player().X, 500.0f);
        if (!std::isfinite(X)) {
            EXPECT_EQ(Player().X, 0.0f);
        }
    }
}

TEST(WrapWorldXTest, MatchesTurnByTurnWrapping) {
    std::mt19937 Rng(5);
    std::uniform_real_distribution<float> Any(-3000.0f, 3500.0f);
    for (int I = 0; I < 100000; ++I) {
        // −1e-6 plus 500 rounds to exactly 500 in float, so the reference loop subtracts back to
        // 0. −0.0 is not below zero and compares equal to 0.
        float X = I < 8 ? std::array<float, 8>{-1e-6f, -0.0f, 500.0f, 499.99997f, -500.0f, 1000.0f, -1e-30f, 0.0f}[I]
                        : Any(Rng);
        const float Original = X;
        while (X < 0.0f)
            X += 500.0f;
        while (X >= 500.0f)
            X -= 500.0f;
        // The reference loop turns one world width at a time, so WrapWorldX must match its float
        // rounding exactly, not just approximately.
        ASSERT_EQ(WrapWorldX(Original), X) << Original;
    }
    EXPECT_EQ(WrapWorldX(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(WrapWorldX(-std::numeric_limits<float>::infinity()), 0.0f);
}

TEST_F(GameRulesTest, TitleAttractModePlaysSilentlyAndNeverDies) {
    EnterTitle();
    // 4000 updates of 17 ms each, about 68 s of the title pilot, with no input given.
    for (int U = 0; U < 4000; ++U) {
        Step();
        ASSERT_EQ(CurrentState.GameState, gsTitle);
        ASSERT_NE(Player().State, psDying);
        ASSERT_GE(Player().X, 0.0f);
        ASSERT_LT(Player().X, 500.0f);
        // −1 and 10 are allowed as well as the indices 0..9.
        ASSERT_GE(CurrentState.AttractTarget, -1);
        ASSERT_LE(CurrentState.AttractTarget, 10);
    }
    EXPECT_TRUE(Cues.empty());
    // The pilot climbs: the world has scrolled a good deal.
    EXPECT_GT(Player().Climbed, 1000.0f);
}

TEST_F(GameRulesTest, RandomPlayKeepsTheWorldSound) {
    std::mt19937 Rng(99);
    std::uniform_real_distribution<float> Mouse(-0.6f, 0.6f);
    EnterGame();
    int Games = 0;
    int64_t LastScore = 0;
    for (int U = 0; U < 20000; ++U) {
        const int32_t Screen = CurrentState.GameState;
        if (Screen == gsInGame) {
            // Random jitter accumulates on the steering input, a shot is requested every 23rd
            // update, and the title is left for a new game every 600th.
            Player().Input += Mouse(Rng);
            if (U % 23 == 0)
                RaiseRequest(CurrentState.RequestFire);
        } else if (Screen == gsTitle && U % 600 == 0) {
            RaiseRequest(CurrentState.RequestNewGame);
            ++Games;
            // The score restarts with each new game, so the non-decreasing check compares only
            // within one game.
            LastScore = 0;
        }
        // Updates last 17 ms, 16 on every third one, and every fifth runs at dt 0.01, so both
        // frame factors are mixed.
        Step(U % 3 ? 17 : 16, U % 5 ? 1.0f / 60.0f : 0.01f);
        const TState& S = CurrentState;
        if (S.GameState == gsInGame) {
            ASSERT_GE(S.Player.Score, LastScore);
            LastScore = S.Player.Score;
        }
        ASSERT_GE(S.Player.Stars, 0);
        ASSERT_TRUE(std::isfinite(S.Player.Y));
        ASSERT_GE(S.Player.X, 0.0f);
        ASSERT_LT(S.Player.X, 500.0f);
        for (const TPlatform& P : S.Platforms) {
            // A star never shares a platform with a spring or a monster, and a compression stays
            // within 0..23 at every update.
            ASSERT_FALSE(P.HasStar && (P.HasSpring || P.HasMonster));
            ASSERT_GE(P.SpringCompression, 0.0f);
            ASSERT_LE(P.SpringCompression, 23.0f);
            if (P.Moving && S.GameState == gsInGame) {
                // Moving platforms stay between 4 and 496 minus their width, but the check runs
                // only while in game.
                ASSERT_GE(P.X, 4.0f);
                ASSERT_LE(P.X, 496.0f - P.Width);
            }
        }
    }
    EXPECT_GT(Games, 1);
    EXPECT_GT(CueCount(sndPlayerJump), 10);
}

} // namespace
