#pragma once
#include "canvas/KelvoVectorCanvas.h"

#include <utility>

// Shared by the rasteriser, the span preparation and the per-vertex values.

// The row order of cells, spans and value cells: a quicksort for rows of more than two entries, then a gnome-sort
// pass that finishes (and, on an already sorted row, merely checks) the order.
template <typename T> inline void QuickSortRow(T* Items, int32_t L, int32_t R) {
    int32_t i, j;
    do {
        i = L;
        j = R;
        const int32_t pivot = Items[(L + R) / 2].x;
        do {
            while (Items[i].x < pivot)
                ++i;
            while (pivot < Items[j].x)
                --j;
            if (i <= j) {
                std::swap(Items[i], Items[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (L < j)
            QuickSortRow(Items, L, j);
        L = i;
    } while (i < R);
}

template <typename T> inline void GnomeSortRow(T* Items, int32_t Count) {
    int32_t k = 0;
    while (k < Count - 1) {
        if (Items[k + 1].x < Items[k].x) {
            std::swap(Items[k], Items[k + 1]);
            k = k < 1 ? k + 1 : k - 1;
        } else {
            ++k;
        }
    }
}

template <typename T> inline void SortRowByX(TKelvoVectorCanvasList<T>& List) {
    if (List.Count > 2)
        QuickSortRow(List.Items.data(), 0, List.Count - 1);
    if (List.Count > 1)
        GnomeSortRow(List.Items.data(), List.Count);
}
