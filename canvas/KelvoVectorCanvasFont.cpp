/*
 * Turns a TrueType font, read through the canvas's TrueType reader, into glyph outlines and
 * metrics for six style variants, then measures and draws UTF-16 text with them. Loading clears
 * the font, copies font-wide bounds, builds each glyph's metrics and outline points, copies the
 * kerning tables and fills a paged character map. Move, line and curve commands for a glyph
 * variant are built from the stored points on first use and cached. Style picks the variant, and
 * Size with UnitsPerEm or Height sets the scale. DrawText in mode 0 places glyphs directly; in
 * other modes TFitter shifts and scales each word toward the 256-unit grid.
 */
#include "canvas/KelvoVectorCanvasFont.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

// Loading converts every glyph once, for all six variants, so that drawing needs no decoding, trigonometry or
// allocation per glyph. The weight of thin and bold moves each point along the bisector of its corner by a miter
// of half a weight step; sharp reversals (|cos| of the half turn at most 0.25) get no offset, since their miter
// would shoot far out of the glyph.

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr size_t kVariants = 6;

struct TOutlinePoint {
    int32_t x, y;
    bool On;
};

// Averages in 64 bits so two large coordinates cannot overflow, and the division truncates toward
// zero: Mid(-3, 0) is -1.
int32_t Mid(int32_t A, int32_t B) {
    return int32_t((int64_t(A) + B) / 2);
}

int32_t Wrap(int64_t Value) {
    // Keeps the low 32 bits as a two's-complement value, so Wrap(0x100000005) is 5 and
    // Wrap(0xFFFFFFFF) is -1.
    return int32_t(uint32_t(uint64_t(Value)));
}

// A * B in 64 bits (wrapping, so that absurd sizes give wrong lengths instead of undefined behaviour) divided by D
// with truncation.
int64_t MulDiv(int64_t A, int64_t B, int64_t D) {
    // Callers pass a positive D (Q * 65536 or a scale denominator held at 1 or more), and the
    // unsigned product is cast back before the signed division, so negative lengths keep their
    // sign.
    return int64_t(uint64_t(A) * uint64_t(B)) / D;
}

bool IsSeparator(uint32_t C) {
    // True only for the code points listed here; DrawText ends a word at each of them and draws
    // the separator itself without fitting.
    return (C >= 9 && C <= 13) || C == 32 || C == 160 || C == 5760 || C == 6158 || (C >= 8192 && C <= 8203) ||
           C == 8232 || C == 8233 || C == 8239 || C == 8287 || C == 12288 || C == 65279 || C == 65534;
}

void AppendUTF16(std::u16string& To, uint32_t C) {
    // Surrogate code units, the two values above 0xFFFD and anything past 0x10FFFF become U+FFFD.
    // Example: 0x1F600 gives high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
    if (C < 0xD800 || (C >= 0xE000 && C <= 0xFFFD)) {
        To += char16_t(C);
    } else if (C >= 0x10000 && C <= 0x10FFFF) {
        To += char16_t(0xD800 + ((C - 0x10000) >> 10));
        To += char16_t(0xDC00 + (C & 0x3FF));
    } else {
        To += char16_t(0xFFFD);
    }
}

// Thin (Sign -1) or bold (Sign +1) weight of one closed contour, read from the untouched points.
void ApplyWeight(std::vector<TOutlinePoint>& Points, int32_t R, int32_t D, int32_t Sign) {
    // Points are read from a copy, so each corner's angles come from the original neighbours and
    // not from points already moved in this pass.
    const std::vector<TOutlinePoint> source = Points;
    const size_t n = source.size();
    for (size_t i = 0; i < n; ++i) {
        const TOutlinePoint &prev = source[(i + n - 1) % n], &cur = source[i], &next = source[(i + 1) % n];
        // The directions of the incoming and outgoing edges, wrapping around the contour at both
        // ends.
        const float aIn = float(std::atan2((long double)cur.y - prev.y, (long double)cur.x - prev.x));
        const float aOut = float(std::atan2((long double)next.y - cur.y, (long double)next.x - cur.x));
        const float t = aOut - aIn;
        const float h = t * 0.5f;
        // h is half the turn at the corner; for a straight run h is 0 and c is 1.
        const float c = float(std::cos((long double)h));
        int32_t ox = 0, oy = 0;
        if (std::fabs(c) > 0.25f) {
            // Miter length: with R = 128 (UnitsPerEm 2048), R / 2 is 64, so a straight run gives
            // ox = 64 and a right-angle corner (c about 0.707) gives ox = 90.
            ox = TruncSingle(float(R / 2) / c);
            // The angle in degrees for the rotation: the corner's bisector plus a quarter turn
            // whose side follows the contour direction D times Sign, so thin and bold push points
            // in opposite directions.
            const float angle = float(((long double)h + aIn + Sign * D * (kPi / 2)) * 180 / kPi);
            TKelvoVectorCanvasMatrix m;
            MatrixRotate(m, angle);
            MatrixApply(m, ox, oy);
        }
        // Every point is also shifted by R on both axes, whether or not it got a miter offset.
        Points[i].x = Wrap(int64_t(cur.x) + R + ox);
        Points[i].y = Wrap(int64_t(cur.y) + R + oy);
    }
}

