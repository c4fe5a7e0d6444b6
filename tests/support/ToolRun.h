#pragma once
// Tools that tests run, each within a time bound. A tool that blocks (one that took a FIFO as its input held a test
// for six minutes) then fails the test with its name, instead of holding it until ctest's timeout ends the test with
// no word of what hung.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// What a tool run may take at most: generous for a busy machine, short of the tests' own timeouts.
inline constexpr int ToolBoundSeconds = 120;

// Reads the tool's output from Output (the read end of a pipe) to its end and reaps Child within Seconds. Child must
// lead a process group of its own (setpgid(0, 0) between fork and exec), so that a bound reached ends what it
// started too. Returns Child's wait status; past the bound the group is killed, the test fails naming Name, and
// the result is -1. Output stays open; -1 reads nothing. Usage, when given, receives what the tool used.
inline int ReapWithinBound(pid_t Child, int Output, std::string& Read, const std::string& Name,
                           int Seconds = ToolBoundSeconds, rusage* Usage = nullptr) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point End = Clock::now() + std::chrono::seconds(Seconds);
    bool Open = Output >= 0;
    for (;;) {
        int Status = 0;
        if (!Open) {
            const pid_t Done = wait4(Child, &Status, WNOHANG, Usage);
            if (Done == Child)
                return Status;
            if (Done < 0 && errno != EINTR)
                return -1;
        }
        const long long Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now()).count();
        if (Left <= 0) {
            kill(-Child, SIGKILL);
            waitpid(Child, &Status, 0);
            ADD_FAILURE() << Name << " ran past its bound of " << Seconds << " s and was ended";
            return -1;
        }
        if (!Open) {
            usleep(static_cast<useconds_t>(std::min(Left, 20LL) * 1000));
            continue;
        }
        pollfd Ready{Output, POLLIN, 0};
        if (poll(&Ready, 1, static_cast<int>(std::min(Left, 1000LL))) <= 0)
            continue;
        char Buffer[65536];
        const ssize_t Got = read(Output, Buffer, sizeof Buffer);
        if (Got > 0)
            Read.append(Buffer, static_cast<size_t>(Got));
        else if (Got == 0 || errno != EINTR)
            Open = false;
    }
}
