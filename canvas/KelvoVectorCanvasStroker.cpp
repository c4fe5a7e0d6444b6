// The stroker's entry point. Until the stroker is in place, collected line points are dropped when flushed, so a
// kvcsmLINE path draws nothing.

#include "canvas/KelvoVectorCanvas.h"

void TKelvoVectorCanvas::StrokeLinePoints() {}
