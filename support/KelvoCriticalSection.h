#pragma once
#include <cstdint>
#if !defined(_WIN32)
#include <pthread.h>
#endif

// Re-entrant lock: a recursive POSIX mutex, or a critical section on Windows. Locked and Depth are bookkeeping
// only: after nested entries Locked turns false at the first Leave although the lock is still held, so nothing
// may rely on it.
class TKelvoCriticalSection {
public:
    TKelvoCriticalSection();
    virtual ~TKelvoCriticalSection();
    TKelvoCriticalSection(const TKelvoCriticalSection&) = delete;
    TKelvoCriticalSection& operator=(const TKelvoCriticalSection&) = delete;

    void Enter();
    void Leave();

    bool Locked = false;
    int32_t Depth = 0;

private:
#if defined(_WIN32)
    // The CRITICAL_SECTION itself, held in place; its header would bring all of windows.h to every includer.
    alignas(8) unsigned char Section[40];
#else
    pthread_mutex_t Mutex;
#endif
};

// Holds a lock for a scope, so an exception passing through still leaves it.
class TKelvoLockGuard {
public:
    explicit TKelvoLockGuard(TKelvoCriticalSection& Lock) : Lock(Lock) { Lock.Enter(); }
    ~TKelvoLockGuard() { Lock.Leave(); }
    TKelvoLockGuard(const TKelvoLockGuard&) = delete;
    TKelvoLockGuard& operator=(const TKelvoLockGuard&) = delete;

private:
    TKelvoCriticalSection& Lock;
};
