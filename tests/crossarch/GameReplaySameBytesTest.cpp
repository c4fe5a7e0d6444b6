// A seeded run of the game through every screen, fed with scripted input at uneven frame times: the state after
// each logic step, the sound cues it raised and the GL calls of the frame drawn from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/GameCore.h"
#include "game/GameDraw.h"
#include "game/GameInit.h"
#include "game/LogicStep.h"
#include "tests/crossarch/SameBytes.h"
#include "tests/render/GLRecorder.h"

namespace {

std::vector<int32_t> Cues;
uint64_t Seeds = 0;

void PutFire(crossarch::TByteWriter& W, const TFire& F) {
    W.Put(F.Alive);
    for (float V : {F.X, F.Y, F.Width, F.Height, F.VX, F.VY, F.Age})
        W.Put(V);
    W.Put(F.CollisionMap != nullptr);
}

void PutPlatform(crossarch::TByteWriter& W, const TPlatform& P) {
    for (float V : {P.X,
                    P.Y,
                    P.Width,
                    P.Height,
                    P.Direction,
                    P.SpringX,
                    P.SpringY,
                    P.SpringCompression,
                    P.SpringReleaseSpeed,
                    P.SpringWidth,
                    P.SpringHeight,
                    P.MonsterDiePhase,
                    P.StarX,
                    P.StarY,
                    P.StarWidth,
                    P.StarHeight,
                    P.MonsterSpeed,
                    P.MonsterFallSpeed,
                    P.MonsterOffset,
                    P.MonsterDrop,
                    P.MonsterX,
                    P.MonsterDeathX,
                    P.MonsterY,
                    P.MonsterWidth,
                    P.MonsterHeight})
        W.Put(V);
    for (bool V :
         {P.Moving, P.Touched, P.Bumped, P.OnSpring, P.HasSpring, P.HasMonster, P.HasStar, P.MonsterDying, P.Active})
        W.Put(V);
    W.Put(P.Kind);
    W.Put(P.SpringState);
    for (PCollisionMap M : {P.CollisionMap, P.SpringCollisionMap, P.StarCollisionMap, P.MonsterCollisionMap})
        W.Put(M != nullptr);
    W.Put(P.HitPlatform);
    W.Put(P.HitSpring);
    W.Put(P.HitMonster);
    W.Put(P.ShotHitMonster);
    W.Put(P.HitStar);
    W.Put(P.HitShot);
}

// Every value of the state, field by field; pointers only as present or not, since they differ run to run.
std::vector<uint8_t> StateBytes(const TState& S) {
    crossarch::TByteWriter W;
    for (int32_t V : {S.Valid, S.RequestTitle, S.RequestNewGame, S.RequestPreStart, S.RequestFire, S.WantedMusicTrack,
                      S.CurrentMusicTrack, S.AttractTarget, S.GameState})
        W.Put(V);
    W.Put(S.GameTime);
    W.Put(S.WallTime);
    for (const TCloud& C : S.Clouds) {
        for (float V : {C.X, C.Y, C.Width, C.Height, C.Alpha, C.Speed})
            W.Put(V);
        W.Put(C.Texture);
    }
    for (const TFire& F : S.Fires)
        PutFire(W, F);
    W.Put(S.CloudOrder);
    for (const TPlatform& P : S.Platforms)
        PutPlatform(W, P);
    W.Put(S.PlatformOrder);
    W.Put(S.PlatformAngle);
    const TPlayer& P = S.Player;
    for (float V : {P.PrevX, P.PrevY, P.X, P.Y, P.LastTurnX, P.Width, P.Height, P.Climbed, P.DyingScroll, P.RiseSpeed,
                    P.FallSpeed, P.JumpSpeed, P.AttractDir, P.AttractSmooth, P.Input})
        W.Put(V);
    for (int32_t V : {P.State, P.Facing, P.SpringPlatform})
        W.Put(V);
    for (int64_t V : {P.DeathTime, P.Score, P.Stars})
        W.Put(V);
    W.Put(P.CollisionMap != nullptr);
    W.Put(P.SpringJump);
    W.Put(S.HitToggle);
    return W.Bytes;
}

// Steers under the lowest platform above the player, so that the run climbs (and later has a height to fall from).
float TowardsNextPlatform(const TState& S) {
    const TPlayer& Pl = S.Player;
    const TPlatform* Next = nullptr;
    for (const TPlatform& P : S.Platforms)
        if (P.Active && P.Y < Pl.Y && (!Next || P.Y > Next->Y))
            Next = &P;
    if (!Next)
        return 0.0f;
    const float Dx = (Next->X + Next->Width * 0.5f) - (Pl.X + Pl.Width * 0.5f);
    return std::clamp(Dx / 100.0f, -1.0f, 1.0f);
}

// The input side of the replay: a small generator of its own, so the game's random draws stay untouched.
class TScript {
public:
    uint32_t Next() {
        State = State * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(State >> 33);
    }
    // Frame gaps of 3 to 45 ms: some steps run no full update, some several, most end with a short one.
    int64_t ElapsedMs() { return 3 + Next() % 43; }
    float Steer() { return (static_cast<float>(Next() % 2001) - 1000.0f) / 2500.0f; }

private:
    uint64_t State = 0x5EEDu;
};

TEST(GameReplaySameBytes, SeededRunThroughEveryScreenReplaysAlike) {
    crossarch::MountProgramArchive();
    TGLRecorder Recorder;
    Seeds = 0;
    RandomSeedHook = []() -> uint64_t { return 0x9E3779B97F4A7C15ull * ++Seeds; };
    SoundCueHook = [](int32_t Slot) { Cues.push_back(Slot); };
    SetLogicClockFunc([] { return LogicTime; });
    InitGameCore();
    SetScreenSize(480, 800);
    StartLogicClock(0);

    TScript Script;
    crossarch::TSameBytes Results;
    uint32_t Ticks = 0;
    int32_t Screen = CurrentState.GameState, StepsOnScreen = 0;
    bool Seen[4] = {};
    for (int Step = 0; Step < 3000; ++Step) {
        // What a player does: watch the title a while, start, climb and fire, then run sideways past the
        // platforms until the fall ends the game, and go back to the title.
        const int32_t Now = CurrentState.GameState;
        StepsOnScreen = Now == Screen ? StepsOnScreen + 1 : 0;
        Screen = Now;
        Seen[Now] = true;
        if (Now == gsTitle && StepsOnScreen == 150)
            RaiseRequest(CurrentState.RequestPreStart);
        if (Now == gsPreStart && StepsOnScreen == 60)
            RaiseRequest(CurrentState.RequestNewGame);
        if (Now == gsInGame && StepsOnScreen % 7 == 0)
            CurrentState.Player.Input = StepsOnScreen < 700 ? Script.Steer() + TowardsNextPlatform(CurrentState) : 2.0f;
        if (Now == gsInGame && StepsOnScreen % 23 == 11)
            RaiseRequest(CurrentState.RequestFire);
        if (Now == gsPostGame && StepsOnScreen == 80)
            RaiseRequest(CurrentState.RequestTitle);

        const int64_t Elapsed = Script.ElapsedMs();
        Ticks += static_cast<uint32_t>(Elapsed);
        Cues.clear();
        AdvanceLogicClock(Ticks);
        LogicStep(LogicTime - LastLogicTime);
        LastLogicTime = LogicTime;

        crossarch::TByteWriter Cue;
        for (int32_t Slot : Cues)
            Cue.Put(Slot);
        Recorder.Clear();
        DrawGame(Elapsed);
        std::string Calls;
        for (const std::string& Call : Recorder.Calls)
            Calls += Call + "\n";

        const std::string Key = "step " + std::to_string(Step) + " screen " + std::to_string(Now);
        Results.Add(Key + " state", StateBytes(CurrentState));
        Results.Add(Key + " cues", Cue.Bytes);
        Results.Add(Key + " frame", Calls.data(), Calls.size());
    }
    DoneGameCore();
    SetLogicClockFunc(nullptr);
    SoundCueHook = nullptr;
    RandomSeedHook = nullptr;

    // A replay that never left the title would compare little.
    for (int32_t S : {gsTitle, gsPreStart, gsInGame, gsPostGame})
        EXPECT_TRUE(Seen[S]) << "screen " << S << " never shown";
    crossarch::ExpectSameBytes("game-replay", Results);
}

} // namespace
