// The screen checks on captures of the program's window, as the scenarios take them (kept from their runs).
#include "tests/e2e/Screens.h"
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

using namespace e2e;

// The attract world runs on the title screen with the player's character and no score; a platform may stand where
// the score would, dark enough to pass for its text by the count of dark pixels alone.
TEST(ScreensE2E, TheAttractWorldIsNoGameScreenAndAGameIs) {
    struct {
        const char* Capture;
        bool Game;
    } Cases[] = {{"attract-world.png", false}, {"game.png", true}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Capture);
        const TImage Shot = ReadPng(std::string(PLIMBO_SOURCE_DIR "/tests/e2e/fixtures/") + C.Capture);
        ASSERT_EQ(Shot.Width, 480);
        // Both show the world and the character: only the score line tells them apart.
        EXPECT_TRUE(WorldShown(Shot)) << Describe(Shot);
        EXPECT_GE(CharacterX(Shot), 0) << Describe(Shot);
        EXPECT_EQ(ScoreLineShown(Shot), C.Game) << Describe(Shot);
        EXPECT_EQ(GameShown(Shot), C.Game) << Describe(Shot);
        EXPECT_FALSE(TitleShown(Shot)) << Describe(Shot);
    }
}

// The score line needs black ink and several letters of it; either alone lets a look-alike through. The game capture
// with its score wiped (the sky put back under it) and a near-black blot one letter wide painted there, and the same
// capture with the score's letters recoloured brown, as the world's platforms are.
TEST(ScreensE2E, NeitherADarkBlotOneLetterWideNorBrownLettersPassForTheScoreLine) {
    const TImage Game = ReadPng(std::string(PLIMBO_SOURCE_DIR "/tests/e2e/fixtures/game.png"));
    const TImage Sky = ReadPng(std::string(PLIMBO_SOURCE_DIR "/assets/graphics/backgrounds/1.png"));
    ASSERT_EQ(Game.Width, Sky.Width);
    ASSERT_EQ(Game.Height, Sky.Height);
    ASSERT_TRUE(GameShown(Game)) << Describe(Game);
    // Every near-black pixel of the corner that holds the score, given a new colour.
    auto Recolour = [&](TImage& Shot, const std::function<void(int, int, uint8_t*)>& Paint) {
        for (int Y = 0; Y < 44; ++Y)
            for (int X = 0; X < 90; ++X) {
                uint8_t* P = &Shot.Rgb[(static_cast<size_t>(Y) * Shot.Width + X) * 3];
                if (std::max({P[0], P[1], P[2]}) < 60)
                    Paint(X, Y, P);
            }
    };
    TImage Blot = Game;
    Recolour(Blot, [&](int X, int Y, uint8_t* P) { std::copy_n(Sky.Pixel(X, Y), 3, P); });
    EXPECT_FALSE(ScoreLineShown(Blot)) << "the score is not wiped";
    for (int Y = 12; Y < 32; ++Y)
        for (int X = 21; X < 33; ++X)
            std::fill_n(&Blot.Rgb[(static_cast<size_t>(Y) * Blot.Width + X) * 3], 3, uint8_t{28});
    TImage Brown = Game;
    Recolour(Brown, [](int, int, uint8_t* P) {
        P[0] = 128;
        P[1] = 78;
        P[2] = 34;
    });
    for (const auto& [Name, Shot] : {std::pair<const char*, const TImage*>{"blot", &Blot}, {"brown", &Brown}}) {
        SCOPED_TRACE(Name);
        EXPECT_TRUE(WorldShown(*Shot)) << Describe(*Shot);
        EXPECT_FALSE(ScoreLineShown(*Shot)) << Describe(*Shot);
        EXPECT_FALSE(GameShown(*Shot)) << Describe(*Shot);
    }
}

// The image a game ends on holds orange enough to pass for the character, so only the whole game screen (world and
// score line beside the character) tells play from a game that has ended on its own. That image fades in and out
// over black; it counts from 0.6 of full strength.
TEST(ScreensE2E, TheEndOfAGameIsNeitherPlayNorTheTitle) {
    struct {
        const char* Path;
        double Alpha;
        bool PostGame, Title;
    } Cases[] = {{"assets/postgamescreen/postgamescreen.png", 1.0, true, false},
                 {"assets/postgamescreen/postgamescreen.png", 0.7, true, false},
                 {"assets/postgamescreen/postgamescreen.png", 0.4, false, false},
                 {"assets/titlescreens/480x800.png", 1.0, false, true},
                 {"tests/e2e/fixtures/game.png", 1.0, false, false},
                 {"tests/e2e/fixtures/attract-world.png", 1.0, false, false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Path) + " at " + std::to_string(C.Alpha));
        TImage Shot = ReadPng(std::string(PLIMBO_SOURCE_DIR "/") + C.Path);
        for (uint8_t& V : Shot.Rgb)
            V = static_cast<uint8_t>(V * C.Alpha + 0.5);
        EXPECT_EQ(PostGameShown(Shot), C.PostGame) << Describe(Shot);
        EXPECT_EQ(TitleShown(Shot), C.Title) << Describe(Shot);
    }
    const TImage End = ReadPng(std::string(PLIMBO_SOURCE_DIR "/assets/postgamescreen/postgamescreen.png"));
    EXPECT_GE(CharacterX(End), 0) << "the end image no longer passes for the character: " << Describe(End);
    EXPECT_FALSE(GameShown(End)) << Describe(End);
}
