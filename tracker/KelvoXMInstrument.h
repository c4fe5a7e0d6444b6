#pragma once
// An instrument: up to 256 samples, the note-to-sample map, volume and panning envelopes, fade-out and
// automatic vibrato.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tracker/KelvoXMEnvelope.h"
#include "tracker/KelvoXMSample.h"

using TKelvoXMSamples = std::array<std::unique_ptr<TKelvoXMSample>, 256>;
using TKelvoXMInstrumentSampleMap = uint8_t[96];

class TKelvoXMInstrument {
public:
    TKelvoXMInstrument();
    virtual ~TKelvoXMInstrument();
    TKelvoXMInstrument(const TKelvoXMInstrument&) = delete;
    TKelvoXMInstrument& operator=(const TKelvoXMInstrument&) = delete;

    // Frees every sample and resets everything but the name.
    void Clear();

    std::string Name;
    TKelvoXMSamples Samples;                    // null where a slot is empty
    TKelvoXMInstrumentSampleMap SampleMap = {}; // sample slot for each of the 96 notes
    TKelvoXMEnvelope VolumeEnvelope;
    TKelvoXMEnvelope PanningEnvelope;
    int32_t FadeOut = 0;     // per tick after key release, in units of the channel's 65536 = full
    int32_t VibratoType = 0; // 0 sine, 1 square, 2 and 3 the ramps
    int32_t VibratoSweep = 0;
    int32_t VibratoDepth = 0;
    int32_t VibratoRate = 0;
};
