// Span preparation (sort, clip to the row, join equal neighbours) and drawing in the four rendering modes.

#include "canvas/KelvoVectorCanvas.h"
#include "canvas/KelvoVectorCanvasRows.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <vector>
#endif

// Every channel stays within 16 bits: d (256 - w) + s w is at most 255 * 256, and so is w a + 255 for the alpha.
TRunBlend::TRunBlend(uint32_t Src, uint32_t W)
    : keep_(256 - W), s0_((Src & 255) * W), s1_(((Src >> 8) & 255) * W), s2_(((Src >> 16) & 255) * W), w_(W) {
    // Colour lanes: (d keep + s w) >> 8. Alpha lanes: r = (a w + 255) >> 8 and then a + w - r.
    for (int32_t k = 0; k < 8; k += 4) {
        mul_[k] = mul_[k + 1] = mul_[k + 2] = int16_t(keep_);
        mul_[k + 3] = int16_t(W);
        add_[k] = int16_t(s0_);
        add_[k + 1] = int16_t(s1_);
        add_[k + 2] = int16_t(s2_);
        add_[k + 3] = 255;
        alphaW_[k] = alphaW_[k + 1] = alphaW_[k + 2] = 0;
        alphaW_[k + 3] = int16_t(W);
    }
}

void TRunBlend::Run(uint32_t* P, int32_t Length) {
    int32_t i = 0;
#if defined(__SSE2__)
    if (Length >= 4) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i mul = _mm_load_si128(reinterpret_cast<const __m128i*>(mul_));
        const __m128i add = _mm_load_si128(reinterpret_cast<const __m128i*>(add_));
        const __m128i alphaW = _mm_load_si128(reinterpret_cast<const __m128i*>(alphaW_));
        const __m128i alphaLanes = _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1);
        auto blend = [&](__m128i d) {
            const __m128i t = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, mul), add), 8);
            const __m128i alpha = _mm_sub_epi16(_mm_add_epi16(d, alphaW), t);
            return _mm_or_si128(_mm_and_si128(alphaLanes, alpha), _mm_andnot_si128(alphaLanes, t));
        };
        // Backgrounds are mostly uniform: four pixels equal to the four before give the same four results.
        __m128i lastIn = _mm_load_si128(reinterpret_cast<const __m128i*>(in_));
        __m128i lastOut = _mm_load_si128(reinterpret_cast<const __m128i*>(out_));
        bool primed = primed_;
        // The run's last four pixels as they were before any was blended: a run whose length is not a multiple of
        // four ends with them as one group, of which those already blended take the same values again, rather than
        // pixel by pixel.
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + Length - 4));
        // A blend that gives back the pixels already there (a colour drawn over itself) writes nothing: the cache
        // lines stay clean and are not written back.
        bool unchanged = primed && _mm_movemask_epi8(_mm_cmpeq_epi8(lastIn, lastOut)) == 0xFFFF;
        auto step = [&](__m128i* Q, __m128i V) {
            if (!primed || _mm_movemask_epi8(_mm_cmpeq_epi8(V, lastIn)) != 0xFFFF) {
                const __m128i lo = blend(_mm_unpacklo_epi8(V, zero)), hi = blend(_mm_unpackhi_epi8(V, zero));
                lastIn = V;
                lastOut = _mm_packus_epi16(lo, hi);
                primed = true;
                unchanged = _mm_movemask_epi8(_mm_cmpeq_epi8(lastIn, lastOut)) == 0xFFFF;
            }
            _mm_storeu_si128(Q, lastOut);
        };
        // Inside a shape whole stretches repeat the same four pixels: sixteen are checked at once and stored (or,
        // where the blend gives them back, left). Such stretches are walked by loops of their own, which need nothing
        // of the pixels once they are found equal: thirty-two at a time, then sixteen where that stops, each loop
        // either storing or leaving the pixels; the sixteen where they stop are blended a group at a time.
        auto same = [&lastIn](const __m128i* Q) {
            return _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(Q), lastIn),
                                               _mm_cmpeq_epi32(_mm_loadu_si128(Q + 1), lastIn)),
                                 _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(Q + 2), lastIn),
                                               _mm_cmpeq_epi32(_mm_loadu_si128(Q + 3), lastIn)));
        };
        auto store = [&lastOut](__m128i* Q, int32_t Groups) {
            for (int32_t k = 0; k < Groups; ++k)
                _mm_storeu_si128(Q + k, lastOut);
        };
        while (i + 16 <= Length) {
            if (primed) {
                if (unchanged) {
                    for (; i + 32 <= Length; i += 32) {
                        const __m128i* q = reinterpret_cast<const __m128i*>(P + i);
                        if (_mm_movemask_epi8(_mm_and_si128(same(q), same(q + 4))) != 0xFFFF)
                            break;
                    }
                    for (; i + 16 <= Length; i += 16)
                        if (_mm_movemask_epi8(same(reinterpret_cast<const __m128i*>(P + i))) != 0xFFFF)
                            break;
                } else {
                    for (; i + 32 <= Length; i += 32) {
                        __m128i* q = reinterpret_cast<__m128i*>(P + i);
                        if (_mm_movemask_epi8(_mm_and_si128(same(q), same(q + 4))) != 0xFFFF)
                            break;
                        store(q, 8);
                    }
                    for (; i + 16 <= Length; i += 16) {
                        __m128i* q = reinterpret_cast<__m128i*>(P + i);
                        if (_mm_movemask_epi8(same(q)) != 0xFFFF)
                            break;
                        store(q, 4);
                    }
                }
                if (i + 16 > Length)
                    break;
            }
            __m128i* q = reinterpret_cast<__m128i*>(P + i);
            step(q, _mm_loadu_si128(q));
            step(q + 1, _mm_loadu_si128(q + 1));
            step(q + 2, _mm_loadu_si128(q + 2));
            step(q + 3, _mm_loadu_si128(q + 3));
            i += 16;
        }
        for (; i + 4 <= Length; i += 4) {
            __m128i* q = reinterpret_cast<__m128i*>(P + i);
            step(q, _mm_loadu_si128(q));
        }
        if (i < Length) {
            step(reinterpret_cast<__m128i*>(P + Length - 4), tail);
            i = Length;
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(in_), lastIn);
        _mm_store_si128(reinterpret_cast<__m128i*>(out_), lastOut);
        primed_ = primed;
    }