void AddCommand(TKelvoVectorCanvasFontCharStylePolygonCommands& To,
                TKelvoVectorCanvasFontCharStylePolygonCommandType Type, int32_t X0, int32_t Y0, int32_t X1 = 0,
                int32_t Y1 = 0) {
    // For a move or line the second point stays at (0, 0); only curves read it.
    TKelvoVectorCanvasFontCharStylePolygonCommand& c = To.emplace_back();
    c.Type = Type;
    MakePoint(c.Points[0], X0, Y0, 0, 0, 0, 0, 0, 0);
    MakePoint(c.Points[1], X1, Y1, 0, 0, 0, 0, 0, 0);
}

// One closed contour of on-curve points and quadratic control points as move, line and curve commands; two
// consecutive control points imply the on-curve point halfway between them.
void EmitContour(TKelvoVectorCanvasFontCharStylePolygonCommands& To, const std::vector<TOutlinePoint>& Points) {
    // Needs at least one point; BuildGlyph keeps only contours of two or more.
    const TOutlinePoint &first = Points.front(), &last = Points.back();
    TOutlinePoint start = first;
    // An off-curve first point cannot open the path, so it starts at the last point if that is on
    // the curve, otherwise at the implied midpoint of last and first.
    if (!first.On)
        start = last.On ? last : TOutlinePoint{Mid(first.x, last.x), Mid(first.y, last.y), true};
    AddCommand(To, kvcfcspctMOVETO, start.x, start.y);
    // control carries the pending off-curve point; starting from first handles a contour whose
    // first point is a control.
    TOutlinePoint control = first;
    bool previousOn = first.On;
    for (size_t i = 1; i < Points.size(); ++i) {
        const TOutlinePoint& p = Points[i];
        if (previousOn && p.On) {
            AddCommand(To, kvcfcspctLINETO, p.x, p.y);
        } else if (previousOn) {
            control = p;
        } else if (p.On) {
            AddCommand(To, kvcfcspctCURVETO, control.x, control.y, p.x, p.y);
        } else {
            // Two controls in a row: the curve ends at their midpoint, and the new control waits
            // for the next point.
            AddCommand(To, kvcfcspctCURVETO, control.x, control.y, Mid(control.x, p.x), Mid(control.y, p.y));
            control = p;
        }
        previousOn = p.On;
    }
    // Closes the contour back to its start. When the first point is off-curve and the last
    // on-curve, the loop has already ended at the start point, so nothing is added.
    if (first.On) {
        if (previousOn)
            AddCommand(To, kvcfcspctLINETO, first.x, first.y);
        else
            AddCommand(To, kvcfcspctCURVETO, control.x, control.y, first.x, first.y);
    } else if (!previousOn) {
        AddCommand(To, kvcfcspctCURVETO, control.x, control.y, start.x, start.y);
    }
}

} // namespace

uint32_t NextCodePoint(std::u16string_view Text, int32_t& Index) {
    // Index is one-based: it names the next code unit plus one, and is left unchanged, with 0
    // returned, when it is out of range.
    if (Index <= 0 || size_t(Index) > Text.size())
        return 0;
    const uint32_t unit = Text[size_t(Index) - 1];
    // A high surrogate followed by a low one is combined and Index moves past both; an unpaired
    // surrogate is returned as it is and Index moves by one.
    if (unit >= 0xD800 && unit <= 0xDBFF && size_t(Index) < Text.size()) {
        const uint32_t low = Text[size_t(Index)];
        if (low >= 0xDC00 && low <= 0xDFFF) {
            Index += 2;
            return 0x10000 + ((unit & 0x3FF) << 10) + (low & 0x3FF);
        }
    }
    ++Index;
    return unit;
}

