#pragma once
// The tracker player: an XM/MOD module, the buffers it is rendered into, the interpolation and filter
// tables, and one output (a ring buffer that a caller pulls from, SDL's audio callback, or an audio device
// served by an output thread).
//
// A player is created for a rate, a buffer length and an output format; every size is derived from those
// once, in 64 bits, and the construction refuses (std::invalid_argument) a buffer of no frames or a size
// beyond 32 bits, and throws std::bad_alloc when memory runs out; nothing is left allocated either way.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#ifndef _WIN32
#include <pthread.h>
#endif

#include "support/KelvoCriticalSection.h"
#include "tracker/KelvoXMAudioProcessChain.h"
#include "tracker/KelvoXMChannel.h"
#include "tracker/KelvoXMCubicSpline.h"
#include "tracker/KelvoXMEnvelope.h"
#include "tracker/KelvoXMEnvelopeHandler.h"
#include "tracker/KelvoXMInstrument.h"
#include "tracker/KelvoXMMIDIConfig.h"
#include "tracker/KelvoXMModule.h"
#include "tracker/KelvoXMPattern.h"
#include "tracker/KelvoXMSample.h"
#include "tracker/KelvoXMStream.h"
#include "tracker/KelvoXMSupport.h"
#include "tracker/KelvoXMWaveOut.h"
#include "tracker/KelvoXMWindowedFIR.h"
#include "tracker/mixers/KelvoXMMixer.h"

// SDL's audio output exists only in the x86-64 Linux build. The build defines the switch for the tracker and
// everything that uses it (tracker/CMakeLists.txt), so the SDL dependency follows it alone.
#ifndef PLIMBO_XM_SDL_OUTPUT
#if defined(__x86_64__) && defined(__linux__)
#define PLIMBO_XM_SDL_OUTPUT 1
#else
#define PLIMBO_XM_SDL_OUTPUT 0
#endif
#endif

struct SDL_AudioSpec;

enum TKelvoXMSoundOutputMode : uint8_t {
    somNone,
    somDevDSP,
#if PLIMBO_XM_SDL_OUTPUT
    somSDL,
#endif
    somRingBuffer,
};

// Where the last song-length walk stopped: where the song ends (past its last order, or at the wrap of song
// loop), where it first steps back to a state it has been in, or at the walk's bound, short of both.
enum TKelvoXMSongLengthKind : uint8_t {
    slkEnd,
    slkRepeat,
    slkBound,
};

// A row step that the song is about to take, and the song's state there that decides how long it plays on:
// speed, tempo and each pattern channel's pattern loop. A later pass of a looping song starts from such a
// state, not from the song's start.
struct TKelvoXMSongStart {
    int32_t Order = 0;
    int32_t Row = 0;
    int32_t Speed = 6;
    int32_t Tempo = 125;
    std::array<uint8_t, 256> LoopRows = {};
    std::array<uint8_t, 256> LoopCounts = {};
};

// Which outputs a new player may choose. Outputs are tried in the order ring buffer, SDL audio, audio device,
// starting at FirstOutput (somNone tries none); the first that opens wins. Callers other than the game, and
// tests, start further down to reach the device outputs, and point the device path at a stand-in such as a
// FIFO (whose write-only open waits until a reader has it open).
struct TKelvoXMOutputOptions {
    TKelvoXMSoundOutputMode FirstOutput = somRingBuffer;
    const char* DspPath = "/dev/dsp";
#ifdef _WIN32
    // The waveform-audio calls; null is the system's. Must outlive the player.
    const TKelvoXMWaveOutCalls* WaveOut = nullptr;
#endif
};

struct TKelvoXMSongScan;

// Resonant-filter coefficients for the input, the newest and the older history value, 4096 = 1.0.
struct TKelvoXMFilterCoef {
    int32_t A = 0; // a0
    int32_t B = 0; // a1
    int32_t C = 0; // a2
};
// Indexed [resonance][cutoff], 0..127 each.
using TKelvoXMFilterCoefs = TKelvoXMFilterCoef[128][128];

