#pragma once
// Tools that tests run, each within a time bound. A tool that blocks (one that took a FIFO as its input held a test
// for six minutes) then fails the test with its name, instead of holding it until ctest's timeout ends the test with
// no word of what hung.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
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

// Runs Command through the shell within Seconds and returns its standard output (standard error as the command
// redirects it); Status, when given, receives its exit status, or -1 when a signal or the bound ended it.
inline std::string RunShell(const std::string& Command, int* Status = nullptr, int Seconds = ToolBoundSeconds) {
    std::string Out;
    int Pipe[2];
    if (pipe2(Pipe, O_CLOEXEC) != 0) {
        if (Status)
            *Status = -1;
        return Out;
    }
    std::fflush(nullptr);
    const pid_t Child = fork();
    if (Child == 0) {
        setpgid(0, 0);
        dup2(Pipe[1], STDOUT_FILENO);
        execl("/bin/sh", "sh", "-c", Command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(Pipe[1]);
    const int Wait = Child > 0 ? ReapWithinBound(Child, Pipe[0], Out, "'" + Command.substr(0, 200) + "'", Seconds) : -1;
    close(Pipe[0]);
    if (Status)
        *Status = Wait >= 0 && WIFEXITED(Wait) ? WEXITSTATUS(Wait) : -1;
    return Out;
}
