/*
 * Defines the shared globals and copies TState in byte ranges that step around every word another
 * thread may write, reading those words with atomic loads instead. The ranges follow the field
 * order of TState, so reordering, adding or moving a shared field there means updating the ranges
 * here.
 */
#include "game/GameState.h"

#include <cstring>

TState CurrentState;

TStates RenderStates;
TRenderStateLocks RenderStateLocks;
int32_t RenderStateWriteIndex = 0;
int32_t RenderStateLatest = 0;
int32_t RenderStateLatestLock = 0;

int64_t LogicTime = 0;
int64_t LastLogicTime = 0;
int64_t LogicClockStart = 0;
int64_t StateStartTime = 0;
float LogicAccumulator = 0.0f;

std::atomic<bool> FrameDrawn{false};
bool MusicStarted = false;
bool TexturesNeedUpload = false;

namespace {

// Copies bytes [From, To) at the same offsets in both records; needs To >= From.
void CopyBytes(TState& Dest, const TState& Source, size_t From, size_t To) {
    std::memcpy(reinterpret_cast<unsigned char*>(&Dest) + From, reinterpret_cast<const unsigned char*>(&Source) + From,
                To - From);
}

} // namespace

void CopyStateAtomically(TState& Dest, const TState& Source) {
    Dest.Valid = Source.Valid;
    Dest.RequestTitle = LoadStateWord(Source.RequestTitle);
    Dest.RequestNewGame = LoadStateWord(Source.RequestNewGame);
    Dest.RequestPreStart = LoadStateWord(Source.RequestPreStart);
    Dest.RequestFire = LoadStateWord(Source.RequestFire);
    Dest.WantedMusicTrack = LoadStateWord(Source.WantedMusicTrack);
    Dest.CurrentMusicTrack = LoadStateWord(Source.CurrentMusicTrack);
    // GameTime up to the first fire: both clocks, the clouds and any padding between them.
    CopyBytes(Dest, Source, offsetof(TState, GameTime), offsetof(TState, Fires));
    for (int I = 0; I < FireCount; ++I) {
        // Each fire is copied in three parts: before, at and after its collision map. For example,
        // fire 2 starts at offsetof(TState, Fires) + 2 * sizeof(TFire).
        const size_t Base = offsetof(TState, Fires) + sizeof(TFire) * I;
        CopyBytes(Dest, Source, Base, Base + offsetof(TFire, CollisionMap));
        Dest.Fires[I].CollisionMap = LoadCollisionMap(Source.Fires[I].CollisionMap);
        CopyBytes(Dest, Source, Base + offsetof(TFire, CollisionMap) + sizeof(PCollisionMap), Base + sizeof(TFire));
    }
    const size_t PlayerMap = offsetof(TState, Player) + offsetof(TPlayer, CollisionMap);
    CopyBytes(Dest, Source, offsetof(TState, CloudOrder), PlayerMap);
    Dest.Player.CollisionMap = LoadCollisionMap(Source.Player.CollisionMap);
    CopyBytes(Dest, Source, PlayerMap + sizeof(PCollisionMap), offsetof(TState, GameState));
    Dest.GameState = LoadStateWord(Source.GameState);
    // The tail after GameState: HitToggle and any trailing padding.
    CopyBytes(Dest, Source, offsetof(TState, GameState) + sizeof(int32_t), sizeof(TState));
}
