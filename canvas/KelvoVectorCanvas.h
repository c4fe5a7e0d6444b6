#pragma once

// The vector canvas and outline-font engine: path input, anti-aliased rasterising, stroking and TrueType fonts.
// Users include this header only; the pieces below are split out to keep each file about one subject.

#include "canvas/KelvoVectorCanvasHelpers.h"
#include "canvas/KelvoVectorCanvasTrueType.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// TKelvoVectorCanvas: an off-screen canvas of Width x Height 32-bit ARGB pixels (0xAARRGGBB, rows top-down).
//
// A caller sizes it (SetSize), picks colour, fill rule and rendering mode, feeds a path in 24.8 fixed point (256 =
// one pixel) through MoveTo / LineTo / curves / shapes, and calls Render, which closes the path, rasterises it and
// blends it into Buffer. Every vertex carries six user values; with HandleUDD they are interpolated over the filled
// area and handed to CustomColorHook per pixel. A row's value cells beyond its columns -1 .. RowWidth stay out of its
// sort: of each side only the nearest (of one column the latest added) joins the sorted row, at its end, twice when
// the side holds more than one. So which of two cells sharing a column within the row stays depends on the cells
// there, not on what lies beyond the canvas; values change only where a path reaches beyond the columns.
//
// Rendering modes: kvcrmDRAFT fills whole pixels without anti-aliasing; kvcrmCOLORINTENSITY blends Color with the
// anti-aliased coverage (through the gamma table) as weight, so even full coverage blends with weight 254;
// kvcrmRGB / kvcrmBGR rasterise three sub-pixel columns per pixel, filter them and resolve each pixel channel by
// channel.
//
// Coordinates become pixel indices by division with truncation toward zero, so content up to one pixel left of or
// above the canvas lands in column or row 0. Points outside the canvas are accepted and clipped.
//
// Recorded shapes: between BeginShape and EndShape the path goes into a new TKelvoVectorCanvasShape (its commands,
// its own rasterisation and the paint settings at EndShape); DrawShape draws it again with those settings and the
// canvas's current size, mode and matrix, reusing its spans when none of these changed. Shapes returned by EndShape
// belong to the caller, who deletes them; the canvas must outlive its use of them.
//
// Failures: SetSize rejects non-positive sizes and sizes whose buffers would overflow (returns false, nothing
// changes); Render without rows or without a buffer consumes the path and draws nothing. Memory exhaustion
// propagates as std::bad_alloc. Stroked paths (kvcsmLINE) are collected here and handed to the stroker.
//
// Dashed strokes: a pattern whose period is a pixel or more on the canvas (measured between neighbouring dashes'
// ends, under the current Matrix, on every segment of the polyline) is cut into dashes, each stroked on its own.
// A finer one is drawn as what the eye sees of it: the undashed line, every pixel of its coverage scaled by the
// pattern's ink share, which counts each dash with what its caps add beyond its ends (a round cap by its area) and
// is at most 1. Its cost is the undashed line's. The scaling applies to the stroke's own outline before the fill
// rule, while it is summed with the rest of the path: under the non-zero rule a fill or a full-weight stroke
// beneath it in the same Render stays fully covered, and where the line crosses itself (where its dashes would
// cross) the shares add up to at most full coverage; under the even-odd rule the weighted windings fold as whole
// ones do. kvcrmDRAFT, which has no coverage to scale, walks a fine pattern at a period of about a pixel instead.
// One coarse case is drawn the same way: a LinePatternStep of 5 or more under a half width of at least 16 x the
// pattern's length x LinePatternStep x (LinePatternStep - 1) units (8,160 pixels for "x " at a step of a pixel), which
// sweeps each dash, turned by the rounding of its ends, over 16 periods of its neighbours. Nothing else, and nothing
// about the path's length or the canvas, decides it: a pattern of a pixel or more is otherwise always its dashes.
//
// Cost: a fill costs its edges plus the rows they cross on the canvas. A dashed stroke walks only the pattern
// periods within its reach of the canvas under the current Matrix and size (the dashes beyond are replaced by
// fewer, longer ones that draw nothing on it). Beside the canvas it also walks, in the sub-pixel modes, the dashes
// that may touch rows nothing has touched yet (unless their outline lies wholly beyond the coordinate range, where
// the cut drops it), and in every mode but the draft one those whose caps or joins may end less than a pixel above
// the canvas, whose lines the rows' truncation extends into the top row, when those lines so extended may come
// near the canvas's columns: less than 256 times a line's width across them. With HandleUDD it also walks the
// dashes beside the canvas that may hold the value cell of a row nearest the canvas, which anchors the row's values
// between it and the canvas, except those that the dashes nearer the canvas stand for; a row whose outlines beside
// the canvas are met only farther away than 32 times the canvas's width and height is left to the canvas's reach,
// and its values may then differ from those of a walk of every dash, as they may in kvcrmDRAFT, whose value rows
// follow every point of the path. So a stroke
// flushed and then rendered after SetSize has widened the canvas may miss dashes beyond the old size; what lands on
// the canvas does not depend on its size. A recording
// keeps a dashed stroke as its polyline and dashes it again whenever DrawShape rasterises the shape anew, so it
// costs what its input costs and draws what a direct render under the same Matrix and size draws.

