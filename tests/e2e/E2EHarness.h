#pragma once
// Runs the real program on its own virtual display and drives it the way a person would.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The whole log of a run that started, played and quit without a fault.
inline constexpr const char* NormalLog = "STATUS INFO : @  MSG : Starting Application IN : Initialization\r\n\n"
                                         "STATUS INFO : @  MSG : Initializing data... IN : Main\r\n\n"
                                         "STATUS INFO : @  MSG : Initializing OpenGL... IN : Main\r\n\n"
                                         "STATUS INFO : @  MSG : Initializing audio... IN : Main\r\n\n"
                                         "STATUS INFO : @  MSG : Entering main loop... IN : Main\r\n\n"
                                         "STATUS INFO : @  MSG : Main loop leaved... IN : Main\r\n\n"
                                         "STATUS INFO : @  MSG : Terminating Application IN : Finalization\r\n\n";

// Runs a shell command and returns its standard output; its status is -1 when a signal ended it, and when it ran
// past the bound on a tool run (tests/support/ToolRun.h), which fails the test.
std::string RunCommand(const std::string& Command, int* ExitStatus = nullptr);
// Polls Condition every 50 ms until it holds or DeadlineMs passes; deadlines are generous on purpose. No wait
// outlasts the running scenario's time (ScenarioEndMs): there it gets one look.
bool WaitFor(const std::function<bool()>& Condition, int DeadlineMs = 20000);
// The monotonic clock in milliseconds, the one the swap trace is written in.
double NowMs();

// The running scenario's verdict must come before ctest's timeout for it ends the process with none. The build
// hands that timeout to the test as PLIMBO_TEST_TIMEOUT_SECONDS; the scenario's waits end by ScenarioEndMs (NowMs
// clock), which leaves a tenth of the timeout and 15 s for the verdict and the tidying after it. Infinity when the
// test runs without a timeout (started by hand).
double ScenarioEndMs();
// The sentence for a wait that the scenario's time cut short, empty while there is time left.
std::string ScenarioOutOfTime();
// Starts the running scenario's clock anew from PLIMBO_TEST_TIMEOUT_SECONDS, as the start of every test does.
void RestartScenarioClock();
std::string ReadFile(const std::string& Path);
// The command that this build's program runs through (an emulator for the i386 program on a kernel without
// 32-bit support), split into words; empty when it runs directly.
std::vector<std::string> EmulatorLauncher();

struct TImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
    const uint8_t* Pixel(int X, int Y) const { return &Rgb[(static_cast<size_t>(Y) * Width + X) * 3]; }
    // Mean colour of a rectangle, and the share of its pixels that differ from a colour by more than Tolerance.
    void Mean(int X0, int Y0, int X1, int Y1, double Out[3]) const;
    bool IsUniform(int X0, int Y0, int X1, int Y1, int Tolerance = 8) const;
    // Share of all pixels with a channel above 16: how much of a frame was drawn at all.
    double LitShare() const;
};

class TDisplay {
public:
    // Glx false leaves the server without OpenGL, as on a display that has none.
    TDisplay(int Width = 1280, int Height = 1024, bool Glx = true);
    ~TDisplay();
    TDisplay(const TDisplay&) = delete;
    TDisplay& operator=(const TDisplay&) = delete;
    std::string Name() const { return ":" + std::to_string(Number); }
    bool Ok() const { return Pid > 0; }

private:
    int Number = 0;
    int Pid = -1;
};

// How a wait on the program's own progress (its window, frames, shots, sound, log, end) came out. A miss says what
// was awaited and what was seen, and whether the program's pace alone explains it (OutOfPace): the program was
// still running but drew too few frames to get there, or the harness's looks at it came too far apart. There is no
// conversion to bool on purpose: every wait reaches a verdict through E2E_ASSERT_WAIT or E2E_EXPECT_WAIT.
struct [[nodiscard]] TWait {
    bool Met = true;
    bool OutOfPace = false;
    std::string Reason;
    // The thread that must make progress waited for a processor longer than it ran (TProgram::Missed): the machine's
    // doing anywhere.
    bool Starved = false;
    // A miss that the scenario itself found to be the machine's pace ("cannot judge: ...").
    static TWait Behind(const std::string& Why) { return {false, true, Why}; }
    // ... and one where the program could not get a processor ("cannot judge: the program waited ...").
    static TWait Starving(const std::string& Why) { return {false, true, Why, true}; }
};

