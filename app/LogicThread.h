#pragma once
// The thread that advances the game: it takes GameLock, runs one logic step for the milliseconds elapsed
// since the last one, publishes a snapshot, lets go of the lock and pauses.
#include <atomic>
#include <cstddef>
#include <cstdint>
#if !defined(_WIN32)
#include <pthread.h>
#endif

#if defined(_WIN32)
using TThreadHandle = void*; // a HANDLE; windows.h stays out of every includer
#else
using TThreadHandle = pthread_t;
#endif

// A joinable thread created running, with a terminate flag that its body polls. A derived class starts it
// from its own constructor (after the object is complete) and joins it in its own destructor, so Execute
// never runs on a half-built or half-destroyed object.
class TThread {
public:
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Asks the body to stop; it finishes the cycle in progress first.
    void Terminate() { TerminateFlag.store(true); }
    bool Terminated() const { return TerminateFlag.load(); }
    // Joins the thread; later calls return at once.
    void WaitFor();
    // True once the body has returned or ended with an exception.
    bool Finished() const { return FinishedFlag.load(); }
    TThreadHandle Handle() const { return Thread; }

protected:
    TThread() = default;
    // StackSize 0 takes the platform's default. Throws std::system_error when the thread cannot be made.
    void Start(size_t StackSize);
    virtual void Execute() = 0;

private:
#if defined(_WIN32)
    static unsigned long __stdcall Run(void* Self);
#else
    static void* Run(void* Self);
#endif
    void Body();

    TThreadHandle Thread{};
    bool Started = false;
    bool Joined = false;
    std::atomic<bool> TerminateFlag{false};
    std::atomic<bool> FinishedFlag{false};
};

// 4 MiB on Linux; the Windows build keeps the platform's default stack (0).
#if defined(_WIN32)
constexpr size_t LogicThreadStackSize = 0;
#else
constexpr size_t LogicThreadStackSize = 4194304;
#endif

class TLogicThread final : public TThread {
public:
    // Starts at once. Needs GameLock, the game and its screen size set up first.
    TLogicThread();
    // Stops and joins the thread if the owner has not.
    ~TLogicThread() override;

protected:
    // An exception from a step leaves GameLock and ends the thread; the game then stands still.
    void Execute() override;
};

// The program body's start and stop of the global LogicThread.
void StartLogicThread();
// Tells the thread to stop, waits for it and frees it.
void StopLogicThread();

// Seam for tests: the millisecond counter the thread reads. Null restores SDL_GetTicks. Set it only while no
// logic thread runs.
using TLogicTickSource = uint32_t (*)();
void SetLogicTickSource(TLogicTickSource Source);