enum TKelvoVectorCanvasRenderingMode : uint8_t { kvcrmDRAFT, kvcrmCOLORINTENSITY, kvcrmRGB, kvcrmBGR };
enum TKelvoVectorCanvasStyleMode : uint8_t { kvcsmFILL, kvcsmLINE };
enum TKelvoVectorCanvasLineCapMode : uint8_t { kvclcmBUTT, kvclcmSQUARE, kvclcmROUND };
enum TKelvoVectorCanvasLineJoinMode : uint8_t {
    kvcljmBEVEL,
    kvcljmROUND,
    kvcljmMITER,
    kvcljmMITERREVERT,
    kvcljmMITERROUND
};
// Inner joins, on the side of the outline that turns inward: kvclijmBEVEL (the default) and kvclijmMITER go
// straight from the one segment's offset point to the other's (or to their miter point), so a turn onto a segment
// shorter than the half width cuts a notch into the band of the segment before it. kvclijmJAG and kvclijmROUND run
// the side through the vertex there and keep the band (under the non-zero rule; under the even-odd rule the arc of
// kvclijmROUND folds back over it).
enum TKelvoVectorCanvasLineInnerJoinMode : uint8_t { kvclijmBEVEL, kvclijmMITER, kvclijmJAG, kvclijmROUND };
enum TKelvoVectorCanvasCommandType : uint8_t { kvcctMOVETO, kvcctLINETO };

// Returns the ARGB colour of pixel (X, Y); V0..V5 are the values interpolated there (0 without HandleUDD).
using TKelvoVectorCanvasCustomColorHook = uint32_t (*)(void* Data, int32_t X, int32_t Y, int32_t V0, int32_t V1,
                                                       int32_t V2, int32_t V3, int32_t V4, int32_t V5);

// A list that keeps a used count beside its storage; storage grows in steps of 256 entries and never shrinks, so
// records are reused by later renders.
template <typename T, typename V = std::vector<T>> struct TKelvoVectorCanvasList {
    V Items;
    int32_t Count = 0;

    T& Add() {
        if (size_t(Count) >= Items.size())
            Items.resize((size_t(Count) + 257) & ~size_t(255));
        return Items[size_t(Count++)];
    }
    T& operator[](int32_t Index) { return Items[size_t(Index)]; }
    const T& operator[](int32_t Index) const { return Items[size_t(Index)]; }
};

using TKelvoVectorCanvasPoints = std::vector<TKelvoVectorCanvasPoint>;
using TKelvoVectorCanvasPolygonPoints = std::vector<TKelvoVectorCanvasPoints>;

struct TKelvoVectorCanvasLinePoint {
    int32_t x, y;
    int64_t Length; // of the segment to the next point: up to 2^32.5 units
    int32_t V[6];
    // The stroker's half-width step along the segment to the next point, worked out once per stroke, and the miter
    // point of the side it is walking at this point, worked out ahead of the joins.
    int64_t Dx, Dy;
    float MiterX, MiterY, MiterSquared;
    bool MiterFound;
};
struct TKelvoVectorCanvasCommand {
    TKelvoVectorCanvasCommandType Type;
    int32_t x, y;
    int32_t V[6];
};
struct TKelvoVectorCanvasPolyPoint {
    int32_t x, y;
};
// The whole-pixel subpaths of kvcrmDRAFT: the points of them all in one list, each subpath the run from its start
// to the next one's. Storage follows the points held: a dashed stroke's thousands of tiny contours reserve no room
// of their own.
struct TKelvoVectorCanvasPolyPoints {
    TKelvoVectorCanvasList<TKelvoVectorCanvasPolyPoint> Points;
    TKelvoVectorCanvasList<int32_t> Starts; // the index in Points of each subpath's first point

    // The draft fill pairs a row's edges by the middle of the columns each covers there, so an edge reaching the
    // canvas pairs with edges as far beside it as half its run of columns in one row: WidestRun bounds that run, in
    // pixels, over the edges of the points up to ScannedPoints (see ScanWidestRun).
    int32_t ScannedPoints = 0, ScannedPolygon = 0;
    int64_t WidestRun = 0;

