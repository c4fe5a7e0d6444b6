// The render path: a buffer of frames is mixed in blocks that never cross a tick, so every sequencer tick
// starts exactly when the previous tick's frames are used up, across buffers as well. The mixed buffer holds
// 32-bit values with 12 fraction bits; the sound system adds it into its own mix, the player's outputs
// convert it to 16-bit or unsigned 8-bit samples a block at a time and hand bytes out from that block.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tracker/KelvoXM.h"

void TKelvoXM::Render() {
    RenderTarget = MixBuffer.get();
    std::memset(RenderTarget, 0, static_cast<size_t>(BufferFrames) * Channels * sizeof(int32_t));
    if (!Playing)
        return;
    int32_t Frame = 0;
    while (Frame < BufferFrames) {
        if (TickRemaining <= 0)
            Tick();
        const int32_t Mixed = MixBlock(Frame, TickRemaining);
        if (Mixed <= 0)
            break;
        Frame += Mixed;
    }
}

const void* TKelvoXM::InterpolationTable(int32_t Method) {
    if (Method == rmCubicSpline) {
        if (!CubicSpline)
            CubicSpline = std::make_unique<TKelvoXMCubicSpline>();
        return CubicSpline->Table;
    }
    if (Method == rmWindowedFIR) {
        if (!WindowedFIR)
            WindowedFIR = std::make_unique<TKelvoXMWindowedFIR>();
        return WindowedFIR->Table;
    }
    return nullptr;
}

void TKelvoXM::Tick() {
    Module->ProcessTick();
    UpdateTickLength();
    SoundingBackgroundCount = 0;
    for (TKelvoXMChannels* Set : {&Module->BackgroundChannelsA, &Module->BackgroundChannelsB})
        for (auto& Channel : *Set)
            if (Channel->Active)
                SoundingBackground[static_cast<size_t>(SoundingBackgroundCount++)] = Channel.get();
}

int32_t TKelvoXM::MixBlock(int32_t FrameOffset, int32_t FrameCount) {
    const int32_t Frames = FrameOffset >= BufferFrames ? 0 : std::min(FrameCount, BufferFrames - FrameOffset);
    if (Frames <= 0 || FrameOffset < 0)
        return 0;
    TickRemaining -= Frames;
    TKelvoXMModule& M = *Module;
    // The buses that exist, found once: most songs have none, and the table is walked twice otherwise.
    TKelvoXMAudioProcessChain* Buses[256];
    int32_t BusCount = 0;
    for (auto& Chain : M.Chains)
        if (Chain)
            Buses[BusCount++] = Chain.get();
    // The declick values fade in before any channel is mixed: a channel that stops inside this sub-block hands
    // its last output over at the frame it stops, and that remainder starts at the next sub-block. Adding the
    // values after the channels would lay it over frames where the channel still played, and over its own tail.
    for (int32_t I = 0; I < BusCount; ++I) {
        Buses[I]->ClearBuffer(Frames);
        Buses[I]->DecayDeclick(Frames);
    }
    DecayDeclick(FrameOffset, Frames);
    const int32_t Count = std::clamp(M.ChannelCount, 0, 256);
    for (int32_t I = 0; I < Count; ++I)
        MixChannel(*M.PatternChannels[I], FrameOffset, Frames);
    // A channel that stopped in an earlier block of the tick stays listed; a restart stops them all.
    for (int32_t I = 0; I < SoundingBackgroundCount; ++I)
        if (SoundingBackground[static_cast<size_t>(I)]->Active)
            MixChannel(*SoundingBackground[static_cast<size_t>(I)], FrameOffset, Frames);
    for (int32_t I = 0; I < BusCount; ++I)
        Buses[I]->ProcessAndMix(FrameOffset, Frames);
    return Frames;
}

void TKelvoXM::MixInto(int32_t* Dest, int32_t Volume) {
    const int32_t* Source = MixBuffer.get();
    const int64_t Values = int64_t{BufferFrames} * Channels;
    auto Add = [Volume](int32_t& Out, int32_t Value) {
        const int32_t Scaled =
            Volume == 4096 ? Value >> 12 : static_cast<int32_t>((int64_t{Value >> 12} * Volume) >> 12);
        Out = XMAddWrapped(Out, Scaled);
    };
    int64_t I = 0;
    for (; I + 4 <= Values; I += 4) {
        Add(Dest[I], Source[I]);
        Add(Dest[I + 1], Source[I + 1]);
        Add(Dest[I + 2], Source[I + 2]);
        Add(Dest[I + 3], Source[I + 3]);
    }
    for (; I < Values; ++I)
        Add(Dest[I], Source[I]);
}

