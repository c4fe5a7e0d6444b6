#pragma once
#include <cstddef>
#include <cstdint>

// Inflate: a DEFLATE decoder (RFC 1951), for zlib-wrapped streams (RFC 1950) and raw deflate data.
//
// DoInflate decodes InLen bytes at InData. With ParseHeader the input is a zlib stream: a 2-byte header (method 8,
// window at most 32 KiB, no preset dictionary, valid check bits), the deflate data, and the Adler-32 of the output
// in its last 4 bytes (most significant byte first); inputs shorter than 6 bytes are rejected. Without ParseHeader
// all InLen bytes are deflate data, and whatever follows the final block is ignored.
//
// OutLimit is the largest output the caller accepts (the PNG decoder passes the exact size it expects); a stream
// that would produce more fails. The output is never allocated beyond OutLimit nor beyond what the input can expand
// to, so hostile input cannot make it allocate more.
//
// On success OutData is a newly allocated block of exactly OutLen bytes (nullptr when OutLen is 0); the caller owns it
// and frees it with std::free. On failure the function returns false with OutData == nullptr and OutLen == 0.
//
// Accepted streams are exactly those that the bit-by-bit reference decoder accepts:
// any bit read past the end of the deflate data fails; BTYPE 3 fails; a stored block whose LEN and NLEN disagree
// fails; literal/length symbols 286 and 287 and distance symbols 30 and 31 fail when decoded; a distance beyond the
// output so far fails; a code matching no symbol within 15 bits fails; a repeat code 16 with no previous length or
// repeats running past HLIT + HDIST fail. Code sets that are incomplete or over-subscribed are not rejected as such:
// codes are assigned canonically, codes that do not fit in their length are unreachable, and bit patterns that reach
// no symbol fail when met (as the bit-by-bit decoder behaves).
bool DoInflate(const void* InData, size_t InLen, uint8_t*& OutData, size_t& OutLen, bool ParseHeader,
               size_t OutLimit);

// Called by DoInflateInto as the output grows (at the end of every block, and every 64 KiB or so within one) with
// the output so far. The decoder never reads the bytes more than 32 KiB before OutLen again, so the caller may
// consume them and overwrite them while the data is still in the cache; the checksum is only known at the end,
// so whatever the caller makes of them is to be thrown away if DoInflateInto fails.
using InflateProgress = void (*)(void* Context, const uint8_t* Out, size_t OutLen);

// The same decoder writing into the caller's block of OutCapacity bytes (nothing is allocated for the output); a
// stream that would produce more than OutCapacity bytes fails. On success OutLen is the output length; on failure
// OutLen is 0 and the block's content is unspecified.
bool DoInflateInto(const void* InData, size_t InLen, uint8_t* Out, size_t OutCapacity, size_t& OutLen, bool ParseHeader,
                   InflateProgress Progress = nullptr, void* Context = nullptr);

// The Adler-32 of RFC 1950 (1 for no data); equal to zlib's adler32(1, Data, Length).
uint32_t Adler32(const void* Data, size_t Length);
