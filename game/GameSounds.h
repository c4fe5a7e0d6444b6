#pragma once
// The game's mixer and the sounds it loads into it.
class TKelvoSoundSystem;

// Created and freed by the program body; null while there is none.
extern TKelvoSoundSystem* SoundSystem;

// Sets the volumes and the gain control, loads the music and the seven sound effects from the archive
// into SoundSystem and connects the rules' sound cues to it. Main thread, before audio runs.
void InitGameSounds();