// A miss's reason as the failure it is judged to be: a miss of pace that fails (natively, where the program was
// not starved) keeps its facts but not the words of a miss that is not judged.
inline std::string FailureReason(const TWait& Wait) {
    std::string Facts = Wait.Reason;
    for (const std::string Unjudged : {"cannot judge: ", "the machine could not keep up, "})
        if (Facts.rfind(Unjudged, 0) == 0)
            Facts.erase(0, Unjudged.size());
    if (!Wait.OutOfPace || Facts == Wait.Reason)
        return Wait.Reason;
    return "the program fell behind, and the machine did not starve it: " + Facts;
}

// The one verdict on a wait that ran out. A miss of pace is not judged when the program runs under emulation,
// whose pace is the configuration's own (a few frames a second), not a passing load; natively it fails with the
// reason, since a program that cannot keep up there is either faulty or on a machine too busy to tell, unless the
// program is known to have waited for a processor longer than it ran: then it is not judged natively either. Any
// other miss (the program ended, or kept drawing and still never got there) fails everywhere. Words streamed after the
// macro join a failure's message. The skip and the fatal failure return from the function they are in: a helper
// that judges waits is called through E2E_CALL.
#define E2E_JUDGE_WAIT_(Program, Wait, Fail)                                                                           \
    switch (0)                                                                                                         \
    case 0:                                                                                                            \
    default:                                                                                                           \
        if (const ::e2e::TWait E2eWait_ = (Wait); E2eWait_.Met)                                                        \
            ;                                                                                                          \
        else if (E2eWait_.OutOfPace && E2eWait_.Starved)                                                               \
            GTEST_SKIP() << "not judged: " << E2eWait_.Reason;                                                         \
        else if (E2eWait_.OutOfPace && (Program).Emulated())                                                           \
            GTEST_SKIP() << "not judged under emulation: " << E2eWait_.Reason;                                         \
        else                                                                                                           \
            Fail() << ::e2e::FailureReason(E2eWait_) << "\n"
#define E2E_ASSERT_WAIT(Program, Wait) E2E_JUDGE_WAIT_(Program, Wait, FAIL)
#define E2E_EXPECT_WAIT(Program, Wait) E2E_JUDGE_WAIT_(Program, Wait, ADD_FAILURE)
// A scenario's own finding that the program could not keep pace for what it checks, judged like a missed wait.
#define E2E_CANNOT_JUDGE(Program, Why)                                                                                 \
    do {                                                                                                               \
        E2E_ASSERT_WAIT(Program, ::e2e::TWait::Behind((::testing::Message() << Why).GetString()));                     \
    } while (0)
// ... and its finding that the program waited for a processor longer than it ran: not judged, natively too.
#define E2E_STARVED(Program, Why)                                                                                      \
    do {                                                                                                               \
        E2E_ASSERT_WAIT(Program, ::e2e::TWait::Starving((::testing::Message() << Why).GetString()));                   \
    } while (0)

// What some of the program's threads had of the processors since it started, from the kernel's scheduler
// statistics (/proc/PID/task/TID/schedstat): time on a processor and time runnable but waiting in a run queue for
// one, summed over those threads.
struct TProcessorTime {
    double RanMs = 0, WaitedMs = 0;
};
// A thread's figures as last seen, and when (NowMs) they last moved.
struct TThreadWatch {
    double RanMs = 0, WaitedMs = 0, SinceMs = 0;
};
// Over a span of SpanMs between two readings: a sentence saying how long the threads waited for a processor and
// how long they ran, when they waited longer than they ran and for half the span or more; else empty. A thread
// that sleeps most of the time waits a little for a processor at each wake-up, often longer than it then runs:
// only waits that took half the span held it up. Without a span (0) the waits are held against the runs alone.
std::string Starvation(const TProcessorTime& From, const TProcessorTime& To, double SpanMs = 0);

