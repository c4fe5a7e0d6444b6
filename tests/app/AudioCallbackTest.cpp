#include "app/AudioCallback.h"
#include "game/GameSounds.h"
#include "game/GameState.h"
#include "sound/KelvoSoundSystem.h"
#include "tests/sound/WavBuilder.h"

#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace wavbuild;

namespace {
// A mixer playing a ramp, so every mixed buffer differs from the one before.
std::unique_ptr<TKelvoSoundSystem> RampSystem() {
    auto system = std::make_unique<TKelvoSoundSystem>(44100, 2, 16, 1024);
    std::vector<int16_t> ramp(8000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>(static_cast<int>(i % 4000) * 4 - 8000);
    TBytes wav = Riff({Fmt(1, 1, 44100, 16), Chunk("data", Samples16(ramp))});
    EXPECT_TRUE(system->LoadSample(10, wav.data(), static_cast<int32_t>(wav.size()), 1));
    EXPECT_GE(system->PlaySample(10, 1.0f, 0.5f, 1.0f), 0);
    return system;
}

struct SoundSystemScope {
    explicit SoundSystemScope(TKelvoSoundSystem* System) { SoundSystem = System; }
    ~SoundSystemScope() { SoundSystem = nullptr; }
};
} // namespace

TEST(AudioCallback, MixesFirstThenCopiesAcrossBufferBoundaries) {
    auto reference = RampSystem();
    std::vector<uint8_t> expected;
    for (int i = 0; i < 2; ++i) {
        reference->Mix();
        expected.insert(expected.end(), reference->OutputBuffer,
                        reference->OutputBuffer + reference->OutputBufferBytes);
    }
    ASSERT_EQ(reference->OutputBufferBytes, 4096);

    auto system = RampSystem();
    SoundSystemScope scope(system.get());
    AudioReadPosition = system->OutputBufferBytes; // as start-up leaves it
    std::vector<uint8_t> stream(6000, 0xAA);
    AudioCallback(nullptr, stream.data(), static_cast<int>(stream.size()));
    EXPECT_EQ(AudioReadPosition, 1904);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), expected.begin())) << "4096 bytes of one mix, 1904 of the next";
    bool audible = false;
    for (uint8_t b : stream)
        audible |= b != 0;
    EXPECT_TRUE(audible);

    // The next request carries on inside the second mix.
    std::vector<uint8_t> more(100);
    AudioCallback(nullptr, more.data(), static_cast<int>(more.size()));
    EXPECT_TRUE(std::equal(more.begin(), more.end(), expected.begin() + 6000));
    EXPECT_EQ(AudioReadPosition, 2004);
}

TEST(AudioCallback, MusicControlFollowsTheWantedTrackOnlyAfterAFrameWasDrawn) {
    TKelvoSoundSystem system(44100, 2, 16, 1024);
    SoundSystemScope scope(&system);
    struct Case {
        bool Drawn;
        int32_t Wanted, Current;
        bool Started;
        int32_t ExpectCurrent;
        bool ExpectStarted;
    } cases[] = {
        {false, 0, -1, false, -1, false}, // waits for the first drawn frame
        {true, 0, -1, false, 0, false},   // switches, leaves the started flag alone
        {true, 0, 0, false, 0, true},     // same track: started once
        {true, 0, 0, true, 0, true},
        {true, 255, 0, true, 255, true}, // 255 is no track: the old one stops, nothing starts
        {true, -1, -1, false, -1, true},
    };
    for (const Case& c : cases) {
        FrameDrawn = c.Drawn;
        CurrentState.WantedMusicTrack = c.Wanted;
        CurrentState.CurrentMusicTrack = c.Current;
        MusicStarted = c.Started;
        MusicControl();
        EXPECT_EQ(CurrentState.CurrentMusicTrack, c.ExpectCurrent) << c.Wanted << " " << c.Current;
        EXPECT_EQ(MusicStarted, c.ExpectStarted) << c.Wanted << " " << c.Current;
    }
    FrameDrawn = false;
    MusicStarted = false;
}

TEST(AudioCallback, MusicControlStartsAndSwitchesRealTracks) {
    std::ifstream in(std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm"), std::ios::binary);
    const std::vector<uint8_t> music{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TKelvoSoundSystem system(44100, 2, 16, 1024);
    SoundSystemScope scope(&system);
    ASSERT_TRUE(system.LoadTrack(0, music.data(), static_cast<int32_t>(music.size()), true, 2));
    ASSERT_TRUE(system.LoadTrack(1, music.data(), static_cast<int32_t>(music.size()), true, 2));
    struct Case {
        bool Drawn;
        int32_t Wanted;
        bool Playing0, Playing1;
        int32_t ExpectCurrent;
    } cases[] = {
        // Applied in order to one state, as the audio thread would before each mix.
        {false, 0, false, false, -1}, // nothing before the first drawn frame
        {true, 0, true, false, 0},    // the wanted track starts
        {true, 0, true, false, 0},    // and keeps playing, started once
        {true, 1, false, true, 1},    // a switch stops the old one and starts the new one
        {true, 255, false, false, 255}, // 255 is no track: the music stops
        {true, 0, true, false, 0},
    };
    CurrentState.CurrentMusicTrack = -1;
    MusicStarted = false;
    for (const Case& c : cases) {
        FrameDrawn = c.Drawn;
        CurrentState.WantedMusicTrack = c.Wanted;
        MusicControl();
        system.Mix();
        EXPECT_EQ(system.IsTrackPlaying(0), c.Playing0) << c.Wanted;
        EXPECT_EQ(system.IsTrackPlaying(1), c.Playing1) << c.Wanted;
        EXPECT_EQ(CurrentState.CurrentMusicTrack, c.ExpectCurrent) << c.Wanted;
    }
    FrameDrawn = false;
    MusicStarted = false;
    CurrentState.CurrentMusicTrack = -1;
    CurrentState.WantedMusicTrack = 0;
}
