#include "tools/ToolOutput.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The temporary file while it exists, for the handler of the signals that end the tool at once.
char TemporaryPath[PATH_MAX + 1];
volatile std::sig_atomic_t HaveTemporary = 0;
struct sigaction PreviousActions[NSIG];

// Every signal that ends a process by default and can be caught.
sigset_t EndingSignals() {
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : {
             SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
             SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
             SIGSTKFLT,
#endif
#ifdef SIGPWR
             SIGPWR,
#endif
         })
        sigaddset(&Set, Signal);
    for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal)
        sigaddset(&Set, Signal);
    return Set;
}

void RemoveTemporaryAndEnd(int Signal) {
    if (HaveTemporary)
        unlink(TemporaryPath);
    EndAs(Signal);
}

// Makes, renames or removes the temporary file with the ending signals held back, so that the handler's
// record of it is never out of step with the file system.
template <typename TStep> auto WithEndingSignalsHeld(TStep&& Step) {
    const sigset_t Set = EndingSignals();
    sigset_t Previous;
    sigprocmask(SIG_BLOCK, &Set, &Previous);
    const auto Result = Step();
    const int Saved = errno;
    sigprocmask(SIG_SETMASK, &Previous, nullptr);
    errno = Saved;
    return Result;
}

std::string DirectoryOf(const std::string& Path) {
    const size_t Slash = Path.rfind('/');
    return Slash == std::string::npos ? "." : Slash == 0 ? "/" : Path.substr(0, Slash);
}

// Follows the links from Path to the name the file would be opened under. False for a name to be written
// through as given: a link that /proc makes (a descriptor's file, behind /dev/stdout and /dev/fd/N), which
// stands for an open file rather than a name, or a chain that cannot be followed.
bool FollowLinks(std::string& Path) {
    for (int Hops = 0; Hops < 40; ++Hops) {
        struct stat Link;
        if (lstat(Path.c_str(), &Link) != 0 || !S_ISLNK(Link.st_mode))
            return true;
        struct statfs Folder;
        if (statfs(DirectoryOf(Path).c_str(), &Folder) != 0 || Folder.f_type == PROC_SUPER_MAGIC)
            return false;
        std::string Target(PATH_MAX, '\0');
        const ssize_t Length = readlink(Path.c_str(), Target.data(), Target.size());
        if (Length <= 0 || static_cast<size_t>(Length) >= Target.size())
            return false;
        Target.resize(static_cast<size_t>(Length));
        Path = Target[0] == '/' ? Target : DirectoryOf(Path) + "/" + Target;
    }
    return false;
}

// Makes the temporary file beside Out.Final: a short name whatever the final name's length, created
// exclusively, with the mode of the file it replaces or of a new file.
bool MakeTemporary(TToolOutput& Out, const char* Prefix, std::string& Error) {
    const std::string Folder = DirectoryOf(Out.Final);
    std::string Name = Folder + "/" + Prefix + "XXXXXX";
    if (Name.size() > PATH_MAX) {
        errno = ENAMETOOLONG;
    } else {
        const int Fd = WithEndingSignalsHeld([&] {
            const int Made = mkstemp(Name.data());
            if (Made >= 0) {
                std::memcpy(TemporaryPath, Name.c_str(), Name.size() + 1);
                HaveTemporary = 1;
            }
            return Made;
        });
        if (Fd >= 0) {
            Out.Temporary = Name;
            mode_t Mode;
            struct stat Existing;
            if (stat(Out.Final.c_str(), &Existing) == 0) {
                Mode = Existing.st_mode & 07777;
            } else {
                const mode_t Mask = umask(0);
                umask(Mask);
                Mode = 0666 & ~Mask;
            }
            fchmod(Fd, Mode);
            Out.Stream = fdopen(Fd, "wb");
            if (Out.Stream)
                return true;
            Error = std::strerror(errno);
            close(Fd);
            return false;
        }
    }
    // Replacing a file takes a new one beside it, so the folder must be writable even where the file is.
    Error = "cannot create a file in the directory '" + Folder + "': " + std::strerror(errno);
    return false;
}

} // namespace

