#pragma once
// Effect buses. A chain owns a buffer that channels routed to its bus mix into, a list of effect items
// that process that buffer, and declick values of its own; once per mixed block it decays its declick
// values into the buffer, runs its items (from LastItem back to FirstItem) and adds the buffer into the
// player's render target. The item kinds a chain chunk may name have no implementation here: the five
// known kinds are skipped when loading and every other kind keeps its bytes unread.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tracker/KelvoXMStream.h"
#include "tracker/mixers/KelvoXMMixer.h"

class TKelvoXMModule;
class TKelvoXMAudioProcessChain;

class TKelvoXMAudioProcessChainItem {
public:
    explicit TKelvoXMAudioProcessChainItem(TKelvoXMAudioProcessChain* Chain) : Chain(Chain) {}
    virtual ~TKelvoXMAudioProcessChainItem() = default;
    TKelvoXMAudioProcessChainItem(const TKelvoXMAudioProcessChainItem&) = delete;
    TKelvoXMAudioProcessChainItem& operator=(const TKelvoXMAudioProcessChainItem&) = delete;

    virtual void Reset() {}
    virtual void Process() {}
    virtual bool LoadFromStream(TKelvoXMStream&) { return false; }
    virtual bool SaveToStream(TKelvoXMStream&) { return false; }

    TKelvoXMAudioProcessChain* Chain = nullptr; // not owned
    TKelvoXMAudioProcessChainItem* Next = nullptr;
    TKelvoXMAudioProcessChainItem* Previous = nullptr;
};

// An item of a kind this program does not implement: its bytes, carried unread.
class TKelvoXMAudioProcessChainItemUnknown : public TKelvoXMAudioProcessChainItem {
public:
    explicit TKelvoXMAudioProcessChainItemUnknown(TKelvoXMAudioProcessChain* Chain);
    ~TKelvoXMAudioProcessChainItemUnknown() override;

    bool LoadFromStream(TKelvoXMStream& Stream) override;
    // Replaces the stream's content with the raw data.
    bool SaveToStream(TKelvoXMStream& Stream) override;

    uint8_t Kind[4] = {};
    TKelvoXMStream* RawData = nullptr; // owned
};

class TKelvoXMAudioProcessChain {
public:
    // Throws std::bad_alloc when the bus buffer cannot be allocated.
    TKelvoXMAudioProcessChain(TKelvoXMModule* Module, int32_t Frames, int32_t Channels);
    virtual ~TKelvoXMAudioProcessChain();
    TKelvoXMAudioProcessChain(const TKelvoXMAudioProcessChain&) = delete;
    TKelvoXMAudioProcessChain& operator=(const TKelvoXMAudioProcessChain&) = delete;

    // Reads "DATA", "NAME" and "ITEM" chunks from the stream's position; an unknown chunk ends the read with
    // success. False when a chunk or item is cut short; what was read before stays.
    virtual bool LoadFromStream(TKelvoXMStream& Stream);
    // Chains are not saved: false, nothing written.
    virtual bool SaveToStream(TKelvoXMStream& Stream);

    void Clear();
    void ResetItems();
    void ClearBuffer(int32_t FrameCount);
    // Adds the decaying declick values to the cleared buffer; the mix driver calls it before any channel is
    // mixed into the bus, so a value handed over during a sub-block starts at the next one.
    void DecayDeclick(int32_t FrameCount);
    // Runs the items over the bus buffer and adds it into the render target at the frame offset.
    void ProcessAndMix(int32_t FrameOffset, int32_t FrameCount);

    void InsertFirst(TKelvoXMAudioProcessChainItem* Item);
    void InsertLast(TKelvoXMAudioProcessChainItem* Item);
    void InsertBefore(TKelvoXMAudioProcessChainItem* Item, TKelvoXMAudioProcessChainItem* Reference);
    void InsertAfter(TKelvoXMAudioProcessChainItem* Item, TKelvoXMAudioProcessChainItem* Reference);
    // Neither frees the item nor clears its own links.
    void Unlink(TKelvoXMAudioProcessChainItem* Item);

    TKelvoXMModule* Module = nullptr;   // not owned
    PKelvoXMBuffer BusBuffer = nullptr; // owned; Frames x Channels values (the mix driver calls it Buffer)
    int32_t Frames = 0;
    int32_t Channels = 0;
    int32_t BusBufferBytes = 0;
    bool Enabled = false;
    uint8_t SecondDataByte = 255;
    std::string Name;
    int32_t DeclickLeft = 0;
    int32_t DeclickRight = 0;
    TKelvoXMAudioProcessChainItem* LastItem = nullptr; // processing starts here
    TKelvoXMAudioProcessChainItem* FirstItem = nullptr;
};

using TKelvoXMAudioProcessChains = std::array<std::unique_ptr<TKelvoXMAudioProcessChain>, 256>;
