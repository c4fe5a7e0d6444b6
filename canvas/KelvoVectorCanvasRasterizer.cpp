// The anti-aliasing cell rasteriser.
//
// Every line of the fill path (24.8 fixed point after the matrix; x tripled in the sub-pixel modes) is walked over
// the pixel grid. For each grid cell a line crosses, two numbers are accumulated:
//
//   cover: the signed height of the line inside the cell, in 1/256 pixel, positive where the line runs down;
//   area:  the sum of (fx1 + fx2) * (y2 - y1) over the pieces inside the cell, fx being the piece's x positions
//          relative to the cell's left edge: twice the signed area between the piece and that left edge.
//
// The pixel value of a cell follows from those two alone: everything left of the cell that a line crossed
// contributes its whole cover (the running sum of the covers of the cells before it in the row), and the lines
// inside the cell contribute the fraction of their cover that lies right of them, cover * 512 - area in units of
// 2/65536 pixel. Each row keeps its cells linked in column order, a cell met again taking the new sums into it (a
// walk mostly moves along a row one way, so the search starts at the cell recorded last). A row that many edges
// cross in no order would make that search cost the square of its cells: once a search walks past kDenseAfter
// cells, the row keeps its cells unordered and finds each column's cell through an index by column, and is put in
// column order once before the sweep. The sums are exact integers, so their order changes no pixel. After all lines a
// sweep from left to right keeps the running cover, emits one span for each cell and one span over each gap between
// cells (where only the running cover counts), and turns the accumulated value into an 8-bit coverage under the
// non-zero rule (magnitude, saturated) or the even-odd rule (folded at every whole turn).
//
// A line is walked row by row with an exact integer step (the x where it crosses each row boundary is the exact
// floor of the rational crossing, carried as quotient and remainder), and each row piece column by column the same
// way, so the walk costs one division pair per line and per row, whatever the slope.
//
// Cells and pixel indices use division truncating toward zero, so the strip between -1 and 0 pixels belongs to
// column or row 0 with a negative fraction. Rows outside the canvas are skipped outright (only the x where the line
// enters the canvas matters), and columns left of the row collapse into column -1 and right of it into the column
// just past its end: of those only the cover left of the row matters to the sweep, which each row keeps apart from
// its cells (right of the row nothing is kept: the sweep runs the row's last gap to its end), and the whole rows of
// a line lying beyond a side add their cover there at once. The walk still
// tells those columns apart and keeps each one's sums as it leaves it: a row counts as touched when any cell of it
// took a non-zero area or cover, even where the sums beyond one side cancel (a spike whose tip lies beyond the
// side), and the touched rows bound what is resolved and where the per-vertex values and their margins go.
//
// The dashes of a wide level stroke are rectangles whose uprights all cross the same rows whole: each such row
// would take a cell from each upright, the same in every row. The canvas's own shape keeps those sums once, for the
// first run of whole rows a vertical line crosses and every later line crossing the same rows (the rows holding a
// line's ends are walked, as their cells also take what the lines before and after add); such a row holding
// nothing else is swept once for every left cover it starts with, and its spans are drawn again in each. The sums
// are the ones the walk would leave in each row, so no pixel changes.

#include "canvas/KelvoVectorCanvas.h"
#include "canvas/KelvoVectorCanvasRows.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <new>

TKelvoVectorCanvasCellStore& TKelvoVectorCanvasCellStore::operator=(const TKelvoVectorCanvasCellStore& Other) {
    if (this != &Other) {
        resize(Other.size_);
        if (size_ > 0)
            std::memcpy(items_, Other.items_, size_ * sizeof(TKelvoVectorCanvasCell));
    }
    return *this;
}

TKelvoVectorCanvasCellStore::~TKelvoVectorCanvasCellStore() {
    std::free(items_);
}

void TKelvoVectorCanvasCellStore::reserve(size_t Count) {
    if (Count <= capacity_)
        return;
    if (Count > SIZE_MAX / sizeof(TKelvoVectorCanvasCell))
        throw std::bad_alloc();
    void* grown = std::realloc(items_, Count * sizeof(TKelvoVectorCanvasCell));
    if (!grown)
        throw std::bad_alloc();
    items_ = static_cast<TKelvoVectorCanvasCell*>(grown);
    capacity_ = Count;
}

