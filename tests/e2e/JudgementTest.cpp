// The harness's verdicts seen from outside: only a program that could not keep pace goes unjudged, under emulation,
// or natively where it waited for a processor longer than it ran.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/Screens.h"
#include "tests/e2e/StreamPace.h"
#include "tests/e2e/TestName.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

// Raises this thread to nice -20 where it may (as root) for as long as it lives, so that a machine busy with other
// work still gives the display, the program and the harness's own looks what they ask: only the stand-ins of a test
// then hold the program up. Programs started meanwhile inherit the priority.
class TFavoured {
public:
    TFavoured() : Before(getpriority(PRIO_PROCESS, 0)) { setpriority(PRIO_PROCESS, 0, -20); }
    ~TFavoured() { setpriority(PRIO_PROCESS, 0, Before); }
    TFavoured(const TFavoured&) = delete;
    TFavoured& operator=(const TFavoured&) = delete;

private:
    int Before;
};

// Whether a verdict other than the one expected is the machine's doing: the program was not judged because it
// waited for a processor longer than it ran.
bool StarvedByTheMachine(::testing::TestPartResult::Type Type, const std::string& Message) {
    return Type == ::testing::TestPartResult::kSkip && Message.find("for a processor") != std::string::npos;
}

// Holds the one verdict a row reached to the one it expects: its kind, its reason and, for a row starved on purpose,
// the processor figures. A verdict that the machine's own starving of the program explains instead is kept in
// MachineBusy and not held.
void ExpectVerdict(const ::testing::TestPartResult& Verdict, ::testing::TestPartResult::Type Expected,
                   const char* Reason, bool Starved, std::string& MachineBusy) {
    const std::string Message = Verdict.message();
    if (Expected != ::testing::TestPartResult::kSkip && StarvedByTheMachine(Verdict.type(), Message)) {
        MachineBusy = Message;
        return;
    }
    EXPECT_EQ(Verdict.type(), Expected) << Message;
    EXPECT_NE(Message.find(Reason), std::string::npos) << Message;
    // A failure is a verdict, and never says that it could not judge.
    if (Verdict.failed()) {
        EXPECT_EQ(Message.find("cannot judge"), std::string::npos) << Message;
    }
    if (Starved) {
        EXPECT_NE(Message.find("for a processor and ran"), std::string::npos) << Message;
    }
}

} // namespace

TEST(HarnessE2E, AWaitMissedForPaceIsNotJudgedOnlyUnderEmulationOrStarvedAndEveryOtherMissFails) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        bool Emulated; // started as under this build's emulator
        bool Slowed;   // every buffer swap held up far past the wait
        bool Starved;  // held off the processors during the wait
        bool Starts;   // false: the program ends at once (no video driver)
        TestPartResult::Type Verdict;
        const char* Reason; // in the verdict's message
    } Cases[] = {
        {"slowed-emulated", true, true, false, true, TestPartResult::kSkip,
         "not judged under emulation: cannot judge: the machine could not keep up, the program drew only 0 frames"},
        {"slowed-native", false, true, false, true, TestPartResult::kFatalFailure,
         "the program fell behind, and the machine did not starve it: the program drew only 0 frames"},
        {"starved-native", false, false, true, true, TestPartResult::kSkip,
         "not judged: cannot judge: the machine could not keep up, the program drew only "},
        {"ended-emulated", true, false, false, false, TestPartResult::kFatalFailure, "the program ended with status 1"},
        {"drawing-emulated", true, false, false, true, TestPartResult::kFatalFailure, "while the program kept drawing"},
    };
    // Where this build's program runs only under its emulator it can neither run natively nor keep pace, so the
    // cases that need either are the other builds' to check.
    const bool OnlyEmulated = !EmulatorLauncher().empty();
    const TFavoured Favoured;
    TDisplay Display(1280, 1024);
    ASSERT_TRUE(Display.Ok());
    std::string MachineBusy;
    for (const Case& C : Cases) {
        if (OnlyEmulated && (!C.Emulated || (!C.Slowed && C.Starts)))
            continue;
        SCOPED_TRACE(C.Name);
        TProgram P(Display, TestName() + "." + C.Name);
        // env starts the program as it is; declared an emulator, it has the harness judge the run as one under
        // qemu-i386.
        if (C.Emulated && !OnlyEmulated)
            P.SetLauncher({"env"}, true);
        if (C.Slowed)
            P.SlowSwaps(600000);
        if (!C.Starts)
            P.SetEnv("SDL_VIDEODRIVER", "bogus");
        ::testing::TestPartResultArray Verdicts;
        // Without a click the game screen never comes, and a held-up program shows nothing at all.
        InterceptVerdicts(Verdicts, [&] {
            E2E_ASSERT_WAIT(P, P.StartAndWait());
            const std::function<void()> Release = C.Starved ? Starve(P) : [] {};
            TWait Seen = P.Await(
                "no game screen", [&] { return GameShown(P.CaptureWindow()); }, 2000);
            Release();
            E2E_ASSERT_WAIT(P, std::move(Seen));
        });
        ASSERT_EQ(Verdicts.size(), 1);
        ExpectVerdict(Verdicts.GetTestPartResult(0), C.Verdict, C.Reason, C.Starved, MachineBusy);
    }
    if (!MachineBusy.empty())
        GTEST_SKIP() << "not judged: the machine held a program off the processors: " << MachineBusy;
}

