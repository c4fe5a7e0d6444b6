#pragma once
// One sampled sound of an instrument with its loop.
//
// Memory layout: the N values of a sample live in a block of N + 16 32-bit values and Data points 8 values
// into it, so 8 values of room lie before frame 0 and after the last value. FixupLoopGuards fills that room
// with guard frames (4 copies of frame 0 before it, 4 copies of the last frame after it) and, for a loop,
// puts the frames that playback reaches after the loop end behind it, so the mixing routines can read up to
// 3 frames back and 4 ahead of any playable position without a bounds check:
//
//   [ 8 spare | frame 0 ... loop end ... frame L-1 | 8 spare ]
//       ^ head guard          ^ loop guard             ^ tail guard
//
// A loop guard behind a loop that ends inside the data overwrites up to 4 real frames. Those frames are
// kept (OriginalValue) so that saving the module writes the sample back unchanged.
#include <cstdint>
#include <string>

using TKelvoXMSampleData = int32_t[];
using PKelvoXMSampleData = int32_t*;

class TKelvoXMSample {
public:
    TKelvoXMSample();
    virtual ~TKelvoXMSample();
    TKelvoXMSample(const TKelvoXMSample&) = delete;
    TKelvoXMSample& operator=(const TKelvoXMSample&) = delete;

    // Frees the values and restores the defaults; Length and DPCM4Packed stay.
    void Clear();
    // Sizes the block for N values (not frames). Growing keeps the values in place, a new block is
    // zero-filled, 0 frees it. Throws std::bad_alloc when the block cannot be allocated.
    void Allocate(int32_t ValueCount);
    // Allocate for a decoder that is about to write every one of the N values: a new block and the growth
    // of an old one are left as they come, only the spare room around the values is zeroed, so that the
    // guard room holds defined values before FixupLoopGuards. Values the caller does not write stay
    // undefined: a decoder that fills fewer must zero the rest itself.
    void AllocateUnfilled(int32_t ValueCount);
    // Writes the head, tail and loop guard frames; call once Data, Length, Channels and the loop are final.
    void FixupLoopGuards();
    // The value at a value index as the sample holds it, with any frame that a loop guard overwrote
    // read back from its kept copy. Index must lie within the Length x Channels values.
    int32_t OriginalValue(int32_t ValueIndex) const;

    PKelvoXMSampleData Data = nullptr; // frame 0; 16-bit range, 8-bit sources times 256; interleaved stereo
    int32_t Length = 0;                // frames (a loader keeps the file's byte count here while decoding)
    int32_t Bits = 8;                  // width in the file, kept for writing back
    int32_t Channels = 1;
    bool DPCM4Packed = false;
    std::string Name;
    bool Loop = false;
    bool PingPong = false;
    int32_t LoopStart = 0;  // frames
    int32_t LoopLength = 0; // frames; the loop ends before LoopStart + LoopLength
    int32_t Volume = 64;
    bool HasPanning = true; // a note on this sample takes Panning as the channel's panning
    int32_t Panning = 128;
    int32_t RelativeNote = 0;
    int32_t Finetune = 0;

    // Bookkeeping of the block and of the frames a loop guard overwrote.
    int32_t ValueCount = 0;            // values the block holds besides its spare room
    int32_t OverwrittenFrame = 0;      // first frame overwritten by the loop guard
    int32_t OverwrittenFrames = 0;     // 0..4
    int32_t OverwrittenValues[8] = {}; // their original values, interleaved like Data

private:
    void RestoreOverwrittenFrames();
    // Sizes the block for N values without touching them; false when N freed it.
    bool Resize(int32_t ValueCount);
    int32_t* Block = nullptr;
};
