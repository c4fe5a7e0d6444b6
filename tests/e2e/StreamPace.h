#pragma once
// The sound the program writes through SDL's disk audio driver, and the pace at which it comes.
#include "tests/e2e/E2EHarness.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace e2e {

inline constexpr size_t kBytesPerSecond = 44100 * 4; // 16-bit stereo

// How long the program's audio file is now.
size_t AudioBytes(const TProgram& P);

// Escape in the game goes to the title, and on the title quits. A slow machine may still be on the game screen
// when a second Escape comes (the first one's request not yet taken), so Escape is pressed until the program
// ends; the exact quit paths are the foundation scenarios' concern, this only has to end the run.
void QuitFromTheGame(TProgram& P);

// Starts the program, goes into the game and watches its stream grow against the test's own clock for WindowMs,
// steering now and then; then quits and judges the pace (call through E2E_CALL). Hold, when given, runs once the
// game has begun and returns what undoes it, which runs when the watch ends.
//
// Only the time the program was drawing frames is judged, and the full rate is expected of it: at least 0.95
// overall and 0.75 in its worst second. A shortfall where the thread that feeds the sound waited for a processor
// longer than it ran, and for half the span or more (over the whole watch, or over that second), is the machine's,
// not the program's: not judged, natively too. A program whose sound thread had the processor and still fell short
// fails, however long its other threads waited.
void PlayAndJudgeStreamPace(TProgram& P, double WindowMs, const std::function<std::function<void()>()>& Hold = nullptr);

// One look at the stream during the watch: when (NowMs), its length, and what the program's thread that draws
// (TProgram::ProcessorTime) and the one that feeds the sound had had of the processors.
struct TPaceLook {
    double Ms;
    size_t Bytes;
    TProcessorTime Drawing, Sound;
};
// The verdict on a watch of WindowMs, from its looks and the times of the program's frames (see above).
void JudgeStreamPace(bool Emulated, const std::vector<TPaceLook>& Looks, const std::vector<double>& Swaps,
                     double WindowMs);

} // namespace e2e
