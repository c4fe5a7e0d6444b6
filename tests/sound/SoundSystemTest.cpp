/*
 * Tests mixing, volume rounding, gain control, output conversion, slot handling and construction
 * checks of TKelvoSoundSystem. PutSample builds a sample and puts it straight into a slot,
 * skipping the WAV loader. FeedMix uses SourceFor to undo the 4095/4096 full-pan gain, then plays
 * one sample hard left and one hard right, so a single Mix sees chosen values on each channel.
 * Out16 reads the 16-bit output back. Most cases are lambdas in one table run by RunTable; the
 * rest are standalone scenarios, one of them using the game's real sound files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "sound/KelvoSoundSystem.h"
#include "tests/sound/WavBuilder.h"
#include "tests/support/TestCases.h"

namespace {

// SCOPED_TRACE adds the case name to any failure message. An ASSERT failing inside a case returns
// only from that lambda, so later cases still run.
void RunTable(const std::vector<TCase>& Cases) {
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Case.Run();
    }
}

// Puts a sample of the given mono values, at the output's rate, straight into a slot.
TKSSSample* PutSample(TKelvoSoundSystem& S, uint8_t Slot, const std::vector<int32_t>& Values, int32_t Voices = 1) {
    // The loop writes interleaved left/right pairs up to index 2*size-1, so it relies on
    // AllocateData giving two values per frame. Both channels get the same mono value.
    auto Sample = std::make_unique<TKSSSample>(&S);
    Sample->AllocateData(static_cast<int32_t>(Values.size()));
    for (size_t I = 0; I < Values.size(); ++I) {
        Sample->Data[2 * I] = Values[I];
        Sample->Data[2 * I + 1] = Values[I];
    }
    // The sample rate is set to match the output rate, which the tests rely on for one source
    // value to land in each output frame.
    Sample->SampleRate = S.SampleRate;
    Sample->SetVoiceCount(Voices);
    Sample->Prepare();
    // The raw pointer is taken before the move, because ownership passes to S.Samples[Slot]. It
    // stays valid only while that slot holds the sample.
    TKSSSample* Raw = Sample.get();
    S.Samples[Slot] = std::move(Sample);
    return Raw;
}

// A full-left voice at sample volume 1.0 has gain 4095, so source s gives (s x 4095) >> 12; this finds
// the source value that lands exactly on the wanted mix value.
int32_t SourceFor(int32_t Wanted) {
    // The ±64 window covers every wanted value up to about 262000 in size, since the scaling loses
    // at most |S|/4096. Example: 40000 needs 40010, because 40009 × 4095 >> 12 is 39999 and 40010
    // × 4095 >> 12 is 40000.
    for (int64_t S = static_cast<int64_t>(Wanted) - 64; S <= static_cast<int64_t>(Wanted) + 64; ++S) {
        if (((S * 4095) >> 12) == Wanted)
            return static_cast<int32_t>(S);
    }
    ADD_FAILURE() << "no source for " << Wanted;
    return 0;
}

// Makes one Mix see exactly the given left and right values in its first frames (the rest silent).
void FeedMix(TKelvoSoundSystem& S, const std::vector<int32_t>& Left, const std::vector<int32_t>& Right) {
    std::vector<int32_t> L, R;
    for (int32_t V : Left)
        L.push_back(SourceFor(V));
    for (int32_t V : Right)
        R.push_back(SourceFor(V));
    L.push_back(0);
    R.push_back(0);
    PutSample(S, 1, L);
    PutSample(S, 2, R);
    // Panning -1 on slot 1 and +1 on slot 2 give the single-sided 4095 gain that SourceFor
    // assumes. Each play is expected to take voice 0.
    ASSERT_EQ(S.PlaySample(1, 1.0f, -1.0f, 1.0f), 0);
    ASSERT_EQ(S.PlaySample(2, 1.0f, 1.0f, 1.0f), 0);
}

int16_t Out16(const TKelvoSoundSystem& S, int32_t Index) {
    // Index counts channel values, not frames: in stereo, index 0 is the left and index 1 the
    // right value of frame 0. The low byte comes first.
    return static_cast<int16_t>(S.OutputBuffer[2 * Index] | (S.OutputBuffer[2 * Index + 1] << 8));
}

} // namespace

TEST(SoundSystem, MixVolumesAndGainControlTable) {
    RunTable({
        {"silence with nothing loaded, 16 and 8 bits",
         [] {
             // 256 stereo frames give 512 values. The 8-bit mono output shows silence as 128, the
             // midpoint of the unsigned range.
             TKelvoSoundSystem S16(44100, 2, 16, 256);
             S16.Mix();
             for (int I = 0; I < 512; ++I)
                 ASSERT_EQ(Out16(S16, I), 0);
             TKelvoSoundSystem S8(44100, 1, 8, 256);
             S8.Mix();
             for (int I = 0; I < 256; ++I)
                 ASSERT_EQ(S8.OutputBuffer[I], 128);
         }},
        {"derived sizes and intervals at 44100 Hz",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 1024);
             // 1024 frames × 2 channels × 2 bytes is 4096 bytes. The mix buffer is twice that,
             // which fits 4 bytes per channel value.
             EXPECT_EQ(S.OutputBufferBytes, 4096);
             EXPECT_EQ(S.MixBufferBytes, 8192);
             EXPECT_EQ(S.RampLength, 120);
             EXPECT_EQ(S.AGCInterval, 1102);
             EXPECT_TRUE(S.AGCEnabled);
             EXPECT_EQ(S.AGCLevel, 256);
             TKelvoSoundSystem Slow(10, 1, 8, 16);
             // Even at 10 Hz the gain control interval stays at one frame rather than dropping to
             // zero.
             EXPECT_EQ(Slow.AGCInterval, 1);
         }},
        {"clamp without gain control",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 64);
             S.SetAGC(false);
             FeedMix(S, {40000, 100}, {-40000, -100});
             S.Mix();
             // With gain control off, 40000 clamps to 32767 and -40000 to -32768. Values inside
             // the range, such as ±100, pass through unchanged, and the level stays at 256.
             EXPECT_EQ(Out16(S, 0), 32767);
             EXPECT_EQ(Out16(S, 1), -32768);
             EXPECT_EQ(Out16(S, 2), 100);
             EXPECT_EQ(Out16(S, 3), -100);
             EXPECT_EQ(S.AGCLevel, 256);
         }},
        {"gain control: 40000 gives 32767, level drops, recovers after 1102 clean frames",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 1024);
             FeedMix(S, {40000, 256}, {0, 0});
             S.Mix();
             // The clipped frame is clamped, and the level drops by one step right away, so frame
             // 1's 256 comes out as 256 × 255 >> 8 = 255.
             EXPECT_EQ(Out16(S, 0), 32767);
             EXPECT_EQ(Out16(S, 2), 255); // level 255 takes 256 to 255
             EXPECT_EQ(S.AGCLevel, 255);
             // Counts the 1023 clean frames that follow the clipped frame in this 1024-frame
             // buffer; 1102 - 1023 = 79 more are needed.
             EXPECT_EQ(S.AGCCounter, 1023);
             S.Mix(); // the 79th clean frame of this buffer completes the interval
             EXPECT_EQ(S.AGCLevel, 256);
             EXPECT_EQ(S.AGCCounter, 0);
         }},
        {"gain control off and on keeps its level",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 16);
             FeedMix(S, {40000, 40000, 40000}, {0});
             S.Mix();
             // Each of the three clipped frames lowers the level by one: 256 goes to 253.
             EXPECT_EQ(S.AGCLevel, 253);
             S.SetAGC(false);
             S.Mix();
             S.SetAGC(true);
             // Turning gain control off and on again does not reset its level.
             EXPECT_EQ(S.AGCLevel, 253);
         }},
        {"master volume 2048 halves before the gain control",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 16);
             S.SetMasterVolume(0.5f);
             EXPECT_EQ(S.MasterVolume, 2048);
             FeedMix(S, {1000, 60000}, {-1001, 3});
             S.Mix();
             // Halving uses a floor shift, so -1001 gives -501 and 3 gives 1. 60000 halves to
             // 30000, which fits, so nothing clips and the level stays at 256.
             EXPECT_EQ(Out16(S, 0), 500);
             EXPECT_EQ(Out16(S, 1), -501);
             EXPECT_EQ(Out16(S, 2), 30000);
             EXPECT_EQ(Out16(S, 3), 1);
             EXPECT_EQ(S.AGCLevel, 256);
         }},
        {"mono fold shifts toward minus infinity",
         [] {
             TKelvoSoundSystem S(44100, 1, 16, 16);
             // The mono value is the floor of half the sum: (1+0) gives 0, (-1+0) gives -1,
             // (300+101)=401 gives 200, and (32767+32767) gives 32767 without overflow.
             FeedMix(S, {1, -1, 300, 32767}, {0, 0, 101, 32767});
             S.Mix();
             EXPECT_EQ(static_cast<int16_t>(S.OutputBuffer[0] | (S.OutputBuffer[1] << 8)), 0);
             EXPECT_EQ(static_cast<int16_t>(S.OutputBuffer[2] | (S.OutputBuffer[3] << 8)), -1);
             EXPECT_EQ(static_cast<int16_t>(S.OutputBuffer[4] | (S.OutputBuffer[5] << 8)), 200);
             EXPECT_EQ(static_cast<int16_t>(S.OutputBuffer[6] | (S.OutputBuffer[7] << 8)), 32767);
         }},
        {"8-bit conversion",
         [] {
             TKelvoSoundSystem S(44100, 2, 8, 16);
             S.SetAGC(false);
             // An 8-bit value is the top byte plus 128, interleaved left then right: -32768 gives
             // 0, 0 gives 128, 32767 gives 255, 256 gives 129, 255 gives 128 and -1 gives 127.
             FeedMix(S, {-32768, 32767, 255}, {0, 256, -1});
             S.Mix();
             EXPECT_EQ(S.OutputBuffer[0], 0);
             EXPECT_EQ(S.OutputBuffer[1], 128);
             EXPECT_EQ(S.OutputBuffer[2], 255);
             EXPECT_EQ(S.OutputBuffer[3], 129);
             EXPECT_EQ(S.OutputBuffer[4], 128);
             EXPECT_EQ(S.OutputBuffer[5], 127);
         }},
        {"setters round the single-precision product to the nearest, ties to even",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 16);
             S.SetMusicVolume(0.5f);
             EXPECT_EQ(S.MusicVolume, 2048);
             S.SetSampleVolume(4.0f);
             EXPECT_EQ(S.SampleVolume, 16384);
             // Master volume is the value times 4096: 2.5 rounds to 2 and 3.5 to 4 (ties to even),
             // -2.5 gives -2, NaN gives 0, and 1e30 saturates at the int32 maximum.
             S.SetMasterVolume(2.5f / 4096.0f);
             EXPECT_EQ(S.MasterVolume, 2);
             S.SetMasterVolume(3.5f / 4096.0f);
             EXPECT_EQ(S.MasterVolume, 4);
             S.SetMasterVolume(-2.5f / 4096.0f);
             EXPECT_EQ(S.MasterVolume, -2);
             S.SetMasterVolume(std::numeric_limits<float>::quiet_NaN());
             EXPECT_EQ(S.MasterVolume, 0);
             S.SetMasterVolume(1e30f);
             EXPECT_EQ(S.MasterVolume, std::numeric_limits<int32_t>::max());
             PutSample(S, 3, {0, 0, 0}, 1);
             // Voice volume and panning use a scale of 65536, so 0.5 rounds to 0 and 1.5 to 2.
             ASSERT_EQ(S.PlaySample(3, 0.5f / 65536.0f, 1.5f / 65536.0f, 1.0f), 0);
             EXPECT_EQ(S.Samples[3]->Voices[0]->Volume, 0);
             EXPECT_EQ(S.Samples[3]->Voices[0]->Panning, 2);
             S.SetVoiceVolume(3, 0, 0.75f);
             EXPECT_EQ(S.Samples[3]->Voices[0]->Volume, 49152);
             // A volume change starts a ramp lasting RampLength frames rather than jumping at
             // once.
             EXPECT_EQ(S.Samples[3]->Voices[0]->RampFrames, S.RampLength);
             S.SetVoicePanning(3, 0, -1.0f);
             EXPECT_EQ(S.Samples[3]->Voices[0]->Panning, -65536);
             S.SetVoicePitch(3, 0, 2.0f);
             // Pitch 2.0 gives a step of 2 << 32, a step with 32 fraction bits.
             EXPECT_EQ(S.Samples[3]->Voices[0]->Step, int64_t{2} << 32);
         }},
        {"empty slots and voiceless samples",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 16);
             // PlaySample returns -1 both for an empty slot and for a sample with zero voices. The
             // voice calls on empty slot 200 do nothing, and FreeSample reports whether there was
             // anything to free.
             EXPECT_EQ(S.PlaySample(9, 1.0f, 0.5f, 1.0f), -1);
             PutSample(S, 9, {1, 2, 3}, 0);
             EXPECT_EQ(S.PlaySample(9, 1.0f, 0.5f, 1.0f), -1);
             EXPECT_FALSE(S.IsSamplePlaying(200));
             EXPECT_FALSE(S.IsVoicePlaying(9, 0));
             S.StopVoice(200, 0);
             S.ReleaseVoice(200, 0);
             S.SetVoiceVolume(200, 0, 1.0f);
             EXPECT_FALSE(S.FreeSample(200));
             EXPECT_TRUE(S.FreeSample(9));
             EXPECT_EQ(S.Samples[9], nullptr);
         }},
        {"a failed load empties a filled slot",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 16);
             auto Image = wavbuild::Riff(
                 {wavbuild::Fmt(1, 1, 44100, 16), wavbuild::Chunk("data", wavbuild::Samples16({1, 2, 3}))});
             EXPECT_TRUE(S.LoadSample(10, Image.data(), static_cast<int32_t>(Image.size()), 3));
             ASSERT_NE(S.Samples[10], nullptr);
             EXPECT_EQ(S.Samples[10]->Voices.size(), 3u);
             // A failed load returns false and leaves the slot empty, even when it held a sample
             // before. Here it fails on a null pointer, then on a zero size, then after a header
             // byte is overwritten.
             EXPECT_FALSE(S.LoadSample(10, nullptr, 100, 3));
             EXPECT_EQ(S.Samples[10], nullptr);
             EXPECT_TRUE(S.LoadSample(10, Image.data(), static_cast<int32_t>(Image.size()), 3));
             EXPECT_FALSE(S.LoadSample(10, Image.data(), 0, 3));
             EXPECT_EQ(S.Samples[10], nullptr);
             Image[8] = 'X';
             EXPECT_FALSE(S.LoadSample(10, Image.data(), static_cast<int32_t>(Image.size()), 3));
         }},
        {"track operations on empty slots",
         [] {
             TKelvoSoundSystem S(44100, 2, 16, 16);
             uint8_t Junk[4] = {1, 2, 3, 4};
             // Four junk bytes do not load as a track and leave the slot empty. Play, stop and
             // query calls on the empty slot all return false.
             EXPECT_FALSE(S.LoadTrack(0, Junk, 4, true, 2));
             EXPECT_EQ(S.Tracks[0], nullptr);
             EXPECT_FALSE(S.LoadTrack(0, nullptr, 0, true, 2));
             EXPECT_FALSE(S.PlayTrack(0));
             EXPECT_FALSE(S.StopTrack(0));
             EXPECT_FALSE(S.IsTrackPlaying(0));
             EXPECT_FALSE(S.FreeTrack(255));
         }},
        {"construction rejects unsupported formats",
         [] {
             // Rejects 3 or 0 channels, 24 bits, a zero or negative rate and zero buffer frames.
             // The smallest case, 8000 Hz mono 8-bit with one frame, is accepted.
             EXPECT_THROW(TKelvoSoundSystem(44100, 3, 16, 1024), std::invalid_argument);
             EXPECT_THROW(TKelvoSoundSystem(44100, 0, 16, 1024), std::invalid_argument);
             EXPECT_THROW(TKelvoSoundSystem(44100, 2, 24, 1024), std::invalid_argument);
             EXPECT_THROW(TKelvoSoundSystem(0, 2, 16, 1024), std::invalid_argument);
             EXPECT_THROW(TKelvoSoundSystem(-44100, 2, 16, 1024), std::invalid_argument);
             EXPECT_THROW(TKelvoSoundSystem(44100, 2, 16, 0), std::invalid_argument);
             EXPECT_NO_THROW(TKelvoSoundSystem(8000, 1, 8, 1));
         }},
    });
}

TEST(SoundSystem, GameSettingsSaturateGainsAtCentreRight) {
    // The game plays at volume 1.0, panning 0.5, sample volume 4.0: both sides saturate at 4095.
    TKelvoSoundSystem S(44100, 2, 16, 8);
    S.SetAGC(false);
    S.SetSampleVolume(4.0f);
    PutSample(S, 20, {4096, 4096, 0});
    S.PlaySample(20, 1.0f, 0.5f, 1.0f);
    S.Mix();
    // Volume 1.0 at sample volume 4.0 and panning 0.5 drives both gains to the 4095 << 12 ceiling.
    // So source 4096 comes out as 4096 × 4095 / 4096 = 4095 on both channels.
    EXPECT_EQ(S.Samples[20]->Voices[0]->GainLeft, 4095 << 12);
    EXPECT_EQ(S.Samples[20]->Voices[0]->GainRight, 4095 << 12);
    EXPECT_EQ(Out16(S, 0), 4095);
    EXPECT_EQ(Out16(S, 1), 4095);
}

TEST(SoundSystem, GameEffectsLoadAndSound) {
    const char* Names[7] = {"playerhit",  "playerjump", "playerspringjump", "playerstarcollect",
                            "playerfire", "playerdie",  "firemonster"};
    TKelvoSoundSystem S(44100, 2, 16, 1024);
    S.SetSampleVolume(4.0f);
    for (int I = 0; I < 7; ++I) {
        SCOPED_TRACE(Names[I]);
        // Reads each of the seven files from the source tree into memory. An empty image means the
        // file is missing or could not be read.
        std::ifstream In(std::string(PLIMBO_SOURCE_DIR "/assets/sounds/") + Names[I] + ".wav", std::ios::binary);
        std::vector<uint8_t> Image((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(Image.empty());
        // Slots 10 to 70, one per effect, each loaded with 3 voices.
        uint8_t Slot = static_cast<uint8_t>(10 * (I + 1));
        ASSERT_TRUE(S.LoadSample(Slot, Image.data(), static_cast<int32_t>(Image.size()), 3));
        EXPECT_EQ(S.Samples[Slot]->SampleRate, 44100);
        EXPECT_GT(S.Samples[Slot]->Length, 1000);
        EXPECT_EQ(S.PlaySample(Slot, 1.0f, 0.5f, 1.0f), 0);
        int32_t Peak = 0;
        // Four buffers of 1024 stereo frames are checked, 2048 values each. A peak above 1000
        // shows the effect is audible.
        for (int Buffer = 0; Buffer < 4; ++Buffer) {
            S.Mix();
            for (int V = 0; V < 2048; ++V)
                Peak = std::max(Peak, std::abs(static_cast<int32_t>(Out16(S, V))));
        }
        EXPECT_GT(Peak, 1000);
        // Stops voice 0 before the next effect is loaded.
        S.StopVoice(Slot, 0);
    }
}

TEST(SoundSystem, GainControlHearsTheRightChannelAlone) {
    TKelvoSoundSystem S(44100, 2, 16, 64);
    // The clip is on the right channel only (Out16 index 1), yet it still lowers the level to 255
    // for the left value of frame 1.
    FeedMix(S, {0, 256}, {40000, 0});
    S.Mix();
    EXPECT_EQ(Out16(S, 1), 32767);
    EXPECT_EQ(Out16(S, 2), 255); // the next frame already runs at level 255
    EXPECT_EQ(S.AGCLevel, 255);
    // 63 clean frames follow the clipped one in this 64-frame buffer.
    EXPECT_EQ(S.AGCCounter, 63);
}
