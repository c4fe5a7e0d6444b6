// The effects engine: a channel's cell read on the tick its note plays (row effects) and on every later
// tick of the row (tick effects), the modulators that rebuild PeriodOffset and VolumeOffset each tick, and
// the resonant filter with its control through MIDI macros.
//
// Effect numbers follow the usual XM letters (A = 10 ... Z = 35) with 26 for Q and 37 for the smooth macro.
// Several effects keep this player's own reading on purpose: D takes its parameter as a plain row number,
// F00 sets speed 0, the volume column's portamento speed is its digit, E5y stores 0..15, tremor counts on
// the row tick, vibrato also runs on the row tick, 9xx has no memory, Kxx acts at once and A/H/P slide by
// x - y. Background channels (fading copies) run tick effects while they sound but never touch the song.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <cstdlib>

#include "tracker/KelvoXM.h"
#include "tracker/KelvoXMModule.h"

namespace {

// Four 64-entry vibrato/tremolo waveforms, then the 256-entry auto-vibrato sine.
struct TKelvoXMWaveforms {
    int8_t Wave[4][64];
    int8_t AutoVibratoSine[256];
};

// Builds the tables on the first call through a function-local static, which C++ initialises only
// once, even across threads; every later call returns the same object.
const TKelvoXMWaveforms& Waveforms() {
    static const TKelvoXMWaveforms Table = [] {
        TKelvoXMWaveforms T{};
        // Fixed values, so a "random" waveform sounds the same on every play.
        static const int8_t Random[64] = {
            88,  -127, -43, 88,  102, 41,  -65, -94,  125, 20,  -71, -86,  -70, -32, -16,  -96,
            17,  72,   107, -5,  116, -69, -62, -40,  10,  -61, 65,  109,  -18, -38, -13,  -76,
            -23, 88,   21,  -94, 8,   106, 21,  -112, 6,   109, 20,  -88,  -30, 9,   -127, 118,
            42,  -34,  89,  -4,  -51, -72, 21,  -29,  112, 123, 84,  -101, -92, 98,  -54,  -95,
        };
        for (int32_t I = 0; I < 64; ++I) {
            // Sine scaled to ±127: position 16 gives 127 and position 48 gives -127.
            T.Wave[0][I] = static_cast<int8_t>(std::lround(127.0L * sinl(2.0L * std::numbers::pi_v<long double> * I / 64.0L)));
            // Downward ramp: 0 at position 0 and -124 at 31, then a jump to 127 at 32, falling to
            // 3 at 63.
            T.Wave[1][I] = static_cast<int8_t>(I < 32 ? -4 * I : 255 - 4 * I);
            // Square: 127 for the first half, -127 for the second.
            T.Wave[2][I] = static_cast<int8_t>(I < 32 ? 127 : -127);
            T.Wave[3][I] = Random[I];
        }
        for (int32_t I = 0; I < 256; ++I)
            T.AutoVibratoSine[I] = static_cast<int8_t>(std::lround(-64.0L * sinl(2.0L * std::numbers::pi_v<long double> * I / 256.0L)));
        return T;
    }();
    return Table;
}

// 2 x the waveform's value, or 0 for the waveform numbers 4..7 that select no table.
int32_t WaveValue(int32_t Waveform, int32_t Position) {
    // The position wraps at 64, so callers may pass an unmasked counter; the doubling gives the
    // modulators a peak of 254.
    return Waveform >= 0 && Waveform < 4 ? 2 * Waveforms().Wave[Waveform][Position & 63] : 0;
}

int32_t HighNibble(int32_t Parameter) {
    return (Parameter >> 4) & 15;
}

int32_t LowNibble(int32_t Parameter) {
    return Parameter & 15;
}

// 0..15 for an upper-case hex digit, -1 otherwise.
int32_t HexDigit(char C) {
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

} // namespace

int32_t KelvoXMWaveformValue(int32_t Waveform, int32_t Position) {
    // Unlike WaveValue, returns the raw table value without doubling.
    return Waveform >= 0 && Waveform < 4 ? Waveforms().Wave[Waveform][Position & 63] : 0;
}

int32_t KelvoXMAutoVibratoSine(int32_t Position) {
    return Waveforms().AutoVibratoSine[Position & 255];
}

// The row pass for a cell: it triggers the note on its tick, reads the volume column, and stores
// effect memories or applies one-shot effects. On a row without EDy the note tick is tick 0; with
// EDy it is tick y.
void TKelvoXMChannel::ProcessRowEffects(const TKelvoXMPatternNote& Cell) {
    const int32_t P = Cell.EffectParameter;
    const int32_t X = HighNibble(P);
    const int32_t Y = LowNibble(P);
    // EDy moves the note and the row's one-shot effects to tick y; ED0 behaves as no delay.
    const int32_t Delay = (Cell.Effect == 14 && X == 13) ? Y : 0;
    const bool NoteTick = Delay == Tick;
    TKelvoXMModule& M = *Module;
    // The modulators rebuild these offsets from zero, so last tick's vibrato or tremolo never
    // carries over.
    PeriodOffset = 0;
    VolumeOffset = 0;
    if (NoteTick)
        TriggerNote(Cell);

    const int32_t V = Cell.Volume;
    const int32_t VY = V & 15;
    // Set-volume values 0x10..0x50 map to 0..64; for example, 0x50 gives 64.
    if (V >= 0x10 && V <= 0x50) {
        if (NoteTick)
            Volume = V - 16;
    } else if (V >= 0x80 && V <= 0x8F) {
        // Fine volume slides act once, on the note tick; the continuous slides in 0x60..0x7F run
        // in ProcessTickEffects.
        if (NoteTick)
            Volume -= VY;
    } else if (V >= 0x90 && V <= 0x9F) {
        if (NoteTick)
            Volume += VY;
    } else if (V >= 0xA0 && V <= 0xAF) {
        // Speed and depth are only stored here; the 0xB0 range runs the vibrato itself in the tick
        // pass.
        VibratoSpeed = VY;
    } else if (V >= 0xB0 && V <= 0xBF) {
        VibratoDepth = VY;
    } else if (V >= 0xC0 && V <= 0xCF) {
        // Panning in steps of 16: 0xCF gives 240.
        if (NoteTick)
            Panning = VY << 4;
    } else if (V >= 0xF0 && V <= 0xFF) {
        // Only stored; DoTonePortamento multiplies it by 4, the same as for 3xx.
        TonePortaSpeed = VY;
    }
    // The memories above are taken on every pass; everything below happens only on the note tick.
    if (!NoteTick)
        return;

    // Song flow belongs to the pattern channels; a fading copy never reaches here, and must not.
    const bool OwnsSong = !Background;
    switch (Cell.Effect) {
    case 0:
        // The deltas are computed once per row, and DoArpeggio picks one of them on each tick.
        if (P) {
            ArpeggioDeltas[0] = 0;
            // With linear frequencies, each semitone of x or y is -64 period units, so 037 gives
            // deltas 0, -192 and -448; with Amiga periods, each delta is a difference from the
            // played note's table period.
            if (M.LinearFrequencies) {
                ArpeggioDeltas[1] = -64 * X;
                ArpeggioDeltas[2] = -64 * Y;
            } else {
                const int32_t Base = M.NoteToPeriod(PlayedNote, Finetune);
                ArpeggioDeltas[1] = M.NoteToPeriod(PlayedNote + X, Finetune) - Base;
                ArpeggioDeltas[2] = M.NoteToPeriod(PlayedNote + Y, Finetune) - Base;
            }
        }
        break;
    case 1:
        // A zero parameter keeps the last speed; the slide itself runs per tick at four period
        // units per speed step.
        if (P)
            PortaUpSpeed = P;
        break;
    case 2:
        if (P)
            PortaDownSpeed = P;
        break;
    case 3:
        if (P)
            TonePortaSpeed = P;
        break;
    case 4:
        if (P) {
            VibratoSpeed = X;
            VibratoDepth = Y;
        }
        DoVibrato();
        break;
    case 5:
        if (P)
            VolumeSlideStep = X - Y;
        break;
    case 6:
        if (P)
            VolumeSlideStep = X - Y;
        DoVibrato();
        break;
    case 7:
        if (P) {
            TremoloSpeed = X;
            TremoloDepth = Y;
        }
        break;
    case 8:
        // 8xx sets the panning straight to the full byte, 0..255.
        Panning = P;
        break;
    case 9:
        // The parameter counts in units of 256 frames and goes into the high half, so 910 starts
        // at frame 4096 with zero phase.
        Position = int64_t{P} * 256 << 32;
        break;
    case 10:
        if (P)
            VolumeSlideStep = X - Y;
        break;
    case 11:
        if (OwnsSong) {
            // B keeps a row already chosen by an earlier D on the same row; otherwise the new
            // order starts at row 0.
            M.JumpOrder = P;
            if (!M.JumpPending)
                M.JumpRow = 0;
            M.JumpPending = true;
        }
        break;
    case 12:
        Volume = P;
        break;
    case 13:
        if (OwnsSong) {
            // D goes to the next order unless B already chose one, so B followed by D on one row
            // reaches B's order at D's row.
            if (!M.JumpPending)
                M.JumpOrder = M.Order + 1;
            M.JumpRow = P;
            M.JumpPending = true;
        }
        break;
    case 14:
        switch (X) {
        case 1:
            if (Y)
                FinePortaUpSpeed = Y;
            // Fine slides move the period once, at four units per step, and move the target along
            // with it.
            Period -= 4 * FinePortaUpSpeed;
            TargetPeriod = Period;
            break;
        case 2:
            if (Y)
                FinePortaDownSpeed = Y;
            Period += 4 * FinePortaDownSpeed;
            TargetPeriod = Period;
            break;
        case 3:
            Glissando = Y != 0;
            break;
        case 4:
            VibratoWaveform = Y & 7;
            break;
        case 5:
            // Re-derives the period of the current note under the new finetune before storing it,
            // so the pitch changes at once.
            Period = M.NoteToPeriod(M.PeriodToNote(Period, Finetune), Y);
            Finetune = Y;
            break;
        case 6:
            if (!OwnsSong)
                break;
            // E60 marks the loop start, but not while a loop is running, so the mark cannot move
            // in the middle of a loop.
            if (Y == 0) {
                if (!PatternLoopActive)
                    PatternLoopRow = M.Row;
            } else {
                // The first E6y arms y repeats and each later one counts down; the jump happens
                // while the count stays above zero. With E62 the code jumps, jumps again, then
                // falls through, so the loop body plays three times.
                if (!PatternLoopActive) {
                    PatternLoopCount = Y;
                    PatternLoopActive = true;
                } else {
                    PatternLoopActive = --PatternLoopCount > 0;
                }
                if (PatternLoopActive) {
                    M.JumpOrder = M.Order;
                    M.JumpRow = PatternLoopRow;
                    M.JumpPending = true;
                }
            }
            break;
        case 7:
            TremoloWaveform = Y & 7;
            break;
        case 10:
            if (Y)
                FineVolumeUpStep = Y;
            Volume += FineVolumeUpStep;
            break;
        case 11:
            if (Y)
                FineVolumeDownStep = Y;
            Volume -= FineVolumeDownStep;
            break;
        case 14:
            // The module's row loop reads PatternDelay; fading copies leave it alone.
            if (OwnsSong)
                M.PatternDelay = Y;
            break;
        case 15:
            // EFy picks which parametric macro a Zxx below 0x80 runs.
            ActiveMacro = Y;
            break;
        default:
            break;
        }
        break;
    case 15:
        if (OwnsSong) {
            // Values below 32 set the speed in ticks per row; 32 and above set the tempo.
            if (P < 32)
                M.Speed = static_cast<uint8_t>(P);
            else
                M.Tempo = static_cast<uint8_t>(P);
        }
        break;
    case 16:
        if (OwnsSong)
            M.GlobalVolume = P;
        break;
    case 17:
        // The step is applied in ProcessTickEffects, which clamps the result to 0..64.
        if (P)
            GlobalVolumeSlideStep = X - Y;
        break;
    case 20:
        // K releases both envelopes and the key at once, whatever its parameter.
        VolumeEnvelope.KeyHeld = false;
        PanningEnvelope.KeyHeld = false;
        KeyReleased = true;
        break;
    case 21:
        VolumeEnvelope.SetPosition(P);
        PanningEnvelope.SetPosition(P);
        break;
    case 25:
        if (P)
            PanningSlideStep = X - Y;
        break;
    case 26:
        FilterResonance = P;
        // The history is cleared only when the filter was off, so retuning a running filter keeps
        // its state.
        SetupFilter(!FilterOn);
        break;
    case 27:
        if (P) {
            // In Rxy, x picks the volume change applied at each retrigger and y the interval in
            // ticks.
            RetrigVolumeMode = X;
            RetrigInterval = Y;
        }
        break;
    case 29:
        if (P) {
            TremorOnTicks = X;
            TremorOffTicks = Y;
        }
        DoTremor();
        break;
    case 33:
        // X1y and X2y slide by single period units, a quarter of the step that E1y and E2y use.
        if (X == 1) {
            if (Y)
                ExtraFinePortaUpSpeed = Y;
            Period -= ExtraFinePortaUpSpeed;
            TargetPeriod = Period;
        } else if (X == 2) {
            if (Y)
                ExtraFinePortaDownSpeed = Y;
            Period += ExtraFinePortaDownSpeed;
            TargetPeriod = Period;
        } else if (X == 9) {
            // X9y switches surround on or off, filter-off-on-new-note on or off, and the playback
            // direction, which the mix driver turns into a negated Step.
            switch (Y) {
            case 0:
                Surround = true;
                break;
            case 1:
                Surround = false;
                break;
            case 12:
                FilterOffOnNewNote = false;
                break;
            case 13:
                FilterOffOnNewNote = true;
                break;
            case 14:
                Backward = false;
                break;
            case 15:
                Backward = true;
                break;
            default:
                break;
            }
        }
        break;
    case 35:
    case 37:
        // Both Z forms act on the note tick here and on every later tick in ProcessTickEffects.
        DoMIDIMacro(Cell.Effect, P);
        break;
    default:
        break;
    }
}

// The tick pass: it applies the volume-column slides, vibrato and portamento, and the effect
// column on every tick except the one that triggered the note.
void TKelvoXMChannel::ProcessTickEffects(const TKelvoXMPatternNote& Cell) {
    // A fading copy keeps its slides and modulators only while it sounds.
    if (Background && !Active)
        return;
    const int32_t P = Cell.EffectParameter;
    const int32_t X = HighNibble(P);
    const int32_t Y = LowNibble(P);
    const int32_t Delay = (Cell.Effect == 14 && X == 13) ? Y : 0;
    // A delayed note (y > 0) gets its row pass here, on tick y; fading copies never do.
    if (Delay != 0 && Delay == Tick && !Background)
        ProcessRowEffects(Cell);
    PeriodOffset = 0;
    VolumeOffset = 0;
    const int32_t Counter = Tick;

    const int32_t V = Cell.Volume;
    const int32_t VY = V & 15;
    // Volume-column slides start only once a delayed note has played.
    if (Tick >= Delay) {
        if (V >= 0x60 && V <= 0x6F)
            Volume -= VY;
        else if (V >= 0x70 && V <= 0x7F)
            Volume += VY;
        else if (V >= 0xD0 && V <= 0xDF)
            Panning -= VY;
        else if (V >= 0xE0 && V <= 0xEF)
            Panning += VY;
    }
    if (V >= 0xB0 && V <= 0xBF)
        DoVibrato();
    else if (V >= 0xF0 && V <= 0xFF)
        DoTonePortamento();
    // The note tick has already run the effect column through ProcessRowEffects.
    if (Delay == Tick)
        return;

    switch (Cell.Effect) {
    case 0:
        if (P)
            DoArpeggio();
        break;
    case 1:
        // Porta up lowers the period by four units per speed step and moves the target along with
        // it.
        Period -= 4 * PortaUpSpeed;
        TargetPeriod = Period;
        break;
    case 2:
        Period += 4 * PortaDownSpeed;
        TargetPeriod = Period;
        break;
    case 3:
        DoTonePortamento();
        break;
    case 4:
        DoVibrato();
        break;
    case 5:
        DoTonePortamento();
        DoVolumeSlide();
        break;
    case 6:
        DoVibrato();
        DoVolumeSlide();
        break;
    case 7:
        DoTremolo();
        break;
    case 10:
        DoVolumeSlide();
        break;
    case 14:
        if (X == 9) {
            // E9y retriggers on every tick that is a multiple of y; E90 does nothing.
            if (Y != 0 && Counter % Y == 0)
                TriggerNote(Cell);
        } else if (X == 12) {
            // ECy zeroes the volume on tick y.
            if (Counter == Y)
                Volume = 0;
        }
        break;
    case 17:
        if (!Background)
            Module->GlobalVolume = std::clamp(Module->GlobalVolume + GlobalVolumeSlideStep, 0, 64);
        break;
    case 25:
        Panning += PanningSlideStep;
        break;
    case 27:
        // For example, R26 at speed 6 retriggers on ticks 2 and 4 and takes 2 off the volume each
        // time; tick 0 never reaches here.
        if (RetrigInterval != 0 && Counter % RetrigInterval == 0) {
            TriggerNote(Cell);
            switch (RetrigVolumeMode) {
            case 1:
                Volume -= 1;
                break;
            case 2:
                Volume -= 2;
                break;
            case 3:
                Volume -= 4;
                break;
            case 4:
                Volume -= 8;
                break;
            case 5:
                Volume -= 16;
                break;
            case 6:
                // Mode 6 takes two thirds (48 becomes 32); mode 14 takes one and a half (48
                // becomes 72, which the clamp below cuts to 64).
                Volume = Volume * 2 / 3;
                break;
            case 7:
                Volume /= 2;
                break;
            case 9:
                Volume += 1;
                break;
            case 10:
                Volume += 2;
                break;
            case 11:
                Volume += 4;
                break;
            case 12:
                Volume += 8;
                break;
            case 13:
                Volume += 16;
                break;
            case 14:
                Volume = Volume * 3 / 2;
                break;
            case 15:
                Volume *= 2;
                break;
            default:
                break;
            }
            // Only a sounding voice has its volume clamped when it is mixed: without this, retriggers on a channel
            // with no voice would double the volume on and on, past what an int holds.
            Volume = std::clamp(Volume, 0, 64);
        }
        break;
    case 29:
        DoTremor();
        break;
    case 35:
    case 37:
        DoMIDIMacro(Cell.Effect, P);
        break;
    default:
        break;
    }
}

void TKelvoXMChannel::DoArpeggio() {
    // Tick 0 uses delta 0 (the played note), tick 1 the x delta and tick 2 the y delta, then the
    // cycle repeats, so tick 4 uses x; the guard keeps a negative tick inside the array.
    const int32_t Counter = Tick % 3;
    PeriodOffset += ArpeggioDeltas[Counter < 0 ? Counter + 3 : Counter];
}

void TKelvoXMChannel::DoVibrato() {
    const int32_t S = WaveValue(VibratoWaveform, VibratoPosition);
    // The doubled wave value times depth, shifted by 7 and scaled to period units: the sine peak
    // 254 at depth 8 gives (2032 >> 7) * 4 = 60.
    PeriodOffset += ((S * VibratoDepth) >> 7) * 4;
    // The position advances only when vibrato runs, so it keeps its phase between rows.
    VibratoPosition = (VibratoPosition + VibratoSpeed) & 63;
}

void TKelvoXMChannel::DoTremolo() {
    const int32_t S = WaveValue(TremoloWaveform, TremoloPosition);
    // Tremolo shifts by 6, not 7: the peak 254 at depth 4 gives 15, taken off or added to the
    // 0..64 volume.
    VolumeOffset += (S * TremoloDepth) >> 6;
    TremoloPosition = (TremoloPosition + TremoloSpeed) & 63;
}

void TKelvoXMChannel::DoTremor() {
    // The voice sounds for x ticks, then is silent for y. With T32, counters 0..2 are audible and
    // 3..4 silent, then the counter returns to 0; an empty cycle does nothing.
    const int32_t Cycle = TremorOnTicks + TremorOffTicks;
    if (Cycle <= 0)
        return;
    // Muting goes through VolumeOffset, so Volume itself survives the silent phase.
    if (TremorCounter >= TremorOnTicks)
        VolumeOffset -= Volume;
    TremorCounter = (TremorCounter + 1) % Cycle;
}

void TKelvoXMChannel::DoVolumeSlide() {
    Volume += VolumeSlideStep;
}

// Moves Period towards TargetPeriod by four units per speed step without passing it.
void TKelvoXMChannel::DoTonePortamento() {
    const int32_t T = TargetPeriod;
    const int32_t Speed = 4 * TonePortaSpeed;
    if (Period == T)
        return;
    // With glissando, each step also stops at the neighbouring note's period, so the slide moves
    // at most one note per tick; the note is read before the move.
    const int32_t Note = Glissando ? Module->PeriodToNote(Period, Finetune) : 0;
    if (Period < T) {
        Period = std::min(Period + Speed, T);
        if (Glissando)
            Period = std::min(Period, Module->NoteToPeriod(Note - 1, Finetune));
    } else {
        Period = std::max(Period - Speed, T);
        if (Glissando)
            Period = std::max(Period, Module->NoteToPeriod(Note + 1, Finetune));
    }
}

// Instrument auto-vibrato adds to PeriodOffset on each tick, with a sweep that fades the depth in
// after the note starts.
void TKelvoXMChannel::DoAutoVibrato() {
    if (!Instrument)
        return;
    const int32_t Q = AutoVibratoPosition & 255;
    int32_t V = 0;
    switch (Instrument->VibratoType) {
    case 0:
        V = KelvoXMAutoVibratoSine(Q);
        break;
    case 1:
        // Square: +64 for the first half of the cycle, -64 for the second.
        V = Q < 128 ? 64 : -64;
        break;
    case 2:
        // The position is read as a signed byte, negated and halved: position 64 gives -32 and
        // position 192 gives 32.
        V = -static_cast<int32_t>(static_cast<int8_t>(Q)) >> 1;
        break;
    case 3:
        // The opposite ramp: position 64 gives 32 and position 192 gives -32.
        V = -static_cast<int32_t>(static_cast<int8_t>(-Q)) >> 1;
        break;
    default:
        break;
    }
    // At full sweep, V = 64 at depth 8 gives 512 >> 6 = 8 period units.
    int64_t Offset = int64_t{V} * Instrument->VibratoDepth;
    const int32_t Sweep = Instrument->VibratoSweep;
    if (Sweep != 0) {
        // The counter before this tick's increment scales the offset. From 0 with sweep 4 the
        // factors run 0, 1/4, 2/4, 3/4, then 1; after key release the counter stops growing.
        const int64_t E = AutoVibratoSweep;
        if (!KeyReleased)
            ++AutoVibratoSweep;
        Offset = E * Offset / Sweep;
        if (AutoVibratoSweep > Sweep)
            AutoVibratoSweep = Sweep;
    }
    PeriodOffset += static_cast<int32_t>(Offset >> 6);
    AutoVibratoPosition = (AutoVibratoPosition + Instrument->VibratoRate) & 255;
}

// Takes coefficients for the clamped cutoff and resonance from the player's table; without a
// player, or in a mode other than 0 or 1, the old coefficients stay. FilterOn is set in every
// case.
void TKelvoXMChannel::SetupFilter(bool ClearHistory) {
    FilterCutoff = std::clamp(FilterCutoff, 0, 127);
    FilterResonance = std::clamp(FilterResonance, 0, 127);
    if (Module && Module->Player && (FilterMode == 0 || FilterMode == 1)) {
        const TKelvoXMFilterCoef& Coef = Module->Player->FilterCoefs[FilterResonance][FilterCutoff];
        // High-pass uses the complement of the low-pass a0, with the same feedback terms.
        FilterA = FilterMode == 0 ? Coef.A : 4096 - Coef.A;
        FilterB = Coef.B;
        FilterC = Coef.C;
    }
    if (ClearHistory) {
        FilterHistoryLeft[0] = FilterHistoryLeft[1] = 0;
        FilterHistoryRight[0] = FilterHistoryRight[1] = 0;
    }
    FilterOn = true;
}

void TKelvoXMChannel::DoMIDIMacro(int32_t Effect, int32_t Parameter) {
    const bool Smooth = Effect == 37;
    const TKelvoXMMIDIConfig& Config = Module->MIDIConfig;
    // Parameters 0x80..0xFF select a fixed macro, passed 0 as its z; below 0x80, the parametric
    // macro chosen by EFy gets the parameter.
    if (Parameter >= 0x80)
        ParseMIDIMacro(Config.Fixed[(Parameter - 0x80) & 127], 0, Smooth);
    else
        ParseMIDIMacro(Config.Parametric[ActiveMacro & 15], Parameter, Smooth);
}

void TKelvoXMChannel::ParseMIDIMacro(const TKelvoXMMIDIString& Text, int32_t Parameter, bool Smooth) {
    auto IsF = [](char C) { return C == 'F' || C == 'f'; };
    // Only macros that begin with F0F0 (F in either case) are filter commands; anything else is
    // ignored.
    if (!IsF(Text[0]) || Text[1] != '0' || !IsF(Text[2]) || Text[3] != '0')
        return;
    const int32_t High = HexDigit(Text[4]);
    if (High < 0)
        return;
    const int32_t Low = HexDigit(Text[5]);
    // A missing or invalid low digit counts as 0, but an invalid first digit drops the macro.
    const int32_t Command = High * 16 + std::max(Low, 0);
    int32_t Value;
    // 'z' takes the effect parameter; otherwise the value is two hex digits, and each invalid one
    // counts as 0.
    if (Text[6] == 'Z' || Text[6] == 'z')
        Value = Parameter;
    else
        Value = std::max(HexDigit(Text[6]), 0) * 16 + std::max(HexDigit(Text[7]), 0);

    // A smooth macro moves from the row's starting value to the target over the row, reaching it on the
    // last tick; without ticks to spread over, it lands on the target at once.
    auto Approach = [&](int32_t Current) {
        if (!Smooth)
            return Value;
        const int32_t Speed = Module->Speed;
        // Tick 0 records the start and the per-tick step, and later ticks reuse them: from 20 to
        // 80 at speed 6 the step is 10, giving 30 on tick 0 and 80 on tick 5.
        if (Tick == 0) {
            SmoothStart = Current;
            SmoothStep = Speed != 0 ? static_cast<float>(Value - Current) / static_cast<float>(Speed) : 0.0f;
        }
        if (Speed == 0)
            return Value;
        const float Next = static_cast<float>(Tick + 1) * SmoothStep + static_cast<float>(SmoothStart);
        // Clamped before conversion so the float always fits an int32_t.
        return static_cast<int32_t>(std::nearbyint(std::clamp(Next, -1e6f, 1e6f)));
    };

    switch (Command) {
    case 0: {
        const int32_t OldCutoff = FilterCutoff;
        // A value of 128 or more leaves the cutoff unchanged but still refreshes the filter.
        if (Value < 128)
            FilterCutoff = Approach(FilterCutoff);
        const bool Mono = Module->Player && Module->Player->Channels == 1;
        // When the volume is below 1, the cutoff moved by more than 15, the filter is on and the
        // ramp volumes are nonzero (left only on mono output), the coefficients are left
        // unchanged.
        if (Volume < 1 && std::abs(FilterCutoff - OldCutoff) > 15 && FilterOn && RampVolumeLeft != 0 &&
            (RampVolumeRight != 0 || Mono))
            break;
        SetupFilter(!FilterOn);
        break;
    }
    case 1:
        if (Value < 128)
            FilterResonance = Approach(FilterResonance);
        SetupFilter(!FilterOn);
        break;
    case 2:
        // Values 0..15 select low-pass and 16..31 high-pass; higher values are ignored.
        if (Value > 31)
            break;
        FilterMode = Value / 16;
        SetupFilter(!FilterOn);
        break;
    default:
        break;
    }
}
