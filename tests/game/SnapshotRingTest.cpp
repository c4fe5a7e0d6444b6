/*
 * Tests drive the fixed-step logic loop, its tick clock and the ring of render snapshots through
 * the globals that LogicStep.h exposes, and each fixture test starts from a zeroed state. The
 * update and wall-clock hooks are replaced by recorders. Each LogicStep call is then checked by
 * the exact float bits it hands to the update and by the times it stamps into CurrentState. The
 * publication tests walk the writer side (PublishRenderState) and the reader side
 * (AcquireRenderState, ReleaseRenderState) through slot indices, locks and Valid flags. A
 * two-thread stress run then checks that no drawn snapshot mixes two publications or goes back in
 * sequence.
 */
#include "game/LogicStep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// Bit patterns of each Dt handed to the update hook, compared exactly so that any float rounding
// difference shows.
std::vector<uint32_t> UpdateBits;
void RecordUpdate(float Dt) {
    UpdateBits.push_back(std::bit_cast<uint32_t>(Dt));
}

int64_t FakeClockMs = 0;
int64_t FakeClock() {
    return FakeClockMs;
}

// Zeroes every global the loop and the ring keep, so fixture tests don't depend on run order;
// tests outside the fixture must undo their own clock changes.
void ResetLogic() {
    std::memset(&CurrentState, 0, sizeof CurrentState);
    std::memset(RenderStates, 0, sizeof RenderStates);
    std::memset(RenderStateLocks, 0, sizeof RenderStateLocks);
    RenderStateWriteIndex = 0;
    RenderStateLatest = 0;
    RenderStateLatestLock = 0;
    LogicAccumulator = 0.0f;
    StartLogicClock(0);
    StateStartTime = 0;
    UpdateBits.clear();
    FakeClockMs = 0;
}

class LogicStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLogic();
        SetLogicUpdateFunc(RecordUpdate);
        SetLogicClockFunc(FakeClock);
    }
    // Both hooks are cleared so that no later test calls into this file's recorders.
    void TearDown() override {
        SetLogicUpdateFunc(nullptr);
        SetLogicClockFunc(nullptr);
    }
};

using SnapshotRingTest = LogicStepTest;
using SnapshotRingStress = LogicStepTest;

// Bit pattern of the Dt passed for each full step; every full step must match it exactly.
constexpr uint32_t FixedStepBits = 0x3C888883;

// One row: the elapsed milliseconds, the full steps expected, and the single short update as exact
// bits plus an approximate decimal.
struct TAccumulatorCase {
    int64_t ElapsedMs;
    int FullSteps;
    uint32_t RemainderBits; // 0: no short update
    double Remainder;
};

TEST_F(LogicStepTest, RunsFullStepsThenTheRemainderAsOneShortUpdate) {
    // Remainder bits from a separate float32 model of the accumulator; decimals as the design states them.
    const TAccumulatorCase Cases[] = {
        {-5, 0, 0, 0.0},
        {0, 0, 0, 0.0},
        {10, 0, 0x3C23D70A, 0.00999999977648},
        {16, 0, 0x3C83126F, 0.01600000076},
        {17, 1, 0x39AEC4BB, 0.000333344418},
        {34, 2, 0x3A2EC4BE, 0.000666689011},
        {1000, 60, 0x3570F6C9, 8.9766e-07},
        {5000, 60, 0x3570F6C9, 8.9766e-07},
    };
    // Negative or zero elapsed time gives no update. 16 ms gives only a short update, and 17 ms
    // gives one full step plus a remainder. 1000 and 5000 ms both expect 60 full steps with the
    // same remainder, so the full steps per call stop at 60.
    for (const TAccumulatorCase& Case : Cases) {
        SCOPED_TRACE(Case.ElapsedMs);
        UpdateBits.clear();
        LogicStep(Case.ElapsedMs);

        std::vector<uint32_t> Expected(Case.FullSteps, FixedStepBits);
        if (Case.RemainderBits != 0) {
            Expected.push_back(Case.RemainderBits);
            // The tolerance is relative, 1e-4 of the stated decimal, and only checks the row's two
            // columns agree; the exact check is on UpdateBits.
            EXPECT_NEAR(std::bit_cast<float>(Case.RemainderBits), Case.Remainder, Case.Remainder * 1e-4);
        }
        EXPECT_EQ(UpdateBits, Expected);
        // Comparing bits means even a negative zero left in the accumulator fails.
        EXPECT_EQ(std::bit_cast<uint32_t>(LogicAccumulator), 0u);
    }
}

