#pragma once
// The song: instruments and patterns, the order list and song settings, three sets of 256 channels, the
// MIDI macro configuration, up to 256 effect buses and the raw payloads of extension chunks that are
// carried from loading to saving unread. The sequencer keeps its playback state here.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tracker/KelvoXMAudioProcessChain.h"
#include "tracker/KelvoXMChannel.h"
#include "tracker/KelvoXMInstrument.h"
#include "tracker/KelvoXMMIDIConfig.h"
#include "tracker/KelvoXMPattern.h"
#include "tracker/KelvoXMStream.h"

class TKelvoXM;

// Indexed by instrument number 1..255; slot 0 always stays empty.
using TKelvoXMInstruments = std::array<std::unique_ptr<TKelvoXMInstrument>, 256>;
using TKelvoXMChannels = std::array<std::unique_ptr<TKelvoXMChannel>, 256>;
using TKelvoXMPatterns = std::array<TKelvoXMPattern, 256>;
using TKelvoXMPatternOrder = uint8_t[256];

// Periods: Amiga table, 8 entries per semitone from C with finetune -128 upward (entry 8 is C, finetune 0).
extern const uint16_t KelvoXMAmigaPeriods[104];
// Linear frequency table: entry i = floor(8363 x 2^((4608 - i) / 768)), built once on first use.
const std::array<uint32_t, 768>& KelvoXMLinearFrequencies();

class TKelvoXMModule {
public:
    // Throws std::bad_alloc when memory runs out.
    explicit TKelvoXMModule(TKelvoXM* Player);
    virtual ~TKelvoXMModule();
    TKelvoXMModule(const TKelvoXMModule&) = delete;
    TKelvoXMModule& operator=(const TKelvoXMModule&) = delete;

    // Back to an empty song. Keeps ChannelCount, MixVolume, the ramp lengths, the player's copies (rate,
    // buffer frames, tick length) and each channel's Name and DefaultPanning.
    void Clear();
    // Stores up to 32 characters, zero-filled; a longer text is cut.
    static void SetMIDIMacro(TKelvoXMMIDIString& Dest, const std::string& Text);
    void SetDefaultMIDIMacros();

    // Loading (XM, else MOD) and saving as XM.
    bool LoadModule(const void* Data, uint32_t Size);
    bool LoadModuleFromStream(TKelvoXMStream& Stream);
    bool LoadFromFile(const std::string& FileName);
    bool SaveToStream(TKelvoXMStream& Stream, int32_t Quality);
    bool SaveToFile(const std::string& FileName, int32_t Quality);

    // Sequencer.
    void Restart();
    void ProcessTick();
    // Notes count from 0 = C of the lowest octave; finetune -128..127.
    int32_t NoteToPeriod(int32_t Note, int32_t Finetune) const;
    int32_t PeriodToNote(int32_t Period, int32_t Finetune) const;
    int32_t PeriodToFrequency(int32_t Period) const;
    // The row search of a row step, and the fresh start of a song that loops back to order 0.
    void FindRow();
    void RestartFromTop();
    void RestAtSongEnd();

    TKelvoXM* Player = nullptr; // not owned
    std::string Name;
    std::string Comment;
    TKelvoXMInstruments Instruments;
    TKelvoXMChannels PatternChannels;
    TKelvoXMChannels BackgroundChannelsA;
    TKelvoXMChannels BackgroundChannelsB;
    TKelvoXMPatterns Patterns;
    TKelvoXMPatternOrder Orders = {};
    int32_t GlobalVolume = 64;
    int32_t MixVolume = 128;
    int32_t TickCounter = 0;
    int32_t PatternDelay = 0;
    uint8_t Speed = 6;
    uint8_t Tempo = 125;
    uint8_t InitialSpeed = 6;
    uint8_t InitialTempo = 125;
    int32_t JumpOrder = 0;
    int32_t JumpRow = 0;
    bool SongEnded = false;
    bool JumpPending = false;
    int32_t SampleRate = 0;
    int32_t Order = 0;
    int32_t Row = 0;
    int32_t CurrentPattern = 0;
    int32_t OrderCount = 0;
    int32_t RestartPosition = 0;
    bool LinearFrequencies = true;
    bool WideCutoff = false;
    int32_t ChannelCount = 0;
    bool Loaded = false;
    int32_t DeclickLeft = 0;
    int32_t DeclickRight = 0;
    int32_t TickLength = 0;
    TKelvoXMMIDIConfig MIDIConfig = {};
    bool MIDIConfigLoaded = false;
    int32_t RampFrames = 128;
    int32_t FadeRampFrames = 128;
    int32_t BufferFrames = 0;
    TKelvoXMStream EQFXData;
    TKelvoXMStream MODUData;
    TKelvoXMStream FXData[100];        // "FX00".."FX99"
    TKelvoXMAudioProcessChains Chains; // by bus number; nothing in the program fills them (AudioProcessChains)
};
