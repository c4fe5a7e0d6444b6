#pragma once
// What the module's loaders, its writer and the sample coding share: the reader over one memory image and
// the steps of one load or save that live in different files (one file per file format).
//
// The image reader never reads outside the image: a read that runs past the end returns zero bytes for
// what is missing, so a truncated file decodes as if padded with zeros. Positions are unsigned 32-bit and
// wrap; a position at or past the end stays there.
#include <cstddef>
#include <cstdint>
#include <string>

class TKelvoXMModule;
class TKelvoXMStream;

struct TKelvoXMImageReader {
    const uint8_t* Image = nullptr;
    uint32_t Size = 0;
    uint32_t Position = 0;

    // Copies Count bytes into Buffer and returns the bytes copied; a short read zero-fills the whole buffer
    // first, and a read at or past the end copies nothing and leaves the position at the end.
    uint32_t ReadData(void* Buffer, uint32_t Count);
    uint8_t ReadUInt8();
    int8_t ReadInt8();
    int16_t ReadInt16();
    uint16_t ReadUInt16();
    // Takes Count bytes for decoding in place: returns where they start and sets Present to how many of them
    // the image holds (the caller reads the rest as zeros); the position advances as ReadData's would.
    const uint8_t* Take(uint32_t Count, uint32_t& Present);
    // Bytes between the position and the end; 0 at or past the end.
    uint32_t Remaining() const { return Position < Size ? Size - Position : 0; }
    // Moves to Target, saturating at 2^32 - 1 so that a position past the end never wraps back into it.
    void MoveTo(uint64_t Target) { Position = Target > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Target); }
    // Appends up to Length bytes from the position to Stream (no more than the image holds) and returns
    // the count.
    uint32_t ReadChunkToStream(TKelvoXMStream& Stream, uint32_t Length);
};

// A fixed-size name field: its bytes up to the first zero, without leading and trailing blanks.
std::string XMFieldText(const uint8_t* Field, size_t Size);

// The four-character format tag of a MOD file decides its channel count: 0 when the tag is not one of
// the known forms (the 15-sample layout), otherwise the count the tag names, which may lie outside 1..255.
int32_t MODTagChannels(const uint8_t Tag[4]);
// Amiga period to note: 0 for period 0 and periods below the table, else 25..84.
int32_t MODPeriodToNote(uint32_t Period);
// MOD finetune nibble to the module's units: -128..112 in steps of 16.
int32_t ConvertMODFinetune(int32_t Value);
// Reads a MOD image from its start; the module has been cleared.
bool LoadMOD(TKelvoXMModule& Module, TKelvoXMImageReader& Reader);

// Reads the extension chunks from the reader's position and puts the position back where it was; false
// when a read inside a known chunk came up short (whatever was read stays).
bool LoadExtensionChunks(TKelvoXMModule& Module, TKelvoXMImageReader& Reader);
// Writes the chunks after the instruments of a save of PatternCount patterns; false on a failed checked write.
bool SaveExtensionChunks(TKelvoXMModule& Module, TKelvoXMStream& Stream, int32_t PatternCount);
