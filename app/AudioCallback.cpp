/*
 * Feeds SDL's audio device from the sound system's output buffer, mixing a fresh buffer whenever
 * the previous one has been copied out completely. Before each mix, MusicControl brings the
 * playing tracker track in line with the game state's wanted track. AudioReadPosition carries the
 * copy offset from one callback to the next, so a single mixed buffer may be spread over several
 * fills.
 */
#include "app/AudioCallback.h"

#include "game/GameSounds.h"
#include "game/GameState.h"
#include "sound/KelvoSoundSystem.h"

#include <cstring>

int32_t AudioReadPosition = 0;

namespace {
// Only 0..254 name a track; any other value, such as -1, is never played or stopped.
bool ValidTrack(int32_t Track) { return Track >= 0 && Track < 255; }
} // namespace

void MusicControl() {
    if (!FrameDrawn.load())
        return;
    int32_t wanted = LoadStateWord(CurrentState.WantedMusicTrack);
    int32_t current = LoadStateWord(CurrentState.CurrentMusicTrack);
    // With no change wanted, the track is started only once after a frame has been drawn, and
    // MusicStarted makes later buffers return early.
    if (wanted == current) {
        if (MusicStarted)
            return;
        if (ValidTrack(wanted) && !SoundSystem->IsTrackPlaying(static_cast<uint8_t>(wanted)))
            SoundSystem->PlayTrack(static_cast<uint8_t>(wanted));
        MusicStarted = true;
        return;
    }
    if (ValidTrack(current))
        SoundSystem->StopTrack(static_cast<uint8_t>(current));
    StoreStateWord(CurrentState.CurrentMusicTrack, wanted);
    if (ValidTrack(wanted) && !SoundSystem->IsTrackPlaying(static_cast<uint8_t>(wanted)))
        SoundSystem->PlayTrack(static_cast<uint8_t>(wanted));
}

void AudioCallback(void* /*UserData*/, Uint8* Stream, int Length) {
    if (!SoundSystem)
        return;
    try {
        int offset = 0;
        while (Length > 0) {
            // Once the buffer is used up, music is updated before mixing, so a track change is
            // heard in this very buffer.
            if (AudioReadPosition >= SoundSystem->OutputBufferBytes) {
                AudioReadPosition = 0;
                MusicControl();
                SoundSystem->Mix();
            }
            int n = SoundSystem->OutputBufferBytes - AudioReadPosition;
            if (n > Length)
                n = Length;
            std::memcpy(Stream + offset, SoundSystem->OutputBuffer + AudioReadPosition, static_cast<size_t>(n));
            AudioReadPosition += n;
            offset += n;
            Length -= n;
        }
    } catch (...) {
        // An exception ends this fill; the next callback carries on from AudioReadPosition.
    }
}

void StopMusic() {
    FrameDrawn = false;
    MusicStarted = false;
    int32_t wanted = LoadStateWord(CurrentState.WantedMusicTrack);
    if (ValidTrack(wanted) && SoundSystem && SoundSystem->IsTrackPlaying(static_cast<uint8_t>(wanted)))
        SoundSystem->StopTrack(static_cast<uint8_t>(wanted));
}

void ClearMusicFlags() {
    MusicStarted = false;
    FrameDrawn = false;
}
