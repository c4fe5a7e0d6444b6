// The sound the real program writes through SDL's disk audio driver, analysed like a recording.
#include "tests/e2e/E2EHarness.h"
#include "tests/e2e/StreamPace.h"
#include "tests/e2e/TestName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace e2e;

namespace {
std::vector<int16_t> ReadSamples(TProgram& P) {
    std::string raw = ReadFile(P.AudioPath());
    std::vector<int16_t> samples(raw.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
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
    std::string wav = ReadFile(std::string(PLIMBO_SOURCE_DIR "/assets/sounds/playerjump.wav"));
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

} // namespace

// The stream's first sound: the offset in bytes of its first non-zero sample, found as the file grows.
struct TFirstSound {
    size_t Scanned = 0;
    size_t At = std::string::npos;
    bool Find(TProgram& P) {
        if (At != std::string::npos)
            return true;
        std::ifstream In(P.AudioPath(), std::ios::binary);
        In.seekg(static_cast<std::streamoff>(Scanned));
        std::vector<char> Chunk(1 << 16);
        while (In.read(Chunk.data(), static_cast<std::streamsize>(Chunk.size())) || In.gcount() > 0) {
            const size_t N = static_cast<size_t>(In.gcount()) & ~size_t{1};
            for (size_t I = 0; I < N; I += 2)
                if (Chunk[I] != 0 || Chunk[I + 1] != 0) {
                    At = Scanned + I;
                    return true;
                }
            Scanned += N;
            if (N < Chunk.size())
                break;
            In.seekg(static_cast<std::streamoff>(Scanned));
        }
        return false;
    }
};

// When the stream reached each length, by the test's clock. A sound lies in the stream where the program mixed
// it, so this tells when that was, however unevenly a busy machine let the stream grow.
class TStreamClock {
public:
    void Mark(double Ms, size_t Bytes) {
        if (Marks.empty() || Bytes > Marks.back().Bytes)
            Marks.push_back({Ms, Bytes, LastMs});
        LastMs = Ms;
    }
    // The NowMs time the stream first held Bytes: between the last look that saw fewer and the first that saw
    // as many, in proportion, since the file grows a buffer at a time.
    double MsAt(size_t Bytes) const {
        auto It =
            std::lower_bound(Marks.begin(), Marks.end(), Bytes, [](const TMark& M, size_t B) { return M.Bytes < B; });
        if (It == Marks.end())
            return Marks.empty() ? 0 : Marks.back().Ms;
        if (It == Marks.begin())
            return It->Ms;
        const TMark& Before = *(It - 1);
        const double Share = static_cast<double>(Bytes - Before.Bytes) / static_cast<double>(It->Bytes - Before.Bytes);
        return It->PreviousLookMs + Share * (It->Ms - It->PreviousLookMs);
    }

private:
    struct TMark {
        double Ms;
        size_t Bytes;
        double PreviousLookMs; // the look before, which still saw the length before this one
    };
    std::vector<TMark> Marks;
    double LastMs = 0;
};

// Waits until the stream holds Bytes; on a miss, says whether the machine or the program was behind.
TWait WaitForAudio(TProgram& P, size_t Bytes, int QuietMs, const char* What, TStreamClock* Clock = nullptr) {
    const double From = NowMs();
    const size_t Had = AudioBytes(P);
    if (WaitFor(
            [&] {
                const size_t Have = AudioBytes(P);
                if (Clock)
                    Clock->Mark(NowMs(), Have);
                return Have >= Bytes || !P.Running();
            },
            P.Deadline(QuietMs)) &&
        AudioBytes(P) >= Bytes)
        return {};
    return P.Missed(std::string(What) + ": the stream grew by " +
                        std::to_string(static_cast<double>(AudioBytes(P) - Had) / kBytesPerSecond) + " s",
                    From);
}

TEST(AudioE2E, TitleMusicPlaysOnAndTheJumpCueSoundsOverIt) {
    TDisplay display(1280, 1024);
    ASSERT_TRUE(display.Ok());
    TProgram p(display, TestName());
    E2E_ASSERT_WAIT(p, p.StartAndWait());

    // The music waits for the first drawn frame, then plays: wait for its first sound and three seconds after it.
    TFirstSound sound;
    E2E_ASSERT_WAIT(p, p.Await(
                           "no music and three seconds after it on the title screen",
                           [&] { return sound.Find(p) && AudioBytes(p) >= sound.At + 3 * kBytesPerSecond; }, 15000))
        << (sound.At == std::string::npos ? "no music at all" : "the stream stalled after the music began") << " ("
        << static_cast<double>(AudioBytes(p)) / kBytesPerSecond << " s of audio written)";
    const size_t titleEnd = AudioBytes(p);
    p.Click(); // to the get-ready screen
    E2E_ASSERT_WAIT(p, WaitForAudio(p, titleEnd + kBytesPerSecond, 5000, "the stream stalled on the get-ready screen"));
    const size_t preStartEnd = AudioBytes(p);
    const double gameFromMs = NowMs();
    p.Click(); // into the game
    const size_t gameStart = AudioBytes(p);
    // The cues follow the game's clock, which keeps to real time; the stream may grow slower, and unevenly, on a
    // busy machine, which moves the cues closer together in it. So their gaps are read off the test's clock.
    TStreamClock streamClock;
    E2E_ASSERT_WAIT(
        p, WaitForAudio(p, gameStart + 5 * kBytesPerSecond, 15000, "the stream stalled in the game", &streamClock));
    const double gameToMs = NowMs();

    E2E_CALL(QuitFromTheGame(p));

    std::vector<int16_t> samples = ReadSamples(p);
    ASSERT_GE(samples.size() * 2, gameStart + 5 * kBytesPerSecond);
    // The music plays on the title screen, on through the get-ready screen and the game.
    const size_t first = sound.At / 2;
    EXPECT_GT(Rms(samples, first * 2 + kBytesPerSecond / 2, titleEnd), 400.0) << "the title music is too quiet";
    EXPECT_GT(Rms(samples, titleEnd, preStartEnd), 400.0) << "the music stopped on the get-ready screen";
    EXPECT_GT(Rms(samples, gameStart, gameStart + 5 * kBytesPerSecond), 400.0);

    // No effect plays on the title screen, and the music alone does not pass for the jump cue.
    EXPECT_TRUE(CueStarts(samples, first * 2, titleEnd).empty());
    // Left alone, the character bounces on the floor and the jump sound repeats about every half second.
    std::vector<double> starts = CueStarts(samples, gameStart, gameStart + 5 * kBytesPerSecond);
    std::vector<double> gaps;
    for (size_t i = 1; i < starts.size(); ++i)
        gaps.push_back((streamClock.MsAt(static_cast<size_t>(starts[i] * kBytesPerSecond)) -
                        streamClock.MsAt(static_cast<size_t>(starts[i - 1] * kBytesPerSecond))) /
                       1000);
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps.empty() ? 0 : gaps[gaps.size() / 2];
    // A program held up by the machine plays its cues late and unevenly, and the stream's clock reads them coarsely.
    if (starts.size() < 5 || median <= 0.35 || median >= 0.8)
        if (const std::string stall = p.MachineStall(gameFromMs, gameToMs); !stall.empty())
            E2E_CANNOT_JUDGE(p, stall << " (" << starts.size() << " jump cues, their median gap " << median << " s)");
    ASSERT_GE(starts.size(), 5u) << "too few jump cues found under the music";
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
    E2E_CALL(PlayAndJudgeStreamPace(p, 8000));
}
