// The Windows build's waveform-audio output through a stand-in device that records every call and hands
// headers back done only when a test "plays" them (or at a reset), and once through the real winmm under wine,
// whose audio drivers are switched off (cmake/wine-run). Every player here is made without its ring buffer.
#ifdef _WIN32
#include <windows.h>
// after windows.h, whose types it uses
#include <mmsystem.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tracker/KelvoXM.h"

namespace {

using namespace std::chrono_literals;

// The stand-in device; one per test, reached by the call table through this pointer.
struct TFakeDevice {
    std::mutex Mutex;
    std::vector<std::string> Calls;
    std::deque<PKelvoXMWaveHeader> Queued;
    TKelvoXMWaveFormat Format;
    TKelvoXM* Player = nullptr;
    uint32_t OpenResult = MMSYSERR_NOERROR;
    uint32_t WriteResult = MMSYSERR_NOERROR;
    // Unprepare calls on this header that still report it playing, even after a reset.
    int32_t StillPlayingHeader = -1;
    int32_t StillPlayingTimes = 0;
    // Bytes played since the last reset, and of the oldest queued buffer.
    uint32_t Position = 0;
    uint32_t FrontPlayed = 0;

    std::string Name(const char* Call, PKelvoXMWaveHeader Header) {
        const auto& Headers = Player->WaveHeaders;
        const auto At = std::find(Headers.begin(), Headers.end(), Header);
        return std::string(Call) + " " + std::to_string(At - Headers.begin());
    }
    void Record(std::string Call) {
        std::lock_guard<std::mutex> Guard(Mutex);
        Calls.push_back(std::move(Call));
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Calls;
    }
    std::vector<std::string> Writes() {
        std::vector<std::string> Result;
        for (const std::string& Call : Log())
            if (Call.rfind("write", 0) == 0)
                Result.push_back(Call);
        return Result;
    }
    // The device finishes the oldest queued buffer.
    void PlayOne() {
        std::lock_guard<std::mutex> Guard(Mutex);
        ASSERT_FALSE(Queued.empty());
        PlayLocked(Queued.front()->dwBufferLength - FrontPlayed);
    }
    // The device plays on by Bytes, handing back every buffer it finishes.
    void Play(uint32_t Bytes) {
        std::lock_guard<std::mutex> Guard(Mutex);
        PlayLocked(Bytes);
    }
    void PlayLocked(uint32_t Bytes) {
        while (Bytes > 0 && !Queued.empty()) {
            const uint32_t Step = std::min(Bytes, static_cast<uint32_t>(Queued.front()->dwBufferLength) - FrontPlayed);
            Position += Step;
            FrontPlayed += Step;
            Bytes -= Step;
            if (FrontPlayed == Queued.front()->dwBufferLength) {
                SetWaveHeaderFlags(Queued.front(), WaveHeaderFlags(Queued.front()) | WHDR_DONE);
                Queued.pop_front();
                FrontPlayed = 0;
            }
        }
    }
};

TFakeDevice* Device = nullptr;
HWAVEOUT__* const FakeHandle = reinterpret_cast<HWAVEOUT__*>(0x5150);

const TKelvoXMWaveOutCalls FakeCalls = {
    [](TKelvoXMWaveOutHandle& Handle, const TKelvoXMWaveFormat& Format) -> uint32_t {
        Device->Record("open");
        Device->Format = Format;
        Handle = Device->OpenResult == MMSYSERR_NOERROR ? FakeHandle : nullptr;
        return Device->OpenResult;
    },
    [](TKelvoXMWaveOutHandle Handle, PKelvoXMWaveHeader Header) -> uint32_t {
        EXPECT_EQ(Handle, FakeHandle);
        Device->Record(Device->Name("prepare", Header));
        SetWaveHeaderFlags(Header, WaveHeaderFlags(Header) | WHDR_PREPARED);
        return MMSYSERR_NOERROR;
    },
    [](TKelvoXMWaveOutHandle, PKelvoXMWaveHeader Header) -> uint32_t {
        Device->Record(Device->Name("write", Header));
        if (Device->WriteResult != MMSYSERR_NOERROR)
            return Device->WriteResult;
        std::lock_guard<std::mutex> Guard(Device->Mutex);
        Device->Queued.push_back(Header);
        return MMSYSERR_NOERROR;
    },
    [](TKelvoXMWaveOutHandle, PKelvoXMWaveHeader Header) -> uint32_t {
        const std::string Call = Device->Name("unprepare", Header);
        Device->Record(Call);
        std::lock_guard<std::mutex> Guard(Device->Mutex);
        if (Call == "unprepare " + std::to_string(Device->StillPlayingHeader) && Device->StillPlayingTimes > 0) {
            --Device->StillPlayingTimes;
            return WAVERR_STILLPLAYING;
        }
        if (std::find(Device->Queued.begin(), Device->Queued.end(), Header) != Device->Queued.end())
            return WAVERR_STILLPLAYING;
        SetWaveHeaderFlags(Header, WaveHeaderFlags(Header) & ~static_cast<uint32_t>(WHDR_PREPARED));
        return MMSYSERR_NOERROR;
    },
    [](TKelvoXMWaveOutHandle) -> uint32_t {
        Device->Record("reset");
        std::lock_guard<std::mutex> Guard(Device->Mutex);
        for (PKelvoXMWaveHeader Header : Device->Queued)
            SetWaveHeaderFlags(Header, WaveHeaderFlags(Header) | WHDR_DONE);
        Device->Queued.clear();
        Device->Position = 0;
        Device->FrontPlayed = 0;
        return MMSYSERR_NOERROR;
    },
    [](TKelvoXMWaveOutHandle) -> uint32_t {
        Device->Record("close");
        return MMSYSERR_NOERROR;
    },
    // Not recorded: the thread asks at every turn while it waits for a buffer.
    [](TKelvoXMWaveOutHandle Handle, uint32_t& Position) -> uint32_t {
        EXPECT_EQ(Handle, FakeHandle);
        std::lock_guard<std::mutex> Guard(Device->Mutex);
        Position = Device->Position;
        return MMSYSERR_NOERROR;
    },
};

const std::vector<uint8_t>& Song() {
    static const std::vector<uint8_t> Data = [] {
        std::ifstream In(std::filesystem::path(PLIMBO_SOURCE_DIR) / "tests/oracle/modules/eight.xm", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
    }();
    return Data;
}

bool WaitUntil(const std::function<bool()>& Condition) {
    const auto Deadline = std::chrono::steady_clock::now() + 20s;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<std::string> Sequence(std::initializer_list<int> Headers, const char* Call = "write") {
    std::vector<std::string> Result;
    for (int H : Headers)
        Result.push_back(std::string(Call) + " " + std::to_string(H));
    return Result;
}

class KelvoXMWaveOut : public ::testing::Test {
protected:
    void SetUp() override { Device = &Fake; }
    void TearDown() override {
        Player.reset();
        Device = nullptr;
    }
    // A player without its ring buffer, on the stand-in device, loaded with a song.
    TKelvoXM& Make(int32_t BlockCount, int32_t WriteAhead, int32_t SleepMs = 1, bool Stereo = true, int32_t Bits = 16,
                   uint32_t Rate = 44100, int32_t BufferFrames = 1024) {
        TKelvoXMOutputOptions Outputs;
        Outputs.FirstOutput = somDevDSP;
        Outputs.WaveOut = &FakeCalls;
        // The device calls name headers by their place in the player, which exists once the constructor has
        // filled it; until then only the open is called.
        Player = std::make_unique<TKelvoXM>(Rate, BufferFrames, BlockCount, Stereo, SleepMs, Bits, WriteAhead, Outputs);
        Fake.Player = Player.get();
        EXPECT_TRUE(Player->Module->LoadModule(Song().data(), static_cast<uint32_t>(Song().size())));
        return *Player;
    }
    // Lets the thread run a good many passes.
    static void Settle() { std::this_thread::sleep_for(100ms); }

    TFakeDevice Fake;
    std::unique_ptr<TKelvoXM> Player;
};

TEST_F(KelvoXMWaveOut, OpensTheDeviceWithFreeZeroedHeadersAndWritesNothingBeforePlay) {
    TKelvoXM& P = Make(4, 0);
    EXPECT_EQ(P.OutputMode, somDevDSP);
    EXPECT_TRUE(P.UsesThread);
    ASSERT_EQ(P.WaveHeaders.size(), 4u);
    for (PKelvoXMWaveHeader H : P.WaveHeaders) {
        EXPECT_EQ(H->dwBufferLength, 4096u);
        EXPECT_EQ(H->dwFlags, static_cast<DWORD>(WHDR_DONE));
        EXPECT_EQ(H->dwBytesRecorded, 0u);
        EXPECT_EQ(H->dwUser, 0u);
        EXPECT_EQ(H->dwLoops, 0u);
        EXPECT_TRUE(std::all_of(H->lpData, H->lpData + 4096, [](char C) { return C == 0; }));
    }
    Settle();
    EXPECT_EQ(Fake.Log(), std::vector<std::string>{"open"});
}

TEST_F(KelvoXMWaveOut, DescribesThePlayersFormat) {
    struct TCase {
        uint32_t Rate;
        bool Stereo;
        int32_t Bits;
        uint16_t Channels, BitsPerSample, BlockAlign;
        uint32_t BytesPerSecond;
    };
    for (const TCase& C : {TCase{44100, true, 16, 2, 16, 4, 176400}, TCase{22050, false, 8, 1, 8, 1, 22050},
                           TCase{44100, true, 24, 2, 16, 4, 176400}}) {
        Make(2, 0, 1, C.Stereo, C.Bits, C.Rate);
        EXPECT_EQ(Fake.Format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(Fake.Format.nChannels, C.Channels);
        EXPECT_EQ(Fake.Format.nSamplesPerSec, C.Rate);
        EXPECT_EQ(Fake.Format.wBitsPerSample, C.BitsPerSample);
        EXPECT_EQ(Fake.Format.nBlockAlign, C.BlockAlign);
        EXPECT_EQ(Fake.Format.nAvgBytesPerSec, C.BytesPerSecond);
        EXPECT_EQ(Fake.Format.cbSize, 0);
        Player.reset();
    }
}

TEST_F(KelvoXMWaveOut, ADeviceThatCannotOpenLeavesNoOutput) {
    Fake.OpenResult = MMSYSERR_NODRIVER;
    TKelvoXM& P = Make(4, 0);
    EXPECT_EQ(P.OutputMode, somNone);
    EXPECT_FALSE(P.UsesThread);
    EXPECT_TRUE(P.WaveHeaders.empty());
    Player.reset();
    EXPECT_EQ(Fake.Log(), std::vector<std::string>{"open"}) << "a player with no device tears none down";
    // Without a block there is no header to refill: the device is not even asked.
    Fake.Calls.clear();
    EXPECT_EQ(Make(0, 0).OutputMode, somNone);
    EXPECT_TRUE(Fake.Log().empty());
}

TEST_F(KelvoXMWaveOut, WithoutWriteAheadEachPassFillsTheNextFreeHeaderAndWraps) {
    TKelvoXM& P = Make(4, 0);
    ASSERT_TRUE(P.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 4; }));
    Settle();
    EXPECT_EQ(Fake.Writes(), Sequence({0, 1, 2, 3})) << "every header is busy until the device plays one";
    EXPECT_EQ(P.CurrentBlock, 0);
    Fake.PlayOne();
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 5; }));
    Fake.PlayOne();
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 6; }));
    EXPECT_EQ(Fake.Writes(), Sequence({0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(P.QueuedBlocks, 0);
    EXPECT_EQ(P.RenderedFrames.load(), 6 * 1024);
}

TEST_F(KelvoXMWaveOut, WriteAheadThreeOfFourFillsEveryHeaderInTheFirstPass) {
    TKelvoXM& P = Make(4, 3);
    ASSERT_TRUE(P.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 4; }));
    Settle();
    EXPECT_EQ(Fake.Writes(), Sequence({0, 1, 2, 3}));
    EXPECT_EQ(P.QueuedBlocks, 3);
    // Every block is prepared after a free test that unprepared it, then written.
    const std::vector<std::string> Log = Fake.Log();
    const auto First = std::find(Log.begin(), Log.end(), "unprepare 0");
    ASSERT_NE(First, Log.end());
    EXPECT_EQ(std::vector<std::string>(First, First + 3),
              (std::vector<std::string>{"unprepare 0", "prepare 0", "write 0"}));
}

