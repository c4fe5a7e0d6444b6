// Stand-ins for modules that have not landed yet; each goes as its module arrives.
#include "app/AppServices.h"

void CreateSoundSystem(int32_t, int32_t, int32_t, int32_t) {}
void FreeSoundSystem() {}
void AudioCallback(void*, Uint8* Stream, int Length) {
    for (int i = 0; i < Length; ++i)
        Stream[i] = 0;
}
