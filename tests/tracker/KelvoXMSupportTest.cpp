#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "tracker/KelvoXM.h"

TEST(KelvoXMSupport, ByteOrderShiftsAndText) {
    const uint8_t Bytes[2] = {18, 52};
    uint16_t Raw;
    std::memcpy(&Raw, Bytes, 2);
    EXPECT_EQ(XMSwapBE16(Raw), 4660);
    EXPECT_EQ(XMSwapLE16(Raw), 13330);
    EXPECT_EQ(XMSwapBE32(0x11223344u), 0x44332211u);
    uint32_t V = 0x11223344u;
    XMSwapBE32InPlace(V);
    EXPECT_EQ(V, 0x44332211u);
    XMSwapLE32InPlace(V);
    EXPECT_EQ(V, 0x44332211u);

    // Shifts floor toward minus infinity, and the general shift takes its count modulo 32.
    EXPECT_EQ(XMShiftRightSigned(-1, 8), -1);
    EXPECT_EQ(XMShiftRightSigned(-256, 40), -1);
    EXPECT_EQ(XMShiftRight32(-12345), -12345);
    EXPECT_EQ(XMOutputShift(-4097), -2);
    EXPECT_EQ(XMHalve(-1), -1);
    EXPECT_EQ(XMFIRShift(int64_t{-1} << 40), -(int64_t{1} << 25));

    EXPECT_EQ(XMByteToHex(0), "00");
    EXPECT_EQ(XMByteToHex(171), "AB");
    EXPECT_EQ(XMByteToHex(255), "FF");
    EXPECT_EQ(XMTrim("  a b \r\n"), "a b");
    EXPECT_EQ(XMTrim(std::string("name\0", 5)), "name");
    EXPECT_EQ(XMTrim(" \t\x01 "), "");
    EXPECT_EQ(XMTrim(""), "");

    EXPECT_EQ(XMLog2(8.0f), 3.0f);
    EXPECT_EQ(XMLog2(0.0f), 0.0f);
    EXPECT_EQ(XMPowerSingle(2.0f, 10.0f), 1024.0f);
}

TEST(KelvoXMSupport, DeclickDecayReachesZeroFromEitherSide) {
    // Rounded away from zero: 1000 steps to 996, 992, ...
    EXPECT_EQ(XMDecayDeclick(1000), 996);
    EXPECT_EQ(XMDecayDeclick(996), 992);
    EXPECT_EQ(XMDecayDeclick(-1000), -996);
    EXPECT_EQ(XMDecayDeclick(1), 0);
    EXPECT_EQ(XMDecayDeclick(-1), 0);
    EXPECT_EQ(XMDecayDeclick(0), 0);
    // The extremes neither overflow nor stall.
    EXPECT_EQ(XMDecayDeclick(INT32_MAX), INT32_MAX - 8388608);
    EXPECT_EQ(XMDecayDeclick(INT32_MIN), INT32_MIN + 8388608);
    for (int32_t Start : {INT32_MAX, INT32_MIN, 77, -77}) {
        int32_t D = Start;
        int32_t Steps = 0;
        while (D != 0 && Steps < 10000) {
            D = XMDecayDeclick(D);
            ++Steps;
        }
        EXPECT_EQ(D, 0) << Start;
    }
    EXPECT_EQ(XMAddWrapped(INT32_MAX, 1), INT32_MIN);
}

