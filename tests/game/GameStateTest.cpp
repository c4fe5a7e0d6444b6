/*
 * Checks the hand-over of CurrentState between threads. A copy through CopyStateAtomically must
 * carry every field of a byte-patterned source. A raised request must be taken exactly once,
 * however often it was raised. In the stress test, the logic loop updates and snapshots the state
 * while a second thread publishes collision maps, reads the screen word and raises requests. That
 * test runs on GameWorldFixture, so its sprites, seeded randomness and zeroed state come from that
 * fixture's SetUp.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

TEST(GameStateTest, AtomicCopyDuplicatesEveryByte) {
    TState Source, Dest;
    // Fills the source with the pattern I*7+3 taken modulo 256, so no field can pass by matching
    // the zeroed destination by chance; for example byte 0 gets 3, byte 1 gets 10 and byte 37 gets
    // 262 mod 256 = 6.
    auto* Bytes = reinterpret_cast<unsigned char*>(&Source);
    for (size_t I = 0; I < sizeof(TState); ++I)
        Bytes[I] = static_cast<unsigned char>(I * 7 + 3);
    std::memset(&Dest, 0, sizeof Dest);
    CopyStateAtomically(Dest, Source);
    // Padding bytes need not travel, so the comparison goes field by field or over padding-free ranges.
    EXPECT_EQ(Dest.RequestFire, Source.RequestFire);
    EXPECT_EQ(Dest.CurrentMusicTrack, Source.CurrentMusicTrack);
    EXPECT_EQ(Dest.Player.CollisionMap, Source.Player.CollisionMap);
    EXPECT_EQ(std::memcmp(&Dest.Player.SpringJump, &Source.Player.SpringJump, 1), 0); // bytes: not valid bools
    EXPECT_EQ(Dest.GameState, Source.GameState);
    EXPECT_EQ(std::memcmp(&Dest.HitToggle, &Source.HitToggle, 1), 0);
    for (int J = 0; J < FireCount; ++J) {
        EXPECT_EQ(Dest.Fires[J].CollisionMap, Source.Fires[J].CollisionMap);
        EXPECT_EQ(Dest.Fires[J].Age, Source.Fires[J].Age);
    }
    // The byte run starts at GameTime and ends just before the player's collision map. Its length
    // is Player's offset plus CollisionMap's offset inside TPlayer, minus GameTime's offset, so
    // the pointer field checked above is not compared twice.
    EXPECT_EQ(std::memcmp(&Dest.GameTime, &Source.GameTime,
                          offsetof(TState, Player) + offsetof(TPlayer, CollisionMap) - offsetof(TState, GameTime)),
              0);
    EXPECT_EQ(std::memcmp(&Dest.Platforms, &Source.Platforms, sizeof(TPlatforms)), 0);
}

TEST(GameStateTest, RequestsAreTakenOncePerRaise) {
    int32_t Flag = 0;
    // Nothing has been raised yet, so the first take must fail.
    EXPECT_FALSE(TakeRequest(Flag));
    RaiseRequest(Flag);
    // A second raise before any take does not stack: the flag still holds the single
    // RequestPending value, and one take empties it.
    RaiseRequest(Flag);
    EXPECT_EQ(Flag, RequestPending);
    EXPECT_TRUE(TakeRequest(Flag));
    EXPECT_FALSE(TakeRequest(Flag));
}

using GameStateStressTest = GameWorldFixture;

// The drawing publishes collision maps and the main thread raises requests and reads the screen while the
// logic thread updates and copies the state; under ThreadSanitizer this must show no race.
TEST_F(GameStateStressTest, UpdatesWhileTheMainThreadPublishesMaps) {
    // Detaches the cue recorder, so UpdateGame pushes nothing into the fixture's static cue vector
    // while the second thread runs.
    SoundCueHook = nullptr;
    EnterGame();
    std::unique_ptr<TTexture> Other(BoxTexture(12, 30));
    // Two distinct maps, alternated by round parity, let the logic side check that every snapshot
    // holds one of the published pointers whole.
    const PCollisionMap Maps[2] = {PlayerUpAnimation->GetCollisionMap(false), Other->GetCollisionMap(false)};
    const PCollisionMap ShotMap = ShotAnimation->GetCollisionMap(false);
    std::atomic<bool> Done{false};
    std::thread Main([&] {
        unsigned Round = 0;
        while (!Done.load()) {
            PublishCollisionMap(CurrentState.Player.CollisionMap, Maps[Round & 1]);
            for (TFire& Shot : CurrentState.Fires)
                PublishCollisionMap(Shot.CollisionMap, ShotMap);
            const int32_t Screen = LoadStateWord(CurrentState.GameState);
            EXPECT_TRUE(Screen >= gsTitle && Screen <= gsPostGame);
            // Requests are raised rarely, every 97th and every 1999th round, so the logic thread
            // also takes fire and new-game requests while maps are being published.
            if (Round % 97 == 0)
                RaiseRequest(CurrentState.RequestFire);
            if (Round % 1999 == 0)
                RaiseRequest(CurrentState.RequestNewGame);
            ++Round;
            std::this_thread::yield();
        }
    });
    TState Snapshot;
    for (int U = 0; U < 3000; ++U) {
        // Each update advances the logic clock by 17 ms and flips the input sign every 20 updates.
        LogicTime += 17;
        CurrentState.Player.Input = (U % 40 < 20) ? 0.3f : -0.3f;
        UpdateGame(1.0f / 60.0f);
        // The copy is taken while the other thread may be publishing, so the pointer seen must
        // always be one of the two maps and never a mixed value.
        CopyStateAtomically(Snapshot, CurrentState);
        const PCollisionMap Seen = Snapshot.Player.CollisionMap;
        ASSERT_TRUE(Seen == Maps[0] || Seen == Maps[1]);
    }
    // The publisher is stopped and joined before the test ends, so it no longer touches the
    // sprites whose maps it publishes when they are freed.
    Done.store(true);
    Main.join();
}

} // namespace