class TKelvoXM {
public:
    TKelvoXM(uint32_t SampleRate, int32_t BufferFrames, int32_t BlockCount, bool Stereo, int32_t SleepMs, int32_t Bits,
             int32_t WriteAhead, const TKelvoXMOutputOptions& Outputs = {});
    // Ends the output thread first (a thread blocked in a device write is released, never killed) and closes
    // the SDL device before anything its callback reads is freed.
    virtual ~TKelvoXM();
    TKelvoXM(const TKelvoXM&) = delete;
    TKelvoXM& operator=(const TKelvoXM&) = delete;

    void Lock();
    void Unlock();
    void ClearModule();
    void Clear();
    // Play restarts the song and lets the output run; Stop returns only once the output thread has parked
    // or SDL's callback has finished, and nothing is rendered or written after it until the next Play. Both
    // return within a second even when the device never finishes a write: the write is cut, its block dropped,
    // and the device is taken for failed, so the player is left without output (as when the device cannot be
    // opened). An output thread that waits for the lock held elsewhere is waited for, and keeps its device.
    bool Play();
    void Stop();
    void ResetOutput();

    // Frames per tick from the module's tempo (0 is read as 125).
    void UpdateTickLength();
    // The whole frames a tick lasts at a tempo (0 is read as 125), at least 1.
    int32_t FramesPerTick(int32_t Tempo) const;
    void BuildFilterTable(uint32_t Rate);
    // Cutoff 0..127 with a modifier to Hz, bounded to 120..20000 and to half the module's rate.
    int32_t CutoffToHertz(int32_t Cutoff, int32_t Modifier) const;
    // exp(Exponent x ln(Base)) in extended precision, rounded to single.
    static float P(float Base, float Exponent);

    // Outputs.
    bool OpenRingBuffer();
#if PLIMBO_XM_SDL_OUTPUT
    bool OpenSDLAudio();
#endif
#ifdef _WIN32
    // Fails, with nothing left allocated, when there is no block, memory runs out or the device refuses.
    bool OpenWaveOut();
    void WriteWaveOutBlocks();
    void FillWaveFormat();
    bool WaveHeaderFree(PKelvoXMWaveHeader Header);
    // Whether the device took the block; a refused one is free again at once and not counted.
    bool WriteWaveBlock(PKelvoXMWaveHeader Header);
    // Counts device progress when the play position has moved since it was last read.
    void NoteWaveOutPosition();
    void EndWaveOutThread();
    // Resets and closes the device and frees the headers.
    void CloseWaveOut();
#else
    bool OpenDsp();
#endif
    // Chooses and opens the output and starts the output thread where one is needed.
    void OpenOutput(const TKelvoXMOutputOptions& Outputs);
    // Ends the output thread and closes the device or SDL audio.
    void CloseOutput();
    // The pause handshake with the output thread; both return at once without a thread. A thread that one
    // device write holds for the whole of the park's bounded wait, while the device takes nothing, is ended
    // and the device closed.
    void ParkOutputThread();
    void ResumeOutputThread();
    // The output thread's side of that handshake: when paused, parks until resumed or told to end, and says
    // whether it did, so the thread reads its flags again before writing anything.
    bool ParkWhilePaused();
    // Closes the audio device the output thread served.
    void CloseDevice();
    // SDL's callback is paused and held off while Play and Stop change what it reads; Release lets it run
    // again when Run is set.
    void HoldOutput();
    void ReleaseOutput(bool Run);

