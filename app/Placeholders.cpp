// Stand-ins for modules that have not landed yet; each goes as its module arrives.
#include "app/AppServices.h"
#include "game/GameState.h"

int32_t ScreenWidth = 480;
int32_t ScreenHeight = 800;

void InitializeDataManager() {}
void InitDataFiles() {}
void FinalizeDataManager() {}

void InitGameCore() {}
void SetScreenSize(int32_t, int32_t) {}
void DoneGameCore() {}
bool DrawGame(int64_t) {
    SDL_Delay(10);
    return true;
}

void StartLogicClock(uint32_t) {}
void StartLogicThread() {}
void StopLogicThread() {}

void CreateSoundSystem(int32_t, int32_t, int32_t, int32_t) {}
void FreeSoundSystem() {}
void AudioCallback(void*, Uint8* Stream, int Length) {
    for (int i = 0; i < Length; ++i)
        Stream[i] = 0;
}