    int32_t Count() const { return Starts.Count; }
    int32_t Begin(int32_t Polygon) const { return Starts[Polygon]; }
    int32_t End(int32_t Polygon) const { return Polygon + 1 < Starts.Count ? Starts[Polygon + 1] : Points.Count; }
    void Clear() { Points.Count = Starts.Count = ScannedPoints = ScannedPolygon = 0, WidestRun = 0; }
    void StartPolygon(int32_t X, int32_t Y) {
        Starts.Add() = Points.Count;
        Points.Add() = {X, Y};
    }
    // Continues the last subpath, or opens one when there is none yet.
    void AddPoint(int32_t X, int32_t Y) {
        if (Starts.Count == 0)
            Starts.Add() = Points.Count;
        Points.Add() = {X, Y};
    }
    // WidestRun over every subpath added so far, each closed as the draft fill closes it; a point is scanned once,
    // so a walk of the subpaths costs what they hold. The last one's closing edge counts while it is open too.
    int64_t ScanWidestRun() {
        const auto run = [](const TKelvoVectorCanvasPolyPoint& A, const TKelvoVectorCanvasPolyPoint& B) {
            const int64_t dx = std::abs(int64_t(B.x) - A.x), dy = std::abs(int64_t(B.y) - A.y);
            return dy == 0 ? int64_t(0) : std::min(dx, dx / dy + 2);
        };
        for (int32_t j = ScannedPoints; j < Points.Count; ++j) {
            for (; ScannedPolygon + 1 < Starts.Count && Starts[ScannedPolygon + 1] <= j; ++ScannedPolygon)
                WidestRun =
                    std::max(WidestRun, run(Points[Starts[ScannedPolygon + 1] - 1], Points[Starts[ScannedPolygon]]));
            if (j > Starts[ScannedPolygon])
                WidestRun = std::max(WidestRun, run(Points[j - 1], Points[j]));
        }
        ScannedPoints = Points.Count;
        if (Points.Count > 0)
            WidestRun = std::max(WidestRun, run(Points[Points.Count - 1], Points[Starts[ScannedPolygon]]));
        return WidestRun;
    }
    size_t ReservedBytes() const {
        return Points.Items.capacity() * sizeof(TKelvoVectorCanvasPolyPoint) +
               Starts.Items.capacity() * sizeof(int32_t);
    }
};

// A grid cell of the anti-aliasing rasteriser (see KelvoVectorCanvasRasterizer.cpp): column, accumulated cover and
// twice the accumulated area, both in 1/256 pixel units, or in 1/65536 of those once the shape holds weighted
// outlines (see TKelvoVectorCanvasShape::Weighted).
struct TKelvoVectorCanvasCell {
    int32_t x;
    int32_t Next; // the row's next cell to the right, -1 for none
    int64_t Cover;
    int64_t Area;
};
struct TKelvoVectorCanvasSpan {
    int32_t x, Length, Coverage;
};

// The storage of the rasteriser's cells, as much of a vector as the cell list uses: grown with realloc, which moves
// a large block by remapping its pages instead of copying them into fresh ones, and never cleared, every cell being
// written before it is read. A path of a million cells, drawn the first time, spent most of its time moving and
// clearing the vector it had.
class TKelvoVectorCanvasCellStore {
public:
    TKelvoVectorCanvasCellStore() = default;
    TKelvoVectorCanvasCellStore(const TKelvoVectorCanvasCellStore& Other) { *this = Other; }
    TKelvoVectorCanvasCellStore& operator=(const TKelvoVectorCanvasCellStore& Other);
    ~TKelvoVectorCanvasCellStore();
    TKelvoVectorCanvasCell* data() { return items_; }
    const TKelvoVectorCanvasCell* data() const { return items_; }
    TKelvoVectorCanvasCell* end() { return items_ + size_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    TKelvoVectorCanvasCell& operator[](size_t Index) { return items_[Index]; }
    const TKelvoVectorCanvasCell& operator[](size_t Index) const { return items_[Index]; }
    void reserve(size_t Count);
    void resize(size_t Count) {
        if (Count > capacity_)
            reserve(Count);
        size_ = Count;
    }

private:
    TKelvoVectorCanvasCell* items_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};
struct TKelvoVectorCanvasUDDLine {
    int32_t x0, x1, y0, y1;
    int32_t V[6][2]; // start and end of each value
};
struct TKelvoVectorCanvasUDDCell {
    int32_t x;
    int32_t V[6];
};
// Where a row's linked cells start: the leftmost cell, the one recorded last and the one left of that, where the
// next search starts. Kept apart from the scan lines, in an array of their own, because a walk touches them at
// every row it enters, and small records keep a whole shape's worth of them in the nearest cache.
// A row crossed by many edges in no order keeps its cells unordered instead, each column's cell found through an
// index by column (Dense: where the row's index starts in the shape's DenseIndex, -1 while the row is ordered; its
// LastCell is then -1, which sends every store to the index), and is put in column order once, before the sweep.
struct TKelvoVectorCanvasRowCells {
    int32_t FirstCell = -1, LastCell = -1, LastPrevious = -1, Dense = -1;
};
struct TKelvoVectorCanvasScanLine {
    TKelvoVectorCanvasList<TKelvoVectorCanvasSpan> Spans;
    TKelvoVectorCanvasList<TKelvoVectorCanvasUDDCell> UDDCells;
};

// Rows [First, Last] touched by a path; None while nothing was touched (the range then reads 0..0).
struct TKelvoVectorCanvasRowRange {
    int32_t First = 0, Last = 0;
    bool None = true;
    void Add(int32_t Row) {
        if (None) {
            First = Last = Row;
            None = false;
        } else if (Row < First) {
            First = Row;
        } else if (Row > Last) {
            Last = Row;
        }
    }
    void Add(const TKelvoVectorCanvasRowRange& Other) {
        if (!Other.None) {
            Add(Other.First);
            Add(Other.Last);
        }
    }
};

// A dashed stroke flushed while a shape was recorded: its polyline with the settings that dash and stroke it. The
// shape keeps this instead of the outline, whose dashes could outnumber the points by any factor, and dashes it
// again whenever it rasterises its commands, with the bound of a direct render on the canvas it is drawn on.
struct TKelvoVectorCanvasDashedStroke {
    int32_t At = 0; // the number of commands recorded before it
    std::vector<TKelvoVectorCanvasPoint> Points;
    std::string Pattern;
    int32_t PatternStep = 256;
    bool PatternVertices = false;
    bool Values = false; // HandleUDD when it was flushed: the outline carried the points' values
    int32_t LineWidth = 256;
    TKelvoVectorCanvasLineCapMode Cap = kvclcmBUTT;
    TKelvoVectorCanvasLineJoinMode Join = kvcljmBEVEL;
    TKelvoVectorCanvasLineInnerJoinMode InnerJoin = kvclijmBEVEL;
};

// Whole rows First .. Last that vertical lines cross from top to bottom, as the dashes of a level line under a
// matrix without a turn do: their sums are the same in every such row, so they are kept once here rather than as a
// cell in each row, and a row holding nothing else is swept once for every left cover it starts with (see the
// rasteriser). The canvas's own shape only, unweighted when the first line comes; emptied with its cells.
struct TKelvoVectorCanvasSharedRows {
    int32_t First = 0, Last = -1; // none while Last < First
    int64_t LeftCover = 0;        // of the lines left of the row
    // Within the row's columns, in the order added; in column order, each column once and linked, for the sweep.
    std::vector<TKelvoVectorCanvasCell> Cells;
    // The spans of the last row swept from these cells alone, and the left cover it started with.
    std::vector<TKelvoVectorCanvasSpan> Spans;
    int64_t SpansCover = 0;
    bool SpansKept = false;
    bool Active() const { return First <= Last; }
    void Clear() {
        First = 0;
        Last = -1;
        LeftCover = 0;
        Cells.clear();
        SpansKept = false;
    }
};

class TKelvoVectorCanvasShape {
public:
    virtual ~TKelvoVectorCanvasShape() = default;

