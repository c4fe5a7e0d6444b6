#pragma once
// The rule book: one game update, and the seam through which its sound cues leave the game.
#include <cstdint>

#include "game/GameState.h"

// Sample slots of the sound cues.
constexpr int32_t sndPlayerHit = 10;
constexpr int32_t sndPlayerJump = 20;
constexpr int32_t sndPlayerSpringJump = 30;
constexpr int32_t sndPlayerStarCollect = 40;
constexpr int32_t sndPlayerFire = 50;
constexpr int32_t sndPlayerDie = 60;
constexpr int32_t sndFireMonster = 70;

// Called for every cue while the game screen is shown (on the logic thread, under GameLock); null plays
// nothing. The sound system connects it to its sample player.
using TSoundCueHook = void (*)(int32_t Slot);
extern TSoundCueHook SoundCueHook;

// X brought into [0, 500) by whole turns of the world; a non-finite X becomes 0. Never loops.
float WrapWorldX(float X);
