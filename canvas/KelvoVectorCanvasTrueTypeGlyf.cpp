#include "canvas/KelvoVectorCanvasTrueType.h"

#include "canvas/KelvoVectorCanvasTrueTypeData.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

// Glyphs are decoded in two passes: every glyph's own data first (simple glyphs get their points, composites only
// their component records), then every composite merges its components, flattening a composite component first
// (depth first, so the order of glyph indices does not matter). A glyph that names a 'glyf' record decoded before
// shares that outline instead of decoding it again: 'loca' may point thousands of glyphs at one record, and copies
// would let a few kilobytes of input ask for gigabytes. For the same reason every decoded and every copied point
// is taken from one font-wide budget that grows with the input.

namespace {

using TData = TKelvoVectorCanvasTrueTypeData;

enum : uint16_t {
    kArg1And2AreWords = 0x0001,
    kArgsAreXYValues = 0x0002,
    kRoundXYToGrid = 0x0004,
    kWeHaveAScale = 0x0008,
    kMoreComponents = 0x0020,
    kWeHaveAnXAndYScale = 0x0040,
    kWeHaveATwoByTwo = 0x0080,
    kUseMyMetrics = 0x0200,
    kScaledComponentOffset = 0x0800,
    kUnscaledComponentOffset = 0x1000,
    kAnyScale = kWeHaveAScale | kWeHaveAnXAndYScale | kWeHaveATwoByTwo,
};

// Levels of composites inside composites that are merged; real fonts use two or three.
constexpr uint32_t kMaxComponentDepth = 16;

int32_t WrapAdd(int32_t A, int32_t B) {
    return int32_t(uint32_t(A) + uint32_t(B));
}

// Rounds to nearest, ties to even, and saturates.
int32_t RoundToInt32(long double Value) {
    const long double r = std::nearbyint(Value);
    if (!(r == r))
        return 0;
    return r >= 2147483647.0L ? INT32_MAX : r <= -2147483648.0L ? INT32_MIN : int32_t(r);
}

void ClearOutline(TKelvoVectorCanvasTrueTypeGlyph& Glyph) {
    Glyph.Contours.clear();
    Glyph.Points.clear();
    Glyph.CompositeSubGlyphs.clear();
}

} // namespace

int32_t TKelvoVectorCanvasTrueTypeFont::MulFixed(int32_t A, int32_t B) {
    const uint64_t a = A < 0 ? uint64_t(-int64_t(A)) : uint64_t(A);
    const uint64_t b = B < 0 ? uint64_t(-int64_t(B)) : uint64_t(B);
    const uint32_t product = uint32_t((a * b + 0x8000) >> 16);
    return int32_t((A < 0) != (B < 0) ? 0u - product : product);
}

void TKelvoVectorCanvasTrueTypeFont::TransformPoint(int32_t& X, int32_t& Y, int32_t A, int32_t B, int32_t C,
                                                    int32_t D) {
    const int32_t x = X, y = Y;
    X = WrapAdd(MulFixed(x, A), MulFixed(y, C));
    Y = WrapAdd(MulFixed(x, B), MulFixed(y, D));
}

int32_t TKelvoVectorCanvasTrueTypeFont::SqrtFixed(int32_t Value) {
    if (Value <= 0)
        return 0;
    // The 32 bits of Value followed by 16 zero bits, taken two at a time from the top: 24 root bits, 16 of them
    // fraction.
    const uint64_t bits = uint64_t(Value) << 16;
    uint64_t remainder = 0, root = 0;
    for (int round = 23; round >= 0; --round) {
        remainder = (remainder << 2) | ((bits >> (2 * round)) & 3);
        if (remainder >= 4 * root + 1) {
            remainder -= 4 * root + 1;
            root = 2 * root + 1;
        } else {
            root = 2 * root;
        }
    }
    return int32_t(root);
}

void TKelvoVectorCanvasTrueTypeFont::FindContourPoint(const TKelvoVectorCanvasTrueTypeGlyph& Glyph, uint32_t Index,
                                                      int32_t& X, int32_t& Y) {
    for (const TKelvoVectorCanvasTrueTypeContour& contour : Glyph.Contours) {
        if (Index < contour.Count) {
            X = Glyph.Points[contour.First + Index].x;
            Y = Glyph.Points[contour.First + Index].y;
            return;
        }
        Index -= contour.Count;
    }
    X = 0;
    Y = 0;
}

