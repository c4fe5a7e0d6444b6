// The player's own outputs: SDL audio through SDL's disk driver, the audio device through a FIFO read by
// the test, the output thread's pause handshake, and ending the thread while it waits for a device that
// stopped reading. Tests that run threads carry "Stress" in their names for the TSan run.
#ifndef _WIN32
#include "tracker/KelvoXM.h"
#if PLIMBO_XM_SDL_OUTPUT
#include <SDL.h>
#endif
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

constexpr int32_t Frames = 1024;
constexpr int32_t BlockBytes = Frames * 4;

Bytes ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A song that sounds from its first block on.
const Bytes& Song() {
    static const Bytes Data = ReadFile(std::string(PLIMBO_SOURCE_DIR "/tests/oracle/modules/eight.xm"));
    return Data;
}

std::unique_ptr<TKelvoXM> MakePlayer(const TKelvoXMOutputOptions& Outputs, bool Load, int32_t WriteAhead = 0,
                                     int32_t BufferFrames = Frames) {
    auto Player = std::make_unique<TKelvoXM>(44100, BufferFrames, 1, true, 0, 16, WriteAhead, Outputs);
    if (Load) {
        EXPECT_TRUE(Player->Module->LoadModule(Song().data(), static_cast<uint32_t>(Song().size())));
    }
    return Player;
}

// The first Count blocks a ring-buffer player renders of the song from its start.
Bytes ReferenceBlocks(int64_t Count, int32_t BufferFrames = Frames) {
    auto Player = MakePlayer({}, true, 0, BufferFrames);
    Player->Play();
    const int64_t Size = int64_t{BufferFrames} * 4;
    Bytes Out(static_cast<size_t>(Count * Size));
    for (int64_t I = 0; I < Count; ++I)
        Player->RenderBlock(reinterpret_cast<int16_t*>(Out.data() + I * Size));
    return Out;
}

bool IsSilent(const uint8_t* Data, size_t Size) {
    return std::all_of(Data, Data + Size, [](uint8_t B) { return B == 0; });
}

// Stop and Play return within this even when the device never finishes a write; the tests allow the slack on
// top, so that only a wait that is out of all proportion fails them on a busy machine.
constexpr auto ParkBound = 1s;
constexpr auto BoundSlack = 4s;