namespace {

// The one verdict a scenario reached, if it reached one in time.
struct TVerdict {
    bool Came = false;
    ::testing::TestPartResult::Type Type = ::testing::TestPartResult::kSuccess;
    std::string Message;
};

// Runs Scenario in a process of its own under a timeout of Seconds, as ctest runs a test: handed the timeout the
// same way, and killed with the programs it started once the timeout passes.
TVerdict RunUnderTimeout(int Seconds, const std::function<void()>& Scenario) {
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return {};
    const pid_t Child = fork();
    if (Child == 0) {
        setpgid(0, 0);
        close(Pipe[0]);
        setenv("PLIMBO_TEST_TIMEOUT_SECONDS", std::to_string(Seconds).c_str(), 1);
        RestartScenarioClock();
        ::testing::TestPartResultArray Verdicts;
        InterceptVerdicts(Verdicts, Scenario);
        std::string Out;
        if (Verdicts.size() == 1)
            Out = std::to_string(static_cast<int>(Verdicts.GetTestPartResult(0).type())) + "\n" +
                  Verdicts.GetTestPartResult(0).message();
        else
            Out = "-1\n" + std::to_string(Verdicts.size()) + " verdicts";
        for (size_t Done = 0; Done < Out.size();) {
            const ssize_t N = write(Pipe[1], Out.data() + Done, Out.size() - Done);
            if (N <= 0)
                break;
            Done += static_cast<size_t>(N);
        }
        _exit(0);
    }
    close(Pipe[1]);
    if (Child < 0) {
        close(Pipe[0]);
        return {};
    }
    setpgid(Child, Child);
    const double End = NowMs() + Seconds * 1000.0;
    std::string In;
    bool Ended = false;
    for (double Now; !Ended && (Now = NowMs()) < End;) {
        pollfd Fd{Pipe[0], POLLIN, 0};
        if (poll(&Fd, 1, static_cast<int>(End - Now) + 1) <= 0)
            continue;
        char Buffer[4096];
        const ssize_t N = read(Pipe[0], Buffer, sizeof Buffer);
        if (N > 0)
            In.append(Buffer, static_cast<size_t>(N));
        else
            Ended = true;
    }
    kill(-Child, SIGKILL);
    waitpid(Child, nullptr, 0);
    close(Pipe[0]);
    TVerdict Verdict;
    const size_t Line = In.find('\n');
    if (!Ended || Line == std::string::npos)
        return Verdict;
    Verdict.Came = true;
    Verdict.Type = static_cast<::testing::TestPartResult::Type>(std::stoi(In.substr(0, Line)));
    Verdict.Message = In.substr(Line + 1);
    return Verdict;
}

} // namespace

