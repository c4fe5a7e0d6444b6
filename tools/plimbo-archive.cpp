// plimbo-archive: packs a folder into the program's embedded archive, or lists an archive.
//
//   plimbo-archive --output BLOB [--folder DIR] [--add NAME=FILE]...
//   plimbo-archive --list BLOB
//
// Archive names are the paths below DIR with '/' separators, plus the NAME of every --add. Entries are sorted by
// name and nothing else (no time stamps, no host paths) goes into the blob, so equal inputs give equal bytes.
// BLOB is written as tools/ToolOutput.h tells: a failure or a signal keeps whatever file had that name before.

#include "codec/Crc32.h"
#include "codec/LZKVX.h"
#include "data/DataKeystream.h"
#include "data/DataManager.h"
#include "tools/ToolOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "plimbo-archive: error: %s\n", message.c_str());
    std::exit(1);
}

// Read with the C library, whose errors come back as errno: a stream's read error (a folder, say) would throw.
Bytes ReadWholeFile(const fs::path& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        Fail("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    Bytes data;
    uint8_t block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) {
        data.insert(data.end(), block, block + got);
        // Sizes and offsets are 32-bit, so nothing longer can be stored or listed; an endless input (a device)
        // ends here instead of taking all memory.
        if (data.size() > 0xFFFFFFFFu) {
            Fail("cannot read " + path.string() + ": longer than 4 GiB, more than an archive can hold");
        }
    }
    if (std::ferror(in)) {
        Fail("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    std::fclose(in);
    return data;
}

// "1 file", "2 files".
std::string Counted(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A listing that did not reach its reader is no success.
void FlushStandardOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        Fail(std::string("standard output: ") + std::strerror(errno));
    }
}

void PutU32(Bytes& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(uint8_t(v >> (8 * k)));
    }
}

std::string FoldName(std::string name) {
    for (auto& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c + 32);
        }
    }
    return name;
}

void AddInput(std::map<std::string, fs::path>& inputs, const std::string& name, const fs::path& file) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        Fail("invalid archive name \"" + name + "\"");
    }
    if (!inputs.emplace(name, file).second) {
        Fail("archive name \"" + name + "\" given twice (" + inputs[name].string() + " and " + file.string() + ")");
    }
}

