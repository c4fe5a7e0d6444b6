/*
 * Builds and advances the world held in CurrentState: clouds, shots, the platforms with their
 * springs, stars and monsters, and the player. Every random choice comes from one private
 * generator that each screen entry reseeds, so a seed hook returning a fixed value makes the
 * generated layout repeat. EnterScreen stores the new screen before the Init functions run,
 * because InitPlatforms and RecyclePlatforms pick their layout from it. Updates take either a
 * scroll distance S that moves things down the world or a step F in frame units. The Sort
 * functions reorder the index arrays for drawing.
 */
#include "game/GameWorld.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "game/GameResources.h"

// With these values the cycle height is WorldHeight plus twice the margin (800 + 144 = 944), and
// the recycle line is WorldHeight plus one margin (872).
int32_t PlatformMargin = 72;
int32_t PlatformDoubleMargin = 144;
int32_t PlatformCycleHeight = 944;
int32_t PlatformRecycleY = 872;

TRandomSeedHook RandomSeedHook = nullptr;

namespace {

// Extended precision, so angle sums and the cos used for placement round to float only once.
constexpr long double Pi = 3.141592653589793238462643383279502884L;

// splitmix64: small, fast and good enough for a game; its state is the whole generator.
uint64_t RandomState = 0x9E3779B97F4A7C15ull;
// Counts reseeds; it is mixed into the clock seed, so two reseeds in the same clock tick still get
// different seeds.
uint64_t ReseedCount = 0;

// Each call moves RandomState by a fixed step and returns a scrambled copy, so the sequence
// depends only on the seed and the number of draws.
uint64_t NextRandom() {
    RandomState += 0x9E3779B97F4A7C15ull;
    uint64_t Z = RandomState;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
    return Z ^ (Z >> 31);
}

// Random reals are multiples of 2^-24, so they are exact singles and never round up to 1.
float RandomRealF() {
    return static_cast<float>(GameRandomReal());
}

// X of a platform placed at PlatformAngle: its left edge sweeps between 1/16 of its width from either wall.
float PlacePlatformX(float Angle, float Width) {
    // For a width of 100, Factor is 387.5 and Term is 6.25, so X runs from 6.25 (cos -1) to 393.75
    // (cos 1), leaving 6.25 between the right edge and the wall.
    const float Factor = WorldWidth - Width * 1.125f;
    const float Term = Width * 0.0625f;
    return static_cast<float>((std::cos(static_cast<long double>(Angle)) * 0.5L + 0.5L) * Factor + Term);
}

float RandomDirection() {
    // A draw of 0 or 1 becomes -1 or +1.
    return (static_cast<float>(GameRandomInt(2)) - 0.5f) * 2.0f;
}

// Clears both HitToggle slots, so no hit from a platform's previous life carries into its next
// one.
void ClearHitFlags(TPlatform& P) {
    for (int K = 0; K < 2; ++K) {
        P.HitPlatform[K] = false;
        P.HitSpring[K] = false;
        P.HitMonster[K] = false;
        P.ShotHitMonster[K] = false;
        P.HitStar[K] = false;
        P.HitShot[K] = 0;
    }
}

void PlaceSpring(TPlatform& P) {
    const float W = TextureWidth(SpringTexture);
    // Centred on the platform, with its top 35 units above the platform's top.
    P.SpringX = (P.Width - W) * 0.5f + P.X;
    P.SpringY = P.Y - 35.0f;
    P.SpringCompression = 0.0f;
    P.SpringReleaseSpeed = 0.0f;
    P.SpringWidth = W;
    P.SpringHeight = TextureHeight(SpringTexture);
    P.SpringState = ssIdle;
    P.SpringCollisionMap = TextureMap(SpringTexture);
}

void PlaceStar(TPlatform& P) {
    const float W = AnimationWidth(StarAnimation);
    const float H = AnimationHeight(StarAnimation);
    P.StarX = (P.Width - W) * 0.5f + P.X;
    // Centred, with its bottom at the platform's top moved by a random amount in [-5, 5).
    P.StarY = static_cast<float>(static_cast<long double>(GameRandomReal()) * 10.0L - 5.0L +
                                 (static_cast<long double>(P.Y) - H));
    P.StarWidth = W;
    P.StarHeight = H;
    P.StarCollisionMap = AnimationMap(StarAnimation);
}

void PlaceMonster(TPlatform& P) {
    const float W = AnimationWidth(MonsterWalkAnimation);
    const float H = AnimationHeight(MonsterWalkAnimation);
    P.MonsterSpeed = 1.0f;
    P.MonsterFallSpeed = 0.0f;
    P.MonsterOffset = 0.0f;
    P.MonsterDrop = 0.0f;
    P.MonsterX = (P.Width - W) * 0.5f + P.X;
    P.MonsterDeathX = P.MonsterX;
    // The bottom sits 16 units below the platform's top; offset, speed and drop start again from
    // rest.
    P.MonsterY = P.Y + 16.0f - H;
    P.MonsterWidth = W;
    P.MonsterHeight = H;
    P.MonsterCollisionMap = AnimationMap(MonsterWalkAnimation);
}

// A cloud of a random texture, at most one and a half times that texture's size.
void ShapeCloud(TCloud& C) {
    // Keeps the index in 0..2 whatever the draw returns.
    C.Texture = std::clamp(GameRandomInt(3), 0, 2);
    const TTexture* T = CloudTextures[C.Texture];
    const float TW = TextureWidth(T);
    const float TH = TextureHeight(T);
    // The random term lies in [62.5, 187.5); a texture of height 100 caps it at 150.
    C.Height = static_cast<float>(std::min(static_cast<long double>(TH) * 1.5L,
                                           static_cast<long double>(GameRandomReal()) * 500.0L * 0.25L + 62.5L));
    // A texture of no height gives a cloud of no width rather than a division by zero.
    C.Width = TH > 0.0f ? TW * C.Height / TH : 0.0f;
    // Centred on a random point of [0, 500), so a cloud may overhang either wall.
    C.X = RandomRealF() * WorldWidth - C.Width * 0.5f;
}

void ColourCloud(TCloud& C) {
    C.Alpha = RandomRealF() * 0.6f + 0.2f;
    C.Speed = RandomRealF() * 0.5f + 0.75f;
}

void AdvanceAngleExtended(long double Step) {
    // The angle is never wrapped; it keeps growing, and only its cos is used.
    CurrentState.PlatformAngle = static_cast<float>(static_cast<long double>(CurrentState.PlatformAngle) + Step);
}

long double GameAngleStep(int32_t Kind) {
    const long double R = GameRandomReal();
    // Impervious platforms step at least a quarter turn, in [pi/2, pi); other kinds step anywhere
    // in [0, 2 pi).
    return Kind == ImperviousKind ? std::max(Pi * 0.5L, R * Pi) : R * 2.0L * Pi;
}

double PlatformRowY(int I) {
    // With the default globals, row 0 lies at 9 * 94.4 - 194 = 655.6 and row 9 at -194; rows are
    // 94.4 apart, lowest row first.
    return static_cast<double>(10 - (I + 1)) * (static_cast<double>(PlatformCycleHeight) / 10.0) -
           PlatformDoubleMargin - 50.0;
}

// Gnome sort: stable, in place, and cheap on orders that are nearly sorted already, as they are frame to frame.
template <typename TKey> void GnomeSort(int32_t* Order, TKey Key) {
    int I = 0;
    while (I < 9) {
        if (Key(Order[I + 1]) < Key(Order[I])) {
            std::swap(Order[I], Order[I + 1]);
            if (I > 0)
                --I;
            else
                ++I;
        } else {
            ++I;
        }
    }
}

} // namespace