bool SameFile(const struct stat& A, const struct stat& B) {
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

void EndAs(int Signal) {
    sigaction(Signal, &PreviousActions[Signal], nullptr);
    sigset_t Only;
    sigemptyset(&Only);
    sigaddset(&Only, Signal);
    sigprocmask(SIG_UNBLOCK, &Only, nullptr);
    raise(Signal);
    _exit(128 + Signal);
}

// Every ending signal that is not ignored is caught (as nohup ignores SIGHUP, or a caller SIGXFSZ to see writes
// past a size limit fail), so that none leaves the temporary file behind.
void CatchEndingSignals() {
    const sigset_t Set = EndingSignals();
    struct sigaction Action {};
    Action.sa_handler = RemoveTemporaryAndEnd;
    sigemptyset(&Action.sa_mask);
    for (int Signal = 1; Signal < NSIG; ++Signal)
        if (sigismember(&Set, Signal) == 1 && sigaction(Signal, nullptr, &PreviousActions[Signal]) == 0 &&
            PreviousActions[Signal].sa_handler != SIG_IGN)
            sigaction(Signal, &Action, nullptr);
}

void InterruptBetweenBlocks(void (*Handler)(int)) {
    struct sigaction Action {};
    Action.sa_handler = Handler;
    sigemptyset(&Action.sa_mask);
    for (const int Signal : {SIGINT, SIGTERM})
        if (PreviousActions[Signal].sa_handler != SIG_IGN)
            sigaction(Signal, &Action, nullptr);
}

TToolOutput OpenToolOutput(const std::string& Path, const TToolOutputOptions& Options, std::string& Error,
                           bool& Usage) {
    TToolOutput Out;
    Usage = false;
    if (Options.DashIsStandardOutput && Path == "-") {
        Out.Name = "standard output";
        Out.Stream = stdout;
    } else {
        Out.Name = Path;
        // A link to a regular file stays a link: the file it names is replaced. Standard output's own file is
        // written through, as it would be under the name '-'.
        std::string Target = Path;
        struct stat Existing, Standard;
        const bool Replace =
            FollowLinks(Target) && (stat(Target.c_str(), &Existing) != 0
                                        ? errno == ENOENT
                                        : S_ISREG(Existing.st_mode) &&
                                              !(fstat(STDOUT_FILENO, &Standard) == 0 && SameFile(Existing, Standard)));
        if (!Replace) {
            Out.Stream = std::fopen(Path.c_str(), "wb");
            if (!Out.Stream)
                Error = std::strerror(errno);
        } else {
            Out.Final = Target;
            MakeTemporary(Out, Options.TemporaryPrefix, Error);
        }
        if (!Out.Stream)
            return Out;
    }
    // Outputs run to megabytes; in blocks of the default buffer's size the system calls cost as much as a fifth
    // of a song's mixing. The buffer lives as long as the process: standard output is flushed at exit.
    static char Buffer[size_t{1} << 18];
    std::setvbuf(Out.Stream, Buffer, _IOFBF, sizeof Buffer);
    const int Fd = fileno(Out.Stream);
    if (isatty(Fd)) {
        Error = std::string(Options.What) + " is not written to a terminal; name an output file or redirect standard "
                                            "output";
        Usage = true;
        return Out;
    }
    // Appending writes land at the end whatever the position, so a header could not be completed there.
    const int Flags = fcntl(Fd, F_GETFL);
    Out.Seekable = lseek(Fd, 0, SEEK_CUR) >= 0 && Flags >= 0 && (Flags & O_APPEND) == 0;
    return Out;
}

std::string CloseToolOutput(TToolOutput& Out, bool Keep) {
    std::string Error;
    if (Out.Stream && Out.Stream != stdout && std::fclose(Out.Stream) != 0)
        Error = std::strerror(errno);
    Out.Stream = nullptr;
    if (!Out.Temporary.empty()) {
        WithEndingSignalsHeld([&] {
            const bool Done = Keep && Error.empty() && std::rename(Out.Temporary.c_str(), Out.Final.c_str()) == 0;
            if (Keep && Error.empty() && !Done)
                Error = "cannot rename into the directory '" + DirectoryOf(Out.Final) + "': " + std::strerror(errno);
            if (!Done)
                unlink(Out.Temporary.c_str());
            HaveTemporary = 0;
            return Done;
        });
        Out.Temporary.clear();
    }
    return Error;
}
