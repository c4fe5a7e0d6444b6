#pragma once
// For a test that starts a program and then signals it. A signal that the test process ignores stays ignored
// across fork and exec (as `nohup`, a script's background job or some CI runners leave SIGINT, SIGQUIT and
// SIGHUP), and a blocked one stays blocked; the program would then never see what the test sends. Called in
// the child between fork and exec, this gives those signals back their default action and unblocks them.
#include <csignal>
#include <initializer_list>

inline void RestoreDefaultSignals(std::initializer_list<int> Signals) {
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : Signals) {
        std::signal(Signal, SIG_DFL);
        sigaddset(&Set, Signal);
    }
    sigprocmask(SIG_UNBLOCK, &Set, nullptr);
}

// The signals that the tests send to the programs they start.
inline void RestoreDefaultSignals() {
    RestoreDefaultSignals({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE});
}
