#pragma once
// The logic step and the lock-free snapshot ring between the logic thread and the drawing.
//
// The logic thread (holding GameLock) turns elapsed milliseconds into game updates and publishes a copy of
// CurrentState into one of the 16 slots of RenderStates; the main thread draws from the newest slot. Nobody
// waits on the ring: every slot and the latest index have a try-lock word (0 free, -1 held), and a busy
// word means skip.
#include "game/GameState.h"

#include <bit>
#include <cstdint>

// The accumulator loses this much per full update...
constexpr double LogicStepThreshold = 0.016666656494140625;
// ...while each full update simulates the single just below it; neither is 1/60.
constexpr float LogicFixedStep = std::bit_cast<float>(uint32_t{0x3C888883});
// Longer gaps (a suspended machine, a debugger) are simulated as one second.
constexpr int64_t LogicMaxElapsedMs = 1000;
constexpr int32_t LogicCyclePauseMs = 10;

// AcquireRenderState's answer when there is nothing new to draw.
constexpr int32_t NoRenderState = -1;

// Logic thread, with GameLock held.
// Starts the logic clock at a tick count of the platform's millisecond counter.
void StartLogicClock(uint32_t Ticks);
// Sets LogicTime from the counter. The 32-bit counter wraps after 49.7 days; only its differences are
// accumulated, so the 64-bit clock runs on.
void AdvanceLogicClock(uint32_t Ticks);
// Runs the game updates for ElapsedMs, stamps the state and publishes it. No time carries over: a
// remainder shorter than a full step is simulated at once as one shorter update.
void LogicStep(int64_t ElapsedMs);
// Copies CurrentState into a free slot and makes it the latest; drops it when every slot is busy or holds
// a snapshot not older than it.
void PublishRenderState();

// Main thread. Gives the slot of the newest undrawn snapshot, holding its try-lock, or NoRenderState.
// Every older undrawn snapshot is expired on the way.
int32_t AcquireRenderState();
// Marks the snapshot drawn and gives its slot back.
void ReleaseRenderState(int32_t Slot);

// Milliseconds of a clock that never steps back; stamps snapshots (WallTime), whose only use is ordering.
int64_t GetMonotonicTimeMs();

// Seams for tests: the update that LogicStep runs and the clock that stamps WallTime. Null restores
// UpdateGame and GetMonotonicTimeMs. Set them only while no logic step runs.
using TLogicUpdateFunc = void (*)(float Dt);
using TLogicClockFunc = int64_t (*)();
void SetLogicUpdateFunc(TLogicUpdateFunc Func);
void SetLogicClockFunc(TLogicClockFunc Func);