#endif
    for (; i < Length; ++i) {
        const uint32_t d = P[i], a = d >> 24;
        P[i] = ((d & 255) * keep_ + s0_) >> 8 | (((d >> 8) & 255) * keep_ + s1_) >> 8 << 8 |
               (((d >> 16) & 255) * keep_ + s2_) >> 8 << 16 | ((a + w_ - ((w_ * a + 255) >> 8)) & 255) << 24;
    }
}

void TKelvoVectorCanvas::SortSpans() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r)
        SortRowByX(shape.ScanLines[size_t(r)].Spans);
}

void TKelvoVectorCanvas::ClipSpans() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    const int64_t w = RowWidth;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        TKelvoVectorCanvasList<TKelvoVectorCanvasSpan>& spans = shape.ScanLines[size_t(r)].Spans;
        int32_t out = 0;
        for (int32_t k = 0; k < spans.Count; ++k) {
            TKelvoVectorCanvasSpan s = spans[k];
            int64_t x = s.x, length = s.Length;
            if (x + length < 1 || x >= w) {
                length = 0;
            } else {
                if (x < 0) {
                    length += x;
                    x = 0;
                }
                if (x + length - 1 >= w)
                    length = w - x;
            }
            if (length <= 0) {
                --shape.SpanCount;
                continue;
            }
            spans[out++] = {int32_t(x), int32_t(length), s.Coverage};
        }
        spans.Count = out;
    }
}