uint16_t TKelvoVectorCanvasTrueTypeFont::ReadGlyf() {
    TTable table;
    if (FindTable("glyf", table) != 0)
        return 3;
    const TData glyf{FontCopy.data() + table.Offset, table.Length};
    // Real fonts use well below one point per byte (each point costs a flag and usually coordinate bytes, and
    // composites are few); the fixed part leaves room for a few glyphs of the largest size in a tiny font.
    PointBudget = 4 * uint64_t(FontCopy.size()) + 262144;
    // The first glyph naming each record, keyed by its start and end offsets. Offsets that never fall (as in every
    // font that a tool wrote) cannot name one non-empty record twice, so such a font needs no look-up.
    const bool ascending = std::is_sorted(GlyphOffsets.begin(), GlyphOffsets.end());
    std::unordered_map<uint64_t, uint32_t> owners;
    if (!ascending)
        owners.reserve(Glyphs.size());
    for (size_t i = 0; i < Glyphs.size(); ++i) {
        TKelvoVectorCanvasTrueTypeGlyph& g = Glyphs[i];
        g.MetricsGlyph = -1;
        const uint32_t start = GlyphOffsets[i], end = GlyphOffsets[i + 1];
        // A glyph reaching past 'glyf', or ending before it starts, has no data to read.
        if (end <= start || !glyf.Has(start, end - start))
            continue;
        if (ascending) {
            DecodeGlyph(g, glyf.Part(start, end - start));
            continue;
        }
        const auto [owner, first] = owners.try_emplace(uint64_t(start) << 32 | end, uint32_t(i));
        if (!first) {
            const TKelvoVectorCanvasTrueTypeGlyph& o = Glyphs[owner->second];
            g.XMin = o.XMin;
            g.YMin = o.YMin;
            g.XMax = o.XMax;
            g.YMax = o.YMax;
            g.MetricsGlyph = o.MetricsGlyph;
            g.OutlineGlyph = int32_t(owner->second);
            continue;
        }
        DecodeGlyph(g, glyf.Part(start, end - start));
    }
    Flattening.assign(Glyphs.size(), 0);
    for (size_t i = 0; i < Glyphs.size(); ++i)
        FlattenComposite(uint32_t(i), 0);
    Flattening = {};
    return 0;
}

void TKelvoVectorCanvasTrueTypeFont::DecodeGlyph(TKelvoVectorCanvasTrueTypeGlyph& Glyph, const TData& Data) {
    if (!Data.Has(0, 10))
        return;
    const int16_t contourCount = Data.S16(0);
    Glyph.XMin = Data.S16(2);
    Glyph.YMin = Data.S16(4);
    Glyph.XMax = Data.S16(6);
    Glyph.YMax = Data.S16(8);
    if (contourCount > 0) {
        if (!DecodeSimpleGlyph(Glyph, Data, uint32_t(contourCount)))
            ClearOutline(Glyph);
    } else if (contourCount == -1) {
        if (!DecodeCompositeGlyph(Glyph, Data))
            ClearOutline(Glyph);
    }
}

bool TKelvoVectorCanvasTrueTypeFont::DecodeSimpleGlyph(TKelvoVectorCanvasTrueTypeGlyph& Glyph, const TData& Data,
                                                       uint32_t ContourCount) {
    uint64_t at = 10;
    if (!Data.Has(at, 2 * uint64_t(ContourCount) + 2))
        return false;
    EndPointScratch.resize(ContourCount);
    for (uint32_t c = 0; c < ContourCount; ++c) {
        EndPointScratch[c] = Data.U16(at + 2 * c);
        if (c > 0 && EndPointScratch[c] <= EndPointScratch[c - 1])
            return false;
    }
    at += 2 * uint64_t(ContourCount);
    const uint32_t pointCount = uint32_t(EndPointScratch.back()) + 1;
    at += 2 + uint64_t(Data.U16(at)); // the instructions are not run
    if (!Data.Has(at, 0))
        return false;

    // Flags first, adding up how many coordinate bytes they announce, so that the coordinates can be checked
    // against the glyph's end once and then read without a test per byte.
    const uint8_t* p = Data.Bytes + at;
    const uint8_t* const end = Data.Bytes + Data.Size;
    FlagScratch.resize(pointCount);
    uint32_t xBytes = 0, yBytes = 0;
    for (uint32_t n = 0; n < pointCount;) {
        if (p == end)
            return false;
        const uint8_t flag = *p++;
        uint32_t run = 1;
        if (flag & 8) {
            if (p == end)
                return false;
            run += std::min<uint32_t>(*p++, pointCount - n - 1);
        }
        xBytes += run * (flag & 2 ? 1 : flag & 16 ? 0 : 2);
        yBytes += run * (flag & 4 ? 1 : flag & 32 ? 0 : 2);
        for (; run > 0; --run)
            FlagScratch[n++] = flag;
    }
    if (uint64_t(end - p) < uint64_t(xBytes) + yBytes || pointCount > PointBudget)
        return false;
    PointBudget -= pointCount;

    // The coordinates are deltas; they are summed across contours, wrapping like every 32-bit sum.
    Glyph.Points.resize(pointCount);
    const uint8_t* xs = p;
    const uint8_t* ys = p + xBytes;
    uint32_t x = 0, y = 0;
    for (uint32_t n = 0; n < pointCount; ++n) {
        const uint8_t flag = FlagScratch[n];
        if (flag & 2) {
            x += flag & 16 ? uint32_t(*xs) : 0u - *xs;
            ++xs;
        } else if (!(flag & 16)) {
            x += uint32_t(int32_t(ReadBE16Signed(xs[0], xs[1])));
            xs += 2;
        }
        if (flag & 4) {
            y += flag & 32 ? uint32_t(*ys) : 0u - *ys;
            ++ys;
        } else if (!(flag & 32)) {
            y += uint32_t(int32_t(ReadBE16Signed(ys[0], ys[1])));
            ys += 2;
        }
        Glyph.Points[n] = {int32_t(x), int32_t(y), uint8_t(flag & 1)};
    }

    Glyph.Contours.resize(ContourCount);
    uint32_t first = 0;
    for (uint32_t c = 0; c < ContourCount; ++c) {
        const uint32_t last = EndPointScratch[c];
        Glyph.Contours[c] = {first, last + 1 - first};
        first = last + 1;
    }
    return true;
}

