#pragma once
// Small TrueType fonts assembled inside a test, so that each case shows its glyphs, offsets and flags next to what it
// expects. Only what the reader needs is written: head, maxp, an empty name, loca, a character map for platform 3 /
// encoding 1 (format 6 with FirstCode + i mapping to glyph i, or a subtable given whole), glyf, hhea, hmtx and, on
// request, vhea, vmtx and kern.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace test_font {

using TBytes = std::vector<uint8_t>;

inline void Put16(TBytes& To, uint32_t Value) {
    To.push_back(uint8_t(Value >> 8));
    To.push_back(uint8_t(Value));
}

inline void Put32(TBytes& To, uint32_t Value) {
    Put16(To, Value >> 16);
    Put16(To, Value & 0xFFFF);
}

struct TPoint {
    int32_t X, Y;
    bool On = true;
};
using TContour = std::vector<TPoint>;

// A simple glyph with every coordinate stored as a 16-bit delta; the box is that of its points.
inline TBytes SimpleGlyph(const std::vector<TContour>& Contours) {
    int32_t xMin = INT32_MAX, yMin = INT32_MAX, xMax = INT32_MIN, yMax = INT32_MIN;
    std::vector<TPoint> all;
    for (const TContour& c : Contours)
        for (const TPoint& p : c) {
            all.push_back(p);
            xMin = std::min(xMin, p.X), yMin = std::min(yMin, p.Y);
            xMax = std::max(xMax, p.X), yMax = std::max(yMax, p.Y);
        }
    TBytes g;
    Put16(g, uint32_t(Contours.size()));
    for (int32_t v : {xMin, yMin, xMax, yMax})
        Put16(g, uint32_t(all.empty() ? 0 : v));
    uint32_t end = 0;
    for (const TContour& c : Contours)
        Put16(g, (end += uint32_t(c.size())) - 1);
    Put16(g, 0); // no instructions
    for (const TPoint& p : all)
        g.push_back(p.On ? 1 : 0);
    int32_t previous = 0;
    for (const TPoint& p : all)
        Put16(g, uint32_t(p.X - previous)), previous = p.X;
    previous = 0;
    for (const TPoint& p : all)
        Put16(g, uint32_t(p.Y - previous)), previous = p.Y;
    return g;
}

// Composite flags the tests name; ARG_1_AND_2_ARE_WORDS and MORE_COMPONENTS are set by CompositeGlyph.
enum : uint16_t {
    kXY = 0x0002,
    kRoundToGrid = 0x0004,
    kScale = 0x0008,
    kXYScale = 0x0040,
    kTwoByTwo = 0x0080,
    kScaledOffset = 0x0800,
    kUnscaledOffset = 0x1000,
};

struct TComponent {
    uint16_t Flags;
    uint16_t Glyph;
    int16_t Argument1 = 0, Argument2 = 0;
    std::vector<int16_t> Scale = {}; // F2Dot14 values, as many as the scale flag asks for
};

inline TBytes CompositeGlyph(const std::vector<TComponent>& Components) {
    TBytes g;
    Put16(g, 0xFFFF);
    for (int i = 0; i < 4; ++i)
        Put16(g, 0);
    for (size_t i = 0; i < Components.size(); ++i) {
        const TComponent& c = Components[i];
        Put16(g, c.Flags | 0x0001 | (i + 1 < Components.size() ? 0x0020 : 0));
        Put16(g, c.Glyph);
        Put16(g, uint16_t(c.Argument1));
        Put16(g, uint16_t(c.Argument2));
        for (int16_t s : c.Scale)
            Put16(g, uint16_t(s));
    }
    return g;
}

struct TFont {
    std::vector<TBytes> Records; // the 'glyf' records, one after another
    // 'loca' as record numbers (Records.size() stands for the end of 'glyf'), so glyph i spans from the start of
    // record Loca[i] to the start of record Loca[i + 1]; empty: glyph i is record i.
    std::vector<uint32_t> Loca;
    // (advance, bearing) per glyph; a list shorter than the glyph count leaves the later glyphs the last advance
    // and a bearing of 0.
    std::vector<std::pair<uint16_t, int16_t>> Horizontal = {{600, 0}};
    std::vector<std::pair<uint16_t, int16_t>> Vertical; // empty: no 'vhea' and no 'vmtx'
    uint16_t FirstCode = 'A';
    uint32_t Mapped = 0xFFFF; // how many glyphs, from glyph 0, the character map maps
    TBytes CharacterMap;      // a whole subtable for platform 3 / encoding 1 in place of the format-6 map
    TBytes Kern;              // the whole 'kern' table; empty: none
    uint16_t UnitsPerEm = 1000;
    int16_t XMin = 0, YMin = -200, XMax = 1000, YMax = 800;

    size_t GlyphCount() const { return Loca.empty() ? Records.size() : Loca.size() - 1; }

