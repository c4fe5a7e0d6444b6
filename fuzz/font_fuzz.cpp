// The outline font on arbitrary bytes: the first byte chooses the collection index (bits 0-1), the style (bits 2-4)
// and the drawing mode (bits 5-7); the rest is the font. A loaded font builds every variant of its first glyphs,
// measures a text and draws it plainly and fitted into a small canvas.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "canvas/KelvoVectorCanvasFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1 || Size > (1 << 20))
        return 0;
    TKelvoVectorCanvasFont font;
    const bool loaded = font.LoadTrueType(Size > 1 ? Data + 1 : nullptr, int32_t(Size - 1), 3, 1, 0x409, Data[0] & 3);
    if (!loaded && (font.Size != 12 || font.Style != 0))
        abort();
    for (uint16_t g = 0; g < font.Glyphs.size() && g < 64; ++g)
        for (int32_t v = 0; v < 6; ++v)
            font.GetCommands(g, v);
    font.Style = TKelvoVectorCanvasFontStyles((Data[0] >> 2) & 7);
    std::u16string text = u"Fuzz me, font!\u00A0\u00E9 \xD83D\xDE00 \xD800";
    for (uint16_t g = 0; g < 32; ++g)
        text += char16_t(0x20 + g * 7);
    TKelvoVectorCanvas canvas;
    canvas.SetSize(32, 32, kvcrmCOLORINTENSITY);
    canvas.SetColor(0xFF000000);
    for (int32_t size : {-20, 9}) {
        font.Size = size;
        const int32_t w = font.TextWidth(text), h = font.TextHeight(text);
        font.DrawText(&canvas, 256 - w / 64, 512 - h / 64, text, Data[0] >> 5, Data[0] & 0x80, 2, 32);
        canvas.Render();
    }
    return 0;
}