    TKelvoVectorCanvasList<TKelvoVectorCanvasCommand> Commands; // recorded shapes only
    std::vector<TKelvoVectorCanvasDashedStroke> DashedStrokes;  // in the order recorded, among the commands
    // Every cell of the path; each row links its own cells in column order.
    TKelvoVectorCanvasList<TKelvoVectorCanvasCell, TKelvoVectorCanvasCellStore> Cells;
    int32_t SpanCount = 0, UDDCellCount = 0;
    TKelvoVectorCanvasList<TKelvoVectorCanvasUDDLine> UDDLines;
    std::vector<TKelvoVectorCanvasScanLine> ScanLines; // one per canvas row
    std::vector<TKelvoVectorCanvasRowCells> RowCells;  // one per canvas row, sized with ScanLines
    // The column indexes of unordered rows: DenseWidth + 2 entries per row (columns -1 .. DenseWidth), the cell of
    // each column or -1. Emptied when the rows are put in order.
    std::vector<int32_t> DenseIndex;
    int32_t DenseWidth = 0;
    int32_t CellWidth = 0; // the row width of the cells being recorded
    // Beyond the row's sides only a line's cover counts, and only left of it: each row keeps the cover of what lies
    // left of column 0 here instead of in a cell, and what lies right of the row is not kept at all (the sweep runs
    // the row's last gap to its end). Off (for tests): collapsed cells at columns -1 and CellWidth, the plain rule.
    std::vector<int64_t> LeftCover; // one per canvas row, sized with ScanLines
    bool LeftCovered = false;       // false while every row's LeftCover is 0: a shape within the sides reads none
    bool CollapseSides = true;
    TKelvoVectorCanvasSharedRows SharedRows;
    TKelvoVectorCanvasPolyPoints DraftPolygons; // whole-pixel subpaths of kvcrmDRAFT
    // Rows the path being rasterised has touched, and the rows its spans were last drawn in (so that a reused
    // recording is drawn whole).
    TKelvoVectorCanvasRowRange Dirty, Drawn;
    // Set once an outline of less than full weight (a dash pattern finer than a pixel, drawn as its line at the
    // pattern's ink share) entered the cells: every cell's sums are then kept multiplied by their outline's weight
    // out of 256, Weight being that of the outline being rasterised, and the sweep divides the 256 out again. A
    // shape without such outlines keeps its sums unmultiplied.
    bool Weighted = false;
    int32_t Weight = 256;
    // The canvas's own shape, whose cells are emptied whenever Dirty is: every row holding cells lies within Dirty.
    bool Direct = false;
    // The rows where a cell is stored the quick way, which adds a row to Dirty only with its first cell and keeps
    // the sums unweighted: all of them for the canvas's own shape while unweighted, none otherwise or under the
    // plain rule (CollapseSides off). Kept by RefreshQuickRows whenever the rows or those settings change.
    uint64_t QuickRows = 0;
    void RefreshQuickRows() { QuickRows = Direct && !Weighted && CollapseSides ? RowCells.size() : 0; }
    void SetCollapseSides(bool On) {
        if (CollapseSides != On) {
            CollapseSides = On;
            RefreshQuickRows();
        }
    }

