/*
 * Converts between note numbers, periods and playback frequencies, with LinearFrequencies choosing
 * between a linear period formula and the Amiga period table. NoteToPeriod builds a period from
 * note and finetune, PeriodToNote finds a note by calling it for rising notes, and
 * PeriodToFrequency maps a period back to a rate.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tracker/KelvoXMModule.h"

const uint16_t KelvoXMAmigaPeriods[104] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814, 808, 802, 796, 791, 785,
    779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725, 720, 715, 709, 704, 699, 694, 689, 684, 678, 675,
    670, 665, 660, 655, 651, 646, 640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592, 588, 584, 580,
    575, 570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513, 508, 505, 502, 498,
    494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457, 453, 450, 447, 443, 440, 437, 434, 431,
};

const std::array<uint32_t, 768>& KelvoXMLinearFrequencies() {
    // Truncated, not rounded; long double keeps every entry clear of the neighbouring integer.
    static const std::array<uint32_t, 768> Table = [] {
        std::array<uint32_t, 768> T{};
        for (int32_t I = 0; I < 768; ++I)
            T[I] = static_cast<uint32_t>(floorl(8363.0L * exp2l((4608 - I) / 768.0L)));
        return T;
    }();
    return Table;
}

int32_t TKelvoXMModule::NoteToPeriod(int32_t Note, int32_t Finetune) const {
    const int64_t N = std::clamp(Note, 1, 132);
    if (LinearFrequencies) {
        // Finetune >> 1 rounds down for negatives; note 49 with finetune 0 gives 7680 - 3136 =
        // 4544.
        const int64_t Period = 7680 - 64 * N - (Finetune >> 1);
        return static_cast<int32_t>(std::clamp<int64_t>(Period, 1, INT32_MAX));
    }
    // Eight table entries per semitone, shifted by finetune sixteenths; note 13, finetune 0 reads
    // entry 16.
    const int64_t I = std::clamp<int64_t>((N % 12) * 8 + Finetune / 16 + 8, 0, 103);
    const int64_t J = std::clamp<int64_t>(Finetune >= 0 ? I + 1 : I - 1, 0, 103);
    const int64_t W = std::llabs(static_cast<int64_t>(Finetune)) % 16;
    // W weights the neighbour entry; the weights sum to 16, times 2, then each octave halves the
    // period.
    return static_cast<int32_t>((((16 - W) * KelvoXMAmigaPeriods[I] + W * KelvoXMAmigaPeriods[J]) * 2) >> (N / 12));
}

int32_t TKelvoXMModule::PeriodToNote(int32_t Period, int32_t Finetune) const {
    // Periods fall as N rises, so the first match is the lowest note not below the period's pitch.
    for (int32_t N = 1; N <= 119; ++N) {
        const int32_t P = NoteToPeriod(N, Finetune);
        if (P > 0 && P <= Period)
            return N;
    }
    return 120;
}

// A period offset can push a high note to 0 or below; such periods play at the highest pitch the table
// gives (period 0 linear, period 1 Amiga) instead of reading outside it.
int32_t TKelvoXMModule::PeriodToFrequency(int32_t Period) const {
    if (LinearFrequencies) {
        const int32_t P = std::max(Period, 0);
        const int32_t Shift = P / 768;
        // Every 768 period steps halve the frequency; a shift of 32 or more would be undefined on
        // 32 bits.
        if (Shift >= 32)
            return 0;
        return static_cast<int32_t>(KelvoXMLinearFrequencies()[P % 768] >> Shift);
    }
    if (Period == 0)
        return 1;
    return 14317456 / std::max(Period, 1);
}
