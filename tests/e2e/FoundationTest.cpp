// Start-up, shutdown, quit paths and window sizing of the real program.
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>
#include <thread>

using namespace e2e;

namespace {
bool LogHas(TProgram& P, const std::string& Text) { return P.Log().find(Text) != std::string::npos; }

void StartAndWait(TProgram& P, const std::vector<std::string>& Args = {}) {
    ASSERT_TRUE(P.Start(Args));
    ASSERT_TRUE(P.WaitWindow()) << P.Log();
    ASSERT_TRUE(WaitFor([&] { return LogHas(P, "Entering main loop..."); })) << P.Log();
}

std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}
} // namespace

TEST(FoundationE2E, StartsCentredAndEscapeOnTitleQuitsWithTheExactLog) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    StartAndWait(p);
    int w = 0, h = 0;
    ASSERT_TRUE(p.WindowSize(w, h));
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 800);
    EXPECT_EQ(p.WindowTitle(), "Plimbo");
    int x = -1, y = -1;
    ASSERT_TRUE(p.PointerPosition(x, y));
    EXPECT_EQ(x, 240);
    EXPECT_EQ(y, 400);
    p.Screenshot("title");
    p.Key("Escape");
    ASSERT_TRUE(p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
    EXPECT_EQ(p.Log(), NormalLog);
}

TEST(FoundationE2E, QuitPaths) {
    struct Case {
        const char* Name;
        int Action; // 0 Alt+F4, 1 Meta+F4, 2 window close
    } cases[] = {{"alt-f4", 0}, {"meta-f4", 1}, {"close", 2}};
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TProgram p(display, TestName() + "." + c.Name);
        StartAndWait(p);
        if (c.Action == 0)
            p.Key("alt+F4");
        else if (c.Action == 1)
            p.Key("Meta_L+F4");
        else
            p.SendCloseRequest();
        ASSERT_TRUE(p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 0);
        EXPECT_EQ(p.Log(), NormalLog);
    }
}

TEST(FoundationE2E, F4AloneDoesNotQuit) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    StartAndWait(p);
    p.Key("F4");
    // The program must still answer afterwards: a later Escape is what ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(p.Running());
    p.Key("Escape");
    ASSERT_TRUE(p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
    EXPECT_EQ(p.Log(), NormalLog);
}

TEST(FoundationE2E, WindowFitsTheDesktop) {
    struct Case {
        int DesktopW, DesktopH;
        std::vector<std::string> Args;
        int W, H;
    } cases[] = {
        {1366, 768, {}, 414, 691},
        {1920, 1080, {"2000", "800"}, 1728, 691},
        {1920, 1080, {}, 480, 800},
        {1280, 1024, {"abc"}, 480, 800},
        {1280, 1024, {"0"}, 480, 800},
        {1280, 1024, {"480abc", "-5"}, 480, 800},
        {1280, 1024, {"600"}, 600, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.DesktopW) + "x" + std::to_string(c.DesktopH) + " args " +
                     (c.Args.empty() ? "" : c.Args[0]));
        TDisplay display(c.DesktopW, c.DesktopH);
        ASSERT_TRUE(display.Ok());
        TProgram p(display, TestName() + "." + std::to_string(c.DesktopW) + "x" + std::to_string(c.DesktopH));
        StartAndWait(p, c.Args);
        int w = 0, h = 0;
        ASSERT_TRUE(p.WindowSize(w, h));
        EXPECT_EQ(w, c.W);
        EXPECT_EQ(h, c.H);
        p.SendCloseRequest();
        ASSERT_TRUE(p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 0);
    }
}

TEST(FoundationE2E, StartupFailuresEndWithStatusOneAndACompleteLog) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    {
        TProgram p(display, TestName() + ".bogus");
        p.SetEnv("SDL_VIDEODRIVER", "bogus");
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 1);
        EXPECT_EQ(p.Log(), "STATUS INFO : @  MSG : Starting Application IN : Initialization\r\n\n"
                           "STATUS INFO : @  MSG : Initializing data... IN : Main\r\n\n"
                           "*** ERROR *** : @  MSG : Could not initialize SDL : No available video device IN : Main\r\n\n"
                           "STATUS INFO : @  MSG : Terminating Application IN : Finalization\r\n\n");
    }
    {
        // The dummy driver has no OpenGL: the program must fail cleanly, not crash.
        TProgram p(display, TestName() + ".dummy");
        p.SetEnv("SDL_VIDEODRIVER", "dummy");
        ASSERT_TRUE(p.Start());
        ASSERT_TRUE(p.WaitExit());
        EXPECT_LT(p.ExitStatus(), 128) << "killed by a signal";
        std::string log = p.Log();
        EXPECT_NE(log.find("Terminating Application IN : Finalization\r\n\n"), std::string::npos) << log;
    }
}

TEST(FoundationE2E, ResizeKeepsRunning) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    StartAndWait(p);
    p.Resize(600, 700);
    int w = 0, h = 0;
    EXPECT_TRUE(WaitFor([&] { return p.WindowSize(w, h) && w == 600 && h == 700; }));
    EXPECT_TRUE(p.Running());
    p.Screenshot("resized");
    p.SendCloseRequest();
    ASSERT_TRUE(p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
    EXPECT_EQ(p.Log(), NormalLog);
}
