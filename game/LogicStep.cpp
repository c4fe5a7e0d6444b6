#include "game/LogicStep.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

std::atomic<TLogicUpdateFunc> LogicUpdateFunc{nullptr};
std::atomic<TLogicClockFunc> LogicClockFunc{nullptr};

constexpr uint32_t RingMask = RenderStateCount - 1;
static_assert((RenderStateCount & RingMask) == 0, "ring indices wrap by a mask");

// Try-locks are never waited for: a busy word means the caller skips what it guards.
bool TryLock(int32_t& Word) {
    int32_t Expected = 0;
    return std::atomic_ref<int32_t>(Word).compare_exchange_strong(Expected, -1);
}

void Unlock(int32_t& Word) {
    std::atomic_ref<int32_t>(Word).exchange(0);
}

uint32_t SlotAt(uint32_t Index) {
    return Index & RingMask;
}

// Only called with the slot's try-lock held, so its WallTime is stable.
void ExpireIfOlder(uint32_t Slot, int64_t WallTime) {
    if (!TryLock(RenderStateLocks[Slot]))
        return;
    TState& State = RenderStates[Slot];
    if (LoadStateWord(State.Valid) != 0 && State.WallTime < WallTime)
        ExchangeStateWord(State.Valid, 0);
    Unlock(RenderStateLocks[Slot]);
}

} // namespace

int64_t GetMonotonicTimeMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SetLogicUpdateFunc(TLogicUpdateFunc Func) {
    LogicUpdateFunc.store(Func);
}
void SetLogicClockFunc(TLogicClockFunc Func) {
    LogicClockFunc.store(Func);
}

void StartLogicClock(uint32_t Ticks) {
    LogicClockStart = Ticks;
    LogicTime = 0;
    LastLogicTime = 0;
}

void AdvanceLogicClock(uint32_t Ticks) {
    // LogicClockStart + LogicTime is, modulo 2^32, the count read last time.
    const uint64_t Clock = static_cast<uint64_t>(LogicTime);
    const uint32_t Last = static_cast<uint32_t>(static_cast<uint64_t>(LogicClockStart) + Clock);
    LogicTime = static_cast<int64_t>(Clock + static_cast<uint32_t>(Ticks - Last));
}

void LogicStep(int64_t ElapsedMs) {
    TLogicUpdateFunc Update = LogicUpdateFunc.load();
    if (!Update)
        Update = UpdateGame;

    const int64_t Elapsed = std::clamp<int64_t>(ElapsedMs, 0, LogicMaxElapsedMs);
    // One rounding to single, from a product and sum taken at extended precision.
    LogicAccumulator = static_cast<float>(static_cast<long double>(Elapsed) * 0.001L + LogicAccumulator);
    while (static_cast<double>(LogicAccumulator) >= LogicStepThreshold) {
        LogicAccumulator = static_cast<float>(static_cast<double>(LogicAccumulator) - LogicStepThreshold);
        Update(LogicFixedStep);
    }
    if (LogicAccumulator > 0.0f) {
        Update(LogicAccumulator);
        LogicAccumulator = 0.0f;
    }

    CurrentState.GameTime = LogicTime - StateStartTime;
    const TLogicClockFunc Clock = LogicClockFunc.load();
    CurrentState.WallTime = Clock ? Clock() : GetMonotonicTimeMs();
    PublishRenderState();
}

void PublishRenderState() {
    uint32_t Index = static_cast<uint32_t>(RenderStateWriteIndex);
    const int64_t WallTime = CurrentState.WallTime;

    // Without this, a main thread that stopped drawing would let the ring fill up: the eight slots ahead of
    // the write index are the ones written longest ago.
    for (uint32_t K = 8; K < RenderStateCount; ++K)
        ExpireIfOlder(SlotAt(Index - K), WallTime);

    Index = SlotAt(Index + 1);
    for (int Try = 0; Try < RenderStateCount; ++Try) {
        int32_t& Lock = RenderStateLocks[Index];
        if (TryLock(Lock)) {
            TState& Slot = RenderStates[Index];
            const bool Free = LoadStateWord(Slot.Valid) == 0;
            if (Free) {
                CopyStateAtomically(Slot, CurrentState);
                ExchangeStateWord(Slot.Valid, -1);
                // A busy latest lock leaves this snapshot unreachable; the next publication will do.
                if (TryLock(RenderStateLatestLock)) {
                    ExchangeStateWord(RenderStateLatest, static_cast<int32_t>(Index));
                    Unlock(RenderStateLatestLock);
                }
            }
            Unlock(Lock);
            if (Free) {
                RenderStateWriteIndex = static_cast<int32_t>(Index);
                return;
            }
        }
        Index = SlotAt(Index + 1);
    }
    // Dropped; the index has gone once around.
    RenderStateWriteIndex = static_cast<int32_t>(Index);
}

int32_t AcquireRenderState() {
    if (!TryLock(RenderStateLatestLock))
        return NoRenderState;
    const uint32_t Latest = SlotAt(static_cast<uint32_t>(LoadStateWord(RenderStateLatest)));
    Unlock(RenderStateLatestLock);

    if (!TryLock(RenderStateLocks[Latest]))
        return NoRenderState;
    const TState& State = RenderStates[Latest];
    if (LoadStateWord(State.Valid) == 0) {
        Unlock(RenderStateLocks[Latest]);
        return NoRenderState;
    }
    for (uint32_t K = 1; K < RenderStateCount; ++K)
        ExpireIfOlder(SlotAt(Latest - K), State.WallTime);
    return static_cast<int32_t>(Latest);
}

void ReleaseRenderState(int32_t Slot) {
    const uint32_t Index = SlotAt(static_cast<uint32_t>(Slot));
    ExchangeStateWord(RenderStates[Index].Valid, 0);
    Unlock(RenderStateLocks[Index]);
}
