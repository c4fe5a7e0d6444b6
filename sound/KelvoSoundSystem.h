#pragma once
// The game's audio mixer: 256 sample slots with voice pools, 256 track slots for tracker players, master,
// music and sample volumes, automatic gain control, and conversion to 8- or 16-bit output; plus the WAV
// reader that fills sample slots.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/KelvoCriticalSection.h"
#include "tracker/KelvoXM.h"

class TKelvoSoundSystem;
class TKSSSample;

struct TKSSSampleLoop {
    int32_t LoopType; // 0 none, 1 forward, 2 ping-pong, 3 backward
    int32_t Start;    // first frame of the loop
    int32_t End;      // frame just after the loop
};
using PKSSSampleLoop = TKSSSampleLoop*;

constexpr int32_t KSSLoopNone = 0;
constexpr int32_t KSSLoopForward = 1;
constexpr int32_t KSSLoopPingPong = 2;
constexpr int32_t KSSLoopBackward = 3;

// Frames of (left, right) 32-bit values at 16-bit scale.
using TKSSSampleValues = int32_t[];
using PKSSSampleValues = int32_t*;
using PKSSSampleValue = int32_t*;

// Frames kept before and after the data so that interpolation may read past either end.
constexpr int32_t KSSGuardFrames = 1024;

class TKSSSampleVoice {
public:
    explicit TKSSSampleVoice(TKSSSample* Sample) : Sample(Sample) {}
    virtual ~TKSSSampleVoice() = default;

    void Trigger(int32_t Volume, int32_t Panning, int32_t Rate);
    void Mix(int32_t* Buffer, int32_t SampleVolume);
    int32_t RunLength(int32_t Requested);

    TKSSSample* Sample;
    bool Active = false;
    bool Released = false;
    bool Backward = false;
    int32_t Volume = 0;   // 16.16
    int32_t GainLeft = 0; // 0..4095 shifted left by 12
    int32_t GainRight = 0;
    int32_t Panning = 0; // 16.16, -1.0 left .. +1.0 right
    int32_t RampFrames = 0;
    int64_t PlayedFrames = 0;
    int64_t Position = 0;    // 32.32 frames
    int64_t Step = 0;        // 32.32 frames per output frame, never negative
    int32_t DeclickLeft = 0; // scaled by 4096
    int32_t DeclickRight = 0;
    int32_t LastLeft = 0; // scaled by 4096
    int32_t LastRight = 0;
};

using TKSSSampleVoices = std::vector<std::unique_ptr<TKSSSampleVoice>>;

class TKSSSample {
public:
    explicit TKSSSample(TKelvoSoundSystem* System) : System(System) {}
    virtual ~TKSSSample() = default;
    TKSSSample(const TKSSSample&) = delete;
    TKSSSample& operator=(const TKSSSample&) = delete;

    void Prepare();
    void SetVoiceCount(int32_t Count);
    int32_t Play(int32_t Volume, int32_t Panning, int32_t Rate);
    void StopVoice(int32_t Index);
    void ReleaseVoice(int32_t Index);
    void SetVoiceVolume(int32_t Index, int32_t Volume);
    void SetVoicePanning(int32_t Index, int32_t Panning);
    void SetVoicePitch(int32_t Index, int32_t Rate);
    void MixVoices(int32_t* Buffer, int32_t SampleVolume);

    // Makes a zero-filled block of Frames frames plus the guard frames; Data points at frame 0.
    void AllocateData(int32_t Frames);
    void FreeData();
    // 32.32 step for playing this sample at Rate (16.16) on the owning system's output.
    int64_t StepFor(int32_t Rate) const;

    TKelvoSoundSystem* System;
    PKSSSampleValues Data = nullptr;
    int32_t Length = 0;
    int32_t SampleRate = 0;
    TKSSSampleLoop Loop = {0, 0, 0};
    TKSSSampleLoop SustainLoop = {0, 0, 0};
    TKSSSampleVoices Voices;

private:
    TKSSSampleVoice* VoiceAt(int32_t Index) const;
    std::unique_ptr<int32_t[]> DataBlock;
};

using TKSSSamples = std::array<std::unique_ptr<TKSSSample>, 256>;
using PKSSSamples = TKSSSamples*;
using TKSSXMTracks = std::array<std::unique_ptr<TKelvoXM>, 256>;
using PKSSXMTracks = TKSSXMTracks*;