int Build(const fs::path& output, const std::vector<fs::path>& folders,
          const std::vector<std::pair<std::string, fs::path>>& extras) {
    std::map<std::string, fs::path> inputs; // sorted by name, byte by byte
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            Fail("input folder " + folder.string() + (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
        }
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (std::error_code kind; it->is_regular_file(kind)) {
                AddInput(inputs, it->path().lexically_relative(folder).generic_string(), it->path());
            }
        }
        if (ec) {
            Fail("cannot walk " + folder.string() + ": " + ec.message());
        }
    }
    for (const auto& [name, file] : extras) {
        std::error_code ec;
        // Only a regular file is read: a FIFO or a device might never end.
        const fs::file_status status = fs::status(file, ec);
        if (status.type() == fs::file_type::not_found) {
            Fail("file " + file.string() + " for \"" + name + "\" is missing" +
                 (name == "fonts/vera.ttf" ? " (install the Debian package ttf-bitstream-vera)" : ""));
        }
        if (ec) {
            Fail("cannot read " + file.string() + ": " + ec.message());
        }
        if (status.type() != fs::file_type::regular) {
            Fail("file " + file.string() + " for \"" + name + "\" is not a regular file");
        }
        AddInput(inputs, name, file);
    }
    // Look-ups fold A-Z, so of two names equal under folding only the first could ever be found.
    std::map<std::string, std::string> folded;
    for (const auto& [name, file] : inputs) {
        if (auto [it, fresh] = folded.emplace(FoldName(name), name); !fresh) {
            Fail("archive names \"" + it->second + "\" and \"" + name + "\" differ only in case");
        }
    }

    struct Packed {
        std::string Name;
        Bytes Data;
        uint32_t UnpackedSize;
    };
    std::vector<Packed> packed;
    uint64_t directoryBytes = 1;
    uint64_t unpackedTotal = 0;
    for (const auto& [name, file] : inputs) {
        const Bytes data = ReadWholeFile(file);
        Packed entry{name, {}, uint32_t(data.size())};
        if (!data.empty()) {
            void* block = nullptr;
            const uint32_t size = LZKVXCompress(data.data(), block, uint32_t(data.size()));
            entry.Data.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
            std::free(block);
        }
        directoryBytes += name.size() + 17;
        unpackedTotal += data.size();
        packed.push_back(std::move(entry));
    }

    Bytes blob;
    uint64_t offset = directoryBytes;
    for (const auto& entry : packed) {
        if (offset + entry.Data.size() > 0xFFFFFFFFu) {
            Fail("the archive would exceed 4 GiB");
        }
        blob.insert(blob.end(), entry.Name.begin(), entry.Name.end());
        blob.push_back(0);
        PutU32(blob, uint32_t(offset));
        PutU32(blob, uint32_t(entry.Data.size()));
        PutU32(blob, Crc32(entry.Data.data(), entry.Data.size()));
        PutU32(blob, entry.UnpackedSize);
        offset += entry.Data.size();
    }
    blob.push_back(0);
    for (const auto& entry : packed) {
        blob.insert(blob.end(), entry.Data.begin(), entry.Data.end());
    }
    ScrambleDataBlob(blob.data(), blob.size());

    // Everything that can fail on the inputs has failed by now, so the output is touched only to be written.
    CatchEndingSignals();
    TToolOutputOptions where;
    where.TemporaryPrefix = ".plimbo-archive-";
    where.What = "an archive";
    std::string error;
    bool usage = false;
    TToolOutput out = OpenToolOutput(output.string(), where, error, usage);
    if (error.empty() && std::fwrite(blob.data(), 1, blob.size(), out.Stream) != blob.size()) {
        error = std::strerror(errno);
    }
    if (error.empty() && std::fflush(out.Stream) != 0) {
        error = std::strerror(errno);
    }
    const std::string closing = CloseToolOutput(out, error.empty());
    if (error.empty()) {
        error = closing;
    }
    if (!error.empty()) {
        if (usage) {
            std::fprintf(stderr, "plimbo-archive: error: %s\n", error.c_str());
            std::exit(2);
        }
        Fail(out.Name + ": " + error);
    }
    // Standard output may be the blob itself (--output /dev/stdout), so no message goes there.
    std::fprintf(stderr, "plimbo-archive: %s, %s packed into %s\n", Counted(packed.size(), "file", "files").c_str(),
                 Counted(unpackedTotal, "byte", "bytes").c_str(), Counted(blob.size(), "byte", "bytes").c_str());
    return 0;
}

// An input read front to back and descrambled as it comes, so that no more of it is read than a listing needs.
class TArchiveReader {
public:
    explicit TArchiveReader(const fs::path& path) : Path(path), In(std::fopen(path.c_str(), "rb")) {
        if (In == nullptr) {
            Fail("cannot read " + path.string() + ": " + std::strerror(errno));
        }
    }
    ~TArchiveReader() { std::fclose(In); }

    // Reads on until Plain holds count bytes or the input ends; false when it ended first.
    bool Have(uint64_t count) {
        uint8_t block[1 << 16];
        while (Plain.size() < count) {
            const size_t got = std::fread(block, 1, sizeof block, In);
            if (got == 0) {
                if (std::ferror(In)) {
                    Fail("cannot read " + Path.string() + ": " + std::strerror(errno));
                }
                return false;
            }
            for (size_t k = 0; k < got; ++k) {
                Plain.push_back(Keys.Descramble(block[k]));
            }
        }
        return true;
    }

    const fs::path Path;
    Bytes Plain;

private:
    std::FILE* In;
    TDataKeystream Keys;
};

[[noreturn]] void NotAnArchive(const fs::path& input) {
    Fail(input.string() + " is not an archive made by plimbo-archive");
}