    // Settings recorded by EndShape and applied by DrawShape.
    float Gamma = 1;
    bool Winding = false;
    uint32_t Color = 0;
    bool HandleUDD = false, ClearUDDBuffer = false;
    int32_t UDDMargin = 4;
    TKelvoVectorCanvasCustomColorHook CustomColorHook = nullptr;
    void* CustomColorHookData = nullptr;
    int32_t Width = 0, Height = 0;
    TKelvoVectorCanvasRenderingMode RenderingMode = kvcrmDRAFT;
    TKelvoVectorCanvasMatrix Matrix;
    // The canvas changed size or mode while this shape was being recorded: what it rasterised before belongs to
    // the old size, whatever size it ends at, so the next DrawShape rasterises its commands again.
    bool RasterStale = false;
};

class TKelvoVectorCanvas {
public:
    TKelvoVectorCanvas();
    virtual ~TKelvoVectorCanvas();
    TKelvoVectorCanvas(const TKelvoVectorCanvas&) = delete;
    TKelvoVectorCanvas& operator=(const TKelvoVectorCanvas&) = delete;

    // Reallocates the buffers when anything changed (contents then zero). False, and nothing changed, for a width
    // or height below 1 or above 32768.
    bool SetSize(int32_t W, int32_t H, TKelvoVectorCanvasRenderingMode Mode);
    uint32_t* GetBuffer() const { return Buffer; }
    // P (Width x Height words, or more for later sizes) belongs to the caller from now on: never freed or replaced.
    void SetBuffer(uint32_t* P);

    int32_t GetWidth() const { return Width; }
    int32_t GetHeight() const { return Height; }
    TKelvoVectorCanvasRenderingMode GetRenderingMode() const { return RenderingMode; }
    uint32_t GetColor() const { return Color; }
    bool GetWinding() const { return Winding; }
    TKelvoVectorCanvasStyleMode GetStyleMode() const { return StyleMode; }
    int32_t GetLineWidth() const { return LineWidth; }
    TKelvoVectorCanvasLineCapMode GetLineCapMode() const { return LineCapMode; }
    TKelvoVectorCanvasLineJoinMode GetLineJoinMode() const { return LineJoinMode; }
    TKelvoVectorCanvasLineInnerJoinMode GetLineInnerJoinMode() const { return LineInnerJoinMode; }
    bool GetHandleUDD() const { return HandleUDD; }
    float GetGamma() const { return Gamma; }
    const uint8_t* GetGammaTable() const { return GammaTable; }

    void SetWidth(int32_t W) { SetSize(W, Height, RenderingMode); }
    void SetHeight(int32_t H) { SetSize(Width, H, RenderingMode); }
    void SetRenderingMode(TKelvoVectorCanvasRenderingMode M) { SetSize(Width, Height, M); }
    void SetColor(uint32_t C) { Color = C; }
    // true: non-zero rule; false: even-odd rule.
    void SetWinding(bool W) { Winding = W; }
    void SetStyleMode(TKelvoVectorCanvasStyleMode M) { StyleMode = M; }
    void SetLineWidth(int32_t W) { LineWidth = W == 0 ? 1 : W; }
    void SetLineCapMode(TKelvoVectorCanvasLineCapMode M) { LineCapMode = M; }
    void SetLineJoinMode(TKelvoVectorCanvasLineJoinMode M) { LineJoinMode = M; }
    void SetLineInnerJoinMode(TKelvoVectorCanvasLineInnerJoinMode M) { LineInnerJoinMode = M; }
    void SetHandleUDD(bool H) { HandleUDD = H; }
    // Coverage c maps to 255 (c/255)^G; values of 0 or below (and NaN) leave only coverage 0 in the table.
    void SetGamma(float G);

