/*
 * Decodes sample data from a module image into a sample's interleaved values in 16-bit range, and
 * encodes such values back as 8-bit or 16-bit delta or 4-bit DPCM. The delta decoders share
 * DecodeRuns, which allocates through AllocateUnfilled, reads each channel's run as its own
 * running sum, and turns bytes the image lacks into zeros. On the encoding side, SelectDPCM4Table
 * must run before EncodeDPCM4, because it leaves the chosen table in the encoder. QuantizeDPCM4
 * does the quantising for both, so the scored signal is the one that gets written.
 */
#include "tracker/KelvoXMSampleCoding.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tracker/KelvoXMSample.h"
#include "tracker/KelvoXMStream.h"

const TKelvoXMDPCM4Table KelvoXMDPCM4Tables[3] = {
    {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -48, -64},
    {0, 1, 2, 3, 5, 7, 12, 19, -1, -2, -3, -5, -7, -12, -19, -31},
    {0, 1, 2, 3, 6, 10, 15, 21, 0, -1, -2, -3, -6, -10, -15, -21},
};

namespace {

// Values of stereo data come as two runs; in memory they interleave. Decodes Frames values per channel of
// Width bytes each from the image, where Next turns the bytes of one stored value into the running value.
template <int32_t Width, typename TNext>
void DecodeRuns(TKelvoXMImageReader& Reader, TKelvoXMSample& Sample, int64_t Frames, TNext Next) {
    // Any channel count other than 2 is treated as mono.
    const int32_t Channels = Sample.Channels == 2 ? 2 : 1;
    if (Frames <= 0)
        return;
    // AllocateUnfilled is enough here because the two loops below together write all Frames values
    // of every channel.
    Sample.AllocateUnfilled(static_cast<int32_t>(Frames * Channels));
    uint32_t Present = 0;
    // The code reads In only below Present, the count of bytes the reader actually had, which may
    // be fewer than requested.
    const uint8_t* In = Reader.Take(static_cast<uint32_t>(Frames * Channels * Width), Present);
    int64_t At = 0;
    for (int32_t Channel = 0; Channel < Channels; ++Channel) {
        int32_t* Out = Sample.Data + Channel;
        // Each channel's run starts its sum from 0 again.
        uint32_t Running = 0;
        // Whole values present in the image run without a bounds check; past its end the bytes read as 0.
        const int64_t Whole = std::clamp<int64_t>((static_cast<int64_t>(Present) - At) / Width, 0, Frames);
        const uint8_t* From = In + At;
        for (int64_t I = 0; I < Whole; ++I, Out += Channels, From += Width) {
            uint32_t Stored = From[0];
            if constexpr (Width == 2)
                Stored |= static_cast<uint32_t>(From[1]) << 8;
            *Out = Next(Running, Stored);
        }
        At += Whole * Width;
        // At keeps stepping by Width past Present, so the second channel's tail also reads as
        // zeros.
        for (int64_t I = Whole; I < Frames; ++I, Out += Channels, At += Width) {
            uint32_t Stored = 0;
            for (int32_t B = 0; B < Width; ++B)
                if (At + B < Present)
                    Stored |= static_cast<uint32_t>(In[At + B]) << (8 * B);
            *Out = Next(Running, Stored);
        }
    }
}

} // namespace

void DecodeDelta8(TKelvoXMImageReader& Reader, int32_t ByteCount, TKelvoXMSample& Sample) {
    const int32_t Channels = Sample.Channels == 2 ? 2 : 1;
    // An odd trailing byte of stereo data belongs to no frame; for example, 7 bytes in stereo give
    // 3 frames.
    DecodeRuns<1>(Reader, Sample, ByteCount / Channels, [](uint32_t& Running, uint32_t Stored) {
        Running += Stored;
        // Only the low byte of the sum counts, read as signed, so a Running of 0xFF yields -1 ×
        // 256 = -256.
        return static_cast<int32_t>(static_cast<int8_t>(Running & 0xFF)) * 256;
    });
}

