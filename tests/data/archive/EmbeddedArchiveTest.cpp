#include "data/DataBlob.h"
#include "data/DataManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
    int Status;
    std::string Output;
};

RunResult RunTool(const std::string& arguments) {
    const std::string command = std::string("'") + PLIMBO_ARCHIVE_TOOL + "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    size_t got;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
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

TEST(EmbeddedArchiveTest, BuilderHandlesFoldersAndReportsBadInput) {
    ScratchFolder scratch;
    const fs::path folder = scratch.Path / "in", blob = scratch.Path / "out.blob";
    fs::create_directories(folder);

    // An empty folder gives an archive with only the extra file.
    std::ofstream(scratch.Path / "extra.bin") << "an extra file";
    RunResult result = RunTool("--output " + Quote(blob) + " --folder " + Quote(folder) + " --add " +
                               Quote("Extras/One.bin=" + (scratch.Path / "extra.bin").string()));
    ASSERT_EQ(result.Status, 0) << result.Output;
    result = RunTool("--list " + Quote(blob));
    EXPECT_EQ(result.Status, 0);
    EXPECT_NE(result.Output.find("ok                13 "), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find(" Extras/One.bin\n"), std::string::npos) << result.Output;
    EXPECT_NE(result.Output.find("1 entries, 0 bad"), std::string::npos) << result.Output;

    // Nested folders become '/' names, sorted; empty files are kept.
    fs::create_directories(folder / "b" / "c");
    std::ofstream(folder / "b" / "c" / "deep.txt") << "deep";
    std::ofstream(folder / "a.txt") << "top";
    std::ofstream(folder / "empty");
    ASSERT_EQ(RunTool("--output " + Quote(blob) + " --folder " + Quote(folder)).Status, 0);
    result = RunTool("--list " + Quote(blob));
    EXPECT_EQ(result.Status, 0) << result.Output;
    const size_t a = result.Output.find(" a.txt"), deep = result.Output.find(" b/c/deep.txt"),
                 empty = result.Output.find(" empty\n");
    ASSERT_NE(a, std::string::npos) << result.Output;
    ASSERT_NE(deep, std::string::npos);
    ASSERT_NE(empty, std::string::npos);
    EXPECT_TRUE(a < deep && deep < empty) << result.Output;

    // A damaged stored byte in the packed data shows as a bad CRC, and --list fails.
    Bytes bytes = ReadFile(blob);
    bytes.back() ^= 0x40;
    std::ofstream(blob, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    result = RunTool("--list " + Quote(blob));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Output.find("crc-bad"), std::string::npos) << result.Output;

    // A missing extra file, names equal under case folding, and a missing folder all fail clearly.
    result = RunTool("--output " + Quote(blob) + " --add " +
                     Quote("fonts/vera.ttf=" + (scratch.Path / "nope.ttf").string()));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Output.find("ttf-bitstream-vera"), std::string::npos) << result.Output;
    std::ofstream(folder / "A.TXT") << "shadowed";
    result = RunTool("--output " + Quote(blob) + " --folder " + Quote(folder));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Output.find("differ only in case"), std::string::npos) << result.Output;
    result = RunTool("--output " + Quote(blob) + " --folder " + Quote(scratch.Path / "missing"));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Output.find("does not exist"), std::string::npos) << result.Output;
}

// The blob goes where the renderer's WAV files go: through a link to its file, through a FIFO or a device, and
// under a temporary name of its own, so nothing that stands under the output's name is replaced or lost.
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
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(ReadFile(linked) == blob);
    // Two runs at once onto one name each finish with the whole blob.
    result = RunTool("--output " + Quote(plain) + inputs + " & " + Quote(PLIMBO_ARCHIVE_TOOL) + " --output " +
                     Quote(plain) + inputs + " && wait $!");
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_TRUE(ReadFile(plain) == blob);
    const std::string untouched = "not to be written";
    EXPECT_TRUE(ReadFile(victim) == Bytes(untouched.begin(), untouched.end()));

    // A FIFO is written through and stays a FIFO.
    const fs::path fifo = scratch.Path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Bytes read;
    std::thread reader([&] { read = ReadFile(fifo); });
    result = RunTool("--output " + Quote(fifo) + inputs);
    reader.join();
    EXPECT_EQ(result.Status, 0) << result.Output;
    EXPECT_TRUE(read == blob);
    struct stat kind {};
    EXPECT_TRUE(lstat(fifo.c_str(), &kind) == 0 && S_ISFIFO(kind.st_mode));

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
    EXPECT_EQ(result.Status, 0) << result.Output;
    result = RunTool("--output " + Quote(full) + inputs);
    EXPECT_EQ(result.Status, 1) << result.Output;
    EXPECT_EQ(result.Output, "plimbo-archive: error: " + full.string() + ": " + std::strerror(ENOSPC) + "\n");
    for (const fs::path& device : {null, full}) {
        EXPECT_TRUE(lstat(device.c_str(), &kind) == 0 && S_ISCHR(kind.st_mode)) << device;
    }

    // Nothing else was left in the folder: the temporary files went with their runs.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.Path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"fifo",        "in",         "link.blob",      "link.blob.tmp",
                                         "linked.blob", "plain.blob", "plain.blob.tmp", "victim"};
    if (geteuid() == 0) {
        expected.insert(expected.end(), {"full", "null"});
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(names, expected);
}

TEST(EmbeddedArchiveTest, BuilderHelpsAndTellsAFileThatIsNoArchive) {
    ScratchFolder scratch;
    const std::string tool = Quote(PLIMBO_ARCHIVE_TOOL);
    // Asked for, the usage goes to standard output and is no error.
    RunResult result = RunTool("--help 2>/dev/null");
    EXPECT_EQ(result.Status, 0);
    EXPECT_EQ(result.Output.rfind("usage: plimbo-archive --output BLOB", 0), 0u) << result.Output;
    result = RunTool("--bogus");
    EXPECT_EQ(result.Status, 2);

    // A blob cut inside its directory, an empty file, text and random bytes each get one line, not a listing.
    const Bytes blob = ReadFile(PLIMBO_ARCHIVE_BLOB);
    Bytes random(100000);
    uint32_t seed = 12345;
    for (auto& byte : random) {
        seed = seed * 1664525u + 1013904223u;
        byte = uint8_t(seed >> 24);
    }
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"cut", Bytes(blob.begin(), blob.begin() + 40)},
        {"empty", {}},
        {"text", Bytes(20000, 'a')},
        {"random", random},
    };
    for (const auto& [name, bytes] : files) {
        const fs::path path = scratch.Path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        result = RunTool("--list " + Quote(path));
        EXPECT_EQ(result.Status, 1) << name;
        EXPECT_EQ(result.Output,
                  "plimbo-archive: error: " + path.string() + " is not an archive made by plimbo-archive\n")
            << name;
    }
    // Cut inside its packed data, it is still an archive, whose cut entries say so.
    const fs::path cut = scratch.Path / "cut-data";
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size() - 1));
    result = RunTool("--list " + Quote(cut));
    EXPECT_EQ(result.Status, 1);
    EXPECT_NE(result.Output.find("outside"), std::string::npos) << result.Output;
}

} // namespace