bool TKelvoVectorCanvasTrueTypeFont::DecodeCompositeGlyph(TKelvoVectorCanvasTrueTypeGlyph& Glyph, const TData& Data) {
    uint64_t at = 10;
    uint16_t flags;
    do {
        if (!Data.Has(at, 4))
            return false;
        TKelvoVectorCanvasTrueTypeCompositeSubGlyph component;
        flags = Data.U16(at);
        component.Flags = flags;
        component.GlyphIndex = Data.U16(at + 2);
        at += 4;
        if (component.GlyphIndex >= Glyphs.size())
            return false;
        if (flags & kArg1And2AreWords) {
            if (!Data.Has(at, 4))
                return false;
            component.Argument1 = Data.S16(at);
            component.Argument2 = Data.S16(at + 2);
            at += 4;
        } else {
            if (!Data.Has(at, 2))
                return false;
            component.Argument1 = int8_t(Data.U8(at));
            component.Argument2 = int8_t(Data.U8(at + 1));
            at += 2;
        }
        // F2Dot14 times 4 is 16.16.
        const int valueCount = flags & kWeHaveAScale         ? 1
                               : flags & kWeHaveAnXAndYScale ? 2
                               : flags & kWeHaveATwoByTwo    ? 4
                                                             : 0;
        if (!Data.Has(at, 2 * uint64_t(valueCount)))
            return false;
        int32_t values[4];
        for (int v = 0; v < valueCount; ++v)
            values[v] = Data.S16(at + 2 * v) * 4;
        at += 2 * uint64_t(valueCount);
        if (valueCount == 1) {
            component.XScale = component.YScale = values[0];
        } else if (valueCount == 2) {
            component.XScale = values[0];
            component.YScale = values[1];
        } else if (valueCount == 4) {
            component.XScale = values[0];
            component.Scale01 = values[1];
            component.Scale10 = values[2];
            component.YScale = values[3];
        }
        if (flags & kUseMyMetrics)
            Glyph.MetricsGlyph = component.GlyphIndex;
        Glyph.CompositeSubGlyphs.push_back(component);
    } while (flags & kMoreComponents);
    return true;
}