namespace {

// Mix values to 16 bits: clamped, or the low 16 bits of the integer part. Every build targets x86 with SSE2
// (the i386 one asks for it), where a signed pack saturates exactly as the clamp does; the compiler leaves
// such loops unvectorised at -O2.
template <bool Clamp> void ConvertValues(const int32_t* Source, int16_t* Dest, int64_t Values) {
    int64_t I = 0;
#ifdef __SSE2__
    for (; I + 8 <= Values; I += 8) {
        __m128i Low = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + I)), 12);
        __m128i High = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + I + 4)), 12);
        if constexpr (!Clamp) {
            // Sign-extended from their low 16 bits, the values pass the pack unchanged.
            Low = _mm_srai_epi32(_mm_slli_epi32(Low, 16), 16);
            High = _mm_srai_epi32(_mm_slli_epi32(High, 16), 16);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + I), _mm_packs_epi32(Low, High));
    }
#endif
    for (; I < Values; ++I)
        Dest[I] = static_cast<int16_t>(Clamp ? std::clamp(Source[I] >> 12, -32768, 32767)
                                             : static_cast<int32_t>(static_cast<uint16_t>(Source[I] >> 12)));
}

} // namespace

void TKelvoXM::ConvertOutput(int16_t* Dest) {
    const int32_t* Source = RenderTarget;
    const int64_t Values = int64_t{BufferFrames} * Channels;
    if (Bits == 8) {
        // Unsigned bytes straight from the 16-bit values, so the block is exactly BlockBytes long and a
        // destination sized for 8-bit output is never written past.
        auto* Bytes = reinterpret_cast<uint8_t*>(Dest);
        int16_t Run[256];
        for (int64_t Done = 0; Done < Values; Done += 256) {
            const int64_t N = std::min<int64_t>(256, Values - Done);
            if (Clip)
                ConvertValues<true>(Source + Done, Run, N);
            else
                ConvertValues<false>(Source + Done, Run, N);
            for (int64_t I = 0; I < N; ++I)
                Bytes[Done + I] = static_cast<uint8_t>((Run[I] + 32768) >> 8);
        }
        return;
    }
    // The flag is tested once a block, not once a value.
    if (Clip)
        ConvertValues<true>(Source, Dest, Values);
    else
        ConvertValues<false>(Source, Dest, Values);
}

void TKelvoXM::CountRenderedBlock() {
    RenderedFrames.fetch_add(BufferFrames);
}

void TKelvoXM::RenderBlock(int16_t* Dest) {
    Render();
    ConvertOutput(Dest);
}

void TKelvoXM::FillBuffer(void* Dest, int32_t Bytes) {
    auto* Out = static_cast<uint8_t*>(Dest);
    if (Bytes <= 0)
        return;
    if (!Playing) {
        if (Out)
            std::memset(Out, Bits == 8 ? 128 : 0, static_cast<size_t>(Bytes));
        return;
    }
    int64_t Done = 0;
    while (Bytes > 0) {
        if (ReadPosition >= BlockLength) {
            ReadPosition = 0;
            if (BlockBuffer) {
                Render();
                ConvertOutput(reinterpret_cast<int16_t*>(BlockBuffer.get()));
                CountRenderedBlock();
            }
            continue;
        }
        const int32_t N = std::min(BlockLength - ReadPosition, Bytes);
        if (N <= 0)
            break;
        if (Out && BlockBuffer)
            std::memcpy(Out + Done, BlockBuffer.get() + ReadPosition, static_cast<size_t>(N));
        ReadPosition += N;
        Done += N;
        Bytes -= N;
    }
}

void TKelvoXM::FillFrames(void* Dest, int32_t Frames) {
    const int64_t Bytes = int64_t{Frames} * BytesPerFrame;
    FillBuffer(Dest, static_cast<int32_t>(std::clamp<int64_t>(Bytes, 0, INT32_MAX)));
}

int64_t TKelvoXM::GetPositionMs() const {
    if (OutputMode == somNone || SampleRate == 0)
        return 0;
    return (RenderedFrames.load() * 1000 + SampleRate / 2) / SampleRate;
}
