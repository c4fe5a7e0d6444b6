#pragma once
// A volume or panning envelope of an instrument: up to 12 points in ticks with a loop and a sustain point.
#include <cstdint>

struct TKelvoXMEnvelopePoint {
    int32_t Tick = 0;
    int32_t Value = 0;
};

constexpr int32_t KelvoXMEnvelopeMaxPoints = 12;

class TKelvoXMEnvelope {
public:
    TKelvoXMEnvelope() = default;
    virtual ~TKelvoXMEnvelope() = default;

    void Clear();

    bool Enabled = false;        // also called On by the mix driver
    bool LoopEnabled = false;    // LoopOn
    bool SustainEnabled = false; // SustainOn
    TKelvoXMEnvelopePoint Points[13] = {};
    int32_t PointCount = 0; // never above 12: the envelope handler indexes Points below it
    int32_t LoopStart = 0;  // point indices
    int32_t LoopEnd = 0;
    int32_t SustainPoint = 0;
};
