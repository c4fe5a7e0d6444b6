// The scripts a user or a developer runs: what they need, and how they end on input they cannot use.
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::RunCommand;

namespace {

// A folder of its own under the build, removed at the end.
struct TTempDir {
    fs::path Path;
    explicit TTempDir(const std::string& Name) {
        Path = fs::path(PLIMBO_BINARY_DIR) / "test-scripts" / (Name + "-" + std::to_string(getpid()));
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~TTempDir() {
        std::error_code Ec;
        fs::remove_all(Path, Ec);
    }
};

void WriteScript(const fs::path& Path, const std::string& Text) {
    std::ofstream(Path) << Text;
    fs::permissions(Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> Out;
    size_t At = 0;
    while (At < Text.size()) {
        const size_t End = Text.find('\n', At);
        Out.push_back(Text.substr(At, End == std::string::npos ? std::string::npos : End - At));
        At = End == std::string::npos ? Text.size() : End + 1;
    }
    return Out;
}

// Packages of the test list that the game has no use for; the player's setup must neither install nor need them.
const char* const TestOnlyPackages[] = {
    "libgtest-dev",
    "libgmock-dev",
    "libbenchmark-dev",
    "clang",
    "valgrind",
    "xvfb",
    "sox",
    "libcairo2-dev",
    "libfreetype-dev",
    "libpng-dev",
    "openmpt123",
    "tecnoballz-data",
    "qemu-user",
    "wine",
    "wine64",
    "googletest",
    "dpkg-dev",
    "g++-multilib",
    "libsdl1.2debian:i386",
    "libgl1:i386",
    "libxfixes-dev",
};

// A copy of the setup and run scripts in a folder of its own, as in a fresh clone, and stubs in front of the tools
// through which they reach apt: dpkg-query reports this machine's packages, the hidden ones as removed; apt-get writes
// its calls down and fails as it does offline ("source" after leaving part of a download behind); dpkg writes down
// "--add-architecture" and says no foreign architecture is enabled; apt-cache offers the installed SDL's source.
struct TSetupClone {
    TTempDir Dir;
    fs::path Stub;
    std::string Path; // the PATH the scripts run with

    TSetupClone(const std::string& Name, const std::vector<std::string>& Hidden) : Dir(Name) {
        fs::create_directories(Dir.Path / "scripts");
        for (const char* Script : {"setup", "run"})
            fs::copy_file(fs::path(PLIMBO_SOURCE_DIR) / "scripts" / Script, Dir.Path / "scripts" / Script);
        Stub = Dir.Path / "stub";
        fs::create_directories(Stub);
        std::string Pattern;
        for (const std::string& P : Hidden) {
            Pattern += Pattern.empty() ? "" : "|";
            for (const char C : P)
                Pattern += std::string(C == '.' || C == '+' ? "\\" : "") + C;
        }
        const std::string Calls = " >>'" + (Dir.Path / "calls").string() + "'\n";
        WriteScript(Stub / "dpkg-query",
                    "#!/bin/sh\n/usr/bin/dpkg-query \"$@\" | sed -E 's/^ii ( (" + Pattern + ")(:amd64)?)$/rc \\1/'\n");
        WriteScript(Stub / "apt-get", "#!/bin/sh\necho \"apt-get $* ($DEBIAN_FRONTEND)\"" + Calls +
                                          "for a; do [ \"$a\" = source ] && echo partial >partial.dsc; done\n"
                                          "echo 'Reading package lists...'\n"
                                          "echo \"E: Failed to fetch http://deb.example/x.deb  Temporary failure "
                                          "resolving 'deb.example'\" >&2\n"
                                          "echo 'E: Unable to fetch some archives' >&2\nexit 100\n");
        WriteScript(Stub / "dpkg", "#!/bin/sh\n"
                                   "case \"$1\" in\n"
                                   "--print-foreign-architectures) exit 0 ;;\n"
                                   "--add-architecture) echo \"dpkg $*\"" +
                                       Calls +
                                       " ;;\n"
                                       "*) exec /usr/bin/dpkg \"$@\" ;;\n"
                                       "esac\n");
        WriteScript(Stub / "apt-cache", "#!/bin/sh\n[ \"$1\" = showsrc ] || exec /usr/bin/apt-cache \"$@\"\n"
                                        "echo \"Version: $(/usr/bin/dpkg-query -W -f='${Version}' libsdl1.2-dev)\"\n");
        Path = Stub.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    }

    // Runs a command in the clone; stdout and stderr apart.
    std::string Run(const std::string& Command, int* Status, std::string* StdErr) {
        const fs::path Err = Dir.Path / "stderr.txt";
        const std::string Out = RunCommand(
            "cd '" + Dir.Path.string() + "' && PATH='" + Path + "' " + Command + " 2>'" + Err.string() + "'", Status);
        *StdErr = ReadFile(Err.string());
        return Out;
    }

    std::string Calls() const { return ReadFile((Dir.Path / "calls").string()); }
};

std::vector<std::string> WithTestOnly(std::vector<std::string> More) {
    More.insert(More.end(), std::begin(TestOnlyPackages), std::end(TestOnlyPackages));
    return More;
}

// A user who is not root, with a sudo that writes its calls down and, as sudo does, runs the command in a clean
// environment.
void NotRootWithSudo(TSetupClone& Clone) {
    WriteScript(Clone.Stub / "id", "#!/bin/sh\n[ \"$1\" = -u ] && { echo 1000; exit 0; }\nexec /usr/bin/id \"$@\"\n");
    WriteScript(Clone.Stub / "sudo", "#!/bin/sh\necho \"sudo $*\" >>'" + (Clone.Dir.Path / "calls").string() +
                                         "'\nexec env -u DEBIAN_FRONTEND \"$@\"\n");
}

// Takes sudo out of reach: a folder of links to every program on the PATH but sudo, behind the stubs, and an id
// that says the user is not root.
void WithoutRootOrSudo(TSetupClone& Clone) {
    const fs::path Tools = Clone.Dir.Path / "tools";
    fs::create_directories(Tools);
    for (const char* Dir : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        std::error_code Ec;
        for (const auto& Entry : fs::directory_iterator(Dir, Ec)) {
            const std::string Name = Entry.path().filename().string();
            if (Name != "sudo" && !fs::exists(Tools / Name) && !fs::exists(Clone.Stub / Name))
                fs::create_symlink(Entry.path(), Tools / Name);
        }
    }
    NotRootWithSudo(Clone);
    fs::remove(Clone.Stub / "sudo");
    Clone.Path = Clone.Stub.string() + ":" + Tools.string();
}

// The packages that the player's setup (scripts/setup run) of the clone asks for, read from its call to apt on a
// machine where nothing is installed.
std::vector<std::string> GamePackages() {
    TSetupClone Clone("game-packages", {});
    WriteScript(Clone.Stub / "dpkg-query", "#!/bin/sh\nexit 0\n");
    int Status = -1;
    std::string Err;
    Clone.Run("scripts/setup run", &Status, &Err);
    const std::string Calls = Clone.Calls(), Install = "apt-get install -y -q --no-install-recommends ";
    std::vector<std::string> Packages;
    const size_t At = Calls.find(Install);
    if (At == std::string::npos)
        return Packages;
    std::istringstream Words(Calls.substr(At + Install.size(), Calls.find(" (", At) - At - Install.size()));
    for (std::string Word; Words >> Word;)
        Packages.push_back(Word);
    return Packages;
}

// The installed packages that the game's build may count on where Packages are installed: the essential ones and
// Packages, and whatever they depend on, through every installed alternative and every installed package that
// provides a name; but not what a development package depends on. A library's development files bring what their
// own users need (GLib's bring pkgconf, which SDL's bring through PulseAudio's): a tool that the game's build calls
// itself is named in the list. Each by its name, with the name dpkg knows it by (with the architecture where another
// one's is installed too).
using TPackages = std::map<std::string, std::string>;
TPackages WithDependencies(const std::vector<std::string>& Packages) {
    struct TEntry {
        std::string Listed;
        bool Essential = false;
        std::vector<std::string> Needs; // names, each an alternative of one dependency or a dependency alone
    };
    std::map<std::string, TEntry> Installed;
    std::map<std::string, std::vector<std::string>> Providers;
    const auto Names = [](const std::string& List) {
        std::vector<std::string> Out;
        std::string Name;
        bool InVersion = false;
        for (const char C : List + ",") {
            if (C == '(')
                InVersion = true;
            else if (C == ')')
                InVersion = false;
            else if (!InVersion && (C == ',' || C == '|')) {
                if (const size_t Arch = Name.find(':'); Arch != std::string::npos)
                    Name.erase(Arch);
                if (!Name.empty())
                    Out.push_back(Name);
                Name.clear();
            } else if (!InVersion && C != ' ')
                Name += C;
        }
        return Out;
    };
    std::istringstream Query(RunCommand("dpkg-query -W -f='${db:Status-Abbrev}\\t${binary:Package}\\t${Essential}\\t"
                                        "${Provides}\\t${Pre-Depends}, ${Depends}\\n'"));
    const std::string Native = ":" + RunCommand("dpkg --print-architecture | tr -d '\\n'");
    for (std::string Line; std::getline(Query, Line);) {
        std::vector<std::string> Fields;
        std::istringstream In(Line);
        for (std::string Field; std::getline(In, Field, '\t');)
            Fields.push_back(Field);
        if (Fields.size() < 5 || Fields[0].rfind("ii", 0) != 0)
            continue;
        const std::string Listed = Fields[1];
        std::string Name = Listed;
        if (Name.size() > Native.size() && Name.ends_with(Native))
            Name.erase(Name.size() - Native.size());
        if (Name.find(':') != std::string::npos)
            continue; // another architecture's: the game builds for this one
        Installed[Name] = {Listed, Fields[2] == "yes", Names(Fields[4])};
        for (const std::string& Virtual : Names(Fields[3]))
            Providers[Virtual].push_back(Name);
    }
    TPackages Have;
    std::vector<std::string> Next = Packages;
    for (const auto& [Name, Entry] : Installed)
        if (Entry.Essential)
            Next.push_back(Name);
    while (!Next.empty()) {
        const std::string Name = Next.back();
        Next.pop_back();
        std::vector<std::string> Real;
        if (Installed.count(Name))
            Real.push_back(Name);
        if (Providers.count(Name))
            Real.insert(Real.end(), Providers[Name].begin(), Providers[Name].end());
        for (const std::string& Package : Real)
            if (Have.emplace(Package, Installed[Package].Listed).second && !Package.ends_with("-dev"))
                Next.insert(Next.end(), Installed[Package].Needs.begin(), Installed[Package].Needs.end());
    }
    return Have;
}

// A folder of links to the programs that Packages install (dpkg -L), to stand as the whole PATH of a machine that
// has those packages alone.
void LinkPrograms(const TPackages& Packages, const fs::path& Folder) {
    fs::create_directories(Folder);
    std::string Names;
    for (const auto& [Name, Listed] : Packages)
        Names += " '" + Listed + "'";
    std::istringstream Files(RunCommand("dpkg -L" + Names + " 2>/dev/null"));
    for (std::string File; std::getline(Files, File);) {
        const fs::path Path(File);
        const std::string Dir = Path.parent_path().string();
        std::error_code Ec;
        if ((Dir == "/usr/bin" || Dir == "/bin" || Dir == "/usr/sbin" || Dir == "/sbin") &&
            !fs::is_directory(Path, Ec) && fs::exists(Path, Ec) && !fs::exists(Folder / Path.filename(), Ec))
            fs::create_symlink(Path, Folder / Path.filename(), Ec);
    }
}

// The files among Paths that no package of Packages owns (dpkg -S), each with its owner or why it has none.
std::vector<std::string> NotOwnedBy(const TPackages& Packages, const std::vector<fs::path>& Paths) {
    std::vector<std::string> Out;
    for (const fs::path& Path : Paths) {
        int Status = -1;
        std::string Owners = RunCommand("dpkg -S '" + Path.string() + "' 2>&1", &Status);
        bool Owned = false;
        // "pkg[:arch], pkg...: path" on one line each, and the diversions' lines aside.
        std::istringstream Lines(Owners);
        for (std::string Line; std::getline(Lines, Line) && Status == 0;) {
            const size_t Colon = Line.find(": /");
            if (Colon == std::string::npos || Line.rfind("diversion ", 0) == 0)
                continue;
            std::istringstream Names(Line.substr(0, Colon));
            for (std::string Name; std::getline(Names, Name, ',');) {
                Name.erase(0, Name.find_first_not_of(' '));
                if (const size_t Arch = Name.find(':'); Arch != std::string::npos)
                    Name.erase(Arch);
                Owned = Owned || Packages.count(Name) > 0;
            }
        }
        if (!Owned) {
            while (!Owners.empty() && Owners.back() == '\n')
                Owners.pop_back();
            Out.push_back(Path.string() + " (" + Owners + ")");
        }
    }
    return Out;
}

} // namespace

// The player's setup looks only at the game's packages: where they are installed it needs no apt at all, whatever of
// the test list is missing and though nothing can be downloaded; where one is missing it asks apt for that one
// alone, never enables i386, and a failure ends with the project's one line naming the package and what needs it.
TEST(Scripts, SetupForRunInstallsOnlyWhatTheGameNeeds) {
    enum TUser { Root, Sudo, NoSudo };
    struct {
        const char* Name;
        std::vector<std::string> Missing;
        TUser User;
        std::string Says; // the whole of stderr; empty for a setup that ends well
    } Cases[] = {
        {"the game's packages installed, offline", {}, Root, ""},
        {"the SDL headers missing, offline",
         {"libsdl1.2-dev"},
         Root,
         "setup: could not install libsdl1.2-dev, which the game needs to build (apt-get install: E: Failed to fetch "
         "http://deb.example/x.deb  Temporary failure resolving 'deb.example', after apt-get update failed)\n"},
        {"the font and the GL driver missing, offline",
         {"ttf-bitstream-vera", "libgl1-mesa-dri"},
         Root,
         "setup: could not install ttf-bitstream-vera, which the game's archive needs for its font; libgl1-mesa-dri, "
         "which the game needs to draw (the OpenGL driver) (apt-get install: E: Failed to fetch "
         "http://deb.example/x.deb  Temporary failure resolving 'deb.example', after apt-get update failed)\n"},
        {"the SDL headers missing, offline, through sudo",
         {"libsdl1.2-dev"},
         Sudo,
         "setup: could not install libsdl1.2-dev, which the game needs to build (apt-get install: E: Failed to fetch "
         "http://deb.example/x.deb  Temporary failure resolving 'deb.example', after apt-get update failed)\n"},
        {"the build tools missing, not root and no sudo",
         {"cmake", "ninja-build"},
         NoSudo,
         "setup: could not install cmake ninja-build, which the game needs to build (not root, and sudo is not "
         "installed)\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TSetupClone Clone("setup-run", WithTestOnly(C.Missing));
        if (C.User == Sudo)
            NotRootWithSudo(Clone);
        if (C.User == NoSudo)
            WithoutRootOrSudo(Clone);
        int Status = -1;
        std::string Err;
        const std::string Out = Clone.Run("scripts/setup run", &Status, &Err);
        EXPECT_EQ(Err, C.Says) << Out;
        EXPECT_EQ(Status, C.Says.empty() ? 0 : 1) << Out << Err;
        const std::string Calls = Clone.Calls();
        if (C.Missing.empty() || C.User == NoSudo) {
            EXPECT_EQ(Calls, "");
        } else {
            // In the list's order, which puts the font before the driver; apt's settings get through sudo.
            std::string Install = "install -y -q --no-install-recommends";
            for (const std::string& P : C.Missing)
                Install += " " + P;
            std::string Expected;
            for (const std::string& Args : {std::string("update -q"), Install}) {
                if (C.User == Sudo)
                    Expected += "sudo env DEBIAN_FRONTEND=noninteractive apt-get " + Args + "\n";
                Expected += "apt-get " + Args + " (noninteractive)\n";
            }
            EXPECT_EQ(Calls, Expected) << "asked apt for more";
        }
        EXPECT_EQ(Calls.find("--add-architecture"), std::string::npos) << Calls;
        EXPECT_FALSE(fs::exists(Clone.Dir.Path / "deps")) << "the player's setup fetched the SDL source";
    }
}

// The full setup where the SDL source cannot be downloaded: status 1 and one line, with no half-fetched folder
// left for the Windows build to take as the source.
TEST(Scripts, FullSetupEndsAFailedSourceFetchWithOneLineAndNoPartFolder) {
    TSetupClone Clone("setup-source", {});
    int Status = -1;
    std::string Err;
    const std::string Out = Clone.Run("scripts/setup", &Status, &Err);
    EXPECT_EQ(Status, 1) << Out << Err;
    ASSERT_EQ(Lines(Err).size(), 1u) << Err;
    EXPECT_EQ(Err.rfind("setup: could not fetch the source of libsdl1.2 ", 0), 0u) << Err;
    EXPECT_NE(Err.find("which the Windows build needs (apt-get source: E: Failed to fetch"), std::string::npos) << Err;
    EXPECT_NE(Clone.Calls().find("apt-get source"), std::string::npos) << Clone.Calls();
    ASSERT_TRUE(fs::is_directory(Clone.Dir.Path / "deps/sdl"));
    for (const auto& Entry : fs::directory_iterator(Clone.Dir.Path / "deps/sdl"))
        ADD_FAILURE() << "left behind: " << Entry.path();
}

// The player's command on a machine that has the game's packages and none of the tests', offline: it configures the
// game alone (CMake is told that the test-only packages are not there), builds plimboapp and starts it with the
// size given. The configure is real, with no programs on the PATH but those of the packages that the player's setup
// installs, what they depend on and the essential ones; and every file it found is one of theirs. The build is a dry
// run of plimboapp's own graph, and the program it starts is this build's, compiled from the same sources. Once in a
// fresh clone and once in a build folder that scripts/test left with the tests and the benchmarks turned on.
TEST(Scripts, RunBuildsAndStartsTheGameWithoutTheTestPackages) {
    const std::string RealCmake = RunCommand("command -v cmake | tr -d '\\n'");
    ASSERT_FALSE(RealCmake.empty());
    const std::vector<std::string> Game = GamePackages();
    ASSERT_FALSE(Game.empty()) << "the player's setup asked apt for nothing";
    const TPackages GameMachine = WithDependencies(Game);
    for (const bool TestedBefore : {false, true}) {
        SCOPED_TRACE(TestedBefore ? "in a folder scripts/test configured" : "in a fresh clone");
        TSetupClone Clone("run", WithTestOnly({}));
        const fs::path Programs = Clone.Dir.Path / "programs";
        LinkPrograms(GameMachine, Programs);
        Clone.Path = Clone.Stub.string() + ":" + Programs.string();
        for (const auto& Entry : fs::directory_iterator(PLIMBO_SOURCE_DIR)) {
            const std::string Name = Entry.path().filename().string();
            if (Name != "scripts" && Name.rfind("build", 0) != 0 && Name[0] != '.')
                fs::create_symlink(Entry.path(), Clone.Dir.Path / Name);
        }
        if (TestedBefore) {
            fs::create_directories(Clone.Dir.Path / "build");
            std::ofstream(Clone.Dir.Path / "build/CMakeCache.txt") << "PLIMBO_TESTS:BOOL=ON\nPLIMBO_BENCH:BOOL=ON\n";
        }
        const std::string Calls = " >>'" + (Clone.Dir.Path / "calls").string() + "'\n";
        WriteScript(Clone.Stub / "cmake",
                    "#!/bin/sh\necho \"cmake $*\"" + Calls +
                        "if [ \"$1\" = --build ]; then\n"
                        "    '" +
                        RealCmake +
                        "' \"$@\" -- -n >/dev/null || exit 1\n"
                        "    cp '" PLIMBO_APP "' \"$2/plimboapp\"\n"
                        "    exit 0\n"
                        "fi\n"
                        "exec '" +
                        RealCmake +
                        "' \"$@\" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON "
                        "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON "
                        "-DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON "
                        "-DCMAKE_DISABLE_FIND_PACKAGE_LibLZMA=ON\n");
        e2e::TDisplay Display;
        const fs::path Log = Clone.Dir.Path / "build/plimboapp.log";
        int Status = -1;
        std::string Err;
        const std::string Pid = Clone.Run("DISPLAY=" + Display.Name() +
                                              " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=audio.raw "
                                              "SDL_DISKAUDIODELAY=23 scripts/run 360 500 >run.out 2>run.err & echo $!",
                                          &Status, &Err);
        ASSERT_FALSE(Pid.empty()) << Err;
        // The script execs the game, which keeps its process; nobody here reaps it, so a zombie has ended.
        const auto Running = [&] {
            const std::string Stat = ReadFile("/proc/" + std::to_string(std::stoi(Pid)) + "/stat");
            const size_t Close = Stat.rfind(')');
            return Close != std::string::npos && Close + 2 < Stat.size() && Stat[Close + 2] != 'Z';
        };
        e2e::WaitFor(
            [&] { return ReadFile(Log.string()).find("Entering main loop...") != std::string::npos || !Running(); },
            120000);
        const std::string Window =
            RunCommand("DISPLAY=" + Display.Name() + " xwininfo -name Plimbo 2>&1 | grep -E 'Width|Height'");
        const std::string Said = ReadFile((Clone.Dir.Path / "run.out").string()) + "\n--- stderr\n" +
                                 ReadFile((Clone.Dir.Path / "run.err").string());
        if (Running()) {
            kill(std::stoi(Pid), SIGTERM);
            e2e::WaitFor([&] { return !Running(); });
        }
        EXPECT_NE(ReadFile(Log.string()).find("Entering main loop..."), std::string::npos) << Said;
        EXPECT_NE(Window.find("Width: 360\n"), std::string::npos) << Window;
        EXPECT_NE(Window.find("Height: 500\n"), std::string::npos) << Window;
        const std::string Cmake = Clone.Calls();
        EXPECT_NE(Cmake.find("cmake --build build --target plimboapp\n"), std::string::npos) << Cmake;
        EXPECT_EQ(Cmake.find("apt-get"), std::string::npos) << Cmake;
        // What the configure found: programs through the links, the rest where it lies.
        std::vector<fs::path> Found;
        std::istringstream Cache(ReadFile((Clone.Dir.Path / "build/CMakeCache.txt").string()));
        for (std::string Line; std::getline(Cache, Line);) {
            // Where an install would go is a setting, not a finding.
            const size_t Is = Line.find('=');
            if (Is == std::string::npos || Line.rfind("CMAKE_INSTALL_PREFIX:", 0) == 0 ||
                !(Line.substr(0, Is).ends_with(":FILEPATH") || Line.substr(0, Is).ends_with(":PATH")))
                continue;
            fs::path Path = Line.substr(Is + 1);
            std::error_code Ec;
            if (Path.parent_path() == Programs)
                Path = fs::read_symlink(Path, Ec);
            if (Path.is_absolute() && fs::exists(Path, Ec) && Path.string().rfind(Clone.Dir.Path.string(), 0) != 0)
                Found.push_back(Path);
        }
        EXPECT_FALSE(Found.empty());
        for (const std::string& Stray : NotOwnedBy(GameMachine, Found))
            ADD_FAILURE() << "the game's configure found a file of no package that the player's setup installs: "
                          << Stray;
    }
}

TEST(Scripts, FuzzHelpersHelpOnStandardOutputAndEndBadInputWithOneLine) {
    TTempDir Work("fuzz-helpers");
    std::ofstream(Work.Path / "short.ttf") << "AB";
    std::ofstream(Work.Path / "short.ttc") << "ttcf";
    std::ofstream(Work.Path / "a-file") << "not a folder";
    const std::string Out = (Work.Path / "out").string();
    const std::string Vera = "'" PLIMBO_VERA_TTF ":AB'";
    // FIFOs as the font and at a cut's name: an open that waited for the other end would never end.
    const std::string Fifo = (Work.Path / "fifo.ttf").string(), FifoOut = (Work.Path / "fifo-out").string();
    const std::string FifoCut = FifoOut + "/cut-" + fs::path(PLIMBO_VERA_TTF).stem().string() + "-AB.ttf";
    fs::create_directories(FifoOut);
    EXPECT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    EXPECT_EQ(mkfifo(FifoCut.c_str(), 0600), 0);
    // Clones of grow-seeds with none, one and two of the three fuzz targets it needs built.
    const fs::path Bare = Work.Path / "bare", PngOnly = Work.Path / "png-only", NoWav = Work.Path / "no-wav";
    for (const fs::path& Clone : {Bare, PngOnly, NoWav}) {
        fs::create_directories(Clone / "fuzz");
        fs::copy_file(fs::path(PLIMBO_SOURCE_DIR) / "fuzz/grow-seeds", Clone / "fuzz/grow-seeds");
        fs::create_directories(Clone / "build-fuzz/fuzz");
    }
    for (const fs::path& Target : {PngOnly / "build-fuzz/fuzz/fuzz_png", NoWav / "build-fuzz/fuzz/fuzz_png",
                                   NoWav / "build-fuzz/fuzz/fuzz_inflate"})
        WriteScript(Target, "#!/bin/sh\nexit 0\n");
    // Asked for, the usage goes to standard output and is no error.
    for (const char* Command : {"fuzz/font-seeds --help", "fuzz/font-seeds -h", "fuzz/grow-seeds --help"}) {
        SCOPED_TRACE(Command);
        int Status = -1;
        const std::string Said =
            RunCommand("cd '" PLIMBO_SOURCE_DIR "' && " + std::string(Command) + " 2>&1 >/dev/null", &Status);
        const std::string Help = RunCommand("cd '" PLIMBO_SOURCE_DIR "' && " + std::string(Command) + " 2>/dev/null");
        EXPECT_EQ(Status, 0);
        EXPECT_EQ(Said, "");
        EXPECT_EQ(Help.rfind("usage: fuzz/", 0), 0u) << Help;
    }
    // Otherwise every word goes to standard error, in one line: a usage error or a file that is no font ends with
    // status 2, a file or folder that cannot be read or made with 1.
    struct {
        const char* Name;
        std::string Command;
        int Status;
        std::string Says;
    } Cases[] = {
        {"font-seeds on a file too short to be a font",
         "fuzz/font-seeds '" + Out + "' '" + (Work.Path / "short.ttf").string() + ":AB'", 2, "not a TrueType font"},
        {"font-seeds on a file that is no font at all", "fuzz/font-seeds '" + Out + "' README.md:AB", 2,
         "not a TrueType font"},
        {"font-seeds without a character list", "fuzz/font-seeds '" + Out + "' README.md", 2, "usage: "},
        {"font-seeds on a font that is not there", "fuzz/font-seeds '" + Out + "' no-such.ttf:AB", 1,
         "font-seeds: no-such.ttf: No such file or directory"},
        {"font-seeds into a folder it cannot make",
         "fuzz/font-seeds '" + (Work.Path / "a-file" / "out").string() + "' " + Vera, 1,
         "font-seeds: " + (Work.Path / "a-file" / "out").string() + ": Not a directory"},
        {"font-seeds on a FIFO as the font", "timeout 60 fuzz/font-seeds '" + Out + "' '" + Fifo + ":AB'", 1,
         "font-seeds: " + Fifo + " is not a regular file\n"},
        {"font-seeds onto a FIFO at a cut's name", "timeout 60 fuzz/font-seeds '" + FifoOut + "' " + Vera, 1,
         "font-seeds: " + FifoCut + " is not a regular file\n"},
        {"font-seeds with an index into a font that is no collection",
         "fuzz/font-seeds '" + Out + "' '" PLIMBO_VERA_TTF ":1:AB'", 2,
         "font-seeds: " PLIMBO_VERA_TTF ": no font at index 1 (not a collection)\n"},
        {"font-seeds on a collection's header cut short",
         "fuzz/font-seeds '" + Out + "' '" + (Work.Path / "short.ttc").string() + ":AB'", 2, "not a TrueType font"},
        {"grow-seeds on a folder that is not there", "fuzz/grow-seeds no-such-folder", 2, "not a folder"},
        {"grow-seeds without the fuzz build", "cd '" + Bare.string() + "' && fuzz/grow-seeds .", 1,
         "grow-seeds: build-fuzz/fuzz/fuzz_png is missing: build the fuzz targets first with scripts/fuzz\n"},
        {"grow-seeds with the PNG target alone", "cd '" + PngOnly.string() + "' && fuzz/grow-seeds .", 1,
         "grow-seeds: build-fuzz/fuzz/fuzz_inflate is missing: build the fuzz targets first with scripts/fuzz\n"},
        {"grow-seeds without the WAV target", "cd '" + NoWav.string() + "' && fuzz/grow-seeds .", 1,
         "grow-seeds: build-fuzz/fuzz/fuzz_wav is missing: build the fuzz targets first with scripts/fuzz\n"},
        {"grow-seeds without a folder", "fuzz/grow-seeds", 2, "usage: fuzz/grow-seeds PNGSUITE_DIR"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Status = -1;
        const std::string Said = RunCommand("cd '" PLIMBO_SOURCE_DIR "' && " + C.Command + " 2>&1 >/dev/null", &Status);
        EXPECT_EQ(Status, C.Status) << Said;
        EXPECT_EQ(Lines(Said).size(), 1u) << Said;
        EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
    }
    EXPECT_FALSE(fs::exists(Out)) << "a failed run made its folder";
}

// Cuts are named after their font and characters, so runs into one folder add to it; a cut there already is
// replaced by nothing but its own bytes.
TEST(Scripts, FontSeedsAddToAFolderAndReplaceNoOtherCut) {
    TTempDir Work("font-seeds");
    const std::string Out = (Work.Path / "out").string();
    const std::string Cut = Out + "/cut-" + fs::path(PLIMBO_VERA_TTF).stem().string();
    const auto Run = [&](const std::string& Fonts, int& Status) {
        return RunCommand("cd '" PLIMBO_SOURCE_DIR "' && fuzz/font-seeds '" + Out + "' " + Fonts + " 2>&1", &Status);
    };
    const auto Folder = [&] {
        std::vector<std::string> Names;
        for (const auto& Entry : fs::directory_iterator(Out))
            Names.push_back(Entry.path().filename().string() + " " + ReadFile(Entry.path().string()).substr(0, 5));
        std::sort(Names.begin(), Names.end());
        return Names;
    };
    int Status = -1;
    std::string Said = Run("'" PLIMBO_VERA_TTF ":AB' '" PLIMBO_VERA_TTF ":0:a b/'", Status);
    ASSERT_EQ(Status, 0) << Said;
    EXPECT_EQ(Said, "");
    const std::string Ab = ReadFile(Cut + "-AB.ttf");
    ASSERT_GT(Ab.size(), 100u);
    EXPECT_EQ(Ab.substr(0, 5), std::string("\0\0\1\0\0", 5)) << "a cut is a TrueType font behind its 0 byte";
    const std::vector<std::string> First = Folder();
    EXPECT_EQ(First.size(), 2u);
    EXPECT_TRUE(fs::exists(Cut + "-a_20b_2f.ttf"));

    // The same cut again changes nothing; another adds its own file.
    Said = Run("'" PLIMBO_VERA_TTF ":AB'", Status);
    EXPECT_EQ(Status, 0) << Said;
    EXPECT_EQ(Folder(), First);
    Said = Run("'" PLIMBO_VERA_TTF ":CD'", Status);
    EXPECT_EQ(Status, 0) << Said;
    EXPECT_EQ(Folder().size(), 3u);
    EXPECT_EQ(ReadFile(Cut + "-AB.ttf"), Ab);

    // Another font of the same name would give other bytes under that name: refused, in one line, before
    // anything is written.
    std::string Other = ReadFile(PLIMBO_VERA_TTF);
    bool Changed = false;
    for (size_t Table = 12; Table + 16 <= Other.size() && !Changed; Table += 16) {
        if (Other.compare(Table, 4, "head") == 0) {
            uint32_t At = 0;
            for (size_t K = 8; K < 12; ++K)
                At = At << 8 | static_cast<uint8_t>(Other[Table + K]);
            ASSERT_LT(At + 4u, Other.size());
            Other[At + 4] ^= 1; // the font's revision
            Changed = true;
        }
    }
    ASSERT_TRUE(Changed);
    const fs::path Namesake = Work.Path / "other" / fs::path(PLIMBO_VERA_TTF).filename();
    fs::create_directories(Namesake.parent_path());
    std::ofstream(Namesake, std::ios::binary) << Other;
    Said = Run("'" PLIMBO_VERA_TTF ":EF' '" + Namesake.string() + ":AB'", Status);
    EXPECT_EQ(Status, 1) << Said;
    EXPECT_EQ(Said, "font-seeds: " + Cut +
                        "-AB.ttf: there already, with other bytes (a cut of another font of that name?): not "
                        "replacing it\n");
    EXPECT_EQ(ReadFile(Cut + "-AB.ttf"), Ab);
    EXPECT_EQ(Folder().size(), 3u);
    // So would both in one run.
    fs::remove_all(Out);
    Said = Run("'" PLIMBO_VERA_TTF ":AB' '" + Namesake.string() + ":AB'", Status);
    EXPECT_EQ(Status, 1) << Said;
    EXPECT_EQ(Lines(Said).size(), 1u) << Said;
    EXPECT_NE(Said.find("two cuts of this name with other bytes"), std::string::npos) << Said;
    EXPECT_FALSE(fs::exists(Out));

    // A long list of characters still makes a name that a file system takes, and one of its own.
    Said =
        Run("'" PLIMBO_VERA_TTF ":" + std::string(200, 'x') + "' '" PLIMBO_VERA_TTF ":" + std::string(201, 'x') + "'",
            Status);
    EXPECT_EQ(Status, 0) << Said;
    const std::vector<std::string> Long = Folder();
    ASSERT_EQ(Long.size(), 2u);
    for (const std::string& Name : Long)
        EXPECT_LT(Name.size(), 100u) << Name;

    // The fonts of a collection are told apart by their index: Vera twice in one collection.
    std::string Collection = std::string("ttcf\0\1\0\0\0\0\0\2\0\0\0\x14\0\0\0\x14", 20) + ReadFile(PLIMBO_VERA_TTF);
    const size_t Tables = static_cast<uint8_t>(Collection[20 + 4]) << 8 | static_cast<uint8_t>(Collection[20 + 5]);
    for (size_t Table = 0; Table < Tables; ++Table) {
        // The table's offset, big-endian, moved past the collection's header.
        const size_t At = 20 + 12 + 16 * Table + 8;
        uint32_t Offset = 0;
        for (size_t K = 0; K < 4; ++K)
            Offset = Offset << 8 | static_cast<uint8_t>(Collection[At + K]);
        Offset += 20;
        for (size_t K = 0; K < 4; ++K)
            Collection[At + K] = static_cast<char>(Offset >> (24 - 8 * K));
    }
    const fs::path Ttc = Work.Path / "pair.ttc";
    std::ofstream(Ttc, std::ios::binary) << Collection;
    fs::remove_all(Out);
    Said = Run("'" + Ttc.string() + ":1:AB' '" + Ttc.string() + ":AB'", Status);
    EXPECT_EQ(Status, 0) << Said;
    EXPECT_EQ(ReadFile(Out + "/cut-pair-1-AB.ttf"), Ab);
    EXPECT_EQ(ReadFile(Out + "/cut-pair-AB.ttf"), Ab);
    // An index past the collection's fonts would read its offsets from the first font's bytes.
    Said = Run("'" + Ttc.string() + ":2:AB'", Status);
    EXPECT_EQ(Status, 2) << Said;
    EXPECT_EQ(Said, "font-seeds: " + Ttc.string() + ": no font at index 2 (the collection holds 2)\n");

    // A name it cannot read or write ends the run in one line, and a refusal found before writing leaves the
    // folder as it was.
    fs::remove_all(Out);
    fs::create_directories(Cut + "-AB.ttf");
    Said = Run("'" PLIMBO_VERA_TTF ":CD' '" PLIMBO_VERA_TTF ":AB'", Status);
    EXPECT_EQ(Status, 1) << Said;
    EXPECT_EQ(Said, "font-seeds: " + Cut + "-AB.ttf: Is a directory\n");
    EXPECT_FALSE(fs::exists(Cut + "-CD.ttf"));
    fs::remove_all(Out);
    fs::create_directories(Out);
    fs::create_symlink("nowhere/cut.ttf", Cut + "-AB.ttf");
    Said = Run("'" PLIMBO_VERA_TTF ":AB'", Status);
    EXPECT_EQ(Status, 1) << Said;
    EXPECT_EQ(Said, "font-seeds: " + Cut + "-AB.ttf: No such file or directory\n");
}

// scripts/test takes no arguments: asked for help it says its usage on standard output; anything else is refused
// with the usage on standard error before anything is built or installed.
TEST(Scripts, TestRefusesArgumentsWithItsUsage) {
    struct {
        const char* Arguments;
        int Status;
        bool OnStdout;
    } Cases[] = {
        {"--help", 0, true}, {"-h", 0, true}, {"-L unit", 2, false}, {"--help extra", 2, false}, {"''", 2, false}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Arguments);
        TTempDir Work("test-usage");
        const std::string Err = (Work.Path / "stderr.txt").string();
        int Status = -1;
        // No setup may run: a PATH without the tools it would reach for.
        const std::string Out = RunCommand("cd '" PLIMBO_SOURCE_DIR "' && PATH=/nowhere /bin/bash scripts/test " +
                                               std::string(C.Arguments) + " 2>'" + Err + "'",
                                           &Status);
        const std::string Said = C.OnStdout ? Out : ReadFile(Err);
        EXPECT_EQ(Status, C.Status) << Out << ReadFile(Err);
        EXPECT_EQ(Lines(Said).size(), 1u) << Said;
        EXPECT_EQ(Said.rfind("usage: scripts/test", 0), 0u) << Said;
        EXPECT_NE(Said.find("CI=true"), std::string::npos) << Said;
        EXPECT_NE(Said.find("PLIMBO_FUZZ_SECONDS"), std::string::npos) << Said;
        EXPECT_EQ(C.OnStdout ? ReadFile(Err) : Out, "");
    }
}

// A case that was not judged counts so only when its process then ends well; a status or a crash after the skip is
// a failure. Counted by scripts/test's own functions over a real ctest run of a fixture that skips, and each case
// not judged says why in one line: the reasons the harness keeps beside a scenario's artefacts when there are any,
// else the line after the skip in the run's JUnit report.
TEST(Scripts, NotJudgedCountsOnlyWhenTheTestEndsWellAndSaysWhyInOneLine) {
    const fs::path Fixture = fs::path(PLIMBO_BINARY_DIR) / "tests/scripts/fixture";
    const fs::path Artifacts = Fixture / "e2e-artifacts";
    struct {
        const char* End;
        bool KeptReasons;
        std::string Says; // the whole of what the reader says
    } Cases[] = {
        {"", true,
         "    not judged: NotJudgedFixture.SkipsThenEnds: the machine held the program up (the first half)\n0 passed, "
         "0 failed, 1 not judged\n"},
        {"", false,
         "    not judged: NotJudgedFixture.SkipsThenEnds: the machine held\n0 passed, 0 failed, 1 not judged\n"},
        {"status", false, "0 passed, 1 failed, 0 not judged\n"},
        {"crash", false, "0 passed, 1 failed, 0 not judged\n"},
        {"failure", false, "0 passed, 1 failed, 0 not judged\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.End) + (C.KeptReasons ? ", reasons kept" : ""));
        std::error_code Ec;
        fs::remove(Artifacts, Ec);
        if (C.KeptReasons)
            fs::create_directory_symlink(fs::path(PLIMBO_BINARY_DIR) / "e2e-artifacts", Artifacts);
        int Status = -1;
        const std::string Out = RunCommand(
            "cd '" PLIMBO_BINARY_DIR "' && PLIMBO_FIXTURE_END='" + std::string(C.End) +
                "' bash -c 'source \"" PLIMBO_SOURCE_DIR "/scripts/test\" && ctest_run fixture tests/scripts/fixture "
                "-L fixture >ctest-fixture.out && echo \"$passed passed, $failed failed, $not_judged not judged\"'",
            &Status);
        const std::string Run = ReadFile(PLIMBO_BINARY_DIR "/ctest-fixture.out");
        fs::remove(Artifacts, Ec);
        EXPECT_EQ(Status, 0) << Out;
        const size_t Reasons = Run.find("    not judged: ");
        EXPECT_EQ((Reasons == std::string::npos ? "" : Run.substr(Reasons)) + Out, C.Says) << Run;
    }
    // A binary that ran nothing skipped nothing either.
    int Status = -1;
    RunCommand("'" + (Fixture / "not_judged_fixture").string() + "' --gtest_filter=None.None", &Status);
    EXPECT_EQ(Status, 0);
}
