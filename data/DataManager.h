#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The embedded data archive: a blob holding a directory and LZKVX-packed files, stored scrambled and descrambled in
// place once at start-up. Directory entry: NUL-terminated name, then four little-endian u32 (offset of the packed
// data from the blob's first byte, packed size, CRC-32 of the packed bytes, unpacked size); an empty name ends it.

// One directory entry; points into the blob and owns nothing. A blanked entry (CRC failure, or directory fields
// that lie outside the blob) has an empty name, no data and zero sizes, so no look-up of a real name finds it.
struct TDataFile {
    const char* Name;    // NUL-terminated, folded to lower case (A-Z only)
    const uint8_t* Data; // first packed byte
    uint32_t PackedSize;
    uint32_t CRC;
    uint32_t UnpackedSize;
};
using PDataFile = const TDataFile*;
using TDataFiles = std::vector<TDataFile>;

// One record per directory entry, in directory order; a blanked record keeps its place.
extern TDataFiles DataFiles;

void InitializeDataManager(); // empties DataFiles
void FinalizeDataManager();   // releases DataFiles

// Descrambles the program's embedded blob in place and builds DataFiles; call exactly once (a second call would
// scramble the blob again). Defined in the plimbo_archive_blob library, which carries the blob.
void InitDataFiles();

// The same for any writable blob of Length bytes (tests, tools): descrambles it in place, folds the stored names to
// lower case in place, builds DataFiles and blanks every entry whose CRC-32 fails or whose name or packed data would
// lie outside the blob. The blob must outlive every use of DataFiles.
void InitDataFiles(void* Blob, size_t Length);

// First entry whose name equals Name with A-Z folded to lower case (other bytes match only themselves), or null.
PDataFile FindDataFile(std::string_view Name);

// Unpacks the named file into a newly malloc'ed block: on success Data holds the block and Size its length, and the
// caller releases the block with free() (an empty file gives Data null and Size 0). A missing name returns false
// and leaves Data and Size untouched; a file that fails to unpack to the directory's size returns false with Data
// null and Size 0.
bool GetDataFile(std::string_view Name, void*& Data, uint32_t& Size);

bool DataFileExists(std::string_view Name);
uint32_t DataFileSize(std::string_view Name); // unpacked size, 0 when not found

// A raw view of one directory entry as stored, for tools that inspect a descrambled blob.
struct TDataDirectoryEntry {
    size_t NameOffset;     // where the name starts in the blob
    std::string_view Name; // as stored, not folded; runs to the blob's end when it has no NUL
    uint32_t Offset;
    uint32_t PackedSize;
    uint32_t CRC;
    uint32_t UnpackedSize;
    bool Complete; // the name's NUL and all four fields lie inside the blob
    bool InBlob;   // Complete, and the packed data lies inside the blob
};

// Walks the directory of a descrambled blob. The walk ends at an empty name, at the blob's end, or after an entry
// that runs off the blob's end (that entry is returned with Complete false).
std::vector<TDataDirectoryEntry> ReadDataDirectory(const uint8_t* Blob, size_t Length);