// A scenario whose waits each end in time but together would outlast its timeout (a program far slower than the
// machine's usual pace: here its frames held up 200 ms each, four waits for 60 of them) still reaches its verdict
// inside the timeout: the wait that the scenario's time cuts short is a miss of pace, judged as one.
TEST(HarnessE2E, AScenarioWhoseWaitsAllRunLongEndsInsideItsTimeoutAsAMissOfPace) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        bool Emulated;
        TestPartResult::Type Verdict;
    } Cases[] = {
        {"emulated", true, TestPartResult::kSkip},
        {"native", false, TestPartResult::kFatalFailure},
    };
    const bool OnlyEmulated = !EmulatorLauncher().empty();
    const TFavoured Favoured;
    TDisplay Display(1280, 1024);
    ASSERT_TRUE(Display.Ok());
    std::string MachineBusy;
    for (const Case& C : Cases) {
        if (OnlyEmulated && !C.Emulated)
            continue;
        SCOPED_TRACE(C.Name);
        constexpr int TimeoutSeconds = 45;
        const TVerdict Verdict = RunUnderTimeout(TimeoutSeconds, [&] {
            TProgram P(Display, TestName() + "." + C.Name);
            if (C.Emulated && !OnlyEmulated)
                P.SetLauncher({"env"}, true);
            P.SlowSwaps(200);
            [&] {
                E2E_ASSERT_WAIT(P, P.StartAndWait());
                for (int I = 0; I < 4; ++I) {
                    const double From = NowMs();
                    E2E_ASSERT_WAIT(
                        P, P.Await(
                               "fewer than 60 frames", [&] { return P.FramesBetween(From, NowMs()) >= 60; }, 20000));
                }
            }();
        });
        ASSERT_TRUE(Verdict.Came) << "no verdict within the " << TimeoutSeconds << "-s timeout";
        EXPECT_NE(Verdict.Message.find("the scenario's time ran out"), std::string::npos) << Verdict.Message;
        if (C.Verdict != TestPartResult::kSkip && StarvedByTheMachine(Verdict.Type, Verdict.Message)) {
            MachineBusy = Verdict.Message;
            continue;
        }
        EXPECT_EQ(Verdict.Type, C.Verdict) << Verdict.Message;
    }
    if (!MachineBusy.empty())
        GTEST_SKIP() << "not judged: the machine held a program off the processors: " << MachineBusy;
}

// The stream's pace, judged from what the program got: one held off the processors by the machine is not judged,
// natively too; one that had them and still streamed too slowly (the disk driver told to sleep 60 ms after each
// 23 ms buffer) fails with that reason, although its sound thread, asleep most of the time, waits for a processor
// at each wake-up longer than it then runs.
TEST(HarnessE2E, AShortStreamIsNotJudgedOnlyWhenTheProgramWaitedForAProcessorLongerThanItRan) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        bool Starved;
        const char* DiskDelayMs;
        TestPartResult::Type Verdict;
        const char* Reason;
    } Cases[] = {
        {"starved", true, "20", TestPartResult::kSkip, "not judged: cannot judge: "},
        {"slow-with-the-processor", false, "60", TestPartResult::kNonFatalFailure,
         "of the full rate (at least 0.95 expected) while the program had the processor"},
    };
    // Where this build's program runs only under its emulator, it draws too few frames for the slow case's
    // verdict, which is the other builds' to check; a starved program is starved there too.
    const bool OnlyEmulated = !EmulatorLauncher().empty();
    const TFavoured Favoured;
    TDisplay Display(1280, 1024);
    ASSERT_TRUE(Display.Ok());
    std::string MachineBusy;
    for (const Case& C : Cases) {
        if (OnlyEmulated && !C.Starved)
            continue;
        SCOPED_TRACE(C.Name);
        TProgram P(Display, TestName() + "." + C.Name);
        P.SetEnv("SDL_DISKAUDIODELAY", C.DiskDelayMs);
        ::testing::TestPartResultArray Verdicts;
        // The sound's thread asks for little of a processor, and beside a busy loop of normal priority it still
        // gets what it asks for on a quiet machine: only a loop at the favoured priority holds it off.
        InterceptVerdicts(Verdicts, [&] {
            E2E_CALL(PlayAndJudgeStreamPace(P, 5000,
                                            [&] { return C.Starved ? Starve(P, 0, true) : std::function<void()>(); }));
        });
        ASSERT_EQ(Verdicts.size(), 1);
        // The machine itself may hold the slow program off the processors: that row then cannot be checked here.
        ExpectVerdict(Verdicts.GetTestPartResult(0), C.Verdict, C.Reason, C.Starved, MachineBusy);
    }
    if (!MachineBusy.empty())
        GTEST_SKIP() << "not judged: the machine held the slow program off the processors: " << MachineBusy;
}