// The facts of a wait for the program that ran out while it still ran, for the verdict on it (JudgeMiss).
struct TMiss {
    std::string What; // what was awaited and what was seen
    double FromMs = 0, ToMs = 0;
    // This build's program: its frames are traced (Swaps, NowMs times) and the thread that draws is known, and
    // Readings are of that thread and the ones it waits on for each frame; else of all the program's threads.
    bool Traced = false;
    bool Emulated = false;
    std::vector<double> Swaps;
    double MaxGapMs = 0;      // the longest time without a frame that still counts as drawing, when given
    std::string HarnessStall; // the harness itself could not keep up, when not empty
    std::string OutOfTime;    // the scenario's time ran out, when not empty
    double StartedMs = 0;     // how long the start took, 0 while it has not ended
    // What the threads had had of the processors by each time (NowMs), in order, the last one taken at ToMs.
    std::vector<std::pair<double, TProcessorTime>> Readings;
};
// The reading that Readings (in order of time) held at AtMs: the last one taken by then, nothing before the first.
TProcessorTime ReadingAt(const std::vector<std::pair<double, TProcessorTime>>& Readings, double AtMs);
// The drawing thread's processor time without a frame that shows a program stuck rather than slow: a native
// frame takes a tenth of a second of it at most, one under emulation a second or two.
inline constexpr double StuckNativeMs = 1000, StuckEmulatedMs = 10000;
// The verdict on a missed wait (see TProgram::Missed).
TWait JudgeMiss(const TMiss& Miss);
// How many of the frames drawn at Swaps (NowMs times, in order) fall between two times.
int CountFrames(const std::vector<double>& Swaps, double FromMs, double ToMs);
// A sentence for a wait over which the program drew too few frames (under 5 a second, or more than MaxGapMs
// apart when that is given), from its frames' times and how long its start took (0: not over); empty when it
// kept drawing.
std::string FrameStall(const std::vector<double>& Swaps, double FromMs, double ToMs, double MaxGapMs, double StartedMs);

// Runs Scenario with this thread's test verdicts (failures, skips) kept in Verdicts rather than reported, for tests
// of the harness's own verdicts. A fatal failure or a skip returns from Scenario.
inline void InterceptVerdicts(::testing::TestPartResultArray& Verdicts, const std::function<void()>& Scenario) {
    ::testing::ScopedFakeTestPartResultReporter Reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &Verdicts);
    Scenario();
}

// Whether the running test is over: a fatal failure, or a wait that was not judged.
inline bool Ended() {
    if (::testing::Test::HasFatalFailure())
        return true;
    const ::testing::TestResult* Result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int I = 0; I < Result->total_part_count(); ++I)
        if (Result->GetTestPartResult(I).skipped())
            return true;
    return false;
}
// Runs a helper that judges waits, and ends the test with it.
#define E2E_CALL(Statement)                                                                                            \
    do {                                                                                                               \
        Statement;                                                                                                     \
        if (::e2e::Ended())                                                                                            \
            return;                                                                                                    \
    } while (0)

class TProgram {
public:
    // What a start may take: a busy machine, an emulator, wine making a prefix.
    static constexpr int StartDeadlineMs = 120000;

