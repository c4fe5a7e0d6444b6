// The CPU cost of drawing one frame in a busy world: every platform active with a monster and a spring or a
// star, all 16 shots alive, the player across the right edge (drawn twice), ten clouds, the floor and a long
// score line. OpenGL is replaced by a stand-in whose calls do nothing, so only the drawing code is measured.
// The baseline is the snapshot ring alone (publish, acquire, release), which every drawn frame also pays.
#include <benchmark/benchmark.h>

#include <cstring>
#include <type_traits>

#include "game/GameCore.h"
#include "game/GameDraw.h"
#include "game/GameInit.h"
#include "game/LogicStep.h"
#include "render/GLBinding.h"
#include "render/RenderBase.h"

namespace {

template <typename F> struct TNullGL;
template <typename R, typename... A> struct TNullGL<R(PLIMBO_GLAPI*)(A...)> {
    static R PLIMBO_GLAPI Call(A...) {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

GLuint NextName = 1;
int64_t QuadsDrawn = 0;

void InstallNullGL() {
#define PLIMBO_BENCH_NULL_GL(Result, Name, Params) Name = &TNullGL<PFN_##Name>::Call;
    PLIMBO_GL_ALL_FUNCTIONS(PLIMBO_BENCH_NULL_GL)
#undef PLIMBO_BENCH_NULL_GL
    glGenTextures = [](GLsizei N, GLuint* Names) {
        for (GLsizei I = 0; I < N; ++I)
            Names[I] = NextName++;
    };
    glGenBuffers = glGenTextures;
    glCreateShader = [](GLenum) -> GLuint { return NextName++; };
    glCreateProgram = []() -> GLuint { return NextName++; };
    glGetShaderiv = [](GLuint, GLenum, GLint* Value) { *Value = GL_TRUE; };
    glGetProgramiv = [](GLuint, GLenum, GLint* Value) { *Value = GL_TRUE; };
    glDrawElements = [](GLenum, GLsizei, GLenum, const void*) { ++QuadsDrawn; };
}

TTexture* Blank(int32_t W, int32_t H, bool Collision) {
    return new TTexture(nullptr, W, H, tfRGBA8888, true, false, Collision);
}

TAnimation* Frames(int Count, int32_t W, int32_t H) {
    auto* A = new TAnimation();
    for (int I = 0; I < Count; ++I)
        A->Add(Blank(W, H, true));
    return A;
}

// Resources of the real art's sizes, uploaded once, and a world with everything in it.
void SetUpBusyWorld() {
    InstallNullGL();
    QuadsDrawn = 0;
    CreateTextureShader();
    CreateTextureBuffers();
    FontTexture = Blank(512, 512, false);
    SolidAsleepTexture = Blank(96, 48, true);
    SolidAwakeTexture = Blank(96, 48, true);
    ImperviousNormalTexture = Blank(96, 48, true);
    ImperviousTouchedTexture = Blank(96, 48, true);
    SpringTexture = Blank(32, 64, true);
    BackgroundTexture = Blank(480, 800, false);
    FloorTexture = Blank(512, 64, false);
    PreStartTexture = Blank(480, 800, false);
    PostGameTexture = Blank(480, 800, false);
    StartTexture = Blank(288, 96, false);
    for (TTexture*& Cloud : CloudTextures)
        Cloud = Blank(200, 128, false);
    TitleTexture = Blank(480, 800, false);
    TitleTextTexture = Blank(256, 64, false);
    PlayerUpAnimation = Frames(4, 48, 64);
    PlayerDownAnimation = Frames(4, 48, 64);
    PlayerTransitionAnimation = Frames(8, 48, 64);
    PlayerDieAnimation = Frames(8, 48, 64);
    MonsterWalkAnimation = Frames(6, 48, 80);
    MonsterDieAnimation = Frames(7, 48, 80);
    StarAnimation = Frames(8, 28, 28);
    ShotAnimation = Frames(8, 28, 28);
    for (int C = 0; C < 256; ++C)
        FontCharWidths[C] = 14;
    UploadTextures();
    QuadsDrawn = 0;
    ScreenWidth = 480;
    ScreenHeight = 800;

    std::memset(static_cast<void*>(&CurrentState), 0, sizeof CurrentState);
    std::memset(static_cast<void*>(RenderStates), 0, sizeof RenderStates);
    std::memset(RenderStateLocks, 0, sizeof RenderStateLocks);
    RenderStateWriteIndex = RenderStateLatest = RenderStateLatestLock = 0;
    TState& S = CurrentState;
    S.GameState = gsInGame;
    S.GameTime = 12345;
    for (int I = 0; I < CloudCount; ++I) {
        S.Clouds[I] = TCloud{37.0f * I, -80.0f + 160.0f * I, 200, 128, 0.5f, 0.75f + 0.05f * (I % 7), I % 3};
        S.CloudOrder[I] = I;
    }
    for (int I = 0; I < PlatformCount; ++I) {
        TPlatform& P = S.Platforms[I];
        P.X = 40.0f * I;
        P.Y = 700.0f - 94.4f * I;
        P.Width = 96;
        P.Height = 48;
        P.Active = true;
        P.Kind = I % 3 == 0 ? ImperviousKind : 0;
        P.Touched = I % 2 == 0;
        P.HasMonster = P.HasSpring = I % 2 == 0;
        P.HasStar = I % 2 == 1;
        P.MonsterWidth = 48;
        P.MonsterHeight = 80;
        P.MonsterX = P.X + 24;
        P.MonsterSpeed = I % 4 == 0 ? -1.0f : 1.0f;
        P.SpringX = P.X + 32;
        P.SpringY = P.Y - 35;
        P.SpringWidth = 32;
        P.SpringHeight = 64;
        P.StarX = P.X + 34;
        P.StarY = P.Y - 28;
        P.StarWidth = P.StarHeight = 28;
        S.PlatformOrder[I] = PlatformCount - 1 - I; // the sort has work to do
    }
    for (int I = 0; I < FireCount; ++I)
        S.Fires[I] = TFire{true, 30.0f * I, 400.0f - 10.0f * I, 28, 28, 0, -8, 3, nullptr};
    TPlayer& Pl = S.Player;
    Pl.X = 470; // across the right edge: drawn twice
    Pl.Y = 500;
    Pl.Width = 48;
    Pl.Height = 64;
    Pl.State = psUp;
    Pl.RiseSpeed = 10;
    Pl.JumpSpeed = 16;
    Pl.Facing = -1;
    Pl.Score = 1234567890;
    Pl.Stars = 99;
}

void TearDownBusyWorld() {
    DoneGameCore();
}

int64_t Clock = 0;

void BM_DrawGameBusyWorld(benchmark::State& State) {
    SetUpBusyWorld();
    for (auto _ : State) {
        CurrentState.WallTime = ++Clock;
        PublishRenderState();
        benchmark::DoNotOptimize(DrawGame(16));
    }
    State.counters["quads"] = benchmark::Counter(static_cast<double>(QuadsDrawn), benchmark::Counter::kAvgIterations);
    TearDownBusyWorld();
}
BENCHMARK(BM_DrawGameBusyWorld)->Unit(benchmark::kMicrosecond);

// The title screen while the world shows through the fading title image: both are drawn.
void BM_DrawGameTitleCrossFade(benchmark::State& State) {
    SetUpBusyWorld();
    CurrentState.GameState = gsTitle;
    CurrentState.GameTime = 12000;
    for (auto _ : State) {
        CurrentState.WallTime = ++Clock;
        PublishRenderState();
        benchmark::DoNotOptimize(DrawGame(16));
    }
    State.counters["quads"] = benchmark::Counter(static_cast<double>(QuadsDrawn), benchmark::Counter::kAvgIterations);
    TearDownBusyWorld();
}
BENCHMARK(BM_DrawGameTitleCrossFade)->Unit(benchmark::kMicrosecond);

void BM_SnapshotRingOnly(benchmark::State& State) {
    SetUpBusyWorld();
    for (auto _ : State) {
        CurrentState.WallTime = ++Clock;
        PublishRenderState();
        const int32_t Slot = AcquireRenderState();
        benchmark::DoNotOptimize(Slot);
        if (Slot != NoRenderState)
            ReleaseRenderState(Slot);
    }
    TearDownBusyWorld();
}
BENCHMARK(BM_SnapshotRingOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
