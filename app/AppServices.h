#pragma once
// What the program body needs from the other modules, in one place.
#include "game/GameState.h"

#include <SDL/SDL.h>
#include <cstdint>
#include <string>

#include "app/GLLoader.h"

bool OpenGLBindingReady();
const std::string& OpenGLBindingFailure();

// Embedded archive.
void InitializeDataManager();
void InitDataFiles();
void FinalizeDataManager();

// Game.
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;
void InitGameCore();
void SetScreenSize(int32_t Width, int32_t Height);
void DoneGameCore();
bool DrawGame(int64_t ElapsedMs);

// Logic clock and thread.
void StartLogicClock(uint32_t Ticks);
void StartLogicThread();
void StopLogicThread();

// Sound.
void CreateSoundSystem(int32_t Rate, int32_t Channels, int32_t Bits, int32_t BufferFrames);
void FreeSoundSystem();
void AudioCallback(void* UserData, Uint8* Stream, int Length);
