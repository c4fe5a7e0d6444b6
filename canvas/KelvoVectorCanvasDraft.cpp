// The draft fill: whole-pixel polygons, an edge table walked down the rows with integer steps, and full-coverage
// spans between the edges of each row. Both edge columns are part of the fill.

#include "canvas/KelvoVectorCanvas.h"

#include <algorithm>
#include <cstdlib>

void TKelvoVectorCanvas::ComputeDraftRowRange() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    bool any = false;
    int32_t lo = 0, hi = 0;
    const TKelvoVectorCanvasList<TKelvoVectorCanvasPolyPoint>& points = shape.DraftPolygons.Points;
    for (int32_t j = 0; j < points.Count; ++j) {
        const int32_t y = points[j].y;
        lo = any ? std::min(lo, y) : y;
        hi = any ? std::max(hi, y) : y;
        any = true;
    }
    if (!any)
        return;
    shape.Dirty.First = std::clamp(lo, 0, Height - 1);
    shape.Dirty.Last = std::clamp(hi, 0, Height - 1);
    shape.Dirty.None = false;
}

void TKelvoVectorCanvas::StepEdge(TDraftEdge& E) {
    if (!E.xmajor) {
        E.xmin = E.xmax = E.x;
        E.err += E.adx;
        ++E.y;
        if (E.err >= E.len) {
            E.err -= E.len;
            E.x += E.xstep;
        }
        return;
    }
    const int64_t k = (E.len - E.err - 1) / E.ady;
    if (k == 0) {
        E.xmin = E.xmax = E.x;
    } else {
        const int32_t to = int32_t(E.x + k * E.xstep);
        E.xmin = std::min(E.x, to);
        E.xmax = std::max(E.x, to);
        E.x = to;
        E.err += k * E.ady;
    }
    E.x += E.xstep;
    E.err += E.ady - E.adx;
    ++E.y;
}

// Moves an edge that starts above Row down to Row, as if it had been stepped through every row in between.
void TKelvoVectorCanvas::AdvanceEdge(TDraftEdge& E, int32_t Row) {
    const int64_t rows = int64_t(Row) - E.y;
    if (rows <= 0)
        return;
    if (!E.xmajor) {
        // At most one x step per row: one for every multiple of len the error sum passes.
        const int64_t sum = E.err + rows * E.adx;
        const int64_t steps = sum >= 0 ? sum / E.len : 0;
        E.err = sum - steps * E.len;
        E.x = int32_t(E.x + steps * E.xstep);
    } else {
        // After j rows the walk has taken the fewest x steps m with err + m ady - (j - 1) adx >= len.
        const int64_t need = E.len + (rows - 1) * E.adx - E.err;
        const int64_t m = need <= 0 ? 0 : (need + E.ady - 1) / E.ady;
        E.err = E.err + m * E.ady - rows * E.adx;
        E.x = int32_t(E.x + m * E.xstep);
    }
    E.y = Row;
}

