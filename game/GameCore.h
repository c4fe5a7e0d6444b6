#pragma once
// The game: state record, resources, world, collisions and rules.
#include "game/Collisions.h"
#include "game/GameResources.h"
#include "game/GameRules.h"
#include "game/GameState.h"
#include "game/GameWorld.h"
