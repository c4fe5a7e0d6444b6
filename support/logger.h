#pragma once
#include <cstdio>
#include <string>

// The program's log file beside the executable, recreated at every start and flushed per line. Every entry ends
// in CR LF followed by the platform's line end (LF on Linux, CR LF on Windows).
class TLogger {
public:
    // Argv0 may be null; the executable's real path (/proc/self/exe, or the module file name on Windows) is
    // preferred when it is known.
    explicit TLogger(const char* Argv0);
    // For tests: log to the file that an executable at ExecutablePath would use.
    static TLogger* CreateForPath(const std::string& ExecutablePath);
    virtual ~TLogger();
    TLogger(const TLogger&) = delete;
    TLogger& operator=(const TLogger&) = delete;

    void LogError(const std::string& Message, const std::string& Place);
    void LogStatus(const std::string& Message, const std::string& Place);
#if !defined(_WIN32)
    // Nothing calls it; the Windows build has no warnings at all.
    void LogWarning(const std::string& Message, const std::string& Place);
#endif

    std::string GetApplicationName() const { return ApplicationName; }
    std::string GetApplicationPath() const { return ApplicationPath; }
    std::string GetLogFileName() const { return LogFileName; }

    // The log file that belongs to an executable path: directory kept, extension replaced by ".log".
    static std::string LogFileNameFor(const std::string& ExecutablePath);

private:
    struct TPathTag {};
    TLogger(const std::string& ExecutablePath, TPathTag);
    void Open(const std::string& ExecutablePath);
    void WriteLine(const char* Prefix, const std::string& Message, const std::string& Place);

    FILE* File = nullptr;
    std::string ApplicationName;
    std::string ApplicationPath;
    std::string LogFileName;
};

extern TLogger* GlobalLogger;

// Module steps around the program body.
void InitializeLogger(const char* Argv0);
void FinalizeLogger();
