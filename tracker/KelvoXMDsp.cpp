/*
 * Wraps the OSS device calls for non-Windows builds. The descriptor is opened blocking and only
 * then made non-blocking, so the open still waits as the device requires. DspWrite loops over
 * partial writes, and when the device is full it waits in poll on both the device and an optional
 * cancel descriptor, so another thread can end the wait. DspSleep watches the same cancel
 * descriptor.
 */
#ifndef _WIN32
#include "tracker/KelvoXMDsp.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

int32_t DspFormatForBits(int32_t Bits) {
    switch (Bits) {
    case 16:
        return 16;
    case 24:
        return 0x8000;
    case 32:
        return 0x1000;
    default:
        return 8;
    }
}

int32_t DspOpen(const char* Path) {
    int Handle;
    // Retries an open that a signal interrupted.
    do
        Handle = open(Path, O_WRONLY | O_CLOEXEC);
    while (Handle < 0 && errno == EINTR);
    if (Handle < 0)
        return -1;
    // O_NONBLOCK is added only after the open, so the open itself still waits; if fcntl fails, the
    // descriptor is closed before returning -1.
    const int Flags = fcntl(Handle, F_GETFL);
    if (Flags < 0 || fcntl(Handle, F_SETFL, Flags | O_NONBLOCK) < 0) {
        close(Handle);
        return -1;
    }
    return Handle;
}

int32_t DspControl(int32_t Handle, unsigned long Request, int32_t Value) {
    int Argument = Value;
    // The device writes its accepted value back into Argument.
    return ioctl(Handle, Request, &Argument) < 0 ? -1 : Argument;
}

bool DspWrite(int32_t Handle, const void* Data, int64_t Bytes, int32_t CancelHandle, std::atomic<uint64_t>* Taken) {
    const auto* Next = static_cast<const uint8_t*>(Data);
    while (Bytes > 0) {
        const ssize_t Written = write(Handle, Next, static_cast<size_t>(Bytes));
        if (Written > 0) {
            Next += Written;
            Bytes -= Written;
            if (Taken)
                Taken->fetch_add(static_cast<uint64_t>(Written));
            continue;
        }
        if (Written < 0 && errno == EINTR)
            continue;
        // EAGAIN, and a write that took zero bytes, fall through to poll; any other error ends the
        // write.
        if (Written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd Waits[2] = {{Handle, POLLOUT, 0}, {CancelHandle, POLLIN, 0}};
        // Waits with no timeout; without a cancel descriptor, only the device is polled.
        if (poll(Waits, CancelHandle >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            return false;
        if (CancelHandle >= 0 && (Waits[1].revents & POLLIN))
            return false;
    }
    return true;
}

bool DspWritable(int32_t Handle) {
    pollfd Wait = {Handle, POLLOUT, 0};
    // Error flags count as ready, so the caller's write fails at once instead of waiting.
    return Handle >= 0 && poll(&Wait, 1, 0) > 0 && (Wait.revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

void DspClose(int32_t Handle) {
    if (Handle >= 0)
        close(Handle);
}

void DspBlockPipeSignal() {
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
}

void DspSleep(int32_t Milliseconds, int32_t CancelHandle) {
    if (Milliseconds <= 0)
        return;
    pollfd Wait = {CancelHandle, POLLIN, 0};
    // With no cancel descriptor, poll watches nothing and is a plain timed sleep.
    poll(&Wait, CancelHandle >= 0 ? 1 : 0, Milliseconds);
}
#endif