TEST(KelvoXMSupport, RingBufferCases) {
    TKelvoXMRingBuffer Ring;
    RingBufferCreate(Ring, 8);
    ASSERT_NE(Ring.Data, nullptr);
    uint8_t Seven[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t Eight[8] = {};
    EXPECT_EQ(RingBufferWrite(Ring, Eight, 8), 0u) << "one byte always stays free";
    EXPECT_EQ(RingBufferUsed(Ring), 0u);
    EXPECT_EQ(RingBufferWrite(Ring, Seven, 7), 7u) << "returns the space before the write";
    EXPECT_EQ(RingBufferSpace(Ring), 0u);
    RingBufferReset(Ring);
    EXPECT_EQ(RingBufferUsed(Ring), 0u);

    EXPECT_EQ(RingBufferWrite(Ring, Seven, 5), 7u);
    uint8_t Out[8] = {};
    EXPECT_EQ(RingBufferRead(Ring, Out, 3), 3u);
    EXPECT_EQ(std::vector<uint8_t>(Out, Out + 3), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(RingBufferUsed(Ring), 2u);
    EXPECT_EQ(RingBufferSpace(Ring), 5u);
    // This write wraps round the end of the data.
    const uint8_t Next[5] = {10, 11, 12, 13, 14};
    EXPECT_EQ(RingBufferWrite(Ring, Next, 5), 5u);
    EXPECT_EQ(Ring.WritePosition, 2u);
    EXPECT_EQ(RingBufferRead(Ring, Out, 8), 7u) << "reads stop at what is waiting";
    EXPECT_EQ(std::vector<uint8_t>(Out, Out + 7), (std::vector<uint8_t>{4, 5, 10, 11, 12, 13, 14}));
    EXPECT_EQ(RingBufferRead(Ring, Out, 8), 0u);
    RingBufferFree(Ring);
    EXPECT_EQ(Ring.Data, nullptr);
    EXPECT_EQ(Ring.Size, 0u);

    // A ring of size 0 is always empty and takes nothing.
    TKelvoXMRingBuffer Empty;
    RingBufferCreate(Empty, 0);
    EXPECT_EQ(RingBufferUsed(Empty), 0u);
    EXPECT_EQ(RingBufferSpace(Empty), 0u);
    EXPECT_EQ(RingBufferWrite(Empty, Seven, 1), 0u);
    EXPECT_EQ(RingBufferRead(Empty, Out, 1), 0u);
    RingBufferFree(Empty);
}

TEST(KelvoXMSupport, RingBufferStressOneWriterOneReader) {
    // A prime size makes every chunk size wrap at a different place.
    TKelvoXMRingBuffer Ring;
    RingBufferCreate(Ring, 61);
    constexpr uint32_t Total = 200000;
    // A side that finds the ring full or empty sleeps rather than yields: on a busy machine a yield hands the core to
    // whatever else is runnable there for a whole time slice, thousands of times over, while a sleeper that wakes
    // runs soon.
    const auto Wait = [] { std::this_thread::sleep_for(std::chrono::microseconds(20)); };
    std::thread Writer([&] {
        std::mt19937 Random(7);
        uint32_t Sent = 0;
        uint8_t Chunk[40];
        while (Sent < Total) {
            const uint32_t N = std::min<uint32_t>(1 + Random() % 40, Total - Sent);
            for (uint32_t I = 0; I < N; ++I)
                Chunk[I] = static_cast<uint8_t>((Sent + I) * 131);
            if (RingBufferWrite(Ring, Chunk, N) != 0)
                Sent += N;
            else
                Wait();
        }
    });
    std::mt19937 Random(11);
    uint32_t Received = 0;
    uint32_t Mismatches = 0;
    uint8_t Chunk[64];
    while (Received < Total) {
        const uint32_t N = RingBufferRead(Ring, Chunk, 1 + Random() % 64);
        for (uint32_t I = 0; I < N; ++I)
            Mismatches += Chunk[I] != static_cast<uint8_t>((Received + I) * 131);
        Received += N;
        if (N == 0)
            Wait();
    }
    Writer.join();
    EXPECT_EQ(Mismatches, 0u);
    EXPECT_EQ(RingBufferUsed(Ring), 0u);
    RingBufferFree(Ring);
}

// A pipe counts its bytes; the Windows event below keeps at most one signal.
TEST(KelvoXMSupport, WakeEventsCountPendingSignalsOnLinux) {
    PKelvoXMWakeEvent Event = CreateWakeEvent();
    ASSERT_NE(Event, nullptr);
    // Two signals given before anyone waits release two later waits without blocking.
    SetWakeEvent(Event);
    SetWakeEvent(Event);
    WaitWakeEvent(Event);
    WaitWakeEvent(Event);
    FreeWakeEvent(Event);
}

TEST(KelvoXMSupport, BoundedWakeWaitTakesAPendingSignalOrRunsOut) {
    PKelvoXMWakeEvent Event = CreateWakeEvent();
    ASSERT_NE(Event, nullptr);
    EXPECT_FALSE(WaitWakeEventFor(Event, 5));
    SetWakeEvent(Event);
    EXPECT_TRUE(WaitWakeEventFor(Event, 0));
    EXPECT_FALSE(WaitWakeEventFor(Event, 0)) << "the signal was taken";
    // A signal given while the wait runs ends it.
    std::thread Signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetWakeEvent(Event);
    });
    EXPECT_TRUE(WaitWakeEventFor(Event, 60000));
    Signaller.join();
    FreeWakeEvent(Event);
}

#if defined(_WIN32)
TEST(KelvoXMSupport, WakeEventKeepsOnePendingSignal) {
    PKelvoXMWakeEvent Event = CreateWakeEvent();
    ASSERT_NE(Event, nullptr);
    SetWakeEvent(Event);
    SetWakeEvent(Event);
    WaitWakeEvent(Event);
    std::atomic<bool> Released{false};
    std::thread Waiter([&] {
        WaitWakeEvent(Event);
        Released = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Released.load()) << "the second signal was kept as well";
    SetWakeEvent(Event);
    Waiter.join();
    EXPECT_TRUE(Released.load());
    FreeWakeEvent(Event);
}
#endif

TEST(KelvoXMSupport, WakeEventStressHandshake) {
    // The shape of the output thread's pause handshake: one side signals, the other answers, many times.
    PKelvoXMWakeEvent Ping = CreateWakeEvent();
    PKelvoXMWakeEvent Pong = CreateWakeEvent();
    ASSERT_NE(Ping, nullptr);
    ASSERT_NE(Pong, nullptr);
    constexpr int Rounds = 2000;
    int Shared = 0;
    std::thread Other([&] {
        for (int I = 0; I < Rounds; ++I) {
            WaitWakeEvent(Ping);
            ++Shared;
            SetWakeEvent(Pong);
        }
    });
    for (int I = 0; I < Rounds; ++I) {
        SetWakeEvent(Ping);
        WaitWakeEvent(Pong);
        ASSERT_EQ(Shared, I + 1);
    }
    Other.join();
    FreeWakeEvent(Ping);
    FreeWakeEvent(Pong);
}
