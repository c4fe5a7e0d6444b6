// MOD loader: the Amiga module format and its multi-channel variants, read into the XM-like model (one
// instrument per MOD sample, 64-row patterns, notes from Amiga periods, Amiga frequencies).
//
// A MOD file carries no pattern count, so the loader derives it from the order list and the file size
// and accepts the file only when header, patterns and sample data add up to the size exactly. That check
// comes before anything is allocated, so patterns and samples never claim more than the file holds.
#include <algorithm>
#include <cstring>
#include <memory>

#include "tracker/KelvoXMModule.h"
#include "tracker/KelvoXMModuleIO.h"
#include "tracker/KelvoXMSampleCoding.h"

namespace {

constexpr uint16_t MODPeriods[60] = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906, 856, 808, 762, 720, 678, 640, 604, 570,
    538,  508,  480,  453,  428,  404,  381,  360,  339,  320,  302, 285, 269, 254, 240, 226, 214, 202, 190, 180,
    170,  160,  151,  143,  135,  127,  120,  113,  107,  101,  95,  90,  85,  80,  75,  71,  67,  63,  60,  56,
};

constexpr uint32_t HeaderSize31 = 1084;
constexpr uint32_t HeaderSize15 = 600;
constexpr int32_t RowsPerPattern = 64;

uint16_t BE16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] << 8 | P[1]);
}

int32_t Digit(uint8_t C) {
    return static_cast<int32_t>(C) - '0';
}

} // namespace

int32_t MODTagChannels(const uint8_t Tag[4]) {
    // The tag is a text that ends at its first zero byte.
    char T[5] = {};
    std::memcpy(T, Tag, 4);
    const auto Is = [&](const char* S) { return std::strcmp(T, S) == 0; };
    const auto Starts = [&](const char* S, size_t N) { return std::strncmp(T, S, N) == 0 && std::strlen(T) == 4; };
    if (Is("M.K.") || Is("M!K!") || Is("M&K!") || Is("N.T."))
        return 4;
    if (Is("OCTA") || Is("OKTA") || Is("CD81") || Is("WOW!"))
        return 8;
    const auto* U = reinterpret_cast<const uint8_t*>(T);
    if (Starts("TDZ", 3) || Starts("FLT", 3) || Starts("EXO", 3))
        return Digit(U[3]);
    if (std::strlen(T) == 4 && std::strcmp(T + 1, "CHN") == 0)
        return Digit(U[0]);
    if (std::strlen(T) == 4 && (std::strcmp(T + 2, "CN") == 0 || std::strcmp(T + 2, "CH") == 0))
        return 10 * Digit(U[0]) + Digit(U[1]);
    if (Starts("EX", 2))
        return 10 * Digit(U[2]) + Digit(U[3]);
    return 0;
}

int32_t MODPeriodToNote(uint32_t Period) {
    if (Period == 0)
        return 0;
    for (int32_t K = 0; K < 60; ++K)
        if (MODPeriods[K] <= Period)
            return 25 + K;
    return 0;
}

int32_t ConvertMODFinetune(int32_t Value) {
    const int32_t V = std::clamp(Value, 0, 15);
    return (V < 8 ? V : V - 16) * 16;
}