void TKelvoVectorCanvas::MergeSpans() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        TKelvoVectorCanvasList<TKelvoVectorCanvasSpan>& spans = shape.ScanLines[size_t(r)].Spans;
        int32_t out = 0;
        for (int32_t k = 0; k < spans.Count; ++k) {
            const TKelvoVectorCanvasSpan s = spans[k];
            if (out > 0 && spans[out - 1].x + spans[out - 1].Length == s.x && spans[out - 1].Coverage == s.Coverage) {
                spans[out - 1].Length += s.Length;
                --shape.SpanCount;
            } else {
                spans[out++] = s;
            }
        }
        spans.Count = out;
    }
}

void TKelvoVectorCanvas::DrawSpans() {
    TKelvoVectorCanvasShape& shape = *CurrentShape;
    // Without a hook a colour-intensity span whose weight comes to 0 draws nothing: skip it here.
    const uint32_t alpha = Color >> 24;
    const bool weightOnly = RenderingMode == kvcrmCOLORINTENSITY && !CustomColorHook;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        const TKelvoVectorCanvasList<TKelvoVectorCanvasSpan>& spans = shape.ScanLines[size_t(r)].Spans;
        for (int32_t k = 0; k < spans.Count; ++k) {
            const TKelvoVectorCanvasSpan& s = spans[k];
            if (s.Coverage == 0)
                continue;
            if (weightOnly) {
                if ((alpha * GammaTable[s.Coverage & 255]) >> 8 != 0)
                    DrawSpanColorIntensity(r, s);
            } else if (RenderingMode == kvcrmDRAFT) {
                DrawSpanDraft(r, s);
            } else if (RenderingMode == kvcrmCOLORINTENSITY) {
                DrawSpanColorIntensity(r, s);
            } else {
                DrawSpanSubPixel(r, s);
            }
        }
    }
}

uint32_t TKelvoVectorCanvas::HookColor(int32_t X, int32_t Column, int32_t Row) const {
    if (!HandleUDD)
        return CustomColorHook(CustomColorHookData, X, Row, 0, 0, 0, 0, 0, 0);
    const int32_t* v = &UDDBuffer[(size_t(Row) * size_t(RowWidth) + size_t(Column)) * 7 + 1];
    return CustomColorHook(CustomColorHookData, X, Row, v[0], v[1], v[2], v[3], v[4], v[5]);
}

void TKelvoVectorCanvas::DrawSpanDraft(int32_t Row, const TKelvoVectorCanvasSpan& Span) {
    uint32_t* p = Buffer + size_t(Row) * size_t(Width) + size_t(Span.x);
    if (!CustomColorHook) {
        const uint32_t a = Color >> 24;
        if (a == 255)
            std::fill(p, p + Span.Length, Color);
        else if (a != 0)
            BlendRun(p, Span.Length, Color, a);
        return;
    }
    for (int32_t i = 0; i < Span.Length; ++i) {
        const uint32_t c = HookColor(Span.x + i, Span.x + i, Row);
        p[i] = BlendARGB(p[i], c, c >> 24);
    }
}

void TKelvoVectorCanvas::DrawSpanColorIntensity(int32_t Row, const TKelvoVectorCanvasSpan& Span) {
    uint32_t* p = Buffer + size_t(Row) * size_t(Width) + size_t(Span.x);
    const uint32_t g = GammaTable[Span.Coverage & 255];
    if (!CustomColorHook) {
        const uint32_t a = ((Color >> 24) * g) >> 8;
        if (a != 0)
            BlendRun(p, Span.Length, Color, a);
        return;
    }
    for (int32_t i = 0; i < Span.Length; ++i) {
        const uint32_t c = HookColor(Span.x + i, Span.x + i, Row);
        p[i] = BlendARGB(p[i], c, ((c >> 24) * g) >> 8);
    }
}

void TKelvoVectorCanvas::DrawSpanSubPixel(int32_t Row, const TKelvoVectorCanvasSpan& Span) {
    const uint8_t g = GammaTable[Span.Coverage & 255];
    if (g != 0)
        std::memset(&CoverageBuffer[size_t(Row) * size_t(RowWidth) + size_t(Span.x)], g, size_t(Span.Length));
}

