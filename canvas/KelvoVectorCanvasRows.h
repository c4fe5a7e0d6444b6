#pragma once
#include "canvas/KelvoVectorCanvas.h"

#include <utility>

// Shared by the rasteriser, the span preparation and the per-vertex values: the row sorts, and the exact
// multiply-divide that long lines and wide value ranges need beyond 64 bits (without a 128-bit type, which 32-bit
// targets lack).

// BlendARGB of one colour Src at one weight W (1..255) over many runs of pixels. What depends on the colour and
// weight alone is worked out once; the last four destination pixels blended and what they became are kept from run
// to run, so that a background met again, as inside a shape it mostly is, is not blended again.
class TRunBlend {
public:
    TRunBlend(uint32_t Src, uint32_t W);
    void Run(uint32_t* P, int32_t Length);

private:
    uint32_t keep_, s0_, s1_, s2_, w_;
    alignas(16) int16_t mul_[8], add_[8], alphaW_[8];
    alignas(16) uint32_t in_[4] = {}, out_[4] = {};
    bool primed_ = false;
};

// BlendARGB (colour Src, weight W of 1..255) over the Length pixels from P.
inline void BlendRun(uint32_t* P, int32_t Length, uint32_t Src, uint32_t W) {
    TRunBlend(Src, W).Run(P, Length);
}

// Floor of N * M / D and its remainder (0 <= R < D), for |N| < 2^34, 0 <= M < 2^34 and 0 < D < 2^34.
inline void MulFloorDiv(int64_t N, int64_t M, int64_t D, int64_t& Q, int64_t& R) {
    const uint64_t a = N < 0 ? uint64_t(-N) : uint64_t(N), b = uint64_t(M), d = uint64_t(D);
    // a * b = a * bh * 2^17 + a * bl, each part below 2^51; divide the high part first, carry its remainder down.
    const uint64_t bh = b >> 17, bl = b & 0x1FFFF;
    const uint64_t hi = a * bh, q1 = hi / d, r1 = hi % d;
    const uint64_t lo = (r1 << 17) + a * bl, q2 = lo / d, r2 = lo % d;
    const uint64_t q = (q1 << 17) + q2;
    if (N >= 0 || r2 == 0) {
        Q = N >= 0 ? int64_t(q) : -int64_t(q);
        R = int64_t(r2);
    } else {
        Q = -int64_t(q) - 1;
        R = int64_t(d - r2);
    }
}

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
