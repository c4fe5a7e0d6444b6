// The Windows program, with the SDL.dll built beside it, played under wine on a virtual display the way the Linux
// program is played: window, title, log, clicks through the screens, the ways out, and a machine with no sound.
// The program comes from the Windows build folder; scripts/test builds it before these scenarios run.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/Screens.h"
#include "tests/e2e/TestName.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace e2e;

namespace {

const std::string WindowsBuild = PLIMBO_WINDOWS_BUILD_DIR;
// A prefix of the scenarios' own: the unit tests' prefix may be in use while these run.
const std::string Prefix = WindowsBuild + "/wineprefix-game";

// The Linux log with the Windows line end after each entry's own CR LF: CR LF LF becomes CR LF CR LF.
std::string WindowsLog(const std::string& LinuxLog) {
    std::string Out;
    for (size_t I = 0; I < LinuxLog.size(); ++I) {
        if (LinuxLog[I] == '\n' && (I == 0 || LinuxLog[I - 1] != '\r'))
            Out += '\r';
        Out += LinuxLog[I];
    }
    return Out;
}

bool AudioHasSound(TProgram& P) {
    const std::string Raw = ReadFile(P.AudioPath());
    for (size_t I = 0; I + 1 < Raw.size(); I += 2)
        if (static_cast<int16_t>(static_cast<uint8_t>(Raw[I]) | (static_cast<uint8_t>(Raw[I + 1]) << 8)) != 0)
            return true;
    return false;
}

class WindowsGameE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Display.Ok());
        ASSERT_TRUE(std::filesystem::exists(WindowsBuild + "/plimboapp.exe") &&
                    std::filesystem::exists(WindowsBuild + "/SDL.dll"))
            << "build the Windows program in " << WindowsBuild << " first";
        // The scenarios share one prefix, one after another. Its server and its desktop process outlive a
        // scenario and stay bound to that scenario's display, which is gone: end them first.
        RunCommand("WINEPREFIX='" + Prefix + "' wineserver -k >/dev/null 2>&1; WINEPREFIX='" + Prefix +
                   "' wineserver -w >/dev/null 2>&1");
    }

    // Wine's desktop for the scenario, held until its end (WineDesktop.c), before the game asks for one. Its start
    // may take long on a busy machine: it has a start's deadline.
    void HoldDesktop() {
        ASSERT_TRUE(std::filesystem::exists(PLIMBO_WINE_DESKTOP))
            << PLIMBO_WINE_DESKTOP " is missing: it is built with x86_64-w64-mingw32-gcc (scripts/setup installs it)";
        Desktop =
            std::make_unique<TProgram>(Display, TestName() + ".desktop", std::vector<std::string>{PLIMBO_WINE_DESKTOP});
        Desktop->SetLauncher({PLIMBO_SOURCE_DIR "/cmake/wine-run", Prefix});
        Desktop->SetEnv("WINE_RUN_DISPLAY", Display.Name());
        ASSERT_TRUE(Desktop->Start());
        E2E_ASSERT_WAIT(*Desktop, Desktop->Await(
                                      "wine's desktop did not start",
                                      [&] { return Desktop->StdOut().find("ready") != std::string::npos; },
                                      TProgram::StartDeadlineMs))
            << Desktop->StdErr();
    }

    // Launcher, when given, stands in front of wine-run: its words come first, then wine-run's, then the program's.
    void Start(TProgram& P, const std::vector<std::string>& Launcher = {}) {
        E2E_CALL(HoldDesktop());
        std::vector<std::string> Words = Launcher;
        Words.push_back(PLIMBO_SOURCE_DIR "/cmake/wine-run");
        Words.push_back(Prefix);
        P.SetLauncher(Words);
        P.SetEnv("WINE_RUN_DISPLAY", Display.Name());
        // SDL's own Windows video driver in place of the Linux SDL's x11; it draws with OpenGL through wine onto
        // the display's Mesa.
        P.SetEnv("SDL_VIDEODRIVER", "windib");
        // Wine starts more slowly than the Linux program, most of all the first time a prefix is made: the
        // start's deadline allows for that.
        const double From = NowMs();
        TWait Started = P.StartAndWait();
        // Wine had no desktop for the game's window: still a machine that held the game off the processors meanwhile
        // may have kept wine's desktop from answering in time.
        if (!Started.Met && P.Log().find("Couldn't create window") != std::string::npos)
            if (const std::string Waited = Starvation(P.ProcessorTimeAt(From), P.ProcessorTimeAt(NowMs()));
                !Waited.empty())
                E2E_STARVED(P, "cannot judge the start: wine gave the game no window (\"Couldn't create window\"), and "
                                   << Waited);
        E2E_ASSERT_WAIT(P, std::move(Started)) << P.StdErr();
    }

    // Captures the window until a shot satisfies Condition; the last shot stays as the named artefact. A miss is
    // judged by what the program had of the processors meanwhile: its frames are drawn where no trace sees them.
    TWait WaitForShot(TProgram& P, const std::string& Name, const std::function<bool(const TImage&)>& Condition) {
        const double From = NowMs();
        bool Met = false;
        WaitFor(
            [&] {
                Last = P.CaptureWindow();
                return (Met = Condition(Last)) || !P.Running();
            },
            P.Deadline(30000));
        P.KeepShot(Last, Name);
        return Met ? TWait{} : P.Missed("no " + Name + " shot: " + Describe(Last), From);
    }

    // The title, a click to get ready, a second to play, and Escape back to the title, each screen kept as a shot.
    void PlayAndReturnToTitle(TProgram& P) {
        E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
        P.Click();
        E2E_ASSERT_WAIT(P, WaitForShot(P, "prestart", [](const TImage& S) { return PreStartShown(S, 0.6); }));
        P.Click();
        E2E_ASSERT_WAIT(P, WaitForShot(P, "game", GameShown));
        P.Key("Escape");
        E2E_ASSERT_WAIT(P, WaitForShot(P, "title-again", TitleShown));
    }

    void ExpectCleanEnd(TProgram& P) {
        const double EndFrom = NowMs();
        E2E_ASSERT_WAIT(P, P.WaitExit(30000));
        const bool LogComplete = ExpectWindowsLog(P);
        // Wine's server kills the process of a program that ended and is not gone a second later: a machine that
        // held it off the processors over its end can make it that slow, and then its own status is lost.
        if (P.ExitStatus() == 128 + SIGKILL)
            if (const std::string Waited = Starvation(P.ProcessorTimeAt(EndFrom), P.ProcessorTimeAt(NowMs()));
                !Waited.empty())
                E2E_STARVED(P, "cannot judge the exit status: wine's server killed the ending program, and " << Waited);
        // A fault in the Windows program's own code, its exit handlers and DLL detaching included, is an exception
        // under wine and ends the process with the exception code's low byte (5 for an access violation), never with a
        // signal. Death by SIGSEGV is wine's Unix side, or a Unix library's thread in the process (Mesa's), faulting
        // where wine cannot turn it into an exception: once the log is complete the program had reached its clean
        // end, and what faulted afterwards is wine's and Mesa's teardown, not the game. Before that end it fails.
        if (P.ExitStatus() == 128 + SIGSEGV && LogComplete)
            GTEST_SKIP() << "not judged: cannot judge the exit status: the program reached its clean end (its log is "
                            "complete) and then its Unix process died of SIGSEGV in wine's own teardown";
        EXPECT_EQ(P.ExitStatus(), 0);
    }

    // True when the log is the whole log of a clean run.
    bool ExpectWindowsLog(TProgram& P) {
        // The Windows build's debug sink writes the game's and the renderer's messages as status lines from
        // "Game", where the Linux builds drop them; every other entry is the Linux log's.
        const std::string Log = P.Log();
        const std::string End = "\r\n\r\n";
        std::string Others;
        int GameLines = 0;
        bool WellFormed = true;
        size_t At = 0;
        for (size_t Next; (Next = Log.find(End, At)) != std::string::npos; At = Next + End.size()) {
            const std::string Entry = Log.substr(At, Next - At);
            if (Entry.ends_with(" IN : Game")) {
                ++GameLines;
                WellFormed = WellFormed && Entry.starts_with("STATUS INFO : @  MSG : ");
                EXPECT_TRUE(Entry.starts_with("STATUS INFO : @  MSG : ")) << Entry;
            } else {
                Others += Entry + End;
            }
        }
        EXPECT_EQ(At, Log.size()) << "the log does not end with CR LF CR LF";
        EXPECT_EQ(Others, WindowsLog(NormalLog)) << Log;
        EXPECT_GT(GameLines, 0) << Log;
        return WellFormed && At == Log.size() && Others == WindowsLog(NormalLog) && GameLines > 0;
    }

    std::vector<std::string> Files() const { return {WindowsBuild + "/plimboapp.exe", WindowsBuild + "/SDL.dll"}; }

    TDisplay Display{1280, 1024};
    // Declared after the display: it ends before the display does, and after the scenario's game.
    std::unique_ptr<TProgram> Desktop;
    TImage Last;
};

