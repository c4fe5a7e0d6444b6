#include "canvas/KelvoVectorCanvas.h"
#include "canvas/KelvoVectorCanvasRows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// The canvas object, its settings, the path front end, the render driver with the matrix stack, and recorded
// shapes. The rasteriser, the span drawing, the draft fill and the per-vertex values live in their own files.

namespace {

constexpr int32_t kMaxSide = 32768;
constexpr int32_t kMaxCurveDepth = 16;
constexpr int32_t kZeroValues[6] = {};
constexpr long double kPi = 3.141592653589793238462643383279502884L;

int32_t Mid(int32_t A, int32_t B) {
    return int32_t((int64_t(A) + B) / 2);
}

TKelvoVectorCanvasPoint MidPoint(const TKelvoVectorCanvasPoint& A, const TKelvoVectorCanvasPoint& B) {
    return {Mid(A.x, B.x),   Mid(A.y, B.y),   Mid(A.V0, B.V0), Mid(A.V1, B.V1),
            Mid(A.V2, B.V2), Mid(A.V3, B.V3), Mid(A.V4, B.V4), Mid(A.V5, B.V5)};
}

// Every path point passes here, so it is inlined where the point's coordinates sit in registers.
inline void TransformPathPoint(const TKelvoVectorCanvasMatrix& M, int32_t& X, int32_t& Y) {
    // The identity maps every coordinate a single holds exactly onto itself; only those skip the arithmetic. The
    // identity is recognised by its bits, in three words: a matrix equal to it with a -0 in place of a 0 takes
    // the arithmetic, and gives the same point.
    static constexpr TKelvoVectorCanvasMatrix kIdentity{};
    if (std::memcmp(&M, &kIdentity, sizeof M) == 0 && X >= -(1 << 24) && X <= (1 << 24) && Y >= -(1 << 24) &&
        Y <= (1 << 24))
        return;
    MatrixApply(M, X, Y);
}

int32_t SaturateTriple(int32_t X) {
    return int32_t(std::clamp<int64_t>(int64_t(X) * 3, INT32_MIN, INT32_MAX));
}

} // namespace

TKelvoVectorCanvas::TKelvoVectorCanvas() {
    DefaultShape = std::make_unique<TKelvoVectorCanvasShape>();
    DefaultShape->Direct = true;
    CurrentShape = DefaultShape.get();
    SetGamma(1.0f);
    ResetRasterState();
}

TKelvoVectorCanvas::~TKelvoVectorCanvas() {
    for (TKelvoVectorCanvasShape* s : ShapeStack)
        if (s != DefaultShape.get())
            delete s;
    if (CurrentShape != DefaultShape.get())
        delete CurrentShape;
}

void TKelvoVectorCanvas::TFree::operator()(void* P) const {
    std::free(P);
}

