#pragma once
// A thin layer over the OSS audio device of the Linux builds: open, the three format requests, write and
// close. The device is named by path, so a FIFO can stand in for it. The descriptor is switched to
// non-blocking after the open and a write waits in poll instead, so that another thread can cut a write
// short through a cancel descriptor when the device stops taking data; a write never raises SIGPIPE on the
// writing thread's behalf (a reader that went away makes the write fail instead, see DspWrite).
#ifndef _WIN32
#include <atomic>
#include <cstdint>

// Request numbers of the OSS interface: read-write requests of type 'P' carrying one 32-bit value.
constexpr unsigned long DspSetFormatRequest = 0xC0045005;
constexpr unsigned long DspChannelsRequest = 0xC0045006;
constexpr unsigned long DspSpeedRequest = 0xC0045002;

// The device's sample format for an output width: 16 signed little-endian, 24 and 32 their own codes,
// anything else unsigned 8-bit.
int32_t DspFormatForBits(int32_t Bits);

// Opens the device write-only, waiting as the device does (a FIFO until its reader has it open). Returns the
// descriptor, or -1 when the device cannot be opened.
int32_t DspOpen(const char* Path);
// Sends one request with its value; returns the value the device gives back, or -1 when it refuses (a FIFO
// refuses them all).
int32_t DspControl(int32_t Handle, unsigned long Request, int32_t Value);
// Writes all Bytes unless CancelHandle (a descriptor that becomes readable, or -1 for none) is signalled or
// the device fails. Returns whether everything was written. Every part the device takes is added to Taken (when
// given) as it goes, so that another thread can tell a long write the device keeps taking from one that waits
// for nothing. The caller's thread must block SIGPIPE (DspBlockPipeSignal) if the reader may go away.
bool DspWrite(int32_t Handle, const void* Data, int64_t Bytes, int32_t CancelHandle,
              std::atomic<uint64_t>* Taken = nullptr);
// Whether a write would get at least some bytes into the device now, or fail at once, rather than wait.
bool DspWritable(int32_t Handle);
void DspClose(int32_t Handle);
// Keeps a write to a device whose reader went away from ending the process: the calling thread gets EPIPE.
void DspBlockPipeSignal();
// Sleeps Milliseconds, or less when CancelHandle becomes readable.
void DspSleep(int32_t Milliseconds, int32_t CancelHandle);
#endif