bool LoadMOD(TKelvoXMModule& Module, TKelvoXMImageReader& Reader) {
    Reader.Position = 0;
    uint8_t H[HeaderSize31];
    Reader.ReadData(H, HeaderSize31);
    if (H[1080] == 'P' && H[1081] == 'P')
        return false;
    int32_t Channels = MODTagChannels(H + 1080);
    const bool Layout15 = Channels == 0;
    // A tag naming a count the module cannot hold (channels are a byte) is not a MOD this loader reads.
    if (Channels < 0 || Channels > 255) {
        Module.Clear();
        return false;
    }
    int32_t SampleCount = 31;
    uint32_t HeaderSize = HeaderSize31;
    int32_t SongLengthAt = 950;
    if (Layout15) {
        Channels = 4;
        SampleCount = 15;
        HeaderSize = HeaderSize15;
        SongLengthAt = 470;
        // The 600-byte header is the first 600 bytes already read; zero the rest as a short read would.
        std::memset(H + HeaderSize15, 0, HeaderSize31 - HeaderSize15);
    }
    const auto* End = static_cast<const uint8_t*>(std::memchr(H, 0, 20));
    Module.Name.assign(reinterpret_cast<const char*>(H), End ? static_cast<size_t>(End - H) : 20);
    Module.OrderCount = H[SongLengthAt];
    Module.RestartPosition = H[SongLengthAt + 1];
    std::memcpy(Module.Orders, H + SongLengthAt + 2, 128);
    if (Module.RestartPosition > Module.OrderCount)
        Module.RestartPosition = 0;

    // Sizes first: nothing is allocated until the file proves to hold what the header describes.
    uint64_t Total = 0;
    for (int32_t I = 0; I < SampleCount; ++I)
        Total += 2ull * BE16(H + 20 + 30 * I + 22);
    uint32_t D = 1;
    for (int32_t K = 0; K < 128; ++K)
        if (Module.Orders[K] <= 127)
            D = std::max<uint32_t>(D, Module.Orders[K] + 1u);
    const uint64_t Size = Reader.Size;
    if (Channels == 4 && HeaderSize + D * 2048ull + Total == Size)
        Channels = 8;
    const int64_t Spare = static_cast<int64_t>(Size) - HeaderSize - static_cast<int64_t>(Total);
    auto E = static_cast<uint32_t>(static_cast<int32_t>(Spare / (Channels * 256)));
    if (Layout15 || (E > 64 && D <= 64))
        E = D;
    uint32_t PatternCount = D;
    if (D > E && D > 64 && std::memcmp(H + 1080, "M!K!", 4) != 0 && !Layout15)
        PatternCount = E;
    PatternCount = std::min<uint32_t>(PatternCount, 128);
    if (HeaderSize + static_cast<uint64_t>(PatternCount) * Channels * 256 + Total != Size) {
        Module.Clear();
        return false;
    }

    for (int32_t I = 1; I <= SampleCount; ++I) {
        const uint8_t* S = H + 20 + 30 * (I - 1);
        auto& Slot = Module.Instruments[static_cast<size_t>(I)];
        if (!Slot)
            Slot = std::make_unique<TKelvoXMInstrument>();
        TKelvoXMInstrument& Instrument = *Slot;
        Instrument.Clear();
        Instrument.FadeOut = 65536;
        Instrument.VolumeEnvelope.Enabled = false;
        Instrument.PanningEnvelope.Enabled = false;
        Instrument.VibratoRate = 0;
        Instrument.Samples[0] = std::make_unique<TKelvoXMSample>();
        TKelvoXMSample& Sample = *Instrument.Samples[0];
        Sample.Bits = 8;
        Sample.Channels = 1;
        Sample.Length = 2 * BE16(S + 22);
        Sample.LoopStart = 2 * BE16(S + 26);
        Sample.LoopLength = 2 * BE16(S + 28);
        Sample.Loop = false;
        Sample.Finetune = ConvertMODFinetune(S[24]);
        Sample.Volume = S[25];
        Sample.Panning = 128;
        Sample.HasPanning = false;
    }

    for (int32_t Group = 0; Group < Channels / 4; ++Group) {
        static constexpr int32_t Sides[4] = {0, 255, 255, 0};
        for (int32_t C = 0; C < 4; ++C)
            Module.PatternChannels[static_cast<size_t>(4 * Group + C)]->DefaultPanning = Sides[C];
    }

    Reader.Position = HeaderSize;
    for (uint32_t P = 0; P < PatternCount; ++P) {
        TKelvoXMPattern& Pattern = Module.Patterns[P];
        Pattern.Resize(RowsPerPattern, static_cast<uint8_t>(Channels));
        for (int32_t R = 0; R < RowsPerPattern; ++R)
            for (int32_t C = 0; C < Channels; ++C) {
                uint8_t B[4];
                Reader.ReadData(B, 4);
                TKelvoXMPatternNote Cell;
                Cell.Note = MODPeriodToNote(static_cast<uint32_t>((B[0] & 0x0F) << 8 | B[1]));
                Cell.Instrument = (B[0] & 0xF0) | B[2] >> 4;
                Cell.Effect = B[2] & 0x0F;
                Cell.EffectParameter = B[3];
                Pattern.SetNote(R, C, Cell);
            }
    }

    for (int32_t I = 1; I <= SampleCount; ++I) {
        TKelvoXMSample& Sample = *Module.Instruments[static_cast<size_t>(I)]->Samples[0];
        if (Sample.Length <= 1)
            continue;
        if (Sample.LoopStart > Sample.Length) {
            Sample.LoopStart = 0;
            Sample.LoopLength = 0;
        }
        if (Sample.LoopStart + Sample.LoopLength > Sample.Length) {
            Sample.LoopLength = std::max(Sample.Length - Sample.LoopStart, 2);
        }
        // A loop of one word is the MOD way of saying "no loop".
        Sample.Loop = Sample.LoopLength > 2;
        const uint32_t Start = Reader.Position;
        uint8_t Tag[4];
        Reader.ReadData(Tag, 4);
        if (std::memcmp(Tag, "DPCM", 4) == 0) {
            DecodeDPCM4(Reader, Sample.Length, Sample);
        } else {
            Reader.Position = Start;
            Sample.AllocateUnfilled(Sample.Length);
            uint32_t Present = 0;
            const uint8_t* In = Reader.Take(static_cast<uint32_t>(Sample.Length), Present);
            for (uint32_t V = 0; V < Present; ++V)
                Sample.Data[V] = static_cast<int8_t>(In[V]) * 256;
            // A file cut short leaves the rest silent.
            std::fill(Sample.Data + Present, Sample.Data + Sample.Length, 0);
        }
        Sample.FixupLoopGuards();
    }

    Module.ChannelCount = Channels;
    Module.LinearFrequencies = false;
    Module.Loaded = true;
    return true;
}
