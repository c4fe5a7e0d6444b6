// Playing the real program: title, pre-start, game and back, steering, input right behind a motion, and frame
// pacing. Screens are recognised from window shots against the game's own images.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/Screens.h"
#include "tests/e2e/TestName.h"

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

class GameplayE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Display.Ok()); }

    // Captures the window until a shot satisfies Condition, within what a quiet machine needs stretched by this
    // one's slowness; the last shot stays as the named artefact. A screen that stands only a while is over once a
    // shot satisfies Gone. A miss says what the last shot showed, and whether the machine was too slow to tell:
    // the program drew too few frames, or the shots came too far apart to catch the screen.
    TWait WaitForShot(TProgram& P, const std::string& Name, const std::function<bool(const TImage&)>& Condition,
                      int QuietMs = 15000, const std::function<bool(const TImage&)>& Gone = nullptr) {
        const double From = NowMs();
        double Previous = From, ShotGap = 0;
        bool Met = false, Over = false;
        WaitFor(
            [&] {
                Last = P.CaptureWindow();
                ShotGap = std::max(ShotGap, NowMs() - Previous);
                Previous = NowMs();
                if ((Met = Condition(Last)))
                    return true;
                Over = Gone && Gone(Last);
                return Over || !P.Running();
            },
            P.Deadline(QuietMs));
        P.KeepShot(Last, Name);
        if (Met)
            return {};
        // A shot every second and a half catches any screen that stands for a few seconds.
        const std::string ShotsApart =
            Gone && ShotGap > 1500 ? "cannot judge: the machine could not keep up, the window's shots came up to " +
                                         std::to_string(ShotGap / 1000) + " s apart"
                                   : "";
        return P.Missed(std::string("no ") + Name + " shot" + (Over ? ", the screen was over before it was seen" : "") +
                            ": " + Describe(Last),
                        From, Gone ? 1500 : 0, ShotsApart);
    }

    // Escape in play goes back to the title, but on the title it ends the program. A program slow enough can lose
    // its game on its own while the harness waits on it (a fall, a monster) and reach the title by itself, so
    // Escape goes out only right after a shot of the game in play.
    void EscapeToTitle(TProgram& P) {
        E2E_ASSERT_WAIT(P, WaitForShot(P, "in-play", GameShown, 15000, GameOver));
        P.Key("Escape");
        E2E_ASSERT_WAIT(P, WaitForShot(P, "title-again", TitleShown));
    }

    static bool GameOver(const TImage& Shot) { return PostGameShown(Shot) || TitleShown(Shot); }

    void QuitFromTitle(TProgram& P) {
        P.Key("Escape");
        E2E_ASSERT_WAIT(P, P.WaitExit());
        EXPECT_EQ(P.ExitStatus(), 0);
        EXPECT_EQ(P.Log(), NormalLog);
    }

    TDisplay Display{1280, 1024};
    TImage Last;
};

TEST_F(GameplayE2E, PlaysFromTitleToGameAndBack) {
    TProgram P(Display, TestName());
    E2E_ASSERT_WAIT(P, P.StartAndWait());
    // The window sits at the screen's origin; the pointer starts over it.
    E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));

    // The get-ready screen stands for six seconds; a machine too slow to catch it in that time gets another try.
    TWait PreStartSeen;
    for (int Try = 0; Try < 3; ++Try) {
        P.Click();
        PreStartSeen = WaitForShot(
            P, "prestart", [](const TImage& S) { return PreStartShown(S, 0.6); }, 15000, GameShown);
        if (PreStartSeen.Met || !PreStartSeen.OutOfPace)
            break;
        P.Key("Escape");
        E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
    }
    E2E_ASSERT_WAIT(P, PreStartSeen);

    E2E_ASSERT_WAIT(P, WaitForShot(P, "game", GameShown));

    // Steer right: the character moves right (each motion is taken and the pointer re-centred).
    int Before = -1;
    E2E_ASSERT_WAIT(P, WaitForShot(P, "game", [&](const TImage& S) { return (Before = CharacterX(S)) >= 0; }));
    ASSERT_LT(Before, 330) << "the character starts near the middle";
    for (int I = 0; I < 3; ++I) {
        P.MoveBy(50, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // motions must not merge
    }
    int After = -1;
    E2E_EXPECT_WAIT(P, WaitForShot(
                           P, "game-steered",
                           [&](const TImage& S) {
                               After = CharacterX(S);
                               return GameShown(S) && After >= Before + 20;
                           },
                           10000, GameOver))
        << "character x before " << Before << ", after " << After;

    E2E_CALL(EscapeToTitle(P));
    EXPECT_TRUE(P.Running());
    QuitFromTitle(P);
}