TEST_F(KelvoXMWaveOut, WriteAheadBeyondTheHeadersWaitsForTheDevice) {
    TKelvoXM& P = Make(4, 6);
    ASSERT_TRUE(P.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 4; }));
    Settle();
    EXPECT_EQ(Fake.Writes().size(), 4u) << "header 0 is still playing";
    Fake.PlayOne();
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 5; }));
    Fake.PlayOne();
    ASSERT_TRUE(WaitUntil([&] { return P.QueuedBlocks == 6; }));
    Settle();
    EXPECT_EQ(Fake.Writes(), Sequence({0, 1, 2, 3, 0, 1})) << "no extra refill while header 2 is still playing";
    Fake.PlayOne();
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 7; }));
    EXPECT_EQ(Fake.Writes().back(), "write 2");
    EXPECT_EQ(P.QueuedBlocks, 6);
}

TEST_F(KelvoXMWaveOut, StopResetsTheDeviceAndHoldsTheThreadUntilPlayRestartsAtHeaderZero) {
    TKelvoXM& P = Make(4, 2);
    ASSERT_TRUE(P.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 4; }));
    Fake.PlayOne();
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 5; }));
    ASSERT_EQ(P.CurrentBlock, 1);

    P.Stop();
    const size_t Calls = Fake.Log().size();
    const int64_t Rendered = P.RenderedFrames.load();
    EXPECT_EQ(Fake.Log().back(), "reset") << "the queued headers come back through a reset";
    Settle();
    EXPECT_EQ(Fake.Log().size(), Calls) << "the device was touched after Stop returned";
    EXPECT_EQ(P.RenderedFrames.load(), Rendered) << "a block was rendered after Stop returned";
    for (PKelvoXMWaveHeader H : P.WaveHeaders)
        EXPECT_NE(WaveHeaderFlags(H) & WHDR_DONE, 0u);

    ASSERT_TRUE(P.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 9; }));
    const std::vector<std::string> Writes = Fake.Writes();
    EXPECT_EQ(std::vector<std::string>(Writes.begin() + 5, Writes.end()), Sequence({0, 1, 2, 3}));
    EXPECT_EQ(P.QueuedBlocks, 2) << "no second write-ahead phase";
}

