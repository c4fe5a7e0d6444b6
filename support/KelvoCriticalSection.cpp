/*
 * Implements the re-entrant lock with a Windows critical section built inside a raw byte buffer,
 * or a recursive pthread mutex elsewhere. Enter and Leave change Depth and Locked only while the
 * lock is held.
 */
#include "support/KelvoCriticalSection.h"

#if defined(_WIN32)
#include <windows.h>

TKelvoCriticalSection::TKelvoCriticalSection() {
    // Stops the build if the buffer is too small or too weakly aligned for a CRITICAL_SECTION.
    static_assert(sizeof(CRITICAL_SECTION) <= sizeof(Section) && alignof(CRITICAL_SECTION) <= 8);
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Section));
}

TKelvoCriticalSection::~TKelvoCriticalSection() {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Section));
}

void TKelvoCriticalSection::Enter() {
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Section));
    ++Depth;
    Locked = true;
}

void TKelvoCriticalSection::Leave() {
    // Bookkeeping is updated before the release, while this thread still owns the lock.
    --Depth;
    Locked = false;
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(Section));
}
#else
TKelvoCriticalSection::TKelvoCriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread already holding the lock may enter again.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

TKelvoCriticalSection::~TKelvoCriticalSection() {
    pthread_mutex_destroy(&Mutex);
}

void TKelvoCriticalSection::Enter() {
    pthread_mutex_lock(&Mutex);
    ++Depth;
    Locked = true;
}

void TKelvoCriticalSection::Leave() {
    --Depth;
    Locked = false;
    pthread_mutex_unlock(&Mutex);
}
#endif
