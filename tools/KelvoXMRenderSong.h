#pragma once
// Renders a loaded player's song without loop, from its start to its end, as 16-bit stereo frames, and
// writes them as a WAV file: the shared core of the command-line renderer, the playback oracle tests and
// the benchmarks.
//
// The song ends at the first frame of the tick that steps past its last order. The player must render
// buffers shorter than any tick (a tick lasts at least rate x 2.5 / 255 frames, 78 at 8000 Hz), so at most
// one tick starts per buffer and the frames before it are known exactly. A song that jumps back for ever
// stops at MaxFrames.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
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

// Writes interleaved 16-bit stereo frames as a PCM WAV file; false when the file cannot be written.
inline bool WriteWav16Stereo(const std::string& Path, const std::vector<int16_t>& Samples, uint32_t Rate) {
    std::vector<uint8_t> File;
    auto Put = [&File](uint32_t Value, int32_t Bytes) {
        for (int32_t I = 0; I < Bytes; ++I)
            File.push_back(static_cast<uint8_t>(Value >> (8 * I)));
    };
    auto Tag = [&File](const char* Text) { File.insert(File.end(), Text, Text + 4); };
    const uint32_t DataBytes = static_cast<uint32_t>(Samples.size() * 2);
    Tag("RIFF");
    Put(36 + DataBytes, 4);
    Tag("WAVE");
    Tag("fmt ");
    Put(16, 4);
    Put(1, 2); // PCM
    Put(2, 2);
    Put(Rate, 4);
    Put(Rate * 4, 4);
    Put(4, 2);
    Put(16, 2);
    Tag("data");
    Put(DataBytes, 4);
    for (int16_t Sample : Samples)
        Put(static_cast<uint16_t>(Sample), 2);
    FILE* Stream = std::fopen(Path.c_str(), "wb");
    if (!Stream)
        return false;
    const bool Written = std::fwrite(File.data(), 1, File.size(), Stream) == File.size();
    return std::fclose(Stream) == 0 && Written;
}
