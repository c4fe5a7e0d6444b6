// XM writer: the module as an XM 1.04 file with its extension chunks, optionally packing 8-bit mono
// samples as 4-bit DPCM.
//
// The writer produces only files that the loader reads back to the same module for every field the
// format carries: cells that the plain five-byte form would misread (notes of 128 and above) go in the
// flagged form, a ping-pong flag without a loop is not turned into a loop, pattern names stay within the
// chunk size the loader accepts, and a count or size that its field cannot hold (a pattern of more than
// 65535 packed bytes or rows, more than 255 channels) fails the save instead of being cut.
#include <algorithm>
#include <cstring>
#include <vector>

#include "tracker/KelvoXMModule.h"
#include "tracker/KelvoXMModuleIO.h"
#include "tracker/KelvoXMSampleCoding.h"

namespace {

constexpr int32_t HeaderSize = 336;
constexpr int32_t InstrumentHeaderSize = 29;
constexpr int32_t InstrumentExtensionSize = 214;
constexpr int32_t SampleHeaderSize = 40;
constexpr uint32_t MaxSampleBytes = 0x40000000;
constexpr int32_t NoPacking = 100;

void Put16(uint8_t* P, uint32_t V) {
    P[0] = static_cast<uint8_t>(V);
    P[1] = static_cast<uint8_t>(V >> 8);
}

void Put32(uint8_t* P, uint32_t V) {
    Put16(P, V);
    Put16(P + 2, V >> 16);
}

void PutText(uint8_t* P, const std::string& Text, size_t Max) {
    std::memcpy(P, Text.data(), std::min(Text.size(), Max));
}

bool WriteAll(TKelvoXMStream& Stream, const void* Data, int32_t Count) {
    return Stream.Write(Data, Count) == Count;
}

// Packs one pattern row by row over Channels columns. False when the packed data or the row count does not
// fit the header's 16-bit fields.
bool WriteXMPattern(TKelvoXMStream& Stream, const TKelvoXMPattern& Pattern, int32_t Channels) {
    if (Pattern.Rows > 0xFFFF)
        return false;
    std::vector<uint8_t> Packed;
    if (!Pattern.IsEmpty()) {
        const auto WritePatternByte = [&](int32_t Value) { Packed.push_back(static_cast<uint8_t>(Value)); };
        // Rows beyond the stored cells are empty; IsEmpty is false, so the pattern holds at most 256 rows.
        for (int32_t R = 0; R < Pattern.Rows; ++R)
            for (int32_t C = 0; C < Channels; ++C) {
                const TKelvoXMPatternNote Cell = C < Pattern.Channels ? Pattern.GetNote(R, C) : TKelvoXMPatternNote{};
                const uint8_t Note = static_cast<uint8_t>(Cell.Note);
                // 255 reads back as no instrument, and volume bytes below 16 do nothing.
                const uint8_t Instrument =
                    static_cast<uint8_t>(Cell.Instrument) == 255 ? 0 : static_cast<uint8_t>(Cell.Instrument);
                const uint8_t Volume = static_cast<uint8_t>(Cell.Volume) > 15 ? static_cast<uint8_t>(Cell.Volume) : 0;
                const auto Effect = static_cast<uint8_t>(Cell.Effect);
                const auto Parameter = static_cast<uint8_t>(Cell.EffectParameter);
                // A first byte with bit 7 set reads as flags, so the plain form only takes notes below 128.
                if (Note != 0 && Note < 128 && Instrument != 0 && Volume != 0 && (Effect != 0 || Parameter != 0)) {
                    for (uint8_t B : {Note, Instrument, Volume, Effect, Parameter})
                        WritePatternByte(B);
                    continue;
                }
                WritePatternByte(0x80 | (Note != 0) | (Instrument != 0) << 1 | (Volume != 0) << 2 | (Effect != 0) << 3 |
                                 (Parameter != 0) << 4);
                for (uint8_t B : {Note, Instrument, Volume, Effect, Parameter})
                    if (B != 0)
                        WritePatternByte(B);
            }
    }
    if (Packed.size() > 0xFFFF)
        return false;
    uint8_t H[9] = {};
    Put32(H, 9);
    Put16(H + 5, static_cast<uint32_t>(Pattern.Rows));
    Put16(H + 7, static_cast<uint32_t>(Packed.size()));
    return WriteAll(Stream, H, 9) && WriteAll(Stream, Packed.data(), static_cast<int32_t>(Packed.size()));
}

void PutEnvelope(uint8_t* X, const TKelvoXMEnvelope& Envelope, int32_t Which) {
    for (int32_t K = 0; K < KelvoXMEnvelopeMaxPoints; ++K) {
        Put16(X + 100 + 48 * Which + 4 * K, static_cast<uint32_t>(Envelope.Points[K].Tick));
        Put16(X + 102 + 48 * Which + 4 * K, static_cast<uint32_t>(Envelope.Points[K].Value));
    }
    X[196 + Which] = static_cast<uint8_t>(std::clamp(Envelope.PointCount, 0, KelvoXMEnvelopeMaxPoints));
    X[198 + 3 * Which] = static_cast<uint8_t>(Envelope.SustainPoint);
    X[199 + 3 * Which] = static_cast<uint8_t>(Envelope.LoopStart);
    X[200 + 3 * Which] = static_cast<uint8_t>(Envelope.LoopEnd);
    X[204 + Which] = static_cast<uint8_t>(Envelope.Enabled | Envelope.SustainEnabled << 1 | Envelope.LoopEnabled << 2);
}

// The sample's values as loaded, with the frames a loop guard covers read from their kept copies, and one
// more value after the last (the DPCM encoder's odd-count nibble).
std::vector<int32_t> SampleValues(const TKelvoXMSample& Sample) {
    const int64_t Count = static_cast<int64_t>(Sample.Length) * Sample.Channels;
    std::vector<int32_t> Values(static_cast<size_t>(Count) + 1);
    for (int64_t I = 0; I < Count; ++I)
        Values[static_cast<size_t>(I)] = Sample.OriginalValue(static_cast<int32_t>(I));
    if (Count > 0)
        Values[static_cast<size_t>(Count)] = Values[static_cast<size_t>(Count - 1)];
    return Values;
}

bool SampleHasValues(const TKelvoXMSample& Sample) {
    return Sample.Data && Sample.Length > 0 &&
           static_cast<int64_t>(Sample.Length) * Sample.Channels <= Sample.ValueCount;
}

} // namespace

