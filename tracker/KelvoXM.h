#pragma once
// Tracker player module: streams, module model, loaders and writer, player and outputs.
#include "tracker/KelvoXMStream.h"

#include <cstdint>

// The player's own SDL audio output exists only in the x86-64 Linux build.
#if defined(__linux__) && defined(__x86_64__)
#define KELVOXM_SDL_OUTPUT 1
#else
#define KELVOXM_SDL_OUTPUT 0
#endif

// Outputs a player can be created with; the values follow the build, so the ring buffer is 2 where the SDL
// output is missing and 3 where it exists.
enum TKelvoXMSoundOutputMode : uint8_t {
    somNone,
    somDevDSP,
#if KELVOXM_SDL_OUTPUT
    somSDL,
#endif
    somRingBuffer,
};

// The tracker player; owned by the sound system's track slots.
class TKelvoXM;
