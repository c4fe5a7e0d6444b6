// Loads an arbitrary plain archive (scrambled first, so the reader sees it as the builder would have stored it) and
// looks up and unpacks every entry it finds.
#include "data/DataKeystream.h"
#include "data/DataManager.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // An exactly sized copy, so any read past the blob is caught.
    std::unique_ptr<uint8_t[]> blob(new uint8_t[Size == 0 ? 1 : Size]);
    if (Size > 0) {
        std::memcpy(blob.get(), Data, Size);
    }
    ScrambleDataBlob(blob.get(), Size);
    InitializeDataManager();
    InitDataFiles(blob.get(), Size);

    std::vector<std::string> names;
    for (const auto& file : DataFiles) {
        if (file.Data != nullptr && file.Data + file.PackedSize > blob.get() + Size) {
            std::abort();
        }
        names.emplace_back(file.Name);
    }
    names.emplace_back("");
    for (auto name : names) {
        for (int pass = 0; pass < 2; ++pass) {
            const PDataFile file = FindDataFile(name);
            if (file != nullptr && file->UnpackedSize <= (1u << 22)) {
                void* data = nullptr;
                uint32_t size = 0;
                if (GetDataFile(name, data, size) && size != file->UnpackedSize) {
                    std::abort();
                }
                std::free(data);
            }
            (void)DataFileExists(name);
            (void)DataFileSize(name);
            for (auto& c : name) {
                c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
            }
        }
    }
    FinalizeDataManager();
    return 0;
}
