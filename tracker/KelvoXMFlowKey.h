#pragma once
// The flow state of a row step: the position it steps to and every pattern channel's pattern-loop row,
// count and running flag. Nothing else steers where a song goes next, so a song that steps to a flow state
// it has stepped to before plays the same again from there for ever. The song walk and the renderer keep
// these keys to decide that the song repeats, so both stop at the same place.
//
// The loop fields are kept as a 96-bit digest, so a key costs the same however many channels the song has;
// two different states share a digest with a chance of about 2^-96 per pair.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

struct TKelvoXMFlowKey {
    uint64_t PositionAndDigest = 0, Digest = 0;
    bool operator==(const TKelvoXMFlowKey& Other) const = default;
};

// A bijective 64-bit mixer (the finaliser of splitmix64).
inline uint64_t KelvoXMFlowMix(uint64_t X) {
    X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9u;
    X = (X ^ (X >> 27)) * 0x94D049BB133111EBu;
    return X ^ (X >> 31);
}

struct TKelvoXMFlowKeyHash {
    size_t operator()(const TKelvoXMFlowKey& Key) const {
        return static_cast<size_t>(KelvoXMFlowMix(Key.PositionAndDigest ^ Key.Digest));
    }
};

// The digest sums one pair of mixed terms per channel, so a channel's change is taken out and put in again
// without going over the others. Channels whose loop fields are all zero (as after a reset) add nothing.
class TKelvoXMFlowDigest {
public:
    void Add(int32_t Channel, int32_t LoopRow, int32_t LoopCount, bool Running) {
        if (LoopRow == 0 && LoopCount == 0 && !Running)
            return;
        const auto [TermA, TermB] = Terms(Channel, LoopRow, LoopCount, Running);
        A += TermA;
        B += TermB;
    }
    void Remove(int32_t Channel, int32_t LoopRow, int32_t LoopCount, bool Running) {
        if (LoopRow == 0 && LoopCount == 0 && !Running)
            return;
        const auto [TermA, TermB] = Terms(Channel, LoopRow, LoopCount, Running);
        A -= TermA;
        B -= TermB;
    }
    // Orders below 256 and rows below 2^24 (a pattern has at most 65535) fit beside 32 bits of the digest.
    TKelvoXMFlowKey Key(int32_t Order, int32_t Row) const {
        return {uint64_t{static_cast<uint8_t>(Order)} << 56 | uint64_t{static_cast<uint32_t>(Row) & 0xFFFFFFu} << 32 |
                    (KelvoXMFlowMix(A) >> 32),
                KelvoXMFlowMix(B ^ 0x243F6A8885A308D3u)};
    }

private:
    static std::pair<uint64_t, uint64_t> Terms(int32_t Channel, int32_t LoopRow, int32_t LoopCount, bool Running) {
        const uint64_t Fields = uint64_t{static_cast<uint32_t>(LoopRow)} << 32 |
                                uint64_t{static_cast<uint32_t>(LoopCount)} << 1 | (Running ? 1u : 0u);
        const uint64_t I = static_cast<uint64_t>(static_cast<uint32_t>(Channel));
        return {KelvoXMFlowMix(Fields + (I << 56) + I), KelvoXMFlowMix(Fields ^ (I << 40) ^ 0x9E3779B97F4A7C15u)};
    }

    uint64_t A = 0, B = 0;
};

// A set of keys in one open-addressed table: no allocation per key, one probe sequence per look-up. The table
// comes zeroed from calloc, which gives a large one as fresh pages without writing them: a walk's tables grow to
// megabytes, and writing them whole at each growth cost more than the keys put into them.
class TKelvoXMFlowKeySet {
public:
    TKelvoXMFlowKeySet() = default;
    TKelvoXMFlowKeySet(const TKelvoXMFlowKeySet& Other) { *this = Other; }
    TKelvoXMFlowKeySet(TKelvoXMFlowKeySet&&) noexcept = default;
    TKelvoXMFlowKeySet& operator=(TKelvoXMFlowKeySet&&) noexcept = default;
    TKelvoXMFlowKeySet& operator=(const TKelvoXMFlowKeySet& Other) {
        if (this == &Other)
            return *this;
        Clear();
        if (Other.Capacity != 0) {
            Allocate(Other.Capacity);
            std::memcpy(Keys.get(), Other.Keys.get(), Capacity * sizeof(TKelvoXMFlowKey));
            std::memcpy(Used.get(), Other.Used.get(), Capacity);
            Count = Other.Count;
        }
        return *this;
    }
    bool Contains(const TKelvoXMFlowKey& Key) const {
        if (Count == 0)
            return false;
        for (size_t I = Slot(Key);; I = (I + 1) & (Capacity - 1)) {
            if (!Used[I])
                return false;
            if (Keys[I] == Key)
                return true;
        }
    }
    // True when the key was not in the set.
    bool Insert(const TKelvoXMFlowKey& Key) {
        if (2 * (Count + 1) > Capacity)
            Grow();
        for (size_t I = Slot(Key);; I = (I + 1) & (Capacity - 1)) {
            if (!Used[I]) {
                Used[I] = 1;
                Keys[I] = Key;
                ++Count;
                return true;
            }
            if (Keys[I] == Key)
                return false;
        }
    }
    size_t Size() const { return Count; }
    // Frees the table, so that a copy of an emptied set costs nothing.
    void Clear() {
        Keys.reset();
        Used.reset();
        Capacity = 0;
        Count = 0;
    }
    template <typename TVisit> void ForEach(TVisit&& Visit) const {
        for (size_t I = 0; I < Capacity; ++I)
            if (Used[I])
                Visit(Keys[I]);
    }

private:
    struct TFree {
        void operator()(void* Block) const { std::free(Block); }
    };

    size_t Slot(const TKelvoXMFlowKey& Key) const { return TKelvoXMFlowKeyHash{}(Key) & (Capacity - 1); }
    void Allocate(size_t Slots) {
        Keys.reset(static_cast<TKelvoXMFlowKey*>(std::calloc(Slots, sizeof(TKelvoXMFlowKey))));
        Used.reset(static_cast<uint8_t*>(std::calloc(Slots, 1)));
        if (!Keys || !Used)
            throw std::bad_alloc();
        Capacity = Slots;
    }
    void Grow() {
        std::unique_ptr<TKelvoXMFlowKey[], TFree> OldKeys = std::move(Keys);
        std::unique_ptr<uint8_t[], TFree> OldUsed = std::move(Used);
        const size_t OldCapacity = Capacity;
        Allocate(std::max<size_t>(16, 2 * OldCapacity));
        Count = 0;
        for (size_t I = 0; I < OldCapacity; ++I)
            if (OldUsed[I])
                Insert(OldKeys[I]);
    }

    std::unique_ptr<TKelvoXMFlowKey[], TFree> Keys;
    std::unique_ptr<uint8_t[], TFree> Used;
    size_t Capacity = 0;
    size_t Count = 0;
};