namespace {

// Count zeroed entries of T, or std::bad_alloc.
template <typename T> T* Zeroed(size_t Count) {
    void* p = std::calloc(Count, sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return static_cast<T*>(p);
}

} // namespace

bool TKelvoVectorCanvas::SetSize(int32_t W, int32_t H, TKelvoVectorCanvasRenderingMode Mode) {
    if (W < 1 || H < 1 || W > kMaxSide || H > kMaxSide || Mode > kvcrmBGR)
        return false;
    if (W != Width || H != Height || Mode != RenderingMode || !UDDBuffer || !CoverageBuffer) {
        const size_t rowWidth = (Mode == kvcrmRGB || Mode == kvcrmBGR) ? size_t(W) * 3 : size_t(W);
        const size_t entries = rowWidth * size_t(H); // at most 3 * 2^30, far from overflowing size_t
        UDDBuffer.reset();
        CoverageBuffer.reset();
        UDDBuffer.reset(Zeroed<int32_t>(entries * 7));
        CoverageBuffer.reset(Zeroed<uint8_t>(entries));
        if (!BufferFromOutside) {
            OwnBuffer.reset();
            OwnBuffer.reset(Zeroed<uint32_t>(size_t(W) * size_t(H)));
            Buffer = OwnBuffer.get();
        }
        Width = W;
        Height = H;
        RenderingMode = Mode;
        RowWidth = int32_t(rowWidth);
        // What the shapes being recorded rasterised so far lies at the old size: drop it, and have DrawShape
        // rasterise their commands again at whatever size they are drawn.
        if (Recording) {
            TKelvoVectorCanvasShape* const current = CurrentShape;
            for (size_t i = 0; i <= ShapeStack.size(); ++i) {
                CurrentShape = i < ShapeStack.size() ? ShapeStack[i] : current;
                if (CurrentShape == DefaultShape.get())
                    continue;
                ClearShapeRaster();
                CurrentShape->DraftPolygons.Clear();
                CurrentShape->Dirty = {};
                CurrentShape->Drawn = {};
                CurrentShape->RasterStale = true;
            }
            CurrentShape = current;
        }
    }
    PrepareScanLines();
    return true;
}

void TKelvoVectorCanvas::SetBuffer(uint32_t* P) {
    OwnBuffer.reset();
    Buffer = P;
    BufferFromOutside = true;
}

void TKelvoVectorCanvas::SetGamma(float G) {
    if (!(G != Gamma))
        return;
    Gamma = G;
    BuildGammaTable();
}

void TKelvoVectorCanvas::BuildGammaTable() {
    SpanWeightAlpha = 256;
    GammaTable[0] = 0;
    for (int i = 1; i < 256; ++i) {
        int32_t v = 0;
        // Any positive gamma builds its curve; the table is defined for 1.0 and above, and below it the same
        // formula gives the lighter curve a caller asking for it expects.
        if (Gamma > 0) {
            const float b = float(i * (1.0L / 255));
            const float p = PowerSingle(b, Gamma);
            v = std::clamp(TruncSingle(float(p * 255.0)), 0, 255);
        }
        GammaTable[i] = uint8_t(v);
    }
}

// ---- path input ----

void TKelvoVectorCanvas::MoveTo(int32_t X, int32_t Y, int32_t V0, int32_t V1, int32_t V2, int32_t V3, int32_t V4,
                                int32_t V5) {
    FlushLinePath();
    PenX = X;
    PenY = Y;
    const int32_t v[6] = {V0, V1, V2, V3, V4, V5};
    if (StyleMode == kvcsmFILL)
        FillMoveTo(X, Y, v);
    else
        AddLinePoint(X, Y, v);
}

void TKelvoVectorCanvas::LineTo(int32_t X, int32_t Y, int32_t V0, int32_t V1, int32_t V2, int32_t V3, int32_t V4,
                                int32_t V5) {
    PenX = X;
    PenY = Y;
    const int32_t v[6] = {V0, V1, V2, V3, V4, V5};
    if (StyleMode == kvcsmFILL)
        FillLineTo(X, Y, v);
    else
        AddLinePoint(X, Y, v);
}

void TKelvoVectorCanvas::FlattenQuadratic(const TKelvoVectorCanvasPoint P[3], int32_t Tolerance, int32_t MaxDepth,
                                          int32_t Depth) {
    const TKelvoVectorCanvasPoint m01 = MidPoint(P[0], P[1]), m12 = MidPoint(P[1], P[2]), m = MidPoint(m01, m12);
    const int64_t cx = (int64_t(P[0].x) + P[2].x) / 2, cy = (int64_t(P[0].y) + P[2].y) / 2;
    const int64_t distance = std::abs(cx - m.x) + std::abs(cy - m.y);
    if (Depth > MaxDepth || distance < Tolerance) {
        LineTo(m.x, m.y, m.V0, m.V1, m.V2, m.V3, m.V4, m.V5);
        return;
    }
    const TKelvoVectorCanvasPoint a[3] = {P[0], m01, m}, b[3] = {m, m12, P[2]};
    FlattenQuadratic(a, Tolerance, MaxDepth, Depth + 1);
    FlattenQuadratic(b, Tolerance, MaxDepth, Depth + 1);
}

void TKelvoVectorCanvas::FlattenQuadraticXY(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                                            int32_t Tolerance, int32_t MaxDepth, int32_t Depth) {
    // The same subdivision as FlattenQuadratic for values that are all 0 (their midpoints stay 0): only x and y
    // are carried, and the pieces go straight to the fill or line path.
    for (;;) {
        const int32_t x01 = Mid(X0, X1), y01 = Mid(Y0, Y1), x12 = Mid(X1, X2), y12 = Mid(Y1, Y2);
        const int32_t mx = Mid(x01, x12), my = Mid(y01, y12);
        const int64_t cx = (int64_t(X0) + X2) / 2, cy = (int64_t(Y0) + Y2) / 2;
        const int64_t distance = std::abs(cx - mx) + std::abs(cy - my);
        if (Depth > MaxDepth || distance < Tolerance) {
            PenX = mx;
            PenY = my;
            if (StyleMode == kvcsmFILL)
                FillLineTo(mx, my, kZeroValues);
            else
                AddLinePoint(mx, my, kZeroValues);
            return;
        }
        ++Depth;
        FlattenQuadraticXY(X0, Y0, x01, y01, mx, my, Tolerance, MaxDepth, Depth);
        X0 = mx;
        Y0 = my;
        X1 = x12;
        Y1 = y12;
    }
}

void TKelvoVectorCanvas::FlattenCubic(const TKelvoVectorCanvasPoint P[4], int32_t Tolerance, int32_t MaxDepth,
                                      int32_t Depth) {
    const TKelvoVectorCanvasPoint m01 = MidPoint(P[0], P[1]), m12 = MidPoint(P[1], P[2]), m23 = MidPoint(P[2], P[3]);
    const TKelvoVectorCanvasPoint m012 = MidPoint(m01, m12), m123 = MidPoint(m12, m23), m = MidPoint(m012, m123);
    const int64_t cx = (int64_t(P[0].x) + P[3].x) / 2, cy = (int64_t(P[0].y) + P[3].y) / 2;
    const int64_t distance = std::abs(cx - m.x) + std::abs(cy - m.y);
    if (Depth > MaxDepth || distance < Tolerance) {
        LineTo(m.x, m.y, m.V0, m.V1, m.V2, m.V3, m.V4, m.V5);
        return;
    }
    const TKelvoVectorCanvasPoint a[4] = {P[0], m01, m012, m}, b[4] = {m, m123, m23, P[3]};
    FlattenCubic(a, Tolerance, MaxDepth, Depth + 1);
    FlattenCubic(b, Tolerance, MaxDepth, Depth + 1);
}

void TKelvoVectorCanvas::QuadraticCurveTo(int32_t CX, int32_t CY, int32_t X, int32_t Y, int32_t CV0, int32_t CV1,
                                          int32_t CV2, int32_t CV3, int32_t CV4, int32_t CV5, int32_t V0, int32_t V1,
                                          int32_t V2, int32_t V3, int32_t V4, int32_t V5, int32_t Tolerance,
                                          int32_t MaxDepth) {
    const int32_t* c = CurValues;
    if ((c[0] | c[1] | c[2] | c[3] | c[4] | c[5] | CV0 | CV1 | CV2 | CV3 | CV4 | CV5 | V0 | V1 | V2 | V3 | V4 | V5) ==
        0) {
        FlattenQuadraticXY(PenX, PenY, CX, CY, X, Y, std::max(Tolerance, 1), std::min(MaxDepth, kMaxCurveDepth), 0);
        LineTo(X, Y, 0, 0, 0, 0, 0, 0);
        return;
    }
    const TKelvoVectorCanvasPoint p[3] = {{PenX, PenY, c[0], c[1], c[2], c[3], c[4], c[5]},
                                          {CX, CY, CV0, CV1, CV2, CV3, CV4, CV5},
                                          {X, Y, V0, V1, V2, V3, V4, V5}};
    FlattenQuadratic(p, std::max(Tolerance, 1), std::min(MaxDepth, kMaxCurveDepth), 0);
    LineTo(X, Y, V0, V1, V2, V3, V4, V5);
}

void TKelvoVectorCanvas::CubicCurveTo(int32_t C1X, int32_t C1Y, int32_t C2X, int32_t C2Y, int32_t X, int32_t Y,
                                      int32_t C1V0, int32_t C1V1, int32_t C1V2, int32_t C1V3, int32_t C1V4,
                                      int32_t C1V5, int32_t C2V0, int32_t C2V1, int32_t C2V2, int32_t C2V3,
                                      int32_t C2V4, int32_t C2V5, int32_t V0, int32_t V1, int32_t V2, int32_t V3,
                                      int32_t V4, int32_t V5, int32_t Tolerance, int32_t MaxDepth) {
    const int32_t* c = CurValues;
    const TKelvoVectorCanvasPoint p[4] = {{PenX, PenY, c[0], c[1], c[2], c[3], c[4], c[5]},
                                          {C1X, C1Y, C1V0, C1V1, C1V2, C1V3, C1V4, C1V5},
                                          {C2X, C2Y, C2V0, C2V1, C2V2, C2V3, C2V4, C2V5},
                                          {X, Y, V0, V1, V2, V3, V4, V5}};
    FlattenCubic(p, std::max(Tolerance, 1), std::min(MaxDepth, kMaxCurveDepth), 0);
    LineTo(X, Y, V0, V1, V2, V3, V4, V5);
}

void TKelvoVectorCanvas::Ellipse(int32_t CX, int32_t CY, int32_t RX, int32_t RY, int32_t Steps, const int32_t A[6],
                                 const int32_t B[6]) {
    if (Steps < 1)
        return;
    const float step = float(kPi / (long double)(float(Steps) * 0.5f));
    float mid[6], radius[6];
    for (int k = 0; k < 6; ++k) {
        mid[k] = float(int64_t(A[k]) + B[k]) * 0.5f;
        radius[k] = float(int64_t(B[k]) - A[k]) * 0.5f;
    }
    for (int32_t i = 0; i <= Steps; ++i) {
        const float angle = float(i) * step;
        const long double c = std::cos((long double)angle), s = std::sin((long double)angle);
        const int32_t x = TruncSingle(float(CX + RX * c)), y = TruncSingle(float(CY + RY * s));
        int32_t v[6] = {};
        if (HandleUDD)
            for (int k = 0; k < 6; ++k)
                v[k] = TruncSingle(float(mid[k] + radius[k] * ((k & 1) ? s : c)));
        if (i == 0)
            MoveTo(x, y, v[0], v[1], v[2], v[3], v[4], v[5]);
        else
            LineTo(x, y, v[0], v[1], v[2], v[3], v[4], v[5]);
    }
}

void TKelvoVectorCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const int32_t A[6],
                                   const int32_t B[6]) {
    MoveTo(X1, Y1, A[0], A[1], A[2], A[3], A[4], A[5]);
    LineTo(X2, Y1, B[0], A[1], B[2], A[3], B[4], A[5]);
    LineTo(X2, Y2, B[0], B[1], B[2], B[3], B[4], B[5]);
    LineTo(X1, Y2, A[0], B[1], A[2], B[3], A[4], B[5]);
    LineTo(X1, Y1, A[0], A[1], A[2], A[3], A[4], A[5]);
}