void SeedGameRandom(uint64_t Seed) {
    // The seed becomes the whole generator state, so the same seed replays the same draws.
    RandomState = Seed;
}

void ReseedGameRandom() {
    ++ReseedCount;
    if (RandomSeedHook) {
        // A hook overrides the clock; ReseedCount still advances.
        SeedGameRandom(RandomSeedHook());
        return;
    }
    const uint64_t Clock = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    SeedGameRandom(Clock ^ (ReseedCount * 0xD1B54A32D192ED03ull));
}

int32_t GameRandomInt(int32_t N) {
    // N of zero or less gives 0 without a draw.
    if (N <= 0)
        return 0;
    // Multiply-shift with rejection of the short tail keeps it exactly uniform.
    const uint32_t Range = static_cast<uint32_t>(N);
    // For N = 3 the threshold is (2^32 - 3) mod 3 = 1, so only a low word of 0 is redrawn, and the
    // high word, the result, lies in 0..2. For N = 2 the threshold is 0 and nothing is redrawn.
    uint64_t M = static_cast<uint64_t>(static_cast<uint32_t>(NextRandom())) * Range;
    uint32_t Low = static_cast<uint32_t>(M);
    if (Low < Range) {
        const uint32_t Threshold = (0u - Range) % Range;
        while (Low < Threshold) {
            M = static_cast<uint64_t>(static_cast<uint32_t>(NextRandom())) * Range;
            Low = static_cast<uint32_t>(M);
        }
    }
    return static_cast<int32_t>(M >> 32);
}

