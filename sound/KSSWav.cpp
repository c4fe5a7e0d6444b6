/*
 * Loads a RIFF WAVE image from a stream into a TKSSSample as interleaved stereo 32-bit frames,
 * with loop points when present. One pass walks the chunk list, keeping the first format, "pcm "
 * and fact records and the offsets of the first data, smpl, xtra and list chunks. The format is
 * then validated, and the data is read and converted: 8, 16, 24 or 32-bit integer PCM, 32-bit
 * float, or mono IMA ADPCM. The converted values land in the 16-bit range. The smpl chunk supplies
 * up to two loops. ReadWAV wraps the work so that any failure leaves the sample empty.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "sound/KelvoSoundSystem.h"

namespace {

// Longest sample accepted, in frames (about 100 minutes at 44100 Hz); keeps every frame index and
// 32.32 position far inside their types.
constexpr int64_t MaxFrames = int64_t{1} << 28;
// Rates outside 1..MaxSampleRate are refused after the chunk scan.
constexpr uint32_t MaxSampleRate = 1000000;

// WAVE format tags accepted for the format record; the extensible tag defers the coding to its
// sub-format.
constexpr uint16_t TagPCM = 1;
constexpr uint16_t TagFloat = 3;
constexpr uint16_t TagIMA = 17;
constexpr uint16_t TagExtensible = 65534;

// IMA ADPCM step sizes indexed 0..88; after each code the index moves by IMAIndexTable entry for
// the code's low three bits and is clamped back into 0..88.
const int32_t IMAStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

const int32_t IMAIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Little-endian reads, the byte order of every RIFF field.
inline uint16_t Get16(const uint8_t* P) {
    return static_cast<uint16_t>(P[0] | (P[1] << 8));
}

inline uint32_t Get32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
           (static_cast<uint32_t>(P[3]) << 24);
}

// Compares exactly four bytes, so chunk ids need no terminator and may contain a zero byte.
inline bool IdIs(const uint8_t* Id, const char* Name) {
    return std::memcmp(Id, Name, 4) == 0;
}

// Offset of a chunk's 8-byte header, recorded on the first occurrence only.
struct TChunkMark {
    bool Found = false;
    int32_t Position = 0;
};

struct TFormat {
    uint16_t Tag = 0;
    uint16_t Channels = 0;
    uint32_t Rate = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
};

// Field offsets within the WAVE format record: tag 0, channels 2, rate 4, block align 12, bits per
// sample 14; the byte rate at 8 is not used.
TFormat ParseFormat(const uint8_t* Record) {
    TFormat F;
    F.Tag = Get16(Record);
    F.Channels = Get16(Record + 2);
    F.Rate = Get32(Record + 4);
    F.BlockAlign = Get16(Record + 12);
    F.BitsPerSample = Get16(Record + 14);
    return F;
}

// A short read counts as failure, so every caller treats truncation the same way.
bool ReadExactly(TKelvoXMStream& Stream, void* Buffer, int32_t Count) {
    return Stream.Read(Buffer, Count) == Count;
}

// Scales so that 1.0 becomes 32767; NaN becomes 0 and values beyond the int32 range saturate
// before conversion, and lrint rounds in the current mode, for example 0.5 gives 16383.5, rounded
// to nearest even as 16384.
int32_t FloatToSample(float Value) {
    float Product = Value * 32767.0f;
    if (std::isnan(Product))
        return 0;
    if (Product >= 2147483648.0f)
        return INT32_MAX;
    if (Product <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(std::lrint(Product));
}

// Decodes mono IMA ADPCM block by block; each block starts with its own header. Fails on a step index
// beyond the table.
bool DecodeIMA(const uint8_t* Data, uint32_t Size, uint32_t BlockAlign, std::vector<int32_t>& Out) {
    // The 64-bit offset cannot wrap when BlockAlign is added near the end of Size.
    for (uint64_t Offset = 0; Offset < Size; Offset += BlockAlign) {
        // The last block may be shorter than BlockAlign and is decoded as far as it goes.
        uint32_t BlockBytes = static_cast<uint32_t>(std::min<uint64_t>(BlockAlign, Size - Offset));
        if (BlockBytes < 4)
            break; // a trailing scrap without a whole header holds no sample
        const uint8_t* Block = Data + Offset;
        // Header: a signed 16-bit first value and a step index byte; byte 3 is skipped because
        // codes start at offset 4.
        int32_t Predictor = static_cast<int16_t>(Get16(Block));
        int32_t Index = Block[2];
        if (Index > 88)
            return false;
        Out.push_back(Predictor);
        // Two codes per byte: for example a 36-byte block gives 64 codes, plus the header value
        // makes 65 output values.
        uint32_t Codes = (BlockBytes - 4) * 2;
        for (uint32_t K = 0; K < Codes; ++K) {
            uint8_t Byte = Block[4 + K / 2];
            // The low nibble is decoded before the high one.
            int32_t Code = (K & 1) ? (Byte >> 4) : (Byte & 15);
            int32_t StepSize = IMAStepTable[Index];
            // The difference adds fractions of the step for bits 0 to 2, starting from one eighth,
            // and bit 3 negates it.
            int32_t Diff = StepSize >> 3;
            if (Code & 1)
                Diff += StepSize >> 2;
            if (Code & 2)
                Diff += StepSize >> 1;
            if (Code & 4)
                Diff += StepSize;
            if (Code & 8)
                Diff = -Diff;
            // The predictor saturates at the 16-bit range.
            Predictor = std::clamp(Predictor + Diff, -32768, 32767);
            Out.push_back(Predictor);
            Index = std::clamp(Index + IMAIndexTable[Code & 7], 0, 88);
        }
    }
    return true;
}

// Loop record of a "smpl" chunk: type, start and inclusive end, limited to the sample.
TKSSSampleLoop MakeLoop(const uint8_t* Record, int32_t Length) {
    uint32_t Type = Get32(Record + 4);
    uint32_t Start = Get32(Record + 8);
    // The stored end is inclusive, so one is added, then the end is limited to Length; for example
    // a stored end of 99 with Length 50 gives End 50.
    uint64_t End = static_cast<uint64_t>(Get32(Record + 12)) + 1;
    End = std::min<uint64_t>(End, static_cast<uint64_t>(Length));
    // A loop that is empty or inverted after limiting becomes no loop.
    if (Start >= End)
        return {KSSLoopNone, 0, 0};
    // Type 1 gives ping-pong, type 2 backward, and any other value forward.
    int32_t LoopType = Type == 1 ? KSSLoopPingPong : Type == 2 ? KSSLoopBackward : KSSLoopForward;
    return {LoopType, static_cast<int32_t>(Start), static_cast<int32_t>(End)};
}

bool ReadWAVInto(TKelvoXMStream& Stream, TKSSSample& Sample) {
    const int64_t Size = Stream.Size();
    uint8_t Header[12];
    Stream.SetPosition(0);
    if (!ReadExactly(Stream, Header, 12))
        return false;
    // Either RIFF or LIST is accepted as the outer id, followed by WAVE in either case.
    if (!IdIs(Header, "RIFF") && !IdIs(Header, "LIST"))
        return false;
    if (!IdIs(Header + 8, "WAVE") && !IdIs(Header + 8, "wave"))
        return false;

    uint8_t FormatRecord[16];
    uint8_t PcmRecord[16];
    bool HaveFormat = false;
    bool HavePcm = false;
    bool FactSeen = false;
    uint16_t SubFormat = 0;
    bool HaveSubFormat = false;
    TChunkMark DataChunk, SmplChunk, XtraChunk, ListChunk;

    // The scan never grows the stream: a chunk running past the end of the image is the last one looked at.
    int64_t Pos = 12;
    // At least a full 8-byte header must fit before Size; Next is the start of the following
    // chunk.
    while (Pos + 8 < Size) {
        uint8_t Chunk[8];
        Stream.SetPosition(static_cast<int32_t>(Pos));
        if (!ReadExactly(Stream, Chunk, 8))
            break;
        const uint32_t ChunkSize = Get32(Chunk + 4);
        const int64_t Next = Pos + 8 + ChunkSize;
        // Both a space and a zero byte are accepted as the fourth id byte.
        if (IdIs(Chunk, "fmt ") || IdIs(Chunk, "fmt\0")) {
            if (!HaveFormat) {
                if (!ReadExactly(Stream, FormatRecord, 16))
                    return false;
                HaveFormat = true;
                // The extensible format names its coding in the sub-format that follows the record.
                uint8_t Extension[10];
                // The sub-format is read only when the chunk is long enough to hold it, that is 26
                // bytes or more; it is the first two bytes after the 16-byte record, a 2-byte size
                // and 8 further bytes.
                if (Get16(FormatRecord) == TagExtensible && ChunkSize >= 26 && ReadExactly(Stream, Extension, 10)) {
                    SubFormat = Get16(Extension + 8);
                    HaveSubFormat = true;
                }
            }
        } else if (IdIs(Chunk, "pcm ") || IdIs(Chunk, "pcm\0")) {
            if (!HavePcm) {
                if (!ReadExactly(Stream, PcmRecord, 16))
                    return false;
                HavePcm = true;
            }
        } else if (IdIs(Chunk, "fact")) {
            if (!FactSeen) {
                uint8_t Value[4];
                if (!ReadExactly(Stream, Value, 4))
                    return false;
                // A fact record with a zero value leaves FactSeen false, so a later fact chunk is
                // still read.
                FactSeen = Get32(Value) != 0;
            }
        } else {
            // Other ids are recorded by position only and read after the scan; unknown ids are
            // skipped.
            TChunkMark* Mark = IdIs(Chunk, "data")   ? &DataChunk
                               : IdIs(Chunk, "smpl") ? &SmplChunk
                               : IdIs(Chunk, "xtra") ? &XtraChunk
                               : IdIs(Chunk, "list") ? &ListChunk
                                                     : nullptr;
            if (Mark && !Mark->Found) {
                Mark->Found = true;
                Mark->Position = static_cast<int32_t>(Pos);
            }
        }
        // A chunk claiming to run past the image ends the scan after it has been noted.
        if (Next > Size)
            break;
        Pos = Next;
    }

    if (!HaveFormat)
        return false;
    // When the format record names neither PCM nor float and a "pcm " record exists, that record
    // is used instead, and its sub-format no longer applies.
    if (HavePcm && Get16(FormatRecord) != TagPCM && Get16(FormatRecord) != TagFloat) {
        std::swap(FormatRecord, PcmRecord);
        HaveSubFormat = false;
    }
    const TFormat Format = ParseFormat(FormatRecord);
    const bool IMA = Format.Tag == TagIMA;
    // Integer and float PCM allow mono or stereo at 8, 16, 24 or 32 bits; IMA allows only mono,
    // 4-bit codes and blocks with room for the 4-byte header.
    if (Format.Tag == TagPCM || Format.Tag == TagFloat || Format.Tag == TagExtensible) {
        if (Format.Channels != 1 && Format.Channels != 2)
            return false;
        if (Format.BitsPerSample != 8 && Format.BitsPerSample != 16 && Format.BitsPerSample != 24 &&
            Format.BitsPerSample != 32)
            return false;
    } else if (IMA) {
        if (Format.Channels != 1 || Format.BitsPerSample != 4 || Format.BlockAlign < 4)
            return false;
    } else {
        return false;
    }
    // Without a data chunk there is nothing to load.
    if (!DataChunk.Found || Format.Rate < 1 || Format.Rate > MaxSampleRate)
        return false;
    // Only 32-bit values are read as float, either from the float tag or from the extensible tag
    // with sub-format 3.
    const bool IsFloat = Format.BitsPerSample == 32 &&
                         (Format.Tag == TagFloat || (Format.Tag == TagExtensible && HaveSubFormat && SubFormat == 3));

    uint8_t Chunk[8];
    Stream.SetPosition(DataChunk.Position);
    if (!ReadExactly(Stream, Chunk, 8))
        return false;
    const uint32_t DataSize = Get32(Chunk + 4);
    // Checked before allocating: a data chunk claiming more than the image holds cannot be read.
    if (DataSize > Size - (DataChunk.Position + 8))
        return false;

    // Raw is sized from the checked DataSize, so it never exceeds what the image holds.
    std::vector<uint8_t> Raw(DataSize);
    std::vector<int32_t> Decoded;
    int32_t Channels = Format.Channels;
    int32_t BytesPerValue = Format.BitsPerSample / 8;
    int64_t Frames;
    if (IMA) {
        if (DataSize < 4)
            return false;
        // Worst case two values per byte; refuse before decoding anything that large.
        if (static_cast<int64_t>(DataSize) * 2 > MaxFrames)
            return false;
        if (!ReadExactly(Stream, Raw.data(), static_cast<int32_t>(DataSize)))
            return false;
        if (!DecodeIMA(Raw.data(), DataSize, Format.BlockAlign, Decoded))
            return false;
        Frames = static_cast<int64_t>(Decoded.size());
        Channels = 1;
    } else {
        // Trailing bytes short of a whole frame are dropped: for example 1001 bytes of 16-bit
        // stereo give 250 frames.
        Frames = DataSize / (Channels * BytesPerValue);
        if (Frames > MaxFrames)
            return false;
        if (DataSize > 0 && !ReadExactly(Stream, Raw.data(), static_cast<int32_t>(DataSize)))
            return false;
    }
    const int32_t Length = static_cast<int32_t>(Frames);

    TKSSSampleLoop Loop = {KSSLoopNone, 0, 0};
    TKSSSampleLoop SustainLoop = {KSSLoopNone, 0, 0};
    // The fixed part is the 8-byte chunk header plus 36 bytes of fields, with the loop count at
    // offset 28 of the body; loop records of 24 bytes follow.
    if (SmplChunk.Found) {
        uint8_t Fixed[44];
        Stream.SetPosition(SmplChunk.Position);
        if (!ReadExactly(Stream, Fixed, 44))
            return false;
        uint32_t LoopCount = Get32(Fixed + 8 + 28);
        uint8_t Record[24];
        // With two or more loops the first record becomes the sustain loop and the second the
        // normal loop; with one it is the normal loop, and further records are not read.
        if (LoopCount > 1) {
            if (!ReadExactly(Stream, Record, 24))
                return false;
            SustainLoop = MakeLoop(Record, Length);
        }
        if (LoopCount > 0) {
            if (!ReadExactly(Stream, Record, 24))
                return false;
            Loop = MakeLoop(Record, Length);
        }
    }

    if (ListChunk.Found) {
        uint8_t ListHeader[12];
        Stream.SetPosition(ListChunk.Position);
        if (!ReadExactly(Stream, ListHeader, 12))
            return false;
        if (IdIs(ListHeader + 8, "INFO")) {
            int64_t Sub = static_cast<int64_t>(ListChunk.Position) + 12;
            const int64_t Limit = Sub + Get32(ListHeader + 4);
            // Each INFO sub-chunk header must be readable up to the list's declared size or the
            // image end, or the whole load fails.
            while (Sub + 8 < Limit && Sub < Size) {
                uint8_t SubHeader[8];
                Stream.SetPosition(static_cast<int32_t>(Sub));
                if (!ReadExactly(Stream, SubHeader, 8))
                    return false;
                Sub += 8 + static_cast<int64_t>(Get32(SubHeader + 4));
            }
        }
    }

    if (XtraChunk.Found) {
        uint8_t Xtra[24];
        Stream.SetPosition(XtraChunk.Position);
        // An xtra chunk must have 24 readable bytes, or the load fails.
        if (!ReadExactly(Stream, Xtra, 24))
            return false;
    }

    // AllocateData sizes the sample for Length frames and sets Data to its first frame, two values
    // per frame.
    Sample.AllocateData(Length);
    int32_t* Out = Sample.Data;
    if (IMA) {
        for (int64_t F = 0; F < Frames; ++F) {
            Out[2 * F] = Decoded[static_cast<size_t>(F)];
            Out[2 * F + 1] = Decoded[static_cast<size_t>(F)];
        }
    } else {
        const uint8_t* In = Raw.data();
        for (int64_t F = 0; F < Frames; ++F) {
            for (int32_t C = 0; C < Channels; ++C) {
                int32_t Value;
                switch (BytesPerValue) {
                case 1:
                    // Unsigned 8-bit values are made signed by flipping the top bit, then scaled
                    // by 256 to the 16-bit range, so 0 becomes -32768 and 255 becomes 32512.
                    Value = static_cast<int32_t>(static_cast<int8_t>(In[0] ^ 0x80)) * 256;
                    break;
                case 2:
                    Value = static_cast<int16_t>(Get16(In));
                    break;
                case 3:
                    // Shifting left by 8 puts the 24-bit sign bit at bit 31, and the arithmetic
                    // shift right by 16 keeps its top 16 bits, sign-extended.
                    Value =
                        static_cast<int32_t>(static_cast<uint32_t>(In[0] | (In[1] << 8) | (In[2] << 16)) << 8) >> 16;
                    break;
                default:
                    if (IsFloat) {
                        float FloatValue;
                        std::memcpy(&FloatValue, In, 4);
                        Value = FloatToSample(FloatValue);
                    } else {
                        // The top 16 bits of a 32-bit integer value.
                        Value = static_cast<int32_t>(Get32(In)) >> 16;
                    }
                    break;
                }
                In += BytesPerValue;
                Out[2 * F + C] = Value;
                // Mono data is copied to the right channel as well, so every sample is stored as
                // stereo.
                if (Channels == 1)
                    Out[2 * F + 1] = Value;
            }
        }
    }
    Sample.SampleRate = static_cast<int32_t>(Format.Rate);
    Sample.Loop = Loop;
    Sample.SustainLoop = SustainLoop;
    return true;
}

} // namespace

// The sample is reset both before and after a failed read, so on failure it holds no data, rate 0
// and no loops, whatever the partial read left behind.
bool ReadWAV(TKelvoXMStream& Stream, TKSSSample& Sample) {
    Sample.FreeData();
    Sample.SampleRate = 0;
    Sample.Loop = {KSSLoopNone, 0, 0};
    Sample.SustainLoop = {KSSLoopNone, 0, 0};
    if (ReadWAVInto(Stream, Sample))
        return true;
    Sample.FreeData();
    Sample.SampleRate = 0;
    Sample.Loop = {KSSLoopNone, 0, 0};
    Sample.SustainLoop = {KSSLoopNone, 0, 0};
    return false;
}
