// The player's own outputs: SDL's audio callback, and the audio device fed by an output thread.
//
// The output thread and its controller (Play, Stop, the destructor) meet through three atomic flags and the
// wake objects. Paused is what the controller asks for, Parked what the thread has done: the thread sets
// Parked only inside its park, where it stays while Paused is set, and clears it before it leaves. Every wait
// on a wake object sits in a loop that re-reads the flags, so a signal left over from an earlier round (the
// thread's first park, which nobody waits for, or a resume sent before the thread ever parked) costs one
// extra turn of the loop and never ends a wait early. Stop therefore returns only while the thread is parked
// with Paused set, and the thread renders and writes nothing until the next Play clears Paused.
//
// The destructor never kills the thread: it sets Terminate and signals TerminateEvent, which stays readable
// for good and so cuts the thread's sleep and a device write that waits for a reader that stopped reading.
//
// Play and Stop park the thread, and a device that never finishes a write would keep it from parking. So a park
// gives a device write that goes nowhere a bounded time; if the device takes nothing from the thread for that
// long, the park ends the thread the way the destructor does and closes the device: the cut block is dropped
// uncounted and the player goes on without output, as when the device cannot be opened. Progress is measured
// while a write runs, not per block: a block may last longer than the bounded wait, and a device that keeps
// taking it is playing. A thread that waits for the lock another thread holds, or whose device keeps taking
// data, is merely slow and is waited for, however long that takes. So is a thread inside a write that the device
// would take: on a busy machine it has only not been given the processor (the Windows device cannot be asked).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "tracker/KelvoXM.h"

#if PLIMBO_XM_SDL_OUTPUT
#include <SDL.h>
#endif
#ifdef _WIN32
#include <windows.h>
#else
#include "tracker/KelvoXMDsp.h"
#endif

namespace {

// How long a park waits for a device that takes nothing before it cuts the write. A device that plays takes
// data far more often than that, whatever the block's length; the rest of the caller's second covers the cut
// and the end of the thread.
constexpr std::chrono::milliseconds ParkWait{750};
// How often a park looks at a thread that has not parked yet: often enough that a write is timed from near its
// start, so that a write that never finishes is cut little later than ParkWait after it began.
constexpr std::chrono::milliseconds ParkRecheck{10};

#ifndef _WIN32
int32_t CancelHandle(PKelvoXMWakeEvent Event) {
    return Event ? Event->ReadHandle : -1;
}
#endif

bool DeviceTakesData(const TKelvoXM& Player) {
#ifdef _WIN32
    (void)Player;
    return false;
#else
    return DspWritable(Player.DspHandle);
#endif
}

void FreeThreadEvents(TKelvoXM& Player) {
    for (PKelvoXMWakeEvent* Event :
         {&Player.ResumeEvent, &Player.ParkedEvent, &Player.ResumedEvent, &Player.TerminateEvent}) {
        FreeWakeEvent(*Event);
        *Event = nullptr;
    }
}

} // namespace

void TKelvoXM::OpenOutput(const TKelvoXMOutputOptions& Outputs) {
    OutputMode = somNone;
    UsesThread = false;
    DspPath = Outputs.DspPath ? Outputs.DspPath : "";
#ifdef _WIN32
    WaveOut = Outputs.WaveOut ? Outputs.WaveOut : &SystemWaveOut();
    FillWaveFormat();
#endif
    const TKelvoXMSoundOutputMode First = Outputs.FirstOutput;
    if (First == somNone)
        return;
    if (First == somRingBuffer && OpenRingBuffer()) {
        OutputMode = somRingBuffer;
        return;
    }
#if PLIMBO_XM_SDL_OUTPUT
    if ((First == somRingBuffer || First == somSDL) && OpenSDLAudio()) {
        OutputMode = somSDL;
        return;
    }
#endif
#ifdef _WIN32
    if (!OpenWaveOut())
        return;
#else
    if (!OpenDsp())
        return;
#endif
    Terminate = false;
    Paused = true;
    Parked = false;
    ResumeEvent = CreateWakeEvent();
    ParkedEvent = CreateWakeEvent();
    ResumedEvent = CreateWakeEvent();
    TerminateEvent = CreateWakeEvent();
    // Without its wake objects or its thread the device cannot be served: the player then has no output.
    // Named before the thread starts, whose refill step reads it.
    OutputMode = somDevDSP;
    if (ResumeEvent && ParkedEvent && ResumedEvent && TerminateEvent) {
#ifdef _WIN32
        Thread = CreateThread(nullptr, 0, XMOutputThread, this, 0, &ThreadId);
        if (Thread) {
            SetThreadPriority(Thread, THREAD_PRIORITY_TIME_CRITICAL);
            UsesThread = true;
            return;
        }
#else
        if (pthread_create(&Thread, nullptr, XMOutputThread, this) == 0) {
            // Only a privileged process gets a raised priority; the request's failure changes nothing.
            pthread_setschedprio(Thread, 19);
            UsesThread = true;
            return;
        }
#endif
    }
    OutputMode = somNone;
    FreeThreadEvents(*this);
    CloseDevice();
}

