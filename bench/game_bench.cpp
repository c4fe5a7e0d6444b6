// Collision passes and game updates in a worst-case world: every platform carries a spring, a monster and a
// star, all of them stacked around the player, and all 16 shots are alive next to the monsters. The
// collision pass is compared with a per-pixel reference that tests every solid pixel pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "game/GameCore.h"
#include "render/RenderBase.h"

namespace {

// Row-major mask, one byte per pixel, nonzero where solid; MakeTexture turns it into alpha and the
// per-pixel reference reads it directly, so both work from one shape.
struct TSprite {
    int Width, Height;
    std::vector<uint8_t> Mask;
};

// A pixel is solid when its centre, scaled so the box edges fall at -1 and 1, lies in the unit
// circle: in a 32 by 32 sprite pixel (0,0) gives DX = DY ≈ -0.97, summing to about 1.88, so it is
// empty, while pixel (16,16) gives about 0.03 each and is solid.
TSprite Ellipse(int W, int H) {
    TSprite S{W, H, std::vector<uint8_t>(W * H)};
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            const float DX = (X + 0.5f - W * 0.5f) / (W * 0.5f), DY = (Y + 0.5f - H * 0.5f) / (H * 0.5f);
            S.Mask[Y * W + X] = DX * DX + DY * DY <= 1.0f;
        }
    return S;
}

TSprite Box(int W, int H) {
    return TSprite{W, H, std::vector<uint8_t>(W * H, 1)};
}

// White RGBA8888 pixels whose alpha is 255 where the mask is solid and 0 elsewhere; the byte count
// is multiplied in size_t.
TTexture* MakeTexture(const TSprite& S) {
    auto* Pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(S.Width) * S.Height * 4));
    for (int I = 0; I < S.Width * S.Height; ++I) {
        Pixels[I * 4 + 0] = Pixels[I * 4 + 1] = Pixels[I * 4 + 2] = 255;
        Pixels[I * 4 + 3] = S.Mask[I] ? 255 : 0;
    }
    return new TTexture(Pixels, S.Width, S.Height, tfRGBA8888, false, false, true);
}

TAnimation* MakeAnimation(const TSprite& S) {
    auto* A = new TAnimation();
    A->Add(MakeTexture(S));
    return A;
}

const TSprite PlatformSprite = Box(96, 24);
const TSprite SpringSprite = Ellipse(32, 24);
const TSprite StarSprite = Ellipse(32, 32);
const TSprite MonsterSprite = Ellipse(48, 48);
const TSprite PlayerSprite = Ellipse(48, 64);
const TSprite ShotSprite = Ellipse(16, 16);

// Every benchmark builds the world and so calls this; the static flag makes the textures get
// created only on the first call.
void SetUpResources() {
    static bool Done = false;
    if (Done)
        return;
    Done = true;
    SolidAsleepTexture = MakeTexture(PlatformSprite);
    SpringTexture = MakeTexture(SpringSprite);
    for (TTexture*& Cloud : CloudTextures)
        Cloud = MakeTexture(Box(64, 32));
    StarAnimation = MakeAnimation(StarSprite);
    ShotAnimation = MakeAnimation(ShotSprite);
    MonsterWalkAnimation = MakeAnimation(MonsterSprite);
    PlayerUpAnimation = MakeAnimation(PlayerSprite);
}

// Everything crowded around the player, who stands across the right edge so all three passes run.
void BuildWorstCaseWorld() {
    SetUpResources();
    SeedGameRandom(1);
    // Both random sources are pinned to 1 before EnterGame; the player, platforms and shots it
    // sets up are then overwritten below.
    RandomSeedHook = [] { return uint64_t{1}; };
    EnterGame();
    TState& S = CurrentState;
    TPlayer& Pl = S.Player;
    // The player falls from Y 380 to 400 and moves right from X 466 to 470; both X values are at
    // or past 500 - Width for any Width of 34 or more, so the reference's pass shifted by -500
    // runs.
    Pl.X = 470.0f;
    Pl.Y = 400.0f;
    Pl.PrevX = 466.0f;
    Pl.PrevY = 380.0f;
    for (int I = 0; I < PlatformCount; ++I) {
        TPlatform& P = S.Platforms[I];
        P.Active = true;
        // Odd platforms sit by the player (I = 1 gives X 421, Y 386), even ones near the left edge
        // (I = 2 gives X 12, Y 392), which the player reaches only in the pass shifted by -500;
        // each platform lies 6 pixels below the one before.
        P.X = (I % 2) ? 420.0f + I : 10.0f + I;
        P.Y = 380.0f + I * 6.0f;
        P.HasSpring = P.HasMonster = P.HasStar = true;
        P.MonsterDying = false;
        P.SpringX = P.X + 30.0f;
        P.SpringY = P.Y - 20.0f;
        P.StarX = P.X + 10.0f;
        P.StarY = P.Y - 30.0f;
        P.MonsterX = P.X + 20.0f;
        P.MonsterY = P.Y - 40.0f;
    }
    for (int J = 0; J < FireCount; ++J) {
        TFire& Shot = S.Fires[J];
        // The modulo hands shots to platforms in turn, wrapping when there are more shots than
        // platforms; each starts 70 pixels below its monster and 8 + J pixels right of it, and is
        // swept 20 pixels up.
        const TPlatform& P = S.Platforms[J % PlatformCount];
        Shot.Alive = true;
        Shot.X = P.MonsterX + 8.0f + J;
        Shot.Y = P.MonsterY + 70.0f;
        Shot.VX = 0.0f;
        Shot.VY = -20.0f;
    }
}

