// The bound on the tools that tests run: within it a run gives its output and status; past it the tool, and what it
// started, is ended and the test fails naming it. The tools run on the Linux builds alone.
#if !defined(_WIN32)
#include "tests/support/ToolRun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>

TEST(ToolRunTest, LinuxARunWithinItsBoundGivesItsOutputAndStatus) {
    // Output written after a pause, and a status that is not 0.
    int Status = -1;
    EXPECT_EQ(RunShell("sleep 0.2; printf 'some words'; exit 3", &Status, 20), "some words");
    EXPECT_EQ(Status, 3);
}

TEST(ToolRunTest, LinuxARunPastItsBoundIsEndedWithWhatItStartedAndFailsWithItsName) {
    // The shell starts a second process that holds the output open: both go.
    const std::string Command = "sleep 300 & echo $!; wait";
    int Status = 0;
    std::string Output;
    EXPECT_NONFATAL_FAILURE(Output = RunShell(Command, &Status, 1), "'" + Command + "' ran past its bound of 1 s");
    EXPECT_EQ(Status, -1);
    ASSERT_FALSE(Output.empty());
    const std::string Sleeper = std::to_string(std::stoi(Output));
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