TEST_F(WindowsGameE2E, OpensDrawsTheTitleWithMusicAndEscapeQuitsWithTheWindowsLog) {
    TProgram P(Display, TestName(), Files());
    E2E_CALL(Start(P));
    int W = 0, H = 0;
    ASSERT_TRUE(P.WindowSize(W, H));
    EXPECT_EQ(W, 480);
    EXPECT_EQ(H, 800);
    EXPECT_EQ(P.WindowTitle(), "Plimbo");
    E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
    // SDL's disk driver works on Windows too: the title music reaches it once a frame is drawn.
    E2E_EXPECT_WAIT(P, P.Await("no music from the Windows program", [&] { return AudioHasSound(P); }));
    P.Key("Escape");
    E2E_CALL(ExpectCleanEnd(P));
}

TEST_F(WindowsGameE2E, AClickGetsReadyASecondPlaysAndClosingTheWindowQuits) {
    TProgram P(Display, TestName(), Files());
    E2E_CALL(Start(P));
    E2E_CALL(PlayAndReturnToTitle(P));
    P.SendCloseRequest();
    E2E_CALL(ExpectCleanEnd(P));
}

// wine-run disables every audio driver of wine's, so SDL's Windows outputs find no device: SDL still starts its
// audio part, the stream does not open, and the game plays on in silence with not a word about it in the log. Each
// of SDL's two outputs is a scenario of its own, judged on its own.
class WindowsGameWithoutAudioE2E : public WindowsGameE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowsGameWithoutAudioE2E, TheGamePlaysSilentlyAndLogsNothingAboutIt) {
    TProgram P(Display, TestName(), Files());
    P.SetEnv("SDL_AUDIODRIVER", GetParam());
    E2E_CALL(Start(P));
    E2E_CALL(PlayAndReturnToTitle(P));
    P.Key("Escape");
    E2E_CALL(ExpectCleanEnd(P));
    EXPECT_FALSE(std::filesystem::exists(P.AudioPath()));
}