void TKelvoXM::CloseOutput() {
    if (UsesThread) {
        Terminate = true;
        SetWakeEvent(TerminateEvent);
        SetWakeEvent(ResumeEvent);
#ifdef _WIN32
        EndWaveOutThread();
#else
        pthread_join(Thread, nullptr);
#endif
        UsesThread = false;
        FreeThreadEvents(*this);
    }
    if (OutputMode == somDevDSP)
        CloseDevice();
#if PLIMBO_XM_SDL_OUTPUT
    if (OutputMode == somSDL) {
        SDL_CloseAudio();
        BlockBuffer.reset();
        delete AudioSpec;
        AudioSpec = nullptr;
    }
#endif
    OutputMode = somNone;
}

void TKelvoXM::CloseDevice() {
#ifdef _WIN32
    CloseWaveOut();
#else
    DspClose(DspHandle);
    DspHandle = -1;
    DspBlock.reset();
#endif
}

bool TKelvoXM::ParkWhilePaused() {
    if (!Paused)
        return false;
    Parked = true;
    SetWakeEvent(ParkedEvent);
    while (Paused && !Terminate)
        WaitWakeEvent(ResumeEvent);
    Parked = false;
    SetWakeEvent(ResumedEvent);
    return true;
}

void TKelvoXM::ParkOutputThread() {
    if (!UsesThread)
        return;
    Paused = true;
    // The write's time runs from when the park last saw the thread outside a write or saw the device take data.
    auto Since = std::chrono::steady_clock::now();
    uint64_t Taken = DeviceProgress;
    while (!Parked) {
        const auto Now = std::chrono::steady_clock::now();
        const uint64_t Progress = DeviceProgress;
        const bool Writing = WritingToDevice;
        if (!Writing || Progress != Taken) {
            Since = Now;
            Taken = Progress;
        } else if (Now - Since >= ParkWait && !DeviceTakesData(*this)) {
            CloseOutput();
            return;
        }
        WaitWakeEventFor(ParkedEvent, static_cast<int32_t>(ParkRecheck.count()));
    }
}

void TKelvoXM::ResumeOutputThread() {
    if (!UsesThread)
        return;
    Paused = false;
    SetWakeEvent(ResumeEvent);
    while (Parked)
        WaitWakeEvent(ResumedEvent);
}

void TKelvoXM::HoldOutput() {
#if PLIMBO_XM_SDL_OUTPUT
    // Pausing alone would let a callback that already began run on; the lock waits for it to end.
    if (OutputMode == somSDL) {
        SDL_PauseAudio(1);
        SDL_LockAudio();
    }
#endif
}

void TKelvoXM::ReleaseOutput(bool Run) {
#if PLIMBO_XM_SDL_OUTPUT
    if (OutputMode == somSDL) {
        SDL_UnlockAudio();
        if (Run)
            SDL_PauseAudio(0);
    }
#else
    (void)Run;
#endif
}

