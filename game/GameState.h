#pragma once
// The whole state of a running game as one plain record. The logic thread updates the live copy
// `CurrentState` under `GameLock`; whole copies of it travel through the snapshot ring to the main thread,
// so the record holds only values and non-owning pointers to collision maps, and is copied bytewise.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct TCollisionMap;
using PCollisionMap = TCollisionMap*;

// Screens (TState.GameState).
constexpr int32_t gsTitle = 0;
constexpr int32_t gsPreStart = 1;
constexpr int32_t gsInGame = 2;
constexpr int32_t gsPostGame = 3;

// Player states (TPlayer.State).
constexpr int32_t psUp = 1;
constexpr int32_t psDown = 2;
constexpr int32_t psTransition = 3;
constexpr int32_t psDying = 4;

// Spring states (TPlatform.SpringState).
constexpr int32_t ssIdle = 0;
constexpr int32_t ssLoaded = 1;
constexpr int32_t ssReleased = 2;

// A platform of this kind is impervious; every other kind is solid.
constexpr int32_t ImperviousKind = 42;

// The world: 500 x 800 units, y downward, wrapping horizontally at 0 and 500.
constexpr float WorldWidth = 500.0f;
constexpr float WorldHeight = 800.0f;

constexpr int CloudCount = 10;
constexpr int FireCount = 16;
constexpr int PlatformCount = 10;
constexpr int RenderStateCount = 16;

// Request flags hold 0 (none) or -1 (pending).
constexpr int32_t RequestPending = -1;

struct TCloud {
    float X, Y, Width, Height;
    float Alpha;     // opacity factor 0.2 .. 0.8
    float Speed;     // parallax factor 0.75 .. 1.25, also the draw-order key
    int32_t Texture; // cloud texture 0 .. 2
};

struct TFire {
    bool Alive;
    float X, Y, Width, Height;
    float VX, VY;
    float Age;                  // frame units since firing
    PCollisionMap CollisionMap; // published by the drawing code: use LoadCollisionMap/PublishCollisionMap
};

struct TPlatform {
    float X, Y, Width, Height;
    float Direction; // +1 or -1
    bool Moving;
    bool Touched;
    bool Bumped;
    bool OnSpring;
    bool HasSpring, HasMonster, HasStar;
    bool MonsterDying;
    int32_t Kind; // ImperviousKind or solid
    PCollisionMap CollisionMap;
    float SpringX, SpringY;
    float SpringCompression; // 0 .. 23
    float SpringReleaseSpeed;
    float SpringWidth, SpringHeight;
    float MonsterDiePhase;
    int32_t SpringState; // ssIdle, ssLoaded, ssReleased
    PCollisionMap SpringCollisionMap;
    float StarX, StarY, StarWidth, StarHeight;
    PCollisionMap StarCollisionMap;
    float MonsterSpeed;
    float MonsterFallSpeed;
    float MonsterOffset;
    float MonsterDrop;
    float MonsterX;
    float MonsterDeathX;
    float MonsterY;
    float MonsterWidth, MonsterHeight;
    PCollisionMap MonsterCollisionMap;
    bool Active;
    // Two-slot hit flags, indexed by TState.HitToggle: the current pass and the previous one.
    bool HitPlatform[2];
    bool HitSpring[2];
    bool HitMonster[2];
    bool ShotHitMonster[2];
    bool HitStar[2];
    int32_t HitShot[2];
};

struct TPlayer {
    float PrevX, PrevY;
    float X, Y; // top-left of the sprite
    float LastTurnX;
    float Width, Height;
    float Climbed;
    float DyingScroll;
    float RiseSpeed;
    float FallSpeed;
    float JumpSpeed;
    float AttractDir;
    float AttractSmooth;
    float Input; // written by the main thread under GameLock
    int32_t State;
    int32_t Facing; // +1 or -1
    int32_t SpringPlatform;
    int64_t DeathTime;
    int64_t Score;
    int64_t Stars;
    PCollisionMap CollisionMap; // published by the drawing code: use LoadCollisionMap/PublishCollisionMap
    bool SpringJump;
};

using TClouds = TCloud[CloudCount];
using TFires = TFire[FireCount];
using TCircleOrder = int32_t[CloudCount];
using TPlatforms = TPlatform[PlatformCount];
using TPlatformOrder = int32_t[PlatformCount];

