/*
 * Sets up and tears down the shared test world. SetUp installs box-shaped sprites into the game's
 * global resource slots, a counter-based seed hook and a cue recorder, then zeroes CurrentState
 * and puts the logic clock at 100000. TearDown detaches both hooks, deletes every sprite and
 * zeroes the state again. PlacePlatform fills each platform field from the header's sprite sizes,
 * ClearPlatforms uses it to park every platform inactive, and Step advances the clock before one
 * update.
 */
#include "tests/game/GameTestWorld.h"

namespace gametest {

std::vector<int32_t> GameWorldFixture::Cues;
uint64_t GameWorldFixture::SeedCounter = 0;

// Pre-increments the shared counter, so the first call after SetUp returns the base plus 7919 and
// the second the base plus 15838, giving each test the same seed sequence.
uint64_t NextTestSeed() {
    return 0x1234567ull + 7919ull * ++GameWorldFixture::SeedCounter;
}

namespace {

void RecordCue(int32_t Slot) {
    GameWorldFixture::Cues.push_back(Slot);
}

// Deletes and nulls the slot, so afterwards the game sees a missing sprite and not a freed
// pointer, and calling Free again on the same slot deletes nothing.
template <typename T> void Free(T*& Resource) {
    delete Resource;
    Resource = nullptr;
}

} // namespace

void GameWorldFixture::SetUp() {
    SolidAsleepTexture = BoxTexture(PlatformW, PlatformH);
    SpringTexture = BoxTexture(SpringW, SpringH);
    for (TTexture*& Cloud : CloudTextures)
        Cloud = BoxTexture(CloudW, CloudH);
    StarAnimation = BoxAnimation(StarW, StarH);
    ShotAnimation = BoxAnimation(ShotW, ShotH);
    MonsterWalkAnimation = BoxAnimation(MonsterW, MonsterH);
    PlayerUpAnimation = BoxAnimation(PlayerW, PlayerH);
    // The counter is reset and the generator seeded with a fixed value in every SetUp, so each
    // test draws the same random sequence whatever ran before it.
    SeedCounter = 0;
    RandomSeedHook = NextTestSeed;
    SeedGameRandom(42);
    Cues.clear();
    SoundCueHook = RecordCue;
    std::memset(&CurrentState, 0, sizeof CurrentState);
    // A large clock value lets tests date StateStartTime into the past, as StartGame does with
    // LogicTime - 1000, without going negative.
    LogicTime = 100000;
    StateStartTime = 0;
}

void GameWorldFixture::TearDown() {
    SoundCueHook = nullptr;
    RandomSeedHook = nullptr;
    Free(SolidAsleepTexture);
    Free(SpringTexture);
    for (TTexture*& Cloud : CloudTextures)
        Free(Cloud);
    Free(StarAnimation);
    Free(ShotAnimation);
    Free(MonsterWalkAnimation);
    Free(PlayerUpAnimation);
    std::memset(&CurrentState, 0, sizeof CurrentState);
}

void GameWorldFixture::ClearPlatforms() {
    for (int I = 0; I < PlatformCount; ++I) {
        // Y 850 lies below the 800-unit screen that the other tests assume; the platform is then
        // switched off.
        TPlatform& P = PlacePlatform(I, 0.0f, 850.0f);
        P.Active = false;
    }
}

TPlatform& GameWorldFixture::PlacePlatform(int I, float X, float Y) {
    TPlatform& P = CurrentState.Platforms[I];
    P.X = X;
    P.Y = Y;
    P.Width = PlatformW;
    P.Height = PlatformH;
    P.Kind = 0;
    P.Moving = false;
    P.Active = true;
    P.HasSpring = P.HasMonster = P.HasStar = false;
    P.MonsterDying = false;
    P.Touched = P.Bumped = P.OnSpring = false;
    P.CollisionMap = SolidAsleepTexture->GetCollisionMap(false);
    // Parts are centred on the platform. With width 64 and spring width 16, the spring sits 24
    // right of X and 35 above Y; the star sits at X + 28, directly on top.
    P.SpringX = X + (PlatformW - SpringW) * 0.5f;
    P.SpringY = Y - 35.0f;
    P.SpringCompression = 0.0f;
    P.SpringReleaseSpeed = 0.0f;
    P.SpringState = ssIdle;
    P.SpringWidth = SpringW;
    P.SpringHeight = SpringH;
    P.SpringCollisionMap = SpringTexture->GetCollisionMap(false);
    P.StarX = X + (PlatformW - StarW) * 0.5f;
    P.StarY = Y - StarH;
    P.StarWidth = StarW;
    P.StarHeight = StarH;
    P.StarCollisionMap = StarAnimation->GetCollisionMap(false);
    P.MonsterX = X + (PlatformW - MonsterW) * 0.5f;
    P.MonsterDeathX = P.MonsterX;
    // With MonsterH 16, Y + 16 - 16 puts the monster's top level with the platform's top.
    P.MonsterY = Y + 16.0f - MonsterH;
    P.MonsterWidth = MonsterW;
    P.MonsterHeight = MonsterH;
    P.MonsterSpeed = 1.0f;
    P.MonsterOffset = P.MonsterDrop = P.MonsterFallSpeed = P.MonsterDiePhase = 0.0f;
    P.MonsterCollisionMap = MonsterWalkAnimation->GetCollisionMap(false);
    for (int K = 0; K < 2; ++K) {
        P.HitPlatform[K] = P.HitSpring[K] = P.HitMonster[K] = P.ShotHitMonster[K] = P.HitStar[K] = false;
        P.HitShot[K] = 0;
    }
    return P;
}

void GameWorldFixture::Step(int64_t Ms, float Dt) {
    LogicTime += Ms;
    UpdateGame(Dt);
}

} // namespace gametest
