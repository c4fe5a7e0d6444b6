/*
 * Runs Mix over and over on a second thread while the main thread starts voices on three loaded
 * slots, changes voice volumes and polls playing state. At the end it checks that every PlaySample
 * call returned a voice index and that the gain control level stayed at or below 256.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sound/KelvoSoundSystem.h"
#include "tests/sound/WavBuilder.h"

// The logic thread starts voices while the audio thread mixes; every public operation takes the lock.
TEST(SoundSystemStress, PlaySampleWhileMixing) {
    TKelvoSoundSystem S(44100, 2, 16, 256);
    std::vector<int16_t> Values;
    for (int I = 0; I < 3000; ++I)
        Values.push_back(static_cast<int16_t>((I * 37) % 20000 - 10000));
    auto Image = wavbuild::Riff({wavbuild::Fmt(1, 1, 22050, 16), wavbuild::Chunk("data", wavbuild::Samples16(Values))});
    // Each slot gets 3 voices, so voice indices 0 to 2 are valid for the SetVoiceVolume calls
    // below.
    for (uint8_t Slot : {10, 20, 30})
        ASSERT_TRUE(S.LoadSample(Slot, Image.data(), static_cast<int32_t>(Image.size()), 3));

    std::atomic<bool> Done{false};
    std::thread Audio([&] {
        int Mixes = 0;
        // Mixing goes on until the main thread is done and at least 200 buffers have been mixed,
        // so the two threads really overlap.
        while (!Done.load() || Mixes < 200) {
            S.Mix();
            ++Mixes;
        }
    });
    int Started = 0;
    for (int I = 0; I < 3000; ++I) {
        // Cycles through slots 10, 20 and 30.
        uint8_t Slot = static_cast<uint8_t>(10 * (1 + I % 3));
        if (S.PlaySample(Slot, 1.0f, 0.5f, 1.0f) >= 0)
            ++Started;
        if (I % 100 == 0)
            S.SetVoiceVolume(Slot, I % 3, 0.5f);
        (void)S.IsSamplePlaying(Slot);
    }
    Done.store(true);
    Audio.join();
    // Each slot has only 3 voices, yet all 3000 calls must still return a non-negative index.
    EXPECT_EQ(Started, 3000);
    EXPECT_LE(S.AGCLevel, 256);
}
