// XM loader, and the image reader that the MOD loader shares.
//
// Every count, size and offset of the file is checked before use, and nothing is allocated beyond what
// the file can fill: a pattern gets cells only for the rows its packed data can reach, a sample gets values
// only for the bytes present, and counts above the data model's slots (256 patterns, 256 samples per
// instrument) reject the file. Sample data and packed patterns are located by their stated sizes, so short
// or over-long data never shifts what follows; reads past the end of the image yield zeros.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tracker/KelvoXMModule.h"
#include "tracker/KelvoXMModuleIO.h"
#include "tracker/KelvoXMSampleCoding.h"
#include "tracker/KelvoXMSupport.h"

// Copies Count bytes and advances. When fewer remain, it zeroes the whole buffer first, copies
// what is left and stops at the end. With 3 bytes left and Count 4 it returns 3, and the fourth
// byte is 0.
uint32_t TKelvoXMImageReader::ReadData(void* Buffer, uint32_t Count) {
    // Past the end, Position is pinned to Size, so later reads land here as well.
    if (Position >= Size) {
        Position = Size;
        std::memset(Buffer, 0, Count);
        return 0;
    }
    const uint32_t Available = Size - Position;
    uint32_t Copied = Count;
    if (Available < Count) {
        std::memset(Buffer, 0, Count);
        Copied = Available;
    }
    std::memcpy(Buffer, Image + Position, Copied);
    Position += Copied;
    return Copied;
}

// Takes the bytes up to the first zero, or the whole field if there is none, then passes them to
// XMTrim. A 22-byte name with no zero keeps all 22 bytes.
std::string XMFieldText(const uint8_t* Field, size_t Size) {
    const auto* End = static_cast<const uint8_t*>(std::memchr(Field, 0, Size));
    return XMTrim(std::string(reinterpret_cast<const char*>(Field), End ? static_cast<size_t>(End - Field) : Size));
}

// Returns a pointer into the image without copying and sets Present to how many of the Count bytes
// are really there; the caller must read no more than Present. Past the end, it points at the
// image end with Present 0.
const uint8_t* TKelvoXMImageReader::Take(uint32_t Count, uint32_t& Present) {
    Present = std::min(Count, Remaining());
    const uint8_t* Start = Image + std::min(Position, Size);
    Position = Position >= Size ? Size : Position + Present;
    return Start;
}

// Past the end ReadData zeroes the byte, so a short image reads as 0.
uint8_t TKelvoXMImageReader::ReadUInt8() {
    uint8_t B;
    ReadData(&B, 1);
    return B;
}

int8_t TKelvoXMImageReader::ReadInt8() {
    return static_cast<int8_t>(ReadUInt8());
}

uint16_t TKelvoXMImageReader::ReadUInt16() {
    uint8_t B[2];
    ReadData(B, 2);
    // Little-endian: the first byte is the low one.
    return static_cast<uint16_t>(B[0] | B[1] << 8);
}

int16_t TKelvoXMImageReader::ReadInt16() {
    return static_cast<int16_t>(ReadUInt16());
}

namespace {

// Byte counts of the fixed records this loader reads: the module header, the start of an
// instrument header, the rest of it when there are samples, and one sample header.
constexpr uint32_t HeaderSize = 336;
constexpr uint32_t InstrumentHeaderSize = 29;
constexpr uint32_t InstrumentExtensionSize = 214;
constexpr uint32_t SampleHeaderSize = 40;
// Sample data beyond a gigabyte is not read.
constexpr uint32_t MaxSampleBytes = 0x40000000;
constexpr uint8_t DPCM4Marker = 0xAD;

uint16_t LE16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | P[1] << 8);
}

uint32_t LE32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
           static_cast<uint32_t>(P[3]) << 24;
}

// Carries the header counts through the pattern and instrument passes. SampleCounts keeps each
// instrument's count for files older than 0x0104, whose sample data is read after the patterns.
struct TXMLoad {
    TKelvoXMModule& Module;
    TKelvoXMImageReader& Reader;
    int32_t Channels = 0;
    int32_t PatternCount = 0;
    int32_t InstrumentCount = 0;
    int32_t Version = 0;
    int32_t SampleCounts[256] = {};

