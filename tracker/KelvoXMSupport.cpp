/*
 * Implements the wake events, the text and math helpers, and the single-writer/single-reader byte
 * ring. On Windows a wake event is an auto-reset event; elsewhere it is a pipe in which each
 * signal is one byte. The ring keeps one byte unused so that equal read and write positions mean
 * empty. Each side loads positions with acquire ordering before copying bytes and publishes its
 * own position with an acquire-release exchange afterwards. RingBufferCreate must run before any
 * other ring call, and RingBufferFree leaves the ring cleared.
 */
#include "tracker/KelvoXMSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/MathUtils.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

// Wake objects.

#ifdef _WIN32

PKelvoXMWakeEvent CreateWakeEvent() {
    // The event is auto-reset and starts unsignalled, so each satisfied wait consumes the signal.
    // Several SetEvent calls made before a wait collapse into one.
    HANDLE Handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!Handle)
        return nullptr;
    auto* Event = new TKelvoXMWakeEvent;
    Event->Handle = Handle;
    return Event;
}

void WaitWakeEvent(PKelvoXMWakeEvent Event) {
    if (Event)
        WaitForSingleObject(static_cast<HANDLE>(Event->Handle), INFINITE);
}

bool WaitWakeEventFor(PKelvoXMWakeEvent Event, int32_t Milliseconds) {
    // A negative time is clamped to 0, which only polls. A time-out or a failed wait both return
    // false.
    return Event && WaitForSingleObject(static_cast<HANDLE>(Event->Handle),
                                        static_cast<DWORD>(std::max(Milliseconds, 0))) == WAIT_OBJECT_0;
}

void SetWakeEvent(PKelvoXMWakeEvent Event) {
    if (Event)
        SetEvent(static_cast<HANDLE>(Event->Handle));
}

void FreeWakeEvent(PKelvoXMWakeEvent Event) {
    if (!Event)
        return;
    CloseHandle(static_cast<HANDLE>(Event->Handle));
    delete Event;
}

#else

PKelvoXMWakeEvent CreateWakeEvent() {
    // Each SetWakeEvent writes one byte and each wait reads one, so signals made before any wait
    // add up instead of merging.
    int Pipe[2];
    if (pipe(Pipe) != 0)
        return nullptr;
    // The nothrow form returns null instead of throwing, which lets the two pipe ends be closed
    // rather than left open.
    auto* Event = new (std::nothrow) TKelvoXMWakeEvent;
    if (!Event) {
        close(Pipe[0]);
        close(Pipe[1]);
        return nullptr;
    }
    Event->ReadHandle = Pipe[0];
    Event->WriteHandle = Pipe[1];
    return Event;
}

void WaitWakeEvent(PKelvoXMWakeEvent Event) {
    if (!Event)
        return;
    uint8_t Byte;
    // A blocking read of one byte consumes exactly one signal. Only EINTR retries; any other read
    // error returns at once without a signal.
    while (read(Event->ReadHandle, &Byte, 1) < 0 && errno == EINTR) {
    }
}

bool WaitWakeEventFor(PKelvoXMWakeEvent Event, int32_t Milliseconds) {
    if (!Event)
        return false;
    // An interrupted poll counts as a time-out: every caller re-reads its flags and waits again.
    pollfd Wait = {Event->ReadHandle, POLLIN, 0};
    // A result of 0 is a time-out and -1 is an error. A readable pipe holds at least one byte, so
    // the read that follows takes that one signal.
    if (poll(&Wait, 1, std::max(Milliseconds, 0)) <= 0)
        return false;
    WaitWakeEvent(Event);
    return true;
}

void SetWakeEvent(PKelvoXMWakeEvent Event) {
    if (!Event)
        return;
    const uint8_t Byte = 0;
    // Writes one byte per signal and retries only when interrupted.
    while (write(Event->WriteHandle, &Byte, 1) < 0 && errno == EINTR) {
    }
}

void FreeWakeEvent(PKelvoXMWakeEvent Event) {
    if (!Event)
        return;
    close(Event->ReadHandle);
    close(Event->WriteHandle);
    delete Event;
}

#endif

// Text and math.

std::string XMByteToHex(uint8_t Value) {
    static const char Digits[] = "0123456789ABCDEF";
    // For example, 0xAF gives Digits[10] and Digits[15], which is "AF".
    return std::string{Digits[Value >> 4], Digits[Value & 15]};
}

std::string XMTrim(const std::string& Text) {
    // The cast makes bytes 128 and above count as non-blank even where char is signed.
    auto Blank = [](char C) { return static_cast<uint8_t>(C) < 33; };
    auto First = std::find_if_not(Text.begin(), Text.end(), Blank);
    auto Last = std::find_if_not(Text.rbegin(), Text.rend(), Blank).base();
    // For text made only of blanks, First reaches the end while Last falls back to the start, so
    // the empty string is returned.
    return First < Last ? std::string(First, Last) : std::string();
}

