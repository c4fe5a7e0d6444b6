// The tracker player's device output in the Windows build: a ring of WAVEHDR buffers on the waveform-audio
// device, refilled by the output thread.
//
// Every call on the device goes through the player's table of waveform-audio calls (KelvoXMWaveOut.h), and
// every refill runs on the output thread under the player's lock. The thread's handshake with Play and Stop is
// the one every build shares (tracker/KelvoXMOutput.cpp); what is Windows' own is here: the refill step, the
// thread's event sleep, and the way the destructor ends the thread and releases the device.
//
// The destructor must never hang on the thread: the write-ahead spin checks the atomic terminate flag and
// yields on every turn, a header the system refused is taken back as free (it would never come back done),
// and the thread's sleep is a wait on the terminate event. Forced termination stays for a thread that has not
// ended 250 ms after being told to, and then only while it is outside the lock and the audio layer. The spin
// on a header the device does not give back is the one place where the device holds the thread, so it is
// what a park cuts when the device's play position stands still for too long (tracker/KelvoXMOutput.cpp).
//
// A block the system refused never plays: it is not counted, and the thread rests before it renders the next,
// as the Linux output does after a failed write.
#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>

#include <new>

#include "tracker/KelvoXM.h"

namespace {

void FreeWaveHeader(PKelvoXMWaveHeader Header) {
    if (!Header)
        return;
    delete[] Header->lpData;
    delete Header;
}

// A wait that the destructor's terminate signal cuts short. The event keeps one signal, which this wait may
// take: a thread that reads Terminate before each wait never waits after the signal was taken.
void RestUnlessTerminated(TKelvoXM& Player, DWORD Milliseconds) {
    if (!Player.Terminate)
        WaitForSingleObject(Player.TerminateEvent->Handle, Milliseconds);
}

} // namespace

void TKelvoXM::FillWaveFormat() {
    WaveFormat.wFormatTag = WAVE_FORMAT_PCM;
    WaveFormat.nChannels = static_cast<uint16_t>(Channels);
    WaveFormat.nSamplesPerSec = SampleRate;
    WaveFormat.nBlockAlign = static_cast<uint16_t>(Channels * Bits / 8);
    WaveFormat.nAvgBytesPerSec = SampleRate * WaveFormat.nBlockAlign;
    WaveFormat.wBitsPerSample = static_cast<uint16_t>(Bits);
    WaveFormat.cbSize = 0;
}

bool TKelvoXM::OpenWaveOut() {
    if (BlockCount < 1)
        return false;
    WaveHeaders.assign(static_cast<size_t>(BlockCount), nullptr);
    for (PKelvoXMWaveHeader& Header : WaveHeaders) {
        Header = new (std::nothrow) WAVEHDR{};
        if (!Header)
            break;
        Header->lpData = new (std::nothrow) char[static_cast<size_t>(BlockBytes)]();
        if (!Header->lpData)
            break;
        Header->dwBufferLength = static_cast<DWORD>(BlockBytes);
        Header->dwFlags = WHDR_DONE;
    }
    const bool Built = WaveHeaders.back() && WaveHeaders.back()->lpData;
    if (!Built || WaveOut->Open(WaveOutHandle, WaveFormat) != MMSYSERR_NOERROR) {
        for (PKelvoXMWaveHeader Header : WaveHeaders)
            FreeWaveHeader(Header);
        WaveHeaders.clear();
        WaveOutHandle = nullptr;
        return false;
    }
    return true;
}

bool TKelvoXM::WaveHeaderFree(PKelvoXMWaveHeader Header) {
    // Unprepared only once done: a header still queued stays prepared for the system.
    return (WaveHeaderFlags(Header) & WHDR_DONE) != 0 &&
           WaveOut->UnprepareHeader(WaveOutHandle, Header) != WAVERR_STILLPLAYING;
}