    bool LoadXMPatterns();
    bool LoadXMInstruments();
    void LoadXMSampleData(int32_t Instrument, int32_t SampleCount);
    void ReadEnvelope(TKelvoXMEnvelope& Envelope, const uint8_t* Points, uint8_t Count, const uint8_t* Indices,
                      uint8_t Type);
};

bool TXMLoad::LoadXMPatterns() {
    // Headers before 0x0103 are one byte shorter. They keep rows minus one in one byte at offset 5
    // and the packed size at 6, while later ones have a 16-bit row count at 5 and the size at 7.
    const bool OldHeader = Version < 0x0103;
    for (int32_t P = 0; P < PatternCount; ++P) {
        uint8_t H[9];
        const uint32_t HeaderBytes = OldHeader ? 8 : 9;
        if (Reader.ReadData(H, HeaderBytes) < HeaderBytes)
            return false;
        const int32_t Rows = OldHeader ? H[5] + 1 : LE16(H + 5);
        const uint32_t Packed = OldHeader ? LE16(H + 6) : LE16(H + 7);
        TKelvoXMPattern& Pattern = Module.Patterns[static_cast<size_t>(P)];
        Pattern.Clear();
        const auto Width = static_cast<uint8_t>(Channels);
        // Each cell takes at least one byte, so packed data cannot fill more rows than it has bytes per
        // row; cells only for those rows keep a few header bytes from claiming megabytes. The rows beyond
        // read as empty cells.
        const uint32_t Present = std::min(Packed, Reader.Remaining());
        // With 64 rows, 4 channels and 100 packed bytes, at most (100 + 3) / 4 = 25 rows get
        // cells, yet the pattern still reports 64. A zero width or an out-of-range row count gives
        // no cells.
        int32_t FilledRows = 0;
        if (Width > 0 && Rows > 0 && Rows <= KelvoXMMaxPatternRows)
            FilledRows = std::min<int32_t>(Rows, static_cast<int32_t>((Present + Width - 1) / Width));
        Pattern.Resize(FilledRows, Width);
        Pattern.Rows = Rows;
        Pattern.Channels = Width;
        // A pattern with no packed bytes keeps its row count but has no cells, and the reader does
        // not move.
        if (Packed == 0)
            continue;
        // The end of this pattern's data comes from the stated size, taken before decoding. Cells
        // that read too little or too much therefore never shift the next pattern header.
        const uint64_t Next = static_cast<uint64_t>(Reader.Position) + Packed;
        for (int32_t R = 0; R < FilledRows; ++R)
            for (int32_t C = 0; C < Width; ++C) {
                TKelvoXMPatternNote Cell;
                const uint8_t B = Reader.ReadUInt8();
                // With the top bit set the byte is a mask: bits 0 to 4 say which of note,
                // instrument, volume, effect and parameter follow. Otherwise the byte is the note
                // of a full five-byte cell.
                if (B & 0x80) {
                    if (B & 1)
                        Cell.Note = Reader.ReadUInt8();
                    if (B & 2)
                        Cell.Instrument = Reader.ReadUInt8();
                    if (B & 4)
                        Cell.Volume = Reader.ReadUInt8();
                    if (B & 8)
                        Cell.Effect = Reader.ReadUInt8();
                    if (B & 16)
                        Cell.EffectParameter = Reader.ReadUInt8();
                } else {
                    uint8_t F[4];
                    Reader.ReadData(F, 4);
                    Cell = {B, F[0], F[1], F[2], F[3]};
                }
                // Instrument 255 is taken as 0.
                if (Cell.Instrument == 255)
                    Cell.Instrument = 0;
                Pattern.SetNote(R, C, Cell);
            }
        Reader.MoveTo(Next);
    }
    return true;
}