class TKelvoSoundSystem {
public:
    // Throws std::invalid_argument for a rate that is not positive, channels other than 1 or 2, bits
    // other than 8 or 16, or a buffer length outside 1..16777216 frames.
    TKelvoSoundSystem(int32_t SampleRate, int32_t Channels, int32_t Bits, int32_t BufferFrames);
    virtual ~TKelvoSoundSystem();
    TKelvoSoundSystem(const TKelvoSoundSystem&) = delete;
    TKelvoSoundSystem& operator=(const TKelvoSoundSystem&) = delete;

    void SetMasterVolume(float Value);
    void SetMusicVolume(float Value);
    void SetSampleVolume(float Value);
    void SetAGC(bool Value);
    void Mix();

    bool LoadSample(uint8_t Slot, const void* Image, int32_t ImageSize, int32_t VoiceCount);
    bool FreeSample(uint8_t Slot);
    bool IsSamplePlaying(uint8_t Slot);
    bool IsVoicePlaying(uint8_t Slot, int32_t Voice);
    int32_t PlaySample(uint8_t Slot, float Volume, float Panning, float Rate);
    void StopVoice(uint8_t Slot, int32_t Voice);
    void ReleaseVoice(uint8_t Slot, int32_t Voice);
    void SetVoiceVolume(uint8_t Slot, int32_t Voice, float Value);
    void SetVoicePanning(uint8_t Slot, int32_t Voice, float Value);
    void SetVoicePitch(uint8_t Slot, int32_t Voice, float Value);

    bool LoadTrack(uint8_t Slot, const void* Image, int32_t ImageSize, bool SongLoop, int32_t ResamplingMethod);
    bool FreeTrack(uint8_t Slot);
    bool PlayTrack(uint8_t Slot);
    bool StopTrack(uint8_t Slot);
    bool IsTrackPlaying(uint8_t Slot);

    TKSSSamples Samples;
    TKSSXMTracks Tracks;
    int32_t SampleRate;
    int32_t Channels;
    int32_t Bits;
    int32_t BufferFrames;
    int32_t MixValueCount;
    int32_t OutputValueCount;
    int32_t MixBufferBytes;
    int32_t OutputBufferBytes; // read directly by the audio callback
    int32_t* MixBuffer = nullptr;
    uint8_t* OutputBuffer = nullptr; // read directly by the audio callback
    int32_t MasterVolume;
    int32_t MusicVolume;
    int32_t SampleVolume;
    int32_t RampLength;
    bool AGCEnabled;
    int32_t AGCLevel;
    int32_t AGCCounter;
    int32_t AGCInterval;
    TKelvoCriticalSection Lock;

private:
};

// Reads a WAV image from the stream's start into the sample's frames, length, rate and loops.
// On failure the sample is left without data.
bool ReadWAV(TKelvoXMStream& Stream, TKSSSample& Sample);

// Nearest integer to Value x Scale in single precision, ties to even; NaN gives 0 and values beyond
// the 32-bit range saturate.
int32_t KSSFixedFromSingle(float Value, float Scale);

// The sound system's names for the tracker's byte-order and shift helpers.
constexpr uint16_t KSSSwapLE16(uint16_t Value) {
    return XMSwapLE16(Value);
}
constexpr uint32_t KSSSwapLE32(uint32_t Value) {
    return XMSwapLE32(Value);
}
constexpr uint16_t KSSSwapBE16(uint16_t Value) {
    return XMSwapBE16(Value);
}
constexpr uint32_t KSSSwapBE32(uint32_t Value) {
    return XMSwapBE32(Value);
}
constexpr void KSSSwapLE16InPlace(uint16_t& Value) {
    XMSwapLE16InPlace(Value);
}
constexpr void KSSSwapLE32InPlace(uint32_t& Value) {
    XMSwapLE32InPlace(Value);
}
constexpr void KSSSwapBE16InPlace(uint16_t& Value) {
    XMSwapBE16InPlace(Value);
}
constexpr void KSSSwapBE32InPlace(uint32_t& Value) {
    XMSwapBE32InPlace(Value);
}
constexpr int32_t KSSShiftRightSigned(int32_t Value, int32_t N) {
    return XMShiftRightSigned(Value, N);
}