// A watch of five seconds in which the stream came at 0.4 of its rate for one second and ran ahead of it otherwise,
// frames drawn throughout: that second is judged from what the program had of the processors over it, not over the
// whole watch. Starved there (though over the whole watch it ran more than it waited), it is not judged; with the
// processor, it fails.
TEST(HarnessE2E, AStreamShortForOneSecondIsJudgedByTheProcessorOverThatSecond) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        bool StarvedThatSecond;
        TestPartResult::Type Verdict;
        const char* Reason;
    } Cases[] = {
        {"starved", true, TestPartResult::kSkip, "not judged: cannot judge: its worst second, from 2 s, came at 0.4"},
        {"with-the-processor", false, TestPartResult::kNonFatalFailure,
         "its worst second, from 2 s, came at 0.4 of the full rate (at least 0.75 expected) while the program had"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<double> Swaps;
        for (double Ms = 8000; Ms <= 15300; Ms += 10)
            Swaps.push_back(Ms);
        std::vector<TPaceLook> Looks;
        double Bytes = 0;
        // The thread that draws waits for a processor throughout, as on a busy machine: only the sound's counts.
        TProcessorTime Drawing{1000, 500}, Sound{300, 200};
        for (int I = 0; I <= 50; ++I) {
            Looks.push_back({10000.0 + I * 100, static_cast<size_t>(Bytes), Drawing, Sound});
            const bool Short = I >= 20 && I < 30;
            Bytes += (Short ? 0.4 : 1.1) * kBytesPerSecond / 10;
            const bool Starved = Short && C.StarvedThatSecond;
            Sound.RanMs += Starved ? 5 : 60;
            Sound.WaitedMs += Starved ? 90 : 10;
            Drawing.RanMs += C.StarvedThatSecond ? 60 : 10;
            Drawing.WaitedMs += C.StarvedThatSecond ? 10 : 90;
        }
        ASSERT_GT(Looks.back().Sound.RanMs - Looks.front().Sound.RanMs,
                  Looks.back().Sound.WaitedMs - Looks.front().Sound.WaitedMs);
        ::testing::TestPartResultArray Verdicts;
        InterceptVerdicts(Verdicts, [&] { JudgeStreamPace(false, Looks, Swaps, 5000); });
        ASSERT_EQ(Verdicts.size(), 1);
        const std::string Message = Verdicts.GetTestPartResult(0).message();
        EXPECT_EQ(Verdicts.GetTestPartResult(0).type(), C.Verdict) << Message;
        EXPECT_NE(Message.find(C.Reason), std::string::npos) << Message;
    }
}