void TKelvoVectorCanvas::Polygon(const TKelvoVectorCanvasPoints& Points) {
    for (size_t i = 0; i < Points.size(); ++i) {
        const TKelvoVectorCanvasPoint& p = Points[i];
        if (i == 0)
            MoveTo(p.x, p.y, p.V0, p.V1, p.V2, p.V3, p.V4, p.V5);
        else
            LineTo(p.x, p.y, p.V0, p.V1, p.V2, p.V3, p.V4, p.V5);
    }
}

void TKelvoVectorCanvas::PolyPolygon(const TKelvoVectorCanvasPolygonPoints& Polygons) {
    for (const TKelvoVectorCanvasPoints& p : Polygons)
        Polygon(p);
}

void TKelvoVectorCanvas::ClosePath() {
    FlushLinePath();
    CloseFillPath();
}

// ---- fill-path front end ----

void TKelvoVectorCanvas::RecordCommand(TKelvoVectorCanvasCommandType Type, int32_t X, int32_t Y, const int32_t V[6]) {
    if (!Recording || CurrentShape == DefaultShape.get())
        return;
    TKelvoVectorCanvasCommand& c = CurrentShape->Commands.Add();
    c.Type = Type;
    c.x = X;
    c.y = Y;
    std::memcpy(c.V, V, sizeof c.V);
}

