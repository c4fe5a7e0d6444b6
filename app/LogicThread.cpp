/*
 * Wraps a native thread, Win32 or pthreads, behind TThread: Start creates it, Body runs Execute
 * and then raises the finished flag, and WaitFor joins it once. TLogicThread's loop holds GameLock
 * for each step and feeds LogicStep the milliseconds between clock readings. It then sleeps
 * outside the lock, so the main thread can take the lock between steps. The tick source is an
 * atomic function pointer that tests can swap, and null falls back to SDL_GetTicks.
 */
#include "app/LogicThread.h"

#include "app/Application.h"
#include "game/LogicStep.h"
#include "support/KelvoCriticalSection.h"

#include <SDL/SDL.h>
#include <chrono>
#include <system_error>
#include <thread>
#if defined(_WIN32)
#include <windows.h>
#else
#include <cxxabi.h>
#endif

namespace {

std::atomic<TLogicTickSource> LogicTickSource{nullptr};

uint32_t ReadLogicTicks() {
    const TLogicTickSource Source = LogicTickSource.load();
    return Source ? Source() : SDL_GetTicks();
}

} // namespace

void SetLogicTickSource(TLogicTickSource Source) {
    LogicTickSource.store(Source);
}

TThread::~TThread() {
    WaitFor();
}

#if defined(_WIN32)
void TThread::Start(size_t StackSize) {
    Thread = CreateThread(nullptr, StackSize, Run, this, 0, nullptr);
    if (!Thread)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "creating a thread");
    Started = true;
}

void TThread::WaitFor() {
    // Started guards against joining a thread that was never created because Start threw; Joined
    // keeps the handle from being joined or closed twice.
    if (!Started || Joined)
        return;
    WaitForSingleObject(Thread, INFINITE);
    CloseHandle(Thread);
    Joined = true;
}

unsigned long __stdcall TThread::Run(void* Self) {
    static_cast<TThread*>(Self)->Body();
    return 0;
}

void TThread::Body() {
    try {
        Execute();
    } catch (...) {
        // Ends the thread body; nobody is left to hand the exception to.
    }
    FinishedFlag.store(true);
}
#else
void TThread::Start(size_t StackSize) {
    pthread_attr_t Attributes;
    // Once init succeeds, the attributes are destroyed whatever follows, and the first nonzero
    // error code is the one thrown.
    int Error = pthread_attr_init(&Attributes);
    if (Error == 0) {
        if (StackSize != 0)
            Error = pthread_attr_setstacksize(&Attributes, StackSize);
        if (Error == 0)
            Error = pthread_create(&Thread, &Attributes, Run, this);
        pthread_attr_destroy(&Attributes);
    }
    if (Error != 0)
        throw std::system_error(Error, std::generic_category(), "creating a thread");
    Started = true;
}

void TThread::WaitFor() {
    if (!Started || Joined)
        return;
    pthread_join(Thread, nullptr);
    Joined = true;
}

void* TThread::Run(void* Self) {
    static_cast<TThread*>(Self)->Body();
    return nullptr;
}

void TThread::Body() {
    try {
        Execute();
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must unwind to its end
    } catch (...) {
        // Ends the thread body; nobody is left to hand the exception to.
    }
    FinishedFlag.store(true);
}
#endif

TLogicThread::TLogicThread() {
    Start(LogicThreadStackSize);
}

TLogicThread::~TLogicThread() {
    Terminate();
    WaitFor();
}

void TLogicThread::Execute() {
    while (!Terminated()) {
        {
            TKelvoLockGuard Guard(*GameLock);
            AdvanceLogicClock(ReadLogicTicks());
            LogicStep(LogicTime - LastLogicTime);
            // Keeping LogicTime here makes the next step's delta cover only the time since this
            // step; for example, LogicTime 1000 then 1016 gives a step of 16.
            LastLogicTime = LogicTime;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(LogicCyclePauseMs));
    }
}

void StartLogicThread() {
    LogicThread = new TLogicThread();
}

void StopLogicThread() {
    if (!LogicThread)
        return;
    // Terminate has to come before WaitFor; otherwise the join would wait on a loop that never
    // ends.
    LogicThread->Terminate();
    LogicThread->WaitFor();
    delete LogicThread;
    LogicThread = nullptr;
}