void DecodeDelta16(TKelvoXMImageReader& Reader, int32_t ByteCount, TKelvoXMSample& Sample) {
    const int32_t Channels = Sample.Channels == 2 ? 2 : 1;
    DecodeRuns<2>(Reader, Sample, ByteCount / 2 / Channels, [](uint32_t& Running, uint32_t Stored) {
        Running += Stored;
        return static_cast<int32_t>(static_cast<int16_t>(Running & 0xFFFF));
    });
}

void DecodeDPCM4(TKelvoXMImageReader& Reader, int32_t ValueCount, TKelvoXMSample& Sample) {
    if (ValueCount <= 0)
        return;
    // The 16 table bytes come before the codes in the image.
    int8_t Table[16];
    Reader.ReadData(Table, 16);
    // The codes run over all values in order; a stereo sample takes the first half as its left values.
    const bool Stereo = Sample.Channels == 2;
    // Only stereo needs this buffer, since its codes arrive as a left half followed by a right
    // half.
    std::vector<int32_t> Run(Stereo ? static_cast<size_t>(ValueCount) : 0);
    Sample.AllocateUnfilled(ValueCount);
    int32_t* Out = Stereo ? Run.data() : Sample.Data;
    uint32_t Present = 0;
    // Two codes fit in each byte, so the byte count rounds up: 5 values take 3 bytes.
    const int64_t Bytes = (static_cast<int64_t>(ValueCount) + 1) / 2;
    const uint8_t* In = Reader.Take(static_cast<uint32_t>(Bytes), Present);
    uint32_t Running = 0;
    for (int64_t I = 0; I < ValueCount; ++I) {
        // A byte beyond Present reads as 0, so both of its codes add Table[0].
        const uint8_t B = I / 2 < Present ? In[I / 2] : 0;
        // Even indices use the low nibble and odd indices the high nibble.
        Running += static_cast<uint32_t>(static_cast<int32_t>(Table[(I & 1) ? B >> 4 : B & 15]));
        Out[I] = static_cast<int32_t>(static_cast<int8_t>(Running & 0xFF)) * 256;
    }
    if (Stereo) {
        const int32_t Frames = ValueCount / 2;
        for (int32_t I = 0; I < Frames; ++I) {
            Sample.Data[2 * I] = Run[static_cast<size_t>(I)];
            Sample.Data[2 * I + 1] = Run[static_cast<size_t>(Frames + I)];
        }
        // An odd count leaves one value that no frame takes.
        if (ValueCount % 2 != 0)
            Sample.Data[ValueCount - 1] = 0;
    }
}

int32_t TKelvoXMDPCM4Encoder::QuantizeDPCM4(int32_t& Running, int32_t Target) const {
    // The difference is taken in 64 bits because Target minus Running can overflow 32 bits.
    const int64_t D = static_cast<int64_t>(Target) - Running;
    int32_t Code;
    // Upward, the smallest C in 0..6 whose following entry reaches D is chosen and Running moves
    // by Table[C]; when none reaches D, code 7 is used. The downward case mirrors this with codes
    // 8..15.
    if (D >= 0) {
        Code = 7;
        for (int32_t C = 0; C <= 6; ++C)
            if (Table[C + 1] >= D) {
                Code = C;
                break;
            }
    } else {
        Code = 15;
        for (int32_t C = 8; C <= 14; ++C)
            if (Table[C + 1] <= D) {
                Code = C;
                break;
            }
    }
    Running += Table[Code];
    return Code;
}