namespace {

// Floor division of N by a positive D, with the remainder in [0, D).
inline void FloorDiv(int64_t N, int64_t D, int64_t& Q, int64_t& R) {
    // Nearly every walk's operands fit 32 bits, where the division is several times cheaper; D is positive, so the
    // narrow quotient cannot overflow.
    if (N == int64_t(int32_t(N)) && D == int64_t(int32_t(D))) {
        Q = int32_t(N) / int32_t(D);
        R = int32_t(N) % int32_t(D);
    } else {
        Q = N / D;
        R = N % D;
    }
    if (R < 0) {
        --Q;
        R += D;
    }
}

// Floor division of N by a positive D.
inline int64_t FloorDivSmall(int32_t N, int32_t D) {
    return N / D - (N % D < 0);
}

// Makes room for more cells: rare, so kept out of the store's common path. The store's storage grows fourfold at a
// time: a move that the allocator cannot make by remapping copies the whole store into fresh pages and returns the
// old ones, and a path of a million cells, the first time it is drawn, spent most of its time doing that.
[[gnu::noinline, gnu::cold]] TKelvoVectorCanvasCell*
GrowCells(TKelvoVectorCanvasList<TKelvoVectorCanvasCell, TKelvoVectorCanvasCellStore>& Cells) {
    if (Cells.Items.size() == Cells.Items.capacity())
        Cells.Items.reserve(std::max<size_t>(4 * Cells.Items.capacity(), 4096));
    Cells.Add();
    --Cells.Count;
    return Cells.Items.data();
}

// Links new cell Index of column X into row Y between cells Before (-1: the row's start) and After (-1: its end),
// and makes it the row's last recorded cell, adding the row to the touched rows unless Touched: a quick row (see
// TKelvoVectorCanvasShape::QuickRows) that holds cells already is among them.
template <bool Touched = false>
inline void LinkCell(TKelvoVectorCanvasShape& Shape, TKelvoVectorCanvasRowCells& Line, TKelvoVectorCanvasCell* Cells,
                     int32_t Index, int32_t X, int64_t Y, int64_t Area, int64_t Cover, int32_t Before, int32_t After) {
    Cells[Index] = {X, After, Cover, Area};
    if (Before < 0)
        Line.FirstCell = Index;
    else
        Cells[Before].Next = Index;
    Shape.Cells.Count = Index + 1;
    Line.LastCell = Index;
    Line.LastPrevious = Before;
    if (!Touched)
        Shape.Dirty.Add(int32_t(Y));
}

// A search longer than this turns the row unordered.
constexpr int32_t kDenseAfter = 48;

// Links the cells of an unordered row in column order again.
void OrderDenseRow(TKelvoVectorCanvasShape& Shape, TKelvoVectorCanvasRowCells& Line) {
    TKelvoVectorCanvasCell* cells = Shape.Cells.Items.data();
    const int32_t* index = Shape.DenseIndex.data() + Line.Dense;
    int32_t first = -1, previous = -1;
    for (int32_t k = 0; k < Shape.DenseWidth + 2; ++k) {
        const int32_t at = index[k];
        if (at < 0)
            continue;
        if (previous < 0)
            first = at;
        else
            cells[previous].Next = at;
        previous = at;
    }
    if (previous >= 0)
        cells[previous].Next = -1;
    Line = {first, first, -1, -1};
}

// Turns row Line unordered, indexing its cells by column; false (the row stays ordered) when a cell lies outside
// the columns of the shape's indexes.
bool MakeRowDense(TKelvoVectorCanvasShape& Shape, TKelvoVectorCanvasRowCells& Line) {
    if (Shape.DenseIndex.empty())
        Shape.DenseWidth = Shape.CellWidth;
    const int32_t width = Shape.DenseWidth;
    if (width != Shape.CellWidth)
        return false;
    const TKelvoVectorCanvasCell* cells = Shape.Cells.Items.data();
    for (int32_t k = Line.FirstCell; k >= 0; k = cells[k].Next)
        if (cells[k].x < -1 || cells[k].x > width)
            return false;
    const size_t at = Shape.DenseIndex.size();
    Shape.DenseIndex.resize(at + size_t(width) + 2, -1);
    int32_t* index = Shape.DenseIndex.data() + at;
    for (int32_t k = Line.FirstCell; k >= 0; k = cells[k].Next)
        index[cells[k].x + 1] = k;
    Line.Dense = int32_t(at);
    Line.LastCell = Line.LastPrevious = -1;
    return true;
}

// Adds a cell's sums to column X of unordered row Line (row Y); a column outside its index orders the row again.
// New cells go first in the row.
[[gnu::noinline]] bool StoreDenseCell(TKelvoVectorCanvasShape& Shape, TKelvoVectorCanvasRowCells& Line, int32_t X,
                                      int64_t Y, int64_t Area, int64_t Cover) {
    if (X < -1 || X > Shape.DenseWidth) {
        OrderDenseRow(Shape, Line);
        return false;
    }
    int32_t& slot = Shape.DenseIndex[size_t(Line.Dense) + size_t(X + 1)];
    TKelvoVectorCanvasCell* cells = Shape.Cells.Items.data();
    if (slot >= 0) {
        TKelvoVectorCanvasCell& c = cells[slot];
        c.Cover += Cover;
        c.Area += Area;
        return true;
    }
    const int32_t index = Shape.Cells.Count;
    if (size_t(index) == Shape.Cells.Items.size())
        cells = GrowCells(Shape.Cells);
    LinkCell(Shape, Line, cells, index, X, Y, Area, Cover, -1, Line.FirstCell);
    Line.LastCell = -1;
    slot = index;
    return true;
}

// StoreShapeCell for the cases it does not take itself, Y being one of the shape's rows.
[[gnu::noinline]] void StoreShapeCellSearching(TKelvoVectorCanvasShape& Shape, int64_t X, int64_t Y, int64_t Area,
                                               int64_t Cover) {
    TKelvoVectorCanvasRowCells& line = Shape.RowCells.data()[Y];
    const int32_t x = int32_t(X);
    const int64_t cover = Cover;
    if (line.Dense >= 0 && StoreDenseCell(Shape, line, x, Y, Area, cover))
        return;
    // Walks usually move along a row in one direction: start at the cell recorded last, or the one left of it, when
    // that lies no further right than the new one.
    TKelvoVectorCanvasCell* cells = Shape.Cells.Items.data();
    const int32_t last = line.LastCell, lastPrevious = line.LastPrevious;
    int32_t previous = -1, at = line.FirstCell;
    if (last >= 0 && cells[last].x <= x)
        previous = at = last;
    else if (lastPrevious >= 0 && cells[lastPrevious].x <= x)
        previous = at = lastPrevious;
    for (int32_t steps = 0; at >= 0 && cells[at].x < x; ++steps) {
        if (steps == kDenseAfter && x >= -1 && x <= Shape.CellWidth && MakeRowDense(Shape, line)) {
            StoreDenseCell(Shape, line, x, Y, Area, cover);
            return;
        }
        previous = at;
        at = cells[at].Next;
    }
    if (at >= 0 && cells[at].x == x) {
        TKelvoVectorCanvasCell& c = cells[at];
        c.Cover += cover;
        c.Area += Area;
        line.LastCell = at;
        line.LastPrevious = previous == at ? lastPrevious : previous;
        return;
    }
    const int32_t index = Shape.Cells.Count;
    if (size_t(index) == Shape.Cells.Items.size())
        cells = GrowCells(Shape.Cells);
    LinkCell(Shape, line, cells, index, x, Y, Area, cover, previous, at);
}

// A sum as the shape keeps it: multiplied by the outline's weight once the shape is weighted.
inline int64_t Weighed(const TKelvoVectorCanvasShape& Shape, int64_t Sum) {
    return Shape.Weighted ? Sum * Shape.Weight : Sum;
}

// Adds a cell's sums, as the shape keeps them, to the cell of column X in row Y (one of the shape's rows), recording
// it when the row has none there yet. A walk mostly meets the cell it recorded last again, or moves one cell on past
// it: those cases are kept short, so that they need no more registers than a call leaves free.
template <bool Quick>
[[gnu::always_inline]] inline void StoreRowCell(TKelvoVectorCanvasShape& Shape, int64_t X, int64_t Y, int64_t Area,
                                                int64_t Cover) {
    TKelvoVectorCanvasRowCells& line = Shape.RowCells.data()[Y];
    TKelvoVectorCanvasCell* const cells = Shape.Cells.Items.data();
    const int32_t x = int32_t(X), last = line.LastCell;
    // An empty row takes the cell as its only one: the one case where a quick row is added to the touched rows.
    // Otherwise it goes right of the last cell and left of the one after it, or left of the last cell and right of
    // the one before it (or first in the row). Where it goes is found before the store's own state is looked at, so
    // that few values are live at once.
    if (last < 0) { // or the row is unordered
        const int32_t index = Shape.Cells.Count;
        if (size_t(index) == Shape.Cells.Items.size() || line.Dense >= 0)
            return StoreShapeCellSearching(Shape, X, Y, Area, Cover);
        LinkCell(Shape, line, cells, index, x, Y, Area, Cover, -1, -1);
        return;
    }
    TKelvoVectorCanvasCell& l = cells[last];
    if (l.x == x) {
        l.Cover += Cover;
        l.Area += Area;
        return;
    }
    int32_t before = -1, after = -1;
    if (l.x < x) {
        after = l.Next;
        if (after >= 0 && cells[after].x <= x)
            return StoreShapeCellSearching(Shape, X, Y, Area, Cover);
        before = last;
    } else if (const int32_t previous = line.LastPrevious; previous >= 0) {
        if (cells[previous].Next != last || cells[previous].x >= x)
            return StoreShapeCellSearching(Shape, X, Y, Area, Cover);
        before = previous;
        after = last;
    } else if (last == line.FirstCell) {
        after = last;
    } else {
        return StoreShapeCellSearching(Shape, X, Y, Area, Cover);
    }
    const int32_t index = Shape.Cells.Count;
    if (size_t(index) == Shape.Cells.Items.size())
        return StoreShapeCellSearching(Shape, X, Y, Area, Cover);
    LinkCell<Quick>(Shape, line, cells, index, x, Y, Area, Cover, before, after);
}

// StoreShapeCell outside the quick rows: a row beyond the canvas, or a shape that weighs its sums or may hold cells
// outside its touched rows. Every sum kept touches its row, also one that goes to a cell the row holds already: a
// recording rendered partway keeps its cells while its touched rows start again, and a row that the path after
// that reaches only in cells it had before is touched all the same (swept, resolved and given its values).
[[gnu::noinline]] void StoreShapeCellPlain(TKelvoVectorCanvasShape& Shape, int64_t X, int64_t Y, int64_t Area,
                                           int64_t Cover) {
    if (uint64_t(Y) >= Shape.RowCells.size()) // a row above the canvas wraps to a huge index
        return;
    StoreRowCell<true>(Shape, X, Y, Weighed(Shape, Area), Weighed(Shape, Cover));
    Shape.Dirty.Add(int32_t(Y));
}

// Adds a cell's sums to the cell of column X in row Y of the shape.
[[gnu::always_inline]] inline void StoreShapeCell(TKelvoVectorCanvasShape& Shape, int64_t X, int64_t Y, int64_t Area,
                                                  int64_t Cover) {
    if (uint64_t(Y) < Shape.QuickRows) [[likely]]
        StoreRowCell<true>(Shape, X, Y, Area, Cover);
    else
        StoreShapeCellPlain(Shape, X, Y, Area, Cover);
}

// KeepShapeCell for a column X beyond the row's sides. Only the cover left of the row counts: the row keeps that apart
// from its cells, and nothing right of it. Without the shape's CollapseSides, the plain rule: cells in the columns -1
// and Width into which everything beyond the sides collapses.
[[gnu::noinline]] void KeepCellBeyond(TKelvoVectorCanvasShape& Shape, int64_t X, int64_t Width, int64_t Y, int64_t Area,
                                      int64_t Cover) {
    if (!Shape.CollapseSides) {
        StoreShapeCell(Shape, X < 0 ? -1 : Width, Y, Area, Cover);
    } else if (uint64_t(Y) < Shape.RowCells.size()) {
        if (X < 0) {
            Shape.LeftCover.data()[Y] += Weighed(Shape, Cover);
            Shape.LeftCovered = true;
        }
        Shape.Dirty.Add(int32_t(Y));
    }
}

// Keeps a cell's sums at column X of row Y, X being any column, the rows being the shape's CellWidth wide. Whether
// the column lies within the row is decided here rather than where the walk calls, which keeps fewer of its values.
[[gnu::noinline]] void KeepShapeCell(TKelvoVectorCanvasShape& Shape, int64_t X, int64_t Y, int64_t Area,
                                     int64_t Cover) {
    const int64_t width = Shape.CellWidth;
    if (uint64_t(X) < uint64_t(width)) [[likely]]
        StoreShapeCell(Shape, X, Y, Area, Cover);
    else
        KeepCellBeyond(Shape, X, width, Y, Area, Cover);
}

// Whether the whole rows First .. Last of a vertical line may go to the shape's shared rows: they are those rows, or
// there are none yet and they become them.
bool TakeSharedRows(TKelvoVectorCanvasShape& Shape, int32_t First, int32_t Last) {
    TKelvoVectorCanvasSharedRows& shared = Shape.SharedRows;
    if (!shared.Active()) {
        shared.First = First;
        shared.Last = Last;
        // Each of them takes a line's whole cover, in its column or beyond a side: every one is touched.
        Shape.Dirty.Add(First);
        Shape.Dirty.Add(Last);
        return true;
    }
    return shared.First == First && shared.Last == Last;
}

// Adds to the shared rows a vertical line at X that crosses each of them whole, Cover (256 or -256) being its cover
// in each: KeepShapeCell's sides, a cell in the row's columns, the cover alone left of them and nothing right of them.
void AddSharedRows(TKelvoVectorCanvasShape& Shape, int64_t X, int64_t Cover) {
    TKelvoVectorCanvasSharedRows& shared = Shape.SharedRows;
    const int64_t column = X / 256;
    if (column < 0)
        shared.LeftCover += Cover;
    else if (column < Shape.CellWidth)
        shared.Cells.push_back({int32_t(column), -1, Cover, 2 * (X % 256) * Cover});
}

// The walk of one line keeps the current cell and its sums in locals, which the compiler can hold in registers
// across the walk; the canvas's members are read when a line starts and written when it ends.
class TCellWalk {
public:
    int64_t CellX, CellY, Area, Cover;