void TKelvoVectorCanvas::FillMoveTo(int32_t X, int32_t Y, const int32_t V[6]) {
    CloseFillPath();
    RecordCommand(kvcctMOVETO, X, Y, V);
    const int32_t rawX = X, rawY = Y;
    const TFarImage far = MapPathPoint(X, Y);
    RasterMoveTo(rawX, rawY, X, Y, V, far);
}

void TKelvoVectorCanvas::FillLineTo(int32_t X, int32_t Y, const int32_t V[6]) {
    if (!SubpathOpen)
        ReopenSubpath();
    if (Recording)
        RecordCommand(kvcctLINETO, X, Y, V);
    const int32_t rawX = X, rawY = Y;
    const TFarImage far = MapPathPoint(X, Y);
    RasterLineTo(rawX, rawY, X, Y, V, far);
}

// The point through the matrix, x tripled in the sub-pixel modes. Where that saturates the 32-bit range, the exact
// image is kept beside the point, now clamped to the range: saturating each point alone would move the lines
// through it, and so whatever of them crosses the canvas.
TKelvoVectorCanvas::TFarImage TKelvoVectorCanvas::MapPathPoint(int32_t& X, int32_t& Y) const {
    const double ux = X, uy = Y;
    TransformPathPoint(Matrix, X, Y);
    const bool tripled = RenderingMode == kvcrmRGB || RenderingMode == kvcrmBGR;
    if (tripled)
        X = SaturateTriple(X);
    if (X != INT32_MAX && X != INT32_MIN && Y != INT32_MAX && Y != INT32_MIN)
        return {};
    const TKelvoVectorCanvasMatrix& m = Matrix;
    const double x = (ux * m.m0 + uy * m.m2 + m.m4) * (tripled ? 3 : 1), y = ux * m.m1 + uy * m.m3 + m.m5;
    if (!std::isfinite(x) || !std::isfinite(y))
        return {};
    X = int32_t(std::clamp(std::nearbyint(x), double(INT32_MIN), double(INT32_MAX)));
    Y = int32_t(std::clamp(std::nearbyint(y), double(INT32_MIN), double(INT32_MAX)));
    return {true, x, y};
}

void TKelvoVectorCanvas::FillRasterPoint(TKelvoVectorCanvasCommandType Type, int32_t RawX, int32_t RawY, int32_t X,
                                         int32_t Y, const int32_t V[6]) {
    if (Type == kvcctMOVETO) {
        CloseFillPath();
        RasterMoveTo(RawX, RawY, X, Y, V, {});
    } else {
        if (!SubpathOpen)
            ReopenSubpath();
        RasterLineTo(RawX, RawY, X, Y, V, {});
    }
}

void TKelvoVectorCanvas::RasterMoveTo(int32_t RawX, int32_t RawY, int32_t X, int32_t Y, const int32_t V[6],
                                      const TFarImage& Far) {
    RawCurX = RawStartX = RawX;
    RawCurY = RawStartY = RawY;
    StartSubpath(X / 256, Y / 256);
    CurX = StartX = LastX = X;
    CurY = StartY = LastY = Y;
    CurFar = StartFar = Far;
    std::memcpy(CurValues, V, sizeof CurValues);
    std::memcpy(StartValues, V, sizeof StartValues);
}