    // Copies the program into a fresh folder of its own, so its log and audio land there. Files names the program
    // first and then whatever must lie beside it (a DLL); empty means this build's plimboapp.
    TProgram(const TDisplay& Display, const std::string& TestName, const std::vector<std::string>& Files = {});
    ~TProgram();
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    void SetEnv(const std::string& Name, const std::string& Value) { Env[Name] = Value; }
    // Starts the program without the variable, DISPLAY included.
    void UnsetEnv(const std::string& Name) {
        Env.erase(Name);
        Unset.push_back(Name);
    }
    // Loads a library into the program ahead of its own (LD_PRELOAD), beside the harness's swap counter.
    void Preload(const std::string& Library) { Preloads.push_back(Library); }
    // A command the program is started through, with its arguments (an emulator, wine): the program's path and
    // arguments follow it. Emulator says that the program then runs at an emulator's pace (see E2E_ASSERT_WAIT);
    // the i386 program on a kernel without 32-bit support runs under the build's own emulator from the start.
    void SetLauncher(const std::vector<std::string>& Command, bool Emulator = false) {
        Launcher = Command;
        UnderEmulator = Emulator;
    }
    bool Emulated() const { return UnderEmulator; }
    bool Start(const std::vector<std::string>& Args = {});
    // Waits until the window is mapped and the main loop entered, and keeps how long that took from Start.
    TWait WaitStarted(int DeadlineMs = StartDeadlineMs);
    TWait StartAndWait(const std::vector<std::string>& Args = {});
    double StartMs() const { return StartedMs; }
    // How many times longer than on a quiet machine the start took, at least 1 (and 1 for a program other than
    // this build's, whose quiet start is not known). A busy machine holds up everything the program does about
    // alike, so waits on the program's own progress stretch by it.
    double Slowness() const;
    // What a quiet machine needs, stretched by Slowness; until the program has started, as long as a start may take.
    int Deadline(int QuietMs) const;
    bool Running();
    // Waits for the process to end within Deadline(QuietMs).
    TWait WaitExit(int QuietMs = 20000);
    int ExitStatus() const { return Status; }
    // What the threads a miss is judged by (see Missed) had of the processors so far (nothing once it has ended).
    TProcessorTime ProcessorTime() const;
    // ... and by AtMs (NowMs), from the readings the waits take every ProcessorReadingMs as they poll (Running):
    // the last one taken by then, or nothing at all before the first.
    TProcessorTime ProcessorTimeAt(double AtMs) const;
    static constexpr double ProcessorReadingMs = 100;
    // What the thread that feeds the sound (the one the audio callback runs on) had so far: nothing before the
    // callback first ran, and for a program whose threads are not traced.
    TProcessorTime SoundTime() const;
    // The id of the thread that draws, once it has swapped (0 before).
    int DrawingThread() const;
    // The program holds its threads' ids here (see SwapCounter.c).
    std::string ThreadsPath() const { return Dir + "/threads"; }
    // Hangs the frame loop in its buffer swap after Frames frames, blocked for good or spinning; call before Start.
    void HangSwaps(int Frames, bool Spin) {
        Env["PLIMBO_SWAP_HANG_AFTER"] = std::to_string(Frames);
        if (Spin)
            Env["PLIMBO_SWAP_HANG_SPIN"] = "1";
    }
    int ProcessId() const { return Pid; }
    // Waits within Deadline(QuietMs) until Condition holds, or the program ends; What says what a miss lacked.
    TWait Await(const std::string& What, const std::function<bool()>& Condition, int QuietMs = 20000);
    // The verdict on a wait begun at FromMs (NowMs) that ran out: What and what the program did meanwhile. The
    // program's pace explains the miss when it is still running and drew too few frames (or went more than
    // MaxGapMs without one, when given), when HarnessStall says the harness itself could not keep up, or when the
    // scenario's time ran out before the wait's own deadline. Such a miss is judged by the thread that must make
    // progress, the one that draws, with Mesa's rasteriser threads that it waits on for each frame:
    // - it ran seconds of processor time since its last frame (StuckNativeMs, StuckEmulatedMs): the program is
    //   stuck, not slow, and fails under emulation too;
    // - it waited for a processor longer than it ran, and for half the wait or more: the machine starved the
    //   program (TWait::Starved), not judged, natively too;
    // - else (it did not wait for a processor, as a frame loop blocked for good does not) a miss of pace: it fails
    //   natively and is not judged under emulation (E2E_ASSERT_WAIT).
    // The program's other threads do not count: they keep waking, and waiting for processors, while the one that
    // draws is stuck. A program whose frames are not traced (another build's, under wine) is judged by the
    // processor alone, all its threads but Mesa's: one that waited longer than it ran was starved; one that had
    // the processor and still did not get there fails. So does a program that kept drawing, starved or not.
    TWait Missed(const std::string& What, double FromMs, double MaxGapMs = 0, const std::string& HarnessStall = "");
    void Kill();

    std::string Folder() const { return Dir; }
    std::string LogPath() const { return Dir + "/plimboapp.log"; }
    std::string AudioPath() const { return Dir + "/audio.raw"; }
    std::string Log() const { return ReadFile(LogPath()); }
    // What the program wrote to stderr and stdout (kept as artefacts too).
    std::string StdErr() const { return ReadFile(Dir + "/stderr.txt"); }
    std::string StdOut() const { return ReadFile(Dir + "/stdout.txt"); }