double GameRandomReal() {
    // Top 24 bits scaled by 2^-24, so results lie in [0, 1 - 2^-24].
    return static_cast<double>(NextRandom() >> 40) * 0x1.0p-24;
}

namespace {
// The title and the game build a fresh world; the screens between them keep the one they found.
void EnterScreen(int32_t Screen, bool NewWorld) {
    // An atomic store, because the main thread reads GameState; it comes first because
    // InitPlatforms reads it.
    StoreStateWord(CurrentState.GameState, Screen);
    // Reseeded before building, so the new world comes from the new seed.
    ReseedGameRandom();
    if (NewWorld) {
        InitClouds();
        InitShots();
        InitPlatforms();
        InitPlayer();
    }
    // GameTime of the new screen counts from here.
    StateStartTime = LogicTime;
}
} // namespace

void EnterTitle() { EnterScreen(gsTitle, true); }
void EnterPreStart() { EnterScreen(gsPreStart, false); }
void EnterGame() { EnterScreen(gsInGame, true); }
void EnterPostGame() { EnterScreen(gsPostGame, false); }

void InitClouds() {
    for (int I = 0; I < CloudCount; ++I) {
        TCloud& C = CurrentState.Clouds[I];
        // Rounded once, so the rows are exactly -80, 80, 240, ... 1360.
        C.Y = static_cast<float>((static_cast<long double>(I) - 0.5L) * 2.0L / 10.0L * 800.0L);
        ShapeCloud(C);
        ColourCloud(C);
        // Identity order; SortClouds later reorders it by speed.
        CurrentState.CloudOrder[I] = I;
    }
}

void InitShots() {
    const float W = AnimationWidth(ShotAnimation);
    const float H = AnimationHeight(ShotAnimation);
    const PCollisionMap Map = AnimationMap(ShotAnimation);
    for (TFire& Shot : CurrentState.Fires) {
        // Field by field: the drawing may be publishing this shot's map at the same moment.
        Shot.Alive = false;
        Shot.X = Shot.Y = 0.0f;
        Shot.VX = Shot.VY = 0.0f;
        Shot.Age = 0.0f;
        Shot.Width = W;
        Shot.Height = H;
        PublishCollisionMap(Shot.CollisionMap, Map);
    }
}