void TKelvoVectorCanvas::FilterSubPixels() {
    if (RowWidth <= 2 || Height <= 0)
        return;
    const TKelvoVectorCanvasShape& shape = *CurrentShape;
    const int32_t w = RowWidth;
    // A row whose samples equal those of the row above before it was filtered, as the rows that a wide level
    // stroke crosses whole do, takes the row above's filtered samples: the filter reads its own row alone.
    std::vector<uint8_t> above;
    if (RasterShortcuts)
        above.resize(size_t(w));
    bool kept = false;
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        uint8_t* s = &CoverageBuffer[size_t(r) * size_t(w)];
        if (kept && std::memcmp(s, above.data(), size_t(w)) == 0) {
            std::memcpy(s, s - w, size_t(w));
            continue;
        }
        if (RasterShortcuts) {
            std::memcpy(above.data(), s, size_t(w));
            kept = true;
        }
        // The two samples left of j are kept from before they were overwritten; the ones right of j are unread.
        uint32_t before2 = 0, before1 = 0;
        int32_t j = 0;
        // Both samples right of j lie in the row up to its last two, which take the zeros beyond it.
        for (; j + 2 < w; ++j) {
            const uint32_t here = s[j];
            const uint32_t t = (16 * before2 + 64 * before1 + 112 * here + 64 * s[j + 1] + 16 * s[j + 2]) >> 8;
            s[j] = uint8_t(std::min<uint32_t>(t, 255));
            before2 = before1;
            before1 = here;
        }
        for (; j < w; ++j) {
            const uint32_t here = s[j];
            const uint32_t after1 = j + 1 < w ? s[j + 1] : 0, after2 = j + 2 < w ? s[j + 2] : 0;
            const uint32_t t = (16 * before2 + 64 * before1 + 112 * here + 64 * after1 + 16 * after2) >> 8;
            s[j] = uint8_t(std::min<uint32_t>(t, 255));
            before2 = before1;
            before1 = here;
        }
    }
}

namespace {

// One sub-pixel's channel Dk under colour channel Ck at weight A (0 to 255): the one blend both resolves share.
inline int32_t BlendChannel(int32_t Ck, int32_t Dk, int32_t A) {
    return A != 0 ? ((Ck - Dk) * A + Dk * 256) / 256 & 255 : Dk;
}

// ResolveSubPixels without a hook: one colour for every pixel, and the sub-pixels' channels fixed by the mode. A
// pixel whose three sub-pixels have no coverage keeps its channels and gets alpha 0, as the loop would give it.
template <bool RGB> void ResolvePlainColor(const uint8_t* Cov, uint32_t* P, int32_t Width, uint32_t C) {
    const int32_t ca = int32_t(C >> 24);
    // The channel each sub-pixel drives, in order.
    const int32_t k0 = RGB ? 2 : 0, k2 = RGB ? 0 : 2;
    const int32_t c0 = int32_t((C >> (8 * k0)) & 255), c1 = int32_t((C >> 8) & 255),
                  c2 = int32_t((C >> (8 * k2)) & 255);
    // Pixels resolved before and what they became, one for each of four classes of coverage: a background met
    // again under the same coverage, as inside a shape or along a pattern it mostly is, is not blended again.
    uint32_t lastIn[4] = {}, lastOut[4] = {}, lastCoverage[4] = {~0u, ~0u, ~0u, ~0u};
    for (int32_t x = 0; x < Width; ++x) {
        const uint8_t* q = Cov + 3 * x;
        if ((q[0] | q[1] | q[2]) == 0) {
            P[x] &= 0x00FFFFFFu;
            continue;
        }
        const uint32_t p = P[x], coverage = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16;
        const uint32_t slot = (coverage * 0x9E3779B1u) >> 30;
        if (p == lastIn[slot] && coverage == lastCoverage[slot]) {
            P[x] = lastOut[slot];
            continue;
        }
        lastIn[slot] = p;
        lastCoverage[slot] = coverage;
        int32_t d[3] = {int32_t(p & 255), int32_t((p >> 8) & 255), int32_t((p >> 16) & 255)};
        const int32_t a0 = (ca * q[0]) >> 8, a1 = (ca * q[1]) >> 8, a2 = (ca * q[2]) >> 8;
        d[k0] = BlendChannel(c0, d[k0], a0);
        d[1] = BlendChannel(c1, d[1], a1);
        d[k2] = BlendChannel(c2, d[k2], a2);
        lastOut[slot] =
            uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t((a0 + a1 + a2) / 3) << 24;
        P[x] = lastOut[slot];
    }
}

} // namespace

