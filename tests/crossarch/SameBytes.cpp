/*
 * Collects one digest per item and either records them to a file or compares them with that
 * record. Add appends a "crc size key" line to the TSameBytes text. ExpectSameBytes, chosen at
 * compile time, either writes that text under PLIMBO_SAME_BYTES_RECORD or reads the file of the
 * same name under PLIMBO_SAME_BYTES_REFERENCE and reports how many lines differ and which comes
 * first. MountProgramArchive sets up the data manager and the embedded archive at most once per
 * process.
 */
#include "tests/crossarch/SameBytes.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "codec/Crc32.h"
#include "data/DataManager.h"

namespace crossarch {

void TSameBytes::Add(const std::string& Key, const void* Data, size_t Size) {
    char Head[40];
    // The CRC takes eight hex digits and a size_t at most twenty decimal ones, so the head fits in
    // 40 bytes; a 16-byte item keyed "x" adds the line "<crc> 16 x".
    std::snprintf(Head, sizeof Head, "%08" PRIx32 " %zu ", Crc32(Data, Size), Size);
    Lines += Head + Key + "\n";
}

void MountProgramArchive() {
    // A function-local static runs its initializer once, so later calls skip a setup that would
    // act on the archive a second time.
    static const bool Mounted = [] {
        InitializeDataManager();
        InitDataFiles();
        return true;
    }();
    (void)Mounted;
}

#if defined(PLIMBO_SAME_BYTES_REFERENCE)
namespace {

std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);)
        Lines.push_back(Line);
    return Lines;
}

} // namespace
#endif

void ExpectSameBytes(const std::string& Name, const TSameBytes& Results) {
    ASSERT_FALSE(Results.Digest().empty()) << Name << ": nothing to compare";
#if defined(PLIMBO_SAME_BYTES_REFERENCE)
    const std::filesystem::path Path = std::filesystem::path(PLIMBO_SAME_BYTES_REFERENCE) / (Name + ".txt");
    std::ifstream In(Path, std::ios::binary);
    ASSERT_TRUE(In.good()) << Path << " is missing: run the unit tests of the x86-64 build first";
    const std::vector<std::string> Host = SplitLines(std::string(std::istreambuf_iterator<char>(In), {}));
    const std::vector<std::string> Here = SplitLines(Results.Digest());
    size_t Differ = 0, First = SIZE_MAX;
    // Lines are compared by position, so one item added or dropped makes every later line differ,
    // and a line present on only one side counts as a difference.
    for (size_t I = 0; I < std::max(Host.size(), Here.size()); ++I) {
        if (I >= Host.size() || I >= Here.size() || Host[I] != Here[I]) {
            ++Differ;
            First = std::min(First, I);
        }
    }
    EXPECT_EQ(Differ, 0u) << Name << ": " << Differ << " of " << Host.size() << " items differ from the x86-64 build; "
                          << "first at item " << First
                          << ":\n  x86-64: " << (First < Host.size() ? Host[First] : "(none)")
                          << "\n  here:   " << (First < Here.size() ? Here[First] : "(none)");
#elif defined(PLIMBO_SAME_BYTES_RECORD)
    std::filesystem::create_directories(PLIMBO_SAME_BYTES_RECORD);
    const std::filesystem::path Path = std::filesystem::path(PLIMBO_SAME_BYTES_RECORD) / (Name + ".txt");
    // Written aside and renamed, so that a reader never sees half a record.
    const std::filesystem::path Temporary = Path.string() + ".part";
    {
        std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
        Out << Results.Digest();
        ASSERT_TRUE(Out.good()) << Temporary;
    }
    // The rename replaces any earlier record in one step; if the write failed, the ASSERT above
    // has already returned and the old record stays.
    std::filesystem::rename(Temporary, Path);
#else
#error "crossarch tests need PLIMBO_SAME_BYTES_RECORD or PLIMBO_SAME_BYTES_REFERENCE"
#endif
}

} // namespace crossarch
