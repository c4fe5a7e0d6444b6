#pragma once
// Where a host tool's output goes, shared by the renderer and the archive builder so that both treat a name
// alike:
// - a regular file, new or old, is written under a short temporary name made exclusively in its directory and
//   renamed over it at the end, so a failure or a signal keeps the old file and removes the temporary one (only
//   SIGKILL can leave it). The directory must therefore be writable, and the new file belongs to whoever ran
//   the tool and no longer shares the old one's hard links;
// - a symbolic link stays a link: the regular file it names is replaced as above;
// - anything else under the name (a FIFO, a device, a descriptor's file behind /dev/stdout or /proc/self/fd/N,
//   standard output's own file) is written through, never replaced;
// - a terminal is refused.
// The signal plumbing lives here too, since the temporary file is what a signal must not leave behind.
#include <cstdio>
#include <string>

#include <sys/stat.h>

struct TToolOutput {
    std::string Name; // for messages
    std::FILE* Stream = nullptr;
    std::string Final;     // the regular file to be replaced or made (a link's target), or empty
    std::string Temporary; // the file written beside it
    bool Seekable = false;
};

struct TToolOutputOptions {
    // The temporary file is this prefix followed by six random characters, in the final file's directory.
    const char* TemporaryPrefix = ".tool-";
    // "-" names standard output rather than a file called "-".
    bool DashIsStandardOutput = false;
    // What the output holds, for the refusal of a terminal.
    const char* What = "binary data";
};

bool SameFile(const struct stat& A, const struct stat& B);

// Until InterruptBetweenBlocks, every signal that ends a process by default and is not ignored ends the tool at
// once, removing the temporary file if one has been made.
void CatchEndingSignals();

// From here on SIGINT and SIGTERM call Handler instead, unless they were ignored. Without SA_RESTART a write
// that waits on a slow reader gives up at once, so the tool can stop at its next block.
void InterruptBetweenBlocks(void (*Handler)(int));

// Ends the tool as Signal does when nothing catches it.
[[noreturn]] void EndAs(int Signal);

// Opens the output named Path; an empty Error means success, Usage marks a refusal (a terminal). Call
// CloseToolOutput whatever the result.
TToolOutput OpenToolOutput(const std::string& Path, const TToolOutputOptions& Options, std::string& Error, bool& Usage);

// Closes the output; a file written beside its final name is renamed into place when Keep is set and removed
// otherwise. An empty result means success, else it says what failed.
std::string CloseToolOutput(TToolOutput& Out, bool Keep);
