// The harness's verdict on a wait that ran out, seen from outside: only a program that could not keep pace goes
// unjudged, and only under emulation.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/Screens.h"
#include "tests/e2e/TestName.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