TKelvoVectorCanvasFont::TKelvoVectorCanvasFont() {
    Clear();
}

TKelvoVectorCanvasFont::~TKelvoVectorCanvasFont() {
    Clear();
}

// Also restores the defaults that the scaling code divides by: UnitsPerEm and Height of 1, never
// 0.
void TKelvoVectorCanvasFont::Clear() {
    Glyphs.clear();
    Glyphs.shrink_to_fit();
    KerningTables.clear();
    for (auto& page : CharacterMap)
        page.reset();
    UnitsPerEm = 1;
    Height = 1;
    AdvanceWidthMax = 0;
    AdvanceHeightMax = 0;
    Style = 0;
    Size = 12;
}

void TKelvoVectorCanvasFont::SetCharMapEntry(uint32_t CodePoint, uint16_t Glyph) {
    // Glyph 0 is never stored, so pages are allocated only for code points that map somewhere, and
    // a missing page reads as glyph 0.
    if (Glyph == 0 || CodePoint > 0x10FFFF)
        return;
    // The map is paged by the high bits of the code point, 256 entries per page.
    std::unique_ptr<TKelvoVectorCanvasFontCharacterMapSub>& page = CharacterMap[CodePoint >> 8];
    if (!page)
        page = std::make_unique<TKelvoVectorCanvasFontCharacterMapSub>(); // value-initialised: all zero
    (*page)[CodePoint & 0xFF] = Glyph;
}

void TKelvoVectorCanvasFont::BuildGlyph(TKelvoVectorCanvasFontGlyph& Glyph,
                                        const TKelvoVectorCanvasTrueTypeGlyph& Source, int32_t R) {
    const TKelvoVectorCanvasTrueTypeGlyph& own = Source;
    Glyph.AdvanceWidth = own.AdvanceWidth;
    Glyph.LeftSideBearing = own.LeftSideBearing;
    Glyph.RightSideBearing = own.RightSideBearing;
    Glyph.AdvanceHeight = own.AdvanceHeight;
    Glyph.TopSideBearing = own.TopSideBearing;
    Glyph.BottomSideBearing = own.BottomSideBearing;
    Glyph.XMin = own.XMin;
    Glyph.YMin = own.YMin;
    Glyph.XMax = own.XMax;
    Glyph.YMax = own.YMax;
    // Variants 0 and 1 keep the outline's weight, 2 and 3 are thin (-R) and 4 and 5 bold (+R); the
    // odd ones are slanted. Each style starts from the plain metrics and widens or narrows
    // advance, bearings and XMax by that weight.
    for (size_t v = 0; v < kVariants; ++v) {
        TKelvoVectorCanvasFontCharStyle& s = Glyph.Styles[v];
        static_cast<TKelvoVectorCanvasFontMetrics&>(s) = Glyph;
        const int32_t weight = v >= 4 ? R : v >= 2 ? -R : 0;
        s.AdvanceWidth += weight;
        s.LeftSideBearing += weight;
        s.RightSideBearing += weight;
        s.XMax += weight;
    }

    // A glyph sharing another's 'glyf' record shares its commands too: they depend on the outline alone.
    if (Source.OutlineGlyph >= 0) {
        Glyph.OutlineGlyph = Source.OutlineGlyph;
        return;
    }
    Glyph.OutlinePoints.reserve(Source.Points.size());
    // Wrapping sum: only its sign matters, and only a glyph far beyond any real font could overflow it.
    uint64_t winding = 0;
    for (size_t c = 0; c < Source.Contours.size(); ++c) {
        const TKelvoVectorCanvasTrueTypePoint* points = Source.ContourPoints(c);
        const size_t n = Source.Contours[c].Count;
        for (size_t i = 0; i < n; ++i) {
            const TKelvoVectorCanvasTrueTypePoint &p = points[i], &q = points[(i + 1) % n];
            // Shoelace sum over the closed contour; its sign gives the orientation used by
            // ApplyWeight. Contours of one point still add to it but are not stored.
            winding += uint64_t(int64_t(p.x) * q.y) - uint64_t(int64_t(q.x) * p.y);
        }
        if (n < 2)
            continue;
        for (size_t i = 0; i < n; ++i)
            Glyph.OutlinePoints.push_back({points[i].x, points[i].y, points[i].OnCurve != 0});
        // ContourEnds holds the exclusive end index of each contour in OutlinePoints, so a contour
        // runs from the previous end to this one.
        Glyph.ContourEnds.push_back(uint32_t(Glyph.OutlinePoints.size()));
    }
    Glyph.Direction = int64_t(winding) < 0 ? 1 : -1;
}