    TCellWalk(TKelvoVectorCanvasShape& Shape, int32_t RowWidth, int32_t Height, int64_t X, int64_t Y, int64_t A,
              int64_t C)
        : CellX(X), CellY(Y), Area(A), Cover(C), shape_(Shape), rowWidth_(RowWidth), height_(Height) {}

    void SetCell(int64_t X, int64_t Y) {
        if (X == CellX && Y == CellY)
            return;
        Leave();
        CellX = X;
        CellY = Y;
    }
    // SetCell for a row Y that is not the current one.
    void NextRow(int64_t X, int64_t Y) {
        Leave();
        CellX = X;
        CellY = Y;
    }
    // SetCell for a column X of the current row that lies within -1 .. RowWidth and is not the current one.
    void NextColumn(int64_t X) {
        Leave();
        CellX = X;
    }

    // Whole<true> and Part<true> are the shifts that / 256 and % 256 come to when the walk's coordinates are all
    // non-negative, as on the canvas they mostly are.
    template <bool Positive> static int64_t Whole(int64_t V) { return Positive ? int64_t(uint64_t(V) >> 8) : V / 256; }
    template <bool Positive> static int64_t Part(int64_t V) { return Positive ? int64_t(uint64_t(V) & 255) : V % 256; }
    template <bool Positive> [[gnu::always_inline]] void Line(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2);
    template <bool Positive, bool Down>
    void Rows(int64_t Ey, int64_t Xs, int64_t Ys, int64_t X, int64_t Mod, int64_t Lift, int64_t Rem, int64_t Dy,
              int64_t Inside, int64_t Count, int64_t X2, int64_t Fy2, int64_t Ey2, int32_t Beyond);
    template <bool Positive, bool Entered = false>
    void RowPiece(int64_t Row, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2);
    template <bool Positive> void HLine(int64_t Row, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2);

    // Whole rows First to Last (running by Incr) of a line beyond a side: each row's cover is a whole row's, kept
    // left of the row and dropped right of it. Out of the walk's loop, which keeps its registers.
    [[gnu::noinline]] void RowsBeyond(bool Left, int64_t First, int64_t Last, int64_t Incr) {
        if (Left) {
            const int64_t cover = Weighed(shape_, Incr * 256);
            int64_t* sums = shape_.LeftCover.data();
            shape_.LeftCovered = true;
            for (int64_t r = std::min(First, Last), end = std::max(First, Last); r <= end; ++r)
                sums[r] += cover;
        }
        shape_.Dirty.Add(int32_t(First));
        shape_.Dirty.Add(int32_t(Last));
    }

    // HLine on a copy of the walk: the walk's own address never leaves the line's walk, so its sums can stay in
    // registers there.
    template <bool Positive> void HLineApart(int64_t Row, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
        TCellWalk walk(shape_, rowWidth_, height_, CellX, CellY, Area, Cover);
        walk.HLine<Positive>(Row, X1, Y1, X2, Y2);
        CellX = walk.CellX;
        CellY = walk.CellY;
        Area = walk.Area;
        Cover = walk.Cover;
    }

private:
    // Row lies within the rows the shape has touched so far, which only ever grow.
    bool Touched(int64_t Row) const {
        const TKelvoVectorCanvasRowRange& rows = shape_.Dirty;
        return !rows.None && Row >= rows.First && Row <= rows.Last;
    }
    // Keeps the current cell's sums, for a walk that moves on to another cell.
    void Leave() {
        if ((Area | Cover) != 0)
            KeepShapeCell(shape_, CellX, CellY, Area, Cover);
        Area = 0;
        Cover = 0;
    }

    TKelvoVectorCanvasShape& shape_;
    const int32_t rowWidth_, height_;
};

} // namespace