void TXMLoad::ReadEnvelope(TKelvoXMEnvelope& Envelope, const uint8_t* Points, uint8_t Count, const uint8_t* Indices,
                           uint8_t Type) {
    // All 12 point slots are read whatever the count, so slots beyond PointCount are unwrapped
    // too.
    for (int32_t K = 0; K < KelvoXMEnvelopeMaxPoints; ++K) {
        TKelvoXMEnvelopePoint& Point = Envelope.Points[K];
        Point.Tick = LE16(Points + 4 * K);
        Point.Value = Points[4 * K + 2];
        // Some trackers store positions in 8 bits; a position that goes backwards has wrapped.
        if (K > 0) {
            const int32_t Previous = Envelope.Points[K - 1].Tick;
            if (Previous > Point.Tick) {
                // After tick 300 (0x12C), a stored 20 becomes 20 + 0x100 = 276. That is still
                // below 300, so 256 more gives 532.
                Point.Tick = (Point.Tick & 0xFF) + (Previous & 0xFF00);
                if (Previous > Point.Tick)
                    Point.Tick += 256;
            }
        }
    }
    // More than 12 points are cut to 12, the slots the handler may index.
    Envelope.PointCount = std::min<int32_t>(Count, KelvoXMEnvelopeMaxPoints);
    Envelope.SustainPoint = Indices[0];
    Envelope.LoopStart = Indices[1];
    Envelope.LoopEnd = Indices[2];
    Envelope.Enabled = Type & 1;
    Envelope.SustainEnabled = Type & 2;
    Envelope.LoopEnabled = Type & 4;
    // An envelope with no points, a sustain index past the slots, or a loop whose start is not
    // before its end has the matching flag turned off.
    if (Envelope.PointCount == 0)
        Envelope.Enabled = false;
    if (Envelope.SustainPoint > KelvoXMEnvelopeMaxPoints)
        Envelope.SustainEnabled = false;
    if (Envelope.LoopStart >= Envelope.LoopEnd)
        Envelope.LoopEnabled = false;
}

