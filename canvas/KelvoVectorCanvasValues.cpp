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

namespace {

// A line's coordinate at each of its steps 1..N, as InterpolateValue gives it: A moved toward B by
// floor(|B - A| * (step - 1) / (N - 1)). So the last step of a run of equal coordinates follows from the run's
// quotient, without searching.
struct TLineSteps {
    int32_t A, B, N;
    int32_t At(const TKelvoVectorCanvas& Canvas, int32_t Step) const {
        return Canvas.InterpolateValue(Step, A, B, 1, N);
    }
    // The first step at which the coordinate has moved Moved from A (within 0..|B - A|).
    int32_t FirstAt(int32_t Moved) const {
        const uint64_t d = uint64_t(std::abs(int64_t(B) - A)), span = uint64_t(N - 1);
        if (d == 0 || span == 0)
            return 1;
        return int32_t((uint64_t(Moved) * span + d - 1) / d) + 1;
    }
    // The last step of From..To (From within 1..N) at which the coordinate is still what it is at From.
    int32_t LastOfRun(int32_t From, int32_t To) const {
        const uint64_t d = uint64_t(std::abs(int64_t(B) - A)), span = uint64_t(N - 1);
        if (d == 0 || span == 0)
            return To;
        const uint64_t k = d * uint64_t(From - 1) / span;
        const uint64_t last = std::min(span, ((k + 1) * span - 1) / d) + 1;
        return int32_t(std::min<uint64_t>(last, uint64_t(To)));
    }
};

} // namespace

// Beyond the columns -1 .. RowWidth a row's cells can reach the row only through the nearest of them on each side,
// which anchors the interpolation of the columns between it and the row, and through how many there are (a row of
// one cell is not interpolated). So those cells stay out of the row's list: the row keeps the nearest of each side
// (of one column the latest, as the list would) and a count, and they join the list at its ends once it is in
// order. The list's order of cells sharing a column, which decides which of them stays, then depends only on the
// cells within the columns, not on how many lie beyond them or in what order: whatever the path does beyond the
// canvas changes values only through those anchors. And a line far beyond the canvas costs a few cells a row.
void TKelvoVectorCanvas::RasteriseValueLines() {
    const TKelvoVectorCanvasShape& shape = *CurrentShape;
    const int32_t rows = int32_t(shape.ScanLines.size());
    FarValueRows.assign(size_t(rows), TFarValueRow());
    // The cells of steps From..To of one row beyond its columns, their columns XAt(step) monotonic, ColumnEnd(step,
    // To) the last step of step..To in the same column. Of each column only its first cell and the one after it can
    // add to the row's counts, and of the rest only its last can be the side's nearest or the row's latest cell; once
    // both counts are full, only the last of the run's nearest column and the run's last step can, and a cell no
    // nearer than the side's nearest then changes only which column the row met last, so its values are not needed.
    auto farRun = [&](int32_t From, int32_t To, int32_t Row, auto XAt, auto ColumnEnd, auto Add) {
        TFarValueRow& f = FarValueRows[size_t(Row)];
        for (int32_t i = From; i <= To;) {
            const int32_t x = XAt(i);
            if (f.Count >= 2 && (x < 0 ? f.LeftCount : f.RightCount) >= 2) {
                auto offer = [&](int32_t Step, int32_t X) {
                    if (x < 0 ? X >= f.Left.x : X <= f.Right.x)
                        Add(Step);
                    else
                        f.LastX = X;
                };
                // Moving away from the canvas, this column is the run's nearest.
                const int32_t last = XAt(To);
                if (x < 0 ? last < x : last > x) {
                    const int32_t a = ColumnEnd(i, To);
                    offer(a, x);
                    if (a < To)
                        offer(To, last);
                } else {
                    offer(To, last);
                }
                return;
            }
            const int32_t a = ColumnEnd(i, To);
            Add(i);
            if (i < a)
                Add(i + 1);
            if (i + 1 < a)
                Add(a);
            i = a + 1;
        }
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
            const int32_t lo = std::min(px0, px1), hi = std::max(px0, px1);
            auto at = [&](int32_t X) {
                for (int k = 0; k < 6; ++k)
                    v[k] = InterpolateValue(X, l.V[k][0], l.V[k][1], px0, px1);
                AddValueCell(X, py0, v);
            };
            auto column = [](int32_t X) { return X; };
            auto columnEnd = [](int32_t X, int32_t) { return X; };
            if (lo < -1)
                farRun(lo, std::min(hi, -2), py0, column, columnEnd, at);
            for (int32_t x = std::max(lo, -1); x <= std::min(hi, RowWidth); ++x)
                at(x);
            if (hi > RowWidth)
                farRun(std::max(lo, RowWidth + 1), hi, py0, column, columnEnd, at);
        } else if (px0 == px1) {
            const int32_t from = std::max(std::min(py0, py1), 0), to = std::min(std::max(py0, py1), rows - 1);
            for (int32_t y = from; y <= to; ++y) {
                for (int k = 0; k < 6; ++k)
                    v[k] = InterpolateValue(y, l.V[k][0], l.V[k][1], py0, py1);
                AddValueCell(px0, y, v);
            }
        } else {
            const int32_t n = FastLength(px1 - px0, py1 - py0) + 1;
            const TLineSteps xs{px0, px1, n}, ys{py0, py1, n};
            auto xAt = [&](int32_t i) { return xs.At(*this, i); };
            auto yAt = [&](int32_t i) { return ys.At(*this, i); };
            auto columnEnd = [&](int32_t i, int32_t To) { return xs.LastOfRun(i, To); };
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
            // Beyond the columns, row by row. The line's steps are no longer than a pixel (n - 1 is at least
            // |py1 - py0|), so it meets every row between its ends. A row whose side already holds more than one
            // cell, nearer than any of these, learns from them only that its latest cell lies on this side.
            auto far = [&](int32_t From, int32_t To) {
                if (From > To)
                    return;
                const int32_t xa = xAt(From), xz = xAt(To), ya = yAt(From), yz = yAt(To);
                const bool left = xa < 0;
                const int32_t nearest = left ? std::max(xa, xz) : std::min(xa, xz);
                for (int32_t y = ya;; y += down ? 1 : -1) {
                    TFarValueRow& f = FarValueRows[size_t(y)];
                    if (f.Count >= 2 && (left ? f.LeftCount : f.RightCount) >= 2 &&
                        (left ? nearest < f.Left.x : nearest > f.Right.x)) {
                        f.LastX = nearest;
                    } else {
                        const int32_t i = std::max(From, ys.FirstAt(std::abs(y - py0)));
                        farRun(i, ys.LastOfRun(i, To), y, xAt, columnEnd, add);
                    }
                    if (y == yz)
                        break;
                }
            };
            far(i0, std::min(j0 - 1, i1));
            for (int32_t i = std::max(i0, j0); i <= std::min(i1, j1 - 1); ++i)
                add(i);
            far(std::max(i0, j1), i1);
        }
    }
}

