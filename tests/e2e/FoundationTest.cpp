// Start-up, shutdown, quit paths and window sizing of the real program.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/TestName.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace e2e;

namespace {
// The window has the given size and a drawn frame filling it, and keeps both for a whole second: a resize
// replayed late would change the size again within that time.
TWait SettlesAt(TProgram& P, int Width, int Height) {
    auto since = std::chrono::steady_clock::time_point::max();
    return P.Await(
        "the window did not settle at " + std::to_string(Width) + " x " + std::to_string(Height) + " with a frame",
        [&] {
            int w = 0, h = 0;
            const bool there = P.WindowSize(w, h) && w == Width && h == Height && P.CaptureWindow().LitShare() > 0.5;
            const auto now = std::chrono::steady_clock::now();
            if (!there)
                since = std::chrono::steady_clock::time_point::max();
            else if (since == std::chrono::steady_clock::time_point::max())
                since = now;
            return there && now - since >= std::chrono::seconds(1);
        });
}

// The window reaches the given size (whatever it shows).
TWait SizedAt(TProgram& P, int Width, int Height) {
    return P.Await("the window did not reach " + std::to_string(Width) + " x " + std::to_string(Height), [&] {
        int W = 0, H = 0;
        return P.WindowSize(W, H) && W == Width && H == Height;
    });
}

// Sends the resizes in one xdotool run, so they reach the program back to back.
void ChainResizes(TProgram& P, const std::vector<std::pair<int, int>>& Sizes) {
    std::string args;
    for (const auto& [w, h] : Sizes)
        args += "windowsize " + std::to_string(P.Window()) + " " + std::to_string(w) + " " + std::to_string(h) + " ";
    P.Xdo(args);
}

} // namespace

TEST(FoundationE2E, StartsCentredAndEscapeOnTitleQuitsWithTheExactLog) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    E2E_ASSERT_WAIT(p, p.StartAndWait());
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
    E2E_ASSERT_WAIT(p, p.WaitExit());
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
        E2E_ASSERT_WAIT(p, p.StartAndWait());
        if (c.Action == 0)
            p.Key("alt+F4");
        else if (c.Action == 1)
            p.Key("Meta_L+F4");
        else
            p.SendCloseRequest();
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 0);
        EXPECT_EQ(p.Log(), NormalLog);
    }
}

TEST(FoundationE2E, F4AloneDoesNotQuit) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    E2E_ASSERT_WAIT(p, p.StartAndWait());
    p.Key("F4");
    // The program must still answer afterwards: a later Escape is what ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(p.Running());
    p.Key("Escape");
    E2E_ASSERT_WAIT(p, p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
    EXPECT_EQ(p.Log(), NormalLog);
}

// One case per test, each on a desktop of its own, so that they run side by side.
struct TFitCase {
    const char* Name;
    int DesktopW, DesktopH;
    std::vector<std::string> Args;
    int W, H;
};

void PrintTo(const TFitCase& Case, std::ostream* Out) {
    *Out << Case.Name;
}

class WindowFitE2E : public ::testing::TestWithParam<TFitCase> {};

TEST_P(WindowFitE2E, WindowFitsTheDesktop) {
    const TFitCase& c = GetParam();
    TDisplay display(c.DesktopW, c.DesktopH);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, std::string("FoundationE2E.WindowFitsTheDesktop.") + c.Name);
    E2E_ASSERT_WAIT(p, p.StartAndWait(c.Args));
    int w = 0, h = 0;
    ASSERT_TRUE(p.WindowSize(w, h));
    EXPECT_EQ(w, c.W);
    EXPECT_EQ(h, c.H);
    p.SendCloseRequest();
    E2E_ASSERT_WAIT(p, p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(FoundationE2E, WindowFitE2E,
                         ::testing::Values(TFitCase{"Narrow", 1366, 768, {}, 414, 691},
                                           TFitCase{"WideRequest", 1920, 1080, {"2000", "800"}, 1728, 691},
                                           TFitCase{"FitsAlready", 1920, 1080, {}, 480, 800},
                                           TFitCase{"NotANumber", 1280, 1024, {"abc"}, 480, 800},
                                           TFitCase{"Zero", 1280, 1024, {"0"}, 480, 800},
                                           TFitCase{
                                               "TrailingLettersAndNegative", 1280, 1024, {"480abc", "-5"}, 480, 800},
                                           TFitCase{"WidthOnly", 1280, 1024, {"600"}, 600, 800}),
                         [](const ::testing::TestParamInfo<TFitCase>& Info) { return std::string(Info.param.Name); });

TEST(FoundationE2E, StartupFailuresEndWithStatusOneAndACompleteLog) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    {
        TProgram p(display, TestName() + ".bogus");
        p.SetEnv("SDL_VIDEODRIVER", "bogus");
        ASSERT_TRUE(p.Start());
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 1);
        EXPECT_EQ(p.Log(),
                  "STATUS INFO : @  MSG : Starting Application IN : Initialization\r\n\n"
                  "STATUS INFO : @  MSG : Initializing data... IN : Main\r\n\n"
                  "*** ERROR *** : @  MSG : Could not initialize SDL : No available video device IN : Main\r\n\n"
                  "STATUS INFO : @  MSG : Terminating Application IN : Finalization\r\n\n");
    }
    {
        // The dummy driver has no OpenGL: the program must fail cleanly, not crash.
        TProgram p(display, TestName() + ".dummy");
        p.SetEnv("SDL_VIDEODRIVER", "dummy");
        ASSERT_TRUE(p.Start());
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_LT(p.ExitStatus(), 128) << "killed by a signal";
        std::string log = p.Log();
        EXPECT_NE(log.find("Terminating Application IN : Finalization\r\n\n"), std::string::npos) << log;
    }
}