    TBytes Build() const {
        const size_t glyphs = GlyphCount();
        std::vector<std::pair<std::string, TBytes>> tables;

        TBytes glyf;
        std::vector<uint32_t> starts;
        for (const TBytes& r : Records) {
            starts.push_back(uint32_t(glyf.size()));
            glyf.insert(glyf.end(), r.begin(), r.end());
            if (glyf.size() % 2)
                glyf.push_back(0);
        }
        starts.push_back(uint32_t(glyf.size()));
        const bool shortLoca = glyf.size() < 0x20000;

        TBytes head;
        Put32(head, 0x00010000);
        Put32(head, 0x00010000);
        Put32(head, 0);
        Put32(head, 0x5F0F3CF5);
        Put16(head, 0);
        Put16(head, UnitsPerEm);
        for (int i = 0; i < 4; ++i)
            Put32(head, 0);
        for (int16_t v : {XMin, YMin, XMax, YMax})
            Put16(head, uint16_t(v));
        Put16(head, 0);
        Put16(head, 8);
        Put16(head, 2);
        Put16(head, shortLoca ? 0 : 1);
        Put16(head, 0);
        tables.emplace_back("head", head);

        TBytes maxp;
        Put32(maxp, 0x00010000);
        Put16(maxp, uint32_t(glyphs));
        maxp.resize(32);
        tables.emplace_back("maxp", maxp);

        tables.emplace_back("name", TBytes{0, 0, 0, 0, 0, 6});

        TBytes loca;
        for (size_t i = 0; i <= glyphs; ++i) {
            const uint32_t at = starts[Loca.empty() ? i : Loca[i]];
            if (shortLoca)
                Put16(loca, at / 2);
            else
                Put32(loca, at);
        }
        tables.emplace_back("loca", loca);

        const uint32_t mapped = uint32_t(std::min<size_t>(glyphs, Mapped));
        TBytes cmap;
        Put16(cmap, 0);
        Put16(cmap, 1);
        Put16(cmap, 3);
        Put16(cmap, 1);
        Put32(cmap, 12);
        if (!CharacterMap.empty()) {
            cmap.insert(cmap.end(), CharacterMap.begin(), CharacterMap.end());
        } else {
            Put16(cmap, 6);
            Put16(cmap, 10 + 2 * mapped);
            Put16(cmap, 0);
            Put16(cmap, FirstCode);
            Put16(cmap, mapped);
            for (uint32_t i = 0; i < mapped; ++i)
                Put16(cmap, i);
        }
        tables.emplace_back("cmap", cmap);
        tables.emplace_back("glyf", glyf);

        auto metricsHeader = [&](const std::vector<std::pair<uint16_t, int16_t>>& Metrics) {
            TBytes h;
            Put32(h, 0x00010000);
            Put16(h, 800);
            Put16(h, uint16_t(-200));
            Put16(h, 0);
            uint16_t most = 0;
            for (const auto& m : Metrics)
                most = std::max(most, m.first);
            Put16(h, most);
            h.resize(34);
            Put16(h, uint32_t(Metrics.size()));
            return h;
        };
        auto metrics = [&](const std::vector<std::pair<uint16_t, int16_t>>& Metrics) {
            TBytes m;
            for (const auto& [advance, bearing] : Metrics) {
                Put16(m, advance);
                Put16(m, uint16_t(bearing));
            }
            return m;
        };
        tables.emplace_back("hhea", metricsHeader(Horizontal));
        tables.emplace_back("hmtx", metrics(Horizontal));
        if (!Vertical.empty()) {
            tables.emplace_back("vhea", metricsHeader(Vertical));
            tables.emplace_back("vmtx", metrics(Vertical));
        }
        if (!Kern.empty())
            tables.emplace_back("kern", Kern);

        TBytes font;
        Put32(font, 0x00010000);
        Put16(font, uint32_t(tables.size()));
        Put16(font, 0);
        Put16(font, 0);
        Put16(font, 0);
        uint32_t at = uint32_t(12 + 16 * tables.size());
        for (const auto& [tag, data] : tables) {
            font.insert(font.end(), tag.begin(), tag.end());
            Put32(font, 0);
            Put32(font, at);
            Put32(font, uint32_t(data.size()));
            at += uint32_t((data.size() + 3) & ~size_t(3));
        }
        for (const auto& [tag, data] : tables) {
            font.insert(font.end(), data.begin(), data.end());
            font.resize((font.size() + 3) & ~size_t(3));
        }
        return font;
    }
};

// A 'kern' table of format-0 subtables, each given its coverage word and its pairs (left, right, value).
inline TBytes
KernTable(const std::vector<std::pair<uint16_t, std::vector<std::tuple<uint16_t, uint16_t, int16_t>>>>& Subtables,
          uint16_t ClaimedCount = 0) {
    TBytes k;
    Put16(k, 0);
    Put16(k, ClaimedCount ? ClaimedCount : uint32_t(Subtables.size()));
    for (const auto& [coverage, pairs] : Subtables) {
        Put16(k, 0);
        Put16(k, uint32_t(14 + 6 * pairs.size()));
        Put16(k, coverage);
        Put16(k, uint32_t(pairs.size()));
        for (int i = 0; i < 3; ++i)
            Put16(k, 0);
        for (const auto& [left, right, value] : pairs) {
            Put16(k, left);
            Put16(k, right);
            Put16(k, uint16_t(value));
        }
    }
    return k;
}

} // namespace test_font
