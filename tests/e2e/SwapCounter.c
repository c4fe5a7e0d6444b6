// Preloaded into the program by the end-to-end scenarios: counts buffer swaps and, at exit, writes
// "<swaps> <milliseconds from the first swap to the last>" to the file named by PLIMBO_SWAP_LOG. With
// PLIMBO_SWAP_TRACE set it also appends the time of every swap (monotonic clock, ms) to that file as it goes, so a
// scenario can tell the time the program was drawing frames from the time the machine held it up. With
// PLIMBO_SWAP_STALL_MS set it holds every swap up that long first, as a machine too busy to run the program would:
// the scenarios that check the harness's verdict on a program that cannot keep pace slow it so. With
// PLIMBO_SWAP_HANG_AFTER=N the frame loop hangs in the swap after N frames, blocked for good or, with
// PLIMBO_SWAP_HANG_SPIN set, spinning: the harness's own verdict on a hung program is checked so.
//
// With PLIMBO_SWAP_THREADS set it appends "draw TID" to that file when a thread first swaps, and "sound TID" when
// a thread first runs the program's audio callback: the harness judges the machine's hold on the program by the
// threads that must make progress, not by the ones that keep waking while those are stuck.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static long StallMs = -1;

static unsigned long long Swaps;
static double FirstMs, LastMs;
static int TraceFd = -2;

static double NowMs(void) {
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return (double)Now.tv_sec * 1000.0 + (double)Now.tv_nsec / 1e6;
}

static void Trace(double Ms) {
    if (TraceFd == -2) {
        const char* Path = getenv("PLIMBO_SWAP_TRACE");
        TraceFd = Path ? open(Path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (TraceFd < 0)
        return;
    char Line[32];
    int Length = snprintf(Line, sizeof Line, "%.3f\n", Ms);
    if (Length > 0 && write(TraceFd, Line, (size_t)Length) < 0)
        TraceFd = -1;
}

// The thread that last said it draws (or feeds the sound), so that each says so once.
static _Atomic long DrawingThread, SoundThread;

static void SayThread(_Atomic long* Known, const char* Role) {
    const long Tid = (long)syscall(SYS_gettid);
    if (*Known == Tid)
        return;
    *Known = Tid;
    const char* Path = getenv("PLIMBO_SWAP_THREADS");
    const int Fd = Path ? open(Path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (Fd < 0)
        return;
    char Line[48];
    const int Length = snprintf(Line, sizeof Line, "%s %ld\n", Role, Tid);
    if (Length > 0) {
        const ssize_t Written = write(Fd, Line, (size_t)Length);
        (void)Written;
    }
    close(Fd);
}

static void Hang(void) {
    static long After = -2;
    static unsigned long long Calls;
    if (After == -2) {
        const char* Text = getenv("PLIMBO_SWAP_HANG_AFTER");
        After = Text ? atol(Text) : -1;
    }
    if (After < 0 || Calls++ < (unsigned long long)After)
        return;
    if (getenv("PLIMBO_SWAP_HANG_SPIN"))
        for (;;)
            __asm__ __volatile__("");
    for (;;)
        pause();
}

void SDL_GL_SwapBuffers(void) {
    static void (*Real)(void);
    if (!Real)
        *(void**)&Real = dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    SayThread(&DrawingThread, "draw");
    Hang();
    if (StallMs < 0) {
        const char* Stall = getenv("PLIMBO_SWAP_STALL_MS");
        StallMs = Stall ? atol(Stall) : 0;
    }
    if (StallMs > 0) {
        struct timespec Hold = {StallMs / 1000, StallMs % 1000 * 1000000L};
        while (nanosleep(&Hold, &Hold) != 0 && errno == EINTR) {
        }
    }
    LastMs = NowMs();
    if (Swaps++ == 0)
        FirstMs = LastMs;
    Trace(LastMs);
    if (Real)
        Real();
}

// SDL 1.2's audio format record, whose layout its ABI fixes; only the callback and its argument are touched here.
typedef struct {
    int Freq;
    uint16_t Format;
    uint8_t Channels, Silence;
    uint16_t Samples, Padding;
    uint32_t Size;
    void (*Callback)(void* UserData, uint8_t* Stream, int Length);
    void* UserData;
} TAudioSpec;

// SDL opens one audio device at a time: the program's own callback, called through this one.
static void (*ProgramCallback)(void*, uint8_t*, int);

static void NoteSoundThread(void* UserData, uint8_t* Stream, int Length) {
    SayThread(&SoundThread, "sound");
    ProgramCallback(UserData, Stream, Length);
}

int SDL_OpenAudio(TAudioSpec* Desired, TAudioSpec* Obtained) {
    static int (*Real)(TAudioSpec*, TAudioSpec*);
    if (!Real)
        *(void**)&Real = dlsym(RTLD_NEXT, "SDL_OpenAudio");
    if (!Real)
        return -1;
    if (!Desired || !Desired->Callback)
        return Real(Desired, Obtained);
    ProgramCallback = Desired->Callback;
    TAudioSpec Format = *Desired;
    Format.Callback = NoteSoundThread;
    const int Result = Real(&Format, Obtained);
    // With Obtained null, SDL writes what it calculated (silence, size) back into the format it was handed, which the
    // program reads from its own.
    *Desired = Format;
    Desired->Callback = ProgramCallback;
    return Result;
}

__attribute__((destructor)) static void WriteSwapLog(void) {
    const char* Path = getenv("PLIMBO_SWAP_LOG");
    FILE* Out = Path ? fopen(Path, "w") : NULL;
    if (!Out)
        return;
    fprintf(Out, "%llu %.3f\n", Swaps, LastMs - FirstMs);
    fclose(Out);
}
