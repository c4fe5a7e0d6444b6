#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <vector>

#include "canvas/KelvoVectorCanvasHelpers.h"

// TrueType reader.
//
// TKelvoVectorCanvasTrueTypeFont turns a TrueType font held in memory (a single font, or one font of a
// collection) into plain structures: font-wide metrics of 'head', 'hhea' and 'vhea', eight naming strings, one
// character-map subtable, every glyph's outline flattened to contours in font units, per-glyph metrics of 'hmtx'
// and 'vmtx', and the kerning pairs of 'kern'. Everything is decoded once, in the constructor; the reader keeps its
// own copy of the input (the whole collection for a collection, since table offsets count from its start) and no
// reference to the caller's bytes.
//
// The constructor never throws for bad data (only std::bad_alloc); the caller reads ErrorCode:
//   0 success;
//   1 'head' magic number wrong, or collection index not below the number of fonts;
//   2 data too short or malformed: short header or table records, a table record reaching past the data, an sfnt
//     version other than 00010000, 31000000, 'true', 'typ1' (CFF fonts are not read), a table shorter than its fixed
//     header, an indexToLocFormat other than 0 or 1, a 'loca' table shorter than numGlyphs + 1 offsets;
//   3 a required table missing ('head', 'maxp', 'name', 'loca', 'cmap', 'glyf', 'hhea' or 'vhea', 'hmtx' or 'vmtx');
//   4 no 'cmap' subtable for the platform and encoding; 5 that subtable's format is not 0, 2, 4, 6, 8, 10, 12, 13;
//   6 (set by a look-up) the reader has no character map; 7 no data.
// After a failure the fields read so far keep their values. A broken or missing 'kern' table never fails the font:
// the subtables read before the fault are kept. Subtables without pairs (other formats, cross-stream or minimum
// values, or none stored) are dropped, so KerningTables holds only subtables with pairs.
//
// Hostile data is contained rather than rejected where a reader can go on: metric, glyph and character-map reads
// never leave their own table (bytes past it read as absent), repeat counts are clipped, and glyphs with descending
// end points or a component index not below the glyph count are left empty. Glyphs whose 'loca' entries name the
// same 'glyf' record share one decoded outline (see OutlineGlyph and Outline). Every decoded or copied outline point
// of the font comes out of one budget of 4 points per input byte plus 262,144, so that memory follows the input;
// a glyph that would overrun it is left empty (real fonts use well below one point per byte).
//
// Composites are flattened whole: a component that is itself composite contributes its full outline whatever its
// glyph index, up to 16 levels of nesting; a component nested deeper, or one that leads back to a glyph still being
// flattened (a cycle, a glyph naming itself), contributes nothing. maxp's maxCompositePoints is not enforced: real
// fonts get it wrong, and the budget already bounds memory.
//
// Known differences from other readers: composite offsets with ROUND_XY_TO_GRID are rounded as (v + 33) & ~63 in
// font units; the format-2 single-byte look-up reads the glyph array at the code directly; a font with a 'vhea'
// table reports the vertical ascender, descender and line gap; points are given as stored, where some readers move
// an outline sideways when its xMin differs from its left side bearing.

struct TKelvoVectorCanvasTrueTypeData;

// Plain (unpacked) records: a packed point would make every reference to its coordinates misaligned, and
// std::min(p.x, ...) is such a reference.
struct TKelvoVectorCanvasTrueTypePoint {
    int32_t x, y;
    uint8_t OnCurve; // 1 on the curve, 0 a quadratic control point
};
// The sort key of a pair is Left * 65536 + Right, compared unsigned.
struct TKelvoVectorCanvasTrueTypeKerningPair {
    uint16_t Left, Right;
    int16_t Value; // font units
};

// The outline arrays of a reader's glyphs draw on one store owned by the reader and released with it: a large
// font has tens of thousands of glyphs, and an allocation and a release for each array would cost more than
// decoding them.
using TKelvoVectorCanvasTrueTypePoints = std::pmr::vector<TKelvoVectorCanvasTrueTypePoint>;
using TKelvoVectorCanvasTrueTypeKerningPairs = std::vector<TKelvoVectorCanvasTrueTypeKerningPair>;

// One contour: Count points of its glyph's flat point list, from First on. The flat list holds every contour's
// points in order, so a contour is a range of it rather than a copy (which would double the allocations of a load).
struct TKelvoVectorCanvasTrueTypeContour {
    uint32_t First = 0, Count = 0;
};
using TKelvoVectorCanvasTrueTypeContours = std::pmr::vector<TKelvoVectorCanvasTrueTypeContour>;

// One component of a composite glyph; the matrix is 16.16 (65536 = 1.0).
struct TKelvoVectorCanvasTrueTypeCompositeSubGlyph {
    uint16_t GlyphIndex = 0;
    uint16_t Flags = 0;
    int32_t Argument1 = 0, Argument2 = 0;
    int32_t XScale = 65536, Scale01 = 0, Scale10 = 0, YScale = 65536;
};
using TKelvoVectorCanvasTrueTypeCompositeSubGlyphs = std::pmr::vector<TKelvoVectorCanvasTrueTypeCompositeSubGlyph>;