// Outlines that follow are rasterised at Weight out of 256. The sums already kept, and those of the cell under
// way, belong to the outlines before: the path is closed first, and the shape's cells move to the weighted scale
// the first time a weight below full comes, so that shapes without one keep their sums, and their pixels, as
// they were.
void TKelvoVectorCanvas::SetOutlineWeight(int32_t Weight) {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    if (Weight == (shape.Weighted ? shape.Weight : 256))
        return;
    CloseFillPath();
    if (!shape.Weighted) {
        for (int32_t i = 0; i < shape.Cells.Count; ++i) {
            shape.Cells[i].Cover *= 256;
            shape.Cells[i].Area *= 256;
        }
        if (!shape.Dirty.None)
            for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r)
                shape.LeftCover[size_t(r)] *= 256;
        for (TKelvoVectorCanvasCell& c : shape.SharedRows.Cells) {
            c.Cover *= 256;
            c.Area *= 256;
        }
        shape.SharedRows.LeftCover *= 256;
        shape.Weighted = true;
        shape.RefreshQuickRows();
    }
    shape.Weight = Weight;
}

void TKelvoVectorCanvas::RecordCell() {
    CurrentShape->CellWidth = RowWidth;
    CurrentShape->SetCollapseSides(RasterShortcuts);
    if (CellArea != 0 || CellCover != 0)
        KeepShapeCell(*CurrentShape, CellX, CellY, CellArea, CellCover);
}

void TKelvoVectorCanvas::StartSubpath(int32_t PX, int32_t PY) {
    if (RenderingMode == kvcrmDRAFT)
        CurrentShape->DraftPolygons.StartPolygon(PX, PY);
    SubpathOpen = true;
    CellX = PX;
    CellY = PY;
    CellArea = 0;
    CellCover = 0;
}

void TKelvoVectorCanvas::RenderLine(int32_t X, int32_t Y, const int32_t V[6]) {
    // A line wholly above or below the canvas adds neither cells nor value cells: the arcs of caps far wider than
    // the canvas are mostly such lines, millions of them under a matrix that flattens the stroke, and neither
    // walk nor keep a value line for them.
    const int64_t y1 = CurY / 256, y2 = Y / 256;
    const bool onRows = !RasterShortcuts || (std::min(y1, y2) < Height && std::max(y1, y2) >= 0);
    if (HandleUDD && onRows) {
        TKelvoVectorCanvasUDDLine& l = CurrentShape->UDDLines.Add();
        l.x0 = CurX;
        l.x1 = X;
        l.y0 = CurY;
        l.y1 = Y;
        for (int k = 0; k < 6; ++k) {
            l.V[k][0] = CurValues[k];
            l.V[k][1] = V[k];
        }
    }
    if (RenderingMode == kvcrmDRAFT) {
        CurrentShape->DraftPolygons.AddPoint(X / 256, Y / 256);
    } else if (onRows) {
        RenderCellLine(CurX, CurY, X, Y);
    }
    CurX = X;
    CurY = Y;
    std::memcpy(CurValues, V, sizeof CurValues);
}

void TKelvoVectorCanvas::RenderCellLine(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
    // Flattened curves and strokes are mostly pieces within one cell: those add to the current cell, as the walk
    // would, without setting it up.
    const int64_t ey = Y1 / 256;
    if (ey == Y2 / 256 && X1 / 256 == X2 / 256 && Y1 != Y2 && ey >= 0 && ey < Height) {
        CellArea += (X1 % 256 + X2 % 256) * (Y2 % 256 - Y1 % 256);
        CellCover += Y2 % 256 - Y1 % 256;
        return;
    }
    CurrentShape->CellWidth = RowWidth;
    CurrentShape->SetCollapseSides(RasterShortcuts);
    if (X1 == X2 && CurrentShape->QuickRows != 0 && !HandleUDD) {
        // The whole rows of a vertical line within the canvas, but for those of its two ends: a walk enters a row
        // between them with nothing kept and leaves it with the line's cover, while the row of an end also holds
        // what the lines before or after add to its cell (the row is touched only when that does not cancel). The
        // sums of those rows go to the shared rows when those are the same rows, and the pieces above and below
        // them are walked: a vertical piece adds to its column in each row what lies in that row, so every row
        // comes out as the whole line's walk leaves it.
        const int64_t top = std::min(Y1, Y2), bottom = std::max(Y1, Y2);
        int64_t first = (std::max<int64_t>(top, 0) + 255) / 256,
                last = std::min<int64_t>(bottom, int64_t(Height) * 256) / 256 - 1;
        if (first == Y1 / 256 || first == Y2 / 256)
            ++first;
        if (last == Y1 / 256 || last == Y2 / 256)
            --last;
        if (first <= last && TakeSharedRows(*CurrentShape, int32_t(first), int32_t(last))) {
            const bool down = Y2 > Y1;
            const int64_t enter = down ? first * 256 : (last + 1) * 256, leave = down ? (last + 1) * 256 : first * 256;
            if (Y1 != enter)
                RenderCellLine(X1, Y1, X1, enter);
            RecordCell();
            AddSharedRows(*CurrentShape, X1, down ? 256 : -256);
            CellX = X1 / 256;
            CellY = leave / 256;
            CellArea = CellCover = 0;
            if (Y2 != leave)
                RenderCellLine(X1, leave, X1, Y2);
            return;
        }
    }
    TCellWalk walk(*CurrentShape, RowWidth, Height, CellX, CellY, CellArea, CellCover);
    if ((X1 | Y1 | X2 | Y2) >= 0)
        walk.Line<true>(X1, Y1, X2, Y2);
    else
        walk.Line<false>(X1, Y1, X2, Y2);
    CellX = walk.CellX;
    CellY = walk.CellY;
    CellArea = walk.Area;
    CellCover = walk.Cover;
}

template <bool Positive>
[[gnu::always_inline]] inline void TCellWalk::Line(int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
    const int64_t ey1 = Whole<Positive>(Y1), ey2 = Whole<Positive>(Y2), fy1 = Part<Positive>(Y1),
                  fy2 = Part<Positive>(Y2);
    if (std::min(ey1, ey2) >= height_ || std::max(ey1, ey2) < 0)
        return;
    if (ey1 == ey2) {
        HLineApart<Positive>(ey1, X1, fy1, X2, fy2);
        return;
    }
    const int64_t dx = X2 - X1;
    int64_t dy = Y2 - Y1, first, incr, d1;
    if (dy > 0) {
        first = 256;
        incr = 1;
        d1 = 256 - fy1;
    } else {
        first = 0;
        incr = -1;
        d1 = fy1;
        dy = -dy;
    }
    // Rows ey1 + k * incr for k = 0..n; boundary k (1..n) lies d1 + 256 (k - 1) below (or above) Y1 and the line
    // crosses it at X1 + floor(dx * that / dy). Only rows kLo..kHi are inside the canvas.
    const int64_t n = (ey2 - ey1) * incr;
    const int64_t kLo = incr > 0 ? std::max<int64_t>(0, -ey1) : std::max<int64_t>(0, ey1 - (height_ - 1));
    const int64_t kHi = incr > 0 ? std::min<int64_t>(n, height_ - 1 - ey1) : std::min<int64_t>(n, ey1);
    int64_t x, mod; // x at the boundary ending the current row, and the remainder of its division, minus dy
    auto boundary = [&](int64_t k) {
        int64_t q, r;
        const int64_t d = d1 + 256 * (k - 1);
        if (dx >= -(int64_t(1) << 30) && dx <= (int64_t(1) << 30))
            FloorDiv(dx * d, dy, q, r);
        else
            MulFloorDiv(dx, d, dy, q, r);
        x = X1 + q;
        mod = r - dy;
    };
    int64_t ey = ey1 + kLo * incr, xs = X1, ys = fy1;
    if (kLo > 0) {
        boundary(kLo);
        xs = x;
        ys = 256 - first;
        SetCell(Whole<Positive>(x), ey);
    }
    if (kLo == n) {
        HLineApart<Positive>(ey, xs, ys, X2, fy2);
        return;
    }
    boundary(kLo + 1);
    int64_t lift, rem;
    FloorDiv(256 * dx, dy, lift, rem);
    // -1 or 1: the whole line lies in the columns collapsed left or right of the row.
    const int32_t beyond = !shape_.CollapseSides                          ? 0
                           : std::max(X1, X2) <= -256                     ? -1
                           : std::min(X1, X2) >= int64_t(rowWidth_) * 256 ? 1
                                                                          : 0;
    if (incr > 0)
        Rows<Positive, true>(ey, xs, ys, x, mod, lift, rem, dy, kHi - kLo, n - kLo, X2, fy2, ey2, beyond);
    else
        Rows<Positive, false>(ey, xs, ys, x, mod, lift, rem, dy, kHi - kLo, n - kLo, X2, fy2, ey2, beyond);
}