bool TKelvoXMModule::SaveToStream(TKelvoXMStream& Stream, int32_t Quality) {
    Stream.Clear();
    if (ChannelCount < 0 || ChannelCount > 255 || OrderCount < 0 || OrderCount > 0xFFFF || RestartPosition < 0 ||
        RestartPosition > 0xFFFF)
        return false;
    int32_t PatternCount = 0;
    for (int32_t P = 255; P >= 0; --P)
        if (Patterns[static_cast<size_t>(P)].Rows > 0) {
            PatternCount = P + 1;
            break;
        }
    int32_t InstrumentCount = 0;
    for (int32_t I = 255; I >= 1; --I)
        if (Instruments[static_cast<size_t>(I)]) {
            InstrumentCount = I;
            break;
        }

    uint8_t H[HeaderSize] = {};
    std::memcpy(H, "Extended Module: ", 17);
    PutText(H + 17, Name, 20);
    H[37] = 0x1A;
    std::memcpy(H + 38, "FastTracker v2.00   ", 20);
    Put16(H + 58, 0x0104);
    Put32(H + 60, HeaderSize - 60);
    Put16(H + 64, static_cast<uint32_t>(OrderCount));
    Put16(H + 66, static_cast<uint32_t>(RestartPosition));
    Put16(H + 68, static_cast<uint32_t>(ChannelCount));
    Put16(H + 70, static_cast<uint32_t>(PatternCount));
    Put16(H + 72, static_cast<uint32_t>(InstrumentCount));
    Put16(H + 74, (LinearFrequencies ? 0x0001u : 0u) | (WideCutoff ? 0x1000u : 0u));
    Put16(H + 76, InitialSpeed);
    Put16(H + 78, InitialTempo);
    std::memcpy(H + 80, Orders, 256);
    if (!WriteAll(Stream, H, HeaderSize))
        return false;

    for (int32_t P = 0; P < PatternCount; ++P)
        if (!WriteXMPattern(Stream, Patterns[static_cast<size_t>(P)], ChannelCount))
            return false;

    TKelvoXMDPCM4Encoder Encoder;
    for (int32_t I = 1; I <= InstrumentCount; ++I) {
        TKelvoXMInstrument* Instrument = Instruments[static_cast<size_t>(I)].get();
        int32_t SampleCount = 0;
        if (Instrument)
            for (int32_t J = 255; J >= 0; --J)
                if (Instrument->Samples[static_cast<size_t>(J)]) {
                    SampleCount = J + 1;
                    break;
                }
        uint8_t IH[InstrumentHeaderSize] = {};
        Put32(IH, SampleCount > 0 ? InstrumentHeaderSize + InstrumentExtensionSize : InstrumentHeaderSize);
        if (Instrument)
            // The loader reads all 22 bytes without a terminating zero, so a full-length name survives.
            PutText(IH + 4, Instrument->Name, 22);
        Put16(IH + 27, static_cast<uint32_t>(SampleCount));
        if (!WriteAll(Stream, IH, InstrumentHeaderSize))
            return false;
        if (SampleCount == 0)
            continue;
        uint8_t X[InstrumentExtensionSize] = {};
        Put32(X, SampleHeaderSize);
        std::memcpy(X + 4, Instrument->SampleMap, 96);
        PutEnvelope(X, Instrument->VolumeEnvelope, 0);
        PutEnvelope(X, Instrument->PanningEnvelope, 1);
        X[206] = static_cast<uint8_t>(Instrument->VibratoType);
        X[207] = static_cast<uint8_t>(Instrument->VibratoSweep);
        X[208] = static_cast<uint8_t>(Instrument->VibratoDepth);
        X[209] = static_cast<uint8_t>(Instrument->VibratoRate);
        Put16(X + 210, static_cast<uint32_t>(Instrument->FadeOut));
        if (!WriteAll(Stream, X, InstrumentExtensionSize))
            return false;

        for (int32_t J = 0; J < SampleCount; ++J) {
            uint8_t S[SampleHeaderSize] = {};
            TKelvoXMSample* Sample = Instrument->Samples[static_cast<size_t>(J)].get();
            if (Sample) {
                Sample->DPCM4Packed = false;
                const bool Mono8 = Sample->Bits != 16 && Sample->Channels != 2;
                const int64_t FrameBytes = (Sample->Bits == 16 ? 2 : 1) * (Sample->Channels == 2 ? 2 : 1);
                const int64_t Frames = SampleHasValues(*Sample) ? Sample->Length : 0;
                if (Frames * FrameBytes > MaxSampleBytes)
                    return false;
                // Loop points inside the data are kept even when the loop is off, as trackers keep them; a loop
                // outside the data, or of no frames, reads back as no loop.
                const bool Inside = Sample->LoopStart >= 0 && Sample->LoopLength >= 0 &&
                                    static_cast<int64_t>(Sample->LoopStart) + Sample->LoopLength <= Frames;
                const bool Loop = Sample->Loop && Inside && Sample->LoopLength > 0;
                const int64_t LoopStart = Inside ? Sample->LoopStart : 0;
                const int64_t LoopLength = Inside ? Sample->LoopLength : 0;
                PutText(S + 18, Sample->Name, 22);
                Put32(S, static_cast<uint32_t>(Frames * FrameBytes));
                Put32(S + 4, static_cast<uint32_t>(LoopStart * FrameBytes));
                Put32(S + 8, static_cast<uint32_t>(LoopLength * FrameBytes));
                S[12] = static_cast<uint8_t>(Sample->Volume);
                S[13] = static_cast<uint8_t>(Sample->Finetune);
                S[14] = static_cast<uint8_t>((Loop ? (Sample->PingPong ? 2 : 1) : 0) | (Sample->Bits == 16 ? 0x10 : 0) |
                                             (Sample->Channels == 2 ? 0x20 : 0));
                S[15] = static_cast<uint8_t>(Sample->Panning);
                S[16] = static_cast<uint8_t>(Sample->RelativeNote);
                if (Quality != NoPacking && Mono8 && Frames > 0) {
                    const std::vector<int32_t> Values = SampleValues(*Sample);
                    int32_t Rating = 0;
                    if (Encoder.SelectDPCM4Table(Values.data(), static_cast<int32_t>(Frames), Rating, Quality) &&
                        Rating < 100) {
                        S[17] = 0xAD;
                        Sample->DPCM4Packed = true;
                    }
                }
            }
            if (!WriteAll(Stream, S, SampleHeaderSize))
                return false;
        }

        for (int32_t J = 0; J < SampleCount; ++J) {
            TKelvoXMSample* Sample = Instrument->Samples[static_cast<size_t>(J)].get();
            if (!Sample || !SampleHasValues(*Sample))
                continue;
            const std::vector<int32_t> Values = SampleValues(*Sample);
            const int32_t Frames = Sample->Length;
            const int32_t Stride = Sample->Channels == 2 ? 2 : 1;
            if (Sample->DPCM4Packed) {
                int32_t Rating = 0;
                Encoder.SelectDPCM4Table(Values.data(), Frames, Rating, Quality);
                Encoder.EncodeDPCM4(Stream, Values.data(), Frames);
                continue;
            }
            for (int32_t Channel = 0; Channel < Stride; ++Channel) {
                const bool Ok = Sample->Bits == 16 ? EncodeDelta16(Stream, Values.data() + Channel, Frames, Stride)
                                                   : EncodeDelta8(Stream, Values.data() + Channel, Frames, Stride);
                if (!Ok)
                    return false;
            }
        }
    }
    return SaveExtensionChunks(*this, Stream, PatternCount);
}

bool TKelvoXMModule::SaveToFile(const std::string& FileName, int32_t Quality) {
    TKelvoXMFileStream File(FileName);
    return SaveToStream(File, Quality);
}