TEST_F(LogicStepTest, StampsAndPublishesEvenWithoutAnUpdate) {
    // The clock is started at tick 5000 and advanced to 5250, giving LogicTime 250. Minus
    // StateStartTime 100 this gives GameTime 150, while WallTime takes the hook's 777. A call with
    // zero elapsed still stamps both and publishes them to slot 1.
    StartLogicClock(5000);
    AdvanceLogicClock(5250);
    StateStartTime = 100;
    FakeClockMs = 777;
    LogicStep(0);

    EXPECT_TRUE(UpdateBits.empty());
    EXPECT_EQ(CurrentState.GameTime, 150);
    EXPECT_EQ(CurrentState.WallTime, 777);
    const int32_t Slot = AcquireRenderState();
    ASSERT_EQ(Slot, 1);
    EXPECT_EQ(RenderStates[Slot].GameTime, 150);
    EXPECT_EQ(RenderStates[Slot].WallTime, 777);
    ReleaseRenderState(Slot);
}

TEST_F(LogicStepTest, StampsWallTimeFromTheMonotonicClockByDefault) {
    // With the hook cleared, WallTime must fall between two reads of GetMonotonicTimeMs taken
    // around the call.
    SetLogicClockFunc(nullptr);
    const int64_t Before = GetMonotonicTimeMs();
    LogicStep(0);
    const int64_t After = GetMonotonicTimeMs();
    EXPECT_GE(CurrentState.WallTime, Before);
    EXPECT_LE(CurrentState.WallTime, After);
}

TEST(LogicClockTest, AccumulatesTickDifferencesAcrossTheCounterWrap) {
    // LogicTime adds the unsigned difference between successive 32-bit tick counts. 0xFFFFFFF0 to
    // 0xFFFFFFFA adds 10, and the wrap to 5 adds 11 modulo 2^32, giving 21.
    StartLogicClock(0xFFFFFFF0u);
    AdvanceLogicClock(0xFFFFFFFAu);
    EXPECT_EQ(LogicTime, 10);
    AdvanceLogicClock(0x00000005u);
    EXPECT_EQ(LogicTime, 21);
    // Past 2^32 ms of run time the clock keeps counting.
    for (int I = 0; I < 3; ++I)
        AdvanceLogicClock(static_cast<uint32_t>(0x00000005u + 0x7FFFFFFFu * static_cast<uint32_t>(I + 1)));
    // Each loop step moves the counter by 0x7FFFFFFF, under half its range, so each step adds
    // exactly that amount.
    EXPECT_EQ(LogicTime, 21 + 3 * int64_t{0x7FFFFFFF});
    // Outside the fixture nothing resets the shared clock, so it is restarted here.
    StartLogicClock(0);
}

// The marker goes into both times, so each later publication is also 1 ms newer in wall time.
void Publish(int64_t Marker) {
    CurrentState.GameTime = Marker;
    CurrentState.WallTime = Marker;
    PublishRenderState();
}

int ValidSlots() {
    int Count = 0;
    for (const TState& Slot : RenderStates)
        Count += Slot.Valid != 0;
    return Count;
}

// A publication marks its slot Valid -1 and makes it Latest. Acquiring locks the slot with -1, and
// releasing clears both the lock and Valid, so the snapshot is drawn only once.
TEST_F(SnapshotRingTest, FirstPublicationIsTheLatestInSlotOneAndIsDrawnOnce) {
    EXPECT_EQ(AcquireRenderState(), NoRenderState);
    Publish(1);
    EXPECT_EQ(RenderStateWriteIndex, 1);
    EXPECT_EQ(RenderStateLatest, 1);
    EXPECT_EQ(RenderStates[1].Valid, -1);

    const int32_t Slot = AcquireRenderState();
    ASSERT_EQ(Slot, 1);
    EXPECT_EQ(RenderStateLocks[1], -1);
    ReleaseRenderState(Slot);
    EXPECT_EQ(RenderStateLocks[1], 0);
    EXPECT_EQ(RenderStates[1].Valid, 0);
    EXPECT_EQ(AcquireRenderState(), NoRenderState);
}

// While the reader holds slot 1, each of 39 publications lands in another slot and becomes Latest.
// The held slot keeps marker 1 and its Valid flag.
TEST_F(SnapshotRingTest, WriterSkipsTheSlotTheReaderHolds) {
    Publish(1);
    const int32_t Held = AcquireRenderState();
    ASSERT_EQ(Held, 1);
    for (int64_t Marker = 2; Marker <= 40; ++Marker) {
        Publish(Marker);
        ASSERT_NE(RenderStateLatest, Held);
        EXPECT_EQ(RenderStates[RenderStateLatest].GameTime, Marker);
    }
    EXPECT_EQ(RenderStates[Held].GameTime, 1);
    EXPECT_EQ(RenderStates[Held].Valid, -1);
    ReleaseRenderState(Held);

    // The next frame draws the newest and expires everything older.
    const int32_t Slot = AcquireRenderState();
    ASSERT_NE(Slot, NoRenderState);
    EXPECT_EQ(RenderStates[Slot].GameTime, 40);
    // Acquiring the newest left only it valid, so the 38 snapshots in between counted as expired.
    EXPECT_EQ(ValidSlots(), 1);
    ReleaseRenderState(Slot);
    EXPECT_EQ(ValidSlots(), 0);
}

