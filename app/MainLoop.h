#pragma once
#include <cstdint>

struct SDL_Surface;
union SDL_Event;

extern SDL_Surface* VideoSurface;
extern uint32_t VideoFlags;

// Input handlers of the main loop; exposed for tests.
void CentrePointer();
void MouseMove(float X, float Y, float Z);
void MouseClick(float X, float Y);
void EscapeRequest();
// Serves one event of the queue: keys, motion, buttons, quit and resize.
void HandleEvent(const SDL_Event& Event);

// Parses a window-size argument: a whole decimal integer in 1..32767, else Fallback.
int32_t ParseSizeArgument(const char* Text, int32_t Fallback);
// Shrinks the requested window to fit 90 % of the desktop; a desktop side of 0 or below is skipped.
// Each side of the result is at least 1.
void FitToDesktop(int64_t DesktopWidth, int64_t DesktopHeight, int32_t& Width, int32_t& Height);

// Applies the window size to the game; when the shader or the quad cannot be built it logs the error line with the
// reason and gives false, and frames are then drawn empty.
bool ApplyScreenSize(int32_t Width, int32_t Height);

void RunMainLoop();