bool TXMLoad::LoadXMInstruments() {
    for (int32_t I = 1; I <= InstrumentCount; ++I) {
        // Start marks the header's first byte, and its stated size (the first four bytes) places
        // what follows, whatever the header really holds.
        const uint32_t Start = Reader.Position;
        uint8_t H[InstrumentHeaderSize];
        if (Reader.ReadData(H, InstrumentHeaderSize) < InstrumentHeaderSize)
            return false;
        const uint32_t Size = LE32(H);
        const int32_t SampleCount = LE16(H + 27);
        // The data model has 256 sample slots.
        if (SampleCount > 256)
            return false;
        // Instruments are numbered from 1. An existing instrument object is reused and cleared,
        // not replaced.
        auto& Slot = Module.Instruments[static_cast<size_t>(I)];
        if (!Slot)
            Slot = std::make_unique<TKelvoXMInstrument>();
        TKelvoXMInstrument& Instrument = *Slot;
        Instrument.Clear();
        Instrument.Name = XMFieldText(H + 4, 22);
        // Old files load all sample data after the patterns, so the count is kept for that later
        // pass.
        if (Version < 0x0104)
            SampleCounts[I] = SampleCount;
        // An instrument without samples has no extension, so the reader skips to the stated header
        // end.
        if (SampleCount == 0) {
            Reader.MoveTo(static_cast<uint64_t>(Start) + Size);
            continue;
        }
        uint8_t X[InstrumentExtensionSize];
        if (Reader.ReadData(X, InstrumentExtensionSize) < InstrumentExtensionSize)
            return false;
        // The sample headers start at Start + Size, even when the stated size is not the 243 bytes
        // just read.
        Reader.MoveTo(static_cast<uint64_t>(Start) + Size);
        // Offsets inside the extension: note map at 4, envelope points at 100 and 148, point
        // counts at 196 and 197, sustain, loop start and loop end at 198 and 201, flags at 204 and
        // 205, vibrato at 206 to 209 and fade-out at 210.
        Instrument.FadeOut = LE16(X + 210);
        std::memcpy(Instrument.SampleMap, X + 4, 96);
        ReadEnvelope(Instrument.VolumeEnvelope, X + 100, X[196], X + 198, X[204]);
        ReadEnvelope(Instrument.PanningEnvelope, X + 148, X[197], X + 201, X[205]);
        Instrument.VibratoType = X[206];
        Instrument.VibratoSweep = X[207];
        Instrument.VibratoDepth = X[208];
        Instrument.VibratoRate = X[209];
        for (int32_t J = 0; J < SampleCount; ++J) {
            uint8_t S[SampleHeaderSize];
            if (Reader.ReadData(S, SampleHeaderSize) < SampleHeaderSize)
                return false;
            const uint32_t Length = LE32(S);
            uint32_t LoopStart = LE32(S + 4);
            uint32_t LoopLength = LE32(S + 8);
            uint8_t Type = S[14];
            // A loop starting at or past the end is dropped, and one running past the end is
            // shortened: length 1000, start 900 and loop length 200 give 100. A loop left empty is
            // then dropped as well.
            if (LoopStart >= Length)
                Type &= ~3;
            else if (static_cast<uint64_t>(LoopStart) + LoopLength > Length)
                LoopLength = Length - LoopStart;
            if (LoopLength == 0)
                Type &= ~3;
            auto& SampleSlot = Instrument.Samples[static_cast<size_t>(J)];
            if (!SampleSlot)
                SampleSlot = std::make_unique<TKelvoXMSample>();
            TKelvoXMSample& Sample = *SampleSlot;
            Sample.Clear();
            Sample.Name = XMFieldText(S + 18, 22);
            // Kept as stored (bytes, unsigned) until the data pass converts them to frames.
            Sample.Length = static_cast<int32_t>(Length);
            Sample.LoopStart = static_cast<int32_t>(LoopStart);
            Sample.LoopLength = static_cast<int32_t>(LoopLength);
            Sample.Volume = S[12];
            Sample.Finetune = static_cast<int8_t>(S[13]);
            Sample.Panning = S[15];
            Sample.RelativeNote = static_cast<int8_t>(S[16]);
            Sample.HasPanning = true;
            // Type bit 4 selects 16-bit values and bit 5 stereo. DPCM4 packing needs the marker
            // byte and both bits clear, so a packed sample is 8-bit mono.
            Sample.Bits = Type & 0x10 ? 16 : 8;
            Sample.Channels = Type & 0x20 ? 2 : 1;
            Sample.DPCM4Packed = S[17] == DPCM4Marker && (Type & 0x30) == 0;
            // Either of bits 0 and 1 turns the loop on; bit 1 also sets PingPong.
            Sample.Loop = Type & 3;
            Sample.PingPong = Type & 2;
        }
        // From 0x0104 on, each instrument's sample data follows right after its sample headers.
        if (Version >= 0x0104)
            LoadXMSampleData(I, SampleCount);
    }
    return true;
}