// Left to choose a video driver without a display, SDL would take a text-mode one: it draws on the terminal and has
// no OpenGL. Start-up must end with the reason instead, and not a byte may reach the terminal (TERM names one that
// such a driver would drive).
TEST(FoundationE2E, WithoutADisplayStartupEndsQuietlyWithTheReason) {
    struct Case {
        const char* Name;
        const char* Display; // null: unset
        const char* Reason;
    } cases[] = {{"unset", nullptr, "No display could be opened: DISPLAY is not set"},
                 {"empty", "", "No display could be opened: DISPLAY is not set"},
                 {"no-server", ":9999", "No display could be opened at :9999"}};
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TProgram p(display, TestName() + "." + c.Name);
        p.UnsetEnv("SDL_VIDEODRIVER");
        p.SetEnv("TERM", "xterm");
        if (c.Display)
            p.SetEnv("DISPLAY", c.Display);
        else
            p.UnsetEnv("DISPLAY");
        ASSERT_TRUE(p.Start());
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 1);
        EXPECT_EQ(p.Log(), std::string("STATUS INFO : @  MSG : Starting Application IN : Initialization\r\n\n"
                                       "STATUS INFO : @  MSG : Initializing data... IN : Main\r\n\n"
                                       "*** ERROR *** : @  MSG : Could not initialize SDL : ") +
                               c.Reason +
                               " IN : Main\r\n\n"
                               "STATUS INFO : @  MSG : Terminating Application IN : Finalization\r\n\n");
        EXPECT_EQ(p.StdOut(), "");
        EXPECT_EQ(p.StdErr(), "");
    }
}

// A display without OpenGL, a driver that lacks an entry point the game needs, and one whose GLSL is older than the
// shader's (as an OpenGL 2.1 card's): start-up stops with status 1 and the reason, SDL's or the shader compiler's
// words after the program's own, and the log still closes.
TEST(FoundationE2E, NoOpenGLOnTheDisplayAMissingEntryPointOrAnOldShaderLanguageEndsWithStatusOne) {
    const std::string Head = "STATUS INFO : @  MSG : Starting Application IN : Initialization\r\n\n"
                             "STATUS INFO : @  MSG : Initializing data... IN : Main\r\n\n";
    struct Case {
        const char* Name;
        bool Glx;
        const char* HiddenEntry; // empty: none hidden
        bool Gl21;               // the driver offers OpenGL 2.1 with GLSL 1.20
        std::string Before;      // the log up to the error's message
        const char* Reason;      // what follows the message (its start for the shader); empty: whatever SDL says
    } cases[] = {
        {"no-glx", false, "", false, Head + "*** ERROR *** : @  MSG : Unable to create screen : ", ""},
        {"no-glCreateShader", true, "glCreateShader", false,
         Head + "STATUS INFO : @  MSG : Initializing OpenGL... IN : Main\r\n\n"
                "*** ERROR *** : @  MSG : Unable to load needed OpenGL extensions : ",
         "glCreateShader is missing"},
        {"gl-2.1", true, "", true,
         Head + "STATUS INFO : @  MSG : Initializing OpenGL... IN : Main\r\n\n"
                "STATUS INFO : @  MSG : Initializing audio... IN : Main\r\n\n"
                "*** ERROR *** : @  MSG : Unable to build the texture shader : ",
         "Creating the shader"},
    };
    const std::string After = " IN : Main\r\n\nSTATUS INFO : @  MSG : Terminating Application IN : Finalization\r\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TDisplay display(1280, 1024, c.Glx);
        ASSERT_TRUE(display.Ok());
        TProgram p(display, TestName() + "." + c.Name);
        if (*c.HiddenEntry)
            p.HideGLEntry(c.HiddenEntry);
        if (c.Gl21) {
            p.SetEnv("MESA_GL_VERSION_OVERRIDE", "2.1");
            p.SetEnv("MESA_GLSL_VERSION_OVERRIDE", "120");
        }
        ASSERT_TRUE(p.Start());
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 1) << "128 and above means a signal";
        const std::string Log = p.Log();
        ASSERT_TRUE(Log.starts_with(c.Before) && Log.ends_with(After) && Log.size() > c.Before.size() + After.size())
            << Log;
        const std::string Reason = Log.substr(c.Before.size(), Log.size() - c.Before.size() - After.size());
        EXPECT_EQ(Reason.find('\n'), std::string::npos) << Log;
        if (c.Gl21) {
            // Which of the two shaders fails, or the link, depends on the driver; its log follows either way.
            EXPECT_TRUE(Reason.starts_with(c.Reason) && Reason.find("didn't work: ") != std::string::npos) << Reason;
        } else if (*c.Reason) {
            EXPECT_EQ(Reason, c.Reason);
        }
    }
}