// ---- Per-pixel reference of the collision pass ----

bool PixelsCollide(const TSprite& A, const TSprite& B, float AX0, float AY0, float AX1, float AY1, float BX0, float BY0,
                   float BX1, float BY1) {
    // Every solid pixel of A is paired with every solid pixel of B as two 1 by 1 boxes swept along
    // with their sprites; the first colliding pair returns true, so a miss tests every pair.
    for (int AY = 0; AY < A.Height; ++AY)
        for (int AX = 0; AX < A.Width; ++AX) {
            if (!A.Mask[AY * A.Width + AX])
                continue;
            for (int BY = 0; BY < B.Height; ++BY)
                for (int BX = 0; BX < B.Width; ++BX)
                    if (B.Mask[BY * B.Width + BX] && SweptRectsCollide(AX0 + AX, AY0 + AY, AX1 + AX, AY1 + AY, 1, 1,
                                                                       BX0 + BX, BY0 + BY, BX1 + BX, BY1 + BY, 1, 1))
                        return true;
        }
    return false;
}

// Sweeps the player from its previous to its current position, shifted by Dx, and ORs hits into
// slot T so shifted passes add to earlier ones. A monster is swept for shots from MonsterX plus
// the lesser of its speed and 0 to MonsterX plus the greater: speed -3 gives X - 3 to X.
void PixelCollidePlayer(bool WithShots, float Dx, const TPlayer& Pl, int T) {
    const float PX0 = Pl.PrevX + Dx, PY0 = Pl.PrevY, PX1 = Pl.X + Dx, PY1 = Pl.Y;
    for (TPlatform& P : CurrentState.Platforms) {
        if (!P.Active)
            continue;
        P.HitPlatform[T] |= PixelsCollide(PlayerSprite, PlatformSprite, PX0, PY0, PX1, PY1, P.X, P.Y, P.X, P.Y);
        if (P.HasSpring) {
            const float SY = P.SpringY + P.SpringCompression;
            P.HitSpring[T] |=
                PixelsCollide(PlayerSprite, SpringSprite, PX0, PY0, PX1, PY1, P.SpringX, SY, P.SpringX, SY);
        }
        if (P.HasMonster) {
            P.HitMonster[T] |= PixelsCollide(PlayerSprite, MonsterSprite, PX0, PY0, PX1, PY1, P.MonsterX, P.MonsterY,
                                             P.MonsterX, P.MonsterY);
            // Shots count only in the unshifted pass and only against monsters not dying; each
            // hitting shot overwrites HitShot, so the last hitting shot in order is recorded.
            if (WithShots && !P.MonsterDying)
                for (int J = 0; J < FireCount; ++J) {
                    const TFire& Shot = CurrentState.Fires[J];
                    if (Shot.Alive &&
                        PixelsCollide(ShotSprite, MonsterSprite, Shot.X, Shot.Y, Shot.X + Shot.VX, Shot.Y + Shot.VY,
                                      P.MonsterX + std::min(P.MonsterSpeed, 0.0f), P.MonsterY,
                                      P.MonsterX + std::max(P.MonsterSpeed, 0.0f), P.MonsterY)) {
                        P.ShotHitMonster[T] = true;
                        P.HitShot[T] = J;
                    }
                }
        }
        if (P.HasStar)
            P.HitStar[T] |=
                PixelsCollide(PlayerSprite, StarSprite, PX0, PY0, PX1, PY1, P.StarX, P.StarY, P.StarX, P.StarY);
    }
}

