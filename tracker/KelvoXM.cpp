#include "tracker/KelvoXM.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "support/MathUtils.h"

namespace {

constexpr uint32_t DefaultRate = 44100;

} // namespace

TKelvoXM::TKelvoXM(uint32_t SampleRate, int32_t BufferFrames, int32_t BlockCount, bool Stereo, int32_t SleepMs,
                   int32_t Bits, int32_t WriteAhead, const TKelvoXMOutputOptions& Outputs)
    : BufferFrames(BufferFrames), BlockCount(BlockCount), WriteAhead(WriteAhead), SleepMs(SleepMs) {
    const uint32_t Rate = SampleRate == 0 ? DefaultRate : SampleRate;
    const int64_t OutBits = (Bits == 8 || Bits == 16) ? Bits : 16;
    const int64_t OutChannels = Stereo ? 2 : 1;
    // Every size is derived once, in 64 bits, and must fit the 32-bit fields that hold it.
    const int64_t MixBytes = int64_t{BufferFrames} * 4 * OutChannels;
    const int64_t Block = int64_t{BufferFrames} * OutBits * OutChannels / 8;
    const int64_t Ring = Block * BlockCount;
    if (BufferFrames <= 0 || BlockCount < 0 || Rate > INT32_MAX || MixBytes > INT32_MAX || Ring > INT32_MAX)
        throw std::invalid_argument("tracker player: buffer sizes out of range");

    Module = std::make_unique<TKelvoXMModule>(this);
    Module->SampleRate = static_cast<int32_t>(Rate);
    Module->RampFrames = static_cast<int32_t>(int64_t{Rate} * 128 / 44100);
    Module->FadeRampFrames = Module->RampFrames;
    Module->BufferFrames = BufferFrames;
    ClearModule();
    this->SampleRate = Rate;
    // Built once, while the module is clear, so the song's wide-cutoff flag never reaches the table.
    BuildFilterTable(Rate);

    this->Bits = static_cast<int32_t>(OutBits);
    Channels = static_cast<int32_t>(OutChannels);
    BytesPerFrame = static_cast<int32_t>(OutBits * OutChannels / 8);
    MixBufferBytes = static_cast<int32_t>(MixBytes);
    BlockBytes = static_cast<int32_t>(Block);
    RingBytes = static_cast<int32_t>(Ring);
    MixBuffer = std::make_unique<int32_t[]>(static_cast<size_t>(BufferFrames) * Channels);
    RenderTarget = MixBuffer.get();
    QueuedBlocks = 0;
    RingBuffer = TKelvoXMRingBuffer{};
    BlockLength = BlockBytes;
    ReadPosition = BlockLength;
    // The ring buffer needs nothing but memory; the device outputs are tried only when it fails.
    OpenOutput(Outputs);
}

TKelvoXM::~TKelvoXM() {
    CloseOutput();
    ClearModule();
    RingBufferFree(RingBuffer);
}

void TKelvoXM::Lock() {
    CriticalSection.Enter();
}

void TKelvoXM::Unlock() {
    CriticalSection.Leave();
}

void TKelvoXM::ClearModule() {
    Module->Clear();
}

void TKelvoXM::Clear() {
    TKelvoLockGuard Guard(CriticalSection);
    ClearModule();
}

bool TKelvoXM::OpenRingBuffer() {
    try {
        RingBufferCreate(RingBuffer, static_cast<uint32_t>(RingBytes));
        BlockBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(BlockBytes));
        return true;
    } catch (const std::bad_alloc&) {
        RingBufferFree(RingBuffer);
        BlockBuffer.reset();
        return false;
    }
}

void TKelvoXM::ResetOutput() {
#ifdef _WIN32
    // Stops playback; the system hands every queued header back done.
    if (OutputMode == somDevDSP)
        WaveOut->Reset(WaveOutHandle);
#endif
    ReadPosition = BlockLength;
}

bool TKelvoXM::Play() {
    // A running output must not render while the song restarts.
    ParkOutputThread();
    HoldOutput();
    Module->Restart();
    ResetOutput();
    UpdateTickLength();
    InterpolationTable(ResamplingMethod);
    // The first render starts a tick at once.
    TickRemaining = 0;
    CurrentBlock = 0;
    RenderedFrames = 0;
    Playing = true;
    // SDL's callback runs whether or not the song loaded (it then plays silence); the thread only for a song.
    ReleaseOutput(true);
    const bool Loaded = Module->Loaded;
    if (Loaded)
        ResumeOutputThread();
    return Loaded;
}

void TKelvoXM::Stop() {
    ParkOutputThread();
    HoldOutput();
    Playing = false;
    ResetOutput();
    ReleaseOutput(false);
}

void TKelvoXM::UpdateTickLength() {
    if (Module->Tempo == 0)
        Module->Tempo = 125;
    TickLength = FramesPerTick(Module->Tempo);
    TickRemaining = TickLength;
    Module->TickLength = TickLength;
}

int32_t TKelvoXM::FramesPerTick(int32_t Tempo) const {
    const int64_t BeatsPerMinute = Tempo != 0 ? Tempo : 125;
    // Render advances only by mixing, so a tick lasts at least one frame.
    const int64_t Frames = int64_t{SampleRate} * 640 / (BeatsPerMinute * 256);
    return static_cast<int32_t>(std::clamp<int64_t>(Frames, 1, INT32_MAX));
}

float TKelvoXM::P(float Base, float Exponent) {
    return PowerSingle(Base, Exponent);
}

int32_t TKelvoXM::CutoffToHertz(int32_t Cutoff, int32_t Modifier) const {
    const int64_t C = std::clamp(Cutoff, 0, 127);
    const double Scaled = static_cast<double>((int64_t{Modifier} + 256) * C);
    const float X = static_cast<float>(Module->WideCutoff ? Scaled / 10240.0 + 0.25 : Scaled / 12288.0 + 0.25);
    const float F = std::nearbyint(P(2.0f, X) * 110.0f);
    if (F < 120.0f)
        return 120;
    if (!(F <= 20000.0f))
        return 20000;
    const int64_t Hertz = static_cast<int64_t>(F);
    const int64_t Rate = Module->SampleRate;
    return Rate < 2 * Hertz ? static_cast<int32_t>(Rate / 2) : static_cast<int32_t>(Hertz);
}

void TKelvoXM::BuildFilterTable(uint32_t Rate) {
    if (Rate == 0)
        return;
    for (int32_t Cutoff = 0; Cutoff < 128; ++Cutoff) {
        const int32_t Hertz = CutoffToHertz(Cutoff, 256);
        // Slightly below 2 pi: the table is defined by this constant.
        const double W = static_cast<double>(6.28318530716L / Rate * Hertz);
        for (int32_t Resonance = 0; Resonance < 128; ++Resonance) {
            // Twice the damping factor 10^(-0.1875 r / 20), in single precision.
            const float Exponent = static_cast<float>(-(Resonance * 0.1875L) / 20.0L);
            const double E = static_cast<double>(2.0f * P(10.0f, Exponent));
            const double D = (E - std::min((1.0 - E) * W, 2.0)) / W;
            const double Q = 1.0 / (W * W);
            const double T = 1.0 + D + Q;
            TKelvoXMFilterCoef& Coef = FilterCoefs[Resonance][Cutoff];
            Coef.A = static_cast<int32_t>(std::nearbyint(1.0 / T * 4096));
            Coef.B = static_cast<int32_t>(std::nearbyint((2.0 * Q + D) / T * 4096));
            Coef.C = static_cast<int32_t>(std::nearbyint(-Q / T * 4096));
        }
    }
}