struct TKelvoVectorCanvasTrueTypeGlyph {
    TKelvoVectorCanvasTrueTypeGlyph() = default;
    // A record whose arrays take their memory from Store.
    explicit TKelvoVectorCanvasTrueTypeGlyph(std::pmr::memory_resource* Store)
        : Contours(Store), Points(Store), CompositeSubGlyphs(Store) {}

    TKelvoVectorCanvasTrueTypeContours Contours;
    TKelvoVectorCanvasTrueTypePoints Points; // every point of the glyph in file order, absolute font units
    TKelvoVectorCanvasTrueTypeCompositeSubGlyphs CompositeSubGlyphs; // empty once the reader is built
    int16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    uint16_t AdvanceWidth = 0, AdvanceHeight = 0;
    int16_t LeftSideBearing = 0, RightSideBearing = 0, TopSideBearing = 0, BottomSideBearing = 0;
    int32_t MetricsGlyph = -1; // the glyph whose horizontal metrics this one uses (USE_MY_METRICS), -1 for its own
    // The lower glyph whose outline (Contours and Points) this one shares because both name the same 'glyf' record,
    // -1 for its own. A sharing glyph keeps its header box and metrics but no points of its own.
    int32_t OutlineGlyph = -1;

    // The first of Contours[Contour].Count points of that contour.
    const TKelvoVectorCanvasTrueTypePoint* ContourPoints(size_t Contour) const {
        return Points.data() + Contours[Contour].First;
    }
};
using TKelvoVectorCanvasTrueTypeGlyphs = std::vector<TKelvoVectorCanvasTrueTypeGlyph>;

struct TKelvoVectorCanvasTrueTypeKerningTable {
    bool Horizontal = false, Override = false, Sorted = false;
    TKelvoVectorCanvasTrueTypeKerningPairs Pairs;
};
using TKelvoVectorCanvasTrueTypeKerningTables = std::vector<TKelvoVectorCanvasTrueTypeKerningTable>;
using TKelvoVectorCanvasTrueTypeBytes = std::pmr::vector<uint8_t>;
using TKelvoVectorCanvasTrueTypeLongword = std::vector<uint32_t>;

// Memory for the reader's large blocks (its font copy and the blocks of its outline store). A large font fills
// tens of megabytes at every load, and where the system allows it large blocks are taken in whole large pages:
// touching memory page by small page costs more than decoding the glyphs into it. Small blocks come from the
// ordinary heap.
class TKelvoVectorCanvasTrueTypeBlocks final : public std::pmr::memory_resource {
    void* do_allocate(size_t Bytes, size_t Alignment) override;
    void do_deallocate(void* Block, size_t Bytes, size_t Alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& Other) const noexcept override { return this == &Other; }
};

class TKelvoVectorCanvasTrueTypeFont {
    // Where the font copy and every glyph's contours, points and components live; declared first so that they
    // outlive FontCopy and Glyphs.
    TKelvoVectorCanvasTrueTypeBlocks Blocks;
    std::pmr::monotonic_buffer_resource OutlineStore;

public:
    // Reads font CollectionIndex of Data (ignored for a single font) and selects the character map and the naming
    // strings of PlatformID / EncodingID (/ LanguageID). The game reads platform 3, encoding 1.
    TKelvoVectorCanvasTrueTypeFont(const void* Data, int32_t Size, uint16_t PlatformID, uint16_t EncodingID,
                                   uint16_t LanguageID, uint32_t CollectionIndex = 0);

    // Glyph index of a character code, 0 when unmapped. Sets ErrorCode to 0, or 6 when there is no character map.
    uint16_t GetGlyphIndex(uint32_t Code);
    uint16_t GetGlyphIndexWideChar(char16_t Char) { return GetGlyphIndex(Char); }
    uint16_t GetGlyphCount() const { return uint16_t(Glyphs.size()); }
    // The glyph record of Code's glyph; nullptr when the index is not below the glyph count.
    const TKelvoVectorCanvasTrueTypeGlyph* GetGlyph(uint32_t Code);
    // The record holding the contours and points of glyph Glyph (below the glyph count): its own, or that of the
    // glyph whose 'glyf' record it shares.
    const TKelvoVectorCanvasTrueTypeGlyph& Outline(uint16_t Glyph) const {
        const TKelvoVectorCanvasTrueTypeGlyph& g = Glyphs[Glyph];
        return g.OutlineGlyph >= 0 ? Glyphs[size_t(g.OutlineGlyph)] : g;
    }
    // Sum of the pair's values over the subtables of the given direction; an override subtable replaces the sum.
    int16_t GetKerning(uint16_t Left, uint16_t Right, bool Horizontal) const;