#if PLIMBO_XM_SDL_OUTPUT
bool TKelvoXM::OpenSDLAudio() {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_Init(SDL_INIT_AUDIO) < 0)
        return false;
    // SDL counts a buffer's frames in 16 bits.
    if ((Bits != 8 && Bits != 16) || BufferFrames > UINT16_MAX)
        return false;
    SDL_AudioSpec* Spec = new (std::nothrow) SDL_AudioSpec;
    if (!Spec)
        return false;
    std::memset(Spec, 0, sizeof *Spec);
    Spec->channels = static_cast<Uint8>(Channels);
    Spec->format = Bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    Spec->freq = Module->SampleRate;
    Spec->callback = XMSDLAudioCallback;
    Spec->silence = 0;
    Spec->samples = static_cast<Uint16>(BufferFrames);
    Spec->size = static_cast<Uint32>(BlockBytes);
    Spec->userdata = this;
    BlockBuffer.reset(new (std::nothrow) uint8_t[static_cast<size_t>(BlockBytes)]());
    if (!BlockBuffer) {
        delete Spec;
        return false;
    }
    AudioSpec = Spec;
    // The device opens paused, so the callback cannot run before BlockLength is set.
    if (SDL_OpenAudio(Spec, nullptr) < 0) {
        AudioSpec = nullptr;
        delete Spec;
        BlockBuffer.reset();
        return false;
    }
    // SDL rewrites the request's size; the block that FillBuffer hands out never runs past the buffer.
    BlockLength = static_cast<int32_t>(std::min<int64_t>(Spec->size, BlockBytes));
    ReadPosition = BlockLength;
    SDL_PauseAudio(1);
    return true;
}

void XMSDLAudioCallback(void* Player, uint8_t* Stream, int Length) {
    auto* P = static_cast<TKelvoXM*>(Player);
    try {
        if (Length > 0 && static_cast<int64_t>(P->AudioSpec->size) >= Length)
            P->FillBuffer(Stream, Length);
    } catch (...) {
        // An exception must not cross SDL's audio thread; the buffer keeps what SDL put there.
    }
}
#endif

#ifndef _WIN32
bool TKelvoXM::OpenDsp() {
    DspBlock.reset(new (std::nothrow) uint8_t[static_cast<size_t>(BlockBytes)]());
    if (!DspBlock)
        return false;
    DspHandle = DspOpen(DspPath.c_str());
    if (DspHandle < 0) {
        DspBlock.reset();
        return false;
    }
    // The device keeps what it can do; its answers are not needed.
    DspControl(DspHandle, DspSetFormatRequest, DspFormatForBits(Bits));
    DspControl(DspHandle, DspChannelsRequest, Channels);
    DspControl(DspHandle, DspSpeedRequest, static_cast<int32_t>(SampleRate));
    return true;
}

void TKelvoXM::WriteDspBlocks() {
    switch (OutputMode) {
    case somNone:
        return;
    case somDevDSP: {
        // QueuedBlocks never falls, so the first call fills the device WriteAhead blocks ahead and every
        // later call adds one; the device's own pace holds the thread back.
        auto WriteBlock = [this] {
            RenderBlock(reinterpret_cast<int16_t*>(DspBlock.get()));
            WritingToDevice = true;
            const bool Written =
                DspWrite(DspHandle, DspBlock.get(), BlockBytes, CancelHandle(TerminateEvent), &DeviceProgress);
            WritingToDevice = false;
            if (!Written)
                return false;
            CountRenderedBlock();
            return true;
        };
        bool Written = true;
        while (Written && QueuedBlocks < WriteAhead && !Terminate) {
            Written = WriteBlock();
            if (Written)
                ++QueuedBlocks;
        }
        if (Written && !Terminate)
            Written = WriteBlock();
        // A device that fails every write would otherwise have the thread render without rest.
        if (!Written && !Terminate)
            DspSleep(50, CancelHandle(TerminateEvent));
        return;
    }
    default:
        DspSleep(50, CancelHandle(TerminateEvent));
        return;
    }
}

void* XMOutputThread(void* Player) {
    TKelvoXM& P = *static_cast<TKelvoXM*>(Player);
    DspBlockPipeSignal();
    while (!P.Terminate) {
        // Paused is read again before anything is written: a Stop may already have asked again.
        if (P.ParkWhilePaused())
            continue;
        P.Lock();
        P.WriteDspBlocks();
        P.Unlock();
        DspSleep(P.SleepMs, CancelHandle(P.TerminateEvent));
    }
    return nullptr;
}
#endif