    // Path input, 24.8 fixed point before Matrix. A LineTo with no subpath open opens one at the current point.
    void MoveTo(int32_t X, int32_t Y, int32_t V0 = 0, int32_t V1 = 0, int32_t V2 = 0, int32_t V3 = 0, int32_t V4 = 0,
                int32_t V5 = 0);
    void LineTo(int32_t X, int32_t Y, int32_t V0 = 0, int32_t V1 = 0, int32_t V2 = 0, int32_t V3 = 0, int32_t V4 = 0,
                int32_t V5 = 0);
    // Flattened by subdivision until the chord midpoint lies within Tolerance (|dx| + |dy|, 1/256 pixel) of the
    // curve midpoint; a Tolerance below 1 counts as 1 and the depth is capped at 16.
    void QuadraticCurveTo(int32_t CX, int32_t CY, int32_t X, int32_t Y, int32_t CV0, int32_t CV1, int32_t CV2,
                          int32_t CV3, int32_t CV4, int32_t CV5, int32_t V0, int32_t V1, int32_t V2, int32_t V3,
                          int32_t V4, int32_t V5, int32_t Tolerance, int32_t MaxDepth);
    void CubicCurveTo(int32_t C1X, int32_t C1Y, int32_t C2X, int32_t C2Y, int32_t X, int32_t Y, int32_t C1V0,
                      int32_t C1V1, int32_t C1V2, int32_t C1V3, int32_t C1V4, int32_t C1V5, int32_t C2V0, int32_t C2V1,
                      int32_t C2V2, int32_t C2V3, int32_t C2V4, int32_t C2V5, int32_t V0, int32_t V1, int32_t V2,
                      int32_t V3, int32_t V4, int32_t V5, int32_t Tolerance, int32_t MaxDepth);
    // Steps + 1 points around (CX, CY); even values run from A to B with the cosine, odd ones with the sine.
    // Nothing for Steps below 1.
    void Ellipse(int32_t CX, int32_t CY, int32_t RX, int32_t RY, int32_t Steps, const int32_t A[6], const int32_t B[6]);
    // Even values follow x (A at X1, B at X2), odd values follow y (A at Y1, B at Y2).
    void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const int32_t A[6], const int32_t B[6]);
    void Polygon(const TKelvoVectorCanvasPoints& Points);
    void PolyPolygon(const TKelvoVectorCanvasPolygonPoints& Polygons);
    void ClosePath();

    void Render();
    // Fills every pixel with Color (and zeroes the value buffer with ClearUDDBuffer).
    void Clear();

    // Pixel position mapped back through the inverse of the Matrix of the last Render.
    void TransformPoint(int32_t& X, int32_t& Y) const;
    void TransformPointF(int32_t X, int32_t Y, float& FX, float& FY) const;
    void ResetMatrix();
    void PushMatrix();
    void PopMatrix();

    void BeginShape();
    void CancelShape();
    TKelvoVectorCanvasShape* EndShape();
    void DrawShape(TKelvoVectorCanvasShape* Shape);

    // The shape being rasterised: the default shape or the recording; read-only for callers.
    const TKelvoVectorCanvasShape* GetCurrentShape() const { return CurrentShape; }
    // Value-buffer entry of a column (pixel or sub-pixel) and row: seven words, V0..V5 in words 1 to 6.
    const int32_t* GetUDDEntry(int32_t Column, int32_t Row) const;
    int32_t GetRowWidth() const { return RowWidth; }
    // How many dashes the stroker has stroked on this canvas so far (a fine pattern's line counts as one): a
    // measure of what dashed strokes cost.
    int64_t GetStrokedDashCount() const { return StrokedDashes; }
    // How many pattern characters the dash walk has begun one at a time on this canvas so far (those it jumps over
    // are not counted): what walking a pattern costs, dashes stroked or not.
    int64_t GetWalkedCharacterCount() const { return WalkedCharacters; }
    // How many dashes the stroker has weighed one by one against the canvas's reach.
    int64_t GetReachTestCount() const { return ReachTests; }
    // How many outline points the stroker has placed on this canvas so far, and how many of its contours it has cut
    // to the canvas because they reach beyond the fill path's 32-bit range: what those strokes cost.
    int64_t GetOutlinePointCount() const { return OutlinePoints; }
    int64_t GetCutContourCount() const { return CutContours; }
    // How many cells the fill path has stored on this canvas so far, and how many rows its sweep has turned from
    // cells into coverage (rows that share their cells are swept once for every left cover they start with): what
    // rasterising costs.
    int64_t GetStoredCellCount() const { return StoredCells; }
    int64_t GetSweptRowCount() const { return SweptRows; }
    // For tests: false makes the dash walk visit and stroke every dash, however far from the canvas, and cut fine
    // patterns into dashes as it does coarse ones: the plain rule the quick paths must ink no less than.
    bool DashShortcuts = true;
    // For tests: false keeps what lies beyond the canvas's left and right sides in collapsed cells and walks every
    // line there row by row: the plain rule the quick path must give the same pixels as.
    bool RasterShortcuts = true;

    uint32_t* Buffer = nullptr;
    TKelvoVectorCanvasCustomColorHook CustomColorHook = nullptr;
    void* CustomColorHookData = nullptr;
    TKelvoVectorCanvasMatrix Matrix;
    TKelvoVectorCanvasMatrix InverseMatrix{0, 0, 0, 0, 0, 0};
    bool ClearUDDBuffer = false;
    int32_t UDDMargin = 4;
    std::string LinePattern;
    int32_t LinePatternStep = 256;
    bool LinePatternVertices = false;

