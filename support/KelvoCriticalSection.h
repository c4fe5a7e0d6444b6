#pragma once
#include <cstdint>
#include <pthread.h>

// Re-entrant lock. Locked and Depth are bookkeeping only: after nested entries Locked turns false at
// the first Leave although the lock is still held, so nothing may rely on it.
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
    pthread_mutex_t Mutex;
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
