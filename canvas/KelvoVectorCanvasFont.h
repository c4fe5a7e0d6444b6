#pragma once

// The outline font the canvas draws text with.
//
// TKelvoVectorCanvasFont is built once from TrueType data (LoadTrueType) and then needs neither the data nor the
// reader: every glyph keeps its outline, its metrics in six style variants (normal, italic, thin, thin italic, bold,
// bold italic) and, once asked for, each variant's path commands; with a character map of 4352 lazily allocated
// 256-entry pages covering 0..0x10FFFF and the kerning subtables. Commands are in font units, y running down from
// the font box's yMax. A variant's commands are built the first time GetCommands (or drawing) needs them: building
// all six for every glyph up front would take over a gigabyte for a large collection font, and the result is the
// same. The font is therefore not for concurrent use, not even through const methods.
//
// Thin and bold move every outline point by half a weight step R = unitsPerEm / 16 along the bisector of its
// corner (inwards for thin, outwards for bold) and shift the whole glyph by (R, R); italic slants x by 0.375 y.
//
// Text is UTF-16. Lengths handed in and out are canvas units (1/256 pixel). Size > 0 is the em size in pixels,
// Size < 0 the pixel height of the font box. DrawText emits MoveTo / LineTo / QuadraticCurveTo into the canvas's
// current path; rendering is the caller's business. Text runs horizontally: the pen moves by advance widths and
// horizontal kerning only, so a font's vertical metrics ('vhea', 'vmtx') and vertical kerning change neither the
// drawing nor TextHeight, which is the tallest glyph box of the text.
//
// Failures: LoadTrueType returns false for data the reader rejects (the font is then cleared: Size 12, no style,
// no glyphs) and for any exception while building (what was built stays). A metrics glyph at or above the glyph
// count is ignored: such a glyph keeps its own horizontal metrics.

#include "canvas/KelvoVectorCanvas.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TKelvoVectorCanvasFontStyle : uint8_t { kvcfsTHIN = 1, kvcfsBOLD = 2, kvcfsITALIC = 4 };
// A set of TKelvoVectorCanvasFontStyle bits.
using TKelvoVectorCanvasFontStyles = uint8_t;

enum TKelvoVectorCanvasFontCharStylePolygonCommandType : uint8_t { kvcfcspctMOVETO, kvcfcspctLINETO, kvcfcspctCURVETO };

using TKelvoVectorCanvasFontCharStylePolygonCommandPoints = std::array<TKelvoVectorCanvasPoint, 2>;
// MOVETO and LINETO use the first point; CURVETO holds the control point first and the end point second.
struct TKelvoVectorCanvasFontCharStylePolygonCommand {
    TKelvoVectorCanvasFontCharStylePolygonCommandType Type;
    TKelvoVectorCanvasFontCharStylePolygonCommandPoints Points;
};
using TKelvoVectorCanvasFontCharStylePolygonCommands = std::vector<TKelvoVectorCanvasFontCharStylePolygonCommand>;
struct TKelvoVectorCanvasFontCharStylePolygon {
    TKelvoVectorCanvasFontCharStylePolygonCommands Commands;
};

struct TKelvoVectorCanvasFontMetrics {
    int32_t AdvanceWidth = 0, AdvanceHeight = 0;
    int32_t LeftSideBearing = 0, RightSideBearing = 0, TopSideBearing = 0, BottomSideBearing = 0;
    int32_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
};
struct TKelvoVectorCanvasFontCharStyle : TKelvoVectorCanvasFontMetrics {
    mutable TKelvoVectorCanvasFontCharStylePolygon Polygon; // built on first use
};
struct TKelvoVectorCanvasFontOutlinePoint {
    int32_t x, y;
    bool OnCurve;
};
// Variants: 0 normal, 1 italic, 2 thin, 3 thin italic, 4 bold, 5 bold italic.
struct TKelvoVectorCanvasFontGlyph : TKelvoVectorCanvasFontMetrics {
    std::array<TKelvoVectorCanvasFontCharStyle, 6> Styles;
    // The contours of two points or more, in font units with y up, each ending before its entry of ContourEnds.
    std::vector<TKelvoVectorCanvasFontOutlinePoint> OutlinePoints;
    std::vector<uint32_t> ContourEnds;
    int32_t Direction = -1; // +1 for clockwise outlines, the usual TrueType orientation
    // The lower glyph whose outline and commands this one uses (both name one 'glyf' record), -1 for its own; such
    // a glyph keeps its own metrics and holds no points or commands.
    int32_t OutlineGlyph = -1;
    mutable uint8_t BuiltVariants = 0; // bit v set once Styles[v].Polygon holds its commands
};
using TKelvoVectorCanvasFontGlyphs = std::vector<TKelvoVectorCanvasFontGlyph>;

