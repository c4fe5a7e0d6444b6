// Loads arbitrary bytes as a WAV sample and plays it through the mixer, so that loops, guard frames and
// voice positions taken from hostile files are exercised too.
#include <cstddef>
#include <cstdint>

#include "sound/KelvoSoundSystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TKelvoSoundSystem* System = new TKelvoSoundSystem(44100, 2, 16, 512);
    if (Size > (1u << 24))
        return 0;
    if (!System->LoadSample(0, Data, static_cast<int32_t>(Size), 2))
        return 0;
    // The last byte picks a playback rate, so both slow and fast steps through the loops get tried.
    float Rate = Size > 0 ? 0.25f + static_cast<float>(Data[Size - 1]) / 16.0f : 1.0f;
    System->PlaySample(0, 1.0f, 0.0f, Rate);
    System->PlaySample(0, 0.5f, -0.5f, 1.0f);
    for (int I = 0; I < 4; ++I) {
        System->Mix();
        if (I == 1)
            System->ReleaseVoice(0, 0);
    }
    System->FreeSample(0);
    return 0;
}
