/*
 * Builds and serves the in-memory directory of the embedded archive. InitDataFiles descrambles the
 * blob, walks its directory with ReadDataDirectory, folds each complete name to lower case in
 * place and keeps one TDataFile per entry. An entry is blanked unless its packed bytes lie inside
 * the blob and match their CRC-32. FindDataFile folds the query the same way and scans DataFiles
 * in order. GetDataFile checks the stream header against the directory, then unpacks with the
 * directory size as the allocation limit.
 */
#include "data/DataManager.h"

#include "codec/Crc32.h"
#include "codec/LZKVX.h"
#include "data/DataKeystream.h"

#include <cstdlib>
#include <cstring>
#include <string>

TDataFiles DataFiles;

namespace {

// Blanked records point here, so Name is never null; since the walk stops at an empty stored name,
// only an empty query can match a blanked record.
constexpr char kBlankName[] = "";
constexpr size_t kEntryFieldBytes = 16;

uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint8_t FoldCase(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c;
}

} // namespace

void InitializeDataManager() {
    DataFiles.clear();
}

void FinalizeDataManager() {
    // Swapping with an empty vector also gives back the capacity, which clear() keeps.
    TDataFiles().swap(DataFiles);
}

std::vector<TDataDirectoryEntry> ReadDataDirectory(const uint8_t* Blob, size_t Length) {
    std::vector<TDataDirectoryEntry> entries;
    size_t pos = 0;
    // A zero first byte is an empty name, which ends the directory.
    while (pos < Length && Blob[pos] != 0) {
        TDataDirectoryEntry entry{};
        entry.NameOffset = pos;
        const auto* nul = static_cast<const uint8_t*>(std::memchr(Blob + pos, 0, Length - pos));
        if (nul == nullptr) {
            entry.Name = std::string_view(reinterpret_cast<const char*>(Blob + pos), Length - pos);
            entries.push_back(entry);
            break;
        }
        const size_t nameEnd = size_t(nul - Blob);
        entry.Name = std::string_view(reinterpret_cast<const char*>(Blob + pos), nameEnd - pos);
        // nameEnd is below Length, so this cannot underflow. Example: with Length 20 and the NUL
        // at 5, 14 bytes remain, fewer than 16, and the entry is kept incomplete.
        if (Length - nameEnd - 1 < kEntryFieldBytes) {
            entries.push_back(entry);
            break;
        }
        const uint8_t* fields = Blob + nameEnd + 1;
        entry.Offset = ReadU32(fields);
        entry.PackedSize = ReadU32(fields + 4);
        entry.CRC = ReadU32(fields + 8);
        entry.UnpackedSize = ReadU32(fields + 12);
        entry.Complete = true;
        // Adds in 64 bits so that Offset 0xFFFFFFF0 plus PackedSize 0x20 is rejected instead of
        // wrapping to 0x10.
        entry.InBlob = uint64_t(entry.Offset) + entry.PackedSize <= Length;
        entries.push_back(entry);
        pos = nameEnd + 1 + kEntryFieldBytes;
    }
    return entries;
}

void InitDataFiles(void* Blob, size_t Length) {
    DataFiles.clear();
    auto* blob = static_cast<uint8_t*>(Blob);
    if (blob == nullptr) {
        return;
    }
    // The directory is only readable once descrambled, so this must come first.
    DescrambleDataBlob(blob, Length);
    const auto entries = ReadDataDirectory(blob, Length);
    DataFiles.reserve(entries.size());
    for (const auto& entry : entries) {
        TDataFile file{kBlankName, nullptr, 0, 0, 0};
        if (entry.Complete) {
            // Only complete entries are folded, because their names end in a NUL inside the blob;
            // the record's const char* name depends on that terminator.
            for (size_t k = 0; k < entry.Name.size(); ++k) {
                blob[entry.NameOffset + k] = FoldCase(blob[entry.NameOffset + k]);
            }
        }
        if (entry.InBlob) {
            const uint8_t* data = blob + entry.Offset;
            // The CRC covers the packed bytes only, so folding the name does not disturb it.
            if (Crc32(data, entry.PackedSize) == entry.CRC) {
                file = TDataFile{reinterpret_cast<const char*>(blob + entry.NameOffset), data, entry.PackedSize,
                                 entry.CRC, entry.UnpackedSize};
            }
        }
        DataFiles.push_back(file);
    }
}

PDataFile FindDataFile(std::string_view Name) {
    std::string folded(Name);
    for (auto& c : folded) {
        c = char(FoldCase(uint8_t(c)));
    }
    for (const auto& file : DataFiles) {
        if (std::string_view(file.Name) == folded) {
            return &file;
        }
    }
    return nullptr;
}

bool GetDataFile(std::string_view Name, void*& Data, uint32_t& Size) {
    const PDataFile file = FindDataFile(Name);
    if (file == nullptr) {
        return false;
    }
    Data = nullptr;
    Size = 0;
    // A stream's own header must agree with the directory before anything is unpacked; the directory's size then
    // bounds the allocation.
    if (file->PackedSize < 5) {
        // A stream needs a 4-byte header plus at least one coded byte, so anything shorter is
        // accepted only for an empty file, leaving Data null and Size 0.
        return file->UnpackedSize == 0;
    }
    // Checking the header first means the decompressor's limit, the directory size, equals the
    // size the stream itself claims.
    if (ReadU32(file->Data) != file->UnpackedSize) {
        return false;
    }
    void* block = nullptr;
    const uint32_t size = LZKVXDecompress(file->Data, block, file->PackedSize, nullptr, file->UnpackedSize);
    // A failed unpack returns 0 with a null block, and free() on null does nothing.
    if (size != file->UnpackedSize) {
        std::free(block);
        return false;
    }
    Data = block;
    Size = size;
    return true;
}

bool DataFileExists(std::string_view Name) {
    return FindDataFile(Name) != nullptr;
}

uint32_t DataFileSize(std::string_view Name) {
    const PDataFile file = FindDataFile(Name);
    return file != nullptr ? file->UnpackedSize : 0;
}