void TKelvoVectorCanvas::ReopenSubpath() {
    // Without an open subpath the line would start in whatever cell the last one left behind, and nothing would
    // close it: open one at the current point instead.
    const int32_t start[6] = {CurValues[0], CurValues[1], CurValues[2], CurValues[3], CurValues[4], CurValues[5]};
    RecordCommand(kvcctMOVETO, RawCurX, RawCurY, start);
    StartSubpath(CurX / 256, CurY / 256);
    StartX = CurX;
    StartY = CurY;
    StartFar = CurFar;
    RawStartX = RawCurX;
    RawStartY = RawCurY;
    std::memcpy(StartValues, start, sizeof StartValues);
}

void TKelvoVectorCanvas::RasterLineTo(int32_t RawX, int32_t RawY, int32_t X, int32_t Y, const int32_t V[6],
                                      const TFarImage& Far) {
    RawCurX = RawX;
    RawCurY = RawY;
    if (Far.Far || CurFar.Far)
        RenderClampedLine(X, Y, V, Far);
    else
        RenderLine(X, Y, V);
    CurFar = Far;
    LastX = X;
    LastY = Y;
}

// The line from the current point to (X, Y), one end or both mapped beyond the 32-bit range, as its image under
// clamping to the range: pieces beyond a side run along it, between the points where the line crosses the sides'
// lines. Clamping moves no point within the range, and moves every other one without crossing the range's inside,
// so every pixel there is wound around as by the exact line. Values follow the pieces' ends along the line.
void TKelvoVectorCanvas::RenderClampedLine(int32_t X, int32_t Y, const int32_t V[6], const TFarImage& Far) {
    const double px = CurFar.Far ? CurFar.X : CurX, py = CurFar.Far ? CurFar.Y : CurY;
    const double qx = Far.Far ? Far.X : X, qy = Far.Far ? Far.Y : Y;
    int32_t from[6];
    std::memcpy(from, CurValues, sizeof from);
    // The crossings in order along the line: at most one per side.
    std::array<double, 4> cuts;
    size_t count = 0;
    auto insert = [&](double T) {
        size_t i = count++;
        for (; i > 0 && cuts[i - 1] > T; --i)
            cuts[i] = cuts[i - 1];
        cuts[i] = T;
    };
    for (const double bound : {double(INT32_MIN), double(INT32_MAX)}) {
        if ((px - bound) * (qx - bound) < 0)
            insert((bound - px) / (qx - px));
        if ((py - bound) * (qy - bound) < 0)
            insert((bound - py) / (qy - py));
    }
    for (size_t i = 0; i < count; ++i) {
        const double t = cuts[i];
        auto clamped = [](double C) {
            return int32_t(std::clamp(std::nearbyint(C), double(INT32_MIN), double(INT32_MAX)));
        };
        int32_t v[6];
        for (int k = 0; k < 6; ++k)
            v[k] = int32_t(from[k] + int64_t(double(int64_t(V[k]) - from[k]) * t));
        RenderLine(clamped(px + (qx - px) * t), clamped(py + (qy - py) * t), v);
    }
    RenderLine(X, Y, V);
}

void TKelvoVectorCanvas::FillCommands(const TKelvoVectorCanvasList<TKelvoVectorCanvasCommand>& List, int32_t From,
                                      int32_t To) {
    for (int32_t i = From; i < To; ++i) {
        const TKelvoVectorCanvasCommand& c = List[i];
        if (c.Type == kvcctMOVETO)
            FillMoveTo(c.x, c.y, c.V);
        else
            FillLineTo(c.x, c.y, c.V);
    }
}

void TKelvoVectorCanvas::CloseFillPath() {
    if (!SubpathOpen)
        return;
    SubpathOpen = false;
    if (LastX != StartX || LastY != StartY) {
        const int32_t v[6] = {StartValues[0], StartValues[1], StartValues[2],
                              StartValues[3], StartValues[4], StartValues[5]};
        if (CurFar.Far || StartFar.Far)
            RenderClampedLine(StartX, StartY, v, StartFar);
        else
            RenderLine(StartX, StartY, v);
        CurFar = StartFar;
        LastX = CurX = StartX;
        LastY = CurY = StartY;
        RawCurX = RawStartX;
        RawCurY = RawStartY;
        std::memcpy(CurValues, v, sizeof CurValues);
    }
    // The cell is recorded now; clearing what was recorded keeps a later line from counting it again.
    RecordCell();
    CellArea = 0;
    CellCover = 0;
}

void TKelvoVectorCanvas::AddLinePoint(int32_t X, int32_t Y, const int32_t V[6]) {
    TKelvoVectorCanvasLinePoint& p = LinePoints.Add();
    p.x = X;
    p.y = Y;
    p.Length = 0;
    std::memcpy(p.V, V, sizeof p.V);
}

