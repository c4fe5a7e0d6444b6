/*
 * Reads a chain's settings and its effect items from chunked stream data, holds the items in a
 * doubly linked list, and keeps an interleaved bus buffer of Frames × Channels values. Each mixed
 * block, the buffer is cleared and the declick values are decayed into it. The items then run,
 * starting at LastItem and walking Previous links, and the buffer is added into the player's
 * render target. Clear frees every item and restores the default settings, and it is also how the
 * constructor and destructor put the chain in a known state.
 */
#include "tracker/KelvoXMAudioProcessChain.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tracker/KelvoXM.h"

namespace {

// Copies Count bytes of the source's remaining content into Dest, never more than the source holds, so a
// stated size up to 4 GiB costs only what is really there. False when fewer than Count bytes were copied.
bool CopyStated(TKelvoXMStream& Dest, TKelvoXMStream& Source, uint32_t Count) {
    // The remaining byte count is never negative, so a position past the end copies nothing. For
    // example, with Size 100, Position 90 and Count 20, N is 10, ten bytes are copied, and the
    // result is false.
    const int64_t Remaining = std::max<int64_t>(0, static_cast<int64_t>(Source.Size()) - Source.Position());
    const int64_t N = std::min<int64_t>(Count, Remaining);
    const int32_t Copied = Dest.CopyBytesFrom(Source, static_cast<int32_t>(N));
    return Copied == static_cast<int64_t>(Count);
}

bool ReadId(TKelvoXMStream& Stream, uint8_t (&Id)[4]) {
    return Stream.Read(Id, 4) == 4;
}

bool ReadSize(TKelvoXMStream& Stream, uint32_t& Size) {
    uint8_t Bytes[4];
    if (Stream.Read(Bytes, 4) != 4)
        return false;
    Size = XMSwapLE32(static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
                      static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24);
    return true;
}

// Compares exactly four bytes, so Name must have at least four readable characters; the callers
// pass four-letter chunk ids.
bool IdIs(const uint8_t (&Id)[4], const char* Name) {
    return std::memcmp(Id, Name, 4) == 0;
}

} // namespace

// Items.

TKelvoXMAudioProcessChainItemUnknown::TKelvoXMAudioProcessChainItemUnknown(TKelvoXMAudioProcessChain* Chain)
    : TKelvoXMAudioProcessChainItem(Chain), RawData(new TKelvoXMStream) {}

TKelvoXMAudioProcessChainItemUnknown::~TKelvoXMAudioProcessChainItemUnknown() {
    delete RawData;
}

// Always reports success, whatever length the item data has, including zero bytes.
bool TKelvoXMAudioProcessChainItemUnknown::LoadFromStream(TKelvoXMStream& Stream) {
    RawData->CopyFrom(Stream);
    return true;
}

bool TKelvoXMAudioProcessChainItemUnknown::SaveToStream(TKelvoXMStream& Stream) {
    Stream.CopyFrom(*RawData);
    return true;
}

// Chain.

TKelvoXMAudioProcessChain::TKelvoXMAudioProcessChain(TKelvoXMModule* Module, int32_t Frames, int32_t Channels)
    : Module(Module), Frames(Frames), Channels(Channels) {
    // The product is formed in 64 bits, so the byte-size check cannot overflow first. For example,
    // 4096 frames × 2 channels gives 8192 values and 32768 bytes, while a negative size throws.
    const int64_t Values = static_cast<int64_t>(Frames) * Channels;
    if (Frames < 0 || Channels < 0 || Values * 4 > INT32_MAX)
        throw std::bad_alloc();
    BusBufferBytes = static_cast<int32_t>(Values * 4);
    // At least one element is allocated, so BusBuffer is never null, even when Frames or Channels
    // is zero.
    BusBuffer = new int32_t[static_cast<size_t>(std::max<int64_t>(Values, 1))];
    // FirstItem and LastItem start as null here, so Clear frees nothing and only sets the default
    // settings.
    Clear();
}

TKelvoXMAudioProcessChain::~TKelvoXMAudioProcessChain() {
    // Items are freed before the buffer they process.
    Clear();
    delete[] BusBuffer;
}

bool TKelvoXMAudioProcessChain::SaveToStream(TKelvoXMStream&) {
    return false;
}