void InitPlatforms() {
    TState& S = CurrentState;
    // On screens other than title and game, only the angle, target, hit flags and order are reset;
    // the platforms keep their other fields.
    S.PlatformAngle = 0.0f;
    S.AttractTarget = 0;
    const int32_t Screen = LoadStateWord(S.GameState);
    const float W = TextureWidth(SolidAsleepTexture);
    const float H = TextureHeight(SolidAsleepTexture);
    if (Screen == gsTitle || Screen == gsInGame) {
        const bool Title = Screen == gsTitle;
        for (int I = 0; I < PlatformCount; ++I) {
            TPlatform& P = S.Platforms[I];
            P.Active = true;
            // In the game, one Kind in 256 is ImperviousKind; the title uses only solid platforms.
            P.Kind = Title ? 0 : GameRandomInt(256);
            P.Width = W;
            P.Height = H;
            // X comes from the angle before it advances, so platform 0 sits at angle 0, cos 1, the
            // right end of its sweep.
            P.X = PlacePlatformX(S.PlatformAngle, W);
            if (Title)
                AdvanceAngleExtended(Pi * 0.25L);
            else
                AdvanceAngleExtended(GameAngleStep(P.Kind));
            P.Y = static_cast<float>(PlatformRowY(I));
            // Moving, spring and monster each come up 16 times in 256. The six lowest rows (I <=
            // 5) never get a spring or monster and draw no number for them.
            P.Moving = Title ? false : GameRandomInt(256) < 16;
            P.Direction = RandomDirection();
            P.Touched = false;
            P.Bumped = false;
            P.OnSpring = false;
            if (Title) {
                P.HasSpring = false;
                P.HasMonster = false;
            } else {
                P.HasSpring = I > 5 && GameRandomInt(256) < 16;
                P.HasMonster = I > 5 && GameRandomInt(256) < 16;
            }
            P.MonsterDying = false;
            P.MonsterDiePhase = 0.0f;
            P.CollisionMap = TextureMap(SolidAsleepTexture);
            // Spring, star and monster are placed whether present or not, so their fields always
            // follow the platform.
            PlaceSpring(P);
            // The roll always draws, even when a spring or monster rules the star out; otherwise a
            // star comes up one time in four.
            P.HasStar = GameRandomInt(256) < 64 && !P.HasSpring && !P.HasMonster;
            PlaceStar(P);
            PlaceMonster(P);
        }
    }
    for (int I = 0; I < PlatformCount; ++I) {
        ClearHitFlags(S.Platforms[I]);
        S.PlatformOrder[I] = I;
    }
}

void InitPlayer() {
    TPlayer& P = CurrentState.Player;
    P.Width = AnimationWidth(PlayerUpAnimation);
    P.Height = AnimationHeight(PlayerUpAnimation);
    P.X = (WorldWidth - P.Width) * 0.5f;
    // Centred, with its bottom 36 units above the world's bottom.
    P.Y = WorldHeight - P.Height - 36.0f;
    P.PrevX = P.X;
    P.PrevY = P.Y;
    P.LastTurnX = -262144.0f;
    P.Climbed = 0.0f;
    P.DyingScroll = 0.0f;
    P.FallSpeed = 0.0f;
    P.AttractDir = 0.0f;
    P.AttractSmooth = 0.0f;
    P.Input = 0.0f;
    P.RiseSpeed = 16.0f;
    P.JumpSpeed = 16.0f;
    P.State = psUp;
    P.Facing = 1;
    P.SpringPlatform = 0;
    P.DeathTime = 0;
    P.Score = 0;
    P.Stars = 0;
    P.SpringJump = false;
    // HitToggle restarts at false, making slot 0 of the hit flags the current pass.
    CurrentState.HitToggle = false;
    // Published last and atomically, because the drawing may write this map at the same time.
    PublishCollisionMap(P.CollisionMap, AnimationMap(PlayerUpAnimation));
}

// Points every collision map back at what TextureMap and AnimationMap give now. Player and shot
// maps go through PublishCollisionMap because the drawing writes them too; the platform maps are
// plain stores.
void RefreshEntityFrames() {
    TState& S = CurrentState;
    for (TFire& Shot : S.Fires)
        PublishCollisionMap(Shot.CollisionMap, AnimationMap(ShotAnimation));
    for (TPlatform& P : S.Platforms) {
        P.CollisionMap = TextureMap(SolidAsleepTexture);
        P.SpringCollisionMap = TextureMap(SpringTexture);
        P.StarCollisionMap = AnimationMap(StarAnimation);
        P.MonsterCollisionMap = AnimationMap(MonsterWalkAnimation);
    }
    PublishCollisionMap(S.Player.CollisionMap, AnimationMap(PlayerUpAnimation));
}