void TKelvoVectorCanvas::FlushLinePath() {
    if (FlushingLines)
        return;
    FlushingLines = true;
    if (LinePoints.Count > 0) {
        // A lone point draws nothing, dashed or not.
        const bool record =
            Recording && CurrentShape != DefaultShape.get() && !LinePattern.empty() && LinePoints.Count > 1;
        if (record) {
            TKelvoVectorCanvasDashedStroke& s = CurrentShape->DashedStrokes.emplace_back();
            s.At = CurrentShape->Commands.Count;
            s.Points.reserve(size_t(LinePoints.Count));
            for (int32_t i = 0; i < LinePoints.Count; ++i) {
                const TKelvoVectorCanvasLinePoint& p = LinePoints[i];
                s.Points.push_back({p.x, p.y, p.V[0], p.V[1], p.V[2], p.V[3], p.V[4], p.V[5]});
            }
            s.Pattern = LinePattern;
            s.PatternStep = LinePatternStep;
            s.PatternVertices = LinePatternVertices;
            s.Values = HandleUDD;
            s.LineWidth = LineWidth;
            s.Cap = LineCapMode;
            s.Join = LineJoinMode;
            s.InnerJoin = LineInnerJoinMode;
            // The dashes are rasterised into the recording now, for a Render while recording and for a DrawShape
            // under the same size and matrix, but not kept as commands.
            Recording = false;
        }
        StrokeLinePoints();
        if (record)
            Recording = true;
    }
    LinePoints.Count = 0;
    FlushingLines = false;
}

int32_t TKelvoVectorCanvas::InterpolateValue(int32_t T, int32_t VA, int32_t VB, int32_t TA, int32_t TB) const {
    if (!HandleUDD)
        return 0;
    // Equal ends are the common case (a value left at zero), and need no division.
    if (TA == TB || VA == VB)
        return VA;
    // Outside [TA, TB] the result is clamped to VA or VB anyway, so T is clamped first; then the quotient lies
    // between 0 and VB - VA. Each difference is a signed 33-bit number, whose magnitude is below 2^32, so the
    // product of two magnitudes fits 64 unsigned bits.
    const int64_t span = int64_t(TB) - TA;
    int64_t along = std::clamp<int64_t>(int64_t(T) - TA, std::min<int64_t>(span, 0), std::max<int64_t>(span, 0));
    // Truncation toward zero of (VB - VA) * along / span: magnitudes first, the sign after. Along and span share
    // their sign, so the step follows VB - VA whichever way T runs.
    const bool negative = (int64_t(VB) - VA) < 0 && along != 0;
    const int64_t q =
        int64_t(uint64_t(std::abs(int64_t(VB) - VA)) * uint64_t(std::abs(along)) / uint64_t(std::abs(span)));
    return int32_t(VA + (negative ? -q : q));
}

void TKelvoVectorCanvas::PrepareScanLines() {
    std::vector<TKelvoVectorCanvasScanLine>& lines = CurrentShape->ScanLines;
    if (lines.size() != size_t(std::max(Height, 0))) {
        lines.clear();
        lines.resize(size_t(std::max(Height, 0)));
        CurrentShape->RowCells.assign(lines.size(), TKelvoVectorCanvasRowCells());
        CurrentShape->LeftCover.assign(lines.size(), 0);
        CurrentShape->LeftCovered = false;
        CurrentShape->DenseIndex.clear();
        // The rows are gone, so is everything rasterised into them.
        CurrentShape->SpanCount = CurrentShape->UDDCellCount = 0;
        CurrentShape->Cells.Count = 0;
        CurrentShape->SharedRows.Clear();
        CurrentShape->UDDLines.Count = 0; // kept for the old rows only (see RenderLine)
        CurrentShape->Dirty = {};
        CurrentShape->Drawn = {};
        CurrentShape->RefreshQuickRows();
    }
}

void TKelvoVectorCanvas::ClearShapeRaster(const TKelvoVectorCanvasRowRange* Rows) {
    TKelvoVectorCanvasShape& s = *CurrentShape;
    // Cells and spans lie only in the rows a render touched; value cells may lie anywhere.
    size_t first = 0, end = s.ScanLines.size();
    if (Rows && s.UDDCellCount == 0) {
        first = Rows->None ? 0 : std::min(size_t(std::max(Rows->First, 0)), end);
        end = Rows->None ? 0 : std::min(size_t(std::max(Rows->Last, -1) + 1), end);
    }
    // The counts sum the rows' own: without spans or value cells no row's lists need emptying, and a render drawn
    // straight from the sweep leaves none.
    const bool lists = s.SpanCount != 0 || s.UDDCellCount != 0;
    s.SpanCount = s.UDDCellCount = 0;
    StoredCells += s.Cells.Count + int64_t(s.SharedRows.Cells.size());
    s.Cells.Count = 0;
    s.SharedRows.Clear();
    s.Weighted = false;
    s.Weight = 256;
    s.RefreshQuickRows();
    s.UDDLines.Count = 0;
    s.DenseIndex.clear();
    for (size_t r = first; r < end; ++r)
        s.RowCells[r] = TKelvoVectorCanvasRowCells();
    if (s.LeftCovered)
        std::fill(s.LeftCover.begin() + ptrdiff_t(first), s.LeftCover.begin() + ptrdiff_t(end), 0);
    s.LeftCovered = false;
    if (lists)
        for (size_t r = first; r < end; ++r) {
            TKelvoVectorCanvasScanLine& line = s.ScanLines[r];
            line.Spans.Count = 0;
            line.UDDCells.Count = 0;
        }
}