void TKelvoVectorCanvas::AddValueCell(int32_t X, int32_t Row, const int32_t V[6]) {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    if (Row < 0 || Row >= int32_t(shape.ScanLines.size()))
        return;
    if (X < -1 || X > RowWidth) {
        AddFarValueCell(X, Row, V);
        return;
    }
    TFarValueRow& f = FarValueRows[size_t(Row)];
    TKelvoVectorCanvasList<TKelvoVectorCanvasUDDCell>& cells = shape.ScanLines[size_t(Row)].UDDCells;
    // The latest cell of the row is its list's last when it shares this column, which lies within the columns.
    if (f.Count > 1 && f.LastX == X) {
        --cells.Count;
    } else {
        ++shape.UDDCellCount;
        f.Count = uint8_t(std::min(f.Count + 1, 2));
    }
    f.LastX = X;
    TKelvoVectorCanvasUDDCell& c = cells.Add();
    c.x = X;
    std::copy(V, V + 6, c.V);
}

// A cell beyond the columns -1 .. RowWidth of a row within the canvas's rows, kept as the row's list would keep
// it: it takes the place of the row's latest cell when that shares its column and the row holds more than one.
void TKelvoVectorCanvas::AddFarValueCell(int32_t X, int32_t Row, const int32_t V[6]) {
    TFarValueRow& f = FarValueRows[size_t(Row)];
    const bool left = X < 0;
    uint8_t& count = left ? f.LeftCount : f.RightCount;
    TKelvoVectorCanvasUDDCell& nearest = left ? f.Left : f.Right;
    if (count == 0 || (left ? X >= nearest.x : X <= nearest.x)) {
        nearest.x = X;
        std::copy(V, V + 6, nearest.V);
    }
    if (!(f.Count > 1 && f.LastX == X)) {
        count = uint8_t(std::min(count + 1, 2));
        f.Count = uint8_t(std::min(f.Count + 1, 2));
    }
    f.LastX = X;
}

// Each row's cells beyond the columns join its ordered list at its ends: the nearest of a side, twice when the side
// holds more than one, which interpolates the row as the side's cells would, all of them sorted in (the columns
// between them are not filled; a row of them alone is widened from its last pair, one of the same column).
void TKelvoVectorCanvas::SortValueCells() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    const bool far = FarValueRows.size() == shape.ScanLines.size();
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        TKelvoVectorCanvasList<TKelvoVectorCanvasUDDCell>& cells = shape.ScanLines[size_t(r)].UDDCells;
        SortRowByX(cells);
        if (!far)
            continue;
        const TFarValueRow& f = FarValueRows[size_t(r)];
        const int32_t front = f.LeftCount, back = f.RightCount, n = cells.Count;
        if (front + back == 0)
            continue;
        for (int32_t k = 0; k < front + back; ++k)
            cells.Add();
        std::move_backward(cells.Items.begin(), cells.Items.begin() + n, cells.Items.begin() + n + front);
        for (int32_t k = 0; k < front; ++k)
            cells[k] = f.Left;
        for (int32_t k = 0; k < back; ++k)
            cells[n + front + k] = f.Right;
        shape.UDDCellCount += front + back;
    }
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
