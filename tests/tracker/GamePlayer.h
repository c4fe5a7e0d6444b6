#pragma once

#include <memory>

#include "tracker/KelvoXM.h"

// The game's player: 44100 Hz, 1024-frame buffers, one block, stereo, 16 bits.
inline std::unique_ptr<TKelvoXM> GamePlayer() {
    return std::make_unique<TKelvoXM>(44100, 1024, 1, true, 0, 16, 0);
}