TEST_F(GameplayE2E, TitleScreenShowsTheAttractWorldAndSwapsOnlyDrawnFrames) {
    TProgram P(Display, TestName());
    const std::string SwapLog = P.Folder() + "/swaps.txt";
    P.SetEnv("PLIMBO_SWAP_LOG", SwapLog); // the swap counter is always preloaded
    E2E_ASSERT_WAIT(P, P.StartAndWait());
    E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
    // The title image gives way to the world after about 12 seconds; no score line there.
    E2E_ASSERT_WAIT(P, WaitForShot(
                           P, "attract",
                           [](const TImage& S) { return WorldShown(S) && !ScoreLineShown(S) && CharacterX(S) >= 0; },
                           25000));
    E2E_CALL(QuitFromTitle(P));

    // The logic publishes at most one snapshot per 10 ms cycle, and each swap needs a new one.
    const std::string Counts = ReadFile(SwapLog);
    unsigned long long Swaps = 0;
    double SpanMs = 0;
    ASSERT_EQ(std::sscanf(Counts.c_str(), "%llu %lf", &Swaps, &SpanMs), 2) << "swap log: '" << Counts << "'";
    RecordProperty("swaps", std::to_string(Swaps));
    RecordProperty("swap_span_ms", std::to_string(SpanMs));
    // A handful of frames shows nothing of how often the program swaps.
    if (Swaps <= 10)
        E2E_CANNOT_JUDGE(P, "cannot judge: the machine could not keep up, the program drew only "
                                << Swaps << " frames in " << std::to_string(SpanMs / 1000) << " s");
    EXPECT_LE(static_cast<double>(Swaps), SpanMs / 10.0 * 1.05 + 3) << Swaps << " swaps in " << SpanMs << " ms";
}

// In play every motion is taken, the pointer put back in the window's centre and the cursor hidden; on the title
// screen the pointer is the player's own: it stays where it was moved, and the cursor shows.
TEST_F(GameplayE2E, PointerReturnsToTheCentreAndTheCursorHidesInPlay) {
    TProgram P(Display, TestName());
    E2E_ASSERT_WAIT(P, P.StartAndWait());
    E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
    auto PointerAt = [&](int X, int Y) {
        int PX = -1, PY = -1;
        return P.PointerPosition(PX, PY) && PX == X && PY == Y;
    };
    auto CursorIs = [&](int Shown) {
        return P.Await(
            Shown ? "no cursor" : "a cursor", [&] { return P.CursorShown() == Shown; }, 5000);
    };
    P.MoveTo(100, 120);
    ASSERT_TRUE(WaitFor([&] { return PointerAt(100, 120); }));
    E2E_EXPECT_WAIT(P, CursorIs(1)) << "on the title screen";
    // Give the program time to take the motion; it must leave the pointer alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(PointerAt(100, 120));

    P.Click();
    E2E_ASSERT_WAIT(P, WaitForShot(P, "game", GameShown));
    E2E_EXPECT_WAIT(P, CursorIs(0)) << "in play";
    P.MoveTo(100, 120);
    E2E_EXPECT_WAIT(P, P.Await(
                           "the pointer was not re-centred", [&] { return PointerAt(240, 400); }, 10000));

    E2E_CALL(EscapeToTitle(P));
    E2E_EXPECT_WAIT(P, CursorIs(1)) << "back on the title screen";
    QuitFromTitle(P);
}

