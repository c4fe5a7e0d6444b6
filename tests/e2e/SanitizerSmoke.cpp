// A minute of random input against the real program: moves, clicks, Escape, tiny and large resizes, ended
// with a close request. scripts/test runs it against the ASan+UBSan build, where any sanitizer report or a
// status other than 0 fails it. Escape on the title ends the program; it is then started again, so that the
// whole minute is spent driving it and every start and end in between is checked as well.
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

using namespace e2e;

namespace {
const char* const kReportMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                    "runtime error:", "WARNING: AddressSanitizer"};

void ExpectCleanEnd(TProgram& P) {
    EXPECT_EQ(P.ExitStatus(), 0);
    const std::string err = P.StdErr();
    for (const char* mark : kReportMarks)
        EXPECT_EQ(err.find(mark), std::string::npos) << err;
    EXPECT_NE(P.Log().find("Terminating Application IN : Finalization\r\n\n"), std::string::npos) << P.Log();
}

void StartProgram(const TDisplay& Display, int Run, std::unique_ptr<TProgram>& P) {
    P = std::make_unique<TProgram>(Display, "SanitizerSmoke.run" + std::to_string(Run));
    // A report ends the program with a status of its own; its text lands in the program's stderr.
    // The preload keeps libGL and its driver mapped for the leak check; it and the harness's swap counter come
    // before the ASan runtime, which is harmless here because neither allocates.
    P->Preload(PLIMBO_KEEPLIBS_LIB);
    P->SetEnv("ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1:exitcode=86:verify_asan_link_order=0");
    P->SetEnv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1");
    P->SetEnv("LSAN_OPTIONS", std::string("print_suppressions=0:suppressions=") + PLIMBO_SOURCE_DIR +
                                  "/tests/e2e/sanitizer-leaks.supp");
    // Instrumented start-up is several times slower; the start's deadline allows for that and a busy machine.
    E2E_ASSERT_WAIT(*P, P->StartAndWait()) << P->StdErr();
}
} // namespace

TEST(SanitizerSmoke, AMinuteOfRandomInputEndsCleanly) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    std::mt19937 rng(26);
    auto pick = [&](int From, int To) { return From + static_cast<int>(rng() % static_cast<unsigned>(To - From + 1)); };

    int runs = 0, actions = 0;
    std::unique_ptr<TProgram> p;
    E2E_CALL(StartProgram(display, runs++, p));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (!p->Running()) {
            ExpectCleanEnd(*p);
            if (HasFailure())
                return;
            E2E_CALL(StartProgram(display, runs++, p));
        }
        const int roll = pick(0, 99);
        if (roll < 50) {
            p->MoveBy(pick(-150, 150), pick(-100, 100));
        } else if (roll < 72) {
            p->Click();
        } else if (roll < 76) {
            p->Key("Escape");
        } else if (roll < 84) {
            p->Resize(pick(1, 6), pick(1, 6));
        } else if (roll < 90) {
            p->Resize(pick(1500, 4000), pick(1200, 4000));
        } else {
            // An ordinary size with the pointer back over the window, so input reaches the game again.
            p->Resize(pick(300, 800), pick(400, 900));
            p->MoveTo(pick(10, 290), pick(10, 390));
        }
        ++actions;
        // Motion needs a pause before the next event to be seen on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(pick(100, 200)));
    }
    RecordProperty("actions", actions);
    RecordProperty("runs", runs);
    p->WindowShot("last");
    if (p->Running()) {
        p->SendCloseRequest();
        E2E_ASSERT_WAIT(*p, p->WaitExit()) << "after the close request";
    }
    ExpectCleanEnd(*p);
}
