/*
 * Mixes music tracks and sound-effect samples into one 32-bit stereo buffer at 16-bit scale. It
 * then applies master volume, then either automatic gain control or plain clipping, an optional
 * mono downmix, and conversion to 8- or 16-bit output bytes. Every public method takes the same
 * recursive lock as Mix, so slot changes never overlap a mix. Float volumes, pans and rates become
 * fixed point through KSSFixedFromSingle: 4.12 for the three bus volumes and 16.16 for per-voice
 * values.
 */
#include "sound/KelvoSoundSystem.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

inline int32_t Clamp16(int32_t Value) {
    return std::clamp<int32_t>(Value, -32768, 32767);
}

inline int32_t Low32(int64_t Value) {
    // Keeps only the low 32 bits of a 64-bit result, wrapping instead of saturating; results that
    // fit pass through unchanged.
    return static_cast<int32_t>(static_cast<uint32_t>(Value));
}

} // namespace

int32_t KSSFixedFromSingle(float Value, float Scale) {
    float Product = Value * Scale;
    // NaN and out-of-range products are settled before lrint, whose result for them is
    // unspecified; 2147483648.0f is exactly 2^31. Example: 1.5 at scale 65536 gives 98304.
    if (std::isnan(Product))
        return 0;
    if (Product >= 2147483648.0f)
        return INT32_MAX;
    if (Product <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(std::lrint(Product));
}

TKelvoSoundSystem::TKelvoSoundSystem(int32_t SampleRate, int32_t Channels, int32_t Bits, int32_t BufferFrames)
    : SampleRate(SampleRate), Channels(Channels), Bits(Bits), BufferFrames(BufferFrames) {
    if (SampleRate <= 0)
        throw std::invalid_argument("sound system: sample rate must be positive");
    if (Channels != 1 && Channels != 2)
        throw std::invalid_argument("sound system: channels must be 1 or 2");
    if (Bits != 8 && Bits != 16)
        throw std::invalid_argument("sound system: bits must be 8 or 16");
    if (BufferFrames < 1 || BufferFrames > (1 << 24))
        throw std::invalid_argument("sound system: buffer frames out of range");
    // The mix buffer is stereo whatever Channels says: two int32 values, eight bytes, per frame.
    // Output takes Channels x Bits/8 bytes per frame, so 1024 stereo 16-bit frames give 4096
    // bytes.
    MixValueCount = BufferFrames * 2;
    OutputValueCount = BufferFrames * Channels;
    MixBufferBytes = BufferFrames * 8;
    OutputBufferBytes = BufferFrames * Channels * Bits / 8;
    MixBuffer = new int32_t[static_cast<size_t>(MixValueCount)]();
    OutputBuffer = new uint8_t[static_cast<size_t>(OutputBufferBytes)]();
    // 4096 is 1.0 in the 4.12 form the volume setters produce; AGCLevel 256 is unity for the >>8
    // in Mix.
    MasterVolume = 4096;
    MusicVolume = 4096;
    SampleVolume = 4096;
    AGCEnabled = true;
    AGCLevel = 256;
    AGCCounter = 0;
    // AGCInterval is 25 ms of frames (1102 at 44100 Hz), at least 1; RampLength at 44100 Hz is
    // 5292000/44100 = 120, and at least 1 for rates above 5292000.
    AGCInterval = std::max(static_cast<int32_t>(static_cast<int64_t>(SampleRate) * 25 / 1000), 1);
    RampLength = std::max(5292000 / SampleRate, 1);
}

TKelvoSoundSystem::~TKelvoSoundSystem() {
    // Members are destroyed only after this body, so these loops free the samples and tracks
    // before the buffers below are deleted rather than after.
    for (auto& Sample : Samples)
        Sample.reset();
    for (auto& Track : Tracks)
        Track.reset();
    delete[] MixBuffer;
    delete[] OutputBuffer;
}

void TKelvoSoundSystem::SetMasterVolume(float Value) {
    TKelvoLockGuard Guard(Lock);
    // Example: 0.5 becomes 2048, which Mix applies as x*2048>>12.
    MasterVolume = KSSFixedFromSingle(Value, 4096.0f);
}

void TKelvoSoundSystem::SetMusicVolume(float Value) {
    TKelvoLockGuard Guard(Lock);
    MusicVolume = KSSFixedFromSingle(Value, 4096.0f);
}

void TKelvoSoundSystem::SetSampleVolume(float Value) {
    TKelvoLockGuard Guard(Lock);
    SampleVolume = KSSFixedFromSingle(Value, 4096.0f);
}

void TKelvoSoundSystem::SetAGC(bool Value) {
    TKelvoLockGuard Guard(Lock);
    AGCEnabled = Value;
}

void TKelvoSoundSystem::Mix() {
    TKelvoLockGuard Guard(Lock);
    std::memset(MixBuffer, 0, static_cast<size_t>(MixBufferBytes));

    // Music first, so the effects land on top of it in the same buffer.
    for (auto& Track : Tracks) {
        if (Track && Track->Playing.load(std::memory_order_relaxed)) {
            Track->Render();
            Track->MixInto(MixBuffer, MusicVolume);
        }
    }

    for (auto& Sample : Samples) {
        if (Sample && Sample->Data)
            Sample->MixVoices(MixBuffer, SampleVolume);
    }

    // Skipped at exactly 1.0, where x*4096>>12 would leave every value unchanged.
    if (MasterVolume != 4096) {
        for (int32_t I = 0; I < MixValueCount; ++I)
            MixBuffer[I] = Low32((static_cast<int64_t>(MasterVolume) * MixBuffer[I]) >> 12);
    }

    if (AGCEnabled) {
        for (int32_t F = 0; F < BufferFrames; ++F) {
            // Each frame is scaled by AGCLevel/256. If either side then leaves 16 bits, the
            // clipped frame is kept and the level drops one step, down to 0. After AGCInterval
            // clean frames in a row, it climbs one step, never past 256. Example: at level 256, a
            // left value of 40000 is stored as 32767 and the level becomes 255.
            int32_t A = Low32((static_cast<int64_t>(AGCLevel) * MixBuffer[2 * F]) >> 8);
            int32_t B = Low32((static_cast<int64_t>(AGCLevel) * MixBuffer[2 * F + 1]) >> 8);
            int32_t CA = Clamp16(A);
            int32_t CB = Clamp16(B);
            MixBuffer[2 * F] = CA;
            MixBuffer[2 * F + 1] = CB;
            if (CA != A || CB != B) {
                if (AGCLevel > 0)
                    --AGCLevel;
                AGCCounter = 0;
            } else if (AGCLevel < 256) {
                if (++AGCCounter >= AGCInterval) {
                    AGCCounter = 0;
                    ++AGCLevel;
                }
            }
        }
    } else {
        // Without AGC, values beyond 16 bits are simply clipped.
        for (int32_t I = 0; I < MixValueCount; ++I)
            MixBuffer[I] = Clamp16(MixBuffer[I]);
    }

    // Averages left and right into the front of the same buffer; in place works because frame F
    // writes index F, never past 2F, which it has just read.
    if (Channels == 1) {
        for (int32_t F = 0; F < BufferFrames; ++F)
            MixBuffer[F] = Low32((static_cast<int64_t>(MixBuffer[2 * F]) + MixBuffer[2 * F + 1]) >> 1);
    }

    if (Bits == 8) {
        for (int32_t I = 0; I < OutputValueCount; ++I)
            OutputBuffer[I] = static_cast<uint8_t>((MixBuffer[I] + 32768) >> 8);
    } else if (Bits == 16) {
        for (int32_t I = 0; I < OutputValueCount; ++I) {
            // Low byte first whatever the host order: -1 becomes FF FF, 256 becomes 00 01.
            uint16_t V = static_cast<uint16_t>(MixBuffer[I]);
            OutputBuffer[2 * I] = static_cast<uint8_t>(V);
            OutputBuffer[2 * I + 1] = static_cast<uint8_t>(V >> 8);
        }
    }
}

bool TKelvoSoundSystem::LoadSample(uint8_t Slot, const void* Image, int32_t ImageSize, int32_t VoiceCount) {
    TKelvoLockGuard Guard(Lock);
    // The slot is emptied before any check, so a failed load leaves it empty rather than holding
    // the old sample.
    Samples[Slot].reset();
    auto Sample = std::make_unique<TKSSSample>(this);
    if (!Image || ImageSize <= 0)
        return false;
    // The voice count is set before the WAV is read; the sample enters the slot only after ReadWAV
    // succeeds and Prepare has run.
    Sample->SetVoiceCount(VoiceCount);
    bool Loaded;
    {
        // The stream lives only in this block, so its copy of the image goes before Prepare.
        TKelvoXMStream Stream;
        Stream.Write(Image, ImageSize);
        Stream.SetPosition(0);
        Loaded = ReadWAV(Stream, *Sample);
    }
    if (!Loaded)
        return false;
    Sample->Prepare();
    Samples[Slot] = std::move(Sample);
    return true;
}

bool TKelvoSoundSystem::FreeSample(uint8_t Slot) {
    TKelvoLockGuard Guard(Lock);
    if (!Samples[Slot])
        return false;
    Samples[Slot].reset();
    return true;
}

bool TKelvoSoundSystem::IsSamplePlaying(uint8_t Slot) {
    TKelvoLockGuard Guard(Lock);
    if (!Samples[Slot])
        return false;
    // A sample counts as playing while any one of its voices is active.
    for (auto& Voice : Samples[Slot]->Voices) {
        if (Voice->Active)
            return true;
    }
    return false;
}

bool TKelvoSoundSystem::IsVoicePlaying(uint8_t Slot, int32_t Voice) {
    TKelvoLockGuard Guard(Lock);
    TKSSSample* Sample = Samples[Slot].get();
    // Negative or too large voice indexes report not playing instead of reaching the vector.
    if (!Sample || Voice < 0 || static_cast<size_t>(Voice) >= Sample->Voices.size())
        return false;
    return Sample->Voices[static_cast<size_t>(Voice)]->Active;
}

int32_t TKelvoSoundSystem::PlaySample(uint8_t Slot, float Volume, float Panning, float Rate) {
    TKelvoLockGuard Guard(Lock);
    if (!Samples[Slot])
        return -1;
    // Returns -1 for an empty slot, otherwise Play's result; volume, panning and rate go in as
    // 16.16, so 1.0 becomes 65536.
    return Samples[Slot]->Play(KSSFixedFromSingle(Volume, 65536.0f), KSSFixedFromSingle(Panning, 65536.0f),
                               KSSFixedFromSingle(Rate, 65536.0f));
}

void TKelvoSoundSystem::StopVoice(uint8_t Slot, int32_t Voice) {
    TKelvoLockGuard Guard(Lock);
    if (Samples[Slot])
        Samples[Slot]->StopVoice(Voice);
}

void TKelvoSoundSystem::ReleaseVoice(uint8_t Slot, int32_t Voice) {
    TKelvoLockGuard Guard(Lock);
    if (Samples[Slot])
        Samples[Slot]->ReleaseVoice(Voice);
}

void TKelvoSoundSystem::SetVoiceVolume(uint8_t Slot, int32_t Voice, float Value) {
    TKelvoLockGuard Guard(Lock);
    if (Samples[Slot])
        Samples[Slot]->SetVoiceVolume(Voice, KSSFixedFromSingle(Value, 65536.0f));
}

void TKelvoSoundSystem::SetVoicePanning(uint8_t Slot, int32_t Voice, float Value) {
    TKelvoLockGuard Guard(Lock);
    if (Samples[Slot])
        Samples[Slot]->SetVoicePanning(Voice, KSSFixedFromSingle(Value, 65536.0f));
}

void TKelvoSoundSystem::SetVoicePitch(uint8_t Slot, int32_t Voice, float Value) {
    TKelvoLockGuard Guard(Lock);
    if (Samples[Slot])
        Samples[Slot]->SetVoicePitch(Voice, KSSFixedFromSingle(Value, 65536.0f));
}

// Track slots. Each holds one tracker player of its own, always stereo and 16-bit whatever the sound
// system's output, rendering one buffer per Mix into its own mix buffer.

bool TKelvoSoundSystem::LoadTrack(uint8_t Slot, const void* Image, int32_t ImageSize, bool SongLoop,
                                  int32_t ResamplingMethod) {
    TKelvoLockGuard Guard(Lock);
    // As with samples, a failed load leaves the slot empty.
    Tracks[Slot].reset();
    if (!Image || ImageSize <= 0)
        return false;
    auto Player = std::make_unique<TKelvoXM>(static_cast<uint32_t>(SampleRate), BufferFrames, 1, true, 0, 16, 0);
    if (!Player->Module->LoadModule(Image, static_cast<uint32_t>(ImageSize)))
        return false;
    Player->Module->MixVolume = 256;
    Player->SongLoop = SongLoop;
    // Any value outside rmLinear..rmWindowedFIR falls back to rmNearest.
    Player->ResamplingMethod = ResamplingMethod >= rmLinear && ResamplingMethod <= rmWindowedFIR
                                   ? static_cast<TKelvoXMResamplingMethod>(ResamplingMethod)
                                   : rmNearest;
    Tracks[Slot] = std::move(Player);
    return true;
}

bool TKelvoSoundSystem::FreeTrack(uint8_t Slot) {
    TKelvoLockGuard Guard(Lock);
    if (!Tracks[Slot])
        return false;
    Tracks[Slot].reset();
    return true;
}

bool TKelvoSoundSystem::PlayTrack(uint8_t Slot) {
    TKelvoLockGuard Guard(Lock);
    // False for an empty slot or when the player's Play fails.
    return Tracks[Slot] && Tracks[Slot]->Play();
}

bool TKelvoSoundSystem::StopTrack(uint8_t Slot) {
    TKelvoLockGuard Guard(Lock);
    if (!Tracks[Slot])
        return false;
    Tracks[Slot]->Stop();
    return true;
}

bool TKelvoSoundSystem::IsTrackPlaying(uint8_t Slot) {
    TKelvoLockGuard Guard(Lock);
    return Tracks[Slot] && Tracks[Slot]->Playing.load(std::memory_order_relaxed);
}