struct TKelvoVectorCanvasFontKerningPair {
    int32_t Left, Right, Value;
};
using TKelvoVectorCanvasFontKerningPairs = std::vector<TKelvoVectorCanvasFontKerningPair>;
struct TKelvoVectorCanvasFontKerningTable {
    bool Horizontal = false, Override = false, Sorted = false;
    TKelvoVectorCanvasFontKerningPairs Pairs;
};
using TKelvoVectorCanvasFontKerningTables = std::vector<TKelvoVectorCanvasFontKerningTable>;

using TKelvoVectorCanvasFontCharacterMapSub = std::array<uint16_t, 256>;
using TKelvoVectorCanvasFontCharacterMap = std::array<std::unique_ptr<TKelvoVectorCanvasFontCharacterMapSub>, 0x1100>;

// The code point at the 1-based Index of Text, advancing Index past it (by 2 for a surrogate pair); 0 for an Index
// of 0 or below or past the end. A lone high surrogate is returned as it is.
uint32_t NextCodePoint(std::u16string_view Text, int32_t& Index);

class TKelvoVectorCanvasFont {
public:
    TKelvoVectorCanvasFont();
    virtual ~TKelvoVectorCanvasFont();
    TKelvoVectorCanvasFont(const TKelvoVectorCanvasFont&) = delete;
    TKelvoVectorCanvasFont& operator=(const TKelvoVectorCanvasFont&) = delete;

    // Frees glyphs, kerning and character map; Size 12, Style empty. The font box stays as it was.
    void Clear();
    bool LoadTrueType(const void* Data, int32_t DataSize, uint16_t PlatformID, uint16_t EncodingID, uint16_t LanguageID,
                      int32_t CollectionIndex);
    bool LoadTrueTypeFromFile(const std::string& FileName, uint16_t PlatformID, uint16_t EncodingID,
                              uint16_t LanguageID, int32_t CollectionIndex);

    // 0 above 0x10FFFF and for unmapped code points.
    uint16_t GetGlyphIndex(uint32_t CodePoint) const;
    // The commands of a glyph's variant (0..5), built on first use; Glyph must be below the glyph count.
    const TKelvoVectorCanvasFontCharStylePolygonCommands& GetCommands(uint16_t Glyph, int32_t Variant) const;
    // Font units; an override table replaces the sum of the tables before it.
    int32_t GetKerning(int32_t Left, int32_t Right, bool Horizontal) const;

    int32_t TextWidth(std::u16string_view Text) const;
    int32_t TextHeight(std::u16string_view Text) const;
    // Percent per cent of the em square in canvas units, rounded half up.
    int32_t ScaleEmPercent(int32_t Percent) const;
    // (X, Y) is the text's top-left corner. Mode 0 draws plainly; otherwise each word (or each character with
    // FitEachCharacter) is nudged in scale and offset toward the pixel grid: Mode 2 along x only, Mode 3 along y
    // only, any other along both. Tolerance and MaxDepth go to every QuadraticCurveTo.
    void DrawText(TKelvoVectorCanvas* Canvas, int32_t X, int32_t Y, std::u16string_view Text, int32_t Mode,
                  bool FitEachCharacter, int32_t Tolerance, int32_t MaxDepth) const;

    TKelvoVectorCanvasFontGlyphs Glyphs;
    TKelvoVectorCanvasFontKerningTables KerningTables;
    TKelvoVectorCanvasFontCharacterMap CharacterMap;
    int32_t AdvanceWidthMax = 0, AdvanceHeightMax = 0;
    int32_t UnitsPerEm = 1, Height = 1;
    int32_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
    TKelvoVectorCanvasFontStyles Style = 0;
    int32_t Size = 12;

private:
    struct TFitter;
    void SetCharMapEntry(uint32_t CodePoint, uint16_t Glyph);
    void BuildGlyph(TKelvoVectorCanvasFontGlyph& Glyph, const TKelvoVectorCanvasTrueTypeGlyph& Source, int32_t R);
    int32_t StyleIndex() const;
    int32_t ScaleDenominator() const;
    int64_t Measure(std::u16string_view Text, bool Horizontal) const;
};
