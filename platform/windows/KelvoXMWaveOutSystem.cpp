/*
 * Binds the tracker player's table of waveform-audio calls to the Windows waveOut API. Each entry
 * forwards to one waveOut function and returns its MMRESULT as a uint32_t, so callers compare
 * against the MMSYSERR and WAVERR codes directly. SystemWaveOut hands out the single constant
 * table. The two flag accessors read and write a header's dwFlags through atomic_ref, because the
 * output thread polls those flags while another thread may change them.
 */
#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>

#include <atomic>

#include "tracker/KelvoXMWaveOut.h"

namespace {

uint32_t SystemOpen(TKelvoXMWaveOutHandle& Handle, const TKelvoXMWaveFormat& Format) {
    WAVEFORMATEX Wave{};
    Wave.wFormatTag = Format.wFormatTag;
    Wave.nChannels = Format.nChannels;
    Wave.nSamplesPerSec = Format.nSamplesPerSec;
    Wave.nAvgBytesPerSec = Format.nAvgBytesPerSec;
    Wave.nBlockAlign = Format.nBlockAlign;
    Wave.wBitsPerSample = Format.wBitsPerSample;
    Wave.cbSize = Format.cbSize;
    HWAVEOUT Opened = nullptr;
    // WAVE_MAPPER lets the system choose the device, and CALLBACK_NULL means no callback: a
    // finished block shows up only as WHDR_DONE in its flags.
    const MMRESULT Result = waveOutOpen(&Opened, WAVE_MAPPER, &Wave, 0, 0, CALLBACK_NULL);
    // On failure the handle is cleared, so a caller never keeps a partly opened device.
    Handle = Result == MMSYSERR_NOERROR ? Opened : nullptr;
    return Result;
}

uint32_t SystemPrepareHeader(TKelvoXMWaveOutHandle Handle, PKelvoXMWaveHeader Header) {
    return waveOutPrepareHeader(Handle, Header, sizeof(WAVEHDR));
}

uint32_t SystemWrite(TKelvoXMWaveOutHandle Handle, PKelvoXMWaveHeader Header) {
    return waveOutWrite(Handle, Header, sizeof(WAVEHDR));
}

uint32_t SystemUnprepareHeader(TKelvoXMWaveOutHandle Handle, PKelvoXMWaveHeader Header) {
    return waveOutUnprepareHeader(Handle, Header, sizeof(WAVEHDR));
}

uint32_t SystemReset(TKelvoXMWaveOutHandle Handle) {
    return waveOutReset(Handle);
}

uint32_t SystemClose(TKelvoXMWaveOutHandle Handle) {
    return waveOutClose(Handle);
}

uint32_t SystemGetPosition(TKelvoXMWaveOutHandle Handle, uint32_t& Position) {
    MMTIME Time{};
    Time.wType = TIME_BYTES;
    // TIME_BYTES is only a request, and the driver may return a different wType.
    const MMRESULT Result = waveOutGetPosition(Handle, &Time, sizeof Time);
    if (Result != MMSYSERR_NOERROR)
        return Result;
    // A driver may answer in another unit; every one of these is a count that moves while the device plays.
    switch (Time.wType) {
    case TIME_BYTES:
        Position = Time.u.cb;
        break;
    case TIME_SAMPLES:
        Position = Time.u.sample;
        break;
    case TIME_MS:
        Position = Time.u.ms;
        break;
    case TIME_TICKS:
        Position = Time.u.ticks;
        break;
    // An unknown unit is reported as unsupported, and Position is left unchanged.
    default:
        return MMSYSERR_NOTSUPPORTED;
    }
    return MMSYSERR_NOERROR;
}

// Aggregate initialisation is positional, so this order must match the field order of
// TKelvoXMWaveOutCalls.
constexpr TKelvoXMWaveOutCalls SystemCalls = {SystemOpen,  SystemPrepareHeader, SystemWrite,      SystemUnprepareHeader,
                                              SystemReset, SystemClose,         SystemGetPosition};

} // namespace

const TKelvoXMWaveOutCalls& SystemWaveOut() {
    return SystemCalls;
}

uint32_t WaveHeaderFlags(PKelvoXMWaveHeader Header) {
    return std::atomic_ref<DWORD>(Header->dwFlags).load();
}

void SetWaveHeaderFlags(PKelvoXMWaveHeader Header, uint32_t Flags) {
    std::atomic_ref<DWORD>(Header->dwFlags).store(Flags);
}
#endif