bool TKelvoXMDPCM4Encoder::SelectDPCM4Table(const int32_t* Values, int32_t Count, int32_t& Rating, int32_t Threshold) {
    Rating = 0;
    // Below 1024 values, Table keeps whatever it held before.
    if (Count < 1024)
        return false;
    int64_t BestScore = -1;
    int32_t Best = 0;
    for (int32_t T = 0; T < 3; ++T) {
        std::copy(KelvoXMDPCM4Tables[T], KelvoXMDPCM4Tables[T] + 16, Table);
        int32_t Running = 0, PreviousRunning = 0, PreviousInput = 0;
        // Sums of up to 2^31 steps of up to 2^16 each: 64 bits, and so is the percentage.
        int64_t Coded = 0, Input = 1;
        for (int32_t I = 0; I < Count; ++I) {
            // Scoring happens in 8-bit units, with division truncating toward zero, just as the
            // encoder quantises.
            const int32_t X = Values[I] / 256;
            QuantizeDPCM4(Running, X);
            Coded += std::llabs(static_cast<int64_t>(Running) - PreviousRunning);
            Input += std::llabs(static_cast<int64_t>(X) - PreviousInput);
            PreviousInput = X;
            PreviousRunning = Running;
        }
        const int64_t Score = Coded * 100 / Input;
        // Because the comparison is >=, a later table wins a tie.
        if (Score >= BestScore) {
            BestScore = Score;
            Best = T;
        }
    }
    std::copy(KelvoXMDPCM4Tables[Best], KelvoXMDPCM4Tables[Best] + 16, Table);
    // The score can exceed 100 when the coded signal moves more than the input, but Rating is
    // capped at 100.
    Rating = static_cast<int32_t>(std::min<int64_t>(BestScore, 100));
    return BestScore >= Threshold;
}

int32_t TKelvoXMDPCM4Encoder::EncodeDPCM4(TKelvoXMStream& Stream, const int32_t* Values, int32_t Count) const {
    Stream.Write(Table, 16);
    const int64_t Bytes = (static_cast<int64_t>(Count) + 1) / 2;
    std::vector<uint8_t> Packed(static_cast<size_t>(Bytes));
    int32_t Running = 0;
    for (int64_t K = 0; K < Bytes; ++K) {
        // Running carries from the low nibble into the high nibble and on through all bytes,
        // matching the decoder's single running sum.
        const int32_t Low = QuantizeDPCM4(Running, Values[2 * K] / 256) & 15;
        const int32_t High = QuantizeDPCM4(Running, Values[2 * K + 1] / 256) & 15;
        Packed[static_cast<size_t>(K)] = static_cast<uint8_t>(Low | High << 4);
    }
    Stream.Write(Packed.data(), static_cast<int32_t>(Bytes));
    // The returned count is the computed coded size, not what Stream.Write reports.
    return static_cast<int32_t>(DPCM4CodedSize(Count));
}

namespace {

template <typename TWord, int32_t Shift, int32_t Low, int32_t High>
bool EncodeDelta(TKelvoXMStream& Stream, const int32_t* Values, int32_t Count, int32_t Stride) {
    std::vector<uint8_t> Out(static_cast<size_t>(Count) * sizeof(TWord));
    int32_t Previous = 0;
    for (int64_t I = 0; I < Count; ++I) {
        // Division truncates toward zero before clamping, so -300 becomes -1 in 8-bit mode.
        const int32_t S = std::clamp(Values[I * Stride] / (1 << Shift), Low, High);
        // The wrap through uint32_t keeps only the low bits of the difference, which a decoder's
        // running sum undoes modulo 256 or 65536.
        const auto Delta = static_cast<TWord>(static_cast<uint32_t>(S - Previous));
        for (size_t B = 0; B < sizeof(TWord); ++B)
            Out[static_cast<size_t>(I) * sizeof(TWord) + B] = static_cast<uint8_t>(Delta >> (8 * B));
        Previous = S;
    }
    const auto Bytes = static_cast<int32_t>(Out.size());
    return Stream.Write(Out.data(), Bytes) == Bytes;
}

} // namespace

bool EncodeDelta8(TKelvoXMStream& Stream, const int32_t* Values, int32_t Count, int32_t Stride) {
    return EncodeDelta<uint8_t, 8, -128, 127>(Stream, Values, Count, Stride);
}

bool EncodeDelta16(TKelvoXMStream& Stream, const int32_t* Values, int32_t Count, int32_t Stride) {
    return EncodeDelta<uint16_t, 0, -32768, 32767>(Stream, Values, Count, Stride);
}