// A test that was not judged keeps its reasons beside its artefacts, for scripts/test; each run of it starts without
// the last run's. Here a process of the test's own records a skip as a scenario would; the file it leaves is the one
// the next run of this test must find gone at its start.
TEST(HarnessE2E, AReasonNotToJudgeIsKeptForTheTestAndGoneWhenItRunsAgain) {
    const std::string Path = NotJudgedPath(TestName());
    EXPECT_FALSE(std::filesystem::exists(Path)) << "the last run's reasons are still there";
    const pid_t Child = fork();
    if (Child == 0) {
        [] { GTEST_SKIP() << "not judged: a stand-in reason"; }();
        _exit(0);
    }
    ASSERT_GT(Child, 0);
    int Status = -1;
    waitpid(Child, &Status, 0);
    EXPECT_EQ(ReadFile(Path).find("not judged: a stand-in reason\n"), 0u) << ReadFile(Path);
}

// The verdict on a missed wait, from its facts: the frames drawn and what the threads it is judged by (the one that
// draws and Mesa's rasteriser threads; all but Mesa's for a program whose frames are not traced) had of the
// processors. Times are in ms from the wait's start; frames come every 10 ms over [FramesFrom, FramesTo].
TEST(HarnessE2E, AMissIsJudgedByWhatTheThreadThatDrawsHadOfTheProcessors) {
    enum TKind { Fails, Pace, Starved };
    struct TRead {
        double Ms, Ran, Waited;
    };
    struct Case {
        const char* Name;
        bool Traced, Emulated;
        double FramesFrom, FramesTo; // no frames when From > To
        double SpanMs, MaxGapMs;
        std::vector<TRead> Reads;
        const char* OutOfTime;
        const char* HarnessStall;
        TKind Kind;
        const char* Reason;
    } Cases[] = {
        // Drawing at pace: the machine's hold does not explain the miss, natively too.
        {"kept-drawing-while-starved",
         true,
         false,
         -1000,
         3000,
         3000,
         0,
         {{0, 0, 0}, {3000, 500, 2500}},
         "",
         "",
         Fails,
         "no game screen in 3 s, while the program kept drawing (301 frames); it ran 0.5 s and waited 2.5 s"},
        {"stalled-waiting-under-half-the-wait",
         true,
         false,
         -1000,
         -500,
         3000,
         0,
         {{0, 0, 0}, {3000, 400, 1490}},
         "",
         "",
         Pace,
         "cannot judge: the machine could not keep up, the program drew only 0 frames in 3 s"},
        {"stalled-waiting-half-the-wait",
         true,
         false,
         -1000,
         -500,
         3000,
         0,
         {{0, 0, 0}, {3000, 400, 1500}},
         "",
         "",
         Starved,
         "drew only 0 frames in 3 s, up to 3 s apart (it started in 0.7 s), the program waited 1.5 s for a "
         "processor and ran 0.4 s; no game screen"},
        {"stalled-waiting-as-long-as-it-ran",
         true,
         false,
         -1000,
         -500,
         1500,
         0,
         {{0, 0, 0}, {1500, 900, 900}},
         "",
         "",
         Pace,
         "drew only 0 frames"},
        // A frame loop that spins: stuck, however long it also waited.
        {"spinning",
         true,
         false,
         -1000,
         -500,
         3000,
         0,
         {{0, 0, 0}, {3000, 1000, 2000}},
         "",
         "",
         Fails,
         "the program is stuck: the thread that draws ran 1 s and drew no frame in 3 s; no game screen"},
        {"spinning-under-a-second",
         true,
         false,
         -1000,
         -500,
         3000,
         0,
         {{0, 0, 0}, {3000, 990, 100}},
         "",
         "",
         Pace,
         "drew only 0 frames"},
        {"running-mostly-before-its-last-frame",
         true,
         false,
         -1000,
         2000,
         3000,
         500,
         {{0, 0, 0}, {1950, 1900, 50}, {3000, 2850, 100}},
         "",
         "",
         Pace,
         "frames in 3 s, up to 1 s apart"},
        // Only readings taken after the last frame count: the one before it may come from long before.
        {"drew-after-the-last-reading",
         true,
         false,
         -1000,
         500,
         3000,
         1000,
         {{0, 0, 0}, {3000, 1500, 0}},
         "",
         "",
         Pace,
         "up to 2.5 s apart"},
        {"never-drew",
         true,
         false,
         1,
         0,
         3000,
         0,
         {{0, 0, 0}, {3000, 2900, 0}},
         "",
         "",
         Pace,
         "drew only 0 frames in 3 s"},
        {"spinning-emulated",
         true,
         true,
         -1000,
         -500,
         12000,
         0,
         {{0, 0, 0}, {12000, 10000, 500}},
         "",
         "",
         Fails,
         "the program is stuck: the thread that draws ran 10 s"},
        {"spinning-emulated-under-ten-seconds",
         true,
         true,
         -1000,
         -500,
         12000,
         0,
         {{0, 0, 0}, {12000, 9900, 500}},
         "",
         "",
         Pace,
         "drew only 0 frames"},
        // The figures over the wait come from the last reading taken by its start.
        {"ran-before-the-wait",
         true,
         false,
         -1000,
         -500,
         3000,
         0,
         {{-2000, 0, 0}, {-100, 5000, 0}, {100, 5050, 50}, {3000, 5400, 2000}},
         "",
         "",
         Starved,
         "the program waited 2 s for a processor and ran 0.4 s"},
        {"out-of-time",
         true,
         false,
         -1000,
         3000,
         3000,
         0,
         {{0, 0, 0}, {3000, 2000, 100}},
         "cannot judge: the scenario's time ran out",
         "",
         Pace,
         "cannot judge: the scenario's time ran out (the program started in 0.7"},
        {"harness-stalled",
         true,
         false,
         -1000,
         3000,
         3000,
         0,
         {{0, 0, 0}, {3000, 2000, 100}},
         "",
         "cannot judge: the harness's looks came 2 s apart",
         Pace,
         "cannot judge: the harness's looks came 2 s apart"},
        // Without frames, the processor alone.
        {"untraced-starved",
         false,
         false,
         1,
         0,
         3000,
         0,
         {{0, 0, 0}, {3000, 500, 2000}},
         "",
         "",
         Starved,
         "cannot judge: the machine could not keep up, the program waited 2 s for a processor and ran 0.5 s"},
        {"untraced-with-the-processor",
         false,
         false,
         1,
         0,
         3000,
         0,
         {{0, 0, 0}, {3000, 2000, 500}},
         "",
         "",
         Fails,
         "no game screen in 3 s; it ran 2 s and waited 0.5 s for a processor"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        constexpr double From = 100000;
        TMiss M;
        M.What = "no game screen";
        M.FromMs = From;
        M.ToMs = From + C.SpanMs;
        M.Traced = C.Traced;
        M.Emulated = C.Emulated;
        if (C.Traced)
            for (double Ms = C.FramesFrom; Ms <= C.FramesTo; Ms += 10)
                M.Swaps.push_back(From + Ms);
        M.MaxGapMs = C.MaxGapMs;
        M.HarnessStall = C.HarnessStall;
        M.OutOfTime = C.OutOfTime;
        M.StartedMs = 700;
        for (const TRead& R : C.Reads)
            M.Readings.emplace_back(From + R.Ms, TProcessorTime{R.Ran, R.Waited});
        const TWait Verdict = JudgeMiss(M);
        EXPECT_FALSE(Verdict.Met);
        EXPECT_EQ(Verdict.OutOfPace, C.Kind != Fails) << Verdict.Reason;
        EXPECT_EQ(Verdict.Starved, C.Kind == Starved) << Verdict.Reason;
        EXPECT_NE(Verdict.Reason.find(C.Reason), std::string::npos) << Verdict.Reason;
    }
}

// The processor figures over a wait are only as fine as the readings the waits take as they poll: each is at most
// a reading's interval old (and never one taken after it). Here against readings of the test's own, taken just
// after the harness's, of a program that runs all the time (its frame loop never sleeps).
TEST(HarnessE2E, TheProcessorFiguresAtAnyTimeAreAtMostATenthOfASecondOld) {
    const TFavoured Favoured;
    TDisplay Display(1280, 1024);
    ASSERT_TRUE(Display.Ok());
    TProgram P(Display, TestName());
    E2E_ASSERT_WAIT(P, P.StartAndWait());
    std::vector<std::pair<double, TProcessorTime>> Own;
    const double Start = NowMs();
    while (NowMs() - Start < 2000 && P.Running()) {
        Own.emplace_back(NowMs(), P.ProcessorTime());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(P.Running());
    // The harness's figure at each of the test's times lies between the test's own then and 150 ms before.
    int Late = 0;
    for (const auto& [Ms, Time] : Own) {
        if (Ms - Start < 200)
            continue;
        const TProcessorTime At = P.ProcessorTimeAt(Ms), Before = ReadingAt(Own, Ms - 150);
        EXPECT_LE(At.RanMs, Time.RanMs);
        // The test's reading comes a moment after the harness's: a few ms of running between them are not lateness.
        if (At.RanMs + 5 < Before.RanMs)
            ++Late;
    }
    EXPECT_EQ(Late, 0) << "of " << Own.size() << " looks";
    P.Kill();
}

namespace {

// Waits until a program told to hang after 10 frames (TProgram::HangSwaps) has: its frames drawn, none for half a
// second.
TWait AwaitHang(TProgram& P) {
    return P.Await("no hang after 10 frames", [&] {
        const std::vector<double> Swaps = P.SwapTimes();
        return Swaps.size() >= 10 && NowMs() - Swaps.back() > 500;
    });
}

} // namespace

// The kernel adds a wait for a processor to a thread's figures when the wait ends: a program held off for good (its
// threads at the lowest priority beside a busy loop at the highest) shows its waits while they last all the same.
// Its frame loop spins in the swap, so that the thread that draws waits for nothing but a processor (not for a lock
// that another thread, held off too, holds).
TEST(HarnessE2E, AWaitForAProcessorCountsWhileItLasts) {
    const TFavoured Favoured;
    if (getpriority(PRIO_PROCESS, 0) != -20)
        GTEST_SKIP() << "not judged: only a process that may raise priorities (root) can hold a program off for good";
    TDisplay Display(1280, 1024);
    ASSERT_TRUE(Display.Ok());
    TProgram P(Display, TestName());
    P.HangSwaps(10, true);
    E2E_ASSERT_WAIT(P, P.StartAndWait());
    E2E_ASSERT_WAIT(P, AwaitHang(P));
    const std::function<void()> Release = Starve(P, 0, true);
    const TProcessorTime From = P.ProcessorTime();
    const double FromMs = NowMs();
    // Looked at as the waits look, every tenth of a second, so that a wait is seen to start soon after it does.
    WaitFor([&] { return !P.Running(); }, 1500);
    const TProcessorTime To = P.ProcessorTime();
    const double SpanMs = NowMs() - FromMs;
    Release();
    EXPECT_GE(To.WaitedMs - From.WaitedMs, SpanMs - 300) << "ran " << To.RanMs - From.RanMs << " ms";
    P.Kill();
}

// A frame loop that hangs after a few frames, blocked for good or spinning, while the program's other threads keep
// waking and waiting for processors (held off them on purpose, as on a machine far busier than they ask for): the
// program fails, at every load. It is not judged only where the thread that draws itself waited for a processor
// longer than it ran, as a spinning loop held off the processors with the rest does (it cannot be told from a slow
// one); a blocked one never waits for a processor, so it fails held off too. Under emulation, a loop that spun
// seconds without a frame is stuck, not slow.
TEST(HarnessE2E, AHungFrameLoopFailsAtEveryLoadAndIsNotJudgedOnlyWhenItsOwnThreadWasHeldOff) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        bool Spin;
        bool DrawingHeldOff; // the thread that draws held off the processors with the rest
        bool Emulated;
        TestPartResult::Type Verdict;
        const char* Reason;
    } Cases[] = {
        {"blocked", false, false, false, TestPartResult::kFatalFailure, "the program drew only 0 frames"},
        {"spinning", true, false, false, TestPartResult::kFatalFailure, "the program is stuck: the thread that draws"},
        {"blocked-held-off", false, true, false, TestPartResult::kFatalFailure, "the program drew only 0 frames"},
        {"spinning-held-off", true, true, false, TestPartResult::kSkip, "for a processor and ran"},
        {"spinning-emulated", true, false, true, TestPartResult::kFatalFailure,
         "the program is stuck: the thread that draws"},
        {"spinning-emulated-held-off", true, true, true, TestPartResult::kSkip, "for a processor and ran"},
    };
    const bool OnlyEmulated = !EmulatorLauncher().empty();
    const TFavoured Favoured;
    TDisplay Display(1280, 1024);
    ASSERT_TRUE(Display.Ok());
    std::string MachineBusy;
    for (const Case& C : Cases) {
        if (OnlyEmulated && !C.Emulated)
            continue;
        SCOPED_TRACE(C.Name);
        TProgram P(Display, TestName() + "." + C.Name);
        if (C.Emulated && !OnlyEmulated)
            P.SetLauncher({"env"}, true);
        P.HangSwaps(10, C.Spin);
        ::testing::TestPartResultArray Verdicts;
        InterceptVerdicts(Verdicts, [&] {
            E2E_ASSERT_WAIT(P, P.StartAndWait());
            // Held off once the loop has hung (its frames drawn, none for half a second), so that a loop held
            // off with the rest is held off hung.
            E2E_ASSERT_WAIT(P, AwaitHang(P));
            const std::function<void()> Release = Starve(P, C.DrawingHeldOff ? 0 : P.DrawingThread());
            // Under emulation, 15 s of the test's clock whatever the start took (the wait stretches by it): long
            // enough for a spinning loop to run ten seconds.
            const int QuietMs = C.Emulated ? static_cast<int>(15000 / P.Slowness()) : 3000;
            TWait Seen = P.Await(
                "no game screen", [&] { return GameShown(P.CaptureWindow()); }, QuietMs);
            Release();
            E2E_ASSERT_WAIT(P, std::move(Seen));
        });
        ASSERT_EQ(Verdicts.size(), 1);
        ExpectVerdict(Verdicts.GetTestPartResult(0), C.Verdict, C.Reason, false, MachineBusy);
    }
    if (!MachineBusy.empty())
        GTEST_SKIP() << "not judged: the machine held a program off the processors: " << MachineBusy;
}

