// The sound system's track slots: tracker players it owns, rendered before the voices in every mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/KelvoSoundSystem.h"
#include "tools/KelvoXMRenderSong.h"

namespace {
std::vector<uint8_t> ReadAsset(const std::string& Name) {
    std::ifstream In(std::string(PLIMBO_SOURCE_DIR "/assets/") + Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

const std::vector<uint8_t>& TitleMusic() {
    static const std::vector<uint8_t> Music = ReadAsset("music/titlescreen.xm");
    return Music;
}

bool Load(TKelvoSoundSystem& S, uint8_t Slot, bool SongLoop = true, int32_t Method = 2) {
    return S.LoadTrack(Slot, TitleMusic().data(), static_cast<int32_t>(TitleMusic().size()), SongLoop, Method);
}

std::vector<int16_t> Output(const TKelvoSoundSystem& S) {
    const auto* P = reinterpret_cast<const int16_t*>(S.OutputBuffer);
    return {P, P + S.OutputBufferBytes / 2};
}
} // namespace

TEST(SoundSystemTracks, LoadTrackMakesAPlayerOfTheSystemsRateAndBufferWithTheMethodMapped) {
    ASSERT_GT(TitleMusic().size(), 1000u) << "the title music asset is missing";
    const struct {
        int32_t Method;
        TKelvoXMResamplingMethod Want;
    } cases[] = {{0, rmNearest}, {1, rmLinear},  {2, rmCubicSpline}, {3, rmWindowedFIR},
                 {4, rmNearest}, {7, rmNearest}, {-1, rmNearest},    {255, rmNearest}};
    TKelvoSoundSystem S(22050, 1, 8, 512);
    for (const auto& c : cases) {
        ASSERT_TRUE(Load(S, 3, c.Method % 2 == 0, c.Method)) << c.Method;
        const TKelvoXM& Player = *S.Tracks[3];
        EXPECT_EQ(Player.ResamplingMethod, c.Want) << c.Method;
        EXPECT_EQ(Player.SongLoop, c.Method % 2 == 0) << c.Method;
        // Whatever the system's own output, its players are stereo and 16-bit at its rate and buffer length.
        EXPECT_EQ(Player.SampleRate, 22050u);
        EXPECT_EQ(Player.BufferFrames, 512);
        EXPECT_EQ(Player.Channels, 2);
        EXPECT_EQ(Player.Bits, 16);
        EXPECT_EQ(Player.Module->MixVolume, 256);
        EXPECT_FALSE(S.IsTrackPlaying(3)) << "a loaded track waits for PlayTrack";
    }
}

TEST(SoundSystemTracks, SlotsOwnTheirPlayersAndFailedLoadsEmptyThem) {
    TKelvoSoundSystem S(44100, 2, 16, 1024);
    ASSERT_TRUE(Load(S, 0));
    ASSERT_TRUE(Load(S, 255));
    ASSERT_TRUE(Load(S, 0)); // the old player is freed (LeakSanitizer would see it otherwise)
    EXPECT_NE(S.Tracks[0], nullptr);

    EXPECT_TRUE(S.PlayTrack(0));
    EXPECT_TRUE(S.IsTrackPlaying(0));
    EXPECT_TRUE(S.StopTrack(0));
    EXPECT_FALSE(S.IsTrackPlaying(0));
    EXPECT_TRUE(S.StopTrack(0)) << "a filled slot reports true whether or not it played";

    std::vector<uint8_t> Broken = TitleMusic();
    Broken.resize(40);
    EXPECT_FALSE(S.LoadTrack(0, Broken.data(), static_cast<int32_t>(Broken.size()), true, 2));
    EXPECT_EQ(S.Tracks[0], nullptr);
    EXPECT_FALSE(S.PlayTrack(0));
    ASSERT_TRUE(Load(S, 0));
    EXPECT_FALSE(S.LoadTrack(0, TitleMusic().data(), 0, true, 2));
    EXPECT_EQ(S.Tracks[0], nullptr);

    EXPECT_TRUE(S.FreeTrack(255));
    EXPECT_FALSE(S.FreeTrack(255));
    ASSERT_TRUE(Load(S, 17));
    ASSERT_TRUE(S.PlayTrack(17));
    S.Mix(); // the destructor frees a playing track too
}

TEST(SoundSystemTracks, MixAddsThePlayingTracksToTheVoicesEachAtItsOwnVolume) {
    // The jump effect and the music, each mixed alone and then together, with the gain control off: at the game's
    // volumes (music 0.5, effects 4.0) the music is exactly half of what it is at unity and the effect four
    // times as loud, and the joint mix is their sum, so the track reaches the buffer beside the voices.
    const std::vector<uint8_t> Wav = ReadAsset("sounds/playerjump.wav");
    auto Run = [&](bool Music, bool Voice, float MusicVolume, float SampleVolume) {
        TKelvoSoundSystem S(44100, 2, 16, 1024);
        S.SetAGC(false);
        S.SetMusicVolume(MusicVolume);
        S.SetSampleVolume(SampleVolume);
        EXPECT_TRUE(Load(S, 0));
        EXPECT_TRUE(S.LoadSample(10, Wav.data(), static_cast<int32_t>(Wav.size()), 1));
        if (Music) {
            EXPECT_TRUE(S.PlayTrack(0));
        }
        if (Voice) {
            EXPECT_GE(S.PlaySample(10, 0.125f, 0.0f, 1.0f), 0);
        }
        std::vector<int16_t> All;
        for (int Buffer = 0; Buffer < 40; ++Buffer) {
            S.Mix();
            auto Out = Output(S);
            All.insert(All.end(), Out.begin(), Out.end());
        }
        return All;
    };
    const auto Music = Run(true, false, 0.5f, 4.0f), Voice = Run(false, true, 0.5f, 4.0f),
               Both = Run(true, true, 0.5f, 4.0f);
    const auto MusicAtUnity = Run(true, false, 1.0f, 1.0f), VoiceAtUnity = Run(false, true, 1.0f, 1.0f);
    int Loud = 0, Compared = 0;
    double VoiceEnergy = 0, VoiceEnergyAtUnity = 0;
    for (size_t I = 0; I < Both.size(); ++I) {
        ASSERT_EQ(Both[I], Music[I] + Voice[I]) << I;
        Loud += std::abs(Music[I]) > 200;
        if (std::abs(MusicAtUnity[I]) < 32767) {
            ASSERT_EQ(Music[I], MusicAtUnity[I] >> 1) << I;
            ++Compared;
        }
        VoiceEnergy += double(Voice[I]) * Voice[I];
        VoiceEnergyAtUnity += double(VoiceAtUnity[I]) * VoiceAtUnity[I];
    }
    EXPECT_GT(Loud, 1000) << "the music never sounded";
    EXPECT_GT(Compared, static_cast<int>(Both.size() * 9 / 10)) << "the music clips at unity";
    ASSERT_GT(VoiceEnergyAtUnity, 0.0) << "the effect never sounded";
    EXPECT_NEAR(std::sqrt(VoiceEnergy / VoiceEnergyAtUnity), 4.0, 0.05);
}

TEST(SoundSystemTracks, TitleMusicLoopsWithoutAJumpAtTheSeam) {
    // Where the song ends, from a player without loop.
    TKelvoXM Probe(44100, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
    ASSERT_TRUE(Probe.Module->LoadModule(TitleMusic().data(), static_cast<uint32_t>(TitleMusic().size())));
    Probe.ResamplingMethod = rmCubicSpline;
    const int64_t SongFrames = static_cast<int64_t>(RenderSongToEnd(Probe, int64_t{44100} * 600).size() / 2);
    EXPECT_GT(SongFrames, 87 * 44100) << "the title music comes back after about 88 s";
    EXPECT_LT(SongFrames, 89 * 44100);

    // The game's own settings, through the sound system, past two loops.
    TKelvoSoundSystem S(44100, 2, 16, 1024);
    S.SetMusicVolume(0.5f);
    S.SetAGC(true);
    ASSERT_TRUE(Load(S, 0, true, 2));
    ASSERT_TRUE(S.PlayTrack(0));
    std::vector<int16_t> All;
    while (static_cast<int64_t>(All.size() / 2) < 2 * SongFrames + 44100) {
        S.Mix();
        auto Out = Output(S);
        All.insert(All.end(), Out.begin(), Out.end());
    }
    auto Step = [&](int64_t Frame, int Channel) {
        return std::abs(All[2 * Frame + Channel] - All[2 * (Frame - 1) + Channel]);
    };
    int Elsewhere = 0, AtSeam = 0;
    for (int64_t F = 1; F < SongFrames - 64; ++F)
        Elsewhere = std::max({Elsewhere, Step(F, 0), Step(F, 1)});
    for (int64_t Seam : {SongFrames, 2 * SongFrames})
        for (int64_t F = Seam - 64; F < Seam + 64; ++F)
            AtSeam = std::max({AtSeam, Step(F, 0), Step(F, 1)});
    EXPECT_GT(Elsewhere, 0);
    EXPECT_LE(AtSeam, Elsewhere) << "a click where the song loops";
    // It really loops: the second pass sounds too.
    int Loud = 0;
    for (int64_t F = SongFrames + 44100; F < SongFrames + 10 * 44100; ++F)
        Loud += std::abs(All[2 * F]) > 200;
    EXPECT_GT(Loud, 44100);
}