void TKelvoXMAudioProcessChain::Clear() {
    for (TKelvoXMAudioProcessChainItem* Item = LastItem; Item;) {
        // Previous must be read before the delete, because the item's fields are gone afterward.
        TKelvoXMAudioProcessChainItem* Previous = Item->Previous;
        delete Item;
        Item = Previous;
    }
    FirstItem = nullptr;
    LastItem = nullptr;
    Enabled = false;
    SecondDataByte = 255;
    Name.clear();
    // The list is already empty at this point, so this only zeroes the declick values.
    ResetItems();
}

void TKelvoXMAudioProcessChain::ResetItems() {
    for (TKelvoXMAudioProcessChainItem* Item = LastItem; Item; Item = Item->Previous)
        Item->Reset();
    DeclickLeft = 0;
    DeclickRight = 0;
}

void TKelvoXMAudioProcessChain::ClearBuffer(int32_t FrameCount) {
    // The clamp keeps the fill inside the buffer. For example, FrameCount 5000 with Frames 4096
    // clears 4096 × Channels values.
    const int32_t N = std::clamp(FrameCount, 0, Frames);
    std::fill_n(BusBuffer, static_cast<size_t>(N) * Channels, 0);
}

void TKelvoXMAudioProcessChain::DecayDeclick(int32_t FrameCount) {
    const int32_t N = std::clamp(FrameCount, 0, Frames);
    if (DeclickLeft == 0 && DeclickRight == 0)
        return;
    int32_t* Out = BusBuffer;
    // Values are interleaved, left then right. Layouts other than one or two channels get no
    // declick at all.
    if (Channels == 2) {
        for (int32_t F = 0; F < N; ++F, Out += 2) {
            DeclickLeft = XMDecayDeclick(DeclickLeft);
            Out[0] = XMAddWrapped(Out[0], DeclickLeft);
            DeclickRight = XMDecayDeclick(DeclickRight);
            Out[1] = XMAddWrapped(Out[1], DeclickRight);
        }
    } else if (Channels == 1) {
        for (int32_t F = 0; F < N; ++F, ++Out) {
            DeclickLeft = XMDecayDeclick(DeclickLeft);
            Out[0] = XMAddWrapped(Out[0], DeclickLeft);
        }
    }
}

void TKelvoXMAudioProcessChain::ProcessAndMix(int32_t FrameOffset, int32_t FrameCount) {
    // Items run before the render-target checks, so they process the bus even when nothing gets
    // mixed.
    for (TKelvoXMAudioProcessChainItem* Item = LastItem; Item; Item = Item->Previous)
        Item->Process();
    TKelvoXM* Player = Module ? Module->Player : nullptr;
    if (!Player || !Player->RenderTarget || FrameOffset < 0)
        return;
    // The frame count is limited by the request, by the bus size, and by the frames the target has
    // left after the offset. For example, FrameCount 512, Frames 4096, BufferFrames 1000 and
    // FrameOffset 700 give N = 300.
    const int64_t N = std::min<int64_t>({FrameCount, Frames, static_cast<int64_t>(Player->BufferFrames) - FrameOffset});
    if (N <= 0)
        return;
    // The target is interleaved by the player's channel count, so the offset is FrameOffset ×
    // Player->Channels values.
    int32_t* Out = Player->RenderTarget + static_cast<int64_t>(FrameOffset) * Player->Channels;
    const int64_t Values = N * Channels;
    for (int64_t I = 0; I < Values; ++I)
        Out[I] = XMAddWrapped(Out[I], BusBuffer[I]);
}

// The item's old links are overwritten, so it must not already be in a list. In an empty list it
// becomes both FirstItem and LastItem.
void TKelvoXMAudioProcessChain::InsertFirst(TKelvoXMAudioProcessChainItem* Item) {
    Item->Previous = nullptr;
    Item->Next = FirstItem;
    if (FirstItem)
        FirstItem->Previous = Item;
    else
        LastItem = Item;
    FirstItem = Item;
}

void TKelvoXMAudioProcessChain::InsertLast(TKelvoXMAudioProcessChainItem* Item) {
    Item->Next = nullptr;
    Item->Previous = LastItem;
    if (LastItem)
        LastItem->Next = Item;
    else
        FirstItem = Item;
    LastItem = Item;
}

