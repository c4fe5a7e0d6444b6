#include "tracker/KelvoXMChannel.h"

#include "tracker/KelvoXMModule.h"
#include "tracker/KelvoXMSupport.h"

TKelvoXMChannel::TKelvoXMChannel(TKelvoXMModule* Module, int32_t Index, bool Background, bool SecondSet)
    : Background(Background), SecondSet(SecondSet), Module(Module), Index(Index) {
    Reset();
}

TKelvoXMChannel::~TKelvoXMChannel() = default;

void TKelvoXMChannel::Assign(const TKelvoXMChannel& Other) {
    if (&Other == this)
        return;
    const bool OwnBackground = Background;
    const bool OwnSecondSet = SecondSet;
    *this = Other;
    Background = OwnBackground;
    SecondSet = OwnSecondSet;
}

void TKelvoXMChannel::ResetNote() {
    Active = false;
    for (TKelvoXMEnvelopeHandler* Handler : {&VolumeEnvelope, &PanningEnvelope}) {
        Handler->Envelope = nullptr;
        Handler->SetPosition(0);
        Handler->KeyHeld = true;
    }
    KeyReleased = false;
    AutoVibratoSweep = 0;
    AutoVibratoPosition = 0;
    // Waveforms 4..7 keep their position across notes.
    if (VibratoWaveform < 4)
        VibratoPosition = 0;
    if (TremoloWaveform < 4)
        TremoloPosition = 0;
    TremorCounter = 0;
    FadeOutVolume = 65536;
}

void TKelvoXMChannel::Reset() {
    ResetNote();
    Instrument = nullptr;
    Sample = nullptr;
    Panning = DefaultPanning;
    LastOutputLeft = 0;
    LastOutputRight = 0;
    VolumeLeft = 0;
    VolumeRight = 0;
    RampVolumeLeft = 0;
    RampVolumeRight = 0;
    RampTargetLeft = 0;
    RampTargetRight = 0;
    RampDeltaLeft = 0;
    RampDeltaRight = 0;
    PlayedNote = 0;
    Cell = TKelvoXMPatternNote{};
    FilterCutoff = 127;
    FilterResonance = 0;
    ActiveMacro = 0;
    FilterOn = false;
    FilterMode = 0;
    Surround = false;
    FilterOffOnNewNote = false;
}

void TKelvoXMChannel::HandOverLastOutput() {
    if (Module) {
        TKelvoXMAudioProcessChain* Bus = BusNumber > 0 ? Module->Chains[BusNumber].get() : nullptr;
        const bool ToBus = Bus && Bus->Enabled;
        int32_t& Left = ToBus ? Bus->DeclickLeft : Module->DeclickLeft;
        int32_t& Right = ToBus ? Bus->DeclickRight : Module->DeclickRight;
        Left = XMAddWrapped(Left, LastOutputLeft);
        Right = XMAddWrapped(Right, LastOutputRight);
    }
    LastOutputLeft = 0;
    LastOutputRight = 0;
}
