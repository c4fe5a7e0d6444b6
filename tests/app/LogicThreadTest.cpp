#include "app/LogicThread.h"
#include "app/Application.h"
#include "game/LogicStep.h"
#include "support/KelvoCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> Cycles{0};
std::atomic<size_t> LogicStackSize{0};
std::atomic<bool> ThrowInUpdate{false};
std::atomic<uint32_t> Updates{0};

// Each cycle reads the counter once; 20 ms pass per cycle whatever the real pace.
uint32_t FakeTicks() {
    if (LogicStackSize.load() == 0) {
        pthread_attr_t Attributes;
        size_t Size = 0;
        if (pthread_getattr_np(pthread_self(), &Attributes) == 0) {
            pthread_attr_getstacksize(&Attributes, &Size);
            pthread_attr_destroy(&Attributes);
        }
        LogicStackSize.store(Size);
    }
    return 1000 + 20 * (Cycles.fetch_add(1) + 1);
}

void FakeUpdate(float) {
    if (ThrowInUpdate.load())
        throw std::runtime_error("step failed");
    // The main thread writes the input under GameLock too.
    CurrentState.Player.Input += 1.0f;
    Updates.fetch_add(1);
}

bool WaitUntil(const auto& Condition) {
    const auto Deadline = Clock::now() + std::chrono::seconds(20);
    while (!Condition()) {
        if (Clock::now() > Deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class LogicThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&CurrentState, 0, sizeof CurrentState);
        std::memset(RenderStates, 0, sizeof RenderStates);
        std::memset(RenderStateLocks, 0, sizeof RenderStateLocks);
        RenderStateWriteIndex = 0;
        RenderStateLatest = 0;
        RenderStateLatestLock = 0;
        LogicAccumulator = 0.0f;
        StateStartTime = 0;
        Cycles = 0;
        LogicStackSize = 0;
        ThrowInUpdate = false;
        Updates = 0;
        StartLogicClock(1000);
        SetLogicTickSource(FakeTicks);
        SetLogicUpdateFunc(FakeUpdate);
        GameLock = new TKelvoCriticalSection();
    }
    void TearDown() override {
        StopLogicThread();
        delete GameLock;
        GameLock = nullptr;
        SetLogicTickSource(nullptr);
        SetLogicUpdateFunc(nullptr);
    }
};

using LogicThreadStress = LogicThreadTest;

TEST_F(LogicThreadTest, StopsWithinOneCycleAfterItIsTold) {
    StartLogicThread();
    ASSERT_NE(LogicThread, nullptr);
    ASSERT_TRUE(WaitUntil([] { return Cycles.load() >= 3; }));
    LogicThread->Terminate();
    const uint32_t CyclesWhenTold = Cycles.load();
    StopLogicThread();
    EXPECT_EQ(LogicThread, nullptr);
    // The cycle in progress may still read the clock; no further one starts.
    EXPECT_LE(Cycles.load(), CyclesWhenTold + 1);
}

TEST_F(LogicThreadTest, RunsWithAFourMebibyteStack) {
    StartLogicThread();
    ASSERT_TRUE(WaitUntil([] { return LogicStackSize.load() != 0; }));
    EXPECT_EQ(LogicStackSize.load(), LogicThreadStackSize);
    EXPECT_EQ(LogicThreadStackSize, 4194304u);
}

TEST_F(LogicThreadTest, ExceptionInAStepLeavesGameLockAndEndsTheThread) {
    ThrowInUpdate = true;
    StartLogicThread();
    ASSERT_TRUE(WaitUntil([] { return LogicThread->Finished(); }));
    EXPECT_EQ(Cycles.load(), 1u);
    EXPECT_EQ(LastLogicTime, 0); // the failed step is not counted as done
    LogicThread->WaitFor();
    EXPECT_EQ(GameLock->Depth, 0);
    // Would block for good if the dead thread still owned the lock.
    std::atomic<bool> Entered{false};
    std::thread Other([&] {
        GameLock->Enter();
        Entered = true;
        GameLock->Leave();
    });
    EXPECT_TRUE(WaitUntil([&] { return Entered.load(); }));
    if (!Entered.load())
        Other.detach();
    else
        Other.join();
}

// The main loop's side, against the running thread: snapshots are drawn, input is added under GameLock and
// requests are raised while the logic thread steps, copies and publishes.
TEST_F(LogicThreadStress, MainThreadDrawsWhileTheLogicThreadPublishes) {
    StartLogicThread();
    int64_t LastGameTime = -1;
    int Frames = 0;
    const bool Done = WaitUntil([&] {
        const int32_t Slot = AcquireRenderState();
        if (Slot != NoRenderState) {
            const TState& State = RenderStates[Slot];
            EXPECT_GT(State.GameTime, LastGameTime);
            EXPECT_EQ(State.GameTime % 20, 0);
            LastGameTime = State.GameTime;
            PublishCollisionMap(CurrentState.Player.CollisionMap, nullptr);
            ReleaseRenderState(Slot);
            ++Frames;
        }
        {
            TKelvoLockGuard Guard(*GameLock);
            CurrentState.Player.Input += 0.5f;
        }
        RaiseRequest(CurrentState.RequestFire);
        return Frames >= 20;
    });
    EXPECT_TRUE(Done);
    StopLogicThread();
    EXPECT_GT(Updates.load(), 0u);
    // Every cycle stepped 20 ms of the fake counter.
    EXPECT_EQ(LogicTime, 20 * int64_t{Cycles.load()});
    EXPECT_EQ(LastLogicTime, LogicTime);
}

} // namespace
