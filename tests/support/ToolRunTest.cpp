// The bound on the tools that tests run: within it a run gives its output and status; past it the tool, and what it
// started, is ended and the test fails naming it. The tools run on the Linux builds alone.
#if !defined(_WIN32)
#include "tests/support/ToolRun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

struct TRun {
    int Status = -1;
    std::string Output;
};

TRun RunShell(const std::string& Command, int Seconds) {
    TRun Run;
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0)
        return Run;
    const pid_t Child = fork();
    if (Child == 0) {
        setpgid(0, 0);
        dup2(Pipe[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", Command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(Pipe[1]);
    Run.Status = ReapWithinBound(Child, Pipe[0], Run.Output, "the shell", Seconds);
    close(Pipe[0]);
    return Run;
}

} // namespace

TEST(ToolRunTest, LinuxARunWithinItsBoundGivesItsOutputAndStatus) {
    // Output written after a pause, and a status that is not 0.
    const TRun Run = RunShell("sleep 0.2; printf 'some words'; exit 3", 20);
    ASSERT_TRUE(WIFEXITED(Run.Status));
    EXPECT_EQ(WEXITSTATUS(Run.Status), 3);
    EXPECT_EQ(Run.Output, "some words");
}

TEST(ToolRunTest, LinuxARunPastItsBoundIsEndedWithWhatItStartedAndFailsWithItsName) {
    // The shell starts a second process that holds the output open: both go.
    TRun Run;
    EXPECT_NONFATAL_FAILURE(Run = RunShell("sleep 300 & echo $!; wait", 1), "the shell ran past its bound of 1 s");
    EXPECT_EQ(Run.Status, -1);
    ASSERT_FALSE(Run.Output.empty());
    const std::string Sleeper = std::to_string(std::stoi(Run.Output));
    // Killed, it is gone or a zombie that nobody has reaped yet.
    const auto Alive = [&] {
        std::ifstream Stat("/proc/" + Sleeper + "/stat");
        std::string Line;
        if (!std::getline(Stat, Line))
            return false;
        const size_t Close = Line.rfind(')');
        return Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] != 'Z';
    };
    for (int Look = 0; Look < 100 && Alive(); ++Look)
        usleep(20000);
    EXPECT_FALSE(Alive()) << "the process the tool started outlived the bound";
}

#endif