void TKelvoVectorCanvas::ResetRasterState() {
    LinePoints.Count = 0;
    CurrentShape->DraftPolygons.Clear();
    CellX = CellY = -1;
    CellArea = CellCover = 0;
    CurrentShape->Dirty = {};
    SubpathOpen = false;
}

void TKelvoVectorCanvas::ResetRaster() {
    ClearShapeRaster();
    ResetRasterState();
}

// ---- render driver ----

void TKelvoVectorCanvas::Render() {
    PrepareScanLines();
    MatrixInvert(InverseMatrix, Matrix);
    ClosePath();
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    if (Height > 0 && Buffer) {
        if (RenderingMode == kvcrmDRAFT)
            ComputeDraftRowRange();
        // A recording drawn again keeps the rows its spans lie in.
        const bool reuse = shape.SpanCount > 0;
        if (reuse)
            shape.Dirty.Add(shape.Drawn);
        const int32_t first = shape.Dirty.First, last = shape.Dirty.Last;
        const size_t rowWidth = size_t(RowWidth);
        if (RenderingMode == kvcrmRGB || RenderingMode == kvcrmBGR)
            std::memset(&CoverageBuffer[size_t(first) * rowWidth], 0, size_t(last - first + 1) * rowWidth);
        if (HandleUDD && ClearUDDBuffer)
            std::memset(&UDDBuffer[size_t(first) * rowWidth * 7], 0,
                        size_t(last - first + 1) * rowWidth * 7 * sizeof(int32_t));
        if (HandleUDD)
            RenderUDD();
        bool drawn = false;
        if (!reuse) {
            if (RenderingMode == kvcrmDRAFT) {
                DraftFill();
                SortSpans();
                ClipSpans();
                MergeSpans();
            } else if (CurrentShape == DefaultShape.get()) {
                // Nothing keeps the default shape's spans: they are drawn straight from the sweep.
                SweepAndDrawSpans();
                drawn = true;
            } else {
                // Cells are recorded sorted and merged; the sweep leaves its spans sorted, clipped and joined.
                SweepScanLine();
            }
            shape.Drawn = shape.Dirty;
        }
        if (!drawn)
            DrawSpans();
        if (RenderingMode == kvcrmRGB || RenderingMode == kvcrmBGR)
            ResolveSubPixels(RenderingMode == kvcrmRGB);
    }
    const TKelvoVectorCanvasRowRange touched = shape.Dirty;
    ResetRasterState();
    if (CurrentShape == DefaultShape.get())
        ClearShapeRaster(&touched);
}

void TKelvoVectorCanvas::TransformPoint(int32_t& X, int32_t& Y) const {
    const float x = float(int64_t(X) * 256), y = float(int64_t(Y) * 256);
    const TKelvoVectorCanvasMatrix& m = InverseMatrix;
    X = TruncSingle(x * m.m0 + y * m.m2 + m.m4) / 256;
    Y = TruncSingle(x * m.m1 + y * m.m3 + m.m5) / 256;
}

void TKelvoVectorCanvas::TransformPointF(int32_t X, int32_t Y, float& FX, float& FY) const {
    const float x = float(int64_t(X) * 256), y = float(int64_t(Y) * 256);
    const TKelvoVectorCanvasMatrix& m = InverseMatrix;
    FX = (x * m.m0 + y * m.m2 + m.m4) * (1.0f / 256);
    FY = (x * m.m1 + y * m.m3 + m.m5) * (1.0f / 256);
}

void TKelvoVectorCanvas::ResetMatrix() {
    MatrixStack.Count = 0;
    Matrix = TKelvoVectorCanvasMatrix();
}

void TKelvoVectorCanvas::PushMatrix() {
    MatrixStack.Add() = Matrix;
}

void TKelvoVectorCanvas::PopMatrix() {
    if (MatrixStack.Count > 0)
        Matrix = MatrixStack[--MatrixStack.Count];
}

// ---- recorded shapes ----

void TKelvoVectorCanvas::BeginShape() {
    ClosePath();
    ShapeStack.push_back(CurrentShape);
    CurrentShape = new TKelvoVectorCanvasShape();
    PrepareScanLines();
    Recording = true;
}

void TKelvoVectorCanvas::CancelShape() {
    if (!Recording || ShapeStack.empty())
        return;
    ClosePath();
    delete CurrentShape;
    CurrentShape = ShapeStack.back();
    ShapeStack.pop_back();
    Recording = CurrentShape != DefaultShape.get();
    PrepareScanLines();
}

TKelvoVectorCanvasShape* TKelvoVectorCanvas::EndShape() {
    if (!Recording || ShapeStack.empty())
        return nullptr;
    ClosePath();
    TKelvoVectorCanvasShape* shape = CurrentShape;
    SaveSettings(*shape);
    shape->Width = Width;
    shape->Height = Height;
    shape->RenderingMode = RenderingMode;
    shape->Matrix = Matrix;
    CurrentShape = ShapeStack.back();
    ShapeStack.pop_back();
    Recording = CurrentShape != DefaultShape.get();
    PrepareScanLines();
    return shape;
}

