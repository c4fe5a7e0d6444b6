#pragma once

// The vector canvas and outline-font engine: path input, anti-aliased rasterising, stroking and TrueType fonts.
// Users include this header only; the pieces below are split out to keep each file about one subject.

#include "canvas/KelvoVectorCanvasHelpers.h"
#include "canvas/KelvoVectorCanvasTrueType.h"
