#pragma once
// Runs the real program on its own virtual display and drives it the way a person would.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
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

std::string RunCommand(const std::string& Command, int* ExitStatus = nullptr);
// Polls Condition every 50 ms until it holds or DeadlineMs passes; deadlines are generous on purpose.
bool WaitFor(const std::function<bool()>& Condition, int DeadlineMs = 20000);
// The monotonic clock in milliseconds, the one the swap trace is written in.
double NowMs();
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

// A scenario that cannot judge because the program could not keep pace fails with that reason. Under emulation
// that pace is the configuration's own (a few frames a second), not a passing load, and the scenario says it was
// not judged instead of failing. Used in a test's body (the skip returns from it).
#define E2E_CANNOT_JUDGE(Program, Reason)                                                                      \
    do {                                                                                                       \
        if ((Program).Emulated())                                                                              \
            GTEST_SKIP() << "not judged under emulation: " << Reason;                                         \
        FAIL() << Reason;                                                                                      \
    } while (0)

class TProgram {
public:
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
    // A command the program is started through, with its arguments (an emulator, wine): the program's path and
    // arguments follow it.
    void SetLauncher(const std::vector<std::string>& Command) { Launcher = Command; }
    // Whether the program runs under this build's emulator (the i386 program on a kernel without 32-bit support).
    bool Emulated() const { return !Launcher.empty() && Launcher == EmulatorLauncher(); }
    bool Start(const std::vector<std::string>& Args = {});
    // Waits until the window is mapped and the main loop entered, and keeps how long that took from Start.
    bool WaitStarted(int DeadlineMs = 120000);
    double StartMs() const { return StartedMs; }
    // How many times longer than on a quiet machine the start took, at least 1. A busy machine holds up
    // everything the program does about alike, so waits on the program's own progress stretch by it.
    double Slowness() const;
    int Deadline(int QuietMs) const { return static_cast<int>(QuietMs * Slowness()); }
    bool Running();
    // Waits for the process to end; false when it is still running at the deadline (what a quiet machine needs,
    // stretched by Slowness).
    bool WaitExit(int QuietMs = 20000);
    int ExitStatus() const { return Status; }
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
    // Records the time of every buffer swap; call before Start. SwapTimes gives those so far (NowMs clock).
    void TraceSwaps();
    std::vector<double> SwapTimes() const;
    // Frames drawn between two NowMs times, and a sentence for a scenario that could not judge because the
    // program drew (almost) nothing over that time, or went more than MaxGapMs without a frame when that is given:
    // a machine too busy to run it, not a fault of the program. Empty when the program kept drawing.
    int FramesBetween(double FromMs, double ToMs) const;
    std::string MachineStall(double FromMs, double ToMs, double MaxGapMs = 0) const;

    // Window of the program: 0 until it is mapped.
    unsigned long Window();
    bool WaitWindow(int QuietMs = 20000);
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
    std::map<std::string, std::string> Env;
    std::vector<std::string> Unset;
    int Pid = -1;
    int Status = -1;
    unsigned long WindowId = 0;
    double StartCalledMs = 0, StartedMs = 0;
};

std::string ArtifactDir(const std::string& TestName);
// Reads a PNG file as 8-bit RGB; an empty image when it cannot be read.
TImage ReadPng(const std::string& Path);
// Decodes an X window dump (ZPixmap, 24 or 32 bits per pixel) as 8-bit RGB; false when it cannot.
bool ParseXwd(const std::string& Data, TImage& Image);

} // namespace e2e
