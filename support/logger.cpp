/*
 * Writes the program's log file beside its executable. The path comes from the operating system
 * when readable and from Argv0 otherwise, and the log name swaps the extension for .log. Each
 * entry is one prefixed line, flushed at once. InitializeLogger and FinalizeLogger create and
 * destroy the single GlobalLogger around the program body.
 */
#include "support/logger.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

TLogger* GlobalLogger = nullptr;

namespace {
#if defined(_WIN32)
// Either slash separates folders on Windows.
constexpr const char* PathSeparators = "/\\";
// Every entry ends in CR LF; the text line end after it is CR LF again on Windows.
constexpr const char* LineEnd = "\r\n";

std::string ExecutablePathFrom(const char* Argv0) {
    std::vector<char> buf(MAX_PATH);
    for (;;) {
        // GetModuleFileNameA returns the buffer size when the path was cut short, so only a
        // smaller count means it fit. The buffer doubles until it does; 0 ends in the Argv0
        // fallback.
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            break;
        if (n < buf.size())
            return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
    return Argv0 ? std::string(Argv0) : std::string();
}
#else
constexpr const char* PathSeparators = "/";
constexpr const char* LineEnd = "\n";

std::string ExecutablePathFrom(const char* Argv0) {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink adds no terminator and fills at most the buffer, so a full buffer may hold a
        // cut path and is retried twice as large.
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            break;
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
    // A null Argv0 gives an empty path, which makes the log file plain .log in the current
    // directory.
    return Argv0 ? std::string(Argv0) : std::string();
}
#endif
} // namespace

std::string TLogger::LogFileNameFor(const std::string& ExecutablePath) {
    size_t slash = ExecutablePath.find_last_of(PathSeparators);
    std::string dir = slash == std::string::npos ? std::string() : ExecutablePath.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? ExecutablePath : ExecutablePath.substr(slash + 1);
    // The dot is sought in the file name only, so /opt/app.d/run gives /opt/app.d/run.log and
    // /opt/app/run.bin gives /opt/app/run.log.
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return dir + name + ".log";
}

TLogger::TLogger(const char* Argv0) { Open(ExecutablePathFrom(Argv0)); }

TLogger::TLogger(const std::string& ExecutablePath, TPathTag) { Open(ExecutablePath); }

TLogger* TLogger::CreateForPath(const std::string& ExecutablePath) { return new TLogger(ExecutablePath, TPathTag{}); }

void TLogger::Open(const std::string& ExecutablePath) {
    size_t slash = ExecutablePath.find_last_of(PathSeparators);
    ApplicationPath = slash == std::string::npos ? std::string() : ExecutablePath.substr(0, slash + 1);
    ApplicationName = slash == std::string::npos ? ExecutablePath : ExecutablePath.substr(slash + 1);
    LogFileName = LogFileNameFor(ExecutablePath);
    // Binary mode writes line ends exactly as built, and "w" empties any earlier log.
    File = std::fopen(LogFileName.c_str(), "wb");
    if (!File)
        throw std::runtime_error("Unable to create log file " + LogFileName + " : " + std::strerror(errno));
}

TLogger::~TLogger() {
    if (File)
        std::fclose(File);
}

void TLogger::WriteLine(const char* Prefix, const std::string& Message, const std::string& Place) {
    // A failed write (a full disk) is ignored: logging must never take the program down on its way out.
    std::string line;
    line.reserve(64 + Message.size() + Place.size());
    line += Prefix;
    line += Message;
    line += " IN : ";
    line += Place;
    line += "\r\n";
    line += LineEnd;
    std::fwrite(line.data(), 1, line.size(), File);
    // Flushed per entry so the file holds every line up to the last if the process dies.
    std::fflush(File);
}

void TLogger::LogError(const std::string& Message, const std::string& Place) {
    WriteLine("*** ERROR *** : @  MSG : ", Message, Place);
}

void TLogger::LogStatus(const std::string& Message, const std::string& Place) {
    WriteLine("STATUS INFO : @  MSG : ", Message, Place);
}

#if !defined(_WIN32)
void TLogger::LogWarning(const std::string& Message, const std::string& Place) {
    WriteLine("=== WARNING === : @  MSG : ", Message, Place);
}
#endif

void InitializeLogger(const char* Argv0) {
    // If the constructor throws, GlobalLogger keeps its old value.
    GlobalLogger = new TLogger(Argv0);
    GlobalLogger->LogStatus("Starting Application", "Initialization");
}

void FinalizeLogger() {
    if (!GlobalLogger)
        return;
    GlobalLogger->LogStatus("Terminating Application", "Finalization");
    delete GlobalLogger;
    // Cleared so that a second FinalizeLogger returns at once.
    GlobalLogger = nullptr;
}