TEST_F(KelvoXMWaveOut, DestroyResetsUnpreparesEveryHeaderInOrderClosesAndFrees) {
    TKelvoXM& P = Make(3, 0);
    ASSERT_TRUE(P.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 3; }));
    Fake.StillPlayingHeader = 1;
    Fake.StillPlayingTimes = 2;
    Fake.Calls.clear();
    Player.reset();
    EXPECT_EQ(Fake.Log(), (std::vector<std::string>{"reset", "unprepare 0", "unprepare 1", "unprepare 1", "unprepare 1",
                                                    "unprepare 2", "reset", "close"}));
}

TEST_F(KelvoXMWaveOut, DestroyCutsALongSleep) {
    // A sleep of a minute: Destroy must not wait for it.
    TKelvoXM& Sleeping = Make(2, 0, 60000);
    ASSERT_TRUE(Sleeping.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 1; }));
    const auto Started = std::chrono::steady_clock::now();
    Player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - Started, 10s);
}

TEST_F(KelvoXMWaveOut, StopPlayAndDestroyReturnInTimeWhenTheDeviceNeverGivesAHeaderBack) {
    // Stop and Play return within a second; the slack on top keeps a busy machine from failing the test.
    constexpr auto Bound = 1s;
    constexpr auto Slack = 4s;
    enum TCall { Stop, Play, Destroy };
    for (const TCall Call : {Stop, Play, Destroy}) {
        SCOPED_TRACE(Call == Stop ? "Stop" : Call == Play ? "Play" : "Destroy");
        // Write-ahead beyond the headers on a device that never plays: the thread spins on header 0 with the lock.
        TKelvoXM& P = Make(2, 6);
        ASSERT_TRUE(P.Play());
        ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() == 2; }));
        ASSERT_TRUE(WaitUntil([&] { return P.WritingToDevice.load(); }));
        Fake.Calls.clear();

        const auto Started = std::chrono::steady_clock::now();
        if (Call == Stop)
            P.Stop();
        else if (Call == Play)
            EXPECT_TRUE(P.Play());
        else
            Player.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - Started, Bound + Slack);
        if (Call == Destroy)
            continue;

        // The device is given up: reset, its headers unprepared, closed and freed; no thread is left.
        EXPECT_EQ(P.OutputMode, somNone);
        EXPECT_FALSE(P.UsesThread);
        EXPECT_TRUE(P.WaveHeaders.empty());
        EXPECT_EQ(Fake.Log(), (std::vector<std::string>{"reset", "unprepare 0", "unprepare 1", "reset", "close"}));
        EXPECT_EQ(P.RenderedFrames.load(), Call == Stop ? 2 * 1024 : 0);
        // Without a device the player goes on as one that never had one.
        EXPECT_TRUE(P.Play());
        P.Stop();
        EXPECT_EQ(Fake.Log().size(), 5u);
        Player.reset();
    }
}

