// Loads arbitrary bytes as a module, walks it for its length in two units, seeks into it and plays on from
// the point it sought: no input may make the walk or the playback after a seek read out of bounds, divide by
// zero or hang.
#include <cstddef>
#include <cstdint>

#include "tracker/KelvoXM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TKelvoXM* Player = new TKelvoXM(22050, 512, 1, true, 0, 16, 0);
    if (Size > (1u << 22))
        return 0;
    if (!Player->Module->LoadModule(Data, static_cast<uint32_t>(Size)))
        return 0;
    // The last byte picks loop or not and how far into the song (up to four times its length) to seek.
    const uint8_t Choice = Size > 0 ? Data[Size - 1] : 0;
    Player->SongLoop = (Choice & 1) == 0;
    const int64_t Length = Player->SongLength(1000);
    Player->SongLength(INT64_MAX / 60);
    Player->Play();
    Player->SongLength(1000, Length * (Choice >> 1) / 32);
    for (int32_t I = 0; I < 64; ++I)
        Player->Tick();
    Player->Render();
    Player->Stop();
    Player->ClearModule();
    return 0;
}