void TKelvoXMAudioProcessChain::InsertBefore(TKelvoXMAudioProcessChainItem* Item,
                                             TKelvoXMAudioProcessChainItem* Reference) {
    // A null reference, or an empty list, puts the item at the front.
    if (!FirstItem || !Reference) {
        InsertFirst(Item);
        return;
    }
    Item->Next = Reference;
    Item->Previous = Reference->Previous;
    if (Reference->Previous)
        Reference->Previous->Next = Item;
    else
        FirstItem = Item;
    Reference->Previous = Item;
}

void TKelvoXMAudioProcessChain::InsertAfter(TKelvoXMAudioProcessChainItem* Item,
                                            TKelvoXMAudioProcessChainItem* Reference) {
    // A null reference, or an empty list, puts the item at the back.
    if (!LastItem || !Reference) {
        InsertLast(Item);
        return;
    }
    Item->Previous = Reference;
    Item->Next = Reference->Next;
    if (Reference->Next)
        Reference->Next->Previous = Item;
    else
        LastItem = Item;
    Reference->Next = Item;
}

void TKelvoXMAudioProcessChain::Unlink(TKelvoXMAudioProcessChainItem* Item) {
    // The chain's end pointers move only when the item was at an end. The item must belong to this
    // chain, or FirstItem and LastItem could be left pointing at it.
    if (Item->Previous)
        Item->Previous->Next = Item->Next;
    if (Item->Next)
        Item->Next->Previous = Item->Previous;
    if (FirstItem == Item)
        FirstItem = Item->Next;
    if (LastItem == Item)
        LastItem = Item->Previous;
}

bool TKelvoXMAudioProcessChain::LoadFromStream(TKelvoXMStream& Stream) {
    // The loop needs more than an 8-byte header past the position. For example, at Position 12 of
    // a 20-byte stream, 12 + 8 is not less than 20, so the loop ends.
    while (static_cast<int64_t>(Stream.Position()) + 8 < Stream.Size()) {
        const int64_t Start = Stream.Position();
        uint8_t Id[4];
        uint32_t Size = 0;
        if (!ReadId(Stream, Id) || !ReadSize(Stream, Size))
            return false;
        TKelvoXMStream Chunk;
        // The body goes into its own stream, so parsing a DATA or ITEM body cannot read into the
        // next chunk.
        if (!CopyStated(Chunk, Stream, Size))
            return false;
        Chunk.SetPosition(0);
        if (IdIs(Id, "DATA")) {
            uint8_t Bytes[2];
            // DATA needs at least two bytes; any bytes after the second are ignored.
            if (Chunk.Read(Bytes, 2) != 2)
                return false;
            Enabled = Bytes[0] != 0;
            SecondDataByte = Bytes[1];
        } else if (IdIs(Id, "NAME")) {
            Name = Chunk.ReadAll();
        } else if (IdIs(Id, "ITEM")) {
            uint8_t Kind[4];
            uint32_t ItemSize = 0;
            if (!ReadId(Chunk, Kind) || !ReadSize(Chunk, ItemSize))
                return false;
            TKelvoXMStream ItemData;
            if (!CopyStated(ItemData, Chunk, ItemSize))
                return false;
            // Data of these kinds is copied and then dropped, so no item is added for them.
            const bool Known = IdIs(Kind, "DELA") || IdIs(Kind, "CHOR") || IdIs(Kind, "FILT") || IdIs(Kind, "FLAN") ||
                               IdIs(Kind, "REVE");
            if (!Known) {
                auto* Item = new TKelvoXMAudioProcessChainItemUnknown(this);
                // Each new item goes to the front, and processing starts at LastItem, so items run
                // in the order they appear in the stream.
                InsertFirst(Item);
                std::memcpy(Item->Kind, Kind, 4);
                Item->LoadFromStream(ItemData);
            }
        } else {
            // The unknown chunk's body has already been consumed, so the stream is left past it.
            return true;
        }
        // The whole chunk was present, so this lands within the stream.
        Stream.SetPosition(static_cast<int32_t>(Start + 8 + Size));
    }
    return true;
}
