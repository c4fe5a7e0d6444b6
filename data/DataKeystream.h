#pragma once
#include <cstddef>
#include <cstdint>

// The keystream that hides the embedded archive from casual inspection. The archive builder scrambles with it and
// the program descrambles with it, so both sides share this one class and its constants. It is obfuscation, not
// encryption: the key is in the program.
//
// Each byte's key comes from six small generators (three linear congruential, one shift-and-xor, two
// multiply-with-carry), a 256-byte table and a running hash into which every plain byte is fed back, so a damaged
// stored byte garbles everything after it.
class TDataKeystream {
public:
    TDataKeystream() = default;

    // Stored byte -> plain byte, advancing the stream.
    uint8_t Descramble(uint8_t Stored) {
        const uint8_t plain = uint8_t(Stored ^ NextKey());
        Feed(plain);
        return plain;
    }

    // Plain byte -> stored byte, advancing the stream.
    uint8_t Scramble(uint8_t Plain) {
        const uint8_t stored = uint8_t(Plain ^ NextKey());
        Feed(Plain);
        return stored;
    }

private:
    uint8_t NextKey();
    void Feed(uint8_t Plain);

    uint32_t Lcg1 = 0x2545F491u;
    uint32_t Lcg2 = 0x6C078965u;
    uint32_t Lcg3 = 0x9E3779B9u;
    uint32_t ShiftXor = 0xA341316Cu;
    uint32_t Mwc1 = 0x12345678u;
    uint32_t Mwc2 = 0x87654321u;
    uint32_t Hash = 0xC0DEFACEu;
    uint32_t Index = 0; // position in the blob; only its residues modulo 256 matter, so wrapping is harmless
};

// Run the keystream over Length bytes in place, from the first byte on.
void ScrambleDataBlob(uint8_t* Blob, size_t Length);
void DescrambleDataBlob(uint8_t* Blob, size_t Length);
