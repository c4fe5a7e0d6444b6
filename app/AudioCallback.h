#pragma once
// The SDL audio callback that pulls mixed audio from the game's sound system, and the music control
// that starts and switches the tracker music from the live game state. Audio thread only.
#include <SDL/SDL.h>
#include <cstdint>

// Bytes of the sound system's current output buffer already copied. Start-up sets it to the buffer's
// length (SoundSystem->OutputBufferBytes) so that the first callback mixes at once.
extern int32_t AudioReadPosition;

void AudioCallback(void* UserData, Uint8* Stream, int Length);
void MusicControl();
// Offered for the game; nothing calls them.
void StopMusic();
void ClearMusicFlags();
