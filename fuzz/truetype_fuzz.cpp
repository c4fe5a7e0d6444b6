// The TrueType reader on arbitrary bytes. The first byte chooses the collection index (bits 0-1) and the platform
// and encoding (bits 2-4); the rest is the font. After loading, look-ups walk a spread of character codes, kerning
// pairs and outline accessors, and the glyph records are checked for consistency and for the font-wide point budget.
#include <cstdint>
#include <cstdlib>

#include "canvas/KelvoVectorCanvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1 || Size > (1 << 20))
        return 0;
    static const uint16_t kMaps[8][2] = {{3, 1}, {3, 10}, {1, 0}, {3, 0}, {0, 3}, {0, 4}, {3, 2}, {0, 6}};
    const uint16_t* map = kMaps[(Data[0] >> 2) & 7];
    TKelvoVectorCanvasTrueTypeFont font(Size > 1 ? Data + 1 : nullptr, int32_t(Size - 1), map[0], map[1], 0x409,
                                        Data[0] & 3);
    if (font.ErrorCode > 7)
        abort();
    // Every outline point comes out of a budget that follows the input; a glyph sharing another's record holds none.
    uint64_t allPoints = 0;
    for (size_t i = 0; i < font.Glyphs.size(); ++i) {
        const TKelvoVectorCanvasTrueTypeGlyph& g = font.Glyphs[i];
        if (g.OutlineGlyph >= 0 &&
            (size_t(g.OutlineGlyph) >= i || !g.Points.empty() || font.Glyphs[size_t(g.OutlineGlyph)].OutlineGlyph >= 0))
            abort();
        allPoints += g.Points.size();
    }
    if (allPoints > 4 * uint64_t(Size) + 262144)
        abort();
    for (const TKelvoVectorCanvasTrueTypeKerningTable& t : font.KerningTables)
        if (t.Pairs.empty())
            abort();
    for (const TKelvoVectorCanvasTrueTypeGlyph& g : font.Glyphs) {
        size_t points = 0;
        for (const TKelvoVectorCanvasTrueTypeContour& c : g.Contours) {
            if (c.First != points)
                abort();
            points += c.Count;
        }
        if (points != g.Points.size() || !g.CompositeSubGlyphs.empty())
            abort();
    }
    // Walking every code would cost a second per input; a spread over every plane's start reaches every format's
    // branches.
    uint32_t sum = 0;
    for (uint32_t code = 0; code < 0x300; ++code)
        sum += font.GetGlyphIndex(code);
    for (uint32_t code = 0x300; code < 0x110000; code = code * 5 / 4 + 7)
        sum += font.GetGlyphIndex(code);
    sum += font.GetGlyphIndex(0xFFFFFFFF);
    const uint32_t count = font.GetGlyphCount();
    for (uint32_t l = 0; l < count && l < 64; ++l)
        for (uint32_t r = 0; r < count && r < 64; ++r)
            sum += uint32_t(font.GetKerning(uint16_t(l), uint16_t(r), (l + r) & 1));
    for (uint32_t g = 0; g <= count && g < 300; ++g)
        sum += font.GetContourCount(uint16_t(g)) + uint32_t(font.GetPointX(uint16_t(g), 0, 0)) +
               font.GetPointOnCurve(uint16_t(g), 0, 1) + uint32_t(font.GetGlyphXMax(uint16_t(g)));
    if (const TKelvoVectorCanvasTrueTypeGlyph* glyph = font.GetGlyph('A'))
        sum += glyph->AdvanceWidth;
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