    // Outline accessors; any index out of range gives 0.
    uint32_t GetContourCount(uint16_t Glyph) const;
    uint32_t GetPointCount(uint16_t Glyph, uint16_t Contour) const;
    int32_t GetPointX(uint16_t Glyph, uint16_t Contour, uint16_t Point) const;
    int32_t GetPointY(uint16_t Glyph, uint16_t Contour, uint16_t Point) const;
    uint8_t GetPointOnCurve(uint16_t Glyph, uint16_t Contour, uint16_t Point) const;
    int16_t GetGlyphXMin(uint16_t Glyph) const;
    int16_t GetGlyphYMin(uint16_t Glyph) const;
    int16_t GetGlyphXMax(uint16_t Glyph) const;
    int16_t GetGlyphYMax(uint16_t Glyph) const;

    // The fixed-point steps of composite assembly. MulFixed is a 16.16 product rounded half away from zero;
    // TransformPoint maps (X, Y) to (X A + Y C, X B + Y D); SqrtFixed is a 16.16 square root (0 for Value <= 0);
    // FindContourPoint gives point Index counted across the glyph's contours, (0, 0) past the last.
    static int32_t MulFixed(int32_t A, int32_t B);
    static void TransformPoint(int32_t& X, int32_t& Y, int32_t A, int32_t B, int32_t C, int32_t D);
    static int32_t SqrtFixed(int32_t Value);
    static void FindContourPoint(const TKelvoVectorCanvasTrueTypeGlyph& Glyph, uint32_t Index, int32_t& X, int32_t& Y);

    // What the reader found; read-only for users.
    TKelvoVectorCanvasTrueTypeBytes FontCopy;
    TKelvoVectorCanvasTrueTypeGlyphs Glyphs;
    TKelvoVectorCanvasTrueTypeBytes CharacterMapCopy;
    TKelvoVectorCanvasTrueTypeLongword GlyphOffsets; // numGlyphs + 1 offsets into 'glyf'
    TKelvoVectorCanvasTrueTypeKerningTables KerningTables;
    int32_t CopySize = 0;
    uint16_t NumOfLongHorMetrics = 0, NumOfLongVerMetrics = 0;
    uint16_t NumTables = 0;
    uint16_t CharacterMapFormat = 0;
    uint16_t ErrorCode = 0;
    int16_t IndexToLocFormat = 0;
    std::u16string NamingStrings[8]; // name IDs 0 to 7
    int16_t XMax = 0, XMin = 0, YMax = 0, YMin = 0;
    uint16_t UnitsPerEm = 0;
    int16_t Ascender = 0, Descender = 0, LineGap = 0;
    uint16_t AdvanceWidthMax = 0, AdvanceHeightMax = 0;
    uint16_t PlatformID, EncodingID, LanguageID;

private:
    struct TTable {
        uint32_t Offset = 0, Length = 0;
    };

    uint16_t ReadFontDirectory(const uint8_t* Data, int32_t Size, uint32_t CollectionIndex);
    uint16_t FindTable(const char* Tag, TTable& Table);
    uint16_t ReadHead();
    uint16_t ReadMaxp();
    uint16_t ReadName();
    uint16_t ReadLoca();
    uint16_t ReadCmap();
    uint16_t ReadGlyf();
    uint16_t ReadMetricsHeader(const char* Tag, const char* FallBackTag, bool Vertical);
    uint16_t ReadMetrics(const char* Tag, const char* FallBackTag, bool Vertical);
    uint16_t ReadKern();
    uint16_t LookupGlyphIndex(uint32_t Code);
    void PrepareLookups();
    const TKelvoVectorCanvasTrueTypePoint* PointAt(uint16_t Glyph, uint16_t Contour, uint16_t Point) const;
    void DecodeGlyph(TKelvoVectorCanvasTrueTypeGlyph& Glyph, const TKelvoVectorCanvasTrueTypeData& Data);
    bool DecodeSimpleGlyph(TKelvoVectorCanvasTrueTypeGlyph& Glyph, const TKelvoVectorCanvasTrueTypeData& Data,
                           uint32_t ContourCount);
    bool DecodeCompositeGlyph(TKelvoVectorCanvasTrueTypeGlyph& Glyph, const TKelvoVectorCanvasTrueTypeData& Data);
    void FlattenComposite(uint32_t GlyphIndex, uint32_t Depth);
    bool AddComponent(TKelvoVectorCanvasTrueTypeGlyph& Glyph,
                      const TKelvoVectorCanvasTrueTypeCompositeSubGlyph& Component,
                      const TKelvoVectorCanvasTrueTypeGlyph& Source);

    uint32_t DirectoryOffset = 0;    // where the chosen font's table records start in FontCopy
    uint64_t PointBudget = 0;        // outline points the font may still decode or copy
    std::vector<uint8_t> Flattening; // per glyph: 1 while its components are being merged
    // Built once per load from the character-map copy, because the outline font asks for every code of the map's
    // range: SegmentEndReach[s] is the largest endCode of format-4 segments 0..s (only those whose endCode lies in
    // the copy), so the first segment whose endCode reaches a code is a binary search even when the ends are not
    // sorted; Format2Keys and Format2MaxKey are format 2's subheader indices and their largest.
    std::vector<uint16_t> SegmentEndReach;
    uint16_t Format2Keys[256] = {};
    uint32_t Format2MaxKey = 0;
    std::vector<uint16_t> EndPointScratch;
    std::vector<uint8_t> FlagScratch;
};