// With no reader, the newest is always Latest and at most nine slots stay valid, so older
// snapshots expire as new ones are written.
TEST_F(SnapshotRingTest, WriterNeverFillsTheRingWhileTheReaderIsStopped) {
    for (int64_t Marker = 1; Marker <= 100; ++Marker) {
        Publish(Marker);
        ASSERT_EQ(RenderStates[RenderStateLatest].GameTime, Marker);
        // The new snapshot and the eight written before it; the other seven slots stay free.
        ASSERT_LE(ValidSlots(), 9);
    }
    const int32_t Slot = AcquireRenderState();
    ASSERT_NE(Slot, NoRenderState);
    EXPECT_EQ(RenderStates[Slot].GameTime, 100);
    ReleaseRenderState(Slot);
}

// The ring has no free slot in two ways: every lock held, or every slot still Valid with a
// WallTime equal to the new one. In both cases the search goes once round from slot 6, writes
// nothing and leaves Latest at 3.
TEST_F(SnapshotRingTest, SnapshotIsDroppedWhenNoSlotIsFree) {
    enum { EveryLockHeld, EverySlotStillValid };
    for (int Blocker : {EveryLockHeld, EverySlotStillValid}) {
        SCOPED_TRACE(Blocker);
        ResetLogic();
        RenderStateWriteIndex = 5;
        RenderStateLatest = 3;
        for (int I = 0; I < RenderStateCount; ++I) {
            RenderStates[I].GameTime = 1000 + I;
            RenderStates[I].WallTime = 50; // same age as the new snapshot: not expired
            if (Blocker == EveryLockHeld)
                RenderStateLocks[I] = -1;
            else
                RenderStates[I].Valid = -1;
        }
        CurrentState.GameTime = 2000;
        CurrentState.WallTime = 50;
        PublishRenderState();

        EXPECT_EQ(RenderStateLatest, 3);
        EXPECT_EQ(RenderStateWriteIndex, 6); // once around from the slot after 5
        // The locked slots were never marked Valid after ResetLogic, hence zero in that case.
        EXPECT_EQ(ValidSlots(), Blocker == EveryLockHeld ? 0 : RenderStateCount);
        for (int I = 0; I < RenderStateCount; ++I)
            EXPECT_EQ(RenderStates[I].GameTime, 1000 + I);
    }
}

// With the Latest lock taken, Publish(2) still writes slot 2 but can't move Latest, and the reader
// gets NoRenderState. Once the lock is free the reader gets slot 1. Publish(3) then lands in slot
// 3, past 2, and becomes Latest.
TEST_F(SnapshotRingTest, BusyLatestLockLeavesTheLatestWhereItWas) {
    Publish(1);
    RenderStateLatestLock = -1;
    Publish(2);
    EXPECT_EQ(RenderStates[2].GameTime, 2);
    EXPECT_EQ(RenderStateLatest, 1);
    EXPECT_EQ(AcquireRenderState(), NoRenderState);
    RenderStateLatestLock = 0;

    const int32_t Slot = AcquireRenderState();
    ASSERT_EQ(Slot, 1);
    ReleaseRenderState(Slot);
    Publish(3);
    EXPECT_EQ(RenderStateLatest, 3);
}

// A second raise while pending leaves the flag as it is, so one take consumes both raises.
TEST(RequestFlagTest, RaiseWhilePendingChangesNothingAndTakeSucceedsOnce) {
    int32_t Flag = 0;
    EXPECT_FALSE(TakeRequest(Flag));
    RaiseRequest(Flag);
    RaiseRequest(Flag);
    EXPECT_EQ(Flag, RequestPending);
    EXPECT_TRUE(TakeRequest(Flag));
    EXPECT_EQ(Flag, 0);
    EXPECT_FALSE(TakeRequest(Flag));
}

