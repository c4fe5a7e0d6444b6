// Random paths, sizes, modes, matrices and recorded shapes through the vector canvas. The input is read as a small
// header (size, mode, settings) and then a list of operations with their arguments; missing bytes read as 0.
#include "canvas/KelvoVectorCanvas.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads the fuzz input in order; every read past the end yields 0, so each operation still gets
// all its arguments.
class TReader {
public:
    TReader(const uint8_t* Data, size_t Size) : data_(Data), size_(Size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Assembles four bytes, first byte most significant: 01 02 03 04 gives 0x01020304.
    int32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return int32_t(v);
    }
    // Mostly coordinates near the canvas, sometimes anything at all.
    int32_t Coordinate() {
        const uint8_t kind = Byte();
        // Kind bytes 0 to 199 give a 16-bit signed value doubled, from -65536 to 65534; kinds 200
        // to 255 give any 32-bit value.
        if (kind < 200)
            return int32_t(int16_t(uint16_t(Byte() << 8 | Byte()))) * 2;
        return Word();
    }

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

// Derives a colour from the position and the first two values and ignores the last four, so output
// varies with the input without randomness.
uint32_t Hook(void*, int32_t X, int32_t Y, int32_t V0, int32_t V1, int32_t, int32_t, int32_t, int32_t) {
    return uint32_t(X * 31 + Y * 17) ^ uint32_t(V0) ^ uint32_t(V1) << 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TReader in(Data, Size);
    TKelvoVectorCanvas canvas;
    // Sizes from 1 to 80 keep the canvas small and never zero.
    const int32_t w = 1 + in.Byte() % 80, h = 1 + in.Byte() % 80;
    const uint8_t flags = in.Byte();
    // Flag bits: 0 and 1 pick the mode, 2 the winding, 3 the UDD handling, 4 the UDD clearing and
    // 5 the colour hook.
    canvas.SetSize(w, h, TKelvoVectorCanvasRenderingMode(flags & 3));
    canvas.SetWinding(flags & 4);
    canvas.SetHandleUDD(flags & 8);
    canvas.ClearUDDBuffer = flags & 16;
    if (flags & 32)
        canvas.CustomColorHook = Hook;
    // Margin ranges over -128 to 127; gamma ranges over 0 to 255/64 in steps of 1/64, zero
    // included.
    canvas.UDDMargin = int8_t(in.Byte());
    canvas.SetGamma(float(in.Byte()) / 64);
    canvas.SetColor(uint32_t(in.Word()));
    std::vector<TKelvoVectorCanvasShape*> shapes;
    int32_t v[6] = {};
    for (int op = 0; op < 200 && in.More(); ++op) {
        const uint8_t code = in.Byte();
        // A set high bit reloads all six values; otherwise the last loaded values, zero at first,
        // are reused.
        for (int k = 0; k < 6 && (code & 0x80); ++k)
            v[k] = in.Word();
        // With the high bit set, code 128 selects operation 8, the ellipse.
        switch (code % 20) {
        case 0:
        case 1:
            canvas.MoveTo(in.Coordinate(), in.Coordinate(), v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            canvas.LineTo(in.Coordinate(), in.Coordinate(), v[0], v[1], v[2], v[3], v[4], v[5]);
            break;
        case 6: {
            const int32_t cx = in.Coordinate(), cy = in.Coordinate(), x = in.Coordinate(), y = in.Coordinate();
            // The six values are passed once reversed and once in order, so the two value sets
            // usually differ.
            canvas.QuadraticCurveTo(cx, cy, x, y, v[5], v[4], v[3], v[2], v[1], v[0], v[0], v[1], v[2], v[3], v[4],
                                    v[5], int8_t(in.Byte()), in.Byte() % 12);
            break;
        }
        case 7: {
            const int32_t c1x = in.Coordinate(), c1y = in.Coordinate(), c2x = in.Coordinate(), c2y = in.Coordinate();
            const int32_t x = in.Coordinate(), y = in.Coordinate();
            canvas.CubicCurveTo(c1x, c1y, c2x, c2y, x, y, 0, 0, 0, 0, 0, 0, v[0], v[1], v[2], v[3], v[4], v[5], v[5],
                                v[4], v[3], v[2], v[1], v[0], int8_t(in.Byte()), in.Byte() % 12);
            break;
        }
        case 8: {
            const int32_t cx = in.Coordinate(), cy = in.Coordinate(), rx = in.Coordinate(), ry = in.Coordinate();
            const int32_t b[6] = {v[5], v[4], v[3], v[2], v[1], v[0]};
            canvas.Ellipse(cx, cy, rx, ry, int8_t(in.Byte()), v, b);
            break;
        }
        case 9: {
            const int32_t x1 = in.Coordinate(), y1 = in.Coordinate(), x2 = in.Coordinate(), y2 = in.Coordinate();
            const int32_t b[6] = {v[1], v[0], v[3], v[2], v[5], v[4]};
            canvas.Rectangle(x1, y1, x2, y2, v, b);
            break;
        }
        case 10:
            canvas.ClosePath();
            break;
        case 11:
            canvas.Render();
            break;
        case 12:
            canvas.BeginShape();
            break;
        case 13:
            // A null result is skipped; every shape collected here is deleted at the end.
            if (TKelvoVectorCanvasShape* s = canvas.EndShape())
                shapes.push_back(s);
            break;
        case 14:
            canvas.CancelShape();
            break;
        case 15:
            if (!shapes.empty())
                canvas.DrawShape(shapes[in.Byte() % shapes.size()]);
            break;
        case 16: {
            float m[6];
            for (float& e : m) {
                const int32_t word = in.Word();
                // Copying the bits avoids an aliasing cast and lets any float pattern reach the
                // canvas matrix.
                std::memcpy(&e, &word, sizeof e); // any bit pattern, NaN and infinities included
            }
            canvas.Matrix = {m[0], m[1], m[2], m[3], m[4], m[5]};
            break;
        }
        case 17:
            // Odd bytes push and even bytes pop, so pops can exceed pushes.
            if (in.Byte() & 1)
                canvas.PushMatrix();
            else
                canvas.PopMatrix();
            break;
        case 18: {
            const uint8_t mode = in.Byte();
            // Resizes mid-stream, possibly while a path or shape is still being built.
            canvas.SetSize(1 + in.Byte() % 80, 1 + in.Byte() % 80, TKelvoVectorCanvasRenderingMode(mode & 3));
            break;
        }
        default:
            // Reached only when code modulo 20 is 19, for example 19 or 39; it flips the winding
            // and sets UDD handling from the code's low bit.
            canvas.SetWinding(!canvas.GetWinding());
            canvas.SetHandleUDD(code & 1);
            break;
        }
    }
    // A final render draws whatever path is still pending.
    canvas.Render();
    for (TKelvoVectorCanvasShape* s : shapes)
        delete s;
    return 0;
}
