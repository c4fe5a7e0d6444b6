#pragma once
// What the tracker player's Windows device output needs from the waveform-audio interface, as a table of
// functions, so that a test can stand in for the device (the real one under wine has no audio driver). The player
// holds a pointer to one table for its whole life. The Windows platform files (platform/windows/) supply
// SystemWaveOut(), which is winmm itself, and the output's bodies; the tracker names the interface and never
// includes them. Headers are the system's WAVEHDR records, named here by their tag so that this header needs no
// windows.h; every call passes sizeof(WAVEHDR).
#ifdef _WIN32
#include <cstdint>

struct wavehdr_tag;
struct HWAVEOUT__;
using PKelvoXMWaveHeader = wavehdr_tag*;
using TKelvoXMWaveOutHandle = HWAVEOUT__*;

// The PCM format, field for field as WAVEFORMATEX has it.
struct TKelvoXMWaveFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
};

// Each call returns the system's result code, 0 on success.
struct TKelvoXMWaveOutCalls {
    // The default output device (the wave mapper), without a callback.
    uint32_t (*Open)(TKelvoXMWaveOutHandle& Handle, const TKelvoXMWaveFormat& Format);
    uint32_t (*PrepareHeader)(TKelvoXMWaveOutHandle Handle, PKelvoXMWaveHeader Header);
    uint32_t (*Write)(TKelvoXMWaveOutHandle Handle, PKelvoXMWaveHeader Header);
    uint32_t (*UnprepareHeader)(TKelvoXMWaveOutHandle Handle, PKelvoXMWaveHeader Header);
    uint32_t (*Reset)(TKelvoXMWaveOutHandle Handle);
    uint32_t (*Close)(TKelvoXMWaveOutHandle Handle);
    // How far the device has played, in a unit of the device's choosing: only whether it moves is read.
    uint32_t (*GetPosition)(TKelvoXMWaveOutHandle Handle, uint32_t& Position);
};

const TKelvoXMWaveOutCalls& SystemWaveOut();

// The header flags that the system sets from its own thread, read and written atomically.
uint32_t WaveHeaderFlags(PKelvoXMWaveHeader Header);
void SetWaveHeaderFlags(PKelvoXMWaveHeader Header, uint32_t Flags);
#endif