// Reads the directory and as much after it as it says the archive holds, and one byte more: what the builder
// writes has a directory whose first entry's data starts at its end byte, and each entry's data at the end of the
// one before, to the end of the file. So the directory bounds itself once its first entry is read, and any other
// file (which descrambles to bytes like random ones) goes wrong within its first few hundred bytes, however long it
// is. A file cut inside its packed data is still an archive; a byte after its end is not.
void ReadArchive(TArchiveReader& reader) {
    uint64_t directoryEnd = 0xFFFFFFFFu; // an offset is 32 bits, so no directory ends further
    uint64_t next = 1;                   // where the next entry's data must start
    size_t start = 0, scanned = 0;       // the entry being read; the first byte not yet looked at for its NUL
    for (;;) {
        for (;; ++scanned) {
            if (scanned >= directoryEnd || !reader.Have(scanned + 1)) {
                NotAnArchive(reader.Path);
            }
            if (reader.Plain[scanned] == 0) {
                break;
            }
        }
        if (scanned == start) {
            break; // the empty name that ends the directory
        }
        // Fields that end at or past the directory's end leave no room for its end byte: the next scan refuses them.
        const uint64_t fieldsEnd = uint64_t{scanned} + 17;
        if (!reader.Have(fieldsEnd)) {
            NotAnArchive(reader.Path);
        }
        const TDataDirectoryEntry entry =
            ReadDataDirectory(reader.Plain.data() + start, size_t(fieldsEnd) - start).front();
        if (start == 0) {
            directoryEnd = next = entry.Offset;
        }
        if (entry.Offset != next) {
            NotAnArchive(reader.Path);
        }
        next += entry.PackedSize;
        start = scanned = size_t(fieldsEnd);
    }
    if ((start > 0 && start + 1 != directoryEnd) || reader.Have(next + 1)) {
        NotAnArchive(reader.Path);
    }
}

// Prints "<status> <unpacked size> <packed size> <crc> <name>" per entry; the status is "ok" when the CRC matches
// and the file unpacks to its stated size. Exits with 1 when any entry is bad.
int List(const fs::path& input) {
    TArchiveReader reader(input);
    ReadArchive(reader);
    const Bytes& blob = reader.Plain;
    int bad = 0;
    const auto entries = ReadDataDirectory(blob.data(), blob.size());
    for (const auto& entry : entries) {
        const char* status = "ok";
        if (!entry.InBlob) {
            status = "outside";
        } else if (Crc32(blob.data() + entry.Offset, entry.PackedSize) != entry.CRC) {
            status = "crc-bad";
        } else {
            void* data = nullptr;
            const uint32_t size =
                LZKVXDecompress(blob.data() + entry.Offset, data, entry.PackedSize, nullptr, entry.UnpackedSize);
            std::free(data);
            if (size != entry.UnpackedSize) {
                status = "size-bad";
            }
        }
        bad += std::string_view(status) != "ok";
        std::printf("%-9s %10u %10u %08x %.*s\n", status, entry.UnpackedSize, entry.PackedSize, entry.CRC,
                    int(entry.Name.size()), entry.Name.data());
    }
    std::printf("%s, %d bad\n", Counted(entries.size(), "entry", "entries").c_str(), bad);
    FlushStandardOutput();
    return bad == 0 ? 0 : 1;
}

void PrintUsage(std::FILE* to) {
    std::fprintf(to, "usage: plimbo-archive --output BLOB [--folder DIR] [--add NAME=FILE]...\n"
                     "       plimbo-archive --list BLOB\n"
                     "       plimbo-archive --help\n");
}

[[noreturn]] void Usage() {
    PrintUsage(stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        PrintUsage(stdout);
        FlushStandardOutput();
        return 0;
    }
    if (args.size() == 2 && args[0] == "--list") {
        return List(args[1]);
    }
    fs::path output;
    std::vector<fs::path> folders;
    std::vector<std::pair<std::string, fs::path>> extras;
    for (size_t k = 0; k < args.size(); ++k) {
        if (k + 1 >= args.size()) {
            Usage();
        }
        const std::string& option = args[k];
        const std::string& value = args[++k];
        if (option == "--output") {
            output = value;
        } else if (option == "--folder") {
            folders.emplace_back(value);
        } else if (option == "--add") {
            const size_t eq = value.find('=');
            if (eq == std::string::npos) {
                Usage();
            }
            extras.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else {
            Usage();
        }
    }
    if (output.empty()) {
        Usage();
    }
    return Build(output, folders, extras);
}