INSTANTIATE_TEST_SUITE_P(WindowsGameE2E, WindowsGameWithoutAudioE2E, ::testing::Values("dsound", "waveout"),
                         [](const ::testing::TestParamInfo<const char*>& Info) { return std::string(Info.param); });

// The waits on the Windows game are judged by what it had of the processors: held off them by the machine it is not
// judged, stopped (a program that hangs) it fails, both on a wait for the game screen that no click asked for.
TEST_F(WindowsGameE2E, AMissedWaitIsNotJudgedWhenTheGameWasStarvedAndFailsWhenItWasStuck) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        bool Starved; // else stopped
        TestPartResult::Type Verdict;
        const char* Reason;
    } Cases[] = {
        {"starved", true, TestPartResult::kSkip,
         "not judged: cannot judge: the machine could not keep up, the program "
         "waited "},
        {"stopped", false, TestPartResult::kFatalFailure, "no game shot: "},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TProgram P(Display, TestName() + "." + C.Name, Files());
        E2E_CALL(Start(P));
        E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
        ::testing::TestPartResultArray Verdicts;
        InterceptVerdicts(Verdicts, [&] {
            const int Pid = P.ProcessId();
            const std::function<void()> Release = C.Starved ? Starve(P) : [Pid] { kill(Pid, SIGCONT); };
            if (!C.Starved)
                kill(Pid, SIGSTOP);
            TWait Seen = WaitForShot(P, "game", GameShown);
            Release();
            E2E_ASSERT_WAIT(P, std::move(Seen));
        });
        ASSERT_EQ(Verdicts.size(), 1);
        const TestPartResult& Verdict = Verdicts.GetTestPartResult(0);
        const std::string Message = Verdict.message();
        EXPECT_EQ(Verdict.type(), C.Verdict) << Message;
        EXPECT_NE(Message.find(C.Reason), std::string::npos) << Message;
        EXPECT_NE(Message.find(C.Starved ? "for a processor and ran" : "s for a processor"), std::string::npos)
            << Message;
    }
}

