#pragma once
// One voice of the player: a pattern channel fed by the sequencer, or a background channel that fades out
// a voice a new note interrupted.
//
// Mixing state, shared with the mix driver and the mixing routines: the routines read Sample, Step,
// Position, the volumes, ramp and filter fields and write back Position, the ramp volumes and the filter
// histories; the mix driver owns Active, Step, the last outputs, the end of a ramp and the declick
// hand-over. Gains are 4096 = 1.0, ramp volumes and targets gain x 4096, positions and increments 32.32.
#include <cstdint>
#include <string>

#include "tracker/KelvoXMEnvelopeHandler.h"
#include "tracker/KelvoXMMIDIConfig.h"
#include "tracker/KelvoXMPattern.h"

class TKelvoXMModule;
class TKelvoXMSample;
class TKelvoXMInstrument;

// The vibrato and tremolo waveforms 0..3 at a position 0..63 (0 for waveforms 4..7), and the
// instruments' auto-vibrato sine at 0..255.
int32_t KelvoXMWaveformValue(int32_t Waveform, int32_t Position);
int32_t KelvoXMAutoVibratoSine(int32_t Position);

using TKelvoXMChannelArpeggioPeriodDelta = int32_t[3];

class TKelvoXMChannel {
public:
    TKelvoXMChannel(TKelvoXMModule* Module, int32_t Index, bool Background, bool SecondSet);
    virtual ~TKelvoXMChannel();
    TKelvoXMChannel(const TKelvoXMChannel&) = delete;

    // Copies everything but Background and SecondSet; the envelope handlers are copied, not shared.
    void Assign(const TKelvoXMChannel& Other);
    // Back to the state after loading: everything but the set flags, Module, Index, Name, EffectBus, BusNumber,
    // DefaultPanning and RampRemaining returns to its initial value, effect memories and pattern-loop state too.
    void Reset();
    void ResetNote();
    // Adds the last outputs to the declick values of the channel's bus (when it exists and is enabled) or
    // of the module, then zeroes them.
    void HandOverLastOutput();

    // Note triggering and the per-tick update.
    bool MoveToBackground();
    void TriggerNote(const TKelvoXMPatternNote& Cell);
    void UpdateEnvelopes();
    void Update();

    // Effects.
    void ProcessRowEffects(const TKelvoXMPatternNote& Cell);
    void ProcessTickEffects(const TKelvoXMPatternNote& Cell);
    void DoArpeggio();
    void DoAutoVibrato();
    void DoVibrato();
    void DoTremolo();
    void DoTremor();
    void DoTonePortamento();
    void DoVolumeSlide();
    void SetupFilter(bool ClearHistory);
    void DoMIDIMacro(int32_t Effect, int32_t Parameter);
    void ParseMIDIMacro(const TKelvoXMMIDIString& Text, int32_t Parameter, bool Smooth);

    bool Background = false;
    bool SecondSet = false; // second background set (the mix driver calls it SecondBackgroundSet)
    std::string Name;
    bool Active = false;
    TKelvoXMModule* Module = nullptr;
    int32_t Index = 0;
    int32_t EffectBus = 0;
    uint8_t BusNumber = 0; // 0 = the master mix
    TKelvoXMSample* Sample = nullptr;
    TKelvoXMInstrument* Instrument = nullptr;
    int64_t Increment = 0; // 32.32 frames per output frame
    int64_t Step = 0;      // Increment, negated while Backward; set before every run
    int64_t Position = 0;  // 32.32: frame index in the high half, phase in the low half
    bool Backward = false;
    int32_t FinalVolume = 0;  // 0..4096
    int32_t FinalPanning = 0; // 0..256
    int32_t Frequency = 0;    // Hz
    int32_t EnvelopeVolume = 0;
    int32_t EnvelopePanning = 0;
    TKelvoXMEnvelopeHandler VolumeEnvelope; // the mix driver calls it VolumeEnvelopeHandler
    TKelvoXMEnvelopeHandler PanningEnvelope;
    TKelvoXMPatternNote Cell;
    int32_t Tick = 0;
    int32_t VibratoWaveform = 0;
    int32_t VibratoSpeed = 0;
    int32_t VibratoDepth = 0;
    int32_t VibratoPosition = 0;
    int32_t TremoloSpeed = 0;
    int32_t TremoloDepth = 0;
    int32_t TremoloPosition = 0;
    int32_t TremorCounter = 0;
    int32_t TremorOnTicks = 0;
    int32_t TremorOffTicks = 0;
    int32_t AutoVibratoSweep = 0;
    int32_t AutoVibratoPosition = 0;
    int32_t RetrigVolumeMode = 0;
    int32_t RetrigInterval = 0;
    int32_t Period = 0;
    TKelvoXMChannelArpeggioPeriodDelta ArpeggioDeltas = {};
    int32_t PeriodOffset = 0;
    int32_t TargetPeriod = 0;
    int32_t Volume = 0;
    int32_t DefaultPanning = 128;
    int32_t Panning = 0;
    int32_t FadeOutVolume = 0; // 65536 = full
    int32_t VolumeSlideStep = 0;
    int32_t GlobalVolumeSlideStep = 0;
    int32_t TonePortaSpeed = 0;
    int32_t PortaUpSpeed = 0;
    int32_t PortaDownSpeed = 0;
    int32_t FinePortaUpSpeed = 0;
    int32_t FinePortaDownSpeed = 0;
    int32_t ExtraFinePortaUpSpeed = 0;
    int32_t ExtraFinePortaDownSpeed = 0;
    int32_t FineVolumeUpStep = 0;
    int32_t FineVolumeDownStep = 0;
    int32_t PanningSlideStep = 0;
    int32_t VolumeOffset = 0;
    bool Glissando = false;
    int32_t TremoloWaveform = 0;
    int32_t Finetune = 0;
    bool KeyReleased = false;
    int32_t PatternLoopRow = 0;
    int32_t PatternLoopCount = 0;
    bool PatternLoopActive = false;
    int32_t LastOutputLeft = 0;
    int32_t LastOutputRight = 0;
    int32_t VolumeLeft = 0;
    int32_t VolumeRight = 0;
    int32_t RampVolumeLeft = 0;
    int32_t RampVolumeRight = 0;
    int32_t RampTargetLeft = 0;
    int32_t RampTargetRight = 0;
    int32_t RampDeltaLeft = 0;
    int32_t RampDeltaRight = 0;
    int32_t RampRemaining = 0;
    int32_t PlayedNote = 0;
    int32_t FilterCutoff = 0;
    int32_t FilterResonance = 0;
    int32_t ActiveMacro = 0;
    bool FilterOn = false;
    int32_t FilterMode = 0;             // 0 low-pass, 1 high-pass, else none
    int32_t FilterA = 0;                // a0, 4096 = 1.0
    int32_t FilterB = 0;                // a1
    int32_t FilterC = 0;                // a2
    int32_t FilterHistoryLeft[2] = {};  // newest first
    int32_t FilterHistoryRight[2] = {}; // right side of a stereo sample on stereo output
    int32_t SmoothStart = 0;
    float SmoothStep = 0.0f;
    bool Surround = false;
    bool FilterOffOnNewNote = false;

private:
    // The initial state that Reset returns to.
    TKelvoXMChannel() = default;
    // Whole-state copy behind Assign, which keeps the set flags.
    TKelvoXMChannel& operator=(const TKelvoXMChannel&) = default;
};
