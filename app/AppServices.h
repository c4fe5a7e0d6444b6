#pragma once
// What the program body needs from the other modules, in one place.
#include "app/AudioCallback.h"
#include "app/GLLoader.h"
#include "app/LogicThread.h"
#include "data/DataManager.h"
#include "game/GameDraw.h"
#include "game/GameInit.h"
#include "game/GameSounds.h"
#include "game/GameState.h"
#include "game/LogicStep.h"
#include "render/RenderBase.h"
#include "sound/KelvoSoundSystem.h"

#include <SDL/SDL.h>
#include <cstdint>
#include <string>

// Outcome of opening the OpenGL library during module initialisation.
bool OpenGLBindingReady();
const std::string& OpenGLBindingFailure();