// A scenario's waits end before ctest's timeout by a tenth of it and 15 s, but never before half of it: at the
// suite's real 600 s they have 525 s, at 100 s 75 s, at 20 s 10 s; without a timeout, no end.
TEST(HarnessE2E, AScenarioHasItsTimeoutLessATenthAnd15SecondsAndAtLeastHalfOfIt) {
    const char* Before = std::getenv("PLIMBO_TEST_TIMEOUT_SECONDS");
    const std::string Kept = Before ? Before : "";
    const struct {
        const char* Timeout;
        double Seconds; // what the waits have
    } Cases[] = {{"600", 525}, {"100", 75}, {"20", 10}, {"0", INFINITY}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Timeout);
        setenv("PLIMBO_TEST_TIMEOUT_SECONDS", C.Timeout, 1);
        RestartScenarioClock();
        const double Now = NowMs();
        if (std::isinf(C.Seconds)) {
            EXPECT_TRUE(std::isinf(ScenarioEndMs()));
            continue;
        }
        EXPECT_NEAR((ScenarioEndMs() - Now) / 1000, C.Seconds, 0.5);
        EXPECT_EQ(ScenarioOutOfTime(), "");
    }
    if (Before)
        setenv("PLIMBO_TEST_TIMEOUT_SECONDS", Kept.c_str(), 1);
    else
        unsetenv("PLIMBO_TEST_TIMEOUT_SECONDS");
    RestartScenarioClock();
}
