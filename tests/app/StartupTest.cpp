/*
 * Table-driven checks of the start-up helpers: size arguments parsed with a fallback, the window
 * fitted to the desktop, and the input handlers that steer and raise request flags. The input
 * tests share the global CurrentState, so each puts back what it changed before it ends.
 */
#include "app/AppServices.h"
#include "app/MainLoop.h"

#include <bit>
#include <gtest/gtest.h>

// 480 is the fallback: anything but plain digits giving 1 to 32767 returns it, so 32768, 0, a
// sign, a leading space, trailing letters and an overflowing number all fall back.
TEST(Startup, SizeArgumentsCountOnlyWhenWhollyDecimalAndInRange) {
    struct Case {
        const char* Text;
        int32_t Expected;
    } cases[] = {{nullptr, 480}, {"", 480},       {"600", 600},   {"1", 1},     {"32767", 32767}, {"32768", 480},
                 {"0", 480},     {"-5", 480},     {"480abc", 480}, {"abc", 480}, {" 600", 480},    {"+600", 480},
                 {"99999999999999999999", 480}};
    for (const Case& c : cases)
        EXPECT_EQ(ParseSizeArgument(c.Text, 480), c.Expected) << (c.Text ? c.Text : "(none)");
}

// The cases stay within nine tenths of each desktop side, keeping the aspect: 1366 x 768 allows
// 691 rows, so 480 x 800 scales by 691 / 800 to 414 x 691, and 1152 x 922 on 1280 x 1024 becomes
// 1152 * 921 / 922 = 1150 x 921.
TEST(Startup, FitsTheWindowToTheDesktopOnlyShrinking) {
    struct Case {
        int64_t DesktopW, DesktopH;
        int32_t W, H, ExpectedW, ExpectedH;
    } cases[] = {
        {1920, 1080, 480, 800, 480, 800},   {1366, 768, 480, 800, 414, 691}, {1920, 1080, 2000, 800, 1728, 691},
        {0, 0, 480, 800, 480, 800},         {-1, 768, 480, 800, 414, 691},   {1280, 1024, 1152, 921, 1152, 921},
        {1280, 1024, 1152, 922, 1150, 921},
        // A scaled side that truncates to 0 keeps one pixel: SDL takes a side of 0 as the desktop's.
        {1280, 1024, 2000, 1, 1152, 1},     {1280, 1024, 1200, 1, 1152, 1},  {1280, 1024, 32767, 1, 1152, 1},
        {1280, 1024, 1, 32767, 1, 921},     {1280, 1024, 1, 1, 1, 1},        {1, 1, 480, 800, 1, 1},
    };
    for (const Case& c : cases) {
        int32_t w = c.W, h = c.H;
        FitToDesktop(c.DesktopW, c.DesktopH, w, h);
        EXPECT_EQ(w, c.ExpectedW) << c.DesktopW << "x" << c.DesktopH << " " << c.W << "x" << c.H;
        EXPECT_EQ(h, c.ExpectedH) << c.DesktopW << "x" << c.DesktopH << " " << c.W << "x" << c.H;
    }
}

// Same sign adds (0.5 + 0.25 = 0.75); the opposite sign replaces (-0.125), and the negative zero
// is replaced by 0.25.
TEST(MainLoopInput, MotionAddsWithTheSameSignAndReplacesOtherwise) {
    CurrentState.Player.Input = 0.0f;
    MouseMove(0.5f, 0.0f, 0.0f);
    EXPECT_EQ(CurrentState.Player.Input, 0.5f);
    MouseMove(0.25f, 0.0f, 0.0f);
    EXPECT_EQ(CurrentState.Player.Input, 0.75f);
    MouseMove(-0.125f, 0.0f, 0.0f);
    EXPECT_EQ(CurrentState.Player.Input, -0.125f);
    CurrentState.Player.Input = -0.0f; // a negative zero counts by its sign bit
    MouseMove(0.25f, 0.0f, 0.0f);
    EXPECT_EQ(CurrentState.Player.Input, 0.25f);
    CurrentState.Player.Input = 0.0f;
}

TEST(MainLoopInput, ClicksRaiseTheRequestOfTheirScreen) {
    struct Case {
        int32_t Screen;
        int32_t TState::*Flag;
    } cases[] = {{gsTitle, &TState::RequestPreStart},
                 {gsPreStart, &TState::RequestNewGame},
                 {gsInGame, &TState::RequestFire},
                 {gsPostGame, &TState::RequestTitle}};
    for (const Case& c : cases) {
        // The whole state is saved and restored per case, so the loop leaves the global as it
        // found it.
        TState saved = CurrentState;
        CurrentState.RequestTitle = CurrentState.RequestNewGame = CurrentState.RequestPreStart =
            CurrentState.RequestFire = 0;
        CurrentState.GameState = c.Screen;
        MouseClick(0, 0);
        EXPECT_EQ(CurrentState.*c.Flag, -1) << c.Screen;
        // Flags are 0 or -1, so with the checked flag at -1 a sum of -1 means every other flag is
        // 0.
        EXPECT_EQ(CurrentState.RequestTitle + CurrentState.RequestNewGame + CurrentState.RequestPreStart +
                      CurrentState.RequestFire,
                  -1)
            << "exactly one flag raised";
        CurrentState = saved;
    }
    CurrentState.RequestTitle = 0;
    // Escape raises RequestTitle whatever screen the state holds.
    EscapeRequest();
    EXPECT_EQ(CurrentState.RequestTitle, -1);
    CurrentState.RequestTitle = 0;
}