float XMPowerSingle(float Base, float Exponent) {
    return PowerSingle(Base, Exponent);
}

float XMLog2(float Value) {
    // This skips logl(0), which is minus infinity.
    if (Value == 0.0f)
        return 0.0f;
    return static_cast<float>(logl(static_cast<long double>(Value)) / logl(2.0L));
}

// Ring buffer. Each side stores only its own position, with an exchange after its bytes are in place, and
// loads the other side's position before touching bytes, so neither sees a position ahead of the data.

namespace {

uint32_t LoadPosition(const uint32_t& Position) {
    // atomic_ref needs a non-const object; the const_cast is used only for a load.
    return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(Position)).load(std::memory_order_acquire);
}

void PublishPosition(uint32_t& Position, uint32_t Value) {
    // The exchange discards the old value; it is used to store the new position with
    // acquire-release ordering.
    std::atomic_ref<uint32_t>(Position).exchange(Value, std::memory_order_acq_rel);
}

uint32_t UsedBetween(uint32_t Read, uint32_t Write, uint32_t Size) {
    if (Size == 0)
        return 0;
    // With Size 8, Read 6 and Write 2: (6 - 2) % 8 = 4, and 8 - 4 = 4 bytes are used. With Read 2
    // and Write 6, 4 bytes are used too. Equal positions give 0.
    return Write >= Read ? (Write - Read) % Size : Size - (Read - Write) % Size;
}

} // namespace

void RingBufferCreate(TKelvoXMRingBuffer& Ring, uint32_t Size) {
    // The ring is cleared first, so a Size of 0 leaves no data and all positions at 0.
    Ring = TKelvoXMRingBuffer{};
    if (Size == 0)
        return;
    // calloc zero-fills the bytes and reports failure as null, which is turned into bad_alloc.
    auto* Data = static_cast<uint8_t*>(std::calloc(Size, 1));
    if (!Data)
        throw std::bad_alloc();
    Ring.Data = Data;
    Ring.Size = Size;
}

void RingBufferFree(TKelvoXMRingBuffer& Ring) {
    std::free(Ring.Data);
    Ring = TKelvoXMRingBuffer{};
}

uint32_t RingBufferUsed(const TKelvoXMRingBuffer& Ring) {
    return UsedBetween(LoadPosition(Ring.ReadPosition), LoadPosition(Ring.WritePosition), Ring.Size);
}

uint32_t RingBufferSpace(const TKelvoXMRingBuffer& Ring) {
    const uint32_t Used = RingBufferUsed(Ring);
    // One byte always stays unused: with Size 8 and nothing used, the space is 7.
    return Used >= Ring.Size ? 0 : Ring.Size - Used - 1;
}

uint32_t RingBufferRead(TKelvoXMRingBuffer& Ring, void* Buffer, uint32_t Count) {
    const uint32_t Read = LoadPosition(Ring.ReadPosition);
    const uint32_t Used = UsedBetween(Read, LoadPosition(Ring.WritePosition), Ring.Size);
    const uint32_t N = std::min(Count, Used);
    if (N == 0)
        return 0;
    // Copies up to the end of the array first, then wraps to the start. With Size 8, Read 6 and N
    // 4, bytes 6 and 7 are copied, then bytes 0 and 1, and Next becomes 10 - 8 = 2.
    const uint32_t First = std::min(N, Ring.Size - Read);
    auto* Out = static_cast<uint8_t*>(Buffer);
    std::memcpy(Out, Ring.Data + Read, First);
    std::memcpy(Out + First, Ring.Data, N - First);
    uint32_t Next = Read + N;
    while (Next >= Ring.Size)
        Next -= Ring.Size;
    PublishPosition(Ring.ReadPosition, Next);
    return N;
}

uint32_t RingBufferWrite(TKelvoXMRingBuffer& Ring, const void* Buffer, uint32_t Count) {
    const uint32_t Space = RingBufferSpace(Ring);
    // The write is all or nothing. A ring of size 0 returns 0 even when Count is 0.
    if (Space < Count || Ring.Size == 0)
        return 0;
    // A write of zero bytes returns the free space and moves nothing.
    if (Count == 0)
        return Space;
    const uint32_t Write = LoadPosition(Ring.WritePosition);
    const uint32_t First = std::min(Count, Ring.Size - Write);
    const auto* In = static_cast<const uint8_t*>(Buffer);
    std::memcpy(Ring.Data + Write, In, First);
    std::memcpy(Ring.Data, In + First, Count - First);
    uint32_t Next = Write + Count;
    while (Next >= Ring.Size)
        Next -= Ring.Size;
    PublishPosition(Ring.WritePosition, Next);
    // Returns the space as it was before this write, not the number of bytes written.
    return Space;
}

void RingBufferReset(TKelvoXMRingBuffer& Ring) {
    // Once both positions are 0 they are equal, which reads as empty; the stored bytes are left as
    // they are.
    PublishPosition(Ring.ReadPosition, 0);
    PublishPosition(Ring.WritePosition, 0);
}
