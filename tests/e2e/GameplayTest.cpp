// Playing the real program: title, pre-start, game and back, steering, input right behind a motion, and frame
// pacing. Screens are recognised from window shots against the game's own images.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/Screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

class GameplayE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Display.Ok()); }

    void Start(TProgram& P) {
        ASSERT_TRUE(P.Start());
        ASSERT_TRUE(P.WaitWindow()) << P.Log();
        ASSERT_TRUE(WaitFor([&] { return P.Log().find("Entering main loop...") != std::string::npos; })) << P.Log();
    }

    // Captures the window until a shot satisfies Condition; the last shot stays as the named artefact.
    bool WaitForShot(TProgram& P, const std::string& Name, const std::function<bool(const TImage&)>& Condition,
                     int DeadlineMs = 30000) {
        const bool Met = WaitFor(
            [&] {
                Last = P.CaptureWindow();
                return Condition(Last);
            },
            DeadlineMs);
        P.KeepShot(Last, Name);
        return Met;
    }

    void QuitFromTitle(TProgram& P) {
        P.Key("Escape");
        ASSERT_TRUE(P.WaitExit());
        EXPECT_EQ(P.ExitStatus(), 0);
        EXPECT_EQ(P.Log(), NormalLog);
    }

    TDisplay Display{1280, 1024};
    TImage Last;
};

TEST_F(GameplayE2E, PlaysFromTitleToGameAndBack) {
    TProgram P(Display, TestName());
    Start(P);
    // The window sits at the screen's origin; the pointer starts over it.
    ASSERT_TRUE(WaitForShot(P, "title", TitleShown)) << Describe(Last);

    P.Click();
    ASSERT_TRUE(WaitForShot(P, "prestart", [](const TImage& S) { return PreStartShown(S, 0.6); })) << Describe(Last);

    ASSERT_TRUE(WaitForShot(P, "game", GameShown)) << Describe(Last);

    // Steer right: the character moves right (each motion is taken and the pointer re-centred).
    int Before = -1;
    ASSERT_TRUE(WaitForShot(P, "game", [&](const TImage& S) { return (Before = CharacterX(S)) >= 0; }));
    ASSERT_LT(Before, 330) << "the character starts near the middle";
    for (int I = 0; I < 3; ++I) {
        P.MoveBy(50, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // motions must not merge
    }
    int After = -1;
    EXPECT_TRUE(WaitForShot(
        P, "game-steered",
        [&](const TImage& S) {
            After = CharacterX(S);
            return After >= Before + 20;
        },
        10000))
        << "character x before " << Before << ", after " << After << "; " << Describe(Last);

    P.Key("Escape");
    ASSERT_TRUE(WaitForShot(P, "title-again", TitleShown)) << Describe(Last);
    EXPECT_TRUE(P.Running());
    QuitFromTitle(P);
}

TEST_F(GameplayE2E, TitleScreenShowsTheAttractWorldAndSwapsOnlyDrawnFrames) {
    TProgram P(Display, TestName());
    const std::string SwapLog = P.Folder() + "/swaps.txt";
    P.SetEnv("LD_PRELOAD", PLIMBO_SWAPCOUNT_LIB);
    P.SetEnv("PLIMBO_SWAP_LOG", SwapLog);
    Start(P);
    ASSERT_TRUE(WaitForShot(P, "title", TitleShown)) << Describe(Last);
    // The title image gives way to the world after about 12 seconds; no score line there.
    ASSERT_TRUE(WaitForShot(
        P, "attract", [](const TImage& S) { return WorldShown(S) && !ScoreLineShown(S) && CharacterX(S) >= 0; }, 40000))
        << Describe(Last);
    QuitFromTitle(P);

    // The logic publishes at most one snapshot per 10 ms cycle, and each swap needs a new one.
    const std::string Counts = ReadFile(SwapLog);
    unsigned long long Swaps = 0;
    double SpanMs = 0;
    ASSERT_EQ(std::sscanf(Counts.c_str(), "%llu %lf", &Swaps, &SpanMs), 2) << "swap log: '" << Counts << "'";
    RecordProperty("swaps", std::to_string(Swaps));
    RecordProperty("swap_span_ms", std::to_string(SpanMs));
    EXPECT_GT(Swaps, 10u);
    EXPECT_LE(static_cast<double>(Swaps), SpanMs / 10.0 * 1.05 + 3) << Swaps << " swaps in " << SpanMs << " ms";
}

// In play every motion is taken and the pointer put back in the window's centre; on the title screen the pointer
// is the player's own and stays where it was moved.
TEST_F(GameplayE2E, PointerReturnsToTheCentreInPlayAndStaysOnTheTitle) {
    TProgram P(Display, TestName());
    Start(P);
    ASSERT_TRUE(WaitForShot(P, "title", TitleShown)) << Describe(Last);
    auto PointerAt = [&](int X, int Y) {
        int PX = -1, PY = -1;
        return P.PointerPosition(PX, PY) && PX == X && PY == Y;
    };
    P.MoveTo(100, 120);
    ASSERT_TRUE(WaitFor([&] { return PointerAt(100, 120); }));
    // Give the program time to take the motion; it must leave the pointer alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(PointerAt(100, 120));

    P.Click();
    ASSERT_TRUE(WaitForShot(P, "game", GameShown)) << Describe(Last);
    P.MoveTo(100, 120);
    EXPECT_TRUE(WaitFor([&] { return PointerAt(240, 400); }, 10000)) << "the pointer was not re-centred";

    P.Key("Escape");
    ASSERT_TRUE(WaitForShot(P, "title-again", TitleShown)) << Describe(Last);
    QuitFromTitle(P);
}

TEST_F(GameplayE2E, InputRightBehindAMotionIsNotLost) {
    TProgram P(Display, TestName());
    Start(P);
    ASSERT_TRUE(WaitForShot(P, "title", TitleShown)) << Describe(Last);

    // Escape right behind a motion on the pre-start screen goes back to the title. Were it lost, the game
    // would start after six seconds instead.
    P.Click();
    ASSERT_TRUE(WaitForShot(P, "prestart-1", [](const TImage& S) { return !TitleShown(S); })) << Describe(Last);
    P.Xdo("mousemove_relative -- 30 0 key Escape");
    ASSERT_TRUE(WaitForShot(P, "after-escape", [](const TImage& S) { return TitleShown(S) || GameShown(S); }))
        << Describe(Last);
    EXPECT_TRUE(TitleShown(Last)) << Describe(Last);
    if (!TitleShown(Last)) {
        P.Key("Escape");
        ASSERT_TRUE(WaitForShot(P, "title", TitleShown)) << Describe(Last);
    }

    // A click right behind a motion on the pre-start screen starts the game at once: the pre-start image is
    // still fading in when the game appears. Were the click lost, the image would stand for two seconds first.
    P.Click();
    ASSERT_TRUE(WaitForShot(P, "prestart-2", [](const TImage& S) { return !TitleShown(S); })) << Describe(Last);
    P.Xdo("mousemove_relative -- 30 0 click 1");
    double Strongest = 0;
    ASSERT_TRUE(WaitForShot(P, "after-click", [&](const TImage& S) {
        if (GameShown(S))
            return true;
        if (PreStartShown(S, 0))
            Strongest = std::max(Strongest, PreStartAlpha(S));
        return false;
    })) << Describe(Last);
    EXPECT_LT(Strongest, 0.97) << "the pre-start screen stood at full strength before the game began";

    P.Key("Escape");
    ASSERT_TRUE(WaitForShot(P, "title-again", TitleShown)) << Describe(Last);
    QuitFromTitle(P);
}

} // namespace
