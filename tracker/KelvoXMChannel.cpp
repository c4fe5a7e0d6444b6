#include "tracker/KelvoXMChannel.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "tracker/KelvoXM.h"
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
    // A song starts from the state the channel had after loading: whatever a pass through the song changed goes,
    // effect memories and pattern-loop state included, so that playing a song again sounds the same. What the
    // module and the loader set (identity, name, bus, default panning) stays, and so does the ramp length.
    TKelvoXMChannel Fresh;
    Fresh.Background = Background;
    Fresh.SecondSet = SecondSet;
    Fresh.Module = Module;
    Fresh.Index = Index;
    Fresh.EffectBus = EffectBus;
    Fresh.BusNumber = BusNumber;
    Fresh.DefaultPanning = DefaultPanning;
    Fresh.RampRemaining = RampRemaining;
    std::string KeptName = std::move(Name);
    *this = Fresh;
    Name = std::move(KeptName);
    ResetNote();
    Panning = DefaultPanning;
    FilterCutoff = 127;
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

bool TKelvoXMChannel::MoveToBackground() {
    if (!Active || !Module)
        return false;
    TKelvoXMChannel* Chosen = nullptr;
    for (auto& Candidate : Module->BackgroundChannelsB)
        if (!Candidate->Active) {
            Chosen = Candidate.get();
            break;
        }
    if (!Chosen) {
        // Every copy still fades: the quietest one gives way, its own tail going to the declick values.
        for (auto& Candidate : Module->BackgroundChannelsB)
            if (!Chosen || Candidate->FinalVolume < Chosen->FinalVolume)
                Chosen = Candidate.get();
        Chosen->HandOverLastOutput();
    }
    Chosen->Assign(*this);
    // Its next update ramps the copy to silence, after which the mix driver stops it.
    Chosen->FadeOutVolume = 0;
    Active = false;
    // The voice's last output now belongs to the copy, which keeps sounding from it; handing it over again
    // from here would add it twice.
    LastOutputLeft = 0;
    LastOutputRight = 0;
    return true;
}

void TKelvoXMChannel::TriggerNote(const TKelvoXMPatternNote& Cell) {
    if (Background || !Module)
        return;
    const bool Porta = Cell.Effect == 3 || Cell.Effect == 5 || (Cell.Volume >= 0xF0 && Cell.Volume <= 0xFF);
    const bool HasInstrument = Cell.Instrument >= 1 && Cell.Instrument <= 255;
    const bool ValidNote = Cell.Note >= 1 && Cell.Note <= 96;
    TKelvoXMInstrument* NewInstrument = HasInstrument ? Module->Instruments[Cell.Instrument].get() : nullptr;

    // Only a note that restarts the voice copies it to the background: an instrument alone or a tone
    // portamento keeps the voice playing here, and a copy would double it for the length of the fade.
    bool MovedToBackground = false;
    const bool Restarts = ValidNote && !(Porta && Period != 0);
    const bool HandOver = HasInstrument ? NewInstrument != nullptr && Restarts
                                        : Instrument != nullptr && ValidNote && (!Porta || Sample == nullptr);
    if (HandOver)
        MovedToBackground = MoveToBackground();

    if (HasInstrument) {
        ResetNote();
        Instrument = NewInstrument;
        if (Instrument) {
            VolumeEnvelope.Envelope = &Instrument->VolumeEnvelope;
            PanningEnvelope.Envelope = &Instrument->PanningEnvelope;
            for (TKelvoXMEnvelopeHandler* Handler : {&VolumeEnvelope, &PanningEnvelope}) {
                Handler->SetPosition(0);
                Handler->KeyHeld = true;
            }
            KeyReleased = false;
            FadeOutVolume = 65536;
        }
    }

    if (Instrument && ValidNote) {
        if (!(Porta && Sample)) {
            const int32_t Slot = Instrument->SampleMap[Cell.Note - 1];
            Sample = Instrument->Samples[Slot].get();
        }
        if (Sample) {
            PlayedNote = Cell.Note + Sample->RelativeNote - 1;
            Finetune = Sample->Finetune;
            TargetPeriod = Module->NoteToPeriod(PlayedNote, Finetune);
        }
        if (Porta && Period != 0) {
            PlayedNote = Cell.Note;
        } else {
            if (FilterOffOnNewNote)
                FilterOn = false;
            VolumeEnvelope.SetPosition(0);
            PanningEnvelope.SetPosition(0);
            Period = TargetPeriod;
            Position = 0;
            Backward = false;
            if (!MovedToBackground)
                HandOverLastOutput();
            VolumeLeft = 0;
            VolumeRight = 0;
            RampVolumeLeft = 0;
            RampVolumeRight = 0;
            Active = true;
        }
    }

    if (HasInstrument && Sample) {
        Active = true;
        Volume = Sample->Volume;
        if (Sample->HasPanning)
            Panning = Sample->Panning;
    }

    if (Cell.Note == 97) {
        VolumeEnvelope.KeyHeld = false;
        PanningEnvelope.KeyHeld = false;
        KeyReleased = true;
    }
}

