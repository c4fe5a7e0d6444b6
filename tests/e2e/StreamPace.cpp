/*
 * Measures how fast the program writes its disk-audio stream and judges that pace.
 * PlayAndJudgeStreamPace starts the program, clicks into the game and samples the audio file's
 * length and both threads' processor times every 100 ms for WindowMs while steering. It then quits
 * and hands those looks, with the frame swap times, to JudgeStreamPace. JudgeStreamPace counts
 * only spans where frames came steadily and compares their byte rate with kBytesPerSecond, overall
 * and over the worst one-second window. Each shortfall becomes a failure, or a not-judged
 * starvation when the sound thread was held off the processors.
 */
#include "tests/e2e/StreamPace.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace e2e {

size_t AudioBytes(const TProgram& P) {
    std::error_code Ec;
    // The error_code overload reports a missing file as 0 instead of throwing, so the wait for
    // audio below can simply poll until it appears.
    const auto Size = std::filesystem::file_size(P.AudioPath(), Ec);
    return Ec ? 0 : static_cast<size_t>(Size);
}

void QuitFromTheGame(TProgram& P) {
    // At most six Escapes, each given a second to end the program, before the last wait with its
    // default deadline.
    for (int I = 0; I < 6 && P.Running(); ++I) {
        P.Key("Escape");
        if (P.WaitExit(1000).Met)
            break;
    }
    E2E_ASSERT_WAIT(P, P.WaitExit());
    EXPECT_EQ(P.ExitStatus(), 0);
}