bool TKelvoXM::WriteWaveBlock(PKelvoXMWaveHeader Header) {
    SetWaveHeaderFlags(Header, WaveHeaderFlags(Header) & ~static_cast<uint32_t>(WHDR_DONE));
    Render();
    // Rendered straight into the header's own buffer.
    ConvertOutput(reinterpret_cast<int16_t*>(Header->lpData));
    const uint32_t Prepared = WaveOut->PrepareHeader(WaveOutHandle, Header);
    const uint32_t Written = WaveOut->Write(WaveOutHandle, Header);
    // The system hands back only what it took; a refused header is free again at once, so that the refill
    // goes on with it instead of waiting for it for good.
    const bool Taken = Prepared == MMSYSERR_NOERROR && Written == MMSYSERR_NOERROR;
    if (!Taken)
        SetWaveHeaderFlags(Header, WaveHeaderFlags(Header) | WHDR_DONE);
    CurrentBlock = CurrentBlock + 1 >= BlockCount ? 0 : CurrentBlock + 1;
    if (Taken) {
        CountRenderedBlock();
        ++DeviceProgress;
    }
    return Taken;
}

void TKelvoXM::NoteWaveOutPosition() {
    uint32_t Position = 0;
    if (WaveOut->GetPosition(WaveOutHandle, Position) == MMSYSERR_NOERROR && Position != WaveOutPosition) {
        WaveOutPosition = Position;
        ++DeviceProgress;
    }
}

void TKelvoXM::WriteWaveOutBlocks() {
    if (OutputMode != somDevDSP) {
        RestUnlessTerminated(*this, 50);
        return;
    }
    // One write-ahead phase per player: QueuedBlocks never falls. A busy header is tested again at once; the
    // yield lets the system's own threads hand it back on a busy machine.
    while (QueuedBlocks < WriteAhead && !Terminate) {
        PKelvoXMWaveHeader Header = WaveHeaders[static_cast<size_t>(CurrentBlock)];
        if (!WaveHeaderFree(Header)) {
            WritingToDevice = true;
            // A long buffer comes back late on a device that plays it; its moving position tells the two apart.
            NoteWaveOutPosition();
            SwitchToThread();
            continue;
        }
        WritingToDevice = false;
        if (!WriteWaveBlock(Header)) {
            RestUnlessTerminated(*this, 50);
            return;
        }
        ++QueuedBlocks;
    }
    WritingToDevice = false;
    PKelvoXMWaveHeader Header = WaveHeaders[static_cast<size_t>(CurrentBlock)];
    if (WaveHeaderFree(Header) && !WriteWaveBlock(Header))
        RestUnlessTerminated(*this, 50);
}

unsigned long __stdcall XMOutputThread(void* Player) {
    TKelvoXM& P = *static_cast<TKelvoXM*>(Player);
    while (!P.Terminate) {
        // Paused is read again before anything is written: a Stop may already have asked again.
        if (P.ParkWhilePaused())
            continue;
        // Busy is raised before Terminate is read again, so the destructor, which sets Terminate before it
        // reads Busy, either sees the thread busy or the thread sees Terminate and never takes the lock.
        P.ThreadBusy = true;
        if (P.Terminate) {
            P.ThreadBusy = false;
            break;
        }
        P.Lock();
        P.WriteWaveOutBlocks();
        P.Unlock();
        P.ThreadBusy = false;
        // A sleep the destructor cuts short; a sleep of 0 still gives up the rest of the time slice.
        if (P.SleepMs > 0)
            RestUnlessTerminated(P, static_cast<DWORD>(P.SleepMs));
        else
            Sleep(0);
    }
    return 0;
}

void TKelvoXM::EndWaveOutThread() {
    // CloseOutput has set Terminate and signalled the thread: a parked or sleeping one ends at once.
    if (WaitForSingleObject(Thread, 250) == WAIT_TIMEOUT) {
        const DWORD Start = GetTickCount();
        while (ThreadBusy && GetTickCount() - Start < 5000)
            Sleep(1);
        if (!ThreadBusy)
            TerminateThread(Thread, 0);
    }
    WaitForSingleObject(Thread, 5000);
    CloseHandle(Thread);
    Thread = nullptr;
    ThreadId = 0;
}

void TKelvoXM::CloseWaveOut() {
    WaveOut->Reset(WaveOutHandle);
    for (PKelvoXMWaveHeader Header : WaveHeaders) {
        while (WaveOut->UnprepareHeader(WaveOutHandle, Header) == WAVERR_STILLPLAYING)
            Sleep(25);
    }
    WaveOut->Reset(WaveOutHandle);
    WaveOut->Close(WaveOutHandle);
    WaveOutHandle = nullptr;
    for (PKelvoXMWaveHeader& Header : WaveHeaders) {
        FreeWaveHeader(Header);
        Header = nullptr;
    }
    WaveHeaders.clear();
}
#endif