void TKelvoVectorCanvas::ResolveSubPixels(bool RGB) {
    FilterSubPixels();
    const TKelvoVectorCanvasShape& shape = *CurrentShape;
    uint32_t c = Color;
    if (!CustomColorHook && RasterShortcuts) {
        // A row whose samples and pixels equal those of the row above before it was resolved, as over a plain
        // background the rows that a wide level stroke crosses whole do, takes the row above's resolved pixels.
        const size_t rowWidth = size_t(RowWidth), bytes = size_t(Width) * sizeof(uint32_t);
        std::vector<uint32_t> above;
        bool kept = false;
        for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
            const uint8_t* cov = &CoverageBuffer[size_t(r) * rowWidth];
            uint32_t* p = Buffer + size_t(r) * size_t(Width);
            if (kept && std::memcmp(cov, cov - rowWidth, rowWidth) == 0 && std::memcmp(p, above.data(), bytes) == 0) {
                std::memcpy(p, p - Width, bytes);
                continue;
            }
            kept = r < shape.Dirty.Last && std::memcmp(cov, cov + rowWidth, rowWidth) == 0;
            if (kept)
                above.assign(p, p + Width);
            if (RGB)
                ResolvePlainColor<true>(cov, p, Width, c);
            else
                ResolvePlainColor<false>(cov, p, Width, c);
        }
        return;
    }
    for (int32_t r = shape.Dirty.First; r <= shape.Dirty.Last; ++r) {
        const uint8_t* cov = &CoverageBuffer[size_t(r) * size_t(RowWidth)];
        uint32_t* p = Buffer + size_t(r) * size_t(Width);
        for (int32_t x = 0; x < Width; ++x) {
            if (CustomColorHook && !HandleUDD)
                c = CustomColorHook(CustomColorHookData, x, r, 0, 0, 0, 0, 0, 0);
            int32_t d[3] = {int32_t(p[x] & 255), int32_t((p[x] >> 8) & 255), int32_t((p[x] >> 16) & 255)};
            int32_t sum = 0;
            for (int32_t i = 0; i < 3; ++i) {
                const int32_t k = RGB ? 2 - i : i;
                if (CustomColorHook && HandleUDD)
                    c = HookColor(x, 3 * x + i, r);
                const int32_t a = int32_t(((c >> 24) * cov[3 * x + i]) >> 8);
                d[k] = BlendChannel(int32_t((c >> (8 * k)) & 255), d[k], a);
                sum += a;
            }
            p[x] = uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(sum / 3) << 24;
        }
    }
}

void TKelvoVectorCanvas::Clear() {
    if (Buffer)
        std::fill(Buffer, Buffer + size_t(Width) * size_t(Height), Color);
    if (ClearUDDBuffer && UDDBuffer)
        std::memset(UDDBuffer.get(), 0, size_t(RowWidth) * size_t(Height) * 7 * sizeof(int32_t));
    CurX = CurY = StartX = StartY = LastX = LastY = 0;
    RawCurX = RawCurY = RawStartX = RawStartY = 0;
    CurFar = StartFar = {};
    std::fill(CurValues, CurValues + 6, 0);
    std::fill(StartValues, StartValues + 6, 0);
}