void PlayAndJudgeStreamPace(TProgram& P, double WindowMs, const std::function<std::function<void()>()>& Hold) {
    E2E_ASSERT_WAIT(P, P.StartAndWait());
    E2E_ASSERT_WAIT(P, P.Await(
                           "no audio", [&] { return AudioBytes(P) > 0; }, 5000));
    P.Click();
    // The predicate is never true, so this is a plain 300 ms pause between the two clicks.
    WaitFor([] { return false; }, 300);
    P.Click();
    // Hold runs only after both clicks, and its undo is kept for when the watch ends.
    const std::function<void()> Release = Hold ? Hold() : nullptr;

    // The stream's length against the test's own clock, and what the program had of the processors, while the
    // player steers now and then.
    std::vector<TPaceLook> Looks;
    const double Start = NowMs();
    for (int I = 0; NowMs() - Start < WindowMs; ++I) {
        Looks.push_back({NowMs(), AudioBytes(P), P.ProcessorTime(), P.SoundTime()});
        // Every fifth look, about every 500 ms, the pointer moves 40 pixels, alternating
        // direction: +40 at I=0, -40 at I=5, +40 at I=10.
        if (I % 5 == 0)
            P.MoveBy(I % 10 == 0 ? 40 : -40, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A final look, so the last span reaches the end of the window.
    Looks.push_back({NowMs(), AudioBytes(P), P.ProcessorTime(), P.SoundTime()});
    if (Release)
        Release();
    ASSERT_TRUE(P.Running());
    E2E_CALL(QuitFromTheGame(P));
    // Judged only after the quit, so the swap times cover the whole watch.
    JudgeStreamPace(P.Emulated(), Looks, P.SwapTimes(), WindowMs);
}

void JudgeStreamPace(bool Emulated, const std::vector<TPaceLook>& Looks, const std::vector<double>& Swaps,
                     double WindowMs) {
    using TLook = TPaceLook;
    // What the verdicts need of the program: whether it ran under an emulator.
    const struct {
        bool Under;
        bool Emulated() const { return Under; }
    } P{Emulated};
    if (Looks.size() < 2) {
        ADD_FAILURE() << "the watch took " << Looks.size() << " looks at the stream";
        return;
    }
    const double Start = Looks.front().Ms;

    // Only the time the program was drawing frames is judged: where the machine held the whole program up,
    // neither frames nor sound came. Drawing means a frame at most 250 ms before the span, between any two frames
    // in it and after it; where the program draws steadily but slowly (under emulation, a few frames a second),
    // three of its usual frame intervals.
    std::vector<double> Intervals;
    for (size_t I = 1; I < Swaps.size(); ++I)
        Intervals.push_back(Swaps[I] - Swaps[I - 1]);
    std::sort(Intervals.begin(), Intervals.end());
    // For example, frames every 200 ms under emulation give a median of 200, so gaps up to 600 ms
    // still count as drawing; native 16 ms frames fall back to the 250 ms floor.
    const double MaxGap = std::max(250.0, Intervals.empty() ? 0.0 : 3 * Intervals[Intervals.size() / 2]);
    auto Drawing = [&](double From, double To) {
        // Relies on Swaps being ascending; It is the first swap after From, so It - 1 is the last
        // one at or before it.
        auto It = std::upper_bound(Swaps.begin(), Swaps.end(), From);
        if (It == Swaps.begin())
            return false;
        double Last = *(It - 1);
        if (From - Last > MaxGap)
            return false;
        for (; It != Swaps.end() && *It <= To; ++It) {
            if (*It - Last > MaxGap)
                return false;
            Last = *It;
        }
        // The span's end is covered either by a swap within MaxGap before To or by the next swap
        // after To.
        return To - Last <= MaxGap || (It != Swaps.end() && *It - Last <= MaxGap);
    };
    auto Rate = [](const TLook& A, const TLook& B) {
        // A fraction of the full rate: 88200 bytes over 500 ms is 176400 bytes a second, giving
        // 1.0.
        return static_cast<double>(B.Bytes - A.Bytes) / (B.Ms - A.Ms) * 1000 / kBytesPerSecond;
    };
    double JudgedMs = 0, JudgedBytes = 0;
    for (size_t I = 1; I < Looks.size(); ++I)
        if (Drawing(Looks[I - 1].Ms, Looks[I].Ms)) {
            JudgedMs += Looks[I].Ms - Looks[I - 1].Ms;
            JudgedBytes += static_cast<double>(Looks[I].Bytes - Looks[I - 1].Bytes);
        }
    const double Seconds = (Looks.back().Ms - Start) / 1000;
    // Whether the drawing thread was starved over the whole watch, used only to word a not-judged
    // verdict.
    const std::string DrawingStarved = Starvation(Looks.front().Drawing, Looks.back().Drawing, Seconds * 1000);
    ::testing::Test::RecordProperty("frames", std::to_string(Swaps.size()));
    ::testing::Test::RecordProperty("judged_ms", std::to_string(JudgedMs));
    ::testing::Test::RecordProperty("overall_rate", std::to_string(Rate(Looks.front(), Looks.back())));
    ::testing::Test::RecordProperty("sound_ran_ms",
                                    std::to_string(Looks.back().Sound.RanMs - Looks.front().Sound.RanMs));
    ::testing::Test::RecordProperty("sound_waited_ms",
                                    std::to_string(Looks.back().Sound.WaitedMs - Looks.front().Sound.WaitedMs));
    // Under half the window judged cannot support a verdict; the wording depends on whether the
    // drawing thread was starved.
    if (JudgedMs < WindowMs / 2) {
        std::ostringstream Why;
        Why << "the program drew frames steadily in only " << JudgedMs / 1000 << " s of the " << Seconds << " s ("
            << CountFrames(Swaps, Start, Looks.back().Ms) << " frames)";
        if (!DrawingStarved.empty()) {
            E2E_STARVED(P, "cannot judge: " << Why.str() << ": " << DrawingStarved);
        }
        E2E_CANNOT_JUDGE(P, "cannot judge: the machine could not keep up, " << Why.str());
    }

    // Each shortfall is judged from what the thread that feeds the sound had of the processors over its own span.
    std::vector<std::string> Failures, Starved;
    auto Judge = [&](const std::string& What, const TLook& From, const TLook& To) {
        // The sound thread's own processor times over the span decide between starvation and
        // failure.
        const std::string Waited = Starvation(From.Sound, To.Sound, To.Ms - From.Ms);
        if (!Waited.empty()) {
            Starved.push_back(What + ", but " + Waited);
            return;
        }
        std::ostringstream Out;
        Out << What << " while the program had the processor (the thread that feeds the sound ran "
            << (To.Sound.RanMs - From.Sound.RanMs) / 1000 << " s and waited "
            << (To.Sound.WaitedMs - From.Sound.WaitedMs) / 1000 << " s for one)";
        Failures.push_back(Out.str());
    };
    const double Overall = JudgedBytes / JudgedMs * 1000 / kBytesPerSecond;
    if (Overall < 0.95) {
        std::ostringstream What;
        What << "the stream came at " << Overall << " of the full rate (at least 0.95 expected)";
        Judge(What.str(), Looks.front(), Looks.back());
    }
    double Worst = 1.0;
    size_t WorstFrom = 0, WorstTo = 0;
    for (size_t I = 0, J = 0; I < Looks.size(); ++I) {
        // J only advances: it is the first look at least 1000 ms after look I, so with looks every
        // 100 ms, I=0 pairs with J=10.
        while (J < Looks.size() && Looks[J].Ms - Looks[I].Ms < 1000)
            ++J;
        if (J == Looks.size())
            break;
        // Worst starts at 1.0, so only windows below the full rate are recorded.
        if (Drawing(Looks[I].Ms, Looks[J].Ms) && Rate(Looks[I], Looks[J]) < Worst) {
            Worst = Rate(Looks[I], Looks[J]);
            WorstFrom = I;
            WorstTo = J;
        }
    }
    if (Worst < 0.75) {
        std::ostringstream What;
        What << "its worst second, from " << (Looks[WorstFrom].Ms - Start) / 1000 << " s, came at " << Worst
             << " of the full rate (at least 0.75 expected)";
        Judge(What.str(), Looks[WorstFrom], Looks[WorstTo]);
    }
    // Any real failure is reported ahead of the starved shortfalls; starvation is reported only
    // when every shortfall was starved.
    if (!Failures.empty()) {
        std::string Message;
        for (const std::string& F : Failures)
            Message += (Message.empty() ? "" : "; ") + F;
        ADD_FAILURE() << Message;
    } else if (!Starved.empty()) {
        std::string Message;
        for (const std::string& S : Starved)
            Message += (Message.empty() ? "" : "; ") + S;
        E2E_STARVED(P, "cannot judge: " << Message);
    }
}

} // namespace e2e
