#pragma once
// Loading the game's resources, the title screen at start-up, the screen size and the texture uploads.
// All of it runs on the main thread, which owns the OpenGL context.
#include <cstdint>
#include <string>

extern int32_t TitleResolutionIndex; // index into Resolutions of the loaded title image, -1 for none

void LoadResources();
void InitGameCore();
// False when the shader or the quad could not be built (Failure, when given, receives the reason): nothing can be
// drawn until a later call succeeds.
bool SetScreenSize(int32_t Width, int32_t Height, std::string* Failure = nullptr);
void UploadTextures();
void UnloadTextures();
void DoneGameCore();