const TKelvoVectorCanvasFontCharStylePolygonCommands& TKelvoVectorCanvasFont::GetCommands(uint16_t Glyph,
                                                                                          int32_t Variant) const {
    // Commands live in the styles of the glyph that owns the outline, so glyphs sharing an outline
    // also share the built commands.
    const TKelvoVectorCanvasFontGlyph& g =
        Glyphs[Glyphs[Glyph].OutlineGlyph >= 0 ? size_t(Glyphs[Glyph].OutlineGlyph) : Glyph];
    const size_t v = size_t(Variant);
    TKelvoVectorCanvasFontCharStylePolygonCommands& commands = g.Styles[v].Polygon.Commands;
    // BuiltVariants has one bit per variant; a variant's commands are appended only once and then
    // returned from the cache.
    if (g.BuiltVariants & (1u << v))
        return commands;
    static const TKelvoVectorCanvasMatrix kSlant{1, 0, 0.375f, 1, 0, 0};
    const int32_t r = UnitsPerEm / 16;
    std::vector<TOutlinePoint> points;
    uint32_t first = 0;
    // Per contour the order is weight, then slant, then y flip: the weight needs the font-space
    // orientation in Direction, and the flip measures y down from the font's YMax.
    for (uint32_t end : g.ContourEnds) {
        points.clear();
        for (uint32_t i = first; i < end; ++i)
            points.push_back({g.OutlinePoints[i].x, g.OutlinePoints[i].y, g.OutlinePoints[i].OnCurve});
        first = end;
        if (v >= 2)
            ApplyWeight(points, r, g.Direction, v >= 4 ? 1 : -1);
        for (TOutlinePoint& p : points) {
            if (v & 1)
                MatrixApply(kSlant, p.x, p.y);
            p.y = Wrap(int64_t(YMax) - p.y);
        }
        EmitContour(commands, points);
    }
    g.BuiltVariants = uint8_t(g.BuiltVariants | (1u << v));
    return commands;
}

