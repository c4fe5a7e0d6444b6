#pragma once
// Renders a loaded player's song without loop, from its start to its end, as 16-bit stereo frames: the
// shared core of the command-line renderer, the playback oracle tests and the benchmarks.
//
// The song ends at the first frame of the tick that steps past its last order. The player must render
// buffers shorter than any tick (a tick lasts at least rate x 2.5 / 255 frames, 78 at 8000 Hz), so at most
// one tick starts per buffer and the frames before it are known exactly. A song that jumps back for ever
// stops at MaxFrames.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tracker/KelvoXM.h"

constexpr int32_t KelvoXMRenderSongBufferFrames = 64;

// Player: created stereo, 16-bit, with KelvoXMRenderSongBufferFrames-frame buffers and a module loaded.
inline std::vector<int16_t> RenderSongToEnd(TKelvoXM& Player, int64_t MaxFrames) {
    std::vector<int16_t> Samples;
    if (Player.BufferFrames != KelvoXMRenderSongBufferFrames || Player.Channels != 2 || Player.Bits != 16)
        return Samples;
    Player.SongLoop = false;
    Player.Play();
    int16_t Block[KelvoXMRenderSongBufferFrames * 2];
    int64_t Frames = 0;
    while (Frames < MaxFrames) {
        Player.RenderBlock(Block);
        int64_t Take = std::min<int64_t>(KelvoXMRenderSongBufferFrames, MaxFrames - Frames);
        const bool Ended = Player.Module->SongEnded;
        if (Ended)
            Take = std::clamp<int64_t>(KelvoXMRenderSongBufferFrames - (Player.TickLength - Player.TickRemaining), 0,
                                       Take);
        Samples.insert(Samples.end(), Block, Block + 2 * Take);
        Frames += Take;
        if (Ended)
            break;
    }
    return Samples;
}
