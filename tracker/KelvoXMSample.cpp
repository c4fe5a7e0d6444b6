#include "tracker/KelvoXMSample.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

// Values of spare room on each side of a sample's values.
constexpr int64_t Spare = 8;

// The pages of a large new block usually come fresh from the system, and a decoder that writes them one by
// one takes a page fault per page. Asking for them all in one call costs a fraction of that; it is only a
// hint, and a kernel without it simply faults as before.
void PrefaultLargeBlock(void* Block, uint64_t Bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t Page = 4096;
    if (Bytes < 64 * Page)
        return;
    const uintptr_t First = (reinterpret_cast<uintptr_t>(Block) + Page - 1) & ~(Page - 1);
    const uintptr_t End = (reinterpret_cast<uintptr_t>(Block) + static_cast<uintptr_t>(Bytes)) & ~(Page - 1);
    if (End > First)
        madvise(reinterpret_cast<void*>(First), End - First, MADV_POPULATE_WRITE);
#else
    (void)Block;
    (void)Bytes;
#endif
}

} // namespace

TKelvoXMSample::TKelvoXMSample() {
    Clear();
}

TKelvoXMSample::~TKelvoXMSample() {
    std::free(Block);
}

void TKelvoXMSample::Clear() {
    std::free(Block);
    Block = nullptr;
    Data = nullptr;
    ValueCount = 0;
    OverwrittenFrames = 0;
    Bits = 8;
    Channels = 1;
    Name.clear();
    Loop = false;
    PingPong = false;
    LoopStart = 0;
    LoopLength = 0;
    Volume = 64;
    HasPanning = true;
    Panning = 128;
    RelativeNote = 0;
    Finetune = 0;
}

void TKelvoXMSample::Allocate(int32_t NewValueCount) {
    const int64_t OldTotal = Block ? ValueCount + 2 * Spare : 0;
    if (!Resize(NewValueCount))
        return;
    const int64_t NewTotal = NewValueCount + 2 * Spare;
    // A new block is zero-filled; so is the growth of an old one, so that nothing stale is ever mixed.
    if (NewTotal > OldTotal)
        std::memset(Block + OldTotal, 0, static_cast<size_t>(NewTotal - OldTotal) * sizeof(int32_t));
}

void TKelvoXMSample::AllocateUnfilled(int32_t NewValueCount) {
    if (!Resize(NewValueCount))
        return;
    std::memset(Block, 0, Spare * sizeof(int32_t));
    std::memset(Data + NewValueCount, 0, Spare * sizeof(int32_t));
}

bool TKelvoXMSample::Resize(int32_t NewValueCount) {
    if (NewValueCount <= 0) {
        std::free(Block);
        Block = nullptr;
        Data = nullptr;
        ValueCount = 0;
        OverwrittenFrames = 0;
        return false;
    }
    // The kept frames go back first, so that the values keep their places as real data.
    RestoreOverwrittenFrames();
    const uint64_t Bytes = (static_cast<uint64_t>(NewValueCount) + 2 * Spare) * sizeof(int32_t);
    if (Bytes > SIZE_MAX)
        throw std::bad_alloc();
    auto* NewBlock = static_cast<int32_t*>(std::realloc(Block, static_cast<size_t>(Bytes)));
    if (!NewBlock)
        throw std::bad_alloc();
    Block = NewBlock;
    Data = Block + Spare;
    ValueCount = NewValueCount;
    PrefaultLargeBlock(Block, Bytes);
    return true;
}

void TKelvoXMSample::RestoreOverwrittenFrames() {
    if (Data && OverwrittenFrames > 0)
        std::memcpy(Data + static_cast<int64_t>(OverwrittenFrame) * Channels, OverwrittenValues,
                    static_cast<size_t>(OverwrittenFrames * Channels) * sizeof(int32_t));
    OverwrittenFrames = 0;
}

int32_t TKelvoXMSample::OriginalValue(int32_t ValueIndex) const {
    const int64_t First = static_cast<int64_t>(OverwrittenFrame) * Channels;
    if (OverwrittenFrames > 0 && ValueIndex >= First && ValueIndex < First + OverwrittenFrames * Channels)
        return OverwrittenValues[ValueIndex - First];
    return Data[ValueIndex];
}

void TKelvoXMSample::FixupLoopGuards() {
    if (!Data || Length <= 0 || (Channels != 1 && Channels != 2))
        return;
    RestoreOverwrittenFrames();
    const int64_t C = Channels;
    // Every write below stays inside the block even when Length claims more frames than were allocated.
    const int64_t L = std::min<int64_t>(Length, ValueCount / C);
    if (L <= 0)
        return;
    auto CopyFrame = [&](int64_t To, int64_t From) {
        for (int64_t V = 0; V < C; ++V)
            Data[To * C + V] = Data[From * C + V];
    };
    for (int64_t I = 0; I < 4; ++I) {
        CopyFrame(-1 - I, 0);
        CopyFrame(L + I, L - 1);
    }
    // A loop from frame 0 gets no guard; a loop of no frames has nothing to repeat.
    const int64_t S = LoopStart;
    const int64_t E = S + LoopLength;
    if (!Loop || S < 1 || E <= S || E > L)
        return;
    OverwrittenFrame = static_cast<int32_t>(E);
    OverwrittenFrames = static_cast<int32_t>(std::min<int64_t>(4, L - E));
    std::memcpy(OverwrittenValues, Data + E * C, static_cast<size_t>(OverwrittenFrames * C) * sizeof(int32_t));
    // In increasing order, so a forward loop shorter than 4 frames repeats periodically.
    for (int64_t I = 0; I < 4; ++I)
        CopyFrame(E + I, PingPong ? E - 1 - I : S + I);
}
