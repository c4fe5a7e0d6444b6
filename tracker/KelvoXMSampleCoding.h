#pragma once
// The codings of sample values in module files: 8-bit and 16-bit delta (each stored value is the
// difference from the previous one) and 4-bit DPCM (a 16-entry table of steps, then two 4-bit codes per
// byte, low nibble first, each adding its table entry to a running signed 8-bit value).
//
// In memory every value is in 16-bit range: 8-bit codings are scaled by 256 on decoding and divided by
// 256 (truncating) on encoding. Stereo data holds all left values, then all right values, each half its
// own running sum from 0; in memory stereo frames are interleaved.
//
// The decoders read through the image reader, size the sample's values with Allocate and change neither
// Length nor the loop; the caller bounds the count by what the image holds, so a sample never takes more
// memory than its file could fill.
#include <cstdint>

#include "tracker/KelvoXMModuleIO.h"

class TKelvoXMSample;
class TKelvoXMStream;

using TKelvoXMDPCM4Table = int8_t[16];

// The writer's three candidate tables: codes 0..7 step up (or stay), codes 8..15 step down.
extern const TKelvoXMDPCM4Table KelvoXMDPCM4Tables[3];

// Bytes that N values take in 4-bit DPCM coding, table included.
constexpr int64_t DPCM4CodedSize(int64_t ValueCount) {
    return 16 + (ValueCount + 1) / 2;
}

// The sample's Channels must be set. ByteCount and ValueCount are not negative.
void DecodeDelta8(TKelvoXMImageReader& Reader, int32_t ByteCount, TKelvoXMSample& Sample);
void DecodeDelta16(TKelvoXMImageReader& Reader, int32_t ByteCount, TKelvoXMSample& Sample);
void DecodeDPCM4(TKelvoXMImageReader& Reader, int32_t ValueCount, TKelvoXMSample& Sample);

// One save's DPCM state: the table that the quantiser and the encoder use.
struct TKelvoXMDPCM4Encoder {
    int8_t Table[16] = {};

    // Picks the code whose step comes closest to Target from Running without passing it, and moves
    // Running by that step.
    int32_t QuantizeDPCM4(int32_t& Running, int32_t Target) const;
    // Scores each candidate table on the values (how much of the signal's movement the coded signal
    // follows, in percent) and keeps the best one current; fewer than 1024 values leave the table alone and
    // return false. Rating is the best score limited to 100; the result says whether it reaches Threshold.
    bool SelectDPCM4Table(const int32_t* Values, int32_t Count, int32_t& Rating, int32_t Threshold);
    // Writes the current table and Count values; for an odd count Values[Count] must be readable (its code
    // fills the last byte's high nibble). Returns the bytes written.
    int32_t EncodeDPCM4(TKelvoXMStream& Stream, const int32_t* Values, int32_t Count) const;
};

// Delta-encodes Count values (Stride apart, for one channel of interleaved stereo) into Stream in one
// write; false when the stream took fewer bytes.
bool EncodeDelta8(TKelvoXMStream& Stream, const int32_t* Values, int32_t Count, int32_t Stride);
bool EncodeDelta16(TKelvoXMStream& Stream, const int32_t* Values, int32_t Count, int32_t Stride);