    // The fill path's front end, also used by the stroker and by shape replay.
    void FillMoveTo(int32_t X, int32_t Y, const int32_t V[6]);
    void FillLineTo(int32_t X, int32_t Y, const int32_t V[6]);
    // Clamped linear interpolation of a value at T between (TA, VA) and (TB, VB); 0 without HandleUDD.
    int32_t InterpolateValue(int32_t T, int32_t VA, int32_t VB, int32_t TA, int32_t TB) const;

private:
    // Path front end.
    void CloseFillPath();
    // The commands From..To - 1 of List through FillMoveTo and FillLineTo: a recording drawn, a stroke's outline.
    void FillCommands(const TKelvoVectorCanvasList<TKelvoVectorCanvasCommand>& List, int32_t From, int32_t To);
    // A recording's commands and dashed strokes, in the order they were recorded.
    void ReplayShape(const TKelvoVectorCanvasShape& Shape);
    void StrokeRecorded(const TKelvoVectorCanvasDashedStroke& Stroke);
    // A point already on the canvas's side of the matrix (x tripled in the sub-pixel modes), with the path point it
    // stands for (kept only for a later reopened subpath): a stroke's outline cut there. Never recorded.
    void FillRasterPoint(TKelvoVectorCanvasCommandType Type, int32_t RawX, int32_t RawY, int32_t X, int32_t Y,
                         const int32_t V[6]);
    // Where the matrix maps a path point beyond the 32-bit range: its exact image, which the fill path clamps to
    // the range together with the lines to and from it (see RenderClampedLine).
    struct TFarImage {
        bool Far = false;
        double X = 0, Y = 0;
    };
    TFarImage MapPathPoint(int32_t& X, int32_t& Y) const;
    void RasterMoveTo(int32_t RawX, int32_t RawY, int32_t X, int32_t Y, const int32_t V[6], const TFarImage& Far);
    void ReopenSubpath();
    void RasterLineTo(int32_t RawX, int32_t RawY, int32_t X, int32_t Y, const int32_t V[6], const TFarImage& Far);
    void RenderClampedLine(int32_t X, int32_t Y, const int32_t V[6], const TFarImage& Far);
    void AddLinePoint(int32_t X, int32_t Y, const int32_t V[6]);
    void FlushLinePath();
    void StrokeLinePoints(); // the stroker's entry: turns the collected line points into a filled outline
    friend class TKelvoVectorCanvasStroker;
    // Empties the current shape's cells and spans: in every row, or in Rows only when they hold all of them.
    void ClearShapeRaster(const TKelvoVectorCanvasRowRange* Rows = nullptr);
    void ResetRasterState();
    void ResetRaster();
    void PrepareScanLines();
    void RecordCommand(TKelvoVectorCanvasCommandType Type, int32_t X, int32_t Y, const int32_t V[6]);
    void FlattenQuadratic(const TKelvoVectorCanvasPoint P[3], int32_t Tolerance, int32_t MaxDepth, int32_t Depth);
    void FlattenCubic(const TKelvoVectorCanvasPoint P[4], int32_t Tolerance, int32_t MaxDepth, int32_t Depth);
    void FlattenQuadraticXY(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t Tolerance,
                            int32_t MaxDepth, int32_t Depth);
    void BuildGammaTable();

    // Cell rasteriser.
    void SetOutlineWeight(int32_t Weight);
    void RecordCell();
    void StartSubpath(int32_t PX, int32_t PY);
    void RenderLine(int32_t X, int32_t Y, const int32_t V[6]);
    void RenderCellLine(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2);
    void SweepScanLine();
    // The sweep drawing each span as it comes, for a path whose spans are not kept.
    void SweepAndDrawSpans();

    // Spans and modes.
    void SortSpans();
    void ClipSpans();
    void MergeSpans();
    void DrawSpans();
    void DrawSpanDraft(int32_t Row, const TKelvoVectorCanvasSpan& Span);
    void DrawSpanColorIntensity(int32_t Row, const TKelvoVectorCanvasSpan& Span);
    void DrawSpanSubPixel(int32_t Row, const TKelvoVectorCanvasSpan& Span);
    void FilterSubPixels();
    void ResolveSubPixels(bool RGB);
    uint32_t HookColor(int32_t X, int32_t Column, int32_t Row) const;

    // Draft fill.
    void ComputeDraftRowRange();
    void DraftFill();
    void AddRowSpan(int32_t Row, int32_t X0, int32_t X1);

    // Per-vertex values.
    void RenderUDD();
    void RasteriseValueLines();
    void AddValueCell(int32_t X, int32_t Row, const int32_t V[6]);
    void AddFarValueCell(int32_t X, int32_t Row, const int32_t V[6]);
    void SortValueCells();
    void DropDuplicateCells();
    void InterpolateRows();
    void FillValueRun(int32_t Row, int32_t A, int32_t B, const TKelvoVectorCanvasUDDCell& CA,
                      const TKelvoVectorCanvasUDDCell& CB);

