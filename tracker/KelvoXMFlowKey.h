#pragma once
// The flow state of a row step: the position it steps to and every pattern channel's pattern-loop row,
// count and running flag. Nothing else steers where a song goes next, so a song that steps to a flow state
// it has stepped to before plays the same again from there for ever. The song walk and the renderer keep
// these keys to decide that the song repeats, so both stop at the same place.
//
// The loop fields are kept as a 96-bit digest, so a key costs the same however many channels the song has;
// two different states share a digest with a chance of about 2^-96 per pair.
#include <cstddef>
#include <cstdint>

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

// Feed the channels in index order; channels whose loop fields are all zero (as after a reset) may be left
// out, they add nothing.
class TKelvoXMFlowDigest {
public:
    void Add(int32_t Channel, int32_t LoopRow, int32_t LoopCount, bool Running) {
        if (LoopRow == 0 && LoopCount == 0 && !Running)
            return;
        const uint64_t Fields = uint64_t{static_cast<uint32_t>(LoopRow)} << 32 |
                                uint64_t{static_cast<uint32_t>(LoopCount)} << 1 | (Running ? 1u : 0u);
        const uint64_t I = static_cast<uint64_t>(static_cast<uint32_t>(Channel));
        A = KelvoXMFlowMix(A ^ KelvoXMFlowMix(Fields + I));
        B = KelvoXMFlowMix(B + KelvoXMFlowMix(Fields ^ (I << 40) ^ 0x9E3779B97F4A7C15u));
    }
    // Orders below 256 and rows below 2^24 (a pattern has at most 65535) fit beside 32 bits of the digest.
    TKelvoXMFlowKey Key(int32_t Order, int32_t Row) const {
        return {uint64_t{static_cast<uint8_t>(Order)} << 56 | uint64_t{static_cast<uint32_t>(Row) & 0xFFFFFFu} << 32 |
                    (A >> 32),
                B};
    }

private:
    uint64_t A = 0x243F6A8885A308D3u, B = 0x13198A2E03707344u;
};
