/*
 * Checks the logger from naming to failure. The log file takes the executable's path with its last
 * extension replaced by .log, and it is emptied when the logger is created. Each status, error or
 * warning line is written in a fixed layout and reaches the file at once. The module-level
 * Initialize and Finalize steps write their own opening and closing lines. A log that cannot be
 * opened raises runtime_error naming the file.
 */
#include "support/logger.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {
std::string Slurp(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every entry ends in CR LF and then the platform's text line end.
#if defined(_WIN32)
#define END "\r\n\r\n"
#else
#define END "\r\n\n"
#endif

struct TempDir {
    std::string Path;
    // Tries random names until create_directory reports a new folder, so a name already in use is
    // never shared; the destructor removes the folder and everything in it.
    TempDir() {
        std::random_device Random;
        for (;;) {
            const fs::path Made = fs::temp_directory_path() / ("plimbo-logger-" + std::to_string(Random()));
            if (fs::create_directory(Made)) {
                Path = Made.generic_string();
                break;
            }
        }
    }
    ~TempDir() { fs::remove_all(Path); }
};
} // namespace

TEST(Logger, NamesTheLogAfterTheExecutable) {
    struct Case {
        const char* Exe;
        const char* Log;
    } cases[] = {
#if defined(_WIN32)
        {"C:\\Games\\Plimbo\\plimboapp.exe", "C:\\Games\\Plimbo\\plimboapp.log"},
        {"C:\\my.dir\\plimboapp", "C:\\my.dir\\plimboapp.log"},
#endif
        {"/opt/game/plimboapp", "/opt/game/plimboapp.log"},
        {"/opt/game/plimboapp.exe", "/opt/game/plimboapp.log"},
        {"/opt/game/a.b.c", "/opt/game/a.b.log"},
        {"/opt/game/name.", "/opt/game/name.log"},
        {"plimboapp", "plimboapp.log"},
        {"/opt/my.dir/plimboapp", "/opt/my.dir/plimboapp.log"},
    };
    // Only the last dot after the final separator counts: a.b.c gives a.b.log, a trailing dot is
    // replaced too, and dots in a directory name are left alone.
    for (const Case& c : cases)
        EXPECT_EQ(TLogger::LogFileNameFor(c.Exe), c.Log) << c.Exe;
}

TEST(Logger, WritesEachKindOfLineExactlyAndFlushesEveryLine) {
    TempDir dir;
    std::string exe = dir.Path + "/plimboapp";
    {
        // A stale log is written first, so the check below shows that the logger empties it.
        std::ofstream(dir.Path + "/plimboapp.log") << "left over from an earlier run\n";
        std::unique_ptr<TLogger> log(TLogger::CreateForPath(exe));
        EXPECT_EQ(log->GetApplicationName(), "plimboapp");
        EXPECT_EQ(log->GetApplicationPath(), dir.Path + "/");
        EXPECT_EQ(Slurp(dir.Path + "/plimboapp.log"), "") << "the log is recreated at every start";
        log->LogStatus("Initializing audio...", "Main");
        // Read while the logger is still open, so the line must already be flushed to the file.
        EXPECT_EQ(Slurp(dir.Path + "/plimboapp.log"), "STATUS INFO : @  MSG : Initializing audio... IN : Main" END);
        log->LogError("Could not initialize SDL : none", "Main");
#if !defined(_WIN32)
        log->LogWarning("careful", "Game");
#endif
    }
    // After the logger is destroyed the file holds the lines in order, each in the same layout
    // with its own prefix.
    std::string expected = "STATUS INFO : @  MSG : Initializing audio... IN : Main" END
                           "*** ERROR *** : @  MSG : Could not initialize SDL : none IN : Main" END;
#if !defined(_WIN32)
    expected += "=== WARNING === : @  MSG : careful IN : Game" END;
#endif
    EXPECT_EQ(Slurp(dir.Path + "/plimboapp.log"), expected);
}

// Windows paths stop at MAX_PATH characters unless a program opts into longer ones, which this one does not.
TEST(Logger, LongPathsAreNotCutOnLinux) {
    TempDir dir;
    std::string deep = dir.Path;
    // Appends 27-character segments until the path passes 300 characters, beyond the Windows limit
    // named above.
    while (deep.size() < 300)
        deep += "/abcdefghijklmnopqrstuvwxyz";
    fs::create_directories(deep);
    std::unique_ptr<TLogger> log(TLogger::CreateForPath(deep + "/plimboapp"));
    log->LogStatus("x", "y");
    EXPECT_TRUE(fs::exists(deep + "/plimboapp.log"));
}

TEST(Logger, ModuleStepsFrameTheRun) {
    // The running test binary stands in for the game: its log lands beside it.
    InitializeLogger(nullptr);
    ASSERT_NE(GlobalLogger, nullptr);
    std::string path = GlobalLogger->GetLogFileName();
    FinalizeLogger();
    EXPECT_EQ(GlobalLogger, nullptr);
    // The only two lines are the ones the module steps write themselves.
    EXPECT_EQ(Slurp(path), "STATUS INFO : @  MSG : Starting Application IN : Initialization" END
                           "STATUS INFO : @  MSG : Terminating Application IN : Finalization" END);
    // The log lies beside the test binary, outside any TempDir, so it is removed by hand.
    fs::remove(path);
}

TEST(Logger, ALogThatCannotBeCreatedThrowsWithTheReason) {
    TempDir dir;
    // A folder at the log's path makes opening the log fail.
    fs::create_directory(dir.Path + "/plimboapp.log");
    try {
        std::unique_ptr<TLogger> log(TLogger::CreateForPath(dir.Path + "/plimboapp"));
        FAIL() << "a folder in the log's place must not count as a log";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(dir.Path + "/plimboapp.log"), std::string::npos) << what;
#if !defined(_WIN32)
        EXPECT_NE(what.find("Is a directory"), std::string::npos) << what;
#endif
    }
}
