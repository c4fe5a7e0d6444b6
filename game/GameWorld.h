#pragma once
// Screen entries, world set-up and the motion of everything but the player. Everything here works on
// CurrentState on the logic thread under GameLock (or before the logic thread exists); the two sorts work on
// the snapshot being drawn.
#include <cstdint>

#include "game/GameState.h"

// Platform spacing: new platforms appear a cycle height above the slot they replace, once it has fallen a
// margin below the screen.
extern int32_t PlatformMargin;       // 72
extern int32_t PlatformDoubleMargin; // 144
extern int32_t PlatformCycleHeight;  // 944
extern int32_t PlatformRecycleY;     // 872

// The game's random numbers. Every screen entry reseeds from the clock; tests install RandomSeedHook to make
// the reseeds reproducible.
using TRandomSeedHook = uint64_t (*)();
extern TRandomSeedHook RandomSeedHook;
void SeedGameRandom(uint64_t Seed);
void ReseedGameRandom();
int32_t GameRandomInt(int32_t N); // uniform in 0 .. N-1; 0 when N <= 0
double GameRandomReal();          // uniform in [0, 1)

void EnterTitle();
void EnterPreStart();
void EnterGame();
void EnterPostGame();
void InitClouds();
void InitShots();
void InitPlatforms();
void InitPlayer();
void RefreshEntityFrames();

void UpdateClouds(float S);
void ScrollShots(float S);
void MoveShots(float F);
void RecyclePlatforms(float S);
void MovePlatforms(float F);
void UpdateMonsters(float F);
void SortPlatforms(TState& State);
void SortClouds(TState& State);
