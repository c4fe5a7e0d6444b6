/*
 * Tests the quadtree collision maps that a texture builds from its non-transparent pixels, one
 * plain and one mirrored left to right. Each node covers a half-open rectangle that is split at
 * its rounded-up midpoint into four quadrants; solid siblings are merged and clear leaves dropped,
 * so the solid nodes cover the set pixels without overlap. Helpers turn '#' and '.' rows into RGBA
 * textures, gather solid rectangles in sorted order and check structural invariants. Shape tables,
 * merge layouts, per-format rules, random masks and a plain reference recursion are all checked
 * against this.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

#include "render/RenderBase.h"

namespace {

// A half-open rectangle [X0, X1) x [Y0, Y1). The ordering goes row first, so sorted lists compare
// equal whatever order the tree visits its nodes in.
struct TRect {
    int32_t X0, Y0, X1, Y1;
    bool operator==(const TRect&) const = default;
    bool operator<(const TRect& O) const { return std::tie(Y0, X0, Y1, X1) < std::tie(O.Y0, O.X0, O.Y1, O.X1); }
};

std::ostream& operator<<(std::ostream& Out, const TRect& R) {
    return Out << "(" << R.X0 << "," << R.Y0 << ")-(" << R.X1 << "," << R.Y1 << ")";
}

// An RGBA image from rows of '#' (opaque) and '.' (transparent).
uint8_t* MaskImage(const std::vector<std::string>& Rows) {
    size_t W = Rows.empty() ? 0 : Rows[0].size();
    // Zeroed memory leaves green and blue at 0, and the extra byte keeps the allocation non-empty
    // when there are no pixels. Red is 200 even under a 0 alpha, so a clear result shows that
    // colour is ignored.
    uint8_t* Pixels = static_cast<uint8_t*>(std::calloc(W * Rows.size() * 4 + 1, 1));
    for (size_t Y = 0; Y < Rows.size(); Y++) {
        for (size_t X = 0; X < W; X++) {
            uint8_t* P = Pixels + (Y * W + X) * 4;
            P[0] = 200;
            P[3] = Rows[Y][X] == '#' ? 255 : 0;
        }
    }
    return Pixels;
}

TTexture* MaskTexture(const std::vector<std::string>& Rows) {
    int32_t W = Rows.empty() ? 0 : static_cast<int32_t>(Rows[0].size());
    return new TTexture(MaskImage(Rows), W, static_cast<int32_t>(Rows.size()), tfRGBA8888, false, false, true);
}

// Walks the tree depth-first and records every solid node; null children, left where quadrants
// were merged or dropped, are skipped.
void CollectSolid(PCollisionTreeNode Node, std::vector<TRect>& Out) {
    if (!Node) {
        return;
    }
    if (Node->Solid) {
        Out.push_back({Node->X0, Node->Y0, Node->X1, Node->Y1});
    }
    for (PCollisionTreeNode Child : Node->Children) {
        CollectSolid(Child, Out);
    }
}

std::vector<TRect> SolidRects(PCollisionMap Map) {
    std::vector<TRect> Result;
    CollectSolid(Map->Root, Result);
    std::sort(Result.begin(), Result.end());
    return Result;
}

// Structural invariants: sizes match the bounds, children lie inside their parent, a solid node has no
// children and no empty quadrant is kept. Returns the first violation, "" when none.
std::string TreeFault(PCollisionTreeNode Node, bool IsRoot, int32_t W, int32_t H) {
    if (Node->Width != Node->X1 - Node->X0 || Node->Height != Node->Y1 - Node->Y0) {
        return "size does not match the bounds";
    }
    if (Node->X0 < 0 || Node->Y0 < 0 || Node->X1 > W || Node->Y1 > H) {
        return "node outside the image";
    }
    bool HasChild = false;
    for (PCollisionTreeNode Child : Node->Children) {
        if (!Child) {
            continue;
        }
        HasChild = true;
        if (Child->X0 < Node->X0 || Child->Y0 < Node->Y0 || Child->X1 > Node->X1 || Child->Y1 > Node->Y1) {
            return "child outside its parent";
        }
        std::string Fault = TreeFault(Child, false, W, H);
        if (!Fault.empty()) {
            return Fault;
        }
    }
    if (Node->Solid && HasChild) {
        return "a solid node has children";
    }
    // Only the root may be a clear node without children, as in a fully transparent image.
    if (!Node->Solid && !HasChild && !IsRoot) {
        return "an empty quadrant was kept";
    }
    return "";
}

void CheckNode(PCollisionTreeNode Node, bool IsRoot, int32_t W, int32_t H) {
    EXPECT_EQ(TreeFault(Node, IsRoot, W, H), "");
}

// Solid lists the plain map's rectangles and MirroredSolid those of the image flipped left to
// right, so X0 becomes W - X1: in the 2 x 2 case (0, 1)-(1, 2) becomes (1, 1)-(2, 2). In the 3 x 3
// cases the split falls at (0 + 3 + 1) / 2 = 2, so the right and bottom quadrants are one pixel
// thin and are not split again.
TEST(CollisionTree, ShapeTable) {
    struct TCase {
        const char* Name;
        std::vector<std::string> Rows;
        std::vector<TRect> Solid;
        std::vector<TRect> MirroredSolid;
    };
    const TCase Cases[] = {
        {"2x2 opaque", {"##", "##"}, {{0, 0, 2, 2}}, {{0, 0, 2, 2}}},
        {"2x2 lower right clear", {"##", "#."}, {{0, 0, 2, 1}, {0, 1, 1, 2}}, {{0, 0, 2, 1}, {1, 1, 2, 2}}},
        {"4x4 top half", {"####", "####", "....", "...."}, {{0, 0, 4, 2}}, {{0, 0, 4, 2}}},
        {"4x4 left half", {"##..", "##..", "##..", "##.."}, {{0, 0, 2, 4}}, {{2, 0, 4, 4}}},
        // Divided at column 2 and row 2; the right-hand quadrant is a 1-pixel strip, solid as a whole.
        {"3x3", {"#.#", "...", "..."}, {{0, 0, 1, 1}, {2, 0, 3, 2}}, {{0, 0, 1, 1}, {2, 0, 3, 2}}},
        // Mirrored, the pixel lands in the 2 x 1 lower-left quadrant, a strip solid as a whole.
        {"3x3 corner", {"...", "...", "..#"}, {{2, 2, 3, 3}}, {{0, 2, 2, 3}}},
        {"1 wide", {".", ".", "#", "."}, {{0, 0, 1, 4}}, {{0, 0, 1, 4}}},
        {"1 wide clear", {".", ".", "."}, {}, {}},
        {"transparent", {"....", "....", "....", "...."}, {}, {}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TTexture* Texture = MaskTexture(Case.Rows);
        for (int M = 0; M < 2; M++) {
            PCollisionMap Map = Texture->GetCollisionMap(M == 1);
            ASSERT_EQ(Map, &Texture->CollisionMaps[M]);
            EXPECT_EQ(Map->Width, Texture->Width);
            EXPECT_EQ(Map->Height, Texture->Height);
            ASSERT_NE(Map->Root, nullptr);
            CheckNode(Map->Root, true, Texture->Width, Texture->Height);
            EXPECT_EQ(SolidRects(Map), M == 0 ? Case.Solid : Case.MirroredSolid);
        }
        delete Texture;
    }
}

TEST(CollisionTree, NodeLayoutOfTheMergeRules) {
    TTexture* Texture = MaskTexture({"##", "#."});
    // With {"##", "#."} the quadrants are single pixels: 0, 1 and 2 are solid and 3 is clear. The
    // horizontal pair 0 and 1 merges first, so child 0 widens to 2 x 1. Child 0 can then no longer
    // pair with child 2, which stays 1 x 1, and the clear child 3 is removed.
    PCollisionTreeNode Root = Texture->CollisionMaps[0].Root;
    EXPECT_FALSE(Root->Solid);
    ASSERT_NE(Root->Children[0], nullptr);
    EXPECT_EQ(Root->Children[1], nullptr); // merged into child 0
    ASSERT_NE(Root->Children[2], nullptr);
    EXPECT_EQ(Root->Children[3], nullptr); // dropped
    EXPECT_EQ(Root->Children[0]->Width, 2);
    EXPECT_EQ(Root->Children[0]->Height, 1);
    EXPECT_EQ(Root->Children[2]->Width, 1);
    delete Texture;

    Texture = MaskTexture({"##", "##"});
    Root = Texture->CollisionMaps[0].Root;
    EXPECT_TRUE(Root->Solid);
    EXPECT_EQ(Root->Children[0], nullptr);
    EXPECT_EQ(Root->Width, 2);
    EXPECT_EQ(Root->Height, 2);
    delete Texture;

    // Vertical merges once horizontal ones are taken: child 1 absorbs child 3.
    Texture = MaskTexture({"..##", "..##", "..##", "..##"});
    Root = Texture->CollisionMaps[0].Root;
    // The quadrants are 2 x 2; children 1 and 3 are solid and stacked, so child 1's Y1 grows from
    // 2 to 4, and the clear children 0 and 2 are removed.
    EXPECT_EQ(Root->Children[0], nullptr);
    ASSERT_NE(Root->Children[1], nullptr);
    EXPECT_EQ(Root->Children[3], nullptr);
    EXPECT_EQ((TRect{Root->Children[1]->X0, Root->Children[1]->Y0, Root->Children[1]->X1, Root->Children[1]->Y1}),
              (TRect{2, 0, 4, 4}));
    delete Texture;
}

TEST(CollisionTree, WithoutBuildCollisionTheMapsAreEmpty) {
    // When the last constructor argument is false, no tree is built, so both maps keep a null root
    // and a zero size.
    TTexture Texture(MaskImage({"##", "##"}), 2, 2, tfRGBA8888, false, false, false);
    for (int M = 0; M < 2; M++) {
        EXPECT_EQ(Texture.CollisionMaps[M].Root, nullptr);
        EXPECT_EQ(Texture.CollisionMaps[M].Width, 0);
        EXPECT_EQ(Texture.CollisionMaps[M].Height, 0);
    }
}

TEST(CollisionTree, BlankTextureIsTransparentAndHasNoSolidNode) {
    // Null pixels give a zero-filled buffer of Width * Height * 4 bytes, so every alpha is 0; the
    // clear root is still kept.
    TTexture Texture(nullptr, 64, 32, tfRGBA8888, false, false, true);
    for (size_t I = 0; I < 64u * 32u * 4u; I++) {
        ASSERT_EQ(Texture.Pixels[I], 0) << I;
    }
    for (int M = 0; M < 2; M++) {
        ASSERT_NE(Texture.CollisionMaps[M].Root, nullptr);
        EXPECT_FALSE(Texture.CollisionMaps[M].Root->Solid);
        EXPECT_TRUE(SolidRects(&Texture.CollisionMaps[M]).empty());
    }
}

TEST(CollisionTree, SolidPixelRuleOfEachFormat) {
    struct TCase {
        TTextureFormat Format;
        std::vector<uint8_t> Pixel;
        bool Solid;
    };
    // A pixel is solid when its alpha part is non-zero. For the packed 16-bit formats the cases
    // put that part in the low bit, or the low four bits, of the first byte. Formats without alpha
    // count even black as solid, Alpha8 and Luminance8 go by their single byte, and
    // LuminanceAlpha88 goes by its second byte.
    const TCase Cases[] = {
        {tfRGBA8888, {255, 255, 255, 0}, false},
        {tfRGBA8888, {0, 0, 0, 1}, true},
        {tfRGBA5551, {0xFE, 0xFF}, false},
        {tfRGBA5551, {0x01, 0x00}, true},
        {tfRGBA4444, {0xF0, 0xFF}, false},
        {tfRGBA4444, {0x01, 0x00}, true},
        {tfRGB888, {0, 0, 0}, true},
        {tfRGB565, {0, 0}, true},
        {tfAlpha8, {0}, false},
        {tfAlpha8, {7}, true},
        {tfLuminance8, {0}, false},
        {tfLuminance8, {7}, true},
        {tfLuminanceAlpha88, {255, 0}, false},
        {tfLuminanceAlpha88, {0, 1}, true},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << "format " << Case.Format << " first byte " << int(Case.Pixel[0]));
        uint8_t* Pixels = static_cast<uint8_t*>(std::malloc(Case.Pixel.size()));
        std::memcpy(Pixels, Case.Pixel.data(), Case.Pixel.size());
        TTexture Texture(Pixels, 1, 1, Case.Format, false, false, true);
        EXPECT_EQ(Texture.BytesPerPixel, static_cast<int32_t>(Case.Pixel.size()));
        EXPECT_EQ(Texture.CollisionMaps[0].Root->Solid, Case.Solid);
        EXPECT_EQ(Texture.CollisionMaps[1].Root->Solid, Case.Solid);
    }
}

// Every third round uses a square power-of-two size, where the solid nodes must match the mask
// exactly. Other sizes can end in one-pixel strips that are solid as a whole, so there a clear
// pixel may be covered. The fixed seed makes failures repeatable.
TEST(CollisionTree, RandomMasksAreCoveredByDisjointSolidNodes) {
    std::mt19937 Random(20261214);
    for (int Round = 0; Round < 300; Round++) {
        bool PowerOfTwo = Round % 3 == 0;
        int32_t W, H;
        if (PowerOfTwo) {
            W = H = 1 << (Random() % 7); // 1 .. 64
        } else {
            W = 1 + static_cast<int32_t>(Random() % 64);
            H = 1 + static_cast<int32_t>(Random() % 64);
        }
        // Densities from sparse to nearly full, with some blocky masks so that merges happen.
        uint32_t Density = Random() % 101;
        int32_t Block = 1 + static_cast<int32_t>(Random() % 8);
        std::vector<uint8_t> Set(static_cast<size_t>(W) * H);
        // One entry per Block x Block cell, plus a spare column and row for the partial cells at
        // the edge: W = 10 and Block = 4 give X / Block in 0..2, which is three columns.
        std::vector<uint8_t> BlockValue(static_cast<size_t>((W / Block + 1) * (H / Block + 1)));
        for (uint8_t& V : BlockValue) {
            V = Random() % 100 < Density;
        }
        uint8_t* Pixels = static_cast<uint8_t*>(std::malloc(Set.size() * 4));
        for (int32_t Y = 0; Y < H; Y++) {
            for (int32_t X = 0; X < W; X++) {
                // Odd rounds take the cell's value, so large solid areas appear and siblings
                // merge; even rounds draw each pixel on its own.
                bool On = Round % 2 ? BlockValue[static_cast<size_t>((Y / Block) * (W / Block + 1) + X / Block)]
                                    : Random() % 100 < Density;
                Set[static_cast<size_t>(Y) * W + X] = On;
                uint8_t* P = Pixels + (static_cast<size_t>(Y) * W + X) * 4;
                P[0] = P[1] = P[2] = 9;
                // Set pixels get a random alpha from 1 to 255, so any non-zero alpha must count as
                // solid.
                P[3] = On ? static_cast<uint8_t>(1 + Random() % 255) : 0;
            }
        }
        SCOPED_TRACE(testing::Message() << "round " << Round << ", " << W << " x " << H);
        TTexture Texture(Pixels, W, H, tfRGBA8888, false, false, true);
        for (int M = 0; M < 2; M++) {
            std::vector<TRect> Solid = SolidRects(&Texture.CollisionMaps[M]);
            CheckNode(Texture.CollisionMaps[M].Root, true, W, H);
            std::vector<int> Cover(Set.size(), 0);
            for (const TRect& R : Solid) {
                for (int32_t Y = R.Y0; Y < R.Y1; Y++) {
                    for (int32_t X = R.X0; X < R.X1; X++) {
                        Cover[static_cast<size_t>(Y) * W + X]++;
                    }
                }
            }
            for (int32_t Y = 0; Y < H; Y++) {
                for (int32_t X = 0; X < W; X++) {
                    int32_t SourceX = M == 0 ? X : W - 1 - X;
                    bool On = Set[static_cast<size_t>(Y) * W + SourceX];
                    int Covered = Cover[static_cast<size_t>(Y) * W + X];
                    // Plain tests in the loop keep the sanitizer run short; a failure stops the round.
                    if (Covered > 1 || (On && Covered != 1) || (!On && PowerOfTwo && Covered != 0)) {
                        FAIL() << (Covered > 1 ? "solid nodes overlap"
                                   : On        ? "set pixel outside every solid node"
                                               : "clear pixel inside a solid node")
                               << " at " << X << "," << Y << (M ? " (mirrored)" : "");
                    }
                }
            }
        }
    }
}

// The plain recursion, visiting every quadrant down to the strips; the library settles clear and full
// quadrants early and must produce the very same tree.
PCollisionTreeNode ReferenceTree(const TMap& Mask, int32_t MaskWidth, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1,
                                 int32_t Depth) {
    PCollisionTreeNode Node = new TCollisionTreeNode;
    *Node = {X0, Y0, X1, Y1, X1 - X0, Y1 - Y0, false, {nullptr, nullptr, nullptr, nullptr}};
    // A split needs depth left and at least two pixels on both axes. Anything else is a leaf that
    // is solid if any pixel inside is set, which is why thin strips turn solid as a whole.
    if (Depth > 0 && X1 - X0 > 1 && Y1 - Y0 > 1) {
        // The midpoint rounds up, so the first half is the larger one: X0 = 0 and X1 = 3 give CX =
        // 2.
        int32_t CX = (X0 + X1 + 1) / 2, CY = (Y0 + Y1 + 1) / 2;
        PCollisionTreeNode* C = Node->Children;
        C[0] = ReferenceTree(Mask, MaskWidth, X0, Y0, CX, CY, Depth - 1);
        C[1] = ReferenceTree(Mask, MaskWidth, CX, Y0, X1, CY, Depth - 1);
        C[2] = ReferenceTree(Mask, MaskWidth, X0, CY, CX, Y1, Depth - 1);
        C[3] = ReferenceTree(Mask, MaskWidth, CX, CY, X1, Y1, Depth - 1);
        // When all four quadrants are solid, they are freed and the parent itself becomes one
        // solid leaf.
        if (C[0]->Solid && C[1]->Solid && C[2]->Solid && C[3]->Solid) {
            for (auto& Child : Node->Children) {
                FreeCollisionTree(Child);
            }
            Node->Solid = true;
            return Node;
        }
        bool Used[4] = {};
        // Each entry names two child slots and whether the merge runs along X (1) or Y (0).
        // Horizontal pairs are tried before vertical ones, and a child takes part in at most one
        // merge.
        const int Pairs[4][3] = {{0, 1, 1}, {2, 3, 1}, {0, 2, 0}, {1, 3, 0}};
        for (const auto& P : Pairs) {
            if (C[P[0]] && C[P[1]] && C[P[0]]->Solid && C[P[1]]->Solid && !Used[P[0]] && !Used[P[1]]) {
                (P[2] ? C[P[0]]->X1 : C[P[0]]->Y1) = P[2] ? C[P[1]]->X1 : C[P[1]]->Y1;
                FreeCollisionTree(C[P[1]]);
                Used[P[0]] = Used[P[1]] = true;
            }
        }
        // Clear children with no children of their own are removed. A child whose subtree was
        // emptied this way is then removed in turn by its parent's pass.
        for (auto& Child : Node->Children) {
            if (Child && !Child->Solid && !Child->Children[0] && !Child->Children[1] && !Child->Children[2] &&
                !Child->Children[3]) {
                FreeCollisionTree(Child);
            }
        }
        return Node;
    }
    for (int32_t Y = Y0; Y < Y1; Y++) {
        for (int32_t X = X0; X < X1; X++) {
            Node->Solid = Node->Solid || Mask[static_cast<size_t>(Y) * MaskWidth + X] != 0;
        }
    }
    return Node;
}

// Compares bounds and Solid node by node, including which child slots are null, and returns a
// description of the first difference or an empty string.
std::string SameTree(PCollisionTreeNode A, PCollisionTreeNode B) {
    if (!A || !B) {
        return A == B ? "" : "one node missing";
    }
    if (A->X0 != B->X0 || A->Y0 != B->Y0 || A->X1 != B->X1 || A->Y1 != B->Y1 || A->Solid != B->Solid) {
        std::ostringstream Out;
        Out << TRect{A->X0, A->Y0, A->X1, A->Y1} << (A->Solid ? " solid" : "") << " against "
            << TRect{B->X0, B->Y0, B->X1, B->Y1} << (B->Solid ? " solid" : "");
        return Out.str();
    }
    for (int I = 0; I < 4; I++) {
        std::string Fault = SameTree(A->Children[I], B->Children[I]);
        if (!Fault.empty()) {
            return Fault;
        }
    }
    return "";
}

// Runs 200 random blocky masks up to 70 x 70. Rounds with remainder 1 mod 4 start from an inner
// origin, and rounds with remainder 2 stop at depth 3, where leaves span more than one pixel.
TEST(CollisionTree, SameTreeAsThePlainRecursion) {
    std::mt19937 Random(7);
    for (int Round = 0; Round < 200; Round++) {
        int32_t W = 1 + static_cast<int32_t>(Random() % 70), H = 1 + static_cast<int32_t>(Random() % 70);
        int32_t Block = 1 + static_cast<int32_t>(Random() % 12);
        uint32_t Density = Random() % 101;
        std::vector<uint8_t> Blocks(static_cast<size_t>((W / Block + 1) * (H / Block + 1)));
        for (uint8_t& V : Blocks) {
            V = Random() % 100 < Density;
        }
        TMap Mask(static_cast<size_t>(W) * H);
        for (int32_t Y = 0; Y < H; Y++) {
            for (int32_t X = 0; X < W; X++) {
                Mask[static_cast<size_t>(Y) * W + X] =
                    Blocks[static_cast<size_t>((Y / Block) * (W / Block + 1) + X / Block)];
            }
        }
        // Also a sub-rectangle and a shallow depth limit.
        int32_t X0 = Round % 4 == 1 ? W / 3 : 0, Y0 = Round % 4 == 1 ? H / 4 : 0;
        int32_t Depth = Round % 4 == 2 ? 3 : 64;
        PCollisionTreeNode Built = BuildCollisionTree(Mask, W, X0, Y0, W, H, Depth);
        PCollisionTreeNode Reference = ReferenceTree(Mask, W, X0, Y0, W, H, Depth);
        ASSERT_EQ(SameTree(Built, Reference), "") << "round " << Round << ", " << W << " x " << H;
        FreeCollisionTree(Built);
        FreeCollisionTree(Reference);
    }
}

TEST(CollisionTree, BuildAndFreeDirectly) {
    // A row-major 2 x 2 mask with (0, 0) and (1, 1) set. The two solid quadrants are not a merge
    // pair, so they stay as separate 1 x 1 leaves.
    TMap Mask = {1, 0, 0, 1};
    PCollisionTreeNode Root = BuildCollisionTree(Mask, 2, 0, 0, 2, 2, 64);
    ComputeCollisionTreeSizes(Root);
    std::vector<TRect> Solid;
    CollectSolid(Root, Solid);
    std::sort(Solid.begin(), Solid.end());
    EXPECT_EQ(Solid, (std::vector<TRect>{{0, 0, 1, 1}, {1, 1, 2, 2}}));
    FreeCollisionTree(Root);
    // FreeCollisionTree takes the pointer by reference and nulls it, so the second call receives
    // null.
    EXPECT_EQ(Root, nullptr);
    FreeCollisionTree(Root); // null is fine

    // Depth 0 makes one leaf of the whole rectangle.
    Root = BuildCollisionTree(Mask, 2, 0, 0, 2, 2, 0);
    EXPECT_TRUE(Root->Solid);
    EXPECT_EQ(Root->Children[0], nullptr);
    FreeCollisionTree(Root);
}

} // namespace