// Clears slot T, runs the unshifted pass, then shifts by -500 when either end of the sweep reaches
// 500 - Width and by +500 when either end is left of 0.
void PixelCollideWithWrap(bool Toggle) {
    const int T = Toggle ? 1 : 0;
    const TPlayer& Pl = CurrentState.Player;
    for (TPlatform& P : CurrentState.Platforms)
        P.HitPlatform[T] = P.HitSpring[T] = P.HitMonster[T] = P.ShotHitMonster[T] = P.HitStar[T] = false;
    PixelCollidePlayer(true, 0.0f, Pl, T);
    if (Pl.PrevX >= 500.0f - Pl.Width || Pl.X >= 500.0f - Pl.Width)
        PixelCollidePlayer(false, -500.0f, Pl, T);
    if (Pl.PrevX < 0.0f || Pl.X < 0.0f)
        PixelCollidePlayer(false, 500.0f, Pl, T);
}

int CountHits(int T) {
    int Hits = 0;
    for (const TPlatform& P : CurrentState.Platforms)
        Hits += P.HitPlatform[T] + P.HitSpring[T] + P.HitMonster[T] + P.ShotHitMonster[T] + P.HitStar[T];
    return Hits;
}

// Each iteration repeats the same call on unchanged inputs; the hit count is read from slot 1, the
// slot a true toggle fills in the reference.
void BM_CollideWithWrap(benchmark::State& State) {
    BuildWorstCaseWorld();
    const TPlayer& Pl = CurrentState.Player;
    for (auto _ : State)
        CollideWithWrap(true, Pl.PrevX, Pl.PrevY, Pl.X, Pl.Y);
    State.counters["hits"] = CountHits(1);
}
BENCHMARK(BM_CollideWithWrap)->Unit(benchmark::kMicrosecond);

void BM_CollideWithWrapPerPixelReference(benchmark::State& State) {
    BuildWorstCaseWorld();
    const TPlayer& Pl = CurrentState.Player;
    // CollideWithWrap's result is copied into Trees before timing, because the reference
    // overwrites the same flags; sizeof Trees covers all platforms since TPlatforms is an array
    // type.
    CollideWithWrap(true, Pl.PrevX, Pl.PrevY, Pl.X, Pl.Y);
    TPlatforms Trees;
    std::memcpy(Trees, CurrentState.Platforms, sizeof Trees);
    for (auto _ : State)
        PixelCollideWithWrap(true);
    State.counters["hits"] = CountHits(1);
    bool Agree = true;
    for (int I = 0; I < PlatformCount; ++I) {
        const TPlatform &A = Trees[I], &B = CurrentState.Platforms[I];
        // HitShot is compared only where a shot hit, since the reference writes it only then.
        Agree = Agree && A.HitPlatform[1] == B.HitPlatform[1] && A.HitSpring[1] == B.HitSpring[1] &&
                A.HitMonster[1] == B.HitMonster[1] && A.ShotHitMonster[1] == B.ShotHitMonster[1] &&
                A.HitStar[1] == B.HitStar[1] && (!A.ShotHitMonster[1] || A.HitShot[1] == B.HitShot[1]);
    }
    State.counters["agrees_with_trees"] = Agree;
}
BENCHMARK(BM_CollideWithWrapPerPixelReference)->Unit(benchmark::kMicrosecond)->Iterations(1);

// Every update starts from the same crowded world (restoring it is a 3 KB copy, part of the time): a fire
// request with a star in hand, all three collision passes with hits, 16 shots against 10 monsters.
void BM_UpdateGame(benchmark::State& State) {
    BuildWorstCaseWorld();
    CurrentState.Player.Stars = 1000;
    TState Saved;
    // The state is saved after setup and restored, with LogicTime at 17 past the start, before
    // each update, so every iteration begins identically; memcpy needs TState to be trivially
    // copyable.
    std::memcpy(&Saved, &CurrentState, sizeof Saved);
    const int64_t Start = LogicTime;
    for (auto _ : State) {
        std::memcpy(&CurrentState, &Saved, sizeof Saved);
        LogicTime = Start + 17;
        RaiseRequest(CurrentState.RequestFire);
        UpdateGame(1.0f / 60.0f);
        benchmark::DoNotOptimize(CurrentState.Player.Y);
    }
}
BENCHMARK(BM_UpdateGame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