    // Makes SDL's look-up of one OpenGL entry point answer none, as a driver without it would; call before Start.
    void HideGLEntry(const std::string& Entry);
    // Holds every buffer swap up by Ms, as a machine too busy to run the program would; call before Start.
    void SlowSwaps(int Ms) { Env["PLIMBO_SWAP_STALL_MS"] = std::to_string(Ms); }
    // The time of every buffer swap so far (NowMs clock): this build's program always has its swaps traced.
    std::vector<double> SwapTimes() const;
    // Frames drawn between two NowMs times, and a sentence for a scenario that could not judge because the
    // program drew (almost) nothing over that time, or went more than MaxGapMs without a frame when that is given:
    // a machine too busy to run it, not a fault of the program. Empty when the program kept drawing.
    int FramesBetween(double FromMs, double ToMs) const;
    std::string MachineStall(double FromMs, double ToMs, double MaxGapMs = 0) const;

    // Window of the program: 0 until it is mapped.
    unsigned long Window();
    TWait WaitWindow(int DeadlineMs = StartDeadlineMs);
    bool WindowSize(int& Width, int& Height);
    std::string WindowTitle();
    bool PointerPosition(int& X, int& Y);
    // Whether the cursor under the pointer shows anything: 1 it does, 0 it is blank (hidden), -1 unknown.
    int CursorShown();

    // Input through XTEST (xdotool); events need the pointer over the window.
    void Key(const std::string& Keys);
    void MoveBy(int Dx, int Dy);
    void MoveTo(int X, int Y);
    void Click(int Button = 1);
    void SendCloseRequest();
    void Resize(int Width, int Height);
    void Xdo(const std::string& Args);

    // Captures the root window; the PNG is kept as an artefact for people to look at.
    TImage Screenshot(const std::string& Name);
    TImage WindowShot(const std::string& Name);
    // A quick capture of the window for polling (no artefact); KeepShot stores one as a PNG artefact.
    TImage CaptureWindow();
    void KeepShot(const TImage& Shot, const std::string& Name);

private:
    const TDisplay& Display;
    std::string Name;
    std::string Dir;
    std::string Exe;
    std::vector<std::string> Launcher;
    bool UnderEmulator = false;
    std::map<std::string, std::string> Env;
    std::vector<std::string> Unset;
    std::vector<std::string> Preloads;
    bool Own = false; // this build's program: its quiet start is known and its swaps are traced
    // Each thread's figures as last read (see TThreadWatch).
    mutable std::map<int, TThreadWatch> Watches;
    // Readings of ProcessorTime as the waits poll, with their NowMs times.
    std::vector<std::pair<double, TProcessorTime>> Readings;
    // The ids of the thread that draws and of the one that feeds the sound, 0 while unknown.
    int ThreadOf(const char* Role) const;
    void ReadProcessor();
    int Pid = -1;
    int Status = -1;
    unsigned long WindowId = 0;
    double StartCalledMs = 0, StartedMs = 0;
};

std::string ArtifactDir(const std::string& TestName);
// Where a scenario that was not judged keeps its reasons, beside its artefacts, for scripts/test to report: made
// anew by each run of that scenario, so that a reason never outlives the run that gave it.
std::string NotJudgedPath(const std::string& TestName);
// Holds the running program off the processors, as a machine far busier than it can ask for would: every thread of
// it (but the thread Spared, an id, when given) on one core at the lowest priority, beside a busy loop of normal
// priority there (ForGood: at this process's priority, which a favoured process makes a hold of many seconds).
// Returns what undoes it; a process that may not raise priorities (not root) leaves the threads at the lowest.
std::function<void()> Starve(const TProgram& P, int Spared = 0, bool ForGood = false);
// Reads a PNG file as 8-bit RGB; an empty image when it cannot be read.
TImage ReadPng(const std::string& Path);
// Decodes an X window dump (ZPixmap, 24 or 32 bits per pixel) as 8-bit RGB; false when it cannot.
bool ParseXwd(const std::string& Data, TImage& Image);

} // namespace e2e