// Decodes each sample's data in turn from the current position and converts its length and loop
// from stored bytes to frames.
void TXMLoad::LoadXMSampleData(int32_t InstrumentNumber, int32_t SampleCount) {
    TKelvoXMInstrument* Instrument = Module.Instruments[static_cast<size_t>(InstrumentNumber)].get();
    if (!Instrument)
        return;
    for (int32_t J = 0; J < SampleCount; ++J) {
        TKelvoXMSample* Sample = Instrument->Samples[static_cast<size_t>(J)].get();
        if (!Sample)
            continue;
        const uint32_t StoredLength = static_cast<uint32_t>(Sample->Length);
        // The stored length counts values, and DPCM4CodedSize gives how many image bytes a packed
        // sample takes.
        const uint64_t Coded = Sample->DPCM4Packed ? DPCM4CodedSize(StoredLength) : StoredLength;
        const uint64_t Next = static_cast<uint64_t>(Reader.Position) + Coded;
        // Decode only what the image holds, up to the limit: a sample header cannot claim more memory
        // than its data fills.
        uint32_t Count = std::min(StoredLength, MaxSampleBytes);
        const uint32_t Present = Reader.Remaining();
        // What the decoder reads: the image, or less of it for a stereo sample cut inside its left run.
        TKelvoXMImageReader Data = Reader;
        if (Sample->DPCM4Packed) {
            // After the first 16 bytes, each present byte allows two values, so 116 bytes left
            // allow at most 200.
            Count = static_cast<uint32_t>(std::min<uint64_t>(Count, Present > 16 ? 2ull * (Present - 16) : 0));
        } else if (Sample->Channels != 2) {
            Count = std::min(Count, Present);
        } else if (Present < Count / 2) {
            // The right run starts halfway through the stored length, past the cut: the whole left values
            // present are kept, and the right ones read as zeros. A cut inside the right run keeps every frame.
            const uint32_t Width = Sample->Bits == 16 ? 2 : 1;
            // An 8-bit stereo sample stored as 1000 bytes with only 300 present gives Count 600,
            // and the decoder sees just those 300 bytes.
            const uint32_t Left = Present - Present % Width;
            Count = 2 * Left;
            Data.Size = Data.Position + Left;
        }
        int64_t Frames = 0;
        if (Sample->DPCM4Packed) {
            // Such a sample is 8-bit mono: the stored length already counts values.
            DecodeDPCM4(Data, static_cast<int32_t>(Count), *Sample);
            Frames = Count;
        } else if (Sample->Bits == 16) {
            DecodeDelta16(Data, static_cast<int32_t>(Count), *Sample);
            // Frames are bytes divided by the value width and the channels, so 4000 bytes of
            // 16-bit stereo give 1000 frames.
            Frames = Count / 2 / Sample->Channels;
        } else {
            DecodeDelta8(Data, static_cast<int32_t>(Count), *Sample);
            Frames = Count / Sample->Channels;
        }
        // The loop in frames, checked again against the frames actually decoded.
        const int64_t BytesPerFrame = Sample->DPCM4Packed ? 1 : (Sample->Bits / 8) * Sample->Channels;
        // The stored loop is in bytes, so a 16-bit stereo loop start of 400 becomes frame 100.
        int64_t LoopStart = static_cast<uint32_t>(Sample->LoopStart) / BytesPerFrame;
        int64_t LoopLength = static_cast<uint32_t>(Sample->LoopLength) / BytesPerFrame;
        if (LoopStart >= Frames) {
            LoopStart = 0;
            LoopLength = 0;
        } else if (LoopStart + LoopLength > Frames) {
            LoopLength = Frames - LoopStart;
        }
        // A loop cut to nothing turns both loop flags off.
        if (LoopLength == 0)
            Sample->Loop = Sample->PingPong = false;
        Sample->Length = static_cast<int32_t>(Frames);
        Sample->LoopStart = static_cast<int32_t>(LoopStart);
        Sample->LoopLength = static_cast<int32_t>(LoopLength);
        Sample->FixupLoopGuards();
        // Moves on by the coded size, whatever the decoder consumed.
        Reader.MoveTo(Next);
    }
}

} // namespace

