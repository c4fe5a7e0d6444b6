#pragma once
// A channel's cursor over one envelope: walks the points tick by tick with 16.16 linear interpolation,
// holds at the sustain point while the key is held and wraps from the loop end to the loop start.
#include <cstdint>

#include "tracker/KelvoXMEnvelope.h"

class TKelvoXMEnvelopeHandler {
public:
    TKelvoXMEnvelopeHandler() = default;
    virtual ~TKelvoXMEnvelopeHandler() = default;

    void Assign(const TKelvoXMEnvelopeHandler& Other);
    // Places the cursor at a tick; returns NextPoint.
    int32_t SetPosition(int32_t TickPosition);
    // This tick's value (integer part), then one tick further.
    int32_t Step();

    TKelvoXMEnvelope* Envelope = nullptr; // not owned
    bool KeyHeld = false;
    int32_t Position = 0;  // ticks
    int32_t Segment = 0;   // point that starts the current segment (the mix driver calls it CurrentPoint)
    int32_t NextPoint = 0; // Segment + 1
    int32_t Value = 0;     // 16.16
    int32_t Slope = 0;     // 16.16 per tick
};