    // How long the song plays in Units per second (1 to INT64_MAX / 60; other units give 0), without
    // rendering: the whole-frame ticks that playback plays from Play until the song runs past its last order
    // (or with SongLoop wraps to the restart position) or first steps back to an order, row and pattern-loop
    // state of every channel that it has stepped to before. With a
    // Target (0 or more, in the same units) the walk stops at the first tick starting at or after it and
    // leaves the song as continuous playback has it there: that tick is the next one played, with the speed,
    // tempo, global volume and pattern-loop state of that moment. A target past the end leaves the song at its
    // end, or restarts a looping song that restarts at order 0 (the result is then 0). Without a target
    // nothing of the module or the player changes. A caller seeking while the song plays holds Lock.
    // The walk steps at most 2^18 rows one at a time (loops it has walked once it adds in one step, however
    // often they repeat); a song that has neither ended nor repeated by then stops it there, and the length is
    // then only where the walk gave up, not the song's (SongLengthKind says which).
    // The global volume a seek hands on is the walk's, which cannot tell whether a voice sounds, and playback
    // clamps a G above 64 to 64 only at the end of a tick on which one does; while none sounds it keeps the raw
    // value, and the next global-volume slide (H) clamps it at once after its first step. The walk clamps on
    // the G's tick, so two seeks can leave a later slide one step away from continuous playback:
    // - past a G that played while no voice sounded, a seek hands on 64 where playback kept the raw value:
    //   the slide starts from 64, one step below playback's, whose first step only brings it down to 64;
    // - onto the very tick of a G played while a voice sounded, a seek leaves that tick to be played with no
    //   voice sounding (a seek starts none), so the raw value stays and the slide ends one step above
    //   continuous playback's.
    int64_t SongLength(int64_t Units, int64_t Target = -1);
    // The length from a row step that the song is about to take (see SongStartHere) to where it ends or
    // repeats, as SongLength without a target gives it from Play: how long a later pass of a looping song
    // plays. The row steps in SongLengthRows count from that row step, which they include.
    int64_t SongLengthFrom(int64_t Units, const TKelvoXMSongStart& From);
    // The state of the row step to (Order, Row) that the song takes next, from the song as it stands.
    TKelvoXMSongStart SongStartHere(int32_t Order, int32_t Row) const;
    // Rows the last SongLength stepped through one at a time; the rest it added in runs. Its cost, for tests.
    uint64_t RowSteps = 0;
    // What the last SongLength without a target, or SongLengthFrom, found: an end, a repeat or its bound; and
    // the row steps playback takes from Play (or the From row step) to there, the step that ends or repeats
    // included (at the bound: those walked). A seek leaves both as they were.
    TKelvoXMSongLengthKind SongLengthKind = slkEnd;
    uint64_t SongLengthRows = 0;
    int64_t ScanSongLength(int64_t Units, int64_t Target, const TKelvoXMSongStart* From = nullptr);
    int64_t ScanSongLengthPass(int64_t Units, int64_t Target, const TKelvoXMSongStart* From, bool Shortcuts,
                               bool& Again);
    bool ScanNextTick(TKelvoXMSongScan& Scan);
    void ScanRowEffects(TKelvoXMSongScan& Scan);
    int64_t ScanQuietTicks(const TKelvoXMSongScan& Scan) const;
    void SeekTo(TKelvoXMSongScan& Scan, bool Reached);
    void ScanAdvanceQuiet(TKelvoXMSongScan& Scan, int64_t Ticks);
    void ScanCountRowVisit(TKelvoXMSongScan& Scan);
    void ScanResetRowVisits(TKelvoXMSongScan& Scan);

    // The coefficient table of a resampling method (none for nearest and linear), built on first use: a
    // player pays only for the method it mixes with, and Play builds the chosen one before any render.
    const void* InterpolationTable(int32_t Method);

    // Rendering.
    void Render();
    void Tick();
    int32_t MixBlock(int32_t FrameOffset, int32_t FrameCount);
    void DecayDeclick(int32_t FrameOffset, int32_t FrameCount);
    void MixChannel(TKelvoXMChannel& Channel, int32_t FrameOffset, int32_t FrameCount);
    int64_t SamplesToBoundary(TKelvoXMChannel& Channel, int64_t Request);
    void MixInto(int32_t* Dest, int32_t Volume);
    void ConvertOutput(int16_t* Dest);
    void CountRenderedBlock();
    void FillBuffer(void* Dest, int32_t Bytes);
    void FillFrames(void* Dest, int32_t Frames);
    void RenderBlock(int16_t* Dest);
    void WriteDspBlocks();
    int64_t GetPositionMs() const;