TEST_F(GameplayE2E, InputRightBehindAMotionIsNotLost) {
    TProgram P(Display, TestName());
    E2E_ASSERT_WAIT(P, P.StartAndWait());
    E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));

    // Escape right behind a motion on the pre-start screen goes back to the title. Were it lost, the game
    // would start after six seconds instead.
    const double PreStartClickMs = NowMs();
    P.Click();
    E2E_ASSERT_WAIT(P, WaitForShot(P, "prestart-1", [](const TImage& S) { return !TitleShown(S); }));
    const double EscapeMs = NowMs();
    P.Xdo("mousemove_relative -- 30 0 key Escape");
    E2E_ASSERT_WAIT(P, WaitForShot(P, "after-escape", [](const TImage& S) { return TitleShown(S) || GameShown(S); }));
    // The game tells of a lost Escape only when the program had the time to take it: the Escape went out early in
    // the six seconds, and the program then went through its loop (a frame each time) at least every second and a
    // half.
    if (!TitleShown(Last)) {
        std::string Stall = P.MachineStall(EscapeMs, NowMs(), 1500);
        if (Stall.empty() && EscapeMs - PreStartClickMs > 4000)
            Stall = "cannot judge: the machine could not keep up, the Escape went out only " +
                    std::to_string((EscapeMs - PreStartClickMs) / 1000) + " s after the click";
        if (!Stall.empty())
            E2E_CANNOT_JUDGE(P, Stall);
    }
    EXPECT_TRUE(TitleShown(Last));
    if (!TitleShown(Last)) {
        P.Key("Escape");
        E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
    }

    // A click right behind a motion on the pre-start screen starts the game at once: the pre-start image is
    // still fading in when the game appears. Were the click lost, the image would stand for two seconds first.
    // That tells only when the click leaves early in the fade-in (under three quarters of full strength); a
    // machine too slow to see the screen that early gets another try from the title.
    double Strongest = 0, SeenBeforeClick = 1, ClickedMs = 0;
    for (int Try = 0; Try < 3 && SeenBeforeClick >= 0.75; ++Try) {
        if (Try > 0) {
            P.Key("Escape");
            E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
        }
        P.Click();
        E2E_ASSERT_WAIT(P, WaitForShot(P, "prestart-2", [](const TImage& S) { return !TitleShown(S); }));
        SeenBeforeClick = PreStartShown(Last, 0) ? PreStartAlpha(Last) : 0;
        ClickedMs = NowMs();
        P.Xdo("mousemove_relative -- 30 0 click 1");
        Strongest = 0;
        E2E_ASSERT_WAIT(P, WaitForShot(P, "after-click", [&](const TImage& S) {
                            if (GameShown(S))
                                return true;
                            if (PreStartShown(S, 0))
                                Strongest = std::max(Strongest, PreStartAlpha(S));
                            return false;
                        }));
    }
    if (SeenBeforeClick >= 0.75)
        E2E_CANNOT_JUDGE(P, "cannot judge: the machine could not keep up, the pre-start image stood at "
                                << std::to_string(SeenBeforeClick)
                                << " of full strength before the click could be sent");
    // The fade-in reaches full strength about 0.7 s after the click could be sent: a program drawing a few frames
    // a second gets there before it can show the game, click taken or not.
    if (Strongest >= 0.97)
        if (const std::string Stall = P.MachineStall(ClickedMs, NowMs()); !Stall.empty())
            E2E_CANNOT_JUDGE(P, Stall);
    EXPECT_LT(Strongest, 0.97) << "the pre-start screen stood at full strength before the game began";

    P.Key("Escape");
    E2E_ASSERT_WAIT(P, WaitForShot(P, "title-again", TitleShown));
    QuitFromTitle(P);
}

} // namespace
