// Damaged real fonts: cut at every 97th byte and with bytes changed inside each table. The reader must stay inside
// its data (the sanitizer build checks every read; the bytes past a cut are poisoned there) and report a code.
#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/FontFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PLIMBO_POISON(Address, Size) ASAN_POISON_MEMORY_REGION(Address, Size)
#define PLIMBO_UNPOISON(Address, Size) ASAN_UNPOISON_MEMORY_REGION(Address, Size)
#else
#define PLIMBO_POISON(Address, Size) ((void)(Address), (void)(Size))
#define PLIMBO_UNPOISON(Address, Size) ((void)(Address), (void)(Size))
#endif

namespace {

struct TDamageCase {
    const font_files::TFontFile* File;
    uint32_t Index;
    int FlipsPerTable; // the collection's faces are large; a few changes per table reach every reader
};

uint16_t Load(const std::vector<uint8_t>& Data, size_t Size, uint32_t Index) {
    TKelvoVectorCanvasTrueTypeFont font(Data.data(), int32_t(Size), 3, 1, 0x409, Index);
    // Touch what a user reads, so that a record left half-built shows up here.
    for (uint32_t code : {0x20u, 0x41u, 0x4E00u, 0x1F600u})
        (void)font.GetGlyph(code);
    (void)font.GetKerning(36, 55, true);
    return font.ErrorCode;
}

class TrueTypeDamage : public ::testing::TestWithParam<TDamageCase> {};

struct TTableRecord {
    uint32_t Offset, Length;
};

// The chosen face's table records, read the plain way.
std::vector<TTableRecord> TableRecords(const std::vector<uint8_t>& Font, uint32_t Index) {
    auto be32 = [&](size_t at) { return ReadBE32(Font[at], Font[at + 1], Font[at + 2], Font[at + 3]); };
    size_t directory = 0;
    if (be32(0) == 0x74746366) // 'ttcf'
        directory = be32(12 + 4 * size_t(Index));
    std::vector<TTableRecord> records(ReadBE16(Font[directory + 4], Font[directory + 5]));
    for (size_t t = 0; t < records.size(); ++t)
        records[t] = {be32(directory + 12 + 16 * t + 8), be32(directory + 12 + 16 * t + 12)};
    return records;
}

TEST_P(TrueTypeDamage, CutsAtEvery97thByte) {
    std::vector<uint8_t> data = font_files::Read(*GetParam().File);
    ASSERT_EQ(Load(data, data.size(), GetParam().Index), 0);
    // A cut past the face's last table leaves everything it reads intact (one face of the collection ends half a
    // megabyte before the file), so the cuts stop there.
    size_t end = 0;
    for (const TTableRecord& r : TableRecords(data, GetParam().Index))
        end = std::max<size_t>(end, size_t(r.Offset) + r.Length);
    for (size_t cut = 0; cut <= end; cut += 97) {
        PLIMBO_POISON(data.data() + cut, data.size() - cut);
        const uint16_t code = Load(data, cut, GetParam().Index);
        PLIMBO_UNPOISON(data.data() + cut, data.size() - cut);
        ASSERT_LE(code, 7) << "cut at " << cut;
    }
}

TEST_P(TrueTypeDamage, ChangedBytesInEachTable) {
    const std::vector<uint8_t> original = font_files::Read(*GetParam().File);
    std::mt19937 rng(97);
    std::vector<uint8_t> data = original;
    for (const TTableRecord& r : TableRecords(original, GetParam().Index)) {
        const uint32_t offset = r.Offset, length = r.Length;
        if (length == 0)
            continue;
        for (int i = 0; i < GetParam().FlipsPerTable; ++i) {
            // The first bytes hold the headers and counts every reader starts from; hit them more often.
            const uint32_t at = offset + (i % 2 == 0 ? rng() % std::min<uint32_t>(length, 64) : rng() % length);
            const uint8_t value = uint8_t(rng());
            data[at] ^= value | 1;
            ASSERT_LE(Load(data, data.size(), GetParam().Index), 7) << "byte " << at;
            data[at] = original[at];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, TrueTypeDamage,
                         ::testing::Values(TDamageCase{&font_files::kVera, 0, 24},
                                           TDamageCase{&font_files::kVeraBold, 0, 24},
                                           TDamageCase{&font_files::kDejaVuSans, 0, 8},
                                           TDamageCase{&font_files::kWqyMicroHei, 0, 1},
                                           TDamageCase{&font_files::kWqyMicroHei, 1, 1}),
                         [](const ::testing::TestParamInfo<TDamageCase>& info) {
                             std::string name = info.param.File->Name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + "_" + std::to_string(info.param.Index);
                         });

} // namespace