void TKelvoXMChannel::UpdateEnvelopes() {
    EnvelopeVolume = 64;
    EnvelopePanning = 32;
    if (const TKelvoXMEnvelope* Envelope = VolumeEnvelope.Envelope) {
        if (Envelope->Enabled)
            EnvelopeVolume = VolumeEnvelope.Step();
        else if (KeyReleased)
            EnvelopeVolume = 0;
        if (Instrument && KeyReleased)
            FadeOutVolume =
                static_cast<int32_t>(std::max<int64_t>(0, int64_t{FadeOutVolume} - 2 * int64_t{Instrument->FadeOut}));
    }
    // Clamped like the volume envelope: a stored value beyond 64 would push a side past full gain.
    if (PanningEnvelope.Envelope && PanningEnvelope.Envelope->Enabled)
        EnvelopePanning = std::clamp(PanningEnvelope.Step(), 0, 64);
}

void TKelvoXMChannel::Update() {
    if (!Instrument) {
        // A voice cut here (an instrument number the song lacks) leaves its tail to the declick values, as a
        // stop in the mix does, instead of clicking now and again at the next note.
        if (Active)
            HandOverLastOutput();
        Active = false;
        return;
    }
    UpdateEnvelopes();
    DoAutoVibrato();
    if (!Active || !Module)
        return;

    Volume = std::clamp(Volume, 0, 64);
    Module->GlobalVolume = std::clamp(Module->GlobalVolume, 0, 64);
    Module->MixVolume = std::clamp(Module->MixVolume, 0, 256);
    VolumeOffset = std::min(VolumeOffset, 64);
    const int64_t V = std::clamp(Volume + VolumeOffset, 0, 64);
    Panning = std::clamp(Panning, 0, 255);
    EnvelopeVolume = std::clamp(EnvelopeVolume, 0, 64);
    Period = std::clamp(Period, 27, 0xD600);

    int64_t F = (int64_t{FadeOutVolume} << 12) >> 16;
    F = static_cast<int32_t>((F * EnvelopeVolume) >> 6);
    F = static_cast<int32_t>((Module->GlobalVolume * F) >> 6);
    F = static_cast<int32_t>((F * V) >> 6);
    FinalVolume = static_cast<int32_t>((Module->MixVolume * F) >> 8);
    FinalPanning = Panning + (((128 - std::abs(Panning - 128)) * (EnvelopePanning - 32)) >> 5);

    const int32_t TickLength = Module->TickLength > 0 ? Module->TickLength : INT32_MAX;
    const int32_t R = std::min(SecondSet ? Module->FadeRampFrames : Module->RampFrames, TickLength);
    RampRemaining = R;
    const bool Mono = Module->Player && Module->Player->Channels == 1;
    auto SetRamp = [R](int32_t Gain, int32_t& Target, int32_t& Current, int32_t& Delta) {
        Target = static_cast<int32_t>(static_cast<uint32_t>(Gain) << 12);
        const int64_t Difference = int64_t{Target} - Current;
        Delta = static_cast<int32_t>(R != 0 ? Difference / R : Difference);
    };
    if (Mono) {
        VolumeLeft = FinalVolume;
        SetRamp(VolumeLeft, RampTargetLeft, RampVolumeLeft, RampDeltaLeft);
    } else {
        if (Surround) {
            VolumeLeft = FinalVolume;
            VolumeRight = -FinalVolume;
        } else {
            // Hard right (256) would give the left side a small negative gain; it stays silent instead.
            VolumeLeft = static_cast<int32_t>((std::max<int64_t>(255 - FinalPanning, 0) * FinalVolume) >> 8);
            VolumeRight = static_cast<int32_t>((int64_t{FinalPanning} * FinalVolume) >> 8);
        }
        SetRamp(VolumeLeft, RampTargetLeft, RampVolumeLeft, RampDeltaLeft);
        SetRamp(VolumeRight, RampTargetRight, RampVolumeRight, RampDeltaRight);
    }

    // A large negative offset on a high note must still give a real period: the pitch then tops out
    // instead of reading outside the tables or stepping backward.
    const int32_t Effective = static_cast<int32_t>(std::max<int64_t>(int64_t{Period} + PeriodOffset, 1));
    Frequency = Module->PeriodToFrequency(Effective);
    Increment = Module->SampleRate > 0 ? std::max<int64_t>(0, (int64_t{Frequency} << 32) / Module->SampleRate) : 0;
}
