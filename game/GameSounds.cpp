/*
 * Prepares the mixer for the game: sets music and sample volumes and gain control, loads track 0
 * and one sample per GameSounds entry from the data archive, and only after that points
 * SoundCueHook at PlayCue. With no SoundSystem it does nothing and leaves the hook as it was. Each
 * archive buffer is freed with std::free when its load attempt ends.
 */
#include "game/GameSounds.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "data/DataManager.h"
#include "game/GameRules.h"
#include "render/RenderBase.h"
#include "sound/KelvoSoundSystem.h"

TKelvoSoundSystem* SoundSystem = nullptr;

namespace {

struct TGameSound {
    uint8_t Slot;
    const char* File;
};

// Slots are stored as uint8_t; every cue constant, 10 to 70, fits.
const TGameSound GameSounds[] = {
    {sndPlayerHit, "sounds/playerhit.wav"},
    {sndPlayerJump, "sounds/playerjump.wav"},
    {sndPlayerSpringJump, "sounds/playerspringjump.wav"},
    {sndPlayerStarCollect, "sounds/playerstarcollect.wav"},
    {sndPlayerFire, "sounds/playerfire.wav"},
    {sndPlayerDie, "sounds/playerdie.wav"},
    {sndFireMonster, "sounds/firemonster.wav"},
};

constexpr int32_t GameSoundVoices = 3;

void PlayCue(int32_t Slot) {
    // Checked on every cue, since the program body may free the mixer and set the pointer back to
    // null.
    if (SoundSystem)
        SoundSystem->PlaySample(static_cast<uint8_t>(Slot), 1.0f, 0.5f, 1.0f);
}

} // namespace

void InitGameSounds() {
    if (!SoundSystem)
        return;
    SoundSystem->SetMusicVolume(0.5f);
    SoundSystem->SetSampleVolume(4.0f);
    SoundSystem->SetAGC(true);

    DebugLog("Loading title screen music...");
    void* Music = nullptr;
    uint32_t MusicSize = 0;
    if (GetDataFile("music/titlescreen.xm", Music, MusicSize)) {
        std::unique_ptr<void, decltype(&std::free)> Owned(Music, &std::free);
        // Song loop on, cubic-spline resampling.
        bool Loaded = MusicSize <= INT32_MAX &&
                      SoundSystem->LoadTrack(0, Music, static_cast<int32_t>(MusicSize), true, 2);
        DebugLog(Loaded ? "Title screen music loaded..." : "Can't load title screen music!");
    } else {
        DebugLog("Can't load title screen music!");
    }

    DebugLog("Loading sound effects..");
    for (const TGameSound& Sound : GameSounds) {
        void* Data = nullptr;
        uint32_t Size = 0;
        if (!GetDataFile(Sound.File, Data, Size)) {
            DebugLog("Can't load a sound effect!");
            // A missing effect is logged and skipped; the rest still load and the hook is still
            // installed.
            continue;
        }
        std::unique_ptr<void, decltype(&std::free)> Owned(Data, &std::free);
        if (Size > INT32_MAX || !SoundSystem->LoadSample(Sound.Slot, Data, static_cast<int32_t>(Size), GameSoundVoices))
            DebugLog("Can't load a sound effect!");
    }

    SoundCueHook = PlayCue;
}
