#include "canvas/KelvoVectorCanvasTrueType.h"

#include "canvas/KelvoVectorCanvasTrueTypeData.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// The reader keeps a copy of the whole input and reads every table through a view clipped to the table's record:
// table offsets of a collection member count from the collection's start, so the copy must start there too, and
// a view that cannot leave its table makes each table reader safe on its own without re-checking every field.

namespace {

using TData = TKelvoVectorCanvasTrueTypeData;

uint32_t KerningKey(const TKelvoVectorCanvasTrueTypeKerningPair& Pair) {
    return uint32_t(Pair.Left) << 16 | Pair.Right;
}

// Sorts Pairs[First..Last] by key. The exchanges are those of the classic middle-pivot partition, so pairs with
// equal keys end in a fixed order; only the order of the recursion differs (into the smaller part, so the stack
// stays logarithmic on hostile data), which cannot change the result because the two parts are disjoint.
void QuickSortPairs(TKelvoVectorCanvasTrueTypeKerningPairs& Pairs, int32_t First, int32_t Last) {
    while (First < Last) {
        int32_t i = First, j = Last;
        const uint32_t pivot = KerningKey(Pairs[size_t(First + Last) / 2]);
        do {
            while (KerningKey(Pairs[size_t(i)]) < pivot)
                ++i;
            while (KerningKey(Pairs[size_t(j)]) > pivot)
                --j;
            if (i <= j) {
                std::swap(Pairs[size_t(i)], Pairs[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - First < Last - i) {
            QuickSortPairs(Pairs, First, j);
            First = i;
        } else {
            QuickSortPairs(Pairs, i, Last);
            Last = j;
        }
    }
}

void GnomeSortPairs(TKelvoVectorCanvasTrueTypeKerningPairs& Pairs) {
    size_t p = 1;
    while (p < Pairs.size()) {
        if (KerningKey(Pairs[p]) < KerningKey(Pairs[p - 1])) {
            std::swap(Pairs[p], Pairs[p - 1]);
            if (p > 1)
                --p;
        } else {
            ++p;
        }
    }
}

bool StrictlyAscending(const TKelvoVectorCanvasTrueTypeKerningPairs& Pairs) {
    for (size_t i = 1; i < Pairs.size(); ++i)
        if (KerningKey(Pairs[i]) <= KerningKey(Pairs[i - 1]))
            return false;
    return true;
}

// Under AddressSanitizer every glyph array keeps a heap block of its own, so that an access past one is caught
// rather than landing in the neighbouring glyph's part of the outline store.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The first block of the outline store. Real fonts decode to a few bytes of outline per input byte, so starting
// near that size saves most of the growing; the store takes it only once a glyph is decoded, and the cap keeps a
// huge input that turns out to hold few glyphs from asking for much more than it needs.
size_t OutlineStoreStart(int32_t Size) {
    return std::clamp<size_t>(Size > 0 ? 2 * size_t(Size) : 0, 4096, size_t(64) << 20);
}

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr size_t kLargePage = size_t(2) << 20;

size_t LargePageSpan(size_t Bytes) {
    return (Bytes + kLargePage - 1) & ~(kLargePage - 1);
}

// Whether a block is mapped in large pages; freeing it asks the same question with the same size. From an eighth
// of a large page up, one whole large page (one fault, one clearing) costs less than the 64 or more small pages it
// replaces, each faulted in on its own and each far dearer under virtualisation (the heap mostly hands blocks of
// that size back to the system when they are freed, so every load would fault them in again), at the price of up
// to eight times the memory for the smallest such block: a few megabytes for a font.
bool InLargePages(size_t Bytes, size_t Alignment) {
    return Bytes >= kLargePage / 8 && Alignment <= kLargePage && Bytes <= SIZE_MAX - 2 * kLargePage;
}
#endif

} // namespace

void* TKelvoVectorCanvasTrueTypeBlocks::do_allocate(size_t Bytes, size_t Alignment) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (InLargePages(Bytes, Alignment)) {
        // Mapped one large page longer than needed, then cut to a large-page boundary at both ends.
        const size_t span = LargePageSpan(Bytes);
        void* mapped = mmap(nullptr, span + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
        if (aligned > start)
            munmap(mapped, aligned - start);
        if (aligned + span < start + span + kLargePage)
            munmap(reinterpret_cast<void*>(aligned + span), start + span + kLargePage - (aligned + span));
        // Only a hint: without large pages the block still works, page by page.
        madvise(reinterpret_cast<void*>(aligned), span, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif
    if (Alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(Bytes);
    return ::operator new(Bytes, std::align_val_t(Alignment));
}

void TKelvoVectorCanvasTrueTypeBlocks::do_deallocate(void* Block, size_t Bytes, size_t Alignment) {
    static_cast<void>(Bytes); // only large-page blocks need their size back
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (InLargePages(Bytes, Alignment)) {
        munmap(Block, LargePageSpan(Bytes));
        return;
    }
#endif
    if (Alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(Block);
    else
        ::operator delete(Block, std::align_val_t(Alignment));
}

TKelvoVectorCanvasTrueTypeFont::TKelvoVectorCanvasTrueTypeFont(const void* Data, int32_t Size, uint16_t PlatformID,
                                                               uint16_t EncodingID, uint16_t LanguageID,
                                                               uint32_t CollectionIndex)
    : OutlineStore(OutlineStoreStart(Size), &Blocks), FontCopy(&Blocks), PlatformID(PlatformID), EncodingID(EncodingID),
      LanguageID(LanguageID) {
    ErrorCode = ReadFontDirectory(static_cast<const uint8_t*>(Data), Size, CollectionIndex);
    using TReader = uint16_t (TKelvoVectorCanvasTrueTypeFont::*)();
    static constexpr TReader kReaders[] = {
        &TKelvoVectorCanvasTrueTypeFont::ReadHead, &TKelvoVectorCanvasTrueTypeFont::ReadMaxp,
        &TKelvoVectorCanvasTrueTypeFont::ReadName, &TKelvoVectorCanvasTrueTypeFont::ReadLoca,
        &TKelvoVectorCanvasTrueTypeFont::ReadCmap, &TKelvoVectorCanvasTrueTypeFont::ReadGlyf};
    for (TReader reader : kReaders) {
        if (ErrorCode != 0)
            return;
        ErrorCode = (this->*reader)();
    }
    if (ErrorCode == 0)
        ErrorCode = ReadMetricsHeader("hhea", "vhea", false);
    if (ErrorCode == 0)
        ErrorCode = ReadMetrics("hmtx", "vmtx", false);
    if (ErrorCode == 0)
        ErrorCode = ReadMetricsHeader("vhea", "hhea", true);
    if (ErrorCode == 0)
        ErrorCode = ReadMetrics("vmtx", "hmtx", true);
    if (ErrorCode == 0) {
        ReadKern();
        ErrorCode = 0;
    }
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadFontDirectory(const uint8_t* Data, int32_t Size,
                                                           uint32_t CollectionIndex) {
    if (Data == nullptr)
        return 7;
    if (Size < 12)
        return 2;
    // The directory is checked on the caller's bytes, so that a rejected input costs no copy.
    const TData font{Data, uint32_t(Size)};

    uint64_t directory = 0;
    if (std::memcmp(Data, "ttcf", 4) == 0 && font.U8(4) == 0 && (font.U8(5) == 1 || font.U8(5) == 2) &&
        font.U16(6) == 0) {
        if (CollectionIndex >= font.U32(8))
            return 1;
        const uint64_t entry = 12 + 4 * uint64_t(CollectionIndex);
        if (!font.Has(entry, 4))
            return 2;
        directory = font.U32(entry);
    }
    if (!font.Has(directory, 12))
        return 2;
    const uint32_t version = font.U32(directory);
    if (version != 0x00010000 && version != 0x31000000 && version != 0x74727565 /* true */ &&
        version != 0x74797031 /* typ1 */)
        return 2;
    NumTables = font.U16(directory + 4);
    DirectoryOffset = uint32_t(directory + 12);
    if (!font.Has(DirectoryOffset, 16 * uint64_t(NumTables)))
        return 2;
    for (uint32_t i = 0; i < NumTables; ++i) {
        const uint64_t record = DirectoryOffset + 16 * uint64_t(i);
        if (!font.Has(font.U32(record + 8), font.U32(record + 12)))
            return 2;
    }
    FontCopy.assign(Data, Data + Size);
    CopySize = Size;
    return 0;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::FindTable(const char* Tag, TTable& Table) {
    for (uint32_t i = 0; i < NumTables; ++i) {
        const uint8_t* record = FontCopy.data() + DirectoryOffset + 16 * size_t(i);
        if (std::memcmp(record, Tag, 4) == 0) {
            Table.Offset = ReadBE32(record[8], record[9], record[10], record[11]);
            Table.Length = ReadBE32(record[12], record[13], record[14], record[15]);
            return 0;
        }
    }
    return 3;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadHead() {
    TTable table;
    if (FindTable("head", table) != 0)
        return 3;
    const TData head{FontCopy.data() + table.Offset, table.Length};
    if (!head.Has(0, 54))
        return 2;
    if (head.U32(12) != 0x5F0F3CF5)
        return 1;
    UnitsPerEm = head.U16(18);
    XMin = head.S16(36);
    YMin = head.S16(38);
    XMax = head.S16(40);
    YMax = head.S16(42);
    IndexToLocFormat = head.S16(50);
    return 0;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadMaxp() {
    TTable table;
    if (FindTable("maxp", table) != 0)
        return 3;
    const TData maxp{FontCopy.data() + table.Offset, table.Length};
    if (!maxp.Has(0, 6))
        return 2;
    const uint32_t count = maxp.U16(4);
    std::pmr::memory_resource* const store =
        kAddressSanitizer ? std::pmr::new_delete_resource() : static_cast<std::pmr::memory_resource*>(&OutlineStore);
    Glyphs.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        Glyphs.emplace_back(store);
    return 0;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadName() {
    TTable table;
    if (FindTable("name", table) != 0)
        return 3;
    const TData name{FontCopy.data() + table.Offset, table.Length};
    if (!name.Has(0, 6))
        return 2;
    const uint32_t count = name.U16(2), storage = name.U16(4);
    for (uint32_t i = 0; i < count && name.Has(6 + 12 * uint64_t(i), 12); ++i) {
        const uint64_t record = 6 + 12 * uint64_t(i);
        const uint16_t nameID = name.U16(record + 6);
        if (name.U16(record) != PlatformID || name.U16(record + 2) != EncodingID ||
            name.U16(record + 4) != LanguageID || nameID > 7)
            continue;
        const uint32_t length = name.U16(record + 8);
        const uint64_t start = uint64_t(storage) + name.U16(record + 10);
        if (!name.Has(start, length))
            continue; // a string outside the table is skipped, as if it were absent
        std::u16string& text = NamingStrings[nameID];
        text.clear();
        if (PlatformID == 3) {
            for (uint32_t k = 0; k < length / 2; ++k)
                text.push_back(char16_t(name.U16(start + 2 * k)));
        } else {
            for (uint32_t k = 0; k < length; ++k)
                text.push_back(char16_t(name.U8(start + k)));
        }
    }
    return 0;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadLoca() {
    TTable table;
    if (FindTable("loca", table) != 0)
        return 3;
    const TData loca{FontCopy.data() + table.Offset, table.Length};
    const uint64_t count = uint64_t(Glyphs.size()) + 1;
    if (IndexToLocFormat != 0 && IndexToLocFormat != 1)
        return 2;
    if (!loca.Has(0, count * (IndexToLocFormat == 0 ? 2 : 4)))
        return 2;
    GlyphOffsets.resize(count);
    for (uint64_t i = 0; i < count; ++i)
        GlyphOffsets[i] = IndexToLocFormat == 0 ? uint32_t(loca.U16(2 * i)) * 2 : loca.U32(4 * i);
    return 0;
}

// One routine for both directions: the horizontal pass reads 'hhea' (falling back to the mere presence of 'vhea'),
// the vertical pass 'vhea' (falling back to 'hhea'), whose ascender, descender and line gap then win.
uint16_t TKelvoVectorCanvasTrueTypeFont::ReadMetricsHeader(const char* Tag, const char* FallBackTag, bool Vertical) {
    TTable table;
    if (FindTable(Tag, table) != 0)
        return FindTable(FallBackTag, table);
    const TData header{FontCopy.data() + table.Offset, table.Length};
    if (!header.Has(0, 36))
        return 2;
    Ascender = header.S16(4);
    Descender = header.S16(6);
    LineGap = header.S16(8);
    (Vertical ? AdvanceHeightMax : AdvanceWidthMax) = header.U16(10);
    (Vertical ? NumOfLongVerMetrics : NumOfLongHorMetrics) = header.U16(34);
    return 0;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadMetrics(const char* Tag, const char* FallBackTag, bool Vertical) {
    TTable table;
    if (FindTable(Tag, table) != 0)
        return FindTable(FallBackTag, table);
    const TData metrics{FontCopy.data() + table.Offset, table.Length};
    const uint32_t glyphCount = uint32_t(Glyphs.size());
    // A count of 0 would leave no advance to repeat, and one past the glyph count reads nothing more.
    const uint32_t longCount = std::clamp<uint32_t>(Vertical ? NumOfLongVerMetrics : NumOfLongHorMetrics, 1,
                                                    std::max<uint32_t>(glyphCount, 1));
    uint16_t advance = 0;
    for (uint32_t i = 0; i < glyphCount; ++i) {
        int16_t bearing;
        if (i < longCount) {
            advance = metrics.U16(4 * uint64_t(i));
            bearing = metrics.S16(4 * uint64_t(i) + 2);
        } else {
            bearing = metrics.S16(4 * uint64_t(longCount) + 2 * uint64_t(i - longCount));
        }
        TKelvoVectorCanvasTrueTypeGlyph& g = Glyphs[i];
        if (Vertical) {
            g.AdvanceHeight = advance;
            g.TopSideBearing = bearing;
            g.BottomSideBearing = int16_t(advance - (bearing + g.YMax - g.YMin));
        } else {
            g.AdvanceWidth = advance;
            g.LeftSideBearing = bearing;
            g.RightSideBearing = int16_t(advance - (bearing + g.XMax - g.XMin));
        }
    }
    return 0;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadKern() {
    TTable table;
    if (FindTable("kern", table) != 0)
        return 3;
    const TData kern{FontCopy.data() + table.Offset, table.Length};
    if (!kern.Has(0, 4))
        return 2;
    // Only subtables holding pairs are kept: a header may claim tens of thousands of subtables, and every look-up
    // walks the list. A kept subtable takes at least 20 bytes of the table, so the list follows the input.
    const uint32_t count = kern.U16(2);
    uint64_t at = 4;
    for (uint32_t n = 0; n < count; ++n) {
        if (!kern.Has(at, 6))
            return 2;
        uint64_t length = kern.U16(at + 2);
        const uint8_t format = kern.U8(at + 4), flags = kern.U8(at + 5);
        if (format == 0 && (flags & 6) == 0) {
            uint32_t pairCount = kern.U16(at + 6);
            const uint64_t needed = 14 + 6 * uint64_t(pairCount);
            if (needed > 0xFFFF && needed > length && kern.Has(at, 14)) {
                // More pairs than a 16-bit length can state: fonts write the length wrapped. The subtable takes the
                // pairs that lie within the table, and the next one starts past them at the stated length's wrap.
                // A shorter list that overruns its length is broken, as before.
                length += (needed - length + 0xFFFF) & ~uint64_t(0xFFFF);
                pairCount = uint32_t(std::min<uint64_t>(pairCount, (kern.Size - at - 14) / 6));
            } else if (needed > length || !kern.Has(at, length)) {
                return 2;
            }
            if (pairCount > 0) {
                TKelvoVectorCanvasTrueTypeKerningTable& subtable = KerningTables.emplace_back();
                subtable.Horizontal = flags & 1;
                subtable.Override = flags & 8;
                subtable.Pairs.resize(pairCount);
                for (uint32_t i = 0; i < pairCount; ++i) {
                    const uint64_t pair = at + 14 + 6 * uint64_t(i);
                    subtable.Pairs[i] = {kern.U16(pair), kern.U16(pair + 2), kern.S16(pair + 4)};
                }
                if (!StrictlyAscending(subtable.Pairs)) {
                    QuickSortPairs(subtable.Pairs, 0, int32_t(pairCount) - 1);
                    GnomeSortPairs(subtable.Pairs);
                }
                subtable.Sorted = StrictlyAscending(subtable.Pairs);
            }
        }
        at += length;
    }
    return 0;
}

int16_t TKelvoVectorCanvasTrueTypeFont::GetKerning(uint16_t Left, uint16_t Right, bool Horizontal) const {
    const uint32_t key = uint32_t(Left) << 16 | Right;
    uint32_t sum = 0;
    for (const TKelvoVectorCanvasTrueTypeKerningTable& subtable : KerningTables) {
        if (subtable.Pairs.empty() || subtable.Horizontal != Horizontal)
            continue;
        const TKelvoVectorCanvasTrueTypeKerningPair* found = nullptr;
        if (subtable.Sorted) {
            // Signed bounds: a key below the first pair drives High to -1, which must end the search.
            int32_t low = 0, high = int32_t(subtable.Pairs.size()) - 1;
            while (low <= high) {
                const int32_t mid = (low + high) / 2;
                const uint32_t midKey = KerningKey(subtable.Pairs[size_t(mid)]);
                if (key < midKey) {
                    high = mid - 1;
                } else if (key > midKey) {
                    low = mid + 1;
                } else {
                    found = &subtable.Pairs[size_t(mid)];
                    break;
                }
            }
        } else {
            for (const TKelvoVectorCanvasTrueTypeKerningPair& pair : subtable.Pairs)
                if (KerningKey(pair) == key) {
                    found = &pair;
                    break;
                }
        }
        if (found)
            sum = subtable.Override ? uint32_t(int32_t(found->Value)) : sum + uint32_t(int32_t(found->Value));
    }
    return int16_t(sum);
}

const TKelvoVectorCanvasTrueTypeGlyph* TKelvoVectorCanvasTrueTypeFont::GetGlyph(uint32_t Code) {
    const uint16_t index = GetGlyphIndex(Code);
    return index < Glyphs.size() ? &Glyphs[index] : nullptr;
}

uint32_t TKelvoVectorCanvasTrueTypeFont::GetContourCount(uint16_t Glyph) const {
    return Glyph < Glyphs.size() ? uint32_t(Outline(Glyph).Contours.size()) : 0;
}

uint32_t TKelvoVectorCanvasTrueTypeFont::GetPointCount(uint16_t Glyph, uint16_t Contour) const {
    if (Glyph >= Glyphs.size() || Contour >= Outline(Glyph).Contours.size())
        return 0;
    return Outline(Glyph).Contours[Contour].Count;
}

const TKelvoVectorCanvasTrueTypePoint* TKelvoVectorCanvasTrueTypeFont::PointAt(uint16_t Glyph, uint16_t Contour,
                                                                               uint16_t Point) const {
    if (Glyph >= Glyphs.size())
        return nullptr;
    const TKelvoVectorCanvasTrueTypeGlyph& g = Outline(Glyph);
    if (Contour >= g.Contours.size() || Point >= g.Contours[Contour].Count)
        return nullptr;
    return &g.ContourPoints(Contour)[Point];
}

int32_t TKelvoVectorCanvasTrueTypeFont::GetPointX(uint16_t Glyph, uint16_t Contour, uint16_t Point) const {
    const TKelvoVectorCanvasTrueTypePoint* p = PointAt(Glyph, Contour, Point);
    return p ? p->x : 0;
}

int32_t TKelvoVectorCanvasTrueTypeFont::GetPointY(uint16_t Glyph, uint16_t Contour, uint16_t Point) const {
    const TKelvoVectorCanvasTrueTypePoint* p = PointAt(Glyph, Contour, Point);
    return p ? p->y : 0;
}

uint8_t TKelvoVectorCanvasTrueTypeFont::GetPointOnCurve(uint16_t Glyph, uint16_t Contour, uint16_t Point) const {
    const TKelvoVectorCanvasTrueTypePoint* p = PointAt(Glyph, Contour, Point);
    return p ? p->OnCurve : 0;
}

int16_t TKelvoVectorCanvasTrueTypeFont::GetGlyphXMin(uint16_t Glyph) const {
    return Glyph < Glyphs.size() ? Glyphs[Glyph].XMin : 0;
}
int16_t TKelvoVectorCanvasTrueTypeFont::GetGlyphYMin(uint16_t Glyph) const {
    return Glyph < Glyphs.size() ? Glyphs[Glyph].YMin : 0;
}
int16_t TKelvoVectorCanvasTrueTypeFont::GetGlyphXMax(uint16_t Glyph) const {
    return Glyph < Glyphs.size() ? Glyphs[Glyph].XMax : 0;
}
int16_t TKelvoVectorCanvasTrueTypeFont::GetGlyphYMax(uint16_t Glyph) const {
    return Glyph < Glyphs.size() ? Glyphs[Glyph].YMax : 0;
}
