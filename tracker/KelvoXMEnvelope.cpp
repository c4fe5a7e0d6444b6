/*
 * Resets an envelope to its default-constructed state: off, with no points.
 */
#include "tracker/KelvoXMEnvelope.h"

void TKelvoXMEnvelope::Clear() {
    *this = TKelvoXMEnvelope{};
}