void TKelvoVectorCanvas::DraftFill() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    DraftEdges.Count = 0;
    // Only edges that reach a filled row are kept, in a list sized once for all of them.
    const int32_t firstRow = shape.Dirty.First, lastRow = shape.Dirty.Last;
    const TKelvoVectorCanvasPolyPoints& polygons = shape.DraftPolygons;
    DraftEdges.Items.reserve(size_t(polygons.Points.Count) + 256);
    auto addEdge = [&](const TKelvoVectorCanvasPolyPoint& P0, const TKelvoVectorCanvasPolyPoint& P1) {
        if (P0.y == P1.y)
            return; // horizontal edges add nothing
        if (std::max(P0.y, P1.y) <= firstRow || std::min(P0.y, P1.y) > lastRow)
            return; // active in no filled row
        TDraftEdge& e = DraftEdges.Add();
        e = {};
        const TKelvoVectorCanvasPolyPoint& up = P1.y < P0.y ? P1 : P0;
        const TKelvoVectorCanvasPolyPoint& down = P1.y < P0.y ? P0 : P1;
        e.dir = P1.y < P0.y ? -1 : 1;
        e.err = P1.y < P0.y ? -1 : 0;
        e.x0 = up.x;
        e.y0 = up.y;
        e.x1 = down.x;
        e.y1 = down.y;
        const int64_t dx = int64_t(e.x1) - e.x0;
        e.adx = int32_t(std::abs(dx));
        e.ady = e.y1 - e.y0;
        e.x = e.x0;
        e.y = e.y0;
        e.xmajor = e.ady < e.adx;
        e.len = e.xmajor ? e.adx : e.ady;
        e.err += e.len / 2;
        e.xstep = dx < 0 ? -1 : 1;
    };
    for (int32_t i = 0; i < polygons.Count(); ++i) {
        const int32_t begin = polygons.Begin(i), end = polygons.End(i);
        if (end - begin <= 2)
            continue;
        for (int32_t j = begin + 1; j < end; ++j)
            addEdge(polygons.Points[j - 1], polygons.Points[j]);
        const TKelvoVectorCanvasPolyPoint &last = polygons.Points[end - 1], &first = polygons.Points[begin];
        if (last.x != first.x || last.y != first.y)
            addEdge(last, first);
    }
    if (DraftEdges.Count == 0)
        return;
    // Edges join the active set at their top row (or the first row filled) and leave it at their bottom row, and
    // each row sorts only its active edges: a fill costs its edges plus, for each row, the edges crossing it, never
    // every edge in every row nor a quadratic insertion into the row list.
    const int32_t first = firstRow, last = lastRow;
    DraftOrder.clear();
    for (int32_t i = 0; i < DraftEdges.Count; ++i)
        DraftOrder.push_back(i);
    std::sort(DraftOrder.begin(), DraftOrder.end(), [&](int32_t A, int32_t B) {
        return DraftEdges[A].y0 != DraftEdges[B].y0 ? DraftEdges[A].y0 < DraftEdges[B].y0 : A < B;
    });
    DraftActive.clear();
    size_t entering = 0;
    for (int32_t row = first; row <= last; ++row) {
        for (; entering < DraftOrder.size() && DraftEdges[DraftOrder[entering]].y0 <= row; ++entering) {
            AdvanceEdge(DraftEdges[DraftOrder[entering]], row);
            DraftActive.push_back(DraftOrder[entering]);
        }
        // Each edge still active (an edge entering here ends below the row) is stepped and its key, columns and
        // direction gathered beside its index, in one pass over the edges, so that the sort and the walk along the
        // row read a small array in order, not edges scattered over the whole list.
        DraftKeys.clear();
        for (const int32_t i : DraftActive) {
            TDraftEdge& e = DraftEdges[i];
            if (e.y1 <= row)
                continue;
            StepEdge(e);
            DraftKeys.push_back({int64_t(e.xmin) + e.xmax, i, e.xmin, e.xmax, e.dir});
        }
        // The row's active edges, sorted by the middle of their x range; of equal edges the later one goes first.
        // The order is total, so any sort gives it: the edges, in their order of the row before, are sorted by
        // insertion, which costs a row whose edges mostly kept their order (a stroke's edges run side by side)
        // little more than a look at each; past a few moves per edge, by a sort.
        auto before = [](const TDraftKey& A, const TDraftKey& B) {
            return A.Key != B.Key ? A.Key < B.Key : A.Edge > B.Edge;
        };
        size_t moves = 0;
        const size_t budget = 8 * DraftKeys.size() + 64;
        for (size_t k = 1; k < DraftKeys.size() && moves <= budget; ++k) {
            const TDraftKey key = DraftKeys[k];
            size_t j = k;
            for (; j > 0 && before(key, DraftKeys[j - 1]); --j)
                DraftKeys[j] = DraftKeys[j - 1];
            DraftKeys[j] = key;
            moves += k - j;
        }
        if (moves > budget)
            std::sort(DraftKeys.begin(), DraftKeys.end(), before);
        DraftActive.resize(DraftKeys.size());
        for (size_t k = 0; k < DraftKeys.size(); ++k)
            DraftActive[k] = DraftKeys[k].Edge;
        const std::vector<TDraftKey>& list = DraftKeys;
        const size_t n = list.size();
        if (n == 0)
            continue;
        if (!Winding) {
            for (size_t k = 0; k + 1 < n; k += 2)
                AddRowSpan(row, list[k].XMin, list[k + 1].XMax);
            continue;
        }
        if (n < 2)
            continue; // a lone edge has no inside
        int32_t a = list[0].XMin, b = list[1].XMax;
        int32_t w = list[0].Dir + list[1].Dir;
        for (size_t k = 2; k < n; ++k) {
            if (w != 0) {
                const int32_t lo = list[k - 1].XMin, hi = list[k].XMax;
                if (lo <= b && hi >= a) {
                    a = std::min(a, lo);
                    b = std::max(b, hi);
                } else {
                    AddRowSpan(row, a, b);
                    a = lo;
                    b = hi;
                }
            }
            w += list[k].Dir;
        }
        AddRowSpan(row, a, b);
    }
}

void TKelvoVectorCanvas::AddRowSpan(int32_t Row, int32_t X0, int32_t X1) {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    if (Row < shape.Dirty.First || Row > shape.Dirty.Last)
        return;
    const int64_t length = std::abs(int64_t(X1) - X0) + 1;
    shape.ScanLines[size_t(Row)].Spans.Add() = {std::min(X0, X1), int32_t(std::min<int64_t>(length, INT32_MAX)), 255};
    ++shape.SpanCount;
}
