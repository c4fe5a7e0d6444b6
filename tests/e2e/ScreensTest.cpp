// The screen checks on captures of the program's window, as the scenarios take them (kept from their runs).
#include "tests/e2e/Screens.h"
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <string>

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
