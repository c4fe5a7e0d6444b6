/*
 * Decides whether two moving sprites touch during one step by walking their collision-map trees.
 * CollideMaps first tests the two roots. WalkFirstTree then descends A's tree to each solid node,
 * and WalkSecondTree descends B's tree against that node, skipping B's branches whose boxes miss.
 * Every node test is SweptRectsCollide, which offsets both paths by the node's position and checks
 * the two boxes moving linearly from start to end. CollideWithWrap clears the current hit slot of
 * every platform, then calls CollidePlayer, which tests the player and the shots against each
 * active platform's parts and only ever sets flags.
 */
#include "game/Collisions.h"

#include <algorithm>
#include <cmath>

#include "render/RenderBase.h"

namespace {

// Shared state of one map-against-map walk: B's map, both sprites' start and end positions, and
// the result, which both walks check so that the first hit ends them.
struct TMapPair {
    const TCollisionMap* B;
    float AX0, AY0, AX1, AY1;
    float BX0, BY0, BX1, BY1;
    const TCollisionTreeNode* First; // the solid node of A being walked against B
    bool Result;
};

// Both node offsets are added to their sprite's start and end alike, so a node moves exactly as
// its sprite does. A null node, such as First before any solid node of A is reached, never
// collides.
bool NodesCollide(const TMapPair& Pair, const TCollisionTreeNode* N, const TCollisionTreeNode* M) {
    if (!N || !M)
        return false;
    const float NX = static_cast<float>(N->X0), NY = static_cast<float>(N->Y0);
    const float MX = static_cast<float>(M->X0), MY = static_cast<float>(M->Y0);
    return SweptRectsCollide(Pair.AX0 + NX, Pair.AY0 + NY, Pair.AX1 + NX, Pair.AY1 + NY, static_cast<float>(N->Width),
                             static_cast<float>(N->Height), Pair.BX0 + MX, Pair.BY0 + MY, Pair.BX1 + MX, Pair.BY1 + MY,
                             static_cast<float>(M->Width), static_cast<float>(M->Height));
}

// B's tree is pruned at every level; a walk stops at the first colliding pair.
void WalkSecondTree(TMapPair& Pair, const TCollisionTreeNode* M) {
    if (!M)
        return;
    // A solid node of B is the final test; Result is only ever set to true here, never back to
    // false.
    if (M->Solid) {
        if (NodesCollide(Pair, Pair.First, M))
            Pair.Result = true;
        return;
    }
    // A branch of B whose box misses First cannot hold a solid node that hits it, so the whole
    // subtree is skipped.
    if (!NodesCollide(Pair, Pair.First, M))
        return;
    for (const TCollisionTreeNode* Child : M->Children) {
        if (Pair.Result)
            return;
        WalkSecondTree(Pair, Child);
    }
}

void WalkFirstTree(TMapPair& Pair, const TCollisionTreeNode* N) {
    if (!N)
        return;
    // Each solid node of A is tested against B's whole tree from its root, so B is walked once per
    // solid node of A until a hit.
    if (N->Solid) {
        Pair.First = N;
        WalkSecondTree(Pair, Pair.B->Root);
        return;
    }
    // Branches of A are not pruned by their own boxes; only the root pair in CollideMaps is tested
    // before the descent.
    for (const TCollisionTreeNode* Child : N->Children) {
        if (Pair.Result)
            return;
        if (Child)
            WalkFirstTree(Pair, Child);
    }
}

// Entry and exit times of one axis, with B's motion taken relative to A; false when B never meets A there.
bool SlabTimes(float A0, float A, float B0, float B, float V, float& Entry, float& Exit) {
    // Entry 0 and exit 1 stand for overlapping at the start and still overlapping at the end of
    // the step; they stay where the matching condition below does not hold.
    Entry = 0.0f;
    Exit = 1.0f;
    bool Hit = false;
    // B moving left: entry when B's left edge reaches A's right edge, exit when B's right edge
    // passes A's left edge. For A0 = 0, A = 10, B0 = 20, B = 5, V = -40: entry (10 - 20) / -40 =
    // 0.25, exit (0 - 25) / -40 = 0.625.
    if (V < 0.0f) {
        if (A0 + A < B0) {
            Entry = (A0 + A - B0) / V;
            Hit = true;
        }
        if (A0 < B0 + B) {
            Exit = (A0 - B0 - B) / V;
            Hit = true;
        }
    } else if (V > 0.0f) {
        if (A0 > B0 + B) {
            Entry = (A0 - B0 - B) / V;
            Hit = true;
        }
        if (A0 + A > B0) {
            Exit = (A0 + A - B0) / V;
            Hit = true;
        }
    } else {
        // Without relative motion the axis overlaps for the whole step or not at all.
        Hit = A0 + A > B0 && A0 < B0 + B;
    }
    return Hit;
}

} // namespace