void UpdateClouds(float S) {
    for (TCloud& C : CurrentState.Clouds) {
        // Moves by the scroll times the cloud's parallax factor, so faster clouds cross the screen
        // sooner.
        C.Y = S * C.Speed + C.Y;
        // Respawns once Y is a full cloud height past the world's bottom.
        if (C.Y - C.Height >= WorldHeight) {
            ShapeCloud(C);
            // Uses the new height set just above: height 100 and a draw of 0.5 give Y = -(93.75 +
            // 200) = -293.75.
            C.Y = -(RandomRealF() * WorldWidth * 0.375f + C.Height * 2.0f);
            ColourCloud(C);
        }
    }
}

void ScrollShots(float S) {
    for (TFire& Shot : CurrentState.Fires) {
        if (!Shot.Alive)
            continue;
        // Shots ride the scroll; a shot dies once it is fully above the top or more than its
        // height past the bottom.
        Shot.Y += S;
        if (Shot.Y + Shot.Height < 0.0f || Shot.Y - Shot.Height >= WorldHeight)
            Shot.Alive = false;
    }
}

void MoveShots(float F) {
    for (TFire& Shot : CurrentState.Fires) {
        if (!Shot.Alive)
            continue;
        Shot.Age += F;
        Shot.X += Shot.VX * F;
        Shot.Y += Shot.VY * F;
        // Shots do not wrap: leaving any side of the world kills them.
        if (Shot.X + Shot.Width < 0.0f || Shot.X >= WorldWidth || Shot.Y + Shot.Height < 0.0f || Shot.Y >= WorldHeight)
            Shot.Alive = false;
    }
}

void RecyclePlatforms(float S) {
    TState& St = CurrentState;
    const int32_t Screen = LoadStateWord(St.GameState);
    // Only the title and game screens scroll and recycle platforms.
    if (Screen != gsTitle && Screen != gsInGame)
        return;
    const float RecycleY = static_cast<float>(PlatformRecycleY);
    const float CycleHeight = static_cast<float>(PlatformCycleHeight);
    for (int I = 0; I < PlatformCount; ++I) {
        TPlatform& P = St.Platforms[I];
        P.Y += S;
        P.SpringY += S;
        P.StarY += S;
        P.MonsterY += S;
        // A platform stays active while it, or any spring, star or monster on it, still shows
        // above the bottom; this is recomputed on every call, before the recycle check.
        P.Active = P.Y + 11.0f < WorldHeight || (P.HasMonster && P.MonsterY + P.MonsterDrop + 32.0f < WorldHeight) ||
                   (P.HasSpring && P.SpringY + P.SpringCompression + 10.0f < WorldHeight) ||
                   (P.HasStar && P.StarY < WorldHeight);
        // Past the recycle line a platform is lifted one cycle and rebuilt; for example, Y 880
        // becomes 880 - 944 = -64.
        if (P.Y < RecycleY)
            continue;
        P.Active = true;
        if (Screen == gsTitle) {
            P.Kind = 0;
            P.X = PlacePlatformX(St.PlatformAngle, P.Width);
            AdvanceAngleExtended(Pi * 0.25L);
            P.Y -= CycleHeight;
            P.Moving = false;
            P.Direction = RandomDirection();
            P.Touched = false;
            P.Bumped = false;
            P.OnSpring = false;
            P.HasSpring = false;
            P.HasMonster = false;
        } else {
            P.Kind = GameRandomInt(256);
            P.X = PlacePlatformX(St.PlatformAngle, P.Width);
            P.Y -= CycleHeight;
            // The scan compares against the lifted Y, looking for a spring on any lower platform.
            // Such a spring, or a spring jump in progress, rules out an impervious kind and a
            // monster here.
            bool SpringNearby = St.Player.SpringJump;
            for (int J = 0; J < PlatformCount && !SpringNearby; ++J)
                SpringNearby = J != I && St.Platforms[J].Y > P.Y && St.Platforms[J].HasSpring;
            // No impervious platform over a spring jump.
            if (SpringNearby && P.Kind == ImperviousKind)
                P.Kind = 0;
            // The step uses Kind after the override, so a downgraded platform steps as solid.
            AdvanceAngleExtended(GameAngleStep(P.Kind));
            P.Moving = GameRandomInt(256) < 16;
            P.Direction = RandomDirection();
            P.Touched = false;
            P.Bumped = false;
            P.OnSpring = false;
            P.HasSpring = GameRandomInt(256) < 16;
            // Rolled even when SpringNearby discards it; each game-screen recycle draws the same
            // count of numbers.
            const bool MonsterRoll = GameRandomInt(256) < 16;
            P.HasMonster = MonsterRoll && !SpringNearby;
        }
        P.MonsterDying = false;
        P.MonsterDiePhase = 0.0f;
        P.CollisionMap = TextureMap(SolidAsleepTexture);
        PlaceSpring(P);
        P.HasStar = GameRandomInt(256) < 64 && !P.HasSpring && !P.HasMonster;
        PlaceStar(P);
        PlaceMonster(P);
    }
}