struct TState {
    int32_t Valid; // ring slot: -1 while it holds an undrawn snapshot
    // Raised by the main thread, taken by the logic thread: use RaiseRequest/TakeRequest only.
    int32_t RequestTitle;
    int32_t RequestNewGame;
    int32_t RequestPreStart;
    int32_t RequestFire;
    int32_t WantedMusicTrack;  // -1 none
    int32_t CurrentMusicTrack; // written by the audio thread: use LoadStateWord/StoreStateWord
    int64_t GameTime;          // ms since the current screen was entered
    int64_t WallTime;          // ms, monotonic, when the state was published
    TClouds Clouds;
    TFires Fires;
    TCircleOrder CloudOrder;
    TPlatforms Platforms;
    TPlatformOrder PlatformOrder;
    float PlatformAngle;
    int32_t AttractTarget;
    TPlayer Player;
    int32_t GameState; // read by the main thread: use LoadStateWord/StoreStateWord
    bool HitToggle;
};

static_assert(std::is_trivially_copyable_v<TState>);
static_assert(std::is_standard_layout_v<TState>);

using PState = TState*;
using TStates = TState[RenderStateCount];
using TRenderStateLocks = int32_t[RenderStateCount];

struct TResolution {
    int32_t Width, Height;
};
using TResolutions = TResolution[1];
// The sizes for which a title image exists.
inline constexpr TResolutions Resolutions = {{480, 800}};

// Words shared between threads outside GameLock are plain fields reached through std::atomic_ref.
static_assert(std::atomic_ref<int32_t>::required_alignment <= alignof(int32_t));
static_assert(std::atomic_ref<PCollisionMap>::required_alignment <= alignof(PCollisionMap));
static_assert(std::atomic_ref<int32_t>::is_always_lock_free);
static_assert(std::atomic_ref<PCollisionMap>::is_always_lock_free);

inline int32_t LoadStateWord(const int32_t& Word) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(Word)).load();
}
inline void StoreStateWord(int32_t& Word, int32_t Value) {
    std::atomic_ref<int32_t>(Word).store(Value);
}
inline int32_t ExchangeStateWord(int32_t& Word, int32_t Value) {
    return std::atomic_ref<int32_t>(Word).exchange(Value);
}

// A raise while the flag is already pending changes nothing.
inline void RaiseRequest(int32_t& Flag) {
    std::atomic_ref<int32_t>(Flag).exchange(RequestPending);
}
// True exactly once per raise.
inline bool TakeRequest(int32_t& Flag) {
    int32_t Expected = RequestPending;
    return std::atomic_ref<int32_t>(Flag).compare_exchange_strong(Expected, 0);
}

// Collision maps of the player and the shots are published by the drawing while the logic thread runs;
// every map stays valid for the whole run, so any value seen is safe.
inline PCollisionMap LoadCollisionMap(const PCollisionMap& Slot) {
    return std::atomic_ref<PCollisionMap>(const_cast<PCollisionMap&>(Slot)).load(std::memory_order_relaxed);
}
inline void PublishCollisionMap(PCollisionMap& Slot, PCollisionMap Map) {
    std::atomic_ref<PCollisionMap>(Slot).store(Map, std::memory_order_relaxed);
}

// Copies a whole state; the words other threads may write at the same time are read atomically, so a
// snapshot copy of the live state is free of data races.
void CopyStateAtomically(TState& Dest, const TState& Source);

// The live game state.
extern TState CurrentState;

// Snapshot ring (the logic thread writes, the main thread reads; see the ring's own code).
extern TStates RenderStates;
extern TRenderStateLocks RenderStateLocks;
extern int32_t RenderStateWriteIndex;
extern int32_t RenderStateLatest;
extern int32_t RenderStateLatestLock;

// Logic clock, in milliseconds, and the seconds of game time not yet simulated.
extern int64_t LogicTime;
extern int64_t LastLogicTime;
extern int64_t LogicClockStart;
extern int64_t StateStartTime; // LogicTime when the current screen was entered
extern float LogicAccumulator;

// Set by the drawing after a frame; read by the audio thread without a lock.
extern std::atomic<bool> FrameDrawn;
// Audio thread only (and start-up before audio runs).
extern bool MusicStarted;
// Main thread only.
extern bool TexturesNeedUpload;

// Advances CurrentState by one step of Dt seconds. Caller holds GameLock, on the logic thread.
void UpdateGame(float Dt);
