// Preloaded into the program by the end-to-end scenarios: counts buffer swaps and, at exit, writes
// "<swaps> <milliseconds from the first swap to the last>" to the file named by PLIMBO_SWAP_LOG. With
// PLIMBO_SWAP_TRACE set it also appends the time of every swap (monotonic clock, ms) to that file as it goes, so a
// scenario can tell the time the program was drawing frames from the time the machine held it up. With
// PLIMBO_SWAP_STALL_MS set it holds every swap up that long first, as a machine too busy to run the program would:
// the scenarios that check the harness's verdict on a program that cannot keep pace slow it so.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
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

void SDL_GL_SwapBuffers(void) {
    static void (*Real)(void);
    if (!Real)
        *(void**)&Real = dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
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

__attribute__((destructor)) static void WriteSwapLog(void) {
    const char* Path = getenv("PLIMBO_SWAP_LOG");
    FILE* Out = Path ? fopen(Path, "w") : NULL;
    if (!Out)
        return;
    fprintf(Out, "%llu %.3f\n", Swaps, LastMs - FirstMs);
    fclose(Out);
}
