#pragma once
// Painting one frame from the newest snapshot of the game state.
#include <cstdint>
#include <string_view>

extern float FrameRate;          // frames per second, smoothed
extern int32_t FrameRateRounded; // FrameRate to the nearest integer

// Draws a frame when a new snapshot exists; true when the buffers are to be swapped. Main thread only.
bool DrawGame(int64_t ElapsedMs);

// Text in the bitmap font, Size units high; the pen advances by the font's character widths.
void DrawBitmapText(std::string_view Text, float X, float Y, float R, float G, float B, float A, float Size);
void DrawBitmapNumber(float X, float Y, int64_t Number, float R, float G, float B, float A, float Size);