// Line's rows from the first inside the canvas on, the line running down (or up) through them: it crosses the
// boundary ending row Ey at X (the remainder of the division being Mod, minus Dy) and each next one Lift (and Rem of
// Dy) further. Of the rows after Ey, the first Inside lie inside the canvas and the Count-th is the end point's.
template <bool Positive, bool Down>
[[gnu::always_inline]] inline void TCellWalk::Rows(int64_t Ey, int64_t Xs, int64_t Ys, int64_t X, int64_t Mod,
                                                   int64_t Lift, int64_t Rem, int64_t Dy, int64_t Inside, int64_t Count,
                                                   int64_t X2, int64_t Fy2, int64_t Ey2, int32_t Beyond) {
    // The direction is a constant here, and one count tells where the walk stops: that keeps the loop's values in
    // registers.
    constexpr int64_t first = Down ? 256 : 0, incr = Down ? 1 : -1;
    const bool leaves = Inside < Count;
    int64_t left = leaves ? Inside + 1 : Count;
    // The first piece starts anywhere in its row; every later one crosses its row whole, from a row that the walk
    // has just left.
    RowPiece<Positive>(Ey, Xs, Ys, X, first);
    Ey += incr;
    SetCell(Whole<Positive>(X), Ey);
    if (Beyond != 0 && left > 1) [[unlikely]] {
        // The whole rows of a line beyond a side, added at once; the walk moves on to the last of them. Each row adds
        // Lift and carries a wrap of Mod past Dy. No whole row is left to step after these, so Mod is not needed
        // again.
        const int64_t rows = left - 1;
        RowsBeyond(Beyond < 0, Ey, Ey + (rows - 1) * incr, incr);
        X += Lift * rows + (Mod + Dy + rows * Rem) / Dy;
        Ey += rows * incr;
        CellX = Whole<Positive>(X);
        CellY = Ey;
        left = 1;
    }
    while (--left != 0) {
        Xs = X;
        int64_t delta = Lift;
        Mod += Rem;
        if (Mod >= 0) {
            Mod -= Dy;
            ++delta;
        }
        X += delta;
        RowPiece<Positive, true>(Ey, Xs, 256 - first, X, first);
        Ey += incr;
        NextRow(Whole<Positive>(X), Ey);
    }
    if (leaves) {
        // Left the canvas: nothing more is kept, but the walk ends in the cell of the end point.
        SetCell(Whole<Positive>(X2), Ey2);
        return;
    }
    RowPiece<Positive, true>(Ey, X, 256 - first, X2, Fy2);
}

// A slanted line's piece within a row mostly stays in one column or crosses into the next one: those pieces are
// added here, as HLine would, without its setup and without a call. Entered: the walk is known to be in the cell
// where the piece starts.
template <bool Positive, bool Entered>
[[gnu::always_inline]] inline void TCellWalk::RowPiece(int64_t Row, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
    const int64_t ex1 = Whole<Positive>(X1), ex2 = Whole<Positive>(X2);
    if (Y1 != Y2 && ex1 == ex2) {
        Area += (Part<Positive>(X1) + Part<Positive>(X2)) * (Y2 - Y1);
        Cover += Y2 - Y1;
    } else if (Y1 != Y2 && (ex2 - ex1 == 1 || ex1 - ex2 == 1) && std::min(ex1, ex2) >= -1 &&
               std::max(ex1, ex2) <= rowWidth_) {
        // The height at which the piece crosses the column boundary, floored as HLine does; the piece is at most
        // two columns wide and one row high, so every operand lies well within 32 bits.
        const int64_t fx1 = Part<Positive>(X1), height = Y2 - Y1;
        const int64_t delta = ex2 > ex1 ? FloorDivSmall(int32_t(height * (256 - fx1)), int32_t(X2 - X1))
                                        : FloorDivSmall(int32_t(height * fx1), int32_t(X1 - X2));
        const int64_t side = ex2 > ex1 ? 256 : 0;
        Area += (fx1 + side) * delta;
        Cover += delta;
        if (Entered)
            NextColumn(ex2);
        else
            SetCell(ex2, Row);
        Area += (Part<Positive>(X2) + 256 - side) * (height - delta);
        Cover += height - delta;
    } else {
        HLineApart<Positive>(Row, X1, Y1, X2, Y2);
    }
}