// Every field below carries the same sequence number, so a snapshot mixing two publications shows.
void StampSequence(TState& State, int64_t Sequence) {
    const int32_t Low = static_cast<int32_t>(Sequence);
    State.GameTime = Sequence;
    State.WallTime = Sequence;
    State.Clouds[0].Texture = Low;
    // Float fields get only the low 16 bits, which a float holds exactly, so a restamp reproduces
    // them bit for bit.
    State.Fires[0].Age = static_cast<float>(Sequence & 0xFFFF);
    State.Fires[FireCount - 1].X = static_cast<float>(Sequence & 0xFFFF);
    State.CloudOrder[0] = Low;
    for (TPlatform& Platform : State.Platforms)
        Platform.HitShot[1] = Low;
    State.PlatformOrder[PlatformCount - 1] = Low;
    State.AttractTarget = Low;
    State.Player.Score = Sequence;
    State.Player.Stars = Sequence;
    // The parity makes two adjacent sequences differ here as well.
    State.HitToggle = (Sequence & 1) != 0;
}

// Restamps a copy from its own GameTime and compares bytes. Any stamped field left from another
// publication differs, while unstamped fields match because they come from the same copy.
bool CarriesOneSequence(const TState& State) {
    TState Expected;
    std::memcpy(&Expected, &State, sizeof State);
    StampSequence(Expected, State.GameTime);
    return std::memcmp(&Expected, &State, sizeof State) == 0;
}

TEST_F(SnapshotRingStress, SequenceNeverTearsNorGoesBack) {
    using Clock = std::chrono::steady_clock;
    const auto PublishDeadline = Clock::now() + std::chrono::seconds(2);
    const auto GiveUp = Clock::now() + std::chrono::seconds(20);
    constexpr int64_t WantedFrames = 3000;

    std::atomic<int64_t> Frames{0};
    std::atomic<int64_t> FinalSequence{-1};
    std::atomic<bool> ReaderSawFinal{false};
    // Plain counters: Torn and Backwards are written only by the reader, Taken only by the writer,
    // and all are read after both joins.
    int64_t Torn = 0, Backwards = 0, Taken = 0;

    std::thread Writer([&] {
        std::minstd_rand Random(777);
        int64_t Sequence = 0;
        while (Frames.load() < WantedFrames && Clock::now() < PublishDeadline) {
            ++Sequence;
            // The reader raises once per frame and a take succeeds at most once per raise, which
            // bounds Taken by Frames.
            Taken += TakeRequest(CurrentState.RequestFire);
            StampSequence(CurrentState, Sequence);
            PublishRenderState();
            if (Random() % 8 == 0)
                std::this_thread::yield();
        }
        // FinalSequence starts at -1, so the reader can't match it before this store.
        FinalSequence.store(Sequence);
        // The logic thread keeps publishing; its newest state must reach the reader.
        while (!ReaderSawFinal.load() && Clock::now() < GiveUp) {
            // Republishing without a restamp keeps the final sequence the newest until a free slot
            // lets it reach the reader.
            PublishRenderState();
            std::this_thread::yield();
        }
    });
    std::thread Reader([&] {
        std::minstd_rand Random(12345);
        int64_t Last = 0;
        // Two distinct made-up pointer values, alternated by frame parity, so each frame changes
        // the published collision maps.
        PCollisionMap Maps[2] = {std::bit_cast<PCollisionMap>(uintptr_t{0x1000}),
                                 std::bit_cast<PCollisionMap>(uintptr_t{0x2000})};
        while (Clock::now() < GiveUp) {
            const int32_t Slot = AcquireRenderState();
            if (Slot != NoRenderState) {
                const TState& State = RenderStates[Slot];
                const int64_t Frame = Frames.fetch_add(1) + 1;
                Torn += !CarriesOneSequence(State);
                Backwards += State.GameTime < Last;
                Last = State.GameTime;
                // What the drawing and the input do to the live state while the logic thread copies it.
                PublishCollisionMap(CurrentState.Player.CollisionMap, Maps[Frame & 1]);
                // Frame % FireCount moves the write across each fire's map in turn.
                PublishCollisionMap(CurrentState.Fires[Frame % FireCount].CollisionMap, Maps[Frame & 1]);
                RaiseRequest(CurrentState.RequestFire);
                // A random spin of up to 499 iterations holds the slot while the writer keeps
                // publishing around it.
                for (int Spin = static_cast<int>(Random() % 500); Spin > 0; --Spin)
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                ReleaseRenderState(Slot);
                // The final sequence was drawn, so the writer can stop republishing.
                if (Last == FinalSequence.load()) {
                    ReaderSawFinal.store(true);
                    break;
                }
            }
            if (Random() % 4 == 0)
                std::this_thread::yield();
        }
    });
    Writer.join();
    Reader.join();

    EXPECT_TRUE(ReaderSawFinal.load()) << "final sequence " << FinalSequence.load();
    EXPECT_EQ(Torn, 0);
    EXPECT_EQ(Backwards, 0);
    EXPECT_GT(Frames.load(), 0);
    // At most one request is taken per frame's raise, so Taken must not exceed Frames.
    EXPECT_LE(Taken, Frames.load());
}

} // namespace
