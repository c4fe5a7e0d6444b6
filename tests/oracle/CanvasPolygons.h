#pragma once
// Random and glyph-like polygons shared by the canvas oracle test and benchmark, fed identically to the canvas and
// to FreeType or cairo. Vertices are multiples of 4 in 1/256 pixel, so they are exact in 26.6 as well.
#include "canvas/KelvoVectorCanvas.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace canvas_polygons {

struct TVertex {
    int32_t x, y; // 1/256 pixel, y down
};
using TContour = std::vector<TVertex>;
using TPath = std::vector<TContour>;

// One to three contours of 3 to 12 vertices each, spread over the canvas and up to Overhang pixels beyond it.
inline TPath RandomPath(std::mt19937& Rng, int32_t Width, int32_t Height, int32_t Overhang) {
    TPath path(1 + Rng() % 3);
    for (TContour& c : path) {
        c.resize(3 + Rng() % 10);
        for (TVertex& v : c) {
            v.x = int32_t(Rng() % uint32_t((Width + 2 * Overhang) * 64)) * 4 - Overhang * 256;
            v.y = int32_t(Rng() % uint32_t((Height + 2 * Overhang) * 64)) * 4 - Overhang * 256;
        }
    }
    return path;
}

// A simple (star-shaped, not self-intersecting) polygon of 5 to 24 vertices around a random centre, each vertex in
// its own angular sector so that no gap reaches half a turn: the shape on which area-accumulating and sampling
// rasterisers must agree, since no pixel mixes regions of different winding.
inline TPath RandomSimplePolygon(std::mt19937& Rng, int32_t Width, int32_t Height) {
    const int32_t n = 5 + int32_t(Rng() % 20);
    const double cx = Rng() % uint32_t(Width), cy = Rng() % uint32_t(Height);
    TContour c;
    for (int32_t k = 0; k < n; ++k) {
        const double a = (k + (Rng() % 1000) * 0.0009) * 2 * M_PI / n;
        const double r = 1 + Rng() % uint32_t(std::max(Width, Height) / 2);
        const int32_t x = int32_t(std::lround((cx + r * std::cos(a)) * 64)) * 4;
        const int32_t y = int32_t(std::lround((cy + r * std::sin(a)) * 64)) * 4;
        if (c.empty() || c.back().x != x || c.back().y != y)
            c.push_back({x, y});
    }
    return {c};
}

// A regular N-gon of radius R pixels around (CX, CY) pixels.
inline TPath RegularPolygon(int32_t N, double CX, double CY, double R) {
    TContour c;
    for (int32_t i = 0; i < N; ++i) {
        const double a = 2 * M_PI * i / N;
        c.push_back({int32_t(std::lround((CX + R * std::cos(a)) * 64)) * 4,
                     int32_t(std::lround((CY + R * std::sin(a)) * 64)) * 4});
    }
    return {c};
}

// Something shaped like a bold letter: an outer and an inner ring of quadratic arcs (opposite turns, as font
// outlines run) and a stem, flattened the way the canvas flattens curves. Scale is in pixels per unit (about 100
// units high).
inline TPath GlyphLikePath(double Scale, double OX, double OY) {
    TPath path;
    auto ring = [&](double cx, double cy, double rx, double ry, bool clockwise) {
        TContour c;
        const int segments = 8, steps = 12;
        for (int s = 0; s < segments; ++s)
            for (int t = 0; t < steps; ++t) {
                double a = 2 * M_PI * (s + double(t) / steps) / segments;
                if (!clockwise)
                    a = -a;
                // A slightly squared ellipse, as letter bowls are.
                const double ca = std::cos(a), sa = std::sin(a);
                const double x = cx + rx * std::copysign(std::pow(std::fabs(ca), 0.8), ca);
                const double y = cy + ry * std::copysign(std::pow(std::fabs(sa), 0.8), sa);
                c.push_back(
                    {int32_t(std::lround((OX + x * Scale) * 64)) * 4, int32_t(std::lround((OY + y * Scale) * 64)) * 4});
            }
        path.push_back(c);
    };
    ring(40, 55, 38, 45, true);
    ring(40, 55, 22, 31, false);
    TContour stem = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    const double sx[4] = {70, 86, 86, 70}, sy[4] = {2, 2, 100, 100};
    for (int i = 0; i < 4; ++i)
        stem[size_t(i)] = {int32_t(std::lround((OX + sx[i] * Scale) * 64)) * 4,
                           int32_t(std::lround((OY + sy[i] * Scale) * 64)) * 4};
    path.push_back(stem);
    return path;
}

inline void Feed(TKelvoVectorCanvas& Canvas, const TPath& Path) {
    for (const TContour& c : Path)
        for (size_t i = 0; i < c.size(); ++i) {
            if (i == 0)
                Canvas.MoveTo(c[i].x, c[i].y);
            else
                Canvas.LineTo(c[i].x, c[i].y);
        }
}

// The same path as a FreeType outline in 26.6, with y unflipped (FreeType's y axis then points down the canvas).
// The caller frees it with FT_Outline_Done.
inline FT_Outline MakeFreeTypeOutline(FT_Library Library, const TPath& Path, bool NonZero) {
    size_t points = 0;
    for (const TContour& c : Path)
        points += c.size();
    FT_Outline outline;
    if (FT_Outline_New(Library, FT_UInt(points), FT_Int(Path.size()), &outline) != 0)
        throw std::runtime_error("FT_Outline_New failed");
    size_t at = 0;
    for (size_t k = 0; k < Path.size(); ++k) {
        for (const TVertex& v : Path[k]) {
            outline.points[at] = {v.x / 4, v.y / 4};
            outline.tags[at++] = FT_CURVE_TAG_ON;
        }
        outline.contours[k] = short(at - 1);
    }
    if (!NonZero)
        outline.flags |= FT_OUTLINE_EVEN_ODD_FILL; // keeping the owner flag, so that FT_Outline_Done frees it
    return outline;
}

} // namespace canvas_polygons
