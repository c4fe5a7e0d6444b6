// Per-vertex values: every fill-path line is kept as a value line with its end values; at render time the lines
// are sampled into value cells on the pixel grid, each row's cells are sorted and thinned, and the value buffer is
// filled row by row by linear interpolation between neighbouring cells, widened by a margin around the run.

#include "canvas/KelvoVectorCanvas.h"
#include "canvas/KelvoVectorCanvasRows.h"

#include <algorithm>

void TKelvoVectorCanvas::RenderUDD() {
    if (CurrentShape->UDDCellCount == 0) {
        RasteriseValueLines();
        SortValueCells();
        DropDuplicateCells();
    }
    InterpolateRows();
}

// How many value cells beyond the columns -1 .. RowWidth the lines of a render may add one by one, line by line
// while their sum stays within it: 64 times what a line across the canvas adds, so the sort of the rows costs about
// what it would without them, however many lines reach beyond. Of a line beyond that only the cell of each row
// nearest the canvas is added, which keeps far lines cheap and anchors the same columns, but may keep the other one
// of two cells sharing a column on the canvas's side.
int64_t TKelvoVectorCanvas::FarCellBudget() const {
    return 64 * (int64_t(RowWidth) + int64_t(CurrentShape->ScanLines.size()));
}

void TKelvoVectorCanvas::RasteriseValueLines() {
    const TKelvoVectorCanvasShape& shape = *CurrentShape;
    const int32_t rows = int32_t(shape.ScanLines.size());
    int64_t spare = FarCellBudget();
    // Whether the line's Count cells beyond the columns -1 .. RowWidth fit what is left of the budget, taken if so.
    auto affordable = [&](int64_t Count) {
        if (Count > spare)
            return false;
        spare -= Count;
        return true;
    };
    for (int32_t li = 0; li < shape.UDDLines.Count; ++li) {
        const TKelvoVectorCanvasUDDLine& l = shape.UDDLines[li];
        const int32_t px0 = l.x0 / 256, py0 = l.y0 / 256, px1 = l.x1 / 256, py1 = l.y1 / 256;
        int32_t v[6];
        if (px0 == px1 && py0 == py1) {
            for (int k = 0; k < 6; ++k)
                v[k] = l.V[k][0];
            AddValueCell(px0, py0, v);
        } else if (py0 == py1) {
            if (py0 < 0 || py0 >= rows)
                continue;
            // Of the columns beyond column -1 or the row width only the one nearest the row shows: it anchors the
            // interpolation of the columns between the line and the row. The others still take part in the row's
            // sort, and so decide which of two cells sharing a column stays; they are all added while the render's
            // FarCellBudget lasts.
            const int32_t lo = std::min(px0, px1), hi = std::max(px0, px1);
            const int64_t beyond = std::max<int64_t>(0, int64_t(std::min(hi, -2)) - lo + 1) +
                                   std::max<int64_t>(0, int64_t(hi) - std::max(lo, RowWidth + 1) + 1);
            const bool all = affordable(beyond);
            const int32_t from = all ? lo : std::max(lo, std::min(hi, -1));
            const int32_t to = all ? hi : std::min(hi, std::max(lo, RowWidth));
            for (int32_t x = from; x <= to; ++x) {
                for (int k = 0; k < 6; ++k)
                    v[k] = InterpolateValue(x, l.V[k][0], l.V[k][1], px0, px1);
                AddValueCell(x, py0, v);
            }
        } else if (px0 == px1) {
            const int32_t from = std::max(std::min(py0, py1), 0), to = std::min(std::max(py0, py1), rows - 1);
            for (int32_t y = from; y <= to; ++y) {
                for (int k = 0; k < 6; ++k)
                    v[k] = InterpolateValue(y, l.V[k][0], l.V[k][1], py0, py1);
                AddValueCell(px0, y, v);
            }
        } else {
            const int32_t n = FastLength(px1 - px0, py1 - py0) + 1;
            auto xAt = [&](int32_t i) { return InterpolateValue(i, px0, px1, 1, n); };
            auto yAt = [&](int32_t i) { return InterpolateValue(i, py0, py1, 1, n); };
            auto add = [&](int32_t i) {
                for (int k = 0; k < 6; ++k)
                    v[k] = InterpolateValue(i, l.V[k][0], l.V[k][1], 1, n);
                AddValueCell(xAt(i), yAt(i), v);
            };
            // x and y are monotonic in the step i, so each condition below holds from one step on: the first such
            // step of 1..n (n + 1 when none).
            auto firstWhere = [&](auto Holds) {
                int32_t a = 1, b = n + 1;
                while (a < b) {
                    const int32_t mid = a + (b - a) / 2;
                    if (Holds(mid))
                        b = mid;
                    else
                        a = mid + 1;
                }
                return a;
            };
            const bool down = py1 > py0, right = px1 > px0;
            const int32_t i0 = firstWhere([&](int32_t i) { return down ? yAt(i) >= 0 : yAt(i) < rows; });
            const int32_t i1 = firstWhere([&](int32_t i) { return down ? yAt(i) >= rows : yAt(i) < 0; }) - 1;
            // The steps within the canvas's rows fall into three runs: before the columns -1 .. RowWidth, within
            // them and after them.
            const int32_t j0 = firstWhere([&](int32_t i) { return right ? xAt(i) >= -1 : xAt(i) <= RowWidth; });
            const int32_t j1 = firstWhere([&](int32_t i) { return right ? xAt(i) > RowWidth : xAt(i) < -1; });
            // Beyond the columns a row's only cell that can reach the row is the one nearest it, so one cell a row
            // stands for all of the row's steps there: far lines stay cheap, and still anchor the columns between
            // them and the canvas.
            auto nearestPerRow = [&](int32_t From, int32_t To, bool Left) {
                for (int32_t i = From; i <= To;) {
                    const int32_t y = yAt(i);
                    int32_t a = i, b = To; // the row's last step
                    while (a < b) {
                        const int32_t mid = a + (b - a + 1) / 2;
                        if (yAt(mid) == y)
                            a = mid;
                        else
                            b = mid - 1;
                    }
                    add(Left == right ? a : i);
                    i = a + 1;
                }
            };
            // All of them while the render's FarCellBudget lasts: the far ones take part in the row's sort, and so
            // decide which of two cells sharing a column stays.
            const int64_t within = std::max(0, std::min(i1, j1 - 1) - std::max(i0, j0) + 1);
            if (affordable(std::max<int64_t>(0, int64_t(i1) - i0 + 1 - within))) {
                for (int32_t i = i0; i <= i1; ++i)
                    add(i);
                continue;
            }
            nearestPerRow(i0, std::min(j0 - 1, i1), right);
            for (int32_t i = std::max(i0, j0); i <= std::min(i1, j1 - 1); ++i)
                add(i);
            nearestPerRow(std::max(i0, j1), i1, !right);
        }
    }
}

