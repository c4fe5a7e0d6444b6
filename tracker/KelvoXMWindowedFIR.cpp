#include "tracker/KelvoXMWindowedFIR.h"

#include <cmath>
#include <cstring>

namespace {

void ComputeTaps(TKelvoXMWindowedFIRArray& Table) {
    // Each tap is a sinc centred at 3.5 + k / 4096 under a Blackman window over 0..8. The trigonometry runs
    // in long double and every intermediate is kept as a double, which fixes the rounding of every tap.
    const long double Pi = 3.14159265358979323846264338327950288L;
    const float Tiny = 1e-12f;
    for (int32_t K = 0; K < 4096; ++K) {
        const double F = K / 4096.0 - 0.5;
        for (int32_t J = 0; J < 8; ++J) {
            const double T = J - F;
            const double U = T - 4.0;
            double V;
            if (std::fabs(U) < Tiny) {
                V = 1.0;
            } else {
                const double PiU = static_cast<double>(Pi * U);
                const double Sinc = static_cast<double>(sinl(static_cast<long double>(PiU)) / PiU);
                const double Angle = static_cast<double>(T * Pi / 4);
                const double Window = static_cast<double>(0.42L - 0.5L * cosl(static_cast<long double>(Angle)) +
                                                          0.08L * cosl(2.0L * Angle));
                V = Sinc * Window;
            }
            Table[K][J] = static_cast<int32_t>(std::nearbyint(V * 32768));
        }
    }
}

// The taps depend on nothing, and their long double trigonometry is most of what creating a player costs (several
// times more again where an emulator runs the x87 in software): computed once, on first use, and never changed.
const TKelvoXMWindowedFIRArray& Taps() {
    static const struct TTaps {
        TKelvoXMWindowedFIRArray Table;
        TTaps() { ComputeTaps(Table); }
    } Once;
    return Once.Table;
}

} // namespace

TKelvoXMWindowedFIR::TKelvoXMWindowedFIR() {
    std::memcpy(Table, Taps(), sizeof Table);
}