TEST(FoundationE2E, ResizeKeepsRunning) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    E2E_ASSERT_WAIT(p, p.StartAndWait());
    p.Resize(600, 700);
    E2E_EXPECT_WAIT(p, SizedAt(p, 600, 700));
    EXPECT_TRUE(p.Running());
    p.Screenshot("resized");
    p.SendCloseRequest();
    E2E_ASSERT_WAIT(p, p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
    EXPECT_EQ(p.Log(), NormalLog);
}

TEST(FoundationE2E, AFlatOrTallRequestKeepsOnePixelAndDrawsTheTitle) {
    // On this desktop the fit scales the short side of these requests below one pixel.
    struct Case {
        const char* W;
        const char* H;
        int FittedW, FittedH;
    } cases[] = {{"2000", "1", 1152, 1}, {"1", "32767", 1, 921}};
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    for (const Case& c : cases) {
        const std::string name = std::string(c.W) + "x" + c.H;
        SCOPED_TRACE(name);
        TProgram p(display, TestName() + "." + name);
        E2E_ASSERT_WAIT(p, p.StartAndWait({c.W, c.H}));
        int w = 0, h = 0;
        ASSERT_TRUE(p.WindowSize(w, h));
        EXPECT_EQ(w, c.FittedW);
        EXPECT_EQ(h, c.FittedH);
        int x = -1, y = -1;
        ASSERT_TRUE(p.PointerPosition(x, y));
        EXPECT_EQ(x, c.FittedW / 2);
        EXPECT_EQ(y, c.FittedH / 2);
        TImage shot;
        E2E_EXPECT_WAIT(p, p.Await("the window stays black", [&] {
            shot = p.CaptureWindow();
            return shot.LitShare() > 0.5;
        }));
        p.KeepShot(shot, "title");
        p.SendCloseRequest();
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 0);
        EXPECT_EQ(p.Log(), NormalLog);
    }
}

TEST(FoundationE2E, ALogThatCannotBeCreatedEndsWithStatusOneAndTheReason) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    {
        TProgram p(display, TestName() + ".folder");
        std::filesystem::create_directory(p.LogPath());
        ASSERT_TRUE(p.Start());
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 1) << "128 and above means a signal";
        const std::string err = p.StdErr();
        EXPECT_NE(err.find("plimboapp.log"), std::string::npos) << err;
        EXPECT_NE(err.find("Is a directory"), std::string::npos) << err;
    }
    {
        // Once the log is open, a full disk is ignored. (Log() is not read: /dev/full reads as endless zeros.)
        TProgram p(display, TestName() + ".full");
        std::filesystem::create_symlink("/dev/full", p.LogPath());
        ASSERT_TRUE(p.Start());
        E2E_ASSERT_WAIT(p, p.WaitWindow());
        TImage shot;
        E2E_ASSERT_WAIT(p, p.Await("no title drawn", [&] {
            shot = p.CaptureWindow();
            return shot.LitShare() > 0.5;
        }));
        p.KeepShot(shot, "title");
        p.Key("Escape");
        E2E_ASSERT_WAIT(p, p.WaitExit());
        EXPECT_EQ(p.ExitStatus(), 0);
    }
}

TEST(FoundationE2E, QuickResizesEndAtTheNewestSize) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    E2E_ASSERT_WAIT(p, p.StartAndWait());
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ChainResizes(p, {{700, 500}, {300, 900}, {480, 800}});
        E2E_ASSERT_WAIT(p, SettlesAt(p, 480, 800));
    }
    p.WindowShot("after-chains");
    p.SendCloseRequest();
    E2E_ASSERT_WAIT(p, p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
    EXPECT_EQ(p.Log(), NormalLog);
}

TEST(FoundationE2E, ResizeBurstsAndTinyWindowsKeepRunningAndRecover) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    E2E_ASSERT_WAIT(p, p.StartAndWait());
    std::vector<std::pair<int, int>> burst;
    for (int i = 0; i < 300; ++i)
        burst.emplace_back(200 + (i * 37) % 900, 150 + (i * 53) % 800);
    burst.emplace_back(520, 720);
    ChainResizes(p, burst);
    E2E_EXPECT_WAIT(p, SettlesAt(p, 520, 720)) << "no redraw after the burst";
    p.WindowShot("after-burst");

    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        p.Resize(w, h);
        E2E_EXPECT_WAIT(p, SizedAt(p, w, h));
        EXPECT_FALSE(p.WaitExit(1000).Met) << "ended in a tiny window";
        p.Resize(480, 800);
        E2E_EXPECT_WAIT(p, SettlesAt(p, 480, 800)) << "no recovery";
    }
    p.WindowShot("recovered");
    p.SendCloseRequest();
    E2E_ASSERT_WAIT(p, p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);
    EXPECT_EQ(p.Log(), NormalLog);
}
