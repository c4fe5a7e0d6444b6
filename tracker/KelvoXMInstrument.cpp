/*
 * Creates instruments already cleared and resets them in place: samples freed, map zeroed,
 * envelopes and vibrato reset, name kept.
 */
#include "tracker/KelvoXMInstrument.h"

TKelvoXMInstrument::TKelvoXMInstrument() {
    Clear();
}

TKelvoXMInstrument::~TKelvoXMInstrument() = default;

void TKelvoXMInstrument::Clear() {
    for (auto& Sample : Samples)
        Sample.reset();
    for (auto& Entry : SampleMap)
        Entry = 0;
    VolumeEnvelope.Clear();
    PanningEnvelope.Clear();
    FadeOut = 0;
    VibratoType = 0;
    VibratoSweep = 0;
    VibratoDepth = 0;
    VibratoRate = 0;
}
