#pragma once
// MIDI macro configuration: the byte image of the "MIDI" chunk, 9 global, 16 parametric (SF0..SFF) and
// 128 fixed (Z80..ZFF) macros of 32 characters, each zero-filled after its text (a 32-character text has
// no terminating zero).
#include <cstddef>
#include <cstdint>

using TKelvoXMMIDIString = char[32];

struct TKelvoXMMIDIConfig {
    TKelvoXMMIDIString Global[9];
    TKelvoXMMIDIString Parametric[16];
    TKelvoXMMIDIString Fixed[128];
};

static_assert(sizeof(TKelvoXMMIDIConfig) == 4896);
static_assert(offsetof(TKelvoXMMIDIConfig, Parametric) == 288);
static_assert(offsetof(TKelvoXMMIDIConfig, Fixed) == 800);
