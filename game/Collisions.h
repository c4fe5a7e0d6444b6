#pragma once
// Contacts between sprites, decided on their alpha-mask trees while both move through one step, so that a
// fast player cannot pass through a thin platform between two updates. Logic thread, under GameLock.
#include "game/GameState.h"

// The player's motion of one step and the hit-flag slot that the step fills.
struct TPlayerStep {
    bool Toggle;
    float PrevX, PrevY, X, Y;
};

// Clears the current slot of every platform's hit flags and fills it from the player's motion, once more
// shifted by the world's width when the player reaches over an edge.
void CollideWithWrap(bool Toggle, float PrevX, float PrevY, float X, float Y);
// Sets hit flags of the current slot (never clears them); shots are tested only when WithShots.
void CollidePlayer(const TPlayerStep& Step, bool WithShots, float Dx);
// Map A moving from (AX0, AY0) to (AX1, AY1) against map B moving from (BX0, BY0) to (BX1, BY1).
// A null map never collides.
bool CollideMaps(const TCollisionMap* A, const TCollisionMap* B, float AX0, float AY0, float AX1, float AY1, float BX0,
                 float BY0, float BX1, float BY1);
// True when the rectangles (size AW x AH and BW x BH), both moving linearly, overlap at some moment of the step.
bool SweptRectsCollide(float AX0, float AY0, float AX1, float AY1, float AW, float AH, float BX0, float BY0, float BX1,
                       float BY1, float BW, float BH);
