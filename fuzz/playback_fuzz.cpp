// Loads arbitrary bytes as a module and renders a few seconds of it with song loop on, through every
// resampling method in turn and both output widths: no input may make playback read or write out of bounds,
// divide by zero or hang.
#include <cstddef>
#include <cstdint>

#include "tracker/KelvoXM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TKelvoXM* Stereo = new TKelvoXM(22050, 512, 1, true, 0, 16, 0);
    static TKelvoXM* Mono = new TKelvoXM(11025, 300, 1, false, 0, 8, 0);
    if (Size > (1u << 22))
        return 0;
    // The last byte picks the player and the method, so one input reaches every routine family.
    const uint8_t Choice = Size > 0 ? Data[Size - 1] : 0;
    TKelvoXM& Player = (Choice & 4) ? *Mono : *Stereo;
    if (!Player.Module->LoadModule(Data, static_cast<uint32_t>(Size)))
        return 0;
    Player.ResamplingMethod = static_cast<TKelvoXMResamplingMethod>(Choice & 3);
    Player.SongLoop = (Choice & 8) == 0;
    Player.Play();
    static uint8_t Block[512 * 4];
    const int64_t Frames = int64_t{Player.SampleRate} * 2;
    for (int64_t Done = 0; Done < Frames; Done += Player.BufferFrames)
        Player.FillBuffer(Block, Player.BlockBytes);
    int32_t Mixed[512 * 2] = {};
    Player.MixInto(Mixed, 3000);
    Player.Stop();
    Player.ClearModule();
    return 0;
}