void TKelvoVectorCanvasTrueTypeFont::FlattenComposite(uint32_t GlyphIndex, uint32_t Depth) {
    TKelvoVectorCanvasTrueTypeGlyph& g = Glyphs[GlyphIndex];
    if (g.CompositeSubGlyphs.empty() || Flattening[GlyphIndex])
        return;
    Flattening[GlyphIndex] = 1;
    const TKelvoVectorCanvasTrueTypeCompositeSubGlyphs components = std::move(g.CompositeSubGlyphs);
    g.CompositeSubGlyphs.clear();
    // Components name records through the glyph that first decoded them. A component still being flattened leads
    // back here (a cycle, or the glyph itself), and one with components left lies too deep: either would add a
    // partial outline, so it adds nothing.
    auto source =
        [&](const TKelvoVectorCanvasTrueTypeCompositeSubGlyph& Component) -> const TKelvoVectorCanvasTrueTypeGlyph* {
        const int32_t shared = Glyphs[Component.GlyphIndex].OutlineGlyph;
        const uint32_t index = shared >= 0 ? uint32_t(shared) : Component.GlyphIndex;
        return Flattening[index] || !Glyphs[index].CompositeSubGlyphs.empty() ? nullptr : &Glyphs[index];
    };
    size_t points = 0, contours = 0;
    for (const TKelvoVectorCanvasTrueTypeCompositeSubGlyph& component : components) {
        const int32_t shared = Glyphs[component.GlyphIndex].OutlineGlyph;
        if (Depth + 1 < kMaxComponentDepth)
            FlattenComposite(shared >= 0 ? uint32_t(shared) : component.GlyphIndex, Depth + 1);
        if (const TKelvoVectorCanvasTrueTypeGlyph* s = source(component)) {
            points += s->Points.size();
            contours += s->Contours.size();
        }
    }
    // Sized once, so that growing never holds two copies; a glyph past the budget is dropped below anyway.
    if (points <= PointBudget) {
        g.Points.reserve(g.Points.size() + points);
        g.Contours.reserve(g.Contours.size() + contours);
    }
    for (const TKelvoVectorCanvasTrueTypeCompositeSubGlyph& component : components) {
        const TKelvoVectorCanvasTrueTypeGlyph* s = source(component);
        if (s && !AddComponent(g, component, *s)) {
            ClearOutline(g);
            break;
        }
    }
    Flattening[GlyphIndex] = 0;
}

bool TKelvoVectorCanvasTrueTypeFont::AddComponent(TKelvoVectorCanvasTrueTypeGlyph& Glyph,
                                                  const TKelvoVectorCanvasTrueTypeCompositeSubGlyph& Component,
                                                  const TKelvoVectorCanvasTrueTypeGlyph& Source) {
    const size_t base = Glyph.Points.size(), count = Source.Points.size();
    // Components of components multiply; past the font's budget the glyph is dropped.
    if (count > PointBudget)
        return false;
    PointBudget -= count;
    Glyph.Points.insert(Glyph.Points.end(), Source.Points.begin(), Source.Points.end());
    for (const TKelvoVectorCanvasTrueTypeContour& contour : Source.Contours)
        Glyph.Contours.push_back({uint32_t(contour.First + base), contour.Count});

    auto forEachAppended = [&](auto&& Visit) {
        for (size_t p = base; p < Glyph.Points.size(); ++p)
            Visit(Glyph.Points[p]);
    };

    const bool scaled = Component.Flags & kAnyScale;
    if (scaled)
        forEachAppended([&](TKelvoVectorCanvasTrueTypePoint& Point) {
            int32_t x = Point.x, y = Point.y;
            TransformPoint(x, y, Component.XScale, Component.Scale01, Component.Scale10, Component.YScale);
            Point.x = x;
            Point.y = y;
        });

    int32_t dx = 0, dy = 0;
    if (Component.Flags & kArgsAreXYValues) {
        dx = Component.Argument1;
        dy = Component.Argument2;
    } else {
        // Point matching: the component's point argument 2 lands on point argument 1 of the outline so far.
        const int64_t p = Component.Argument1, q = int64_t(base) + Component.Argument2;
        if (p >= 0 && q >= 0 && p < int64_t(base) && q < int64_t(base + count)) {
            dx = int32_t(uint32_t(Glyph.Points[size_t(p)].x) - uint32_t(Glyph.Points[size_t(q)].x));
            dy = int32_t(uint32_t(Glyph.Points[size_t(p)].y) - uint32_t(Glyph.Points[size_t(q)].y));
        }
    }
    // The offset is in the component's scaled space only when the font says so; most fonts expect it as given.
    if ((dx != 0 || dy != 0) && scaled &&
        (Component.Flags & (kScaledComponentOffset | kUnscaledComponentOffset)) == kScaledComponentOffset) {
        const long double a = Component.XScale / 65536.0L, b = Component.Scale01 / 65536.0L;
        const long double c = Component.Scale10 / 65536.0L, d = Component.YScale / 65536.0L;
        dx = RoundToInt32(std::sqrt(a * a + c * c) * dx);
        dy = RoundToInt32(std::sqrt(b * b + d * d) * dy);
    }
    if (Component.Flags & kRoundXYToGrid) {
        // + 33 rather than + 32: an offset of 31 already rounds up to 64.
        dx = int32_t((uint32_t(dx) + 33) & ~63u);
        dy = int32_t((uint32_t(dy) + 33) & ~63u);
    }
    if (dx != 0 || dy != 0)
        forEachAppended([&](TKelvoVectorCanvasTrueTypePoint& Point) {
            Point.x = WrapAdd(Point.x, dx);
            Point.y = WrapAdd(Point.y, dy);
        });
    return true;
}