void TKelvoVectorCanvas::SaveSettings(TKelvoVectorCanvasShape& To) const {
    To.Gamma = Gamma;
    To.Winding = Winding;
    To.Color = Color;
    To.HandleUDD = HandleUDD;
    To.ClearUDDBuffer = ClearUDDBuffer;
    To.UDDMargin = UDDMargin;
    To.CustomColorHook = CustomColorHook;
    To.CustomColorHookData = CustomColorHookData;
}

void TKelvoVectorCanvas::ApplySettings(const TKelvoVectorCanvasShape& From) {
    SetGamma(From.Gamma);
    SetWinding(From.Winding);
    SetColor(From.Color);
    SetHandleUDD(From.HandleUDD);
    ClearUDDBuffer = From.ClearUDDBuffer;
    UDDMargin = From.UDDMargin;
    CustomColorHook = From.CustomColorHook;
    CustomColorHookData = From.CustomColorHookData;
}

void TKelvoVectorCanvas::DrawShape(TKelvoVectorCanvasShape* Shape) {
    if (!Shape)
        return;
    // The caller's own path stays in the caller's shape, to be drawn by the caller's next Render.
    ClosePath();
    TKelvoVectorCanvasShape* previous = CurrentShape;
    CurrentShape = Shape;
    PrepareScanLines();
    SaveSettings(*DefaultShape);
    ApplySettings(*Shape);
    const bool recording = Recording;
    Recording = false;
    const TKelvoVectorCanvasMatrix& m = Shape->Matrix;
    const bool sameMatrix = !(m.m0 != Matrix.m0 || m.m1 != Matrix.m1 || m.m2 != Matrix.m2 || m.m3 != Matrix.m3 ||
                              m.m4 != Matrix.m4 || m.m5 != Matrix.m5);
    if (Shape->Width != Width || Shape->Height != Height || Shape->RenderingMode != RenderingMode || !sameMatrix ||
        Shape->RasterStale) {
        Shape->RasterStale = false;
        Shape->Width = Width;
        Shape->Height = Height;
        Shape->RenderingMode = RenderingMode;
        Shape->Matrix = Matrix;
        ResetRaster();
        Shape->Drawn = {};
        ReplayShape(*Shape);
    }
    Render();
    Recording = recording;
    ApplySettings(*DefaultShape);
    CurrentShape = previous;
}

void TKelvoVectorCanvas::ReplayShape(const TKelvoVectorCanvasShape& Shape) {
    int32_t done = 0;
    for (const TKelvoVectorCanvasDashedStroke& s : Shape.DashedStrokes) {
        const int32_t at = std::clamp(s.At, done, Shape.Commands.Count);
        FillCommands(Shape.Commands, done, at);
        done = at;
        StrokeRecorded(s);
    }
    FillCommands(Shape.Commands, done, Shape.Commands.Count);
}

// Dashes and strokes a recorded stroke with its own settings, as the flush that recorded it did; the canvas's own
// stroke settings are restored afterwards.
void TKelvoVectorCanvas::StrokeRecorded(const TKelvoVectorCanvasDashedStroke& Stroke) {
    std::string pattern = Stroke.Pattern;
    std::swap(pattern, LinePattern);
    const int32_t step = LinePatternStep, width = LineWidth;
    const bool vertices = LinePatternVertices;
    const TKelvoVectorCanvasLineCapMode cap = LineCapMode;
    const TKelvoVectorCanvasLineJoinMode join = LineJoinMode;
    const TKelvoVectorCanvasLineInnerJoinMode inner = LineInnerJoinMode;
    LinePatternStep = Stroke.PatternStep;
    LinePatternVertices = Stroke.PatternVertices;
    LineWidth = Stroke.LineWidth;
    LineCapMode = Stroke.Cap;
    LineJoinMode = Stroke.Join;
    LineInnerJoinMode = Stroke.InnerJoin;
    LinePoints.Count = 0;
    for (const TKelvoVectorCanvasPoint& p : Stroke.Points) {
        const int32_t v[6] = {p.V0, p.V1, p.V2, p.V3, p.V4, p.V5};
        AddLinePoint(p.x, p.y, Stroke.Values ? v : kZeroValues);
    }
    FlushLinePath();
    std::swap(pattern, LinePattern);
    LinePatternStep = step;
    LinePatternVertices = vertices;
    LineWidth = width;
    LineCapMode = cap;
    LineJoinMode = join;
    LineInnerJoinMode = inner;
}

const int32_t* TKelvoVectorCanvas::GetUDDEntry(int32_t Column, int32_t Row) const {
    if (!UDDBuffer || Column < 0 || Column >= RowWidth || Row < 0 || Row >= Height)
        return nullptr;
    return &UDDBuffer[(size_t(Row) * size_t(RowWidth) + size_t(Column)) * 7];
}
