#include "tests/e2e/E2EHarness.h"
#include "tests/support/ToolRun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace e2e {

std::string RunCommand(const std::string& Command, int* ExitStatus) {
    return RunShell(Command, ExitStatus);
}

bool WaitFor(const std::function<bool()>& Condition, int DeadlineMs) {
    const double End = std::min(NowMs() + DeadlineMs, ScenarioEndMs());
    for (;;) {
        if (Condition())
            return true;
        if (NowMs() >= End)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// The running scenario's clock: from its start, with the timeout it runs under (0: none).
struct TScenarioClock {
    double StartMs = NowMs();
    double TimeoutMs = 0;
    void Restart() {
        StartMs = NowMs();
        const char* Seconds = std::getenv("PLIMBO_TEST_TIMEOUT_SECONDS");
        TimeoutMs = Seconds ? std::atof(Seconds) * 1000 : 0;
    }
};
TScenarioClock& Clock() {
    static TScenarioClock Instance = [] {
        TScenarioClock C;
        C.Restart();
        return C;
    }();
    return Instance;
}

// A skip's message as one line for scripts/test: its own lines joined, then the notes of SCOPED_TRACE that
// GoogleTest adds below "Google Test trace:", each without the source path and line it starts with.
std::string OneLineReason(const std::string& Message) {
    const std::string TraceHead = "\nGoogle Test trace:\n";
    const size_t Trace = Message.find(TraceHead);
    std::string Out, Notes;
    std::istringstream Own(Message.substr(0, Trace));
    for (std::string Line; std::getline(Own, Line);)
        if (!Line.empty())
            Out += (Out.empty() ? "" : " ") + Line;
    if (Trace == std::string::npos)
        return Out;
    std::istringstream Traced(Message.substr(Trace + TraceHead.size()));
    for (std::string Line; std::getline(Traced, Line);)
        if (const size_t Note = Line.find(": "); Note != std::string::npos)
            Notes += (Notes.empty() ? "" : ", ") + Line.substr(Note + 2);
    return Notes.empty() ? Out : Out + " (" + Notes + ")";
}

// Restarts the clock for each test, and keeps the reasons of a test that was not judged where scripts/test reads
// them (ctest's own log of the run is emptied by any other ctest in the same folder meanwhile).
class TScenarioListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& Info) override {
        Clock().Restart();
        // The name is kept here: a result is reported with GoogleTest's lock held, which asking for it again takes.
        Test = std::string(Info.test_suite_name()) + "." + Info.name();
        std::error_code Ec;
        fs::remove(NotJudgedPath(Test), Ec);
    }
    void OnTestPartResult(const ::testing::TestPartResult& Result) override {
        if (Result.skipped() && !Test.empty())
            std::ofstream(NotJudgedPath(Test), std::ios::app) << OneLineReason(Result.message()) << "\n";
    }
    void OnTestEnd(const ::testing::TestInfo&) override { Test.clear(); }
    std::string Test;
};
[[maybe_unused]] const bool ListenerAdded = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TScenarioListener);
    return true;
}();

} // namespace

double ScenarioEndMs() {
    const TScenarioClock& C = Clock();
    if (C.TimeoutMs <= 0)
        return std::numeric_limits<double>::infinity();
    return C.StartMs + std::max(C.TimeoutMs / 2, C.TimeoutMs - C.TimeoutMs / 10 - 15000);
}

std::string ScenarioOutOfTime() {
    const double End = ScenarioEndMs();
    if (NowMs() < End)
        return "";
    std::ostringstream Out;
    Out << "cannot judge: the scenario's time ran out, its waits reached the end of the "
        << (End - Clock().StartMs) / 1000 << " s they have before its " << Clock().TimeoutMs / 1000 << "-s timeout";
    return Out.str();
}

void RestartScenarioClock() {
    Clock().Restart();
}