void MovePlatforms(float F) {
    const float SpringW = TextureWidth(SpringTexture);
    const float StarW = AnimationWidth(StarAnimation);
    const float MonsterW = AnimationWidth(MonsterWalkAnimation);
    for (TPlatform& P : CurrentState.Platforms) {
        if (!P.Moving)
            continue;
        P.X += P.Direction * F;
        // Bounces 4 units inside each wall; a platform of width 100 runs between 4 and 396.
        const float Right = WorldWidth - P.Width - 4.0f;
        if (P.X < 4.0f) {
            P.X = 4.0f;
            P.Direction = -P.Direction;
        } else if (P.X > Right) {
            P.X = Right;
            P.Direction = -P.Direction;
        }
        // Attachments are recentred after the clamp, so they follow the bounced position.
        P.SpringX = (P.Width - SpringW) * 0.5f + P.X;
        P.StarX = (P.Width - StarW) * 0.5f + P.X;
        P.MonsterX = (P.Width - MonsterW) * 0.5f + P.X;
    }
}

void UpdateMonsters(float F) {
    const bool PlayerDying = CurrentState.Player.State == psDying;
    for (TPlatform& P : CurrentState.Platforms) {
        if (!P.HasMonster)
            continue;
        if (P.MonsterDying) {
            // While the player dies, a falling monster freezes, but it can still be removed below.
            if (!PlayerDying) {
                P.MonsterDiePhase += F * 0.0625f;
                // With F = 1 the phase gains 0.0625 per step and passes the threshold on the fifth
                // step (0.3125). Only then does the monster drop, gaining 1 of fall speed per
                // frame unit.
                if (static_cast<long double>(P.MonsterDiePhase) > 0.285714286L) {
                    P.MonsterDrop += P.MonsterFallSpeed * F;
                    P.MonsterFallSpeed += 1.0f * F;
                }
            }
            // Removed once its dropped bottom reaches the world's bottom; HasMonster false also
            // ends its updates.
            if (P.MonsterY + P.MonsterDrop + 32.0f >= WorldHeight)
                P.HasMonster = false;
        } else {
            P.MonsterOffset += P.MonsterSpeed * F;
            // The offset bounces between -W/4 and the platform width minus 3W/4; for a platform of
            // 100 and a monster of 40, that is -10 to 70.
            const float Left = -(P.MonsterWidth * 0.25f);
            const float Right = P.Width - P.MonsterWidth * 0.75f;
            if (P.MonsterOffset < Left) {
                P.MonsterOffset = Left;
                P.MonsterSpeed = -P.MonsterSpeed;
            } else if (P.MonsterOffset > Right) {
                P.MonsterOffset = Right;
                P.MonsterSpeed = -P.MonsterSpeed;
            }
        }
    }
}

void SortPlatforms(TState& State) {
    // Ascending Y: top of the world first.
    GnomeSort(State.PlatformOrder, [&State](int32_t I) { return State.Platforms[I].Y; });
}

void SortClouds(TState& State) {
    // Ascending speed, the draw-order key: slowest cloud first.
    GnomeSort(State.CloudOrder, [&State](int32_t I) { return State.Clouds[I].Speed; });
}