template <bool Positive> inline void TCellWalk::HLine(int64_t Row, int64_t X1, int64_t Y1, int64_t X2, int64_t Y2) {
    int64_t ex1 = Whole<Positive>(X1);
    const int64_t ex2 = Whole<Positive>(X2), fx1 = Part<Positive>(X1), fx2 = Part<Positive>(X2);
    if (Y1 == Y2) {
        SetCell(ex2, Row);
        return;
    }
    if (ex1 == ex2) {
        Area += (fx1 + fx2) * (Y2 - Y1);
        Cover += Y2 - Y1;
        return;
    }
    // Both ends beyond the same side of a row already touched: the columns crossed all fold into one cell, of which
    // only the cover counts, so the piece is added whole without taking its columns apart. Whether a row not touched
    // yet is touched depends on each column's own sums: there the walk below crosses them.
    if (((ex1 < 0 && ex2 < 0) || (ex1 >= rowWidth_ && ex2 >= rowWidth_)) && Touched(Row)) {
        CellX = ex2;
        Area += (fx1 + fx2) * (Y2 - Y1);
        Cover += Y2 - Y1;
        return;
    }
    int64_t dx = X2 - X1, p, first, incr;
    // Column boundary j (1, 2, ...) lies d1 + 256 (j - 1) from X1; the walk crosses it at height
    // Y1 + floor((Y2 - Y1) * that / |dx|).
    const int64_t d1 = dx >= 0 ? 256 - fx1 : fx1;
    if (dx >= 0) {
        p = (Y2 - Y1) * (256 - fx1);
        first = 256;
        incr = 1;
    } else {
        p = (Y2 - Y1) * fx1;
        first = 0;
        incr = -1;
        dx = -dx;
    }
    int64_t delta, mod;
    FloorDiv(p, dx, delta, mod);
    Area += (fx1 + first) * delta;
    Cover += delta;
    ex1 += incr;
    SetCell(ex1, Row);
    int64_t y = Y1 + delta;
    if (ex1 != ex2) {
        // A piece with both ends beyond the same side crosses its whole columns in one step below, never one by one.
        int64_t lift = 0, rem = 0;
        if ((ex1 >= 0 || ex2 >= 0) && (ex1 < rowWidth_ || ex2 < rowWidth_))
            FloorDiv(256 * (Y2 - Y1), dx, lift, rem);
        mod -= dx;
        // Across one whole column: the piece's rise there, with the division's remainder carried.
        auto crossColumn = [&] {
            delta = lift;
            mod += rem;
            if (mod >= 0) {
                mod -= dx;
                ++delta;
            }
            Area += 256 * delta;
            Cover += delta;
            y += delta;
            ex1 += incr;
        };
        // Within the row, one column after the other: the collapsed columns beyond it are never crossed.
        if (std::min(ex1, ex2) >= -1 && std::max(ex1, ex2) <= rowWidth_) {
            while (ex1 != ex2) {
                crossColumn();
                NextColumn(ex1);
            }
        }
        int64_t j = 1;
        while (ex1 != ex2) {
            // Columns beyond the row all go into one collapsed cell: cross the whole ones in one step. Their rises
            // share one sign, so their sum is non-zero exactly when one of them is.
            int64_t target = ex1;
            if (incr > 0)
                target = ex1 < -1 ? std::min<int64_t>(-1, ex2) : ex1 >= rowWidth_ ? ex2 : ex1;
            else
                target = ex1 > rowWidth_ ? std::max<int64_t>(rowWidth_, ex2) : ex1 < 0 ? ex2 : ex1;
            if (target != ex1) {
                j += (target - ex1) * incr;
                int64_t q, r;
                MulFloorDiv(Y2 - Y1, d1 + 256 * (j - 1), dx, q, r);
                Area += 256 * (Y1 + q - y);
                Cover += Y1 + q - y;
                y = Y1 + q;
                mod = r - dx;
                ex1 = target;
                SetCell(ex1, Row);
                continue;
            }
            crossColumn();
            ++j;
            SetCell(ex1, Row);
        }
    }
    delta = Y2 - y;
    Area += (fx2 + 256 - first) * delta;
    Cover += delta;
}

namespace {

// Puts every unordered row in column order for the sweep.
void OrderDenseRows(TKelvoVectorCanvasShape& Shape) {
    if (Shape.DenseIndex.empty())
        return;
    for (TKelvoVectorCanvasRowCells& line : Shape.RowCells)
        if (line.Dense >= 0)
            OrderDenseRow(Shape, line);
    Shape.DenseIndex.clear();
}

// The 8-bit coverage of twice an area (in 2/65536 pixel, or 2/2^24 in a weighted shape: Shift 9 or 17) under the
// fill rule; 0 draws nothing.
template <bool NonZero> inline int32_t SpanCoverage(int64_t Area, int32_t Shift) {
    // The magnitude of the truncated quotient, without branches: the sign of an edge cell's area follows the
    // edge's direction, which no predictor learns.
    const uint64_t sign = uint64_t(Area >> 63);
    uint64_t c = ((uint64_t(Area) ^ sign) - sign) >> Shift;
    if (!NonZero) {
        c &= 511;
        const uint64_t folded = c > 256 ? 512 - c : c;
        return int32_t(folded == 256 ? 255 : folded);
    }
    return int32_t(c < 255 ? c : 255);
}

// One row's sweep, a cell at a step: see SweepRows.
template <bool NonZero> struct TRowSweep {
    const TKelvoVectorCanvasCell* Cells;
    int32_t K; // the next cell, -1 past the last
    int32_t Row, X;
    int64_t Cover;

    template <typename R, typename C>
    [[gnu::always_inline]] void Step(int32_t RowWidth, int32_t Shift, R& EmitRun, C& EmitCell) {
        const TKelvoVectorCanvasCell& c = Cells[K];
        // Cells come in column order, so a gap needs the column apart from the one after the last cell: that is
        // tested first, and the row's end only then.
        if (c.x != X && Cover != 0) {
            const int32_t end = std::min(c.x, RowWidth), coverage = SpanCoverage<NonZero>(Cover * 512, Shift);
            if (X < end && coverage != 0)
                EmitRun(Row, X, end - X, coverage);
        }
        Cover += c.Cover;
        if (uint32_t(c.x) < uint32_t(RowWidth))
            EmitCell(Row, c.x, SpanCoverage<NonZero>(Cover * 512 - c.Area, Shift));
        X = c.x + 1;
        K = c.Next;
    }

    // What lies right of the row was not kept: the cover left over runs to the row's end.
    template <typename R> [[gnu::always_inline]] void Finish(int32_t RowWidth, int32_t Shift, R& EmitRun) {
        if (Cover != 0 && X < RowWidth) {
            const int32_t coverage = SpanCoverage<NonZero>(Cover * 512, Shift);
            if (coverage != 0)
                EmitRun(Row, X, RowWidth - X, coverage);
        }
    }
};

// Sweeps one row's cells, linked in column order from First, starting with the cover left of the row: see
// SweepRows.
template <bool NonZero, typename R, typename C>
[[gnu::always_inline]] inline void SweepRow(const TKelvoVectorCanvasCell* Cells, int32_t First, int64_t Cover,
                                            int32_t Row, int32_t RowWidth, int32_t Shift, R&& EmitRun, C&& EmitCell) {
    TRowSweep<NonZero> row{Cells, First, Row, 0, Cover};
    while (row.K >= 0)
        row.Step(RowWidth, Shift, EmitRun, EmitCell);
    row.Finish(RowWidth, Shift, EmitRun);
}

// Sweeps two rows' cells side by side, a cell of each at a time: each row's cells are found by following their
// links, one after the other, and two rows give the processor two such chains to follow at once. Each row's spans
// and cells still come in their own order.
template <bool NonZero, typename R, typename C>
[[gnu::always_inline]] inline void SweepRowPair(const TKelvoVectorCanvasCell* Cells, int32_t First, int64_t Cover,
                                                int32_t First2, int64_t Cover2, int32_t Row, int32_t RowWidth,
                                                int32_t Shift, R&& EmitRun, C&& EmitCell) {
    TRowSweep<NonZero> a{Cells, First, Row, 0, Cover}, b{Cells, First2, Row + 1, 0, Cover2};
    while (a.K >= 0 && b.K >= 0) {
        a.Step(RowWidth, Shift, EmitRun, EmitCell);
        b.Step(RowWidth, Shift, EmitRun, EmitCell);
    }
    while (a.K >= 0)
        a.Step(RowWidth, Shift, EmitRun, EmitCell);
    while (b.K >= 0)
        b.Step(RowWidth, Shift, EmitRun, EmitCell);
    a.Finish(RowWidth, Shift, EmitRun);
    b.Finish(RowWidth, Shift, EmitRun);
}

// Puts the shared rows' cells in column order, one per column, linked for the sweep; and adds them to every shared
// row that holds cells of its own, so that only rows holding nothing else are left to sweep from them alone.
void PrepareSharedRows(TKelvoVectorCanvasShape& Shape) {
    TKelvoVectorCanvasSharedRows& shared = Shape.SharedRows;
    if (!shared.Active())
        return;
    std::vector<TKelvoVectorCanvasCell>& cells = shared.Cells;
    std::sort(cells.begin(), cells.end(),
              [](const TKelvoVectorCanvasCell& A, const TKelvoVectorCanvasCell& B) { return A.x < B.x; });
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (kept > 0 && cells[kept - 1].x == cells[i].x) {
            cells[kept - 1].Cover += cells[i].Cover;
            cells[kept - 1].Area += cells[i].Area;
        } else {
            cells[kept++] = cells[i];
        }
    }
    cells.resize(kept);
    for (size_t i = 0; i < kept; ++i)
        cells[i].Next = i + 1 < kept ? int32_t(i + 1) : -1;
    shared.SpansKept = false;
    for (int32_t r = shared.First; r <= shared.Last; ++r) {
        if (Shape.RowCells[size_t(r)].FirstCell < 0)
            continue;
        // The sums as the shape keeps them already (weighted or not): stored as they are.
        for (const TKelvoVectorCanvasCell& c : cells)
            StoreRowCell<false>(Shape, c.x, r, c.Area, c.Cover);
        Shape.LeftCover[size_t(r)] += shared.LeftCover;
        Shape.LeftCovered = true;
    }
}

