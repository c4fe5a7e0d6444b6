/*
 * Sets up and resets the song. The constructor builds the three 256-channel sets and then calls
 * Clear. Clear empties the song data and resets the order settings to speed 6 and tempo 125. It
 * then calls Restart, which resets playback state from those initial values, and finally reloads
 * the default MIDI macros. Restart can also be called by itself to replay the song.
 */
#include "tracker/KelvoXMModule.h"

#include <algorithm>
#include <cstring>

#include "tracker/KelvoXMSupport.h"

// The channels must exist before Clear runs, because Clear and Restart dereference all 768 of
// them. The two flags tell the pattern set apart from the two background sets.
TKelvoXMModule::TKelvoXMModule(TKelvoXM* Player) : Player(Player) {
    for (int32_t I = 0; I < 256; ++I) {
        PatternChannels[I] = std::make_unique<TKelvoXMChannel>(this, I, false, false);
        BackgroundChannelsA[I] = std::make_unique<TKelvoXMChannel>(this, I, true, false);
        BackgroundChannelsB[I] = std::make_unique<TKelvoXMChannel>(this, I, true, true);
    }
    Clear();
}

TKelvoXMModule::~TKelvoXMModule() {
    Clear();
}

void TKelvoXMModule::Clear() {
    GlobalVolume = 64;
    DeclickLeft = 0;
    DeclickRight = 0;
    Name.clear();
    Comment.clear();
    for (auto& Instrument : Instruments)
        Instrument.reset();
    for (TKelvoXMPattern& Pattern : Patterns)
        Pattern.Clear();
    // Only the bus assignments are reset here, so each channel keeps its Name and DefaultPanning.
    for (TKelvoXMChannels* Set : {&PatternChannels, &BackgroundChannelsA, &BackgroundChannelsB})
        for (auto& Channel : *Set) {
            Channel->EffectBus = 0;
            Channel->BusNumber = 0;
        }
    EQFXData.Clear();
    MODUData.Clear();
    for (TKelvoXMStream& Stream : FXData)
        Stream.Clear();
    for (auto& Chain : Chains)
        Chain.reset();
    std::memset(Orders, 0, sizeof(Orders));
    InitialSpeed = 6;
    InitialTempo = 125;
    OrderCount = 0;
    RestartPosition = 0;
    LinearFrequencies = true;
    WideCutoff = false;
    // Restart runs after InitialSpeed and InitialTempo are reset, so Speed, Tempo and TickCounter
    // start at 6 and 125.
    Restart();
    Loaded = false;
    SetDefaultMIDIMacros();
}

void TKelvoXMModule::SetMIDIMacro(TKelvoXMMIDIString& Dest, const std::string& Text) {
    // Dest is a reference to an array, so sizeof(Dest) is 32. A 40-character text keeps its first
    // 32 characters and gets no terminating zero.
    std::memset(Dest, 0, sizeof(Dest));
    std::memcpy(Dest, Text.data(), std::min(Text.size(), sizeof(Dest)));
}

void TKelvoXMModule::SetDefaultMIDIMacros() {
    std::memset(&MIDIConfig, 0, sizeof(MIDIConfig));
    SetMIDIMacro(MIDIConfig.Global[0], "FF");
    SetMIDIMacro(MIDIConfig.Global[1], "FC");
    SetMIDIMacro(MIDIConfig.Global[3], "9c n v");
    SetMIDIMacro(MIDIConfig.Global[4], "9c n 0");
    SetMIDIMacro(MIDIConfig.Global[8], "Cc p");
    SetMIDIMacro(MIDIConfig.Parametric[0], "F0F000z");
    // Z80..Z8F set the filter resonance in 16 steps of 8.
    for (int32_t I = 0; I < 16; ++I)
        SetMIDIMacro(MIDIConfig.Fixed[I], "F0F001" + XMByteToHex(static_cast<uint8_t>(8 * I)));
    // Defaults do not count as a loaded configuration.
    MIDIConfigLoaded = false;
}

void TKelvoXMModule::Restart() {
    for (auto& Chain : Chains)
        if (Chain)
            Chain->ResetItems();
    for (int32_t I = 0; I < 256; ++I) {
        PatternChannels[I]->Reset();
        BackgroundChannelsA[I]->Reset();
        BackgroundChannelsB[I]->Reset();
    }
    // A second play sounds like the first: the global volume and the declick tail a pass left behind go too.
    GlobalVolume = 64;
    DeclickLeft = 0;
    DeclickRight = 0;
    Speed = InitialSpeed;
    Tempo = InitialTempo;
    // The first tick then starts a row.
    TickCounter = InitialSpeed;
    PatternDelay = 0;
    SongEnded = false;
    Order = 0;
    Row = 0;
    JumpOrder = 0;
    JumpRow = 0;
    // Clearing the pending jump stops a jump from a previous pass from taking effect on the first
    // row.
    JumpPending = false;
}
