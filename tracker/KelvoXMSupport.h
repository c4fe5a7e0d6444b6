#pragma once
// Small routines shared by the tracker player: wake objects for the output thread's handshake, byte order,
// the named fixed-point shifts of the mixing pipeline, text helpers, single-precision math and the
// one-writer/one-reader byte ring of the ring-buffer output mode.
#include <cstdint>
#include <string>

using TKelvoXMByteArray = uint8_t[];
using PKelvoXMByteArray = uint8_t*;

// Wake objects. A signal nobody waits for stays pending and releases the next wait; on Linux the pipe
// counts signals (two signals release two waits), the Windows event keeps at most one.
struct TKelvoXMWakeEvent {
#ifdef _WIN32
    void* Handle = nullptr;
#else
    int32_t ReadHandle = -1;
    int32_t WriteHandle = -1;
#endif
};
using PKelvoXMWakeEvent = TKelvoXMWakeEvent*;

// Returns null when the system cannot provide the object.
PKelvoXMWakeEvent CreateWakeEvent();
void WaitWakeEvent(PKelvoXMWakeEvent Event);
// Waits at most Milliseconds; returns whether a signal was taken.
bool WaitWakeEventFor(PKelvoXMWakeEvent Event, int32_t Milliseconds);
void SetWakeEvent(PKelvoXMWakeEvent Event);
void FreeWakeEvent(PKelvoXMWakeEvent Event);

// Byte order. The hosts are little-endian, so the little-endian forms change nothing.
constexpr uint16_t XMSwapLE16(uint16_t Value) {
    return Value;
}
constexpr uint32_t XMSwapLE32(uint32_t Value) {
    return Value;
}
constexpr uint16_t XMSwapBE16(uint16_t Value) {
    return static_cast<uint16_t>((Value >> 8) | (Value << 8));
}
constexpr uint32_t XMSwapBE32(uint32_t Value) {
    return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}
constexpr void XMSwapLE16InPlace(uint16_t&) {}
constexpr void XMSwapLE32InPlace(uint32_t&) {}
constexpr void XMSwapBE16InPlace(uint16_t& Value) {
    Value = XMSwapBE16(Value);
}
constexpr void XMSwapBE32InPlace(uint32_t& Value) {
    Value = XMSwapBE32(Value);
}

// Named arithmetic right shifts (toward minus infinity). The 64-bit forms serve sums of 64-bit products,
// which the mixing routines shift before keeping the low 32 bits.
constexpr int32_t XMShiftRightSigned(int32_t Value, int32_t Count) {
    return Value >> (Count & 31);
}
constexpr int32_t XMShiftRight32(int32_t Value) {
    return Value; // a count of 32 taken modulo 32
}
constexpr int32_t XMFilterShift(int32_t Value) {
    return Value >> 12;
}
constexpr int64_t XMFilterShift(int64_t Value) {
    return Value >> 12;
}
constexpr int32_t XMRampShift(int32_t Value) {
    return Value >> 12;
}
constexpr int32_t XMLinearShift(int32_t Value) {
    return Value >> 16;
}
constexpr int64_t XMLinearShift(int64_t Value) {
    return Value >> 16;
}
constexpr int32_t XMSplineShift(int32_t Value) {
    return Value >> 14;
}
constexpr int64_t XMSplineShift(int64_t Value) {
    return Value >> 14;
}
constexpr int32_t XMFIRShift(int32_t Value) {
    return Value >> 15;
}
constexpr int64_t XMFIRShift(int64_t Value) {
    return Value >> 15;
}
constexpr int32_t XMOutputShift(int32_t Value) {
    return Value >> 12;
}
constexpr int32_t XMHalve(int32_t Value) {
    return Value >> 1;
}
constexpr int64_t XMHalve(int64_t Value) {
    return Value >> 1;
}

// 32-bit sum that wraps instead of overflowing.
constexpr int32_t XMAddWrapped(int32_t A, int32_t B) {
    return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}

// One frame of a declick tail: the magnitude loses 1/256, rounded away from zero, so the value reaches
// exactly 0 (1 and -1 vanish in one step). Shared by the sound system, the player and the effect buses.
constexpr int32_t XMDecayDeclick(int32_t Value) {
    const int64_t D = Value;
    return static_cast<int32_t>(D > 0 ? D - ((D + 255) >> 8) : D - (D >> 8));
}

// Two upper-case hexadecimal digits, high nibble first.
std::string XMByteToHex(uint8_t Value);
// The text without leading and trailing bytes below 33 (blanks and control characters).
std::string XMTrim(const std::string& Text);
// exp(Exponent x ln(Base)) in extended precision, rounded to single; Base must be positive.
float XMPowerSingle(float Base, float Exponent);
// Base-2 logarithm in single precision; 0 for an argument of exactly 0.
float XMLog2(float Value);

// Byte ring for one writer thread and one reader thread. Each side owns one position and publishes it
// with an atomic exchange after its bytes are copied; one byte always stays free, so equal positions
// mean empty.
struct TKelvoXMRingBuffer {
    PKelvoXMByteArray Data = nullptr;
    uint32_t ReadPosition = 0;
    uint32_t WritePosition = 0;
    uint32_t Size = 0;
};
using PKelvoXMRingBuffer = TKelvoXMRingBuffer*;

// Throws std::bad_alloc when the bytes cannot be allocated (the ring stays cleared).
void RingBufferCreate(TKelvoXMRingBuffer& Ring, uint32_t Size);
void RingBufferFree(TKelvoXMRingBuffer& Ring);
// A ring of size 0 is always empty and never has space.
uint32_t RingBufferUsed(const TKelvoXMRingBuffer& Ring);
uint32_t RingBufferSpace(const TKelvoXMRingBuffer& Ring);
uint32_t RingBufferRead(TKelvoXMRingBuffer& Ring, void* Buffer, uint32_t Count);
// All or nothing: returns the space free before the write, or 0 when Count bytes do not fit.
uint32_t RingBufferWrite(TKelvoXMRingBuffer& Ring, const void* Buffer, uint32_t Count);
void RingBufferReset(TKelvoXMRingBuffer& Ring);
