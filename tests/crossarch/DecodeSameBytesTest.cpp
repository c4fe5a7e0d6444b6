// The decoders on fixed inputs: every PNG in the checkout and every file of the program's archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/KelvoPNG.h"
#include "data/DataManager.h"
#include "tests/crossarch/SameBytes.h"

namespace fs = std::filesystem;

namespace {

// The game's images, screenshots converted by ImageMagick, and the fuzzer's seeds (every colour type, depth and
// interlacing, and images the decoder must reject: a rejection is a result too).
std::vector<fs::path> PngSet() {
    const fs::path Source(PLIMBO_SOURCE_DIR);
    std::vector<fs::path> Files;
    for (const fs::path& Folder : {Source / "assets", Source / "docs/screenshots", Source / "fuzz/corpus/png"}) {
        for (const auto& Entry : fs::recursive_directory_iterator(Folder))
            if (Entry.is_regular_file() && Entry.path().extension() == ".png")
                Files.push_back(Entry.path().lexically_relative(Source));
    }
    std::sort(Files.begin(), Files.end());
    return Files;
}

TEST(DecodeSameBytes, PngSetDecodesAlike) {
    const std::vector<fs::path> Files = PngSet();
    ASSERT_GT(Files.size(), 50u) << "the image folders of the checkout are missing";
    crossarch::TSameBytes Results;
    for (const fs::path& File : Files) {
        std::ifstream In(fs::path(PLIMBO_SOURCE_DIR) / File, std::ios::binary);
        const std::vector<uint8_t> Data(std::istreambuf_iterator<char>(In), {});
        uint8_t* Pixels = nullptr;
        int32_t Width = 0, Height = 0;
        crossarch::TByteWriter Image;
        Image.Put(LoadPNG(Data.data(), Data.size(), Pixels, Width, Height));
        Image.Put(Width);
        Image.Put(Height);
        if (Pixels)
            Image.Bytes.insert(Image.Bytes.end(), Pixels, Pixels + static_cast<size_t>(Width) * Height * 4);
        FreePNG(Pixels);
        Results.Add(File.generic_string(), Image.Bytes);
    }
    crossarch::ExpectSameBytes("png-set", Results);
}

TEST(DecodeSameBytes, ArchiveUnpacksAlike) {
    crossarch::MountProgramArchive();
    ASSERT_FALSE(DataFiles.empty());
    crossarch::TSameBytes Results;
    for (const TDataFile& Entry : DataFiles) {
        void* Data = nullptr;
        uint32_t Size = 0;
        ASSERT_TRUE(GetDataFile(Entry.Name, Data, Size)) << Entry.Name;
        Results.Add(Entry.Name, Data, Size);
        std::free(Data);
    }
    crossarch::ExpectSameBytes("archive", Results);
}

} // namespace