bool TKelvoVectorCanvasFont::LoadTrueType(const void* Data, int32_t DataSize, uint16_t PlatformID, uint16_t EncodingID,
                                          uint16_t LanguageID, int32_t CollectionIndex) {
    // Clearing first means a failed load leaves an empty font with its default values rather than
    // half of the previous one.
    Clear();
    try {
        TKelvoVectorCanvasTrueTypeFont reader(Data, DataSize, PlatformID, EncodingID, LanguageID,
                                              uint32_t(CollectionIndex));
        if (reader.ErrorCode != 0) {
            Clear();
            return false;
        }
        AdvanceWidthMax = reader.AdvanceWidthMax;
        AdvanceHeightMax = reader.AdvanceHeightMax;
        // Both divisors are kept non-zero so ScaleDenominator never returns 0.
        UnitsPerEm = reader.UnitsPerEm ? reader.UnitsPerEm : 1;
        Height = int32_t(reader.YMax) - reader.YMin;
        if (Height == 0)
            Height = 1;
        XMin = reader.XMin;
        YMin = reader.YMin;
        XMax = reader.XMax;
        YMax = reader.YMax;
        // The weight step is a sixteenth of the em: 128 for UnitsPerEm 2048, 0 for fonts under 16
        // units per em.
        const int32_t r = UnitsPerEm / 16;

        Glyphs.resize(reader.Glyphs.size());
        for (size_t g = 0; g < reader.Glyphs.size(); ++g) {
            const TKelvoVectorCanvasTrueTypeGlyph& source = reader.Glyphs[g];
            BuildGlyph(Glyphs[g], source, r);
            const int32_t metrics = source.MetricsGlyph;
            // When the reader points to another glyph for metrics, its advance and side bearings
            // replace the glyph's own in the base metrics and all six styles; XMax and the other
            // bounds stay as BuildGlyph set them.
            if (metrics >= 0 && size_t(metrics) < reader.Glyphs.size()) {
                const TKelvoVectorCanvasTrueTypeGlyph& m = reader.Glyphs[size_t(metrics)];
                Glyphs[g].AdvanceWidth = m.AdvanceWidth;
                Glyphs[g].LeftSideBearing = m.LeftSideBearing;
                Glyphs[g].RightSideBearing = m.RightSideBearing;
                for (size_t v = 0; v < kVariants; ++v) {
                    TKelvoVectorCanvasFontCharStyle& s = Glyphs[g].Styles[v];
                    const int32_t weight = v >= 4 ? r : v >= 2 ? -r : 0;
                    s.AdvanceWidth = m.AdvanceWidth + weight;
                    s.LeftSideBearing = m.LeftSideBearing + weight;
                    s.RightSideBearing = m.RightSideBearing + weight;
                }
            }
        }

        for (const TKelvoVectorCanvasTrueTypeKerningTable& table : reader.KerningTables) {
            TKelvoVectorCanvasFontKerningTable& t = KerningTables.emplace_back();
            t.Horizontal = table.Horizontal;
            t.Override = table.Override;
            t.Sorted = table.Sorted;
            t.Pairs.reserve(table.Pairs.size());
            for (const TKelvoVectorCanvasTrueTypeKerningPair& p : table.Pairs)
                t.Pairs.push_back({p.Left, p.Right, p.Value});
        }

        const uint16_t format = reader.CharacterMapFormat;
        // How far the character map is filled depends on the cmap format: format 0 covers 256 code
        // points, formats 2, 4 and 6 the 16-bit range, any other format all of Unicode.
        const uint32_t last = format == 0 ? 0xFF : (format == 2 || format == 4 || format == 6) ? 0xFFFF : 0x10FFFF;
        for (uint32_t c = 0; c <= last; ++c)
            SetCharMapEntry(c, reader.GetGlyphIndex(c));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TKelvoVectorCanvasFont::LoadTrueTypeFromFile(const std::string& FileName, uint16_t PlatformID, uint16_t EncodingID,
                                                  uint16_t LanguageID, int32_t CollectionIndex) {
    // The file is opened in binary mode and closed on every path after a successful open,
    // including when reading throws.
    std::FILE* file = std::fopen(FileName.c_str(), "rb");
    if (!file)
        return false;
    bool result = false;
    try {
        long size = -1;
        if (std::fseek(file, 0, SEEK_END) == 0)
            size = std::ftell(file);
        // Empty files, files past INT32_MAX bytes and failed seeks give false without reading; a
        // short read also gives false.
        if (size > 0 && size <= INT32_MAX && std::fseek(file, 0, SEEK_SET) == 0) {
            std::vector<uint8_t> buffer(static_cast<size_t>(size));
            if (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size())
                result =
                    LoadTrueType(buffer.data(), int32_t(size), PlatformID, EncodingID, LanguageID, CollectionIndex);
        }
    } catch (const std::exception&) {
        result = false;
    }
    std::fclose(file);
    return result;
}

uint16_t TKelvoVectorCanvasFont::GetGlyphIndex(uint32_t CodePoint) const {
    if (CodePoint > 0x10FFFF)
        return 0;
    const auto& page = CharacterMap[CodePoint >> 8];
    return page ? (*page)[CodePoint & 0xFF] : 0;
}

int32_t TKelvoVectorCanvasFont::GetKerning(int32_t Left, int32_t Right, bool Horizontal) const {
    // Pairs are keyed by left glyph in the high 16 bits and right glyph in the low 16 bits, the
    // order a sorted table is expected to follow for the binary search.
    const uint32_t key = uint32_t(Left) * 65536u + uint32_t(Right);
    auto keyOf = [](const TKelvoVectorCanvasFontKerningPair& p) {
        return uint32_t(p.Left) * 65536u + uint32_t(p.Right);
    };
    uint32_t sum = 0;
    for (const TKelvoVectorCanvasFontKerningTable& table : KerningTables) {
        if (table.Pairs.empty() || table.Horizontal != Horizontal)
            continue;
        const TKelvoVectorCanvasFontKerningPair* found = nullptr;
        if (table.Sorted) {
            int64_t low = 0, high = int64_t(table.Pairs.size()) - 1;
            while (low <= high && !found) {
                const int64_t mid = (low + high) / 2;
                const uint32_t midKey = keyOf(table.Pairs[size_t(mid)]);
                if (key < midKey)
                    high = mid - 1;
                else if (key > midKey)
                    low = mid + 1;
                else
                    found = &table.Pairs[size_t(mid)];
            }
        } else {
            for (const TKelvoVectorCanvasFontKerningPair& p : table.Pairs)
                if (keyOf(p) == key) {
                    found = &p;
                    break;
                }
        }
        if (found)
            sum = table.Override ? uint32_t(found->Value) : sum + uint32_t(found->Value);
    }
    return int32_t(sum);
}

int32_t TKelvoVectorCanvasFont::StyleIndex() const {
    // Bold wins over thin when both bits are set; italic adds one to pick the slanted variant.
    const int32_t italic = (Style & kvcfsITALIC) ? 1 : 0;
    if (Style & kvcfsBOLD)
        return 4 + italic;
    if (Style & kvcfsTHIN)
        return 2 + italic;
    return italic;
}

int32_t TKelvoVectorCanvasFont::ScaleDenominator() const {
    // A negative Size scales against the font's full height instead of its em.
    return Size >= 0 ? UnitsPerEm : Height;
}

int64_t TKelvoVectorCanvasFont::Measure(std::u16string_view Text, bool Horizontal) const {
    const int32_t v = StyleIndex();
    int64_t h = 0;
    int32_t previous = -1;
    // Glyph indexes outside the table are skipped; the code point has already been consumed by
    // NextCodePoint.
    for (int32_t index = 1; size_t(index) <= Text.size();) {
        const uint16_t g = GetGlyphIndex(NextCodePoint(Text, index));
        if (g >= Glyphs.size())
            continue;
        const TKelvoVectorCanvasFontCharStyle& s = Glyphs[g].Styles[size_t(v)];
        if (Horizontal) {
            // The first glyph pulls the line in by its left side bearing; each later glyph adds
            // the kerning against the one before.
            h += previous >= 0 ? GetKerning(previous, g, true) : -int64_t(s.LeftSideBearing);
            // The running width is at least the current glyph's box width.
            h = std::max<int64_t>(h + s.AdvanceWidth, std::llabs(int64_t(s.XMax) - s.XMin));
        } else {
            // The text runs horizontally, so its height is its tallest glyph whatever vertical metrics the font has.
            h = std::max<int64_t>(h, std::llabs(int64_t(s.YMax) - s.YMin));
        }
        previous = g;
    }
    // The result is h * |Size| * 256 / q, rounded. Example: Size 12, UnitsPerEm 2048, h = 1024
    // gives (1024 * 3072 + 1024) / 2048 = 1536, that is 6 steps of 256.
    const int64_t n = std::llabs(int64_t(Size)) * 256, q = ScaleDenominator();
    return int64_t(uint64_t(n) * uint64_t(h) + uint64_t(q / 2)) / q;
}

int32_t TKelvoVectorCanvasFont::TextWidth(std::u16string_view Text) const {
    return Wrap(Measure(Text, true));
}

int32_t TKelvoVectorCanvasFont::TextHeight(std::u16string_view Text) const {
    return Wrap(Measure(Text, false));
}

int32_t TKelvoVectorCanvasFont::ScaleEmPercent(int32_t Percent) const {
    const int64_t q = int64_t(ScaleDenominator()) * 100;
    // Example: Size 12, UnitsPerEm 2048, Percent 50 gives 12 * 256 * 50 * 2048 / (2048 * 100) =
    // 1536; with a non-negative Size the em cancels out.
    const uint64_t p = uint64_t(std::llabs(int64_t(Size)) * 256) * uint64_t(int64_t(Percent)) * uint64_t(UnitsPerEm);
    return Wrap(int64_t(p + uint64_t(q / 2)) / q);
}

// The state of one fitted DrawText call: the pen x in canvas units relative to X, the current word's offset
// and 16.16 scale, and the distances of its outline points from the pixel grid.
struct TKelvoVectorCanvasFont::TFitter {
    // N and Q are the scale numerator and denominator DrawText computes; ScaleX and ScaleY are
    // 16.16 factors on top, 65536 being 1. SavedPenX and SavedPrevious hold the pen and kerning
    // glyph from the start of the current word, so it can be measured again and again from the
    // same place.
    const TKelvoVectorCanvasFont& Font;
    TKelvoVectorCanvas& Canvas;
    int32_t X, Y, Mode, Tolerance, MaxDepth, Variant;
    int64_t N, Q;
    int64_t PenX = 0, OffsetX = 0, OffsetY = 0, ScaleX = 65536, ScaleY = 65536;
    int64_t ErrorX = 0, ErrorY = 0;
    int32_t Previous = -1;
    int64_t SavedPenX = 0;
    int32_t SavedPrevious = -1;

    int64_t SX(int64_t L) const { return MulDiv(L, int64_t(uint64_t(N) * uint64_t(ScaleX)), Q * 65536); }
    int64_t SY(int64_t L) const { return MulDiv(L, int64_t(uint64_t(N) * uint64_t(ScaleY)), Q * 65536); }

    // Moves the pen over the glyph of C and hands each command point (canvas units, before the offset) to Point;
    // false for a glyph the font does not have.
    template <typename F> void WalkGlyph(uint32_t C, F Point) {
        // Points go to the callback in font units; the callback applies SX or SY.
        const uint16_t g = Font.GetGlyphIndex(C);
        if (g >= Font.Glyphs.size())
            return;
        const TKelvoVectorCanvasFontCharStyle& s = Font.Glyphs[g].Styles[size_t(Variant)];
        // Horizontal text: the pen never moves along y (see DrawText).
        PenX += Previous >= 0 ? SX(Font.GetKerning(Previous, g, true)) : -SX(s.LeftSideBearing);
        for (const TKelvoVectorCanvasFontCharStylePolygonCommand& c : Font.GetCommands(g, Variant))
            Point(c);
        PenX += SX(s.AdvanceWidth);
        Previous = g;
    }

    void DrawGlyph(uint32_t C) {
        WalkGlyph(C, [&](const TKelvoVectorCanvasFontCharStylePolygonCommand& c) {
            // Coordinates add the canvas origin, pen, word offset and the scaled point, then wrap
            // to 32 bits.
            auto x = [&](int32_t V) { return Wrap(X + PenX + OffsetX + SX(V)); };
            auto y = [&](int32_t V) { return Wrap(Y + OffsetY + SY(V)); };
            const TKelvoVectorCanvasPoint &a = c.Points[0], &b = c.Points[1];
            if (c.Type == kvcfcspctMOVETO)
                Canvas.MoveTo(x(a.x), y(a.y));
            else if (c.Type == kvcfcspctLINETO)
                Canvas.LineTo(x(a.x), y(a.y));
            else
                Canvas.QuadraticCurveTo(x(a.x), y(a.y), x(b.x), y(b.y), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, Tolerance,
                                        MaxDepth);
        });
    }

    void MeasureGlyph(uint32_t C, bool Absolute) {
        WalkGlyph(C, [&](const TKelvoVectorCanvasFontCharStylePolygonCommand& c) {
            // Absolute measuring uses the point's final canvas position; relative measuring uses
            // the position from the pen alone, so a scale search is not biased by where the word
            // sits.
            const int64_t rx = Absolute ? X + PenX + OffsetX : PenX, ry = Absolute ? Y + OffsetY : 0;
            // Distance to the nearest multiple of 256: for T = 300, (300 + 128) & ~255 is 256, so
            // the distance is 44.
            auto distance = [](int64_t T) { return std::llabs(((T + 128) & ~int64_t(255)) - T); };
            // Only command points are counted: one for a move or line, the control and end point
            // for a curve.
            const int points = c.Type == kvcfcspctCURVETO ? 2 : 1;
            for (int i = 0; i < points; ++i) {
                ErrorX += distance(rx + SX(c.Points[size_t(i)].x));
                ErrorY += distance(ry + SY(c.Points[size_t(i)].y));
            }
        });
    }

    void MeasureWord(std::u16string_view Word, bool Absolute) {
        PenX = SavedPenX;
        Previous = SavedPrevious;
        ErrorX = ErrorY = 0;
        for (int32_t i = 1; size_t(i) <= Word.size();)
            MeasureGlyph(NextCodePoint(Word, i), Absolute);
    }

    // Steps the value by 1, 2, 4, ... Limit around the best so far while that improves (ties go to the later
    // candidate); the pass order of the two candidates is the one given.
    void Search(std::u16string_view Word, int64_t& Value, const int64_t& Error, int64_t Limit, bool UpFirst,
                bool Absolute) {
        // Value and Error alias fields of this fitter: setting Value changes what MeasureWord
        // computes, and MeasureWord refills the error that Error refers to.
        int64_t best = Value, bestError = Error;
        for (int64_t s = 1; s <= Limit; s *= 2) {
            const int64_t start = best;
            for (int64_t candidate : {UpFirst ? start + s : start - s, UpFirst ? start - s : start + s}) {
                Value = candidate;
                MeasureWord(Word, Absolute);
                if (Error <= bestError) {
                    best = candidate;
                    bestError = Error;
                }
            }
            // Ties move best, so the search stops only when both candidates at this step are
            // strictly worse.
            if (best == start)
                break;
        }
        Value = best;
    }

    void DrawWord(std::u16string_view Word) {
        if (Word.empty())
            return;
        // Each word starts unshifted and unscaled; a word already on the grid on both axes is
        // drawn as it is.
        SavedPenX = PenX;
        SavedPrevious = Previous;
        OffsetX = OffsetY = 0;
        ScaleX = ScaleY = 65536;
        MeasureWord(Word, true);
        if (ErrorX != 0 || ErrorY != 0) {
            // Mode 3 fits y only and mode 2 x only; other non-zero modes fit both. Scales are
            // searched first, by up to 256/65536, then offsets by up to 64 units.
            const bool fitX = Mode != 3, fitY = Mode != 2;
            if (fitX)
                Search(Word, ScaleX, ErrorX, 256, true, false);
            if (fitY)
                Search(Word, ScaleY, ErrorY, 256, true, false);
            if (fitX)
                Search(Word, OffsetX, ErrorX, 64, false, true);
            if (fitY)
                Search(Word, OffsetY, ErrorY, 64, false, true);
        }
        // The word is drawn from the same pen and kerning state it was measured from.
        PenX = SavedPenX;
        Previous = SavedPrevious;
        for (int32_t i = 1; size_t(i) <= Word.size();)
            DrawGlyph(NextCodePoint(Word, i));
        // With a non-zero AdvanceWidthMax, the word's x offset also moves the pen for the text
        // that follows.
        if (Font.AdvanceWidthMax != 0)
            PenX += OffsetX;
    }
};

void TKelvoVectorCanvasFont::DrawText(TKelvoVectorCanvas* Canvas, int32_t X, int32_t Y, std::u16string_view Text,
                                      int32_t Mode, bool FitEachCharacter, int32_t Tolerance, int32_t MaxDepth) const {
    if (!Canvas)
        return;
    const int32_t variant = StyleIndex();
    // n and q give the scale |Size| * 256 / q, with q from ScaleDenominator.
    const int64_t n = std::llabs(int64_t(Size)) * 256, q = ScaleDenominator();
    if (Mode == 0) {
        // The pen moves by advance widths and horizontal kerning only: moving it down by each glyph's advance height
        // too would draw the line of a font with vertical metrics as a staircase.
        int64_t px = 0;
        int32_t previous = -1;
        // The pen stays in font units and each point scales px + V as one sum, so rounding error
        // does not build up along the line.
        auto x = [&](int32_t V) { return Wrap(X + MulDiv(px + V, n, q)); };
        auto y = [&](int32_t V) { return Wrap(Y + MulDiv(V, n, q)); };
        for (int32_t index = 1; size_t(index) <= Text.size();) {
            const uint16_t g = GetGlyphIndex(NextCodePoint(Text, index));
            if (g >= Glyphs.size())
                continue;
            const TKelvoVectorCanvasFontCharStyle& s = Glyphs[g].Styles[size_t(variant)];
            px += previous >= 0 ? GetKerning(previous, g, true) : -int64_t(s.LeftSideBearing);
            for (const TKelvoVectorCanvasFontCharStylePolygonCommand& c : GetCommands(g, variant)) {
                const TKelvoVectorCanvasPoint &a = c.Points[0], &b = c.Points[1];
                if (c.Type == kvcfcspctMOVETO)
                    Canvas->MoveTo(x(a.x), y(a.y));
                else if (c.Type == kvcfcspctLINETO)
                    Canvas->LineTo(x(a.x), y(a.y));
                else
                    Canvas->QuadraticCurveTo(x(a.x), y(a.y), x(b.x), y(b.y), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             Tolerance, MaxDepth);
            }
            px += s.AdvanceWidth;
            previous = g;
        }
        return;
    }

    // Fitting works word by word: either each character on its own, or runs of non-separators,
    // each separator closing the run before it.
    TFitter fit{*this, *Canvas, X, Y, Mode, Tolerance, MaxDepth, variant, n, q};
    std::u16string word;
    for (int32_t index = 1; size_t(index) <= Text.size();) {
        const uint32_t c = NextCodePoint(Text, index);
        if (FitEachCharacter) {
            std::u16string one;
            AppendUTF16(one, c);
            fit.DrawWord(one);
        } else if (!IsSeparator(c)) {
            AppendUTF16(word, c);
        } else {
            fit.DrawWord(word);
            word.clear();
            // The separator is drawn with no offset or scale from the word before, but the pen and
            // kerning glyph carry on.
            fit.OffsetX = fit.OffsetY = 0;
            fit.ScaleX = fit.ScaleY = 65536;
            fit.DrawGlyph(c);
        }
    }
    // Draws the last word, which no separator closed; an empty word draws nothing.
    if (!FitEachCharacter)
        fit.DrawWord(word);
}
