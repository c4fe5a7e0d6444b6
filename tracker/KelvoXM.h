#pragma once
// Tracker player module: streams, module model, loaders and writer, player and outputs.
#include "tracker/KelvoXMStream.h"

// The tracker player; owned by the sound system's track slots.
class TKelvoXM;
