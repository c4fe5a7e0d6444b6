#include "data/DataBlob.h"
#include "data/DataKeystream.h"
#include "data/DataManager.h"
#include "tests/support/ChildSignals.h"
#include "tests/support/ToolRun.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

const fs::path kAssets = fs::path(PLIMBO_SOURCE_DIR) / "assets";

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Archive name -> file: everything below assets/ plus the font copied from Debian at build time.
std::map<std::string, fs::path> ExpectedFiles() {
    std::map<std::string, fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(kAssets, ec)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(kAssets).generic_string()] = entry.path();
        }
    }
    files["fonts/vera.ttf"] = PLIMBO_VERA_TTF;
    return files;
}

struct RunResult {
    int Status = -1;    // the exit status, or -1 when a signal ended the tool
    int Signal = 0;     // that signal
    std::string Output; // standard output alone
    std::string Errors; // standard error alone
    long PeakKiB = 0;   // the most memory the tool held (or the shell around it, or a pipe's other end)
};

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Packing every asset under qemu-i386 on a busy machine takes the longest: the bound leaves it room, short of the
// emulated shards' timeout.
constexpr int ArchiveToolBoundSeconds = 240;

// Runs the tool through the shell, so Arguments may add redirections, a pipe or a second run. The signals that a
// test's own parent may have ignored (nohup, a background job) get their defaults back, as a user's shell has
// them. FileLimit, when set, is the largest file in bytes that the tool may write; Before is shell text run first;
// AddressLimit, when set, is the most address space each process may take. A run past BoundSeconds is ended, and
// fails the test with the tool's arguments.
RunResult RunTool(const std::string& arguments, rlim_t fileLimit = 0, const std::string& before = {},
                  rlim_t addressLimit = 0, int boundSeconds = ArchiveToolBoundSeconds) {
    RunResult result;
    std::string errors = (fs::temp_directory_path() / "plimbo-archive-test-errors-XXXXXX").string();
    const int errorsFd = mkstemp(errors.data());
    int out[2];
    if (errorsFd < 0 || pipe(out) != 0) {
        ADD_FAILURE() << std::strerror(errno);
        return result;
    }
    const std::string command = before + "exec " + Quote(PLIMBO_ARCHIVE_TOOL) + " " + arguments;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        dup2(errorsFd, STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        close(errorsFd);
        RestoreDefaultSignals({SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP, SIGTERM});
        if (fileLimit > 0) {
            const rlimit limit{fileLimit, fileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (addressLimit > 0) {
            const rlimit limit{addressLimit, addressLimit};
            setrlimit(RLIMIT_AS, &limit);
        }
        // A signal that dumps core must leave no core of the tool behind.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    struct rusage usage {};
    const int status =
        child > 0 ? ReapWithinBound(child, out[0], result.Output, "plimbo-archive " + arguments, boundSeconds, &usage)
                  : -1;
    close(out[0]);
    if (status >= 0) {
        result.PeakKiB = usage.ru_maxrss;
        if (WIFEXITED(status)) {
            result.Status = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.Signal = WTERMSIG(status);
        }
    }
    close(errorsFd);
    const Bytes said = ReadFile(errors);
    result.Errors.assign(said.begin(), said.end());
    unlink(errors.c_str());
    return result;
}

class ScratchFolder {
public:
    ScratchFolder() {
        Path = fs::temp_directory_path() /
               ("plimbo-archive-test-" + std::to_string(::getpid()) + "-" + std::to_string(Counter++));
        fs::remove_all(Path);
        fs::create_directories(Path);
    }
    ~ScratchFolder() { fs::remove_all(Path); }
    fs::path Path;
    static inline int Counter = 0;
};

std::string BuildArguments(const fs::path& output, const fs::path& folder) {
    return "--output " + Quote(output) + " --folder " + Quote(folder) + " --add " +
           Quote(std::string("fonts/vera.ttf=") + PLIMBO_VERA_TTF);
}

// The program's blob is descrambled in place, so a process can do that once, as the program does: the tests that
// read it share the directory that the first builds, and keep it to the process's end (the emulated i386 shards run
// them in one process).
void OpenProgramArchive() {
    static const bool Opened = [] {
        InitializeDataManager();
        InitDataFiles();
        return true;
    }();
    (void)Opened;
}

TEST(EmbeddedArchiveTest, ProgramBlobHoldsEveryAsset) {
    // The blob is descrambled in place, so it must sit in a writable mapping of the executable's initialised data.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool found = false;
    const auto address = reinterpret_cast<uintptr_t>(DataBlob);
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        const uintptr_t begin = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (address >= begin && address < end) {
            found = true;
            EXPECT_EQ(permissions.substr(0, 2), "rw") << line;
            EXPECT_NE(inode, "0") << "the blob belongs to the executable's initialised data, not to bss: " << line;
        }
    }
    EXPECT_TRUE(found);

    OpenProgramArchive();
    const auto expected = ExpectedFiles();
    EXPECT_EQ(DataFiles.size(), expected.size());
    for (const auto& [name, path] : expected) {
        SCOPED_TRACE(name);
        const Bytes content = ReadFile(path);
        EXPECT_EQ(DataFileSize(name), content.size());
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(GetDataFile(name, data, size));
        EXPECT_TRUE(size == content.size() && (size == 0 || std::memcmp(data, content.data(), size) == 0));
        std::free(data);
    }
}

TEST(EmbeddedArchiveTest, CarriesTheFontNoticeBesideTheFont) {
    // Bitstream Vera's licence asks every copy of the font to carry its copyright and permission notice; the
    // program carries the face, so its archive carries the notice too.
    OpenProgramArchive();
    for (const char* name : {"fonts/vera.ttf", "fonts/vera-copyright.txt"}) {
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_TRUE(GetDataFile(name, data, size)) << name;
        if (std::string_view(name).ends_with(".txt")) {
            const std::string text(static_cast<const char*>(data), size);
            EXPECT_NE(text.find("Copyright (C) 2003 Bitstream, Inc."), std::string::npos);
            EXPECT_NE(text.find("Permission is hereby granted, free of charge"), std::string::npos);
            EXPECT_NE(text.find("THE FONT SOFTWARE IS PROVIDED \"AS IS\""), std::string::npos);
        }
        std::free(data);
    }
}

TEST(EmbeddedArchiveTest, BuilderIsReproducibleAndListsEveryFile) {
    ScratchFolder scratch;
    // The build made one blob from assets/; a second one made now must match it byte for byte. The i386 build
    // carries the x86-64 tool's blob, so there this also shows that the tool packs alike on both.
    const fs::path first = scratch.Path / "again.blob";
    ASSERT_EQ(RunTool(BuildArguments(first, kAssets)).Status, 0);
    EXPECT_TRUE(ReadFile(first) == ReadFile(PLIMBO_ARCHIVE_BLOB))
        << PLIMBO_ARCHIVE_TOOL << " packed other bytes than " << PLIMBO_ARCHIVE_BLOB;

    const RunResult list = RunTool("--list " + Quote(first));
    EXPECT_EQ(list.Status, 0) << list.Output;
    std::map<std::string, std::string> listed; // name -> "status unpacked"
    std::istringstream lines(list.Output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string status, unpacked, packed, crc, name;
        if (fields >> status >> unpacked >> packed >> crc && std::getline(fields >> std::ws, name)) {
            if (crc.size() == 8) {
                listed[name] = status + " " + unpacked;
            }
        }
    }
    const auto expected = ExpectedFiles();
    EXPECT_EQ(listed.size(), expected.size()) << list.Output;
    for (const auto& [name, path] : expected) {
        EXPECT_EQ(listed[name], "ok " + std::to_string(fs::file_size(path))) << name;
    }
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Bytes that no packer can shrink, from a fixed seed.
Bytes Noise(size_t count, uint32_t seed) {
    Bytes bytes(count);
    for (auto& byte : bytes) {
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    return bytes;
}

// The names in a folder that a run may have left behind.
std::vector<std::string> TemporaryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".plimbo-archive-", 0) == 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

TEST(EmbeddedArchiveTest, BuilderHandlesFoldersAndReportsBadInput) {
    ScratchFolder scratch;
    const fs::path folder = scratch.Path / "in", blob = scratch.Path / "out.blob";
    fs::create_directories(folder);

    // An empty folder gives an archive with only the extra file.
    std::ofstream(scratch.Path / "extra.bin") << "an extra file";
    RunResult result = RunTool("--output " + Quote(blob) + " --folder " + Quote(folder) + " --add " +
                               Quote("Extras/One.bin=" + (scratch.Path / "extra.bin").string()));
    ASSERT_EQ(result.Status, 0) << result.Errors;
    result = RunTool("--list " + Quote(blob));
    EXPECT_EQ(result.Status, 0);
    EXPECT_NE(result.Output.find("ok                13 "), std::string::npos) << result.Output;
    EXPECT_TRUE(result.Output.ends_with(" Extras/One.bin\n1 entry, 0 bad\n")) << result.Output;
    // A name longer than the listing reads at a time: its directory comes in several reads.
    const std::string longName(100000, 'n');
    const std::string extra = (scratch.Path / "extra.bin").string();
    result = RunTool("--output " + Quote(blob) + " --add " + Quote(longName + "=" + extra));
    ASSERT_EQ(result.Status, 0) << result.Errors;
    result = RunTool("--list " + Quote(blob));
    EXPECT_EQ(result.Status, 0) << result.Errors;
    EXPECT_TRUE(result.Output.ends_with(" " + longName + "\n1 entry, 0 bad\n")) << result.Output.size();

    // Nested folders become '/' names, sorted; empty files are kept.
    fs::create_directories(folder / "b" / "c");
    std::ofstream(folder / "b" / "c" / "deep.txt") << "deep";
    std::ofstream(folder / "a.txt") << "top";
    std::ofstream(folder / "empty");
    // Only regular files are packed: a FIFO might never end.
    ASSERT_EQ(mkfifo((folder / "b" / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(RunTool("--output " + Quote(blob) + " --folder " + Quote(folder)).Status, 0);
    result = RunTool("--list " + Quote(blob));
    EXPECT_EQ(result.Status, 0) << result.Output;
    const size_t a = result.Output.find(" a.txt"), deep = result.Output.find(" b/c/deep.txt"),
                 empty = result.Output.find(" empty\n");
    ASSERT_NE(a, std::string::npos) << result.Output;
    ASSERT_NE(deep, std::string::npos);
    ASSERT_NE(empty, std::string::npos);
    EXPECT_TRUE(a < deep && deep < empty) << result.Output;
    EXPECT_NE(result.Output.find("3 entries, 0 bad"), std::string::npos) << result.Output;

    // A damaged stored byte in the packed data shows as a bad CRC, and --list fails.
    Bytes bytes = ReadFile(blob);
    bytes.back() ^= 0x40;
    WriteFile(blob, bytes);
    result = RunTool("--list " + Quote(blob));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Output.find("crc-bad"), std::string::npos) << result.Output;

    // Each bad input fails in one line that names it, and the blob made before stays as it was.
    const fs::path fifo = scratch.Path / "fifo", clash = scratch.Path / "clash";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path loop = scratch.Path / "loop";
    fs::create_symlink(loop.filename(), loop);
    fs::create_directories(clash);
    std::ofstream(clash / "a.txt") << "found";
    std::ofstream(clash / "A.TXT") << "shadowed";
    const std::string nope = (scratch.Path / "nope.ttf").string();
    const struct {
        std::string Inputs;
        std::string Says;
    } cases[] = {
        {"--add " + Quote("fonts/vera.ttf=" + nope),
         "file " + nope + " for \"fonts/vera.ttf\" is missing (install the Debian package ttf-bitstream-vera)"},
        {"--add " + Quote("a=" + fifo.string()), "file " + fifo.string() + " for \"a\" is not a regular file"},
        {"--add " + Quote("a=" + folder.string()), "file " + folder.string() + " for \"a\" is not a regular file"},
        {"--add " + Quote("a=" + loop.string()), "cannot read " + loop.string() + ": " + std::strerror(ELOOP)},
        {"--folder " + Quote(clash), "archive names \"A.TXT\" and \"a.txt\" differ only in case"},
        {"--folder " + Quote(scratch.Path / "missing"),
         "input folder " + (scratch.Path / "missing").string() + " does not exist"},
        {"--folder " + Quote(scratch.Path / "extra.bin"),
         "input folder " + (scratch.Path / "extra.bin").string() + " is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Inputs);
        result = RunTool("--output " + Quote(blob) + " " + c.Inputs);
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Errors, "plimbo-archive: error: " + c.Says + "\n");
        EXPECT_TRUE(ReadFile(blob) == bytes);
    }
}

// The closing count reads "1 file" and "1 byte" for one, and the plural for any other number.
TEST(EmbeddedArchiveTest, BuilderCountsOneInTheSingular) {
    ScratchFolder scratch;
    const fs::path blob = scratch.Path / "out.blob";
    std::ofstream(scratch.Path / "one") << "1";
    std::ofstream(scratch.Path / "two") << "22";
    const std::string one = " --add " + Quote("one=" + (scratch.Path / "one").string()),
                      two = " --add " + Quote("two=" + (scratch.Path / "two").string());
    const struct {
        std::string Inputs;
        std::string Says; // before the blob's size in bytes, or all of it
    } cases[] = {
        {"", "0 files, 0 bytes packed into 1 byte"},
        {one, "1 file, 1 byte packed into "},
        {one + two, "2 files, 3 bytes packed into "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Inputs);
        const RunResult result = RunTool("--output " + Quote(blob) + c.Inputs);
        ASSERT_EQ(result.Status, 0) << result.Errors;
        const std::string size = c.Says.ends_with(' ') ? std::to_string(fs::file_size(blob)) + " bytes" : "";
        EXPECT_EQ(result.Errors, "plimbo-archive: " + c.Says + size + "\n");
    }
}

// A tool run that blocks is ended at its bound and fails the test with its arguments: here the shell waits to open a
// FIFO that nobody writes as the tool's input.
TEST(EmbeddedArchiveTest, LinuxARunThatBlocksFailsAtItsBoundWithItsName) {
    ScratchFolder scratch;
    const fs::path fifo = scratch.Path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunResult result;
    EXPECT_NONFATAL_FAILURE(result = RunTool("--list - <" + Quote(fifo), 0, {}, 0, 1),
                            "plimbo-archive --list - <" + Quote(fifo) + " ran past its bound of 1 s");
    EXPECT_EQ(result.Status, -1);
    EXPECT_EQ(result.Signal, 0);
}

// Wherever the blob goes, it is the same bytes, and only the blob: the builder's own words go to standard error,
// since standard output may be the blob itself.
TEST(EmbeddedArchiveTest, LinuxBuilderSendsTheSameBlobToEveryKindOfOutput) {
    ScratchFolder scratch;
    const fs::path& at = scratch.Path;
    fs::create_directories(at / "in");
    std::ofstream(at / "in" / "a.txt") << "some text for the archive";
    WriteFile(at / "in" / "b.bin", Noise(3000, 7));
    const std::string inputs = " --folder " + Quote(at / "in");
    RunResult result = RunTool("--output " + Quote(at / "file.blob") + inputs);
    ASSERT_EQ(result.Status, 0) << result.Errors;
    const Bytes blob = ReadFile(at / "file.blob");
    const std::string said =
        "plimbo-archive: 2 files, 3025 bytes packed into " + std::to_string(blob.size()) + " bytes\n";
    EXPECT_EQ(result.Errors, said);
    EXPECT_EQ(result.Output, "");

    std::ofstream(at / "linked.blob") << "the old file";
    fs::create_symlink("linked.blob", at / "link.blob");
    ASSERT_EQ(mkfifo((at / "fifo").c_str(), 0600), 0);
    const struct {
        const char* Name;
        std::string Arguments;
        fs::path Written; // where the blob lands; empty for standard output
        fs::path Kept;    // the name that must keep its kind
        fs::file_type Kind;
    } cases[] = {
        {"standard output redirected to a file", "--output /dev/stdout" + inputs + " >" + Quote(at / "stdout.blob"),
         at / "stdout.blob", at / "stdout.blob", fs::file_type::regular},
        {"a descriptor's file redirected to a file", "--output /proc/self/fd/1" + inputs + " >" + Quote(at / "fd.blob"),
         at / "fd.blob", at / "fd.blob", fs::file_type::regular},
        {"standard output's own file by its name",
         "--output " + Quote(at / "own.blob") + inputs + " >" + Quote(at / "own.blob"), at / "own.blob",
         at / "own.blob", fs::file_type::regular},
        {"standard output through a pipe", "--output /dev/stdout" + inputs, {}, {}, fs::file_type::none},
        {"a link to a file", "--output " + Quote(at / "link.blob") + inputs, at / "linked.blob", at / "link.blob",
         fs::file_type::symlink},
        {"a FIFO", "--output " + Quote(at / "fifo") + inputs, {}, at / "fifo", fs::file_type::fifo},
        {"a file named -", "--output -" + inputs, at / "-", at / "-", fs::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool fifo = c.Kind == fs::file_type::fifo;
        Bytes fromFifo;
        std::thread reader;
        if (fifo) {
            reader = std::thread([&] { fromFifo = ReadFile(at / "fifo"); });
        }
        result = RunTool(c.Arguments, 0, "cd " + Quote(at) + " && ");
        if (fifo) {
            // A run that failed before opening the FIFO would leave the reader waiting for a writer.
            const int release = open((at / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (release >= 0) {
                close(release);
            }
            reader.join();
        }
        EXPECT_EQ(result.Status, 0);
        EXPECT_EQ(result.Errors, said);
        const Bytes got = fifo                ? fromFifo
                          : c.Written.empty() ? Bytes(result.Output.begin(), result.Output.end())
                                              : ReadFile(c.Written);
        EXPECT_TRUE(got == blob) << got.size() << " bytes against " << blob.size();
        if (!c.Written.empty()) {
            EXPECT_EQ(result.Output, "");
        }
        if (!c.Kept.empty()) {
            EXPECT_EQ(fs::symlink_status(c.Kept).type(), c.Kind);
        }
        WriteFile(at / "got.blob", got);
        const RunResult list = RunTool("--list " + Quote(at / "got.blob"));
        EXPECT_EQ(list.Status, 0) << list.Errors;
        EXPECT_TRUE(list.Output.ends_with(" a.txt\n2 entries, 0 bad\n") ||
                    list.Output.ends_with(" b.bin\n2 entries, 0 bad\n"))
            << list.Output;
    }
    EXPECT_EQ(TemporaryNames(at), std::vector<std::string>{});
}

// What stands under the output's name is not replaced through a link nor by a device, and a run's temporary name
// is its own.
TEST(EmbeddedArchiveTest, BuilderWritesEveryKindOfOutputWithoutReplacingIt) {
    ScratchFolder scratch;
    const fs::path folder = scratch.Path / "in", plain = scratch.Path / "plain.blob";
    fs::create_directories(folder);
    std::ofstream(folder / "a.txt") << "some text for the archive";
    const std::string inputs = " --folder " + Quote(folder);
    ASSERT_EQ(RunTool("--output " + Quote(plain) + inputs).Status, 0);
    const Bytes blob = ReadFile(plain);

    // A link stays a link and the file it names gets the blob; so does a name whose old temporary name is taken
    // by a link to a file that must not be touched.
    const fs::path linked = scratch.Path / "linked.blob", link = scratch.Path / "link.blob";
    std::ofstream(linked) << "the old file";
    fs::create_symlink(linked.filename(), link);
    const fs::path victim = scratch.Path / "victim";
    std::ofstream(victim) << "not to be written";
    fs::create_symlink(victim, scratch.Path / "link.blob.tmp");
    fs::create_symlink(victim, scratch.Path / "plain.blob.tmp");
    RunResult result = RunTool("--output " + Quote(link) + inputs);
    EXPECT_EQ(result.Status, 0) << result.Errors;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(ReadFile(linked) == blob);
    // Two runs at once onto one name each finish with the whole blob.
    result = RunTool("--output " + Quote(plain) + inputs + " & " + Quote(PLIMBO_ARCHIVE_TOOL) + " --output " +
                     Quote(plain) + inputs + " && wait $!");
    EXPECT_EQ(result.Status, 0) << result.Errors;
    EXPECT_TRUE(ReadFile(plain) == blob);
    const std::string untouched = "not to be written";
    EXPECT_TRUE(ReadFile(victim) == Bytes(untouched.begin(), untouched.end()));

    // Devices are written through: one that takes the data succeeds, one that cannot fails in one line, and
    // both stay devices. As root the tool could replace the machine's own, so it gets nodes made here.
    fs::path null = "/dev/null", full = "/dev/full";
    if (geteuid() == 0) {
        null = scratch.Path / "null";
        full = scratch.Path / "full";
        ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
    }
    result = RunTool("--output " + Quote(null) + inputs);
    EXPECT_EQ(result.Status, 0) << result.Errors;
    result = RunTool("--output " + Quote(full) + inputs);
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Errors, "plimbo-archive: error: " + full.string() + ": " + std::strerror(ENOSPC) + "\n");
    struct stat kind {};
    for (const fs::path& device : {null, full}) {
        EXPECT_TRUE(lstat(device.c_str(), &kind) == 0 && S_ISCHR(kind.st_mode)) << device;
    }

    // Nothing else was left in the folder: the temporary files went with their runs.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.Path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"in",         "link.blob",      "link.blob.tmp", "linked.blob",
                                         "plain.blob", "plain.blob.tmp", "victim"};
    if (geteuid() == 0) {
        expected.insert(expected.end(), {"full", "null"});
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(names, expected);
}

// A blob that outgrows the file size limit ends the builder as that signal ends any program, or fails in one line
// where the signal is ignored; either way the old blob stays and the temporary file goes.
TEST(EmbeddedArchiveTest, LinuxBuilderPastTheFileSizeLimitKeepsTheOldBlob) {
    ScratchFolder scratch;
    const fs::path blob = scratch.Path / "out.blob";
    fs::create_directories(scratch.Path / "small");
    fs::create_directories(scratch.Path / "big");
    std::ofstream(scratch.Path / "small" / "a.txt") << "the old blob";
    WriteFile(scratch.Path / "big" / "noise.bin", Noise(300000, 11));
    ASSERT_EQ(RunTool("--output " + Quote(blob) + " --folder " + Quote(scratch.Path / "small")).Status, 0);
    const Bytes old = ReadFile(blob);
    const std::string build = "--output " + Quote(blob) + " --folder " + Quote(scratch.Path / "big");

    RunResult result = RunTool(build, 64 * 1024);
    EXPECT_EQ(result.Signal, SIGXFSZ) << result.Status << " " << result.Errors;
    EXPECT_TRUE(ReadFile(blob) == old);
    EXPECT_EQ(TemporaryNames(scratch.Path), std::vector<std::string>{});

    result = RunTool(build, 64 * 1024, "trap '' XFSZ; ");
    EXPECT_EQ(result.Status, 1);
    EXPECT_EQ(result.Errors, "plimbo-archive: error: " + blob.string() + ": " + std::strerror(EFBIG) + "\n");
    EXPECT_TRUE(ReadFile(blob) == old);
    EXPECT_EQ(TemporaryNames(scratch.Path), std::vector<std::string>{});
}

// A blob is no text: on a terminal, named or as standard output, the builder refuses with a usage error and
// writes nothing there.
TEST(EmbeddedArchiveTest, LinuxBuilderRefusesATerminal) {
    ScratchFolder scratch;
    std::ofstream(scratch.Path / "a.txt") << "a small archive";
    const std::string inputs = " --add " + Quote("a.txt=" + (scratch.Path / "a.txt").string());
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_TRUE(grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr);
    const std::string terminal = ptsname(master);
    for (const std::string& arguments :
         {"--output /dev/stdout" + inputs + " >" + Quote(terminal), "--output " + Quote(terminal) + inputs}) {
        SCOPED_TRACE(arguments);
        const RunResult result = RunTool(arguments);
        EXPECT_EQ(result.Status, 2);
        EXPECT_EQ(result.Errors, "plimbo-archive: error: an archive is not written to a terminal; name an output "
                                 "file or redirect standard output\n");
        EXPECT_EQ(result.Output, "");
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    char shown[64];
    EXPECT_LE(read(master, shown, sizeof shown), 0) << "the terminal was written to";
    close(master);
}

// A plain directory of two files, a and b, at the offsets and of the packed sizes given (with CRCs and unpacked
// sizes of 0), and Data after it, scrambled as the builder scrambles.
Bytes ForgedArchive(std::pair<uint32_t, uint32_t> a, std::pair<uint32_t, uint32_t> b, std::string_view data) {
    Bytes plain;
    for (const auto& [name, offsetAndSize] : {std::pair{'a', a}, std::pair{'b', b}}) {
        plain.push_back(uint8_t(name));
        plain.push_back(0);
        for (const uint32_t field : {offsetAndSize.first, offsetAndSize.second, 0u, 0u}) {
            for (int k = 0; k < 4; ++k) {
                plain.push_back(uint8_t(field >> (8 * k)));
            }
        }
    }
    plain.push_back(0);
    plain.insert(plain.end(), data.begin(), data.end());
    ScrambleDataBlob(plain.data(), plain.size());
    return plain;
}

TEST(EmbeddedArchiveTest, BuilderHelpsAndTellsAFileThatIsNoArchive) {
    ScratchFolder scratch;
    // Asked for, the usage goes to standard output and is no error; a wrong option gets it on standard error.
    RunResult result = RunTool("--help");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output.rfind("usage: plimbo-archive --output BLOB", 0), 0u) << result.Output;
    EXPECT_EQ(result.Errors, "");
    result = RunTool("--bogus");
    EXPECT_EQ(result.Status, 2);
    EXPECT_EQ(result.Output, "");
    EXPECT_EQ(result.Errors.rfind("usage: plimbo-archive --output BLOB", 0), 0u) << result.Errors;

    // What the builder writes for no files is an empty archive, and so is the forged directory with its offsets
    // where the builder puts them: right after the directory.
    const fs::path none = scratch.Path / "none.blob", honest = scratch.Path / "honest";
    ASSERT_EQ(RunTool("--output " + Quote(none)).Status, 0);
    WriteFile(honest, ForgedArchive({37, 0}, {37, 0}, ""));
    for (const auto& [path, listing] : {std::pair{none, std::string("0 entries, 0 bad\n")},
                                        std::pair{honest, std::string("ok                 0          0 00000000 a\n"
                                                                      "ok                 0          0 00000000 b\n"
                                                                      "2 entries, 0 bad\n")}}) {
        result = RunTool("--list " + Quote(path));
        EXPECT_EQ(result.Status, 0) << result.Errors;
        EXPECT_EQ(result.Output, listing);
    }

    // A blob cut inside its directory, an empty file, text, random bytes, a file that descrambles to the empty
    // archive's byte and goes on, directories that point into themselves, leave a gap before the data or between
    // two entries' data, or give two entries the same data, and archives with bytes after their end (one byte, or
    // a second archive): each gets one line, not a listing.
    const Bytes blob = ReadFile(PLIMBO_ARCHIVE_BLOB);
    const Bytes random = Noise(100000, 12345);
    const auto joined = [](Bytes first, const Bytes& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"cut", Bytes(blob.begin(), blob.begin() + 40)},
        {"empty", {}},
        {"text", Bytes(20000, 'a')},
        {"random", random},
        {"end-byte-first", joined(ReadFile(none), Bytes(random.begin(), random.begin() + 1000))},
        {"first-offset-into-directory", ForgedArchive({1, 0}, {37, 0}, "data")},
        {"later-offset-into-directory", ForgedArchive({37, 0}, {20, 0}, "")},
        {"gap-before-data", ForgedArchive({38, 0}, {38, 0}, "d")},
        {"gap-between-data", ForgedArchive({37, 2}, {40, 2}, "data")},
        {"shared-data", ForgedArchive({37, 4}, {37, 4}, "data")},
        {"empty-archive-and-a-byte", joined(ReadFile(none), {0})},
        {"forged-archive-and-a-byte", ForgedArchive({37, 2}, {39, 2}, "data!")},
        {"forged-empty-files-and-data", ForgedArchive({37, 0}, {37, 0}, "data")},
        {"blob-and-a-byte", joined(blob, {'\n'})},
        {"two-blobs", joined(blob, blob)},
    };
    std::vector<std::pair<fs::path, std::string>> refused; // file, the line that refuses it
    for (const auto& [name, bytes] : files) {
        const fs::path path = scratch.Path / name;
        WriteFile(path, bytes);
        refused.emplace_back(path, path.string() + " is not an archive made by plimbo-archive");
    }
    // Files it cannot read, for whatever reason, end the same way.
    refused.emplace_back(scratch.Path, "cannot read " + scratch.Path.string() + ": " + std::strerror(EISDIR));
    refused.emplace_back(scratch.Path / "missing",
                         "cannot read " + (scratch.Path / "missing").string() + ": " + std::strerror(ENOENT));
    for (const auto& [path, line] : refused) {
        SCOPED_TRACE(path);
        result = RunTool("--list " + Quote(path));
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Output, "");
        EXPECT_EQ(result.Errors, "plimbo-archive: error: " + line + "\n");
    }
    // A listing or a usage that cannot be written is no success.
    for (const std::string& arguments : {"--list " + Quote(none), std::string("--help")}) {
        result = RunTool(arguments + " >/dev/full");
        EXPECT_EQ(result.Status, 1) << arguments;
        EXPECT_EQ(result.Errors,
                  std::string("plimbo-archive: error: standard output: ") + std::strerror(ENOSPC) + "\n");
    }
    // Cut inside its packed data, it is still an archive, whose cut entries say so: the one cut through and every
    // one after it.
    const fs::path cut = scratch.Path / "cut-data";
    WriteFile(cut, Bytes(blob.begin(), blob.begin() + blob.size() / 2));
    result = RunTool("--list " + Quote(cut));
    EXPECT_EQ(result.Status, 1);
    const size_t firstOutside = result.Output.find("\noutside ");
    ASSERT_NE(firstOutside, std::string::npos) << result.Output;
    EXPECT_EQ(result.Output.find("\nok ", firstOutside), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find(" entries, "), std::string::npos) << result.Output;
}

// A listing holds no more of its input than the directory at its front says the archive takes, and one block: a
// file that is no archive is refused after its first bytes however long it is, and so is an archive with more
// after it. Each run gets 64 MiB of address space where the tool runs uninstrumented and natively (a sanitizer's
// shadow or an emulator needs far more); everywhere its peak memory stays within a few MiB of a short run's.
TEST(EmbeddedArchiveTest, LinuxListingHoldsNoMoreThanItsDirectorySays) {
    ScratchFolder scratch;
    constexpr size_t kLong = size_t{64} << 20;
    const fs::path random = scratch.Path / "random", runsOn = scratch.Path / "name-runs-on",
                   small = scratch.Path / "small";
    WriteFile(random, Noise(kLong, 99));
    WriteFile(small, Noise(1000, 99));
    // One entry whose data starts at 64, where the directory must end; then a name that runs on far past that.
    Bytes plain = {'a', 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    plain.resize(kLong, 'n');
    ScrambleDataBlob(plain.data(), plain.size());
    WriteFile(runsOn, plain);
    const rlim_t addressLimit = PLIMBO_ARCHIVE_TOOL_UNINSTRUMENTED ? rlim_t{64} << 20 : 0;
    const long shortRunKiB = RunTool("--list " + Quote(small)).PeakKiB;
    const struct {
        std::string Input;
        std::string Before; // shell text ahead of the tool
    } cases[] = {
        {random.string(), ""},
        {"/dev/zero", ""},
        {runsOn.string(), ""},
        {"/dev/stdin", "cat " + Quote(PLIMBO_ARCHIVE_BLOB) + " /dev/zero | "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Before + c.Input);
        const RunResult result = RunTool("--list " + Quote(c.Input), 0, c.Before, addressLimit);
        EXPECT_EQ(result.Status, 1);
        EXPECT_EQ(result.Output, "");
        EXPECT_EQ(result.Errors, "plimbo-archive: error: " + c.Input + " is not an archive made by plimbo-archive\n");
        EXPECT_LT(result.PeakKiB, shortRunKiB + 8 * 1024);
    }
}

} // namespace
