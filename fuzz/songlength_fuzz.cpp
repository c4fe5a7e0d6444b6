// Loads arbitrary bytes as a module, walks it for its length, seeks into it and plays on from the point it
// sought: no input may make the walk or the playback after a seek read out of bounds, divide by zero or hang.
// A hostile song costs the walk up to twice its bound of 2^18 rows stepped one at a time, so each input is
// walked twice, in one unit (milliseconds, or the largest unit, whose sums saturate), not three times.
#include <cstddef>
#include <cstdint>

#include "tracker/KelvoXM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TKelvoXM* Player = new TKelvoXM(22050, 512, 1, true, 0, 16, 0);
    if (Size > (1u << 22))
        return 0;
    if (!Player->Module->LoadModule(Data, static_cast<uint32_t>(Size)))
        return 0;
    // The last byte picks loop or not, the unit, and how far into the song (up to four times its length) to
    // seek.
    const uint8_t Choice = Size > 0 ? Data[Size - 1] : 0;
    Player->SongLoop = (Choice & 1) == 0;
    const int64_t Units = (Choice & 2) == 0 ? 1000 : INT64_MAX / 60;
    const int64_t Length = Player->SongLength(Units);
    const int64_t Sixteenths = Choice >> 2;
    const int64_t Target = Length <= INT64_MAX / 64 ? Length * Sixteenths / 16
                           : Sixteenths <= 16       ? Length / 16 * Sixteenths
                                                    : INT64_MAX;
    Player->Play();
    Player->SongLength(Units, Target);
    for (int32_t I = 0; I < 64; ++I)
        Player->Tick();
    Player->Render();
    Player->Stop();
    Player->ClearModule();
    return 0;
}