// Walks every dirty row's cells left to right and hands each gap span (row, x, length, coverage of 1..255) to
// EmitRun and each cell's pixel (row, x, coverage of 0..255) to EmitCell, clipped to the row: cells are clamped to
// columns -1 .. RowWidth, so a gap between cells starts inside it, and of the cells only those of the collapsed
// columns -1 and RowWidth fall outside. Gaps are still cut at the row's end: cells recorded before the canvas
// narrowed lie further right. A cell's coverage comes to 0 in no predictable pattern, so EmitCell takes it too and
// decides without a branch where it can. A shared row holding nothing else (PrepareSharedRows) hands on to
// EmitShared (row, spans, whether they are new since the last such row) the spans of the last one swept with the
// same left cover, joined where they meet: each pixel is drawn on its own, so joined spans give the pixels that the
// sweep's would. Returns how many rows it swept.
// Paired: rows may be swept two at a time (SweepRowPair), for emitters to which the order between rows means nothing.
template <bool NonZero, bool Paired = false, typename R, typename C, typename S>
inline int64_t SweepRows(TKelvoVectorCanvasShape& Shape, int32_t RowWidth, R&& EmitRun, C&& EmitCell, S&& EmitShared) {
    const TKelvoVectorCanvasCell* cells = Shape.Cells.Items.data();
    const int32_t shift = Shape.Weighted ? 17 : 9;
    TKelvoVectorCanvasSharedRows& shared = Shape.SharedRows;
    int64_t swept = 0;
    for (int32_t r = Shape.Dirty.First; r <= Shape.Dirty.Last; ++r) {
        const int32_t first = Shape.RowCells[size_t(r)].FirstCell;
        if (r >= shared.First && r <= shared.Last && first < 0) [[unlikely]] {
            const int64_t cover = Shape.LeftCover[size_t(r)];
            const bool fresh = !shared.SpansKept || shared.SpansCover != cover;
            if (fresh) {
                std::vector<TKelvoVectorCanvasSpan>& spans = shared.Spans;
                spans.clear();
                auto keep = [&spans](int32_t, int32_t X, int32_t Length, int32_t Coverage) {
                    if (Coverage == 0)
                        return;
                    if (!spans.empty() && spans.back().x + spans.back().Length == X &&
                        spans.back().Coverage == Coverage)
                        spans.back().Length += Length;
                    else
                        spans.push_back({X, Length, Coverage});
                };
                auto keepCell = [&keep](int32_t Row, int32_t X, int32_t Coverage) { keep(Row, X, 1, Coverage); };
                SweepRow<NonZero>(shared.Cells.data(), shared.Cells.empty() ? -1 : 0, cover + shared.LeftCover, r,
                                  RowWidth, shift, keep, keepCell);
                shared.SpansCover = cover;
                shared.SpansKept = true;
                ++swept;
            }
            EmitShared(r, shared.Spans, fresh);
            continue;
        }
        if constexpr (Paired) {
            if (r < Shape.Dirty.Last) {
                const int32_t first2 = Shape.RowCells[size_t(r) + 1].FirstCell;
                if (first2 >= 0 || r + 1 < shared.First || r + 1 > shared.Last) {
                    SweepRowPair<NonZero>(cells, first, Shape.LeftCover[size_t(r)], first2,
                                          Shape.LeftCover[size_t(r) + 1], r, RowWidth, shift, EmitRun, EmitCell);
                    swept += 2;
                    ++r;
                    continue;
                }
            }
        }
        SweepRow<NonZero>(cells, first, Shape.LeftCover[size_t(r)], r, RowWidth, shift, EmitRun, EmitCell);
        ++swept;
    }
    return swept;
}

// An EmitShared for SweepRows that hands each span on to EmitRun.
template <typename R> auto EachSharedSpan(R& EmitRun) {
    return [&EmitRun](int32_t Row, const std::vector<TKelvoVectorCanvasSpan>& Spans, bool) {
        for (const TKelvoVectorCanvasSpan& span : Spans)
            EmitRun(Row, span.x, span.Length, span.Coverage);
    };
}

// BlendARGB of colour Src over the Length pixels from P, each at its own weight (0..255, 0 leaving the pixel as it
// is), two pixels at a time: every step stays within 16 bits, as the one-pixel blend's products do.
void BlendWeights(uint32_t* P, const uint16_t* W, int32_t Length, uint32_t Src) {
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256), round = _mm_set1_epi16(255),
                  low = _mm_set1_epi16(255);
    const __m128i colour = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(Src & 0x00FFFFFFu)), zero);
    const __m128i src = _mm_unpacklo_epi64(colour, colour);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    int32_t i = 0;
    for (; i + 2 <= Length; i += 2) {
        if ((W[i] | W[i + 1]) == 0)
            continue;
        const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(P + i)), zero);
        const __m128i w = _mm_unpacklo_epi64(_mm_set1_epi16(int16_t(W[i])), _mm_set1_epi16(int16_t(W[i + 1])));
        const __m128i keep = _mm_sub_epi16(full, w);
        const __m128i colours = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, keep), _mm_mullo_epi16(src, w)), 8);
        const __m128i alpha =
            _mm_sub_epi16(_mm_add_epi16(d, w), _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(w, d), round), 8));
        const __m128i out =
            _mm_and_si128(_mm_or_si128(_mm_and_si128(alphaLanes, alpha), _mm_andnot_si128(alphaLanes, colours)), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(P + i), _mm_packus_epi16(out, zero));
    }
    for (; i < Length; ++i) {
        const uint32_t w = W[i];
        if (w == 0)
            continue;
        const uint32_t d = P[i], a = d >> 24, keep = 256 - w;
        P[i] = ((d & 255) * keep + (Src & 255) * w) >> 8 |
               (((d >> 8) & 255) * keep + ((Src >> 8) & 255) * w) >> 8 << 8 |
               (((d >> 16) & 255) * keep + ((Src >> 16) & 255) * w) >> 8 << 16 |
               ((a + w - ((w * a + 255) >> 8)) & 255) << 24;
    }
}

} // namespace

