#include "support/KelvoCriticalSection.h"

TKelvoCriticalSection::TKelvoCriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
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
