// Preloaded into the program by the frame-pacing scenario: counts buffer swaps and, at exit, writes
// "<swaps> <milliseconds from the first swap to the last>" to the file named by PLIMBO_SWAP_LOG.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned long long Swaps;
static double FirstMs, LastMs;

static double NowMs(void) {
    struct timespec Now;
    clock_gettime(CLOCK_MONOTONIC, &Now);
    return (double)Now.tv_sec * 1000.0 + (double)Now.tv_nsec / 1e6;
}

void SDL_GL_SwapBuffers(void) {
    static void (*Real)(void);
    if (!Real)
        *(void**)&Real = dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    LastMs = NowMs();
    if (Swaps++ == 0)
        FirstMs = LastMs;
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