    uint32_t SampleRate = 0;
    int32_t Channels = 0;
    int32_t Bits = 0;
    int32_t BytesPerFrame = 0;
    int32_t BufferFrames = 0;
    int32_t MixBufferBytes = 0; // (MixBytes)
    int32_t BlockBytes = 0;
    int32_t RingBytes = 0;
    int32_t BlockCount = 0;
    int32_t WriteAhead = 0;
    int32_t DspHandle = -1;
    std::unique_ptr<uint8_t[]> DspBlock;    // BlockBytes
    SDL_AudioSpec* AudioSpec = nullptr;     // owned by the SDL output, which frees it
    std::unique_ptr<uint8_t[]> BlockBuffer; // BlockBytes
    int32_t ReadPosition = 0;
    int32_t BlockLength = 0;
    int32_t QueuedBlocks = 0;
    int32_t SleepMs = 0;
    int32_t CurrentBlock = 0;
    TKelvoCriticalSection CriticalSection;
    bool UsesThread = false; // (HasOutputThread)
#ifdef _WIN32
    void* Thread = nullptr; // (OutputThread)
    unsigned long ThreadId = 0;
    // Set by the output thread while it may hold the lock or be inside the audio layer: the destructor's
    // forced termination, a last resort, waits until it is clear.
    std::atomic<bool> ThreadBusy{false};
    TKelvoXMWaveFormat WaveFormat;
    TKelvoXMWaveOutHandle WaveOutHandle = nullptr;
    std::vector<PKelvoXMWaveHeader> WaveHeaders; // each owns its BlockBytes of data
    const TKelvoXMWaveOutCalls* WaveOut = nullptr;
    uint32_t WaveOutPosition = 0; // the play position last read, by the output thread only
#else
    pthread_t Thread{};
#endif
    std::atomic<bool> Terminate{false}; // (ThreadTerminate)
    std::atomic<bool> Paused{false};    // (ThreadPaused)
    std::atomic<bool> Parked{false};    // (ThreadParked)
    // Set by the output thread while the device holds it: inside a write, or (Windows) waiting for a header the
    // device has not given back. Only such a thread is cut when a park waits too long; a thread that is merely
    // slow is waited for.
    std::atomic<bool> WritingToDevice{false};
    // Grows whenever the device takes data (Linux: by the bytes of every part of a write; Windows: at every block
    // queued and every move of the play position while the thread waits for a header), so that a park can tell
    // a long write on a playing device from one that goes nowhere.
    std::atomic<uint64_t> DeviceProgress{0};
    PKelvoXMWakeEvent ResumeEvent = nullptr;
    PKelvoXMWakeEvent ParkedEvent = nullptr;
    PKelvoXMWakeEvent ResumedEvent = nullptr;
    // Signalled once, by the destructor: cuts the thread's sleep and a device write that cannot finish short.
    PKelvoXMWakeEvent TerminateEvent = nullptr;
    std::string DspPath;
    int32_t TickLength = 0;
    int32_t TickRemaining = 0;
    std::unique_ptr<int32_t[]> MixBuffer; // BufferFrames x Channels values
    // The background channels sounding after the last tick. Only a tick starts one (a note moves the voice
    // it cuts there), so the mix visits these few rather than all 512 slots in every block.
    std::array<TKelvoXMChannel*, 512> SoundingBackground{};
    int32_t SoundingBackgroundCount = 0;
    PKelvoXMBuffer RenderTarget = nullptr;
    std::unique_ptr<TKelvoXMCubicSpline> CubicSpline; // null until InterpolationTable needs it
    std::unique_ptr<TKelvoXMWindowedFIR> WindowedFIR; // null until InterpolationTable needs it
    TKelvoXMFilterCoefs FilterCoefs = {};
    TKelvoXMSoundOutputMode OutputMode = somNone;
    std::unique_ptr<TKelvoXMModule> Module;
    TKelvoXMResamplingMethod ResamplingMethod = rmWindowedFIR;
    bool Clip = true;
    bool SongLoop = true;
    TKelvoXMRingBuffer RingBuffer;
    std::atomic<int64_t> RenderedFrames{0};
    std::atomic<bool> Playing{false};
};

// The output thread's body; Player is the TKelvoXM.
#ifdef _WIN32
unsigned long __stdcall XMOutputThread(void* Player);
#else
void* XMOutputThread(void* Player);
#endif
#if PLIMBO_XM_SDL_OUTPUT
void XMSDLAudioCallback(void* Player, uint8_t* Stream, int Length);
#endif
