// The sound the real program writes through SDL's disk audio driver, analysed like a recording.
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

using namespace e2e;

namespace {
constexpr size_t kBytesPerSecond = 44100 * 4; // 16-bit stereo

size_t AudioBytes(TProgram& P) {
    std::error_code ec;
    auto size = std::filesystem::file_size(P.AudioPath(), ec);
    return ec ? 0 : static_cast<size_t>(size);
}

std::vector<int16_t> ReadSamples(TProgram& P) {
    std::string raw = ReadFile(P.AudioPath());
    std::vector<int16_t> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    return samples;
}

// Starts of bursts: 10 ms windows whose peak rises above Threshold after at least 100 ms of quiet.
std::vector<double> BurstStarts(const std::vector<int16_t>& Samples, size_t FromByte, size_t ToByte, int Threshold) {
    const size_t window = 441 * 2; // values in 10 ms of stereo
    std::vector<double> starts;
    int quietWindows = 10;
    for (size_t i = FromByte / 2; i + window <= std::min(Samples.size(), ToByte / 2); i += window) {
        int peak = 0;
        for (size_t j = i; j < i + window; ++j)
            peak = std::max(peak, std::abs(static_cast<int>(Samples[j])));
        if (peak >= Threshold) {
            if (quietWindows >= 10)
                starts.push_back(static_cast<double>(i * 2) / kBytesPerSecond);
            quietWindows = 0;
        } else {
            ++quietWindows;
        }
    }
    return starts;
}

std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}
} // namespace

TEST(AudioE2E, TitleIsSilentAndPlayBouncesAudibly) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitWindow()) << p.Log();
    ASSERT_TRUE(WaitFor([&] { return p.Log().find("Entering main loop...") != std::string::npos; }));

    // No music is loaded yet and sound effects play only during a game.
    ASSERT_TRUE(WaitFor([&] { return AudioBytes(p) >= 2 * kBytesPerSecond; }, 30000));
    const size_t titleEnd = AudioBytes(p);

    p.Click(); // to the get-ready screen
    WaitFor([] { return false; }, 300);
    p.Click(); // and straight into the game
    const size_t gameStart = AudioBytes(p);
    ASSERT_TRUE(WaitFor([&] { return AudioBytes(p) >= gameStart + 5 * kBytesPerSecond; }, 60000));

    p.Key("Escape");
    WaitFor([] { return false; }, 200);
    p.Key("Escape");
    ASSERT_TRUE(p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);

    std::vector<int16_t> samples = ReadSamples(p);
    ASSERT_GE(samples.size() * 2, gameStart + 5 * kBytesPerSecond);
    for (size_t i = 0; i < titleEnd / 2; ++i)
        ASSERT_EQ(samples[i], 0) << "sound on the title screen at " << static_cast<double>(i * 2) / kBytesPerSecond
                                 << " s";

    // Left alone, the character bounces on the floor and the jump sound repeats about every half second.
    std::vector<double> starts = BurstStarts(samples, gameStart, gameStart + 5 * kBytesPerSecond, 1000);
    ASSERT_GE(starts.size(), 5u) << "too few bursts of sound during play";
    std::vector<double> gaps;
    for (size_t i = 1; i < starts.size(); ++i)
        gaps.push_back(starts[i] - starts[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    double median = gaps[gaps.size() / 2];
    EXPECT_GT(median, 0.35);
    EXPECT_LT(median, 0.8);
}

TEST(AudioE2E, PlayStreamsAtTheFullRateWithoutGaps) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    // The disk driver sleeps this long after each 23.2 ms buffer; at 23 ms a busy machine's late wake-ups
    // alone would pull the rate under the bar. 20 ms leaves that slack, so only a stalled callback fails.
    p.SetEnv("SDL_DISKAUDIODELAY", "20");
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitWindow()) << p.Log();
    ASSERT_TRUE(WaitFor([&] { return p.Log().find("Entering main loop...") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] { return AudioBytes(p) > 0; }, 30000));
    p.Click();
    WaitFor([] { return false; }, 300);
    p.Click();

    // The stream's length against the test's own clock, while the player steers now and then.
    struct Sample {
        double Seconds;
        size_t Bytes;
    };
    std::vector<Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    for (int i = 0; seconds() < 8.0; ++i) {
        samples.push_back({seconds(), AudioBytes(p)});
        if (i % 5 == 0)
            p.MoveBy(i % 10 == 0 ? 40 : -40, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    samples.push_back({seconds(), AudioBytes(p)});
    ASSERT_TRUE(p.Running());
    p.Key("Escape");
    WaitFor([] { return false; }, 200);
    p.Key("Escape");
    ASSERT_TRUE(p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);

    auto rate = [](const Sample& A, const Sample& B) {
        return static_cast<double>(B.Bytes - A.Bytes) / (B.Seconds - A.Seconds) / kBytesPerSecond;
    };
    EXPECT_GE(rate(samples.front(), samples.back()), 0.95);
    double worst = 1.0, worstAt = 0.0;
    for (size_t i = 0, j = 0; i < samples.size(); ++i) {
        while (j < samples.size() && samples[j].Seconds - samples[i].Seconds < 1.0)
            ++j;
        if (j == samples.size())
            break;
        if (rate(samples[i], samples[j]) < worst) {
            worst = rate(samples[i], samples[j]);
            worstAt = samples[i].Seconds;
        }
    }
    EXPECT_GE(worst, 0.75) << "the second from " << worstAt << " s";
}
