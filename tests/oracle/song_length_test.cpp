// The song-length walk held against playback and against two players nobody here wrote: for every song of
// the oracle suite, the walk's length must equal the length this player renders to the song's end within a
// frame per tick (a tick renders a whole number of frames, the walk sums exact time), and the durations that
// openmpt123 --info and xmp report for the file; Debian's game modules must agree with openmpt123.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/oracle/DebianFiles.h"
#include "tests/support/ToolRun.h"
#include "tools/KelvoXMRenderSong.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t Rate = 44100;

Bytes ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::string Output(const std::string& Command) {
    return RunShell(Command);
}

// "Duration...: 01:02.345" (hours may lead), in milliseconds; -1 when missing. Orders the song never
// reaches make further subsongs, whose time openmpt123 adds unless asked for the first subsong alone.
double OpenMptMs(const std::string& Path) {
    std::smatch Match;
    const std::string Text = Output("openmpt123 --info --subsong 0 '" + Path + "' 2>&1");
    if (!std::regex_search(Text, Match, std::regex(R"(Duration\.*: (?:(\d+):)?(\d+):(\d+)\.(\d+))")))
        return -1;
    const double Hours = Match[1].matched ? std::stod(Match[1]) : 0;
    return ((Hours * 60 + std::stod(Match[2])) * 60 + std::stod(Match[3])) * 1000 + std::stod(Match[4]);
}

// "Duration     : 0min10s", rounded to the second, in milliseconds; -1 when missing.
double XmpMs(const std::string& Path) {
    std::smatch Match;
    const std::string Text = Output("xmp --load-only '" + Path + "' 2>&1");
    if (!std::regex_search(Text, Match, std::regex(R"(Duration\s*: (\d+)min(\d+)s)")))
        return -1;
    return (std::stod(Match[1]) * 60 + std::stod(Match[2])) * 1000;
}

struct TPlayed {
    int64_t Frames = 0;
    int64_t Ticks = 0;
};

// Renders the song to its end and counts its ticks by stepping the sequencer alone.
TPlayed Play(const Bytes& Data) {
    TPlayed Played;
    TKelvoXM Player(Rate, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
    if (!Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size())))
        return Played;
    Played.Frames = static_cast<int64_t>(RenderSongToEnd(Player, int64_t{Rate} * 600).size() / 2);
    Player.Play();
    while (!Player.Module->SongEnded && Played.Ticks < 1000000) {
        Player.Tick();
        ++Played.Ticks;
    }
    return Played;
}

// Both sum exact time and openmpt123 shows it to the millisecond: where the players read a song alike, their
// lengths are this close, however long the song.
constexpr double MaxMsApart = 100;

} // namespace

TEST(SongLengthOracle, WalkAgreesWithPlaybackOpenmpt123AndXmp) {
    std::vector<std::string> Paths = {std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm")};
    for (const auto& Entry :
         std::filesystem::directory_iterator(std::string(PLIMBO_SOURCE_DIR "/tests/oracle/modules")))
        Paths.push_back(Entry.path().string());
    ASSERT_GE(Paths.size(), 5u);
    for (const std::string& Path : Paths) {
        const Bytes Data = ReadBytes(Path);
        ASSERT_FALSE(Data.empty()) << Path;
        TKelvoXM Player(Rate, 1024, 1, true, 0, 16, 0);
        ASSERT_TRUE(Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size()))) << Path;
        const int64_t Frames = Player.SongLength(Rate);
        const int64_t Ms = Player.SongLength(1000);
        const TPlayed Played = Play(Data);
        ASSERT_GT(Played.Ticks, 0) << Path;
        const double Mpt = OpenMptMs(Path), Xmp = XmpMs(Path);
        std::printf("%s: %lld frames walked, %lld rendered; %lld ms here, %.0f openmpt123, %.0f xmp\n", Path.c_str(),
                    static_cast<long long>(Frames), static_cast<long long>(Played.Frames), static_cast<long long>(Ms),
                    Mpt, Xmp);
        EXPECT_EQ(Frames, Played.Frames) << Path;
        const double FrameMs = 1000.0 / Rate;
        EXPECT_LE(std::abs(Ms - Mpt), MaxMsApart) << Path;
        EXPECT_LE(std::abs(Ms - Xmp), 500 + Played.Ticks * FrameMs) << Path;
    }
}

// Debian's game modules against openmpt123's first subsong, within a fixed 0.1 s. The modules where this
// player reads the song its own way on purpose are named with the reason, and must still differ, so that the
// list stays true.
TEST(SongLengthOracle, GameModulesAgreeWithOpenmpt123) {
    const std::map<std::string, std::string> Exceptions = {
        {"in-game-music-1_reg.mod", "a pattern break beyond row 9, read here as a plain row number"},
        {"music_congratulations.zik", "F00, read here as speed 0: a row per tick"},
    };
    std::vector<std::string> Files = debian_files::PackageFiles("tecnoballz-data", ".mod");
    const std::vector<std::string> Xms = debian_files::PackageFiles("powermanga-data", ".zik");
    Files.insert(Files.end(), Xms.begin(), Xms.end());
    ASSERT_GE(Files.size(), 10u) << "tecnoballz-data and powermanga-data must be installed";
    int32_t Compared = 0, Excepted = 0;
    for (const std::string& Path : Files) {
        const Bytes Data = ReadBytes(Path);
        TKelvoXM Player(Rate, 1024, 1, true, 0, 16, 0);
        ASSERT_TRUE(Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size()))) << Path;
        const int64_t Ms = Player.SongLength(1000);
        const double Mpt = OpenMptMs(Path);
        const auto Exception = Exceptions.find(std::filesystem::path(Path).filename().string());
        std::printf("%s: %lld ms here, %.0f openmpt123%s%s\n", Path.c_str(), static_cast<long long>(Ms), Mpt,
                    Exception != Exceptions.end() ? "; differs on purpose: " : "",
                    Exception != Exceptions.end() ? Exception->second.c_str() : "");
        if (Exception != Exceptions.end()) {
            EXPECT_GT(std::abs(Ms - Mpt), MaxMsApart) << Path << " now agrees: take it off the list";
            ++Excepted;
            continue;
        }
        EXPECT_LE(std::abs(Ms - Mpt), MaxMsApart) << Path;
        ++Compared;
    }
    EXPECT_EQ(Excepted, static_cast<int32_t>(Exceptions.size()));
    EXPECT_GE(Compared, 10);
}
