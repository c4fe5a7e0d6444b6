// The scripts a user or a developer runs: what they need, and how they end on input they cannot use.
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Scripts, FuzzHelpersHelpOnStandardOutputAndEndBadInputWithOneLine) {
    TTempDir Work("fuzz-helpers");
    std::ofstream(Work.Path / "short.ttf") << "AB";
    std::ofstream(Work.Path / "a-file") << "not a folder";
    const std::string Out = (Work.Path / "out").string();
    const std::string Vera = "'" PLIMBO_VERA_TTF ":AB'";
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
        {"grow-seeds on a folder that is not there", "fuzz/grow-seeds no-such-folder", 2, "not a folder"},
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
