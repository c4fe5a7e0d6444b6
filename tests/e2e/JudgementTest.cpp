// The harness's verdicts seen from outside: only a program that could not keep pace goes unjudged, under emulation,
// or natively where it waited for a processor longer than it ran.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/Screens.h"
#include "tests/e2e/StreamPace.h"
#include "tests/e2e/TestName.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

// Starts the program at nice -10 where this process may raise it (as root), so that a machine busy with other work
// still gives it what it asks: only the stand-ins of a test then hold it up. Threads and programs that it starts
// inherit the priority.
TWait StartFavoured(TProgram& P) {
    const int Before = getpriority(PRIO_PROCESS, 0);
    setpriority(PRIO_PROCESS, 0, -10);
    const bool Started = P.Start();
    setpriority(PRIO_PROCESS, 0, Before);
    if (!Started)
        return {false, false, "the program could not be started"};
    return P.WaitStarted();
}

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
        {"drawing-emulated", true, false, false, true, TestPartResult::kFatalFailure,
         "while the program kept drawing"},
    };
    // Where this build's program runs only under its emulator it can neither run natively nor keep pace, so the
    // cases that need either are the other builds' to check.
    const bool OnlyEmulated = !EmulatorLauncher().empty();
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
        {
            ::testing::ScopedFakeTestPartResultReporter Reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Verdicts);
            // Without a click the game screen never comes, and a held-up program shows nothing at all.
            [&] {
                E2E_ASSERT_WAIT(P, StartFavoured(P));
                const std::function<void()> Release = C.Starved ? Starve(P) : [] {};
                TWait Seen = P.Await("no game screen", [&] { return GameShown(P.CaptureWindow()); }, 2000);
                Release();
                E2E_ASSERT_WAIT(P, std::move(Seen));
            }();
        }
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
        {
            ::testing::ScopedFakeTestPartResultReporter Reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Verdicts);
            Scenario();
        }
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
                E2E_ASSERT_WAIT(P, StartFavoured(P));
                for (int I = 0; I < 4; ++I) {
                    const double From = NowMs();
                    E2E_ASSERT_WAIT(P, P.Await(
                                           "fewer than 60 frames",
                                           [&] { return P.FramesBetween(From, NowMs()) >= 60; }, 20000));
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

namespace {

std::vector<pid_t> ThreadsOf(const TProgram& P) {
    std::vector<pid_t> Threads;
    std::error_code Ec;
    for (const auto& Task : std::filesystem::directory_iterator("/proc/" + std::to_string(P.ProcessId()) + "/task", Ec))
        Threads.push_back(static_cast<pid_t>(std::stol(Task.path().filename().string())));
    return Threads;
}

// Raises every thread of the running program to nice -10 where this process may (as root); returns what undoes it.
std::function<void()> Favour(const TProgram& P) {
    const std::vector<pid_t> Threads = ThreadsOf(P);
    for (const pid_t Tid : Threads)
        setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), -10);
    return [Threads] {
        for (const pid_t Tid : Threads)
            setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), 0);
    };
}

} // namespace

// The stream's pace, judged from what the program got: one held off the processors by the machine is not judged,
// natively too; one that had them and still streamed too slowly (the disk driver told to sleep 60 ms after each
// 23 ms buffer) fails with that reason. The slow one runs at a raised priority where the test may raise it (as
// root), so that a machine busy with other scenarios still gives it what it asks.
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
        {
            ::testing::ScopedFakeTestPartResultReporter Reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Verdicts);
            [&] { E2E_CALL(PlayAndJudgeStreamPace(P, 5000, [&] { return C.Starved ? Starve(P) : Favour(P); })); }();
        }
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
        TProcessorTime Processor{1000, 500};
        for (int I = 0; I <= 50; ++I) {
            Looks.push_back({10000.0 + I * 100, static_cast<size_t>(Bytes), Processor});
            const bool Short = I >= 20 && I < 30;
            Bytes += (Short ? 0.4 : 1.1) * kBytesPerSecond / 10;
            const bool Starved = Short && C.StarvedThatSecond;
            Processor.RanMs += Starved ? 5 : 60;
            Processor.WaitedMs += Starved ? 90 : 10;
        }
        ASSERT_GT(Looks.back().Processor.RanMs - Looks.front().Processor.RanMs,
                  Looks.back().Processor.WaitedMs - Looks.front().Processor.WaitedMs);
        ::testing::TestPartResultArray Verdicts;
        {
            ::testing::ScopedFakeTestPartResultReporter Reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Verdicts);
            JudgeStreamPace(false, Looks, Swaps, 5000);
        }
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
