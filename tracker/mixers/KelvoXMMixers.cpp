// The two tables that reach the 144 mixing routines; the routines are defined one method to a file from
// the frame templates of KelvoXMMixerFrames.h.
#include "tracker/mixers/KelvoXMMixer.h"

#include <iterator>

// Each routine at its even entry and the odd one after it.
#define KELVOXM_TABLE_PAIR(Name, ...) Name, Name,
const TKelvoXMMixer MonoMixerTable[96] = {KELVOXM_MONO_OUT_MIXERS(KELVOXM_TABLE_PAIR)};
const TKelvoXMMixer StereoMixerTable[192] = {KELVOXM_STEREO_OUT_MIXERS(KELVOXM_TABLE_PAIR)};

// The lists must put every routine at the entry its components name.
namespace {
#define KELVOXM_MONO_INDEX(Name, M, S, R, F) M * 24 + S * 12 + R * 6 + F * 2,
#define KELVOXM_STEREO_INDEX(Name, M, S, R, F, P) M * 48 + S * 24 + R * 12 + F * 4 + P * 2,
constexpr int MonoEntries[] = {KELVOXM_MONO_OUT_MIXERS(KELVOXM_MONO_INDEX)};
constexpr int StereoEntries[] = {KELVOXM_STEREO_OUT_MIXERS(KELVOXM_STEREO_INDEX)};
template <size_t N> constexpr bool InEntryOrder(const int (&Entries)[N]) {
    for (size_t K = 0; K < N; ++K)
        if (Entries[K] != static_cast<int>(2 * K))
            return false;
    return true;
}
static_assert(std::size(MonoEntries) == 48 && InEntryOrder(MonoEntries));
static_assert(std::size(StereoEntries) == 96 && InEntryOrder(StereoEntries));
} // namespace