TEST_F(KelvoXMWaveOut, StopKeepsADeviceThatPlaysALongBufferToItsEnd) {
    // Buffers of 65,536 frames played at about the song's speed: the write-ahead waits a second and a half or more
    // for the first to come back, far longer than a park waits for a device that takes nothing, while the
    // device's position moves all along.
    TKelvoXM& P = Make(2, 3, 1, true, 16, 44100, 65536);
    std::atomic<bool> Quit{false};
    std::thread Playing([&] {
        while (!Quit) {
            std::this_thread::sleep_for(10ms);
            Fake.Play(1764);
        }
    });
    const bool Waiting = P.Play() && WaitUntil([&] { return Fake.Writes().size() == 2 && P.WritingToDevice.load(); });
    P.Stop();
    Quit = true;
    Playing.join();
    ASSERT_TRUE(Waiting);
    EXPECT_EQ(P.OutputMode, somDevDSP);
    EXPECT_TRUE(P.UsesThread);
    EXPECT_GE(Fake.Writes().size(), 3u) << "the write-ahead ends only once the first buffer came back";
}

TEST_F(KelvoXMWaveOut, RefusedBlocksAreNotCountedAndTheThreadRestsAfterEach) {
    Fake.WriteResult = MMSYSERR_ERROR;
    // No sleep of its own and write-ahead beyond the headers: without its rest the thread would refill at once.
    TKelvoXM& P = Make(2, 6, 0);
    const auto Started = std::chrono::steady_clock::now();
    ASSERT_TRUE(P.Play());
    ASSERT_TRUE(WaitUntil([&] { return Fake.Writes().size() >= 3; }));
    Settle();
    P.Stop();
    const auto Elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Started);
    // A rest of 50 ms after each refusal; the check allows half of it for a coarse clock, and a busy machine
    // only makes the writes fewer. Without the rest they run into the hundreds.
    EXPECT_LE(static_cast<int64_t>(Fake.Writes().size()), Elapsed.count() / 25 + 2);
    EXPECT_EQ(P.RenderedFrames.load(), 0);
    EXPECT_EQ(P.GetPositionMs(), 0);
    EXPECT_EQ(P.QueuedBlocks, 0) << "a refused block is not written ahead";
    // Parked, the thread is between blocks: every refused header is free again.
    for (PKelvoXMWaveHeader H : P.WaveHeaders)
        EXPECT_NE(WaveHeaderFlags(H) & WHDR_DONE, 0u);
    Player.reset();
}

// wine-run switches the audio drivers off, so the wave mapper has no device behind it.
TEST(KelvoXMWaveOutSystem, WithoutAudioDriversThePlayerHasNoOutput) {
    TKelvoXMOutputOptions Outputs;
    Outputs.FirstOutput = somDevDSP;
    TKelvoXM Player(44100, 1024, 4, true, 0, 16, 0, Outputs);
    EXPECT_EQ(Player.OutputMode, somNone);
    EXPECT_FALSE(Player.UsesThread);
    EXPECT_TRUE(Player.WaveHeaders.empty());
}

} // namespace
#endif