bool SweptRectsCollide(float AX0, float AY0, float AX1, float AY1, float AW, float AH, float BX0, float BY0, float BX1,
                       float BY1, float BW, float BH) {
    // Cheap checks come first: overlap at the start, the end or the midpoint of the step settles
    // most contacts without the slab test.
    if (RectsOverlap(AX0, AY0, AW, AH, BX0, BY0, BW, BH) || RectsOverlap(AX1, AY1, AW, AH, BX1, BY1, BW, BH) ||
        RectsOverlap((AX0 + AX1) * 0.5f, (AY0 + AY1) * 0.5f, AW, AH, (BX0 + BX1) * 0.5f, (BY0 + BY1) * 0.5f, BW, BH))
        return true;
    // Boxes that enclose each whole path and never meet rule out any contact.
    if (!RectsOverlap(std::min(AX0, AX1), std::min(AY0, AY1), std::fabs(AX1 - AX0) + AW, std::fabs(AY1 - AY0) + AH,
                      std::min(BX0, BX1), std::min(BY0, BY1), std::fabs(BX1 - BX0) + BW, std::fabs(BY1 - BY0) + BH))
        return false;
    float EntryX, ExitX, EntryY, ExitY;
    // Velocities are differences over the whole step, so the times come out as fractions of it,
    // with A held still at its start.
    if (!SlabTimes(AX0, AW, BX0, BW, (BX1 - BX0) - (AX1 - AX0), EntryX, ExitX))
        return false;
    if (!SlabTimes(AY0, AH, BY0, BH, (BY1 - BY0) - (AY1 - AY0), EntryY, ExitY))
        return false;
    const float Entry = std::max(EntryX, EntryY);
    const float Exit = std::min(ExitX, ExitY);
    // The contact interval is where both axes overlap; it must be non-empty and meet the step's
    // range of 0 to 1.
    return !(Entry > Exit || Exit < 0.0f || Entry > 1.0f);
}

bool CollideMaps(const TCollisionMap* A, const TCollisionMap* B, float AX0, float AY0, float AX1, float AY1, float BX0,
                 float BY0, float BX1, float BY1) {
    // An animation without frames has no map.
    if (!A || !B)
        return false;
    TMapPair Pair{B, AX0, AY0, AX1, AY1, BX0, BY0, BX1, BY1, nullptr, false};
    // Roots that miss each other end the test before either tree is walked.
    if (NodesCollide(Pair, A->Root, B->Root))
        WalkFirstTree(Pair, A->Root);
    return Pair.Result;
}

void CollidePlayer(const TPlayerStep& Step, bool WithShots, float Dx) {
    TState& S = CurrentState;
    // Toggle picks which of the two slots of each hit array this step writes.
    const int T = Step.Toggle ? 1 : 0;
    const float PX0 = Step.PrevX + Dx, PY0 = Step.PrevY;
    const float PX1 = Step.X + Dx, PY1 = Step.Y;
    for (TPlatform& P : S.Platforms) {
        if (!P.Active)
            continue;
        // Platforms stand still during the step, so their start and end positions are the same.
        if (CollideMaps(LoadCollisionMap(S.Player.CollisionMap), P.CollisionMap, PX0, PY0, PX1, PY1, P.X, P.Y, P.X,
                        P.Y))
            P.HitPlatform[T] = true;
        if (P.HasSpring) {
            const float SY = P.SpringY + P.SpringCompression;
            if (CollideMaps(LoadCollisionMap(S.Player.CollisionMap), P.SpringCollisionMap, PX0, PY0, PX1, PY1,
                            P.SpringX, SY, P.SpringX, SY))
                P.HitSpring[T] = true;
        }
        if (P.HasMonster) {
            // The map stands where the monster's walk starts, not where it is drawn.
            if (CollideMaps(LoadCollisionMap(S.Player.CollisionMap), P.MonsterCollisionMap, PX0, PY0, PX1, PY1,
                            P.MonsterX, P.MonsterY, P.MonsterX, P.MonsterY))
                P.HitMonster[T] = true;
            if (WithShots && !P.MonsterDying) {
                // The monster's box sweeps from the left to the right end of one speed step,
                // whichever way it walks: at MonsterX 100 and speed -3 it spans 97 to 100.
                const float MX0 = P.MonsterX + std::min(P.MonsterSpeed, 0.0f);
                const float MX1 = P.MonsterX + std::max(P.MonsterSpeed, 0.0f);
                for (int J = 0; J < FireCount; ++J) {
                    const TFire& Shot = S.Fires[J];
                    if (!Shot.Alive)
                        continue;
                    if (CollideMaps(LoadCollisionMap(Shot.CollisionMap), P.MonsterCollisionMap, Shot.X, Shot.Y,
                                    Shot.X + Shot.VX, Shot.Y + Shot.VY, MX0, P.MonsterY, MX1, P.MonsterY)) {
                        P.ShotHitMonster[T] = true;
                        // When several shots hit, the last one in Fires order is kept.
                        P.HitShot[T] = J;
                    }
                }
            }
        }
        if (P.HasStar && CollideMaps(LoadCollisionMap(S.Player.CollisionMap), P.StarCollisionMap, PX0, PY0, PX1, PY1,
                                     P.StarX, P.StarY, P.StarX, P.StarY))
            P.HitStar[T] = true;
    }
}

void CollideWithWrap(bool Toggle, float PrevX, float PrevY, float X, float Y) {
    TState& S = CurrentState;
    const int T = Toggle ? 1 : 0;
    // Only the current slot is cleared; the other slot keeps the previous step's flags.
    for (TPlatform& P : S.Platforms) {
        P.HitPlatform[T] = false;
        P.HitSpring[T] = false;
        P.HitMonster[T] = false;
        P.ShotHitMonster[T] = false;
        P.HitStar[T] = false;
    }
    const TPlayerStep Step{Toggle, PrevX, PrevY, X, Y};
    CollidePlayer(Step, true, 0.0f);
    // The player reaches past the right edge when its left edge is at or beyond WorldWidth minus
    // its width.
    const float Edge = WorldWidth - S.Player.Width;
    // The overhang is tested again shifted left by a world width, and a negative x likewise
    // shifted right, so platforms on the far side are hit too. Shots are tested on the unshifted
    // pass only, which keeps each shot-monster test to one per step.
    if (PrevX >= Edge || X >= Edge)
        CollidePlayer(Step, false, -WorldWidth);
    if (PrevX < 0.0f || X < 0.0f)
        CollidePlayer(Step, false, WorldWidth);
}
