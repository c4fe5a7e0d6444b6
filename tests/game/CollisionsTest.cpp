/*
 * Checks the collision code against a reference and against cases worked by hand. CollideMaps is
 * compared, over 1500 random pairs of masks and moves, with a brute-force check that sweeps every
 * solid pixel of one mask against every solid pixel of the other through SweptRectsCollide.
 * SweptRectsCollide itself gets fixed edge, tunnelling and timing cases. The CollideWithWrap cases
 * run in the game-world fixture: each calls EnterGame first, and most then clear the platforms and
 * place their own, run one sweep and read the platforms' hit flags. The first argument of
 * CollideWithWrap picks the slot written: true writes index 1 of each hit array and false writes
 * index 0.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "tests/game/GameTestWorld.h"

using namespace gametest;

namespace {

// A square mask of Size by Size cells, stored row by row, where a nonzero byte is solid. At reads
// Bits[Y * Size + X] without a check, so both coordinates must lie in [0, Size).
struct TMask {
    int Size;
    std::vector<uint8_t> Bits;
    bool At(int X, int Y) const { return Bits[Y * Size + X] != 0; }
};

// Picks one of three shapes with equal odds, so runs cover scattered pixels, solid blocks and
// hollow outlines.
TMask RandomMask(std::mt19937& Rng, int Size) {
    TMask M{Size, std::vector<uint8_t>(Size * Size, 0)};
    std::uniform_int_distribution<int> Style(0, 2);
    std::uniform_int_distribution<int> Coord(0, Size - 1);
    switch (Style(Rng)) {
    case 0: { // speckle
        // Each cell is solid with probability 0.3, independently of the others.
        std::bernoulli_distribution On(0.3);
        for (auto& B : M.Bits)
            B = On(Rng);
        break;
    }
    case 1: // a few rectangles
        for (int R = 0; R < 3; ++R) {
            // Corners may fall anywhere in the grid and are ordered by min and max, so a rectangle
            // can be a single cell or the whole grid. Bounds are inclusive, and the three
            // rectangles may overlap.
            int X0 = Coord(Rng), X1 = Coord(Rng), Y0 = Coord(Rng), Y1 = Coord(Rng);
            for (int Y = std::min(Y0, Y1); Y <= std::max(Y0, Y1); ++Y)
                for (int X = std::min(X0, X1); X <= std::max(X0, X1); ++X)
                    M.Bits[Y * Size + X] = 1;
        }
        break;
    default: { // a ring
        // Centre in cell-index units: 1.5 for Size 4, 7.5 for Size 16.
        const float C = (Size - 1) * 0.5f;
        for (int Y = 0; Y < Size; ++Y)
            for (int X = 0; X < Size; ++X) {
                const float D = std::hypot(X - C, Y - C);
                // A cell is solid when its distance from the centre lies strictly between 0.25 and
                // 0.45 of Size. For Size 4 that band is 1 to 1.8: cell (0,1) at 1.58 is solid,
                // while the corner (0,0) at 2.12 and the inner (1,1) at 0.71 are not, which leaves
                // eight cells.
                M.Bits[Y * Size + X] = D > Size * 0.25f && D < Size * 0.45f;
            }
    }
    }
    return M;
}

// Builds a texture whose solid pixels are the mask's, so its collision map can be set against the
// brute-force answer. The returned pointer owns the texture.
std::unique_ptr<TTexture> MaskToTexture(const TMask& M) {
    return std::unique_ptr<TTexture>(MaskTexture(M.Size, M.Size, [&M](int X, int Y) { return M.At(X, Y); }));
}

// One step of motion: the object's top-left corner goes from (X0, Y0) to (X1, Y1).
struct TMove {
    float X0, Y0, X1, Y1;
};

// Every solid pixel of A against every solid pixel of B, each pixel inset by Inset on every side.
bool BruteForce(const TMask& A, const TMask& B, const TMove& MA, const TMove& MB, float Inset) {
    // Side of each pixel square: 0.98 with Inset 0.01, or 1.02 with Inset -0.01, where the square
    // grows past its cell.
    const float S = 1.0f - 2.0f * Inset;
    for (int AY = 0; AY < A.Size; ++AY)
        for (int AX = 0; AX < A.Size; ++AX) {
            if (!A.At(AX, AY))
                continue;
            // Moving the corner by Inset keeps the resized square centred on its cell.
            const float PX = AX + Inset, PY = AY + Inset;
            for (int BY = 0; BY < B.Size; ++BY)
                for (int BX = 0; BX < B.Size; ++BX) {
                    if (!B.At(BX, BY))
                        continue;
                    const float QX = BX + Inset, QY = BY + Inset;
                    // Each pixel sweeps along with its mask, its start and end both offset by its
                    // place in the mask. The first overlapping pair ends the search; two 16 by 16
                    // masks can mean 65536 pairs.
                    if (SweptRectsCollide(MA.X0 + PX, MA.Y0 + PY, MA.X1 + PX, MA.Y1 + PY, S, S, MB.X0 + QX, MB.Y0 + QY,
                                          MB.X1 + QX, MB.Y1 + QY, S, S))
                        return true;
                }
        }
    return false;
}

TEST(CollideMapsTest, AgreesWithPerPixelReference) {
    // A fixed seed draws the same cases on every run, so the case number printed on a failure
    // reproduces it.
    std::mt19937 Rng(2024);
    std::uniform_real_distribution<float> Pos(-12.0f, 12.0f);
    std::uniform_real_distribution<float> Move(-30.0f, 30.0f);
    std::bernoulli_distribution Still(0.3);
    // A takes size Case % 3 and B takes size (Case / 3) % 3, so all nine size pairings come up.
    const int Sizes[] = {4, 8, 16};
    int Hits = 0, Misses = 0, Skipped = 0;
    for (int Case = 0; Case < 1500; ++Case) {
        const TMask A = RandomMask(Rng, Sizes[Case % 3]);
        const TMask B = RandomMask(Rng, Sizes[(Case / 3) % 3]);
        auto TA = MaskToTexture(A);
        auto TB = MaskToTexture(B);
        TMove MA{Pos(Rng), Pos(Rng), 0, 0};
        MA.X1 = MA.X0 + Move(Rng);
        MA.Y1 = MA.Y0 + Move(Rng);
        TMove MB{Pos(Rng), Pos(Rng), 0, 0};
        // About three cases in ten leave B still, which covers a zero-length sweep against a
        // moving mask.
        if (Still(Rng)) {
            MB.X1 = MB.X0;
            MB.Y1 = MB.Y0;
        } else {
            MB.X1 = MB.X0 + Move(Rng);
            MB.Y1 = MB.Y0 + Move(Rng);
        }
        // Shrunk pixels can only miss where grown ones hit, so the two bound the answer. When they
        // disagree, the masks touch only within 0.01, where either answer from CollideMaps is
        // acceptable, so the case is skipped rather than judged.
        const bool Inner = BruteForce(A, B, MA, MB, 0.01f);
        const bool Outer = BruteForce(A, B, MA, MB, -0.01f);
        if (Inner != Outer) {
            ++Skipped; // near-tangent
            continue;
        }
        const bool Got = CollideMaps(TA->GetCollisionMap(false), TB->GetCollisionMap(false), MA.X0, MA.Y0, MA.X1, MA.Y1,
                                     MB.X0, MB.Y0, MB.X1, MB.Y1);
        // Stops at the first disagreement and names the case.
        ASSERT_EQ(Got, Inner) << "case " << Case;
        (Got ? Hits : Misses)++;
    }
    // Guards against a sample that is nearly all hits, all misses or near-tangent cases, which
    // would leave one outcome barely checked.
    EXPECT_GT(Hits, 300);
    EXPECT_GT(Misses, 300);
    EXPECT_LT(Skipped, 150);
}

// Each rectangle is given as start X, Y, end X, Y, width, height. In the first pair the boxes
// share only the line x = 10.
TEST(SweptRectsTest, EdgesTunnellingAndTiming) {
    // Sharing only an edge is no contact; any positive overlap is.
    EXPECT_FALSE(SweptRectsCollide(0, 0, 0, 0, 10, 10, 10, 0, 10, 0, 10, 10));
    // The same with the line y = 10.
    EXPECT_FALSE(SweptRectsCollide(0, 0, 0, 0, 10, 10, 0, 10, 0, 10, 10, 10));
    EXPECT_TRUE(SweptRectsCollide(0, 0, 0, 0, 10, 10, 9.99f, 0, 9.99f, 0, 10, 10));
    // A fast fall through a thin slab: neither end nor the midpoint overlaps it.
    EXPECT_TRUE(SweptRectsCollide(0, 0, 0, 100, 16, 16, 0, 25, 0, 25, 16, 10));
    // The same fall beside the slab.
    EXPECT_FALSE(SweptRectsCollide(0, 0, 0, 100, 16, 16, 20, 25, 20, 25, 16, 10));
    // Diagonal paths that cross the box's corner region without entering it.
    EXPECT_FALSE(SweptRectsCollide(0, 0, 100, 100, 4, 4, 60, 10, 60, 10, 10, 10));
    // This 4 by 4 box passes (30, 30) and overlaps the box spanning x 30 to 40 and y 26 to 36. In
    // the previous case the box spans y 10 to 20, which the path crosses only at x 10 to 20, far
    // from the box's x 60 to 70.
    EXPECT_TRUE(SweptRectsCollide(0, 0, 100, 100, 4, 4, 30, 26, 30, 26, 10, 10));
    // Both moving the same way keep their distance.
    EXPECT_FALSE(SweptRectsCollide(0, 0, 50, 0, 10, 10, 12, 0, 62, 0, 10, 10));
    // Head-on closing speeds meet within the step, but not if the gap is too wide.
    EXPECT_TRUE(SweptRectsCollide(0, 0, 30, 0, 10, 10, 70, 0, 35, 0, 10, 10));
    // The gap between A's right edge and B's left edge shrinks from 70 to 30 and never closes. In
    // the previous case it goes from 60 to -5.
    EXPECT_FALSE(SweptRectsCollide(0, 0, 20, 0, 10, 10, 80, 0, 60, 0, 10, 10));
}

TEST(CollideMapsTest, NullMapsNeverCollide) {
    std::unique_ptr<TTexture> Box(BoxTexture(8, 8));
    PCollisionMap Map = Box->GetCollisionMap(false);
    // A map overlaps a copy of itself at the same place, so the false results below come only from
    // the null or empty inputs.
    EXPECT_TRUE(CollideMaps(Map, Map, 0, 0, 0, 0, 4, 4, 4, 4));
    EXPECT_FALSE(CollideMaps(nullptr, Map, 0, 0, 0, 0, 4, 4, 4, 4));
    EXPECT_FALSE(CollideMaps(Map, nullptr, 0, 0, 0, 0, 4, 4, 4, 4));
    // A map whose third member is null gives nothing to hit.
    TCollisionMap NoTree{8, 8, nullptr};
    EXPECT_FALSE(CollideMaps(&NoTree, Map, 0, 0, 0, 0, 4, 4, 4, 4));
    std::unique_ptr<TTexture> Clear(MaskTexture(8, 8, [](int, int) { return false; }));
    // A mask with no solid pixel hits nothing, even when both stand at the same spot without
    // moving.
    EXPECT_FALSE(CollideMaps(Clear->GetCollisionMap(false), Map, 0, 0, 0, 0, 0, 0, 0, 0));
}

using CollideWithWrapTest = GameWorldFixture;

TEST_F(CollideWithWrapTest, PlayerReachesAcrossBothEdges) {
    EnterGame();
    ClearPlatforms();
    PlacePlatform(0, 4.0f, 500.0f);
    PlacePlatform(1, 432.0f, 300.0f);
    TPlayer& Pl = CurrentState.Player;
    // The player's bottom sits 5 units below the platform's top, so only horizontal distance
    // decides the hit.
    const float Y = 500.0f - PlayerH + 5.0f;
    Pl.Width = PlayerW;
    // At X 490 the player is well to the right of platform 0 at X 4 and can reach it only by
    // wrapping across the right edge. At 470 it no longer reaches it.
    CollideWithWrap(true, 490.0f, Y, 490.0f, Y);
    EXPECT_TRUE(CurrentState.Platforms[0].HitPlatform[1]);
    CollideWithWrap(true, 470.0f, Y, 470.0f, Y);
    EXPECT_FALSE(CurrentState.Platforms[0].HitPlatform[1]);
    const float Y1 = 300.0f - PlayerH + 5.0f;
    // Moving from 10 to -10 crosses the left edge and reaches platform 1 at X 432, near the right
    // edge; false writes slot 0.
    CollideWithWrap(false, 10.0f, Y1, -10.0f, Y1);
    EXPECT_TRUE(CurrentState.Platforms[1].HitPlatform[0]);
    EXPECT_FALSE(CurrentState.Platforms[1].HitPlatform[1]); // the other slot is left alone
}

TEST_F(CollideWithWrapTest, OnlyTheCurrentSlotIsRebuilt) {
    EnterGame();
    ClearPlatforms();
    TPlatform& P = PlacePlatform(2, 200.0f, 500.0f);
    P.HitPlatform[0] = true;
    P.HitStar[1] = true;
    P.HitShot[1] = 9;
    CurrentState.Player.Width = PlayerW;
    // The player at (0, 100) is far from the platform at height 500, so nothing is hit. Slot 1 of
    // the platform and star flags is cleared, slot 0 keeps its true, and HitShot[1] keeps 9
    // because no shot hit.
    CollideWithWrap(true, 0.0f, 100.0f, 0.0f, 100.0f);
    EXPECT_TRUE(P.HitPlatform[0]);
    EXPECT_FALSE(P.HitStar[1]);
    EXPECT_EQ(P.HitShot[1], 9);
}

TEST_F(CollideWithWrapTest, PartsAreTestedWhereTheirMapsStand) {
    EnterGame();
    ClearPlatforms();
    TPlatform& P = PlacePlatform(3, 200.0f, 500.0f);
    P.HasSpring = P.HasStar = P.HasMonster = true;
    TPlayer& Pl = CurrentState.Player;
    // Drawn far along its walk, the monster is still hit only where its map stands.
    P.MonsterOffset = 40.0f;
    // Where the monster is drawn: 40 units past the place its map stands.
    const float DrawnX = P.MonsterX + P.MonsterOffset;
    CollideWithWrap(false, DrawnX + 10.0f, P.MonsterY, DrawnX + 10.0f, P.MonsterY);
    EXPECT_FALSE(P.HitMonster[0]);
    // The hit follows MonsterX, where the map stands, not the drawn place.
    CollideWithWrap(false, P.MonsterX, P.MonsterY, P.MonsterX, P.MonsterY);
    EXPECT_TRUE(P.HitMonster[0]);
    // The spring sits lower by its compression.
    P.SpringCompression = 20.0f;
    // The spring is drawn 20 lower, so a player ending 1 above its top misses and one ending 1
    // below hits.
    const float SY = P.SpringY + 20.0f;
    CollideWithWrap(false, P.SpringX, SY - PlayerH - 1.0f, P.SpringX, SY - PlayerH - 1.0f);
    EXPECT_FALSE(P.HitSpring[0]);
    CollideWithWrap(false, P.SpringX, SY - PlayerH + 1.0f, P.SpringX, SY - PlayerH + 1.0f);
    EXPECT_TRUE(P.HitSpring[0]);
    // Inactive platforms are not collided with at all.
    P.Active = false;
    // Even at the monster's own place, an inactive platform gives no hit of any kind.
    CollideWithWrap(false, P.MonsterX, P.MonsterY, P.MonsterX, P.MonsterY);
    EXPECT_FALSE(P.HitMonster[0]);
    EXPECT_FALSE(P.HitPlatform[0]);
    (void)Pl;
}

TEST_F(CollideWithWrapTest, LastHittingShotWins) {
    EnterGame();
    ClearPlatforms();
    TPlatform& P = PlacePlatform(4, 200.0f, 400.0f);
    P.HasMonster = true;
    CurrentState.Player.X = 0.0f;
    CurrentState.Player.Y = 100.0f;
    // Shots 3 and 11 both start 30 below the monster, moving up 20, so both reach it. HitShot[1]
    // ends as 11, the one handled later, while shot 14 at (10, 10) misses and changes nothing.
    for (int J : {3, 11}) {
        TFire& Shot = CurrentState.Fires[J];
        Shot.Alive = true;
        Shot.X = P.MonsterX + 4.0f;
        Shot.Y = P.MonsterY + 30.0f;
        Shot.VX = 0.0f;
        Shot.VY = -20.0f;
    }
    TFire& Miss = CurrentState.Fires[14];
    Miss.Alive = true;
    Miss.X = 10.0f;
    Miss.Y = 10.0f;
    CollideWithWrap(true, 0.0f, 100.0f, 0.0f, 100.0f);
    EXPECT_TRUE(P.ShotHitMonster[1]);
    EXPECT_EQ(P.HitShot[1], 11);
    // A dying monster is no target.
    P.MonsterDying = true;
    CollideWithWrap(true, 0.0f, 100.0f, 0.0f, 100.0f);
    EXPECT_FALSE(P.ShotHitMonster[1]);
}

TEST_F(CollideWithWrapTest, MissingPlayerMapTouchesNothing) {
    EnterGame();
    // With the player's published map null, a sweep of 800 units down through the screen flags no
    // part of any platform in slot 1.
    PublishCollisionMap(CurrentState.Player.CollisionMap, nullptr);
    const TPlayer& Pl = CurrentState.Player;
    CollideWithWrap(true, Pl.X, Pl.Y - 400.0f, Pl.X, Pl.Y + 400.0f);
    for (const TPlatform& P : CurrentState.Platforms)
        EXPECT_FALSE(P.HitPlatform[1] || P.HitSpring[1] || P.HitMonster[1] || P.HitStar[1]);
}

} // namespace