// Reads the fixed header, hands anything that does not fit XM to the MOD loader, and reads
// patterns, instruments and sample data in the order the version sets. Any failure clears the
// module and returns false. Extension chunks come last and do not affect the result.
bool TKelvoXMModule::LoadModule(const void* Data, uint32_t Size) {
    Clear();
    // A null pointer is treated as an empty image, so the header read fails.
    TKelvoXMImageReader Reader{static_cast<const uint8_t*>(Data), Data ? Size : 0, 0};
    uint8_t H[HeaderSize];
    if (Reader.ReadData(H, HeaderSize) < HeaderSize) {
        Clear();
        return false;
    }
    const bool Signature = std::memcmp(H, "Extended Module: ", 17) == 0;
    const int32_t Channels = LE16(H + 68);
    const int32_t Patterns = LE16(H + 70);
    const int32_t InstrumentCount = LE16(H + 72);
    // Anything without the signature, or with more than 255 channels or instruments, is cleared
    // and read as MOD from the image start.
    if (!Signature || Channels > 255 || InstrumentCount > 255) {
        Clear();
        Reader.Position = 0;
        return LoadMOD(*this, Reader);
    }
    // The data model has 256 patterns.
    if (Patterns > 256) {
        Clear();
        return false;
    }
    TXMLoad Load{*this, Reader};
    Load.Channels = Channels;
    Load.PatternCount = Patterns;
    Load.InstrumentCount = InstrumentCount;
    Load.Version = LE16(H + 58);
    Name = XMFieldText(H + 17, 20);
    OrderCount = LE16(H + 64);
    RestartPosition = LE16(H + 66);
    ChannelCount = Channels;
    const uint16_t Flags = LE16(H + 74);
    LinearFrequencies = Flags & 1;
    WideCutoff = Flags & 0x1000;
    // A zero speed or tempo falls back to 6 or 125.
    InitialSpeed = H[76] ? H[76] : 6;
    InitialTempo = H[78] ? H[78] : 125;
    Speed = InitialSpeed;
    Tempo = InitialTempo;
    std::memcpy(Orders, H + 80, 256);
    // Patterns start at 60 plus the 32-bit size stored at offset 60.
    Reader.MoveTo(60ull + LE32(H + 60));
    for (int32_t C = 0; C < Channels; ++C)
        PatternChannels[static_cast<size_t>(C)]->DefaultPanning = 128;
    bool Ok;
    // Before 0x0104, instruments come first, then patterns, then all sample data. Later files put
    // patterns first and keep sample data inside each instrument.
    if (Load.Version < 0x0104) {
        // Older files keep all instruments first and all sample data last.
        Ok = Load.LoadXMInstruments() && Load.LoadXMPatterns();
        for (int32_t I = 1; Ok && I <= InstrumentCount; ++I)
            Load.LoadXMSampleData(I, Load.SampleCounts[I]);
    } else {
        Ok = Load.LoadXMPatterns() && Load.LoadXMInstruments();
    }
    if (!Ok) {
        Clear();
        return false;
    }
    Loaded = true;
    // The chunk loader restores the reader position, and its result is ignored, so a module with
    // broken chunks still loads.
    LoadExtensionChunks(*this, Reader);
    return true;
}

bool TKelvoXMModule::LoadModuleFromStream(TKelvoXMStream& Stream) {
    const int32_t Size = Stream.Size();
    // A negative size gives an empty buffer. The read must return exactly Size bytes, or the
    // module is cleared.
    std::vector<uint8_t> Buffer(static_cast<size_t>(std::max(Size, 0)));
    Stream.Seek(0);
    if (Stream.Read(Buffer.data(), Size) != Size) {
        Clear();
        return false;
    }
    return LoadModule(Buffer.data(), static_cast<uint32_t>(Buffer.size()));
}

bool TKelvoXMModule::LoadFromFile(const std::string& FileName) {
    std::FILE* File = std::fopen(FileName.c_str(), "rb");
    if (!File)
        return false;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> Guard(File, std::fclose);
    // Uses errno when it is set and EIO otherwise, with the file name as the message.
    auto IOError = [&] { return std::system_error(errno ? errno : EIO, std::generic_category(), FileName); };
    if (std::fseek(File, 0, SEEK_END) != 0)
        throw IOError();
    const long Size = std::ftell(File);
    if (Size < 0 || std::fseek(File, 0, SEEK_SET) != 0)
        throw IOError();
    // Files above what 32 bits can count return false.
    if (static_cast<unsigned long>(Size) > UINT32_MAX)
        return false;
    std::vector<uint8_t> Buffer(static_cast<size_t>(Size));
    if (std::fread(Buffer.data(), 1, Buffer.size(), File) != Buffer.size())
        throw IOError();
    // The guard is released before closing so the file is not closed twice, and a failing close is
    // reported.
    if (std::fclose(Guard.release()) != 0)
        throw IOError();
    return LoadModule(Buffer.data(), static_cast<uint32_t>(Buffer.size()));
}