void TKelvoVectorCanvas::AddValueCell(int32_t X, int32_t Row, const int32_t V[6]) {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    if (Row < 0 || Row >= int32_t(shape.ScanLines.size()))
        return;
    TKelvoVectorCanvasList<TKelvoVectorCanvasUDDCell>& cells = shape.ScanLines[size_t(Row)].UDDCells;
    if (cells.Count > 1 && cells[cells.Count - 1].x == X)
        --cells.Count;
    else
        ++shape.UDDCellCount;
    TKelvoVectorCanvasUDDCell& c = cells.Add();
    c.x = X;
    std::copy(V, V + 6, c.V);
}

void TKelvoVectorCanvas::SortValueCells() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r)
        SortRowByX(shape.ScanLines[size_t(r)].UDDCells);
}

void TKelvoVectorCanvas::DropDuplicateCells() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        // A cell of the same column as the cell kept before it goes, except the row's last, which always stays. In
        // one pass: removing cells one by one made a row of many equal columns quadratic.
        TKelvoVectorCanvasList<TKelvoVectorCanvasUDDCell>& cells = shape.ScanLines[size_t(r)].UDDCells;
        const int32_t n = cells.Count;
        if (n < 3)
            continue;
        int32_t kept = 1;
        for (int32_t k = 1; k < n - 1; ++k)
            if (cells[k].x != cells[kept - 1].x)
                cells[kept++] = cells[k];
        cells[kept++] = cells[n - 1];
        cells.Count = kept;
    }
}

void TKelvoVectorCanvas::FillValueRun(int32_t Row, int32_t A, int32_t B, const TKelvoVectorCanvasUDDCell& CA,
                                      const TKelvoVectorCanvasUDDCell& CB) {
    int32_t* entry = &UDDBuffer[(size_t(Row) * size_t(RowWidth) + size_t(A)) * 7];
    for (int32_t x = A; x <= B; ++x, entry += 7)
        for (int k = 0; k < 6; ++k)
            entry[k + 1] = InterpolateValue(x, CA.V[k], CB.V[k], CA.x, CB.x);
}

void TKelvoVectorCanvas::InterpolateRows() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    const int32_t rows = int32_t(shape.ScanLines.size());
    const int32_t sides =
        std::clamp(RenderingMode == kvcrmRGB || RenderingMode == kvcrmBGR ? int64_t(UDDMargin) * 3 : int64_t(UDDMargin),
                   int64_t(0), int64_t(RowWidth));
    const int32_t margin = std::clamp(UDDMargin, 0, rows);
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        const TKelvoVectorCanvasList<TKelvoVectorCanvasUDDCell>& cells = shape.ScanLines[size_t(r)].UDDCells;
        for (int32_t i = 0; i + 1 < cells.Count; ++i) {
            const TKelvoVectorCanvasUDDCell &ca = cells[i], &cb = cells[i + 1];
            int32_t a = std::max(ca.x, 0), b = cb.x >= RowWidth ? RowWidth - 1 : cb.x;
            const bool firstPair = i == 0, lastPair = i + 2 == cells.Count;
            const bool edgeRow = r == shape.Dirty.First || r == shape.Dirty.Last;
            if (firstPair || lastPair || edgeRow) {
                if (firstPair)
                    a = std::max(a - sides, 0);
                if (lastPair)
                    b = std::max(b, std::min(b + sides, RowWidth - 1));
                for (int32_t t = 1; t <= margin; ++t) {
                    if (r == shape.Dirty.First && r - t >= 0 && a <= b)
                        FillValueRun(r - t, a, b, ca, cb);
                    if (r == shape.Dirty.Last && r + t < rows && a <= b)
                        FillValueRun(r + t, a, b, ca, cb);
                }
            }
            if (a <= b)
                FillValueRun(r, a, b, ca, cb);
        }
    }
}