// Polls a condition with a generous deadline; the machines are shared and slow at times.
template <typename F> bool WaitFor(F Condition) {
    const auto Deadline = std::chrono::steady_clock::now() + 60s;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class TTempDir {
public:
    TTempDir() {
        char Template[] = "/tmp/plimbo-output-XXXXXX";
        Path = mkdtemp(Template) ? Template : "";
    }
    ~TTempDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
    std::string Path;
};

// A FIFO standing in for the audio device, with the reading end opened first so the player's write-only
// open does not wait. A reader thread collects everything written, ReadSize bytes at a time and resting Pace
// after each read (a device that plays at its own speed), unless told to stop reading.
class TFifoDevice {
public:
    explicit TFifoDevice(size_t ReadSize = 8192, std::chrono::milliseconds Pace = 0ms)
        : Path(Dir.Path + "/dsp"), ReadSize(ReadSize), Pace(Pace) {
        EXPECT_EQ(mkfifo(Path.c_str(), 0600), 0);
        Reader = open(Path.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(Reader, 0);
    }
    ~TFifoDevice() {
        StopReading();
        if (Reader >= 0)
            close(Reader);
    }
    TKelvoXMOutputOptions Options() const { return {somDevDSP, Path.c_str()}; }
    void StartReading() {
        Thread = std::thread([this] {
            uint8_t Buffer[8192];
            while (!Quit) {
                pollfd Wait = {Reader, POLLIN, 0};
                poll(&Wait, 1, 10);
                const ssize_t N = read(Reader, Buffer, std::min(ReadSize, sizeof Buffer));
                if (N > 0) {
                    std::lock_guard<std::mutex> Guard(Mutex);
                    Received.insert(Received.end(), Buffer, Buffer + N);
                }
                if (N > 0 && Pace.count() > 0)
                    std::this_thread::sleep_for(Pace);
            }
        });
    }
    void StopReading() {
        Quit = true;
        if (Thread.joinable())
            Thread.join();
    }
    // Fills the FIFO's buffer with bytes of the test's own through a second writer, as a device would stand full
    // of sound; returns how many it took.
    int64_t Fill() {
        const int Writer = open(Path.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(Writer, 0);
        const Bytes Filler(4096, 0x5A);
        int64_t Filled = 0;
        for (ssize_t N; (N = write(Writer, Filler.data(), Filler.size())) > 0;)
            Filled += N;
        close(Writer);
        return Filled;
    }
    // Reads once, at most Size bytes, without a reader thread; how many were read.
    int64_t ReadOnce(size_t Size) {
        Bytes Buffer(Size);
        return read(Reader, Buffer.data(), Size);
    }
    // Reads what is waiting without a reader thread.
    Bytes Drain() {
        Bytes Out;
        uint8_t Buffer[8192];
        for (ssize_t N; (N = read(Reader, Buffer, sizeof Buffer)) > 0;)
            Out.insert(Out.end(), Buffer, Buffer + N);
        return Out;
    }
    int64_t Waiting() const {
        int Count = 0;
        return ioctl(Reader, FIONREAD, &Count) == 0 ? Count : -1;
    }
    // The FIFO's capacity, after asking for Size (the system rounds up to a page).
    int64_t Resize(int32_t Size) { return fcntl(Reader, F_SETPIPE_SZ, Size); }
    // Waits until the player's output thread is inside a write that the FIFO cannot take: the blocks it has
    // counted fill the FIFO, and it is writing the next (the flag alone may still belong to the last that fit).
    bool WaitHeld(const TKelvoXM& Player) {
        const int64_t Capacity = fcntl(Reader, F_GETPIPE_SZ);
        return WaitFor([&] {
            return Player.RenderedFrames * Player.BytesPerFrame > Capacity - Player.BlockBytes &&
                   Player.WritingToDevice;
        });
    }
    // After a drain: whether the player has closed its end (the reader sees the end of the stream rather than
    // a FIFO that is merely empty).
    bool WriterClosed() {
        uint8_t Byte;
        return read(Reader, &Byte, 1) == 0;
    }
    // Everything the player wrote, once it writes no more.
    Bytes All() {
        StopReading();
        Bytes Out = Copy();
        const Bytes Rest = Drain();
        Out.insert(Out.end(), Rest.begin(), Rest.end());
        return Out;
    }
    int64_t ReceivedBytes() {
        std::lock_guard<std::mutex> Guard(Mutex);
        return static_cast<int64_t>(Received.size());
    }
    Bytes Copy() {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Received;
    }
    void CloseReader() {
        close(Reader);
        Reader = -1;
    }

private:
    TTempDir Dir;
    std::string Path;
    size_t ReadSize;
    std::chrono::milliseconds Pace;
    int Reader = -1;
    std::thread Thread;
    std::atomic<bool> Quit{false};
    std::mutex Mutex;
    Bytes Received;
};

} // namespace

TEST(KelvoXMOutput, ChoosesAmongTheOutputs) {
    EXPECT_EQ(MakePlayer({}, false)->OutputMode, somRingBuffer);

    // No output: the player still renders, writes nothing and reports no position.
    auto None = MakePlayer({somNone}, true);
    EXPECT_EQ(None->OutputMode, somNone);
    EXPECT_FALSE(None->UsesThread);
    EXPECT_TRUE(None->Play());
    None->Render();
    EXPECT_FALSE(IsSilent(reinterpret_cast<uint8_t*>(None->MixBuffer.get()), Frames * 8));
    Bytes Out(BlockBytes, 1);
    None->FillBuffer(Out.data(), BlockBytes);
    None->CountRenderedBlock();
    EXPECT_EQ(None->GetPositionMs(), 0);

    // A device that cannot be opened leaves the player without output.
    TTempDir Dir;
    const std::string Missing = Dir.Path + "/no-such-device";
    auto NoDevice = MakePlayer({somDevDSP, Missing.c_str()}, false);
    EXPECT_EQ(NoDevice->OutputMode, somNone);
    EXPECT_FALSE(NoDevice->UsesThread);
}

TEST(KelvoXMOutputStress, DeviceWritesAheadThenOneBlockPerCall) {
    TFifoDevice Device;
    auto Player = MakePlayer(Device.Options(), true, 3);
    ASSERT_EQ(Player->OutputMode, somDevDSP);
    ASSERT_TRUE(Player->UsesThread);
    // The thread stays parked until a song plays; the writes here are the test's own calls.
    Player->Stop();
    Player->Playing = true;
    Player->Lock();
    Player->WriteDspBlocks();
    Player->Unlock();
    EXPECT_EQ(Device.Drain(), ReferenceBlocks(4));
    Player->Lock();
    Player->WriteDspBlocks();
    Player->Unlock();
    EXPECT_EQ(static_cast<int64_t>(Device.Drain().size()), BlockBytes);
    EXPECT_EQ(Player->RenderedFrames, 5 * Frames);
    EXPECT_EQ(Player->GetPositionMs(), (5 * Frames * 1000 + 22050) / 44100);
}

// A device that stops taking data for the park's bounded wait is given up, by design. The reader thread that
// stands in for the device here may itself be kept from running that long on a busy machine, so the FIFO is
// made large enough that the player's writes never wait for it in these tests.
constexpr int32_t RoomyFifo = 1 << 20;

TEST(KelvoXMOutputStress, DeviceGetsTheRenderedSongAndNothingAfterStop) {
    TFifoDevice Device;
    Device.Resize(RoomyFifo);
    Device.StartReading();
    auto Player = MakePlayer(Device.Options(), true, 2);
    ASSERT_EQ(Player->OutputMode, somDevDSP);

    // Play before the thread has parked for the first time, Stop at once, and many short rounds: after
    // each Stop, everything rendered has arrived and nothing more is rendered or written.
    int64_t Expected = 0;
    for (int32_t Round = 0; Round < 40; ++Round) {
        EXPECT_TRUE(Player->Play());
        if (Round % 4 == 3) {
            ASSERT_TRUE(WaitFor([&] { return Player->RenderedFrames >= 8 * Frames; }));
        }
        Player->Stop();
        const int64_t Rendered = Player->RenderedFrames;
        Expected += Rendered / Frames * BlockBytes;
        ASSERT_TRUE(WaitFor([&] { return Device.ReceivedBytes() >= Expected; })) << "round " << Round;
        std::this_thread::sleep_for(Round % 8 == 0 ? 20ms : 1ms);
        EXPECT_EQ(Player->RenderedFrames, Rendered) << "round " << Round;
        EXPECT_EQ(Device.ReceivedBytes(), Expected) << "round " << Round;
    }

    // One long round: the bytes are the song's blocks from its start.
    const int64_t Before = Device.ReceivedBytes();
    EXPECT_TRUE(Player->Play());
    ASSERT_TRUE(WaitFor([&] { return Player->RenderedFrames >= 40 * Frames; }));
    Player->Stop();
    const int64_t Blocks = Player->RenderedFrames / Frames;
    ASSERT_TRUE(WaitFor([&] { return Device.ReceivedBytes() >= Before + Blocks * BlockBytes; }));
    const Bytes Received = Device.Copy();
    ASSERT_EQ(static_cast<int64_t>(Received.size()), Before + Blocks * BlockBytes);
    EXPECT_TRUE(Bytes(Received.begin() + Before, Received.end()) == ReferenceBlocks(Blocks));
}

TEST(KelvoXMOutputStress, DestroyEndsTheThreadWhateverItWaitsFor) {
    // Parked from the start, parked by Stop, and running.
    for (int32_t Case = 0; Case < 3; ++Case) {
        TFifoDevice Device;
        Device.StartReading();
        auto Player = MakePlayer(Device.Options(), true);
        if (Case > 0)
            Player->Play();
        if (Case == 1)
            Player->Stop();
        Player.reset();
    }

    // The reader went away: writes fail instead of ending the process.
    {
        TFifoDevice Device;
        auto Player = MakePlayer(Device.Options(), true);
        Player->Play();
        ASSERT_TRUE(WaitFor([&] { return Player->RenderedFrames >= 2 * Frames; }));
        Device.CloseReader();
        std::this_thread::sleep_for(20ms);
        Player.reset();
    }
}

TEST(KelvoXMOutputStress, PlayOnARunningPlayerRestartsTheSongBetweenBlocks) {
    TFifoDevice Device;
    Device.Resize(RoomyFifo);
    Device.StartReading();
    auto Player = MakePlayer(Device.Options(), true, 2);
    ASSERT_EQ(Player->OutputMode, somDevDSP);
    constexpr int32_t Plays = 25;
    for (int32_t Round = 0; Round < Plays; ++Round) {
        EXPECT_TRUE(Player->Play());
        const int64_t Wanted = Round == Plays - 1 ? 40 : 1 + Round % 3;
        ASSERT_TRUE(WaitFor([&] { return Player->RenderedFrames >= Wanted * Frames; })) << "round " << Round;
    }
    Player->Stop();
    const int64_t LastRound = Player->RenderedFrames / Frames;

    // The device got whole blocks only, each round the song from its start: read block by block, the stream
    // goes on with the song or starts it again, once per Play after the first, and ends with the last round.
    const Bytes Received = Device.All();
    ASSERT_EQ(Received.size() % BlockBytes, 0u);
    const int64_t Blocks = static_cast<int64_t>(Received.size()) / BlockBytes;
    const Bytes Song = ReferenceBlocks(Blocks);
    auto SameBlock = [&](int64_t At, int64_t SongBlock) {
        return std::equal(Received.begin() + At * BlockBytes, Received.begin() + (At + 1) * BlockBytes,
                          Song.begin() + SongBlock * BlockBytes);
    };
    int64_t InSong = 0;
    int32_t Restarts = 0;
    for (int64_t At = 0; At < Blocks; ++At) {
        if (InSong > 0 && SameBlock(At, InSong)) {
            ++InSong;
            continue;
        }
        ASSERT_TRUE(SameBlock(At, 0)) << "block " << At << " neither goes on with the song nor starts it";
        Restarts += InSong > 0;
        InSong = 1;
    }
    EXPECT_EQ(Restarts, Plays - 1);
    EXPECT_EQ(InSong, LastRound);
}

TEST(KelvoXMOutputStress, AShortDeviceWriteSendsOnlyTheRest) {
    // A block four times the FIFO's size, read in odd pieces: every write of a block comes up short, often
    // more than once.
    constexpr int32_t BigFrames = 4096;
    constexpr int64_t BigBlockBytes = BigFrames * 4;
    TFifoDevice Device(1000);
    ASSERT_LT(Device.Resize(4096), BigBlockBytes);
    Device.StartReading();
    auto Player = MakePlayer(Device.Options(), true, 0, BigFrames);
    ASSERT_EQ(Player->OutputMode, somDevDSP);
    EXPECT_TRUE(Player->Play());
    ASSERT_TRUE(WaitFor([&] { return Player->RenderedFrames >= 6 * BigFrames; }));
    Player->Stop();
    const int64_t Blocks = Player->RenderedFrames / BigFrames;
    EXPECT_TRUE(Device.All() == ReferenceBlocks(Blocks, BigFrames));
}

TEST(KelvoXMOutputStress, StopPlayAndDestroyReturnInTimeWhenTheDeviceNeverFinishesAWrite) {
    enum TCall { Stop, Play, Destroy };
    for (const TCall Call : {Stop, Play, Destroy}) {
        SCOPED_TRACE(Call == Stop ? "Stop" : Call == Play ? "Play" : "Destroy");
        // The reader keeps the FIFO open but never reads, so the FIFO fills and the next write waits for good.
        TFifoDevice Device;
        auto Player = MakePlayer(Device.Options(), true);
        ASSERT_TRUE(Player->Play());
        ASSERT_TRUE(Device.WaitHeld(*Player));
        const int64_t Written = Player->RenderedFrames;

        const auto Start = std::chrono::steady_clock::now();
        if (Call == Stop)
            Player->Stop();
        else if (Call == Play)
            EXPECT_TRUE(Player->Play());
        else
            Player.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - Start, ParkBound + BoundSlack);
        if (Call == Destroy)
            continue;

        // The device is given up: no thread, no output, the device closed, and the cut block never counted.
        EXPECT_EQ(Player->OutputMode, somNone);
        EXPECT_FALSE(Player->UsesThread);
        EXPECT_EQ(Player->RenderedFrames, Call == Stop ? Written : 0);
        EXPECT_EQ(Player->GetPositionMs(), 0);
        const Bytes Received = Device.Drain();
        EXPECT_GE(static_cast<int64_t>(Received.size()), Written * 4);
        EXPECT_LT(static_cast<int64_t>(Received.size()), Written * 4 + BlockBytes);
        EXPECT_TRUE(Device.WriterClosed());
        // Without a device the player goes on as one that never had one.
        EXPECT_TRUE(Player->Play());
        EXPECT_TRUE(Player->Playing);
        Player->Stop();
    }
}

TEST(KelvoXMOutputStress, StopGivesUpADeviceThatTakesAPageAndThenStalls) {
    // The FIFO stands full with the output thread inside a write of four pages; once Stop waits, the reader
    // takes one page of it and then reads no more. The wait for the stalled write runs again from that page,
    // so Stop still gives the device up in about a second.
    TFifoDevice Device;
    auto Player = MakePlayer(Device.Options(), true, 0, 4 * Frames);
    ASSERT_TRUE(Player->Play());
    ASSERT_TRUE(Device.WaitHeld(*Player));
    const uint64_t Before = Player->DeviceProgress;
    std::atomic<bool> Stopped{false};
    std::thread Stopper([&] {
        Player->Stop();
        Stopped = true;
    });
    ASSERT_TRUE(WaitFor([&] { return Player->Paused.load(); }));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(Device.ReadOnce(4096), 4096);
    ASSERT_TRUE(WaitFor([&] { return Player->DeviceProgress > Before || Stopped; }));
    const auto Deadline = std::chrono::steady_clock::now() + ParkBound + BoundSlack;
    while (!Stopped && std::chrono::steady_clock::now() < Deadline)
        std::this_thread::sleep_for(1ms);
    const bool InTime = Stopped;
    if (!InTime)
        Device.StartReading(); // lets a Stop that waits for good return, so that the test ends
    Stopper.join();
    ASSERT_TRUE(InTime) << "Stop waited on a device that had stalled";
    EXPECT_GT(Player->DeviceProgress, Before) << "the device took the page while Stop waited";
    EXPECT_EQ(Player->OutputMode, somNone);
    EXPECT_FALSE(Player->UsesThread);
}

TEST(KelvoXMOutputStress, StopWhileAnotherThreadHoldsTheLockKeepsTheDevice) {
    // A device that takes one block at a time and plays each for 20 ms, but stands full and unread for as long as
    // another thread holds the player's lock: the output thread waits for the lock, not for the device. Its first
    // refill, nine blocks, then spends most of its time inside writes that the device finishes one after another.
    TFifoDevice Device(BlockBytes, 20ms);
    ASSERT_GE(Device.Resize(BlockBytes), BlockBytes);
    auto Player = MakePlayer(Device.Options(), true, 8);
    ASSERT_EQ(Player->OutputMode, somDevDSP);
    const int64_t Filler = Device.Fill();
    ASSERT_GT(Filler, 0);

    // The lock is held from before Play until well after Stop began; the device plays again as it is let go.
    std::atomic<bool> Held{false};
    std::atomic<bool> Stopping{false};
    std::thread Holder([&] {
        Player->Lock();
        Held = true;
        WaitFor([&] { return Stopping.load(); });
        std::this_thread::sleep_for(ParkBound + 250ms);
        Device.StartReading();
        Player->Unlock();
    });
    ASSERT_TRUE(WaitFor([&] { return Held.load(); }));
    EXPECT_TRUE(Player->Play());
    Stopping = true;
    Player->Stop();
    Holder.join();

    // The device is kept, and the next Play plays the song from its start.
    ASSERT_EQ(Player->OutputMode, somDevDSP);
    ASSERT_TRUE(Player->UsesThread);
    const int64_t Before = Filler + Player->RenderedFrames * 4;
    ASSERT_TRUE(WaitFor([&] { return Device.ReceivedBytes() >= Before; }));
    EXPECT_TRUE(Player->Play());
    ASSERT_TRUE(WaitFor([&] { return Player->RenderedFrames >= 12 * Frames; }));
    Player->Stop();
    const int64_t Blocks = Player->RenderedFrames / Frames;
    const Bytes Received = Device.All();
    ASSERT_EQ(static_cast<int64_t>(Received.size()), Before + Blocks * BlockBytes);
    EXPECT_TRUE(Bytes(Received.begin() + Before, Received.end()) == ReferenceBlocks(Blocks));
}

TEST(KelvoXMOutputStress, StopKeepsADeviceThatTakesALongWriteInTime) {
    // A device that plays at the song's speed, one page at a time from a FIFO of one page. A refill 64 blocks
    // ahead, and a single block of 65,536 frames, each hold the thread inside writes for about a second and a
    // half, far longer than a park waits for a write that goes nowhere; the device takes data all along.
    constexpr auto PageTime = std::chrono::milliseconds(BlockBytes * 1000 / (44100 * 4));
    struct TCase {
        const char* Name;
        int32_t BlockFrames, WriteAhead;
    };
    for (const TCase& C : {TCase{"a long refill", Frames, 64}, TCase{"one long write", 65536, 0}}) {
        SCOPED_TRACE(C.Name);
        TFifoDevice Device(BlockBytes, PageTime);
        ASSERT_EQ(Device.Resize(BlockBytes), BlockBytes);
        Device.StartReading();
        auto Player = MakePlayer(Device.Options(), true, C.WriteAhead, C.BlockFrames);
        ASSERT_EQ(Player->OutputMode, somDevDSP);
        EXPECT_TRUE(Player->Play());
        ASSERT_TRUE(WaitFor([&] { return Device.ReceivedBytes() > 0; }));
        Player->Stop();

        // Kept, and everything rendered reached the device.
        ASSERT_EQ(Player->OutputMode, somDevDSP);
        ASSERT_TRUE(Player->UsesThread);
        const int64_t Blocks = Player->RenderedFrames / C.BlockFrames;
        EXPECT_GE(Blocks, 1);
        EXPECT_TRUE(Device.All() == ReferenceBlocks(Blocks, C.BlockFrames));
    }
}

#if PLIMBO_XM_SDL_OUTPUT
TEST(KelvoXMOutputStress, SdlCallbackDeliversTheRenderedBlocks) {
    TTempDir Dir;
    const std::string File = Dir.Path + "/audio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", File.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    auto Player = MakePlayer({somSDL}, true);
    ASSERT_EQ(Player->OutputMode, somSDL) << SDL_GetError();
    // A second player cannot have SDL's one device.
    EXPECT_NE(MakePlayer({somSDL, ""}, false)->OutputMode, somSDL);

    EXPECT_TRUE(Player->Play());
    ASSERT_TRUE(WaitFor([&] { return Player->RenderedFrames >= 30 * Frames; }));
    Player->Stop();
    const int64_t Blocks = Player->RenderedFrames / Frames;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Player->RenderedFrames, Blocks * Frames);
    Player.reset();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    // The device played silence while paused, before Play and after Stop.
    const Bytes Captured = ReadFile(File);
    ASSERT_EQ(Captured.size() % BlockBytes, 0u);
    size_t Start = 0;
    while (Start < Captured.size() && IsSilent(Captured.data() + Start, BlockBytes))
        Start += BlockBytes;
    ASSERT_GE(static_cast<int64_t>(Captured.size() - Start), Blocks * BlockBytes);
    const Bytes Played(Captured.begin() + Start, Captured.begin() + Start + Blocks * BlockBytes);
    EXPECT_TRUE(Played == ReferenceBlocks(Blocks));
    EXPECT_TRUE(IsSilent(Captured.data() + Start + Played.size(), Captured.size() - Start - Played.size()));
}
#endif
#endif