void TKelvoVectorCanvas::SweepScanLine() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    if (shape.Dirty.None)
        return;
    PrepareSharedRows(shape);
    OrderDenseRows(shape);
    shape.SpanCount = 0;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r)
        shape.ScanLines[size_t(r)].Spans.Count = 0;
    // The sweep runs left to right, so each span joins its neighbour as it comes: the same spans that sorting,
    // clipping and merging afterwards would leave.
    auto add = [&](int32_t Row, int32_t X, int32_t Length, int32_t Coverage) {
        TKelvoVectorCanvasList<TKelvoVectorCanvasSpan>& spans = shape.ScanLines[size_t(Row)].Spans;
        if (spans.Count > 0) {
            TKelvoVectorCanvasSpan& last = spans[spans.Count - 1];
            if (last.x + last.Length == X && last.Coverage == Coverage) {
                last.Length += Length;
                return;
            }
        }
        spans.Add() = {X, Length, Coverage};
        ++shape.SpanCount;
    };
    auto addCell = [&](int32_t Row, int32_t X, int32_t Coverage) {
        if (Coverage != 0)
            add(Row, X, 1, Coverage);
    };
    SweptRows += Winding ? SweepRows<true>(shape, RowWidth, add, addCell, EachSharedSpan(add))
                         : SweepRows<false>(shape, RowWidth, add, addCell, EachSharedSpan(add));
}

void TKelvoVectorCanvas::SweepAndDrawSpans() {
    PrepareSharedRows(*CurrentShape);
    OrderDenseRows(*CurrentShape);
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    if (shape.Dirty.None)
        return;
    // Every pixel is drawn on its own, so spans drawn as they come, unjoined, give the pixels that the joined list
    // would; without a hook a coverage whose weight comes to 0 draws nothing.
    const uint32_t alpha = Color >> 24;
    if (RenderingMode == kvcrmCOLORINTENSITY && !CustomColorHook) {
        if (alpha != SpanWeightAlpha) {
            for (int32_t c = 0; c < 256; ++c)
                SpanWeight[c] = (alpha * GammaTable[c]) >> 8;
            SpanWeightAlpha = alpha;
        }
        const uint32_t* weight = SpanWeight;
        // Most spans along an edge are one pixel long: those are blended here, without setting up a run.
        // Channels 0 and 2 are blended together in one word: each product sum stays below 2^16 (the two weights
        // sum to 256), so neither carries into the other.
        const uint32_t colour = Color, c02 = colour & 0xFF00FFu, c1 = colour & 0xFF00u;
        // Interior runs are fully covered, and mostly over the same background.
        const uint32_t fullWeight = weight[255];
        TRunBlend full(colour, fullWeight);
        // Taken by value: a pixel stored could be any 32-bit word the lambdas read through a reference, and each
        // would be read again after every pixel.
        uint32_t* const buffer = Buffer;
        const size_t width = size_t(Width);
        auto drawCell = [=](int32_t Row, int32_t X, int32_t Coverage) {
            const uint32_t w = weight[Coverage];
            if (w == 0)
                return;
            uint32_t* p = buffer + size_t(Row) * width + size_t(X);
            const uint32_t d = *p, a = d >> 24, keep = 256 - w;
            *p = (((d & 0xFF00FFu) * keep + c02 * w) >> 8 & 0xFF00FFu) |
                 (((d & 0xFF00u) * keep + c1 * w) >> 8 & 0xFF00u) | ((a + w - ((w * a + 255) >> 8)) & 255) << 24;
        };
        auto draw = [=, &full](int32_t Row, int32_t X, int32_t Length, int32_t Coverage) {
            const uint32_t w = weight[Coverage];
            if (w == 0)
                return;
            uint32_t* p = buffer + size_t(Row) * width + size_t(X);
            if (Length == 1)
                drawCell(Row, X, Coverage);
            else if (w == fullWeight)
                full.Run(p, Length);
            else
                BlendRun(p, Length, colour, w);
        };
        // Rows that share their spans and hold many short ones (a fine pattern across wide dashes) are blended
        // from one weight per pixel, worked out once for them all; long runs are blended as they come. A row whose
        // pixels under the spans equal those the row above had before it was drawn with the same spans, as over a
        // plain background they do, takes the row above's pixels: every pixel's blend depends on it alone.
        std::vector<uint16_t> weights;
        std::vector<uint32_t> above;
        int32_t from = 0, to = 0, drawnRow = -2;
        bool byWeight = false;
        auto drawShared = [&](int32_t Row, const std::vector<TKelvoVectorCanvasSpan>& Spans, bool Fresh) {
            if (Fresh) {
                from = Spans.empty() ? 0 : Spans.front().x;
                to = Spans.empty() ? 0 : Spans.back().x + Spans.back().Length;
                byWeight = int64_t(Spans.size()) * 8 > to - from;
                if (byWeight) {
                    weights.assign(size_t(to - from), 0);
                    for (const TKelvoVectorCanvasSpan& span : Spans)
                        std::fill_n(weights.begin() + (span.x - from), span.Length, uint16_t(weight[span.Coverage]));
                }
            }
            if (to <= from)
                return;
            uint32_t* p = Buffer + size_t(Row) * size_t(Width) + size_t(from);
            const size_t bytes = size_t(to - from) * sizeof(uint32_t);
            if (!Fresh && drawnRow == Row - 1 && std::memcmp(p, above.data(), bytes) == 0) {
                std::memcpy(p, p - Width, bytes);
                drawnRow = Row;
                return;
            }
            above.assign(p, p + (to - from));
            drawnRow = Row;
            if (byWeight)
                BlendWeights(p, weights.data(), int32_t(weights.size()), colour);
            else
                for (const TKelvoVectorCanvasSpan& span : Spans)
                    draw(Row, span.x, span.Length, span.Coverage);
        };
        SweptRows += Winding ? SweepRows<true, true>(shape, RowWidth, draw, drawCell, drawShared)
                             : SweepRows<false, true>(shape, RowWidth, draw, drawCell, drawShared);
        return;
    }
    uint8_t drawn[256];
    for (int32_t c = 0; c < 256; ++c)
        drawn[c] = c != 0;
    auto draw = [&](int32_t Row, int32_t X, int32_t Length, int32_t Coverage) {
        if (!drawn[Coverage])
            return;
        const TKelvoVectorCanvasSpan span{X, Length, Coverage};
        if (RenderingMode == kvcrmCOLORINTENSITY)
            DrawSpanColorIntensity(Row, span);
        else
            DrawSpanSubPixel(Row, span);
    };
    auto drawCell = [&](int32_t Row, int32_t X, int32_t Coverage) { draw(Row, X, 1, Coverage); };
    // In the sub-pixel modes a row's samples take its spans' gamma and nothing else (the rows drawn are cleared
    // first): rows that share their spans take the samples of the first of them, copied.
    const bool subPixel = RenderingMode != kvcrmCOLORINTENSITY;
    int32_t sampled = -1, from = 0, to = 0;
    auto drawShared = [&](int32_t Row, const std::vector<TKelvoVectorCanvasSpan>& Spans, bool Fresh) {
        if (!subPixel || Spans.empty()) {
            for (const TKelvoVectorCanvasSpan& span : Spans)
                draw(Row, span.x, span.Length, span.Coverage);
            return;
        }
        if (Fresh || sampled < 0) {
            for (const TKelvoVectorCanvasSpan& span : Spans)
                draw(Row, span.x, span.Length, span.Coverage);
            sampled = Row;
            from = Spans.front().x;
            to = Spans.back().x + Spans.back().Length;
            return;
        }
        const size_t rowWidth = size_t(RowWidth);
        std::memcpy(&CoverageBuffer[size_t(Row) * rowWidth + size_t(from)],
                    &CoverageBuffer[size_t(sampled) * rowWidth + size_t(from)], size_t(to - from));
    };
    SweptRows += Winding ? SweepRows<true>(shape, RowWidth, draw, drawCell, drawShared)
                         : SweepRows<false>(shape, RowWidth, draw, drawCell, drawShared);
}
