// Random polylines through the stroker: widths, caps, joins, inner joins, dash patterns and per-vertex values,
// rendered on a small canvas, directly or recorded into a shape and drawn, under any matrix. The input is a header
// of settings and then up to 64 path operations; missing bytes read as 0.
#include "canvas/KelvoVectorCanvas.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

class TReader {
public:
    TReader(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    int32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return int32_t(v);
    }
    int32_t Short() { return int32_t(int16_t(uint16_t(Byte() << 8 | Byte()))); }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TReader in(Data, Size);
    TKelvoVectorCanvas canvas;
    const int32_t w = 1 + in.Byte() % 64, h = 1 + in.Byte() % 64;
    const uint8_t flags = in.Byte();
    canvas.SetSize(w, h, TKelvoVectorCanvasRenderingMode(flags & 3));
    canvas.SetWinding(flags & 4);
    canvas.SetHandleUDD(flags & 8);
    canvas.LinePatternVertices = flags & 16;
    const bool wide = flags & 32;
    // Recorded: a dashed stroke is kept as its polyline and dashed again when the shape is drawn, here once as
    // recorded and once under a matrix that halves it.
    const bool recorded = flags & 64;
    canvas.SetColor(0xFF336699u);
    canvas.SetStyleMode(kvcsmLINE);
    canvas.SetLineCapMode(TKelvoVectorCanvasLineCapMode(in.Byte() % 4));
    canvas.SetLineJoinMode(TKelvoVectorCanvasLineJoinMode(in.Byte() % 6));
    canvas.SetLineInnerJoinMode(TKelvoVectorCanvasLineInnerJoinMode(in.Byte() % 5));
    // A dash walk costs one step per pattern character within a stroke's reach of the canvas, and patterns finer
    // than the canvas's pixels are walked at a period of a pixel, so dashed paths may reach anywhere.
    const uint8_t patternLength = in.Byte() % 6;
    for (uint8_t i = 0; i < patternLength; ++i)
        canvas.LinePattern += (in.Byte() & 1) ? 'x' : ' ';
    canvas.LinePatternStep = 16 + in.Byte() * 4;
    canvas.SetLineWidth(wide ? in.Word() : in.Short());
    // Any matrix, NaN and infinities included: the outline is cut near the canvas it maps to, and the dash walk
    // measures the pattern's period on the canvas.
    if (flags & 128) {
        float m[6];
        for (float& e : m) {
            const int32_t word = in.Word();
            std::memcpy(&e, &word, sizeof e);
        }
        canvas.Matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
    }
    if (recorded)
        canvas.BeginShape();
    for (int op = 0; op < 64 && in.More(); ++op) {
        const uint8_t code = in.Byte();
        const bool far = code & 0x40;
        const int32_t x = far ? in.Word() : in.Short() * 2, y = far ? in.Word() : in.Short() * 2;
        const int32_t v = (code & 0x80) ? in.Word() : 0;
        const int32_t minus = int32_t(0u - uint32_t(v)); // INT32_MIN stays itself instead of overflowing
        switch (code & 3) {
        case 0:
            canvas.MoveTo(x, y, v, minus, v, 0, 1, 2);
            break;
        case 1:
        case 2:
            canvas.LineTo(x, y, v, v, minus, 3, 0, 1);
            break;
        default:
            canvas.ClosePath();
            break;
        }
        if (code & 0x20)
            canvas.Render();
    }
    canvas.Render();
    if (TKelvoVectorCanvasShape* shape = canvas.EndShape()) {
        canvas.DrawShape(shape);
        MatrixScale(canvas.Matrix, 0.5f, 0.5f);
        canvas.DrawShape(shape);
        delete shape;
    }
    return 0;
}
