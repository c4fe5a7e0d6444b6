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

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace e2e;

TEST(HarnessE2E, AWaitMissedForPaceIsNotJudgedOnlyUnderEmulationAndEveryOtherMissFails) {
    using ::testing::TestPartResult;
    struct Case {
        const char* Name;
        bool Emulated; // started as under this build's emulator
        bool Slowed;   // every buffer swap held up far past the wait
        bool Starts;   // false: the program ends at once (no video driver)
        TestPartResult::Type Verdict;
        const char* Reason; // in the verdict's message
    } Cases[] = {
        {"slowed-emulated", true, true, true, TestPartResult::kSkip,
         "not judged under emulation: cannot judge: the machine could not keep up, the program drew only 0 frames"},
        {"slowed-native", false, true, true, TestPartResult::kFatalFailure,
         "cannot judge: the machine could not keep up, the program drew only 0 frames"},
        {"ended-emulated", true, false, false, TestPartResult::kFatalFailure, "the program ended with status 1"},
        {"drawing-emulated", true, false, true, TestPartResult::kFatalFailure, "while the program kept drawing"},
    };
    // Where this build's program runs only under its emulator it can neither run natively nor keep pace, so the
    // cases that need either are the other builds' to check.
    const bool OnlyEmulated = !EmulatorLauncher().empty();
    TDisplay Display(1280, 1024);
    ASSERT_TRUE(Display.Ok());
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
                E2E_ASSERT_WAIT(P, P.StartAndWait());
                E2E_ASSERT_WAIT(P, P.Await(
                                       "no game screen", [&] { return GameShown(P.CaptureWindow()); }, 2000));
            }();
        }
        ASSERT_EQ(Verdicts.size(), 1);
        const TestPartResult& Verdict = Verdicts.GetTestPartResult(0);
        EXPECT_EQ(Verdict.type(), C.Verdict) << Verdict.message();
        EXPECT_NE(std::string(Verdict.message()).find(C.Reason), std::string::npos) << Verdict.message();
    }
}

namespace {

std::vector<pid_t> ThreadsOf(const TProgram& P) {
    std::vector<pid_t> Threads;
    std::error_code Ec;
    for (const auto& Task : std::filesystem::directory_iterator("/proc/" + std::to_string(P.ProcessId()) + "/task", Ec))
        Threads.push_back(static_cast<pid_t>(std::stol(Task.path().filename().string())));
    return Threads;
}

// Holds the running program off the processors, as a machine far busier than it can ask for would: every thread of
// it on one core at the idle policy, beside a busy loop of normal priority there. Returns what undoes it.
std::function<void()> Starve(const TProgram& P) {
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    if (sched_getaffinity(0, sizeof Allowed, &Allowed) != 0)
        return [] {};
    int Core = -1;
    for (int C = 0; C < CPU_SETSIZE; ++C)
        if (CPU_ISSET(C, &Allowed))
            Core = C;
    cpu_set_t One;
    CPU_ZERO(&One);
    CPU_SET(Core, &One);
    const pid_t Busy = fork();
    if (Busy == 0) {
        sched_setaffinity(0, sizeof One, &One);
        for (;;)
            __asm__ __volatile__("");
    }
    const std::vector<pid_t> Threads = ThreadsOf(P);
    const sched_param Param{};
    for (const pid_t Tid : Threads) {
        sched_setaffinity(Tid, sizeof One, &One);
        sched_setscheduler(Tid, SCHED_IDLE, &Param);
    }
    return [Busy, Threads, Allowed, Param] {
        for (const pid_t Tid : Threads) {
            sched_setscheduler(Tid, SCHED_OTHER, &Param);
            sched_setaffinity(Tid, sizeof Allowed, &Allowed);
        }
        if (Busy > 0) {
            kill(Busy, SIGKILL);
            waitpid(Busy, nullptr, 0);
        }
    };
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
        const TestPartResult& Verdict = Verdicts.GetTestPartResult(0);
        const std::string Message = Verdict.message();
        // The machine itself may hold the slow program off the processors: that row then cannot be checked here.
        if (!C.Starved && Verdict.type() == TestPartResult::kSkip &&
            Message.find("for a processor") != std::string::npos) {
            MachineBusy = Message;
            continue;
        }
        EXPECT_EQ(Verdict.type(), C.Verdict) << Message;
        EXPECT_NE(Message.find(C.Reason), std::string::npos) << Message;
        if (C.Starved) {
            EXPECT_NE(Message.find("for a processor and ran"), std::string::npos) << Message;
        }
    }
    if (!MachineBusy.empty())
        GTEST_SKIP() << "not judged: the machine held the slow program off the processors: " << MachineBusy;
}