std::string ReadFile(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void TImage::Mean(int X0, int Y0, int X1, int Y1, double Out[3]) const {
    double sum[3] = {0, 0, 0};
    size_t count = 0;
    for (int y = Y0; y < Y1; ++y)
        for (int x = X0; x < X1; ++x) {
            const uint8_t* p = Pixel(x, y);
            for (int c = 0; c < 3; ++c)
                sum[c] += p[c];
            ++count;
        }
    for (int c = 0; c < 3; ++c)
        Out[c] = count ? sum[c] / static_cast<double>(count) : 0;
}

bool TImage::IsUniform(int X0, int Y0, int X1, int Y1, int Tolerance) const {
    const uint8_t* first = Pixel(X0, Y0);
    for (int y = Y0; y < Y1; ++y)
        for (int x = X0; x < X1; ++x) {
            const uint8_t* p = Pixel(x, y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(p[c] - first[c]) > Tolerance)
                    return false;
        }
    return true;
}

double TImage::LitShare() const {
    size_t lit = 0;
    for (size_t i = 0; i + 2 < Rgb.size(); i += 3)
        if (Rgb[i] > 16 || Rgb[i + 1] > 16 || Rgb[i + 2] > 16)
            ++lit;
    return Rgb.empty() ? 0 : static_cast<double>(lit) / static_cast<double>(Rgb.size() / 3);
}

std::string ArtifactDir(const std::string& TestName) {
    std::string dir = std::string(PLIMBO_BINARY_DIR "/e2e-artifacts/") + TestName;
    fs::create_directories(dir);
    return dir;
}

std::string NotJudgedPath(const std::string& TestName) {
    return ArtifactDir(TestName) + "/not-judged.txt";
}

TImage ReadPng(const std::string& Path) {
    TImage img;
    std::string size = RunCommand("identify -format '%w %h' '" + Path + "' 2>/dev/null");
    if (std::sscanf(size.c_str(), "%d %d", &img.Width, &img.Height) != 2)
        return TImage();
    std::string raw = RunCommand("convert '" + Path + "' -background black -alpha remove -depth 8 rgb:- 2>/dev/null");
    if (raw.size() != static_cast<size_t>(img.Width) * img.Height * 3)
        return TImage();
    img.Rgb.assign(raw.begin(), raw.end());
    return img;
}

bool ParseXwd(const std::string& Data, TImage& Image) {
    Image = TImage();
    auto U32 = [&](size_t At) -> uint32_t {
        const auto* P = reinterpret_cast<const uint8_t*>(Data.data()) + At;
        return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | P[3];
    };
    if (Data.size() < 100 || U32(4) != 7 || U32(8) != 2)
        return false;
    const uint32_t Width = U32(16), Height = U32(20), LsbFirst = U32(28) == 0, Bits = U32(44), Line = U32(48);
    const uint32_t Masks[3] = {U32(56), U32(60), U32(64)};
    const uint64_t Pixels = uint64_t(U32(0)) + uint64_t(U32(76)) * 12;
    if ((Bits != 24 && Bits != 32) || Width == 0 || Height == 0 || Width > 16384 || Height > 16384 ||
        uint64_t(Line) < uint64_t(Width) * (Bits / 8) || Pixels + uint64_t(Line) * Height > Data.size())
        return false;
    Image.Width = static_cast<int>(Width);
    Image.Height = static_cast<int>(Height);
    Image.Rgb.resize(size_t(Width) * Height * 3);
    const auto* Base = reinterpret_cast<const uint8_t*>(Data.data()) + Pixels;
    for (uint32_t Y = 0; Y < Height; ++Y)
        for (uint32_t X = 0; X < Width; ++X) {
            const uint8_t* P = Base + size_t(Y) * Line + size_t(X) * (Bits / 8);
            uint32_t V = 0;
            for (uint32_t K = 0; K < Bits / 8; ++K)
                V |= uint32_t(P[K]) << (8 * (LsbFirst ? K : Bits / 8 - 1 - K));
            for (int C = 0; C < 3; ++C) {
                uint32_t M = Masks[C];
                if (M == 0)
                    continue;
                int Shift = 0;
                while (!((M >> Shift) & 1))
                    ++Shift;
                const uint32_t Max = M >> Shift;
                Image.Rgb[(size_t(Y) * Width + X) * 3 + C] = uint8_t(((V & M) >> Shift) * 255 / Max);
            }
        }
    return true;
}

std::vector<std::string> EmulatorLauncher() {
#ifdef PLIMBO_PROGRAM_LAUNCHER
    std::istringstream in(PLIMBO_PROGRAM_LAUNCHER);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
#else
    return {};
#endif
}

TDisplay::TDisplay(int Width, int Height, bool Glx) {
    // Each test gets a display of its own so tests can run side by side.
    for (int attempt = 0; attempt < 40 && Pid < 0; ++attempt) {
        int n = 200 + static_cast<int>((getpid() * 7 + attempt * 13) % 700);
        if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            continue;
        std::string screen = std::to_string(Width) + "x" + std::to_string(Height) + "x24";
        int pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", 1);
            dup2(null, 1);
            dup2(null, 2);
            std::string disp = ":" + std::to_string(n);
            execlp("Xvfb", "Xvfb", disp.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                   Glx ? "+extension" : "-extension", "GLX", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string disp = ":" + std::to_string(n);
        bool up = WaitFor(
            [&] {
                int st = 0;
                if (waitpid(pid, &st, WNOHANG) == pid)
                    return true; // died: another server took the number
                int rc = -1;
                RunCommand("xdpyinfo -display " + disp + " >/dev/null 2>&1", &rc);
                return rc == 0;
            },
            15000);
        int st = 0;
        if (up && waitpid(pid, &st, WNOHANG) == 0) {
            Pid = pid;
            Number = n;
        } else {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
        }
    }
}

TDisplay::~TDisplay() {
    if (Pid > 0) {
        kill(Pid, SIGTERM);
        int st;
        waitpid(Pid, &st, 0);
    }
}

TProgram::TProgram(const TDisplay& Display, const std::string& TestName, const std::vector<std::string>& Files)
    : Display(Display), Name(TestName) {
    char tmpl[] = "/tmp/plimbo-e2e-XXXXXX";
    Dir = mkdtemp(tmpl);
    const std::vector<std::string> Copies =
        Files.empty() ? std::vector<std::string>{std::string(PLIMBO_BINARY_DIR "/plimboapp")} : Files;
    for (const std::string& File : Copies) {
        const std::string To = Dir + "/" + fs::path(File).filename().string();
        fs::copy_file(File, To);
        fs::permissions(To, fs::perms::owner_all);
    }
    Exe = Dir + "/" + fs::path(Copies.front()).filename().string();
    Env["SDL_VIDEODRIVER"] = "x11";
    Env["SDL_AUDIODRIVER"] = "disk";
    Env["SDL_DISKAUDIOFILE"] = Dir + "/audio.raw";
    Env["SDL_DISKAUDIODELAY"] = "23";
    if (!Files.empty())
        return;
    // The frames it draws tell a program that cannot keep pace from one that never gets there.
    Own = true;
    Preload(PLIMBO_SWAPCOUNT_LIB);
    Env["PLIMBO_SWAP_TRACE"] = Dir + "/swaps.trace";
    Env["PLIMBO_SWAP_THREADS"] = ThreadsPath();
    // Under user-mode emulation Mesa's llvmpipe crashes in its rasteriser threads; drawing on the calling thread
    // alone it runs, about ten times faster than softpipe there (a few frames a second instead of one in three).
    if (!EmulatorLauncher().empty()) {
        SetLauncher(EmulatorLauncher(), true);
        Env["GALLIUM_DRIVER"] = "llvmpipe";
        Env["LP_NUM_THREADS"] = "0";
    }
}

TProgram::~TProgram() {
    Kill();
    // Keep the log beside the screenshots, then tidy the scratch folder.
    std::error_code ec;
    fs::copy_file(LogPath(), ArtifactDir(Name) + "/plimboapp.log", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(Dir + "/stderr.txt", ArtifactDir(Name) + "/stderr.txt", fs::copy_options::overwrite_existing, ec);
    fs::copy_file(Dir + "/stdout.txt", ArtifactDir(Name) + "/stdout.txt", fs::copy_options::overwrite_existing, ec);
    fs::remove_all(Dir, ec);
}

bool TProgram::Start(const std::vector<std::string>& Args) {
    int pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", Display.Name().c_str(), 1);
        for (auto& [k, v] : Env)
            setenv(k.c_str(), v.c_str(), 1);
        for (const std::string& Name : Unset)
            unsetenv(Name.c_str());
        std::string Preloaded = getenv("LD_PRELOAD") ? getenv("LD_PRELOAD") : "";
        for (const std::string& Library : Preloads)
            Preloaded += (Preloaded.empty() ? "" : ":") + Library;
        if (!Preloaded.empty())
            setenv("LD_PRELOAD", Preloaded.c_str(), 1);
        if (chdir(Dir.c_str()) != 0)
            _exit(126);
        int err = open((Dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            dup2(err, 2);
        int out = open((Dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0)
            dup2(out, 1);
        // Under this build's emulator a preloaded library is the program's, not the emulator's: pass it on as
        // the emulator's environment setting so that the host's loader never sees it.
        std::vector<std::string> words = Launcher;
        if (!words.empty() && words == EmulatorLauncher() && !Preloaded.empty()) {
            unsetenv("LD_PRELOAD");
            words.push_back("-E");
            words.push_back("LD_PRELOAD=" + Preloaded);
        }
        words.push_back(Exe);
        words.insert(words.end(), Args.begin(), Args.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    Pid = pid;
    StartCalledMs = NowMs();
    Readings = {{StartCalledMs, TProcessorTime{}}};
    return pid > 0;
}

TWait TProgram::WaitStarted(int DeadlineMs) {
    const double From = NowMs();
    if (!WaitFor(
            [&] { return (Window() != 0 && Log().find("Entering main loop...") != std::string::npos) || !Running(); },
            DeadlineMs) ||
        !Running())
        return Missed("no window with the main loop entered; the log: \"" + Log() + "\"", From);
    StartedMs = NowMs() - StartCalledMs;
    return {};
}

TWait TProgram::StartAndWait(const std::vector<std::string>& Args) {
    if (!Start(Args))
        return {false, false, "the program could not be started"};
    return WaitStarted();
}

TWait TProgram::WaitWindow(int DeadlineMs) {
    const double From = NowMs();
    if (!WaitFor([&] { return Window() != 0 || !Running(); }, DeadlineMs) || !Running())
        return Missed("no window", From);
    // The window comes with the start's slow part behind it, so it measures the machine nearly as well.
    if (StartedMs <= 0)
        StartedMs = NowMs() - StartCalledMs;
    return {};
}

double TProgram::Slowness() const {
    // About what the start takes on an idle machine: the copy of the program, Xvfb's GL set-up, the archive, the
    // images, the title text and the music.
    constexpr double QuietStartMs = 700;
    return Own ? std::clamp(StartedMs / QuietStartMs, 1.0, 30.0) : 1.0;
}

int TProgram::Deadline(int QuietMs) const {
    // Before the start is over nothing tells how slow the machine is (an emulator is ten times slower or more).
    if (StartedMs <= 0)
        return std::max(QuietMs, StartDeadlineMs);
    return static_cast<int>(QuietMs * Slowness());
}

void TProgram::HideGLEntry(const std::string& Entry) {
    Preload(PLIMBO_HIDEGLENTRY_LIB);
    Env["PLIMBO_HIDE_GL_ENTRY"] = Entry;
}

int TProgram::DrawingThread() const {
    return ThreadOf("draw");
}

int TProgram::ThreadOf(const char* Role) const {
    // The last one named: a program that opens its sound again may feed it from another thread.
    std::istringstream In(ReadFile(ThreadsPath()));
    int Tid = 0;
    for (std::string Name, Id; In >> Name >> Id;)
        if (Name == Role)
            Tid = std::atoi(Id.c_str());
    return Tid;
}

namespace {

// Sums the scheduler statistics of a process's threads that Counts (given each thread's id and name). The kernel
// adds a wait for a processor to them when the wait ends, so a thread held off for seconds shows none meanwhile:
// one still runnable (R) whose figures have not moved since an earlier look is counted as waiting since then. Seen
// keeps each thread's figures and when they last moved.
TProcessorTime SumThreads(int Pid, const std::function<bool(int, const std::string&)>& Counts,
                          std::map<int, TThreadWatch>& Seen) {
    TProcessorTime Time;
    if (Pid <= 0)
        return Time;
    const double Now = NowMs();
    std::error_code Ec;
    for (const auto& Task : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Ec)) {
        std::string Name;
        std::getline(std::ifstream(Task.path() / "comm"), Name);
        const int Tid = std::atoi(Task.path().filename().c_str());
        if (!Counts(Tid, Name))
            continue;
        // Nanoseconds on a processor, nanoseconds waiting in a run queue, time slices.
        unsigned long long Ran = 0, Waited = 0;
        std::ifstream In(Task.path() / "schedstat");
        if (!(In >> Ran >> Waited))
            continue;
        // The state follows the name, which may hold anything but the closing parenthesis.
        const std::string Stat = ReadFile(Task.path() / "stat");
        const size_t Close = Stat.rfind(')');
        const bool Runnable = Close != std::string::npos && Close + 2 < Stat.size() && Stat[Close + 2] == 'R';
        TThreadWatch& Watch = Seen[Tid];
        const double RanMs = static_cast<double>(Ran) / 1e6, WaitedMs = static_cast<double>(Waited) / 1e6;
        double Pending = 0;
        if (Runnable && Watch.SinceMs > 0 && RanMs == Watch.RanMs && WaitedMs == Watch.WaitedMs)
            Pending = Now - Watch.SinceMs;
        else
            Watch = {RanMs, WaitedMs, Now};
        Time.RanMs += RanMs;
        Time.WaitedMs += WaitedMs + Pending;
    }
    return Time;
}

bool Rasteriser(const std::string& Name) {
    return Name.rfind("llvmpipe-", 0) == 0;
}

} // namespace

TProcessorTime TProgram::ProcessorTime() const {
    // Mesa's rasteriser threads (llvmpipe-N), woken all at once for every frame, wait for each other as much as for
    // the machine: of a program whose drawing thread is not known they are left out. Of this build's program they
    // count with the thread that draws, which sleeps on them for each frame: starved, they hold it up. The thread
    // that draws is the main one until it has swapped.
    if (!Own)
        return SumThreads(
            Pid, [](int, const std::string& Name) { return !Rasteriser(Name); }, Watches);
    const int Said = ThreadOf("draw"), Drawing = Said > 0 ? Said : Pid;
    return SumThreads(
        Pid, [Drawing](int Tid, const std::string& Name) { return Tid == Drawing || Rasteriser(Name); }, Watches);
}

TProcessorTime TProgram::SoundTime() const {
    const int Sound = Own ? ThreadOf("sound") : 0;
    return SumThreads(
        Sound > 0 ? Pid : -1, [Sound](int Tid, const std::string&) { return Tid == Sound; }, Watches);
}

void TProgram::ReadProcessor() {
    // Fine enough for spans of seconds.
    const double Now = NowMs();
    if (Readings.empty() || Now - Readings.back().first >= ProcessorReadingMs)
        Readings.emplace_back(Now, ProcessorTime());
}

TProcessorTime ReadingAt(const std::vector<std::pair<double, TProcessorTime>>& Readings, double AtMs) {
    auto It = std::upper_bound(Readings.begin(), Readings.end(), AtMs,
                               [](double Ms, const auto& Reading) { return Ms < Reading.first; });
    return It == Readings.begin() ? TProcessorTime{} : std::prev(It)->second;
}

TProcessorTime TProgram::ProcessorTimeAt(double AtMs) const {
    return ReadingAt(Readings, AtMs);
}

std::function<void()> Starve(const TProgram& P, int Spared, bool ForGood) {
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
    // The busy loop at the normal priority whatever this process runs at, the program's threads at the lowest: they
    // get about a seventieth of the core, as beside 70 busy programs. Not the idle policy: its threads run so seldom
    // beside a favoured loop that the kernel, which counts a wait for a processor when the wait ends, shows none.
    const pid_t Busy = fork();
    if (Busy == 0) {
        if (!ForGood)
            setpriority(PRIO_PROCESS, 0, 0);
        sched_setaffinity(0, sizeof One, &One);
        for (;;)
            __asm__ __volatile__("");
    }
    std::vector<std::pair<pid_t, int>> Threads; // with the priority each had
    std::error_code Ec;
    for (const auto& Task : fs::directory_iterator("/proc/" + std::to_string(P.ProcessId()) + "/task", Ec))
        if (const auto Tid = static_cast<pid_t>(std::stol(Task.path().filename().string())); Tid != Spared)
            Threads.emplace_back(Tid, getpriority(PRIO_PROCESS, static_cast<id_t>(Tid)));
    for (const auto& [Tid, Nice] : Threads) {
        sched_setaffinity(Tid, sizeof One, &One);
        setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), 19);
    }
    return [Busy, Threads, Allowed] {
        for (const auto& [Tid, Nice] : Threads) {
            setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Nice);
            sched_setaffinity(Tid, sizeof Allowed, &Allowed);
        }
        if (Busy > 0) {
            kill(Busy, SIGKILL);
            waitpid(Busy, nullptr, 0);
        }
    };
}

std::string Starvation(const TProcessorTime& From, const TProcessorTime& To, double SpanMs) {
    const double Ran = To.RanMs - From.RanMs, Waited = To.WaitedMs - From.WaitedMs;
    if (Waited <= Ran || Waited < SpanMs / 2)
        return "";
    std::ostringstream Out;
    Out << "the program waited " << Waited / 1000 << " s for a processor and ran " << Ran / 1000 << " s";
    return Out.str();
}

std::vector<double> TProgram::SwapTimes() const {
    std::vector<double> Times;
    std::istringstream In(ReadFile(Dir + "/swaps.trace"));
    for (double Ms; In >> Ms;)
        Times.push_back(Ms);
    return Times;
}

int CountFrames(const std::vector<double>& Swaps, double FromMs, double ToMs) {
    return static_cast<int>(std::upper_bound(Swaps.begin(), Swaps.end(), ToMs) -
                            std::lower_bound(Swaps.begin(), Swaps.end(), FromMs));
}

int TProgram::FramesBetween(double FromMs, double ToMs) const {
    return CountFrames(SwapTimes(), FromMs, ToMs);
}

std::string FrameStall(const std::vector<double>& Swaps, double FromMs, double ToMs, double MaxGapMs,
                       double StartedMs) {
    // The program draws a frame for each snapshot, up to 100 a second; even a busy machine leaves it dozens.
    const double Seconds = std::max(ToMs - FromMs, 1.0) / 1000;
    const int Frames = CountFrames(Swaps, FromMs, ToMs);
    double Gap = 0, Previous = FromMs;
    for (double Ms : Swaps)
        if (Ms > FromMs && Ms <= ToMs) {
            Gap = std::max(Gap, Ms - Previous);
            Previous = Ms;
        }
    Gap = std::max(Gap, ToMs - Previous);
    if (Frames >= 5 * Seconds && (MaxGapMs <= 0 || Gap <= MaxGapMs))
        return "";
    std::ostringstream Out;
    Out << "cannot judge: the machine could not keep up, the program drew only " << Frames << " frames in " << Seconds
        << " s, up to " << Gap / 1000 << " s apart";
    if (StartedMs > 0)
        Out << " (it started in " << StartedMs / 1000 << " s)";
    else
        Out << " (still starting)";
    return Out.str();
}

std::string TProgram::MachineStall(double FromMs, double ToMs, double MaxGapMs) const {
    return FrameStall(SwapTimes(), FromMs, ToMs, MaxGapMs, StartedMs);
}

TWait JudgeMiss(const TMiss& M) {
    const TProcessorTime From = ReadingAt(M.Readings, M.FromMs), To = ReadingAt(M.Readings, M.ToMs);
    const std::string Waited = Starvation(From, To, M.ToMs - M.FromMs);
    std::string Pace = M.OutOfTime;
    if (!Pace.empty() && M.StartedMs > 0)
        Pace += " (the program started in " + std::to_string(M.StartedMs / 1000) + " s)";
    if (Pace.empty() && M.Traced)
        Pace = FrameStall(M.Swaps, M.FromMs, M.ToMs, M.MaxGapMs, M.StartedMs);
    if (Pace.empty() && M.Traced)
        Pace = M.HarnessStall;
    // Without its frames, a program that waited for a processor longer than it ran cannot be told from a stuck one.
    if (Pace.empty() && !M.Traced && !Waited.empty())
        Pace = "cannot judge: the machine could not keep up";
    std::ostringstream Out;
    // Once the program has drawn, a frame loop that ran seconds without another frame is stuck, whatever the
    // machine left it: a busy machine slows how long its frames take, not how much processor time they need.
    const auto Last = std::upper_bound(M.Swaps.begin(), M.Swaps.end(), M.ToMs);
    if (!Pace.empty() && M.Traced && Last != M.Swaps.begin()) {
        // From the first reading taken after it: one before may lie seconds earlier, while the loop still drew.
        const double SinceMs = std::max(M.FromMs, *std::prev(Last));
        const auto After = std::lower_bound(M.Readings.begin(), M.Readings.end(), SinceMs,
                                            [](const auto& Reading, double Ms) { return Reading.first < Ms; });
        const double Ran = To.RanMs - (After == M.Readings.end() ? To : After->second).RanMs;
        if (Ran >= (M.Emulated ? StuckEmulatedMs : StuckNativeMs)) {
            Out << "the program is stuck: the thread that draws ran " << Ran / 1000 << " s and drew no frame in "
                << (M.ToMs - SinceMs) / 1000 << " s; " << M.What;
            return {false, false, Out.str()};
        }
    }
    if (!Pace.empty() && !Waited.empty())
        return TWait::Starving(Pace + ", " + Waited + "; " + M.What);
    if (!Pace.empty()) {
        Out << Pace << ", " << (M.Traced ? "the thread that draws" : "the program") << " ran "
            << (To.RanMs - From.RanMs) / 1000 << " s and waited " << (To.WaitedMs - From.WaitedMs) / 1000
            << " s for a processor; " << M.What;
        return TWait::Behind(Out.str());
    }
    Out << M.What << " in " << (M.ToMs - M.FromMs) / 1000 << " s";
    if (M.Traced)
        Out << ", while the program kept drawing (" << CountFrames(M.Swaps, M.FromMs, M.ToMs) << " frames)";
    Out << "; it ran " << (To.RanMs - From.RanMs) / 1000 << " s and waited " << (To.WaitedMs - From.WaitedMs) / 1000
        << " s for a processor";
    return {false, false, Out.str()};
}

TWait TProgram::Missed(const std::string& What, double FromMs, double MaxGapMs, const std::string& HarnessStall) {
    if (!Running()) {
        std::ostringstream Out;
        Out << What << "; the program ended with status " << Status;
        return {false, false, Out.str()};
    }
    const double ToMs = NowMs();
    TMiss M;
    M.What = What;
    M.FromMs = FromMs;
    M.ToMs = ToMs;
    M.Traced = Own;
    M.Emulated = UnderEmulator;
    if (Own)
        M.Swaps = SwapTimes();
    M.MaxGapMs = MaxGapMs;
    M.HarnessStall = HarnessStall;
    M.OutOfTime = ScenarioOutOfTime();
    M.StartedMs = StartedMs;
    M.Readings = Readings;
    M.Readings.emplace_back(ToMs, ProcessorTime());
    return JudgeMiss(M);
}

TWait TProgram::Await(const std::string& What, const std::function<bool()>& Condition, int QuietMs) {
    const double From = NowMs();
    bool Met = false;
    WaitFor([&] { return (Met = Condition()) || !Running(); }, Deadline(QuietMs));
    // The program may end between the condition's look and the check that it runs (the condition of WaitExit
    // itself): one more look decides.
    if (!Met)
        Met = Condition();
    return Met ? TWait{} : Missed(What, From);
}

bool TProgram::Running() {
    if (Pid <= 0)
        return false;
    int st = 0;
    if (waitpid(Pid, &st, WNOHANG) == Pid) {
        Status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        Pid = -1;
        return false;
    }
    ReadProcessor();
    return true;
}

TWait TProgram::WaitExit(int QuietMs) {
    return Await(
        "the program did not end", [&] { return !Running(); }, QuietMs);
}

void TProgram::Kill() {
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        int st;
        waitpid(Pid, &st, 0);
        Pid = -1;
    }
}

void TProgram::Xdo(const std::string& Args) {
    RunCommand("DISPLAY=" + Display.Name() + " xdotool " + Args + " 2>/dev/null");
}

unsigned long TProgram::Window() {
    if (WindowId == 0) {
        std::string out = RunCommand("DISPLAY=" + Display.Name() + " xdotool search --name '^Plimbo$' 2>/dev/null");
        if (!out.empty())
            WindowId = std::stoul(out);
    }
    return WindowId;
}

bool TProgram::WindowSize(int& Width, int& Height) {
    std::string out =
        RunCommand("DISPLAY=" + Display.Name() + " xwininfo -id " + std::to_string(Window()) + " 2>/dev/null");
    auto field = [&](const std::string& key) {
        size_t p = out.find(key);
        return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + key.size());
    };
    Width = field("Width: ");
    Height = field("Height: ");
    return Width > 0 && Height > 0;
}

std::string TProgram::WindowTitle() {
    std::string out =
        RunCommand("DISPLAY=" + Display.Name() + " xdotool getwindowname " + std::to_string(Window()) + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

bool TProgram::PointerPosition(int& X, int& Y) {
    std::string out = RunCommand("DISPLAY=" + Display.Name() + " xdotool getmouselocation --shell 2>/dev/null");
    size_t px = out.find("X="), py = out.find("Y=");
    if (px == std::string::npos || py == std::string::npos)
        return false;
    X = std::atoi(out.c_str() + px + 2);
    Y = std::atoi(out.c_str() + py + 2);
    return true;
}

int TProgram::CursorShown() {
    int Rc = -1;
    const std::string Out =
        RunCommand("DISPLAY=" + Display.Name() + " " + std::string(PLIMBO_CURSOR_SHOWN " 2>/dev/null"), &Rc);
    if (Rc != 0 || Out.empty())
        return -1;
    return Out[0] == '1' ? 1 : Out[0] == '0' ? 0 : -1;
}

void TProgram::Key(const std::string& Keys) {
    Xdo("key " + Keys);
}
void TProgram::MoveBy(int Dx, int Dy) {
    Xdo("mousemove_relative -- " + std::to_string(Dx) + " " + std::to_string(Dy));
}
void TProgram::MoveTo(int X, int Y) {
    Xdo("mousemove " + std::to_string(X) + " " + std::to_string(Y));
}
void TProgram::Click(int Button) {
    Xdo("click " + std::to_string(Button));
}
void TProgram::Resize(int Width, int Height) {
    Xdo("windowsize " + std::to_string(Window()) + " " + std::to_string(Width) + " " + std::to_string(Height));
}

void TProgram::SendCloseRequest() {
    RunCommand("DISPLAY=" + Display.Name() + " " + std::string(PLIMBO_WM_DELETE " ") + std::to_string(Window()));
}

TImage TProgram::Screenshot(const std::string& ShotName) {
    TImage img;
    std::string png = ArtifactDir(Name) + "/" + ShotName + ".png";
    std::string cmd = "xwd -root -silent -display " + Display.Name() + " | convert xwd:- " + png;
    RunCommand(cmd);
    std::string size = RunCommand("identify -format '%w %h' " + png + " 2>/dev/null");
    if (std::sscanf(size.c_str(), "%d %d", &img.Width, &img.Height) != 2)
        return img;
    std::string raw = RunCommand("convert " + png + " -depth 8 rgb:- 2>/dev/null");
    if (raw.size() != static_cast<size_t>(img.Width) * img.Height * 3) {
        img.Width = img.Height = 0;
        return img;
    }
    img.Rgb.assign(raw.begin(), raw.end());
    return img;
}

TImage TProgram::WindowShot(const std::string& ShotName) {
    TImage img;
    std::string png = ArtifactDir(Name) + "/" + ShotName + ".png";
    std::string cmd =
        "xwd -silent -id " + std::to_string(Window()) + " -display " + Display.Name() + " | convert xwd:- " + png;
    RunCommand(cmd);
    std::string size = RunCommand("identify -format '%w %h' " + png + " 2>/dev/null");
    if (std::sscanf(size.c_str(), "%d %d", &img.Width, &img.Height) != 2)
        return img;
    std::string raw = RunCommand("convert " + png + " -depth 8 rgb:- 2>/dev/null");
    if (raw.size() != static_cast<size_t>(img.Width) * img.Height * 3) {
        img.Width = img.Height = 0;
        return img;
    }
    img.Rgb.assign(raw.begin(), raw.end());
    return img;
}

TImage TProgram::CaptureWindow() {
    TImage img;
    ParseXwd(RunCommand("xwd -silent -id " + std::to_string(Window()) + " -display " + Display.Name() + " 2>/dev/null"),
             img);
    return img;
}

void TProgram::KeepShot(const TImage& Shot, const std::string& ShotName) {
    if (Shot.Width <= 0 || Shot.Height <= 0)
        return;
    const std::string Raw = Dir + "/shot.rgb";
    {
        std::ofstream Out(Raw, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Shot.Rgb.data()), static_cast<std::streamsize>(Shot.Rgb.size()));
    }
    RunCommand("convert -size " + std::to_string(Shot.Width) + "x" + std::to_string(Shot.Height) +
               " -depth 8 rgb:" + Raw + " " + ArtifactDir(Name) + "/" + ShotName + ".png 2>/dev/null");
    std::error_code ec;
    fs::remove(Raw, ec);
}

} // namespace e2e