    void SaveSettings(TKelvoVectorCanvasShape& To) const;
    void ApplySettings(const TKelvoVectorCanvasShape& From);

    uint8_t GammaTable[256] = {};
    // The blend weight of every coverage for the colour's alpha SpanWeightAlpha (256: none yet) through the gamma
    // table: worked out again only when either changes, not at every render.
    uint32_t SpanWeight[256] = {};
    uint32_t SpanWeightAlpha = 256;
    // One non-horizontal edge of a draft polygon, walked down the rows with integer steps.
    struct TDraftEdge {
        int32_t x0, y0, x1, y1; // upper and lower end
        int32_t adx, ady;
        int32_t x, y; // position of the walk
        int64_t err;
        int32_t len;
        int32_t xstep, dir;
        bool xmajor;
        int32_t xmin, xmax; // columns covered in the row last stepped into
    };
    void StepEdge(TDraftEdge& E);
    void AdvanceEdge(TDraftEdge& E, int32_t Row);
    TKelvoVectorCanvasList<TDraftEdge> DraftEdges;
    std::vector<int32_t> DraftOrder, DraftActive; // edge indices by top row; the current row's active edges
    struct TDraftKey {
        int64_t Key; // the middle of the edge's x range in the row, doubled
        int32_t Edge;
        int32_t XMin, XMax, Dir; // the edge's columns in the row, and its direction
    };
    std::vector<TDraftKey> DraftKeys; // the row's active edges, while it sorts and walks them
    // Per row while value lines become value cells: what the row holds beyond the columns -1 .. RowWidth, which
    // stays out of its list until the list is in order (see AddFarValueCell), and what its list's growth rule
    // reads of all its cells.
    struct TFarValueRow {
        TKelvoVectorCanvasUDDCell Left, Right; // the nearest cell on each side, of one column the latest
        uint8_t LeftCount = 0, RightCount = 0; // the cells on each side, 2 standing for more
        uint8_t Count = 0;                     // the cells of the row, within the columns or beyond, 2 for more
        int32_t LastX = 0; // the column of the row's latest cell; once both counts are full, one on its side
    };
    std::vector<TFarValueRow> FarValueRows;

    int64_t CellX = -1, CellY = -1;
    int64_t CellArea = 0;
    int64_t CellCover = 0;
    int32_t PenX = 0, PenY = 0;
    int32_t CurX = 0, CurY = 0;       // transformed, x tripled in the sub-pixel modes
    int32_t RawCurX = 0, RawCurY = 0; // the same point as passed in, for recording implicit subpaths
    int32_t StartX = 0, StartY = 0, RawStartX = 0, RawStartY = 0;
    int32_t StartValues[6] = {};
    TFarImage CurFar, StartFar; // of the current point and of the subpath's start
    int32_t LastX = 0, LastY = 0;
    int32_t CurValues[6] = {};
    int32_t Width = 0, Height = 0, RowWidth = 0;
    int64_t StrokedDashes = 0, OutlinePoints = 0, CutContours = 0, StoredCells = 0, SweptRows = 0;
    int64_t WalkedCharacters = 0, ReachTests = 0;
    // The buffers are zeroed storage from calloc, whose large blocks are pages the system maps, zeroed, only where
    // they are first touched: the value buffer, 28 bytes a column, costs nothing until values are drawn, and the
    // coverage buffer only the rows drawn in.
    struct TFree {
        void operator()(void* P) const;
    };
    std::unique_ptr<int32_t[], TFree> UDDBuffer;
    std::unique_ptr<uint8_t[], TFree> CoverageBuffer;
    std::unique_ptr<uint32_t[], TFree> OwnBuffer;
    TKelvoVectorCanvasList<TKelvoVectorCanvasLinePoint> LinePoints;
    // The stroker's outline of one contour, handed to the fill path once the contour is complete.
    TKelvoVectorCanvasList<TKelvoVectorCanvasCommand> StrokeOutline;
    bool BufferFromOutside = false;
    bool SubpathOpen = false;
    TKelvoVectorCanvasRenderingMode RenderingMode = kvcrmDRAFT;
    float Gamma = 0;
    bool Winding = false;
    TKelvoVectorCanvasStyleMode StyleMode = kvcsmFILL;
    int32_t LineWidth = 256;
    TKelvoVectorCanvasLineCapMode LineCapMode = kvclcmBUTT;
    TKelvoVectorCanvasLineJoinMode LineJoinMode = kvcljmBEVEL;
    TKelvoVectorCanvasLineInnerJoinMode LineInnerJoinMode = kvclijmBEVEL;
    uint32_t Color = 0;
    bool HandleUDD = false;
    std::unique_ptr<TKelvoVectorCanvasShape> DefaultShape;
    TKelvoVectorCanvasShape* CurrentShape = nullptr;
    TKelvoVectorCanvasList<TKelvoVectorCanvasMatrix> MatrixStack;
    std::vector<TKelvoVectorCanvasShape*> ShapeStack;
    bool Recording = false;
    bool FlushingLines = false;
};
