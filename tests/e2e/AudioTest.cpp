// The sound the real program writes through SDL's disk audio driver, analysed like a recording.
#include "tests/e2e/E2EHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

double Rms(const std::vector<int16_t>& Samples, size_t FromByte, size_t ToByte) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = FromByte / 2; i < std::min(Samples.size(), ToByte / 2); ++i, ++n)
        sum += static_cast<double>(Samples[i]) * Samples[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// The jump effect's own first 40 ms, as the WAV in the archive holds them (16-bit mono PCM).
std::vector<double> JumpTemplate() {
    std::string wav = ReadFile(std::string(PLIMBO_SOURCE_DIR) + "/assets/sounds/playerjump.wav");
    size_t data = wav.find("data");
    std::vector<double> t;
    for (size_t i = data + 8; data != std::string::npos && i + 1 < wav.size() && t.size() < 1764; i += 2)
        t.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[i]) | (static_cast<uint8_t>(wav[i + 1]) << 8)));
    return t;
}

// Where the jump effect starts under the music: peaks of the normalised correlation of the mono mix with
// the effect's own waveform, a quarter second apart at least. The music alone stays far below the bar.
std::vector<double> CueStarts(const std::vector<int16_t>& Samples, size_t FromByte, size_t ToByte) {
    const std::vector<double> t = JumpTemplate();
    std::vector<double> mono;
    for (size_t i = FromByte / 4; i < std::min(Samples.size() / 2, ToByte / 4); ++i)
        mono.push_back(static_cast<double>(Samples[2 * i]) + Samples[2 * i + 1]);
    double tt = 0;
    for (double v : t)
        tt += v * v;
    std::vector<double> starts;
    if (t.size() < 100 || mono.size() < t.size() || tt <= 0)
        return starts;
    double window = 0; // energy of mono[k .. k + t.size())
    for (size_t i = 0; i < t.size(); ++i)
        window += mono[i] * mono[i];
    double best = 0;
    size_t bestAt = 0;
    const size_t last = mono.size() - t.size();
    for (size_t k = 0; k <= last; ++k) {
        double dot = 0;
        for (size_t i = 0; i < t.size(); ++i)
            dot += mono[k + i] * t[i];
        const double ncc = window > 0 ? dot / std::sqrt(window * tt) : 0;
        if (ncc > 0.6 && ncc > best) {
            best = ncc;
            bestAt = k;
        }
        if (best > 0 && (k > bestAt + 11025 || k == last)) {
            starts.push_back(static_cast<double>(FromByte / 4 + bestAt) / 44100.0);
            best = 0;
        }
        if (k < last)
            window += mono[k + t.size()] * mono[k + t.size()] - mono[k] * mono[k];
    }
    return starts;
}

std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}
} // namespace

TEST(AudioE2E, TitleMusicPlaysOnAndTheJumpCueSoundsOverIt) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    ASSERT_TRUE(p.Start());
    ASSERT_TRUE(p.WaitWindow()) << p.Log();
    ASSERT_TRUE(WaitFor([&] { return p.Log().find("Entering main loop...") != std::string::npos; }));

    ASSERT_TRUE(WaitFor([&] { return AudioBytes(p) >= 4 * kBytesPerSecond; }, 30000));
    const size_t titleEnd = AudioBytes(p);
    p.Click(); // to the get-ready screen
    ASSERT_TRUE(WaitFor([&] { return AudioBytes(p) >= titleEnd + kBytesPerSecond; }, 30000));
    const size_t preStartEnd = AudioBytes(p);
    p.Click(); // into the game
    const size_t gameStart = AudioBytes(p);
    ASSERT_TRUE(WaitFor([&] { return AudioBytes(p) >= gameStart + 5 * kBytesPerSecond; }, 60000));

    p.Key("Escape");
    WaitFor([] { return false; }, 200);
    p.Key("Escape");
    ASSERT_TRUE(p.WaitExit());
    EXPECT_EQ(p.ExitStatus(), 0);

    std::vector<int16_t> samples = ReadSamples(p);
    ASSERT_GE(samples.size() * 2, gameStart + 5 * kBytesPerSecond);
    // The music waits for the first drawn frame, then plays on the title screen, on through the get-ready
    // screen and the game.
    size_t first = 0;
    while (first < titleEnd / 2 && samples[first] == 0)
        ++first;
    ASSERT_LT(first * 2, titleEnd - kBytesPerSecond) << "no music on the title screen";
    EXPECT_GT(Rms(samples, first * 2 + kBytesPerSecond / 2, titleEnd), 400.0) << "the title music is too quiet";
    EXPECT_GT(Rms(samples, titleEnd, preStartEnd), 400.0) << "the music stopped on the get-ready screen";
    EXPECT_GT(Rms(samples, gameStart, gameStart + 5 * kBytesPerSecond), 400.0);

    // No effect plays on the title screen, and the music alone does not pass for the jump cue.
    EXPECT_TRUE(CueStarts(samples, first * 2, titleEnd).empty());
    // Left alone, the character bounces on the floor and the jump sound repeats about every half second.
    std::vector<double> starts = CueStarts(samples, gameStart, gameStart + 5 * kBytesPerSecond);
    ASSERT_GE(starts.size(), 5u) << "too few jump cues found under the music";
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