// A start that wine gave no window ("Couldn't create window") is judged by what the game had of the processors over
// it: held off them it is not judged, otherwise it fails. Stand-ins in front of wine-run play the game that ends so,
// one of them first spinning for three seconds on one core at the idle policy beside a busy loop there.
TEST_F(WindowsGameE2E, AStartWithoutAWindowIsNotJudgedOnlyWhenTheGameWasStarved) {
    using ::testing::TestPartResult;
    const std::string Ends =
        "printf 'STATUS ERROR : @  MSG : Unable to create screen : Couldn'\\''t create window IN : "
        "Main\\r\\n\\n' >plimboapp.log; exit 1";
    struct Case {
        const char* Name;
        std::string Script; // for bash, whose arguments are wine-run's words and the program's
        TestPartResult::Type Verdict;
        const char* Reason;
    } Cases[] = {
        {"starved",
         "c=$(($(nproc) - 1)); taskset -c $c bash -c 'while :; do :; done' & b=$!; taskset -p -c $c $$ >/dev/null; "
         "chrt --idle -p 0 $$; while [ $SECONDS -lt 3 ]; do :; done; kill $b; " +
             Ends,
         TestPartResult::kSkip,
         "not judged: cannot judge the start: wine gave the game no window (\"Couldn't create window\"), and the "
         "program waited "},
        {"with-the-processor", Ends, TestPartResult::kFatalFailure, "the program ended with status 1"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TProgram P(Display, TestName() + "." + C.Name, Files());
        ::testing::TestPartResultArray Verdicts;
        InterceptVerdicts(Verdicts, [&] { Start(P, {"bash", "-c", C.Script, "bash"}); });
        ASSERT_EQ(Verdicts.size(), 1);
        const TestPartResult& Verdict = Verdicts.GetTestPartResult(0);
        EXPECT_EQ(Verdict.type(), C.Verdict) << Verdict.message();
        EXPECT_NE(std::string(Verdict.message()).find(C.Reason), std::string::npos) << Verdict.message();
    }
}

// The Windows game's exit status is judged by how far the game had got: its Unix process dying of SIGSEGV after the
// game reached its clean end (wine's own teardown) is not judged, and dying of it while the game still ran fails.
// Stand-ins in front of wine-run play the two: one faults once the game has ended with status 0, the other, told by
// SIGUSR1, kills the running game and faults.
TEST_F(WindowsGameE2E, AFaultAfterTheCleanEndIsNotJudgedAndACrashBeforeItFails) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        const char* Script; // for sh, whose arguments are wine-run's words and the program's
        bool CrashMidRun;
    } Cases[] = {
        {"after-the-clean-end", "\"$@\"; s=$?; [ $s -ne 0 ] || kill -SEGV $$; exit $s", false},
        {"mid-run", "\"$@\" & g=$!; trap 'kill -KILL $g; wait $g; kill -SEGV $$' USR1; wait $g", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TProgram P(Display, TestName() + "." + C.Name, Files());
        E2E_CALL(Start(P, {"sh", "-c", C.Script, "sh"}));
        E2E_ASSERT_WAIT(P, WaitForShot(P, "title", TitleShown));
        ::testing::TestPartResultArray Verdicts;
        InterceptVerdicts(Verdicts, [&] {
            if (C.CrashMidRun)
                kill(P.ProcessId(), SIGUSR1);
            else
                P.Key("Escape");
            E2E_CALL(ExpectCleanEnd(P));
        });
        EXPECT_EQ(P.ExitStatus(), 128 + SIGSEGV);
        bool Skipped = false, StatusFailed = false;
        std::string Messages;
        for (int I = 0; I < Verdicts.size(); ++I) {
            const TestPartResult& Verdict = Verdicts.GetTestPartResult(I);
            const std::string Message = Verdict.message();
            Messages += Message + "\n";
            Skipped = Skipped || Verdict.skipped();
            StatusFailed = StatusFailed || (Verdict.failed() && Message.find("Which is: 139") != std::string::npos);
        }
        if (C.CrashMidRun) {
            EXPECT_FALSE(Skipped) << Messages;
            EXPECT_TRUE(StatusFailed) << Messages;
        } else {
            ASSERT_EQ(Verdicts.size(), 1) << Messages;
            EXPECT_TRUE(Skipped) << Messages;
            EXPECT_NE(Messages.find("not judged: cannot judge the exit status: the program reached its clean end"),
                      std::string::npos)
                << Messages;
        }
    }
}

} // namespace
