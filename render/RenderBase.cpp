/*
 * Holds the default window size and a debug log that forwards to DebugLogHook and, on Windows, to
 * GlobalLogger. It also provides error raising that logs before throwing EPlimboError, a
 * millisecond clock and a strict rectangle overlap test.
 */
#include "render/RenderBase.h"

#if defined(_WIN32)
#include <windows.h>

#include "support/logger.h"
#else
#include <sys/time.h>
#endif

int32_t ScreenWidth = 480;
int32_t ScreenHeight = 800;

TDebugLogHook DebugLogHook = nullptr;

void DebugLog(const std::string& Message) {
    if (DebugLogHook) {
        DebugLogHook(Message);
    }
#if defined(_WIN32)
    if (GlobalLogger) {
        GlobalLogger->LogStatus(Message, "Game");
    }
#endif
}

void RaiseError(const std::string& Message) {
    DebugLog(Message);
    throw EPlimboError(Message);
}

int64_t GetTimeMs() {
#if defined(_WIN32)
    // Only orders snapshots, so the tick count's origin at start-up is as good as the epoch.
    return static_cast<int64_t>(GetTickCount());
#else
    timeval Now{};
    gettimeofday(&Now, nullptr);
    // Seconds scaled to milliseconds, plus microseconds truncated to whole milliseconds.
    return static_cast<int64_t>(Now.tv_sec) * 1000 + static_cast<int64_t>(Now.tv_usec) / 1000;
#endif
}

bool RectsOverlap(float X1, float Y1, float W1, float H1, float X2, float Y2, float W2, float H2) {
    return X2 + W2 > X1 && Y2 + H2 > Y1 && X1 + W1 > X2 && Y1 + H1 > Y2;
}
