// The scripts a user or a developer runs: what they need, and how they end on input they cannot use.
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

} // namespace

// Where every package is installed but nothing can be downloaded, the setup that scripts/run calls ends well and
// says in one line why it left the Windows build's SDL source out; the game it then builds is there. The setup
// runs as a copy in a folder without deps/, as in a fresh clone, with an apt-get that fails on "source" (and
// hands everything else to the real one, which an installed machine never needs here).
TEST(Scripts, SetupForRunNeedsNoDownloadOnceThePackagesAreInstalled) {
    TTempDir Clone("setup-run");
    fs::create_directories(Clone.Path / "scripts");
    fs::copy_file(PLIMBO_SOURCE_DIR "/scripts/setup", Clone.Path / "scripts/setup");
    fs::create_directories(Clone.Path / "stub");
    const fs::path Calls = Clone.Path / "apt-get.calls";
    const std::string Log = " >>'" + Calls.string() + "'\n";
    WriteScript(Clone.Path / "stub/apt-get",
                "#!/bin/sh\n"
                "echo \"$*\"" +
                    Log +
                    "for a; do [ \"$a\" = source ] && { echo 'E: no download' >&2; exit 100; }; done\n"
                    "exec /usr/bin/apt-get \"$@\"\n");
    // The very line scripts/run runs.
    const std::string Run = ReadFile(PLIMBO_SOURCE_DIR "/scripts/run");
    ASSERT_NE(Run.find("\nscripts/setup run\n"), std::string::npos) << Run;
    int Status = -1;
    const std::string Out = RunCommand("cd '" + Clone.Path.string() + "' && PATH='" + (Clone.Path / "stub").string() +
                                           "':\"$PATH\" scripts/setup run 2>&1",
                                       &Status);
    EXPECT_EQ(Status, 0) << Out;
    const std::vector<std::string> Said = Lines(Out);
    ASSERT_EQ(Said.size(), 1u) << Out;
    EXPECT_EQ(Said[0].rfind("setup: not fetching the source of libsdl1.2: only the Windows build uses it", 0), 0u)
        << Out;
    EXPECT_EQ(ReadFile(Calls.string()).find("source"), std::string::npos) << ReadFile(Calls.string());
    EXPECT_FALSE(fs::exists(Clone.Path / "deps")) << "setup left part of a download behind";

    // scripts/run goes on to build the game: this build's, up to date, builds again as a no-op.
    const std::string Built = RunCommand("cmake --build '" PLIMBO_BINARY_DIR "' --target plimboapp 2>&1", &Status);
    EXPECT_EQ(Status, 0) << Built;
    EXPECT_TRUE(fs::exists(PLIMBO_APP));
}

TEST(Scripts, FuzzHelpersEndBadInputWithOneLineAndStatusTwo) {
    TTempDir Work("fuzz-helpers");
    std::ofstream(Work.Path / "short.ttf") << "AB";
    const std::string Out = (Work.Path / "out").string();
    struct {
        const char* Name;
        std::string Command;
        const char* Says;
    } Cases[] = {
        {"font-seeds on a file too short to be a font",
         "fuzz/font-seeds '" + Out + "' '" + (Work.Path / "short.ttf").string() + ":AB'", "not a TrueType font"},
        {"font-seeds on a file that is no font at all", "fuzz/font-seeds '" + Out + "' README.md:AB",
         "not a TrueType font"},
        {"font-seeds without a character list", "fuzz/font-seeds '" + Out + "' README.md", "usage: "},
        {"grow-seeds --help", "fuzz/grow-seeds --help", "usage: fuzz/grow-seeds PNGSUITE_DIR"},
        {"grow-seeds on a folder that is not there", "fuzz/grow-seeds no-such-folder", "not a folder"},
        {"grow-seeds without a folder", "fuzz/grow-seeds", "usage: fuzz/grow-seeds PNGSUITE_DIR"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        int Status = -1;
        const std::string Said = RunCommand("cd '" PLIMBO_SOURCE_DIR "' && " + C.Command + " 2>&1", &Status);
        EXPECT_EQ(Status, 2) << Said;
        EXPECT_EQ(Lines(Said).size(), 1u) << Said;
        EXPECT_NE(Said.find(C.Says), std::string::npos) << Said;
    }
}
