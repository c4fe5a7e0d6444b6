// The tracker player: its generated tables (built with the C library's long double functions, which differ
// between the Linux and Windows builds), and fixed songs, the game's title music and a song of the oracle set,
// rendered with every resampling method to 16-bit blocks as a device output would write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/crossarch/SameBytes.h"
#include "tracker/KelvoXM.h"

namespace fs = std::filesystem;

namespace {

TEST(ModuleRenderSameBytes, GeneratedTablesAreAlike) {
    crossarch::TSameBytes Results;
    for (uint32_t Rate : {8000u, 22050u, 44100u, 48000u}) {
        TKelvoXM Player(Rate, 256, 1, true, 0, 16, 0);
        // One item per resonance row, so that a difference points at its row.
        for (int32_t Resonance = 0; Resonance < 128; ++Resonance)
            Results.Add("filter " + std::to_string(Rate) + " resonance " + std::to_string(Resonance),
                        Player.FilterCoefs[Resonance], sizeof Player.FilterCoefs[Resonance]);
        if (Rate == 44100) {
            Results.Add("cubic spline", Player.InterpolationTable(rmCubicSpline), sizeof(TKelvoXMCubicSplineArray));
            Results.Add("windowed FIR", Player.InterpolationTable(rmWindowedFIR), sizeof(TKelvoXMWindowedFIRArray));
        }
    }
    crossarch::ExpectSameBytes("tracker-tables", Results);
}

TEST(ModuleRenderSameBytes, SongsRenderAlikeWithEveryMethod) {
    crossarch::TSameBytes Results;
    for (const char* Song : {"assets/music/titlescreen.xm", "tests/oracle/modules/eight.xm"}) {
        std::ifstream In(fs::path(PLIMBO_SOURCE_DIR) / Song, std::ios::binary);
        const std::vector<uint8_t> Data(std::istreambuf_iterator<char>(In), {});
        ASSERT_FALSE(Data.empty()) << Song;
        for (TKelvoXMResamplingMethod Method : {rmNearest, rmLinear, rmCubicSpline, rmWindowedFIR}) {
            TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
            ASSERT_TRUE(Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size()))) << Song;
            Player.ResamplingMethod = Method;
            ASSERT_TRUE(Player.Play());
            std::vector<int16_t> Block(1024 * 2);
            // About six seconds: enough rows for the effects and envelopes to move.
            for (int32_t N = 0; N < 260; ++N) {
                Player.RenderBlock(Block.data());
                Results.Add(std::string(Song) + " method " + std::to_string(Method) + " block " + std::to_string(N),
                            Block.data(), Block.size() * sizeof(int16_t));
            }
        }
    }
    crossarch::ExpectSameBytes("module-render", Results);
}

} // namespace
