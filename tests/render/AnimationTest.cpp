/*
 * Exercises the animation frame list: how SetPhase, AdvancePhase, SetFrame and NextFrame turn a
 * phase or index into Frame, how Add grows Frames and tracks Count and the largest size, and how
 * drawing, collision lookup and the bulk upload, unload and dirty calls act on the current or
 * every frame. Tests that inspect GL traffic create a TGLRecorder first and then check its
 * recorded calls and uniforms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/RenderBase.h"
#include "tests/render/GLRecorder.h"

namespace {

// A frame with no pixel data; the last constructor argument requests collision maps, which the
// draw test reads back through the animation.
TTexture* Frame(int32_t W, int32_t H) {
    return new TTexture(nullptr, W, H, tfRGBA8888, false, false, true);
}

void AddFrames(TAnimation& Animation, int N) {
    for (int I = 0; I < N; I++) {
        Animation.Add(Frame(8 + I, 4));
    }
}

TEST(Animation, PhaseSelectsTheFrame) {
    struct TCase {
        bool Clamp;
        float Phase;
        float StoredPhase;
        int32_t Frame;
    };
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();
    // With four frames, Frame is the stored phase times 4 rounded down: 0.3 gives 1.2 and frame 1.
    // Without clamping the phase wraps into [0, 1), so 2.5 keeps 0.5, -0.25 becomes 0.75 and 1.0
    // becomes 0. With clamping it is held between 0 and 0.75, the start of the last frame, so 1.0
    // and 100 both store 0.75.
    const TCase Cases[] = {
        {false, 1.0f, 0.0f, 0},
        {false, -0.25f, 0.75f, 3},
        {false, 2.5f, 0.5f, 2},
        {true, 1.0f, 0.75f, 3},
        {true, -3.0f, 0.0f, 0},
        {false, 0.3f, 0.3f, 1},
        {true, 0.5f, 0.5f, 2},
        {false, -7.0f, 0.0f, 0},
        {true, 100.0f, 0.75f, 3},
        // Values that are not numbers count as 0.
        {false, NaN, 0.0f, 0},
        {false, Inf, 0.0f, 0},
        {true, -Inf, 0.0f, 0},
        {true, NaN, 0.0f, 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(testing::Message() << Case.Clamp << " " << Case.Phase);
        TAnimation Animation;
        AddFrames(Animation, 4);
        Animation.SetPhase(Case.Clamp, Case.Phase);
        EXPECT_EQ(Animation.Phase, Case.StoredPhase);
        EXPECT_EQ(Animation.Frame, Case.Frame);
    }
}

// For every count here, 0.999999 times N sits just under N; both it and 5.0 must still give the
// last frame, N - 1, and never one past it.
TEST(Animation, ClampHoldsTheLastFrameForAnyCount) {
    for (int N = 1; N <= 40; N++) {
        TAnimation Animation;
        AddFrames(Animation, N);
        Animation.SetPhase(true, 5.0f);
        EXPECT_EQ(Animation.Frame, N - 1) << N;
        Animation.SetPhase(true, 0.999999f);
        EXPECT_EQ(Animation.Frame, N - 1) << N;
    }
}

TEST(Animation, SetFrameWraps) {
    TAnimation Animation;
    AddFrames(Animation, 4);
    // Indices wrap modulo the four frames into 0..3, negatives included: -5 gives 3 and 9 gives 1.
    // The int32 minimum is a multiple of 4 and lands on 0, while the maximum leaves remainder 3.
    const std::pair<int32_t, int32_t> Cases[] = {
        {-1, 3},
        {9, 1},
        {4, 0},
        {-4, 0},
        {-5, 3},
        {2, 2},
        {std::numeric_limits<int32_t>::min(), 0},
        {std::numeric_limits<int32_t>::max(), 3},
    };
    for (auto [Index, Expected] : Cases) {
        Animation.SetFrame(Index);
        EXPECT_EQ(Animation.Frame, Expected) << Index;
    }
    Animation.SetFrame(3);
    Animation.NextFrame();
    EXPECT_EQ(Animation.Frame, 0);
    // 0.6 + 0.5 = 1.1 wraps to 0.1, and 0.1 * 4 = 0.4 selects frame 0.
    Animation.SetPhase(false, 0.6f);
    Animation.AdvancePhase(false, 0.5f);
    EXPECT_FLOAT_EQ(Animation.Phase, 0.1f);
    EXPECT_EQ(Animation.Frame, 0);
    Animation.Reset();
    EXPECT_EQ(Animation.Frame, 0);
    EXPECT_EQ(Animation.Phase, 0.0f);
}

// With no frames, nothing draws and there is no collision map, and the clamp bounds become 0 and
// 1.
TEST(Animation, EmptyAnimation) {
    TGLRecorder Recorder;
    TAnimation Animation;
    EXPECT_EQ(Animation.Count, 0);
    EXPECT_EQ(Animation.MaxWidth, 0);
    EXPECT_EQ(Animation.MaxHeight, 0);
    Animation.Draw(0, 0, 10, 10, 1, 1, 1, 1);
    Animation.DrawRect(0, 0, 1, 1, 0, 0, 10, 10, 1, 1, 1, 1);
    EXPECT_TRUE(Recorder.Calls.empty());
    EXPECT_EQ(Animation.GetCollisionMap(false), nullptr);
    Animation.SetFrame(-7);
    EXPECT_EQ(Animation.Frame, -7); // stored as given, nothing to wrap into
    Animation.SetPhase(true, 3.0f);
    EXPECT_EQ(Animation.Phase, 1.0f);
    EXPECT_EQ(Animation.Frame, 0);
    Animation.SetPhase(true, -3.0f);
    EXPECT_EQ(Animation.Phase, 0.0f);
    Animation.UploadAll();
    Animation.UnloadAll();
    Animation.DirtyAll();
    EXPECT_TRUE(Recorder.Calls.empty());
}

// Frames grows by doubling (1, 2, 4, 8) while Count counts only the added frames, and unused slots
// stay null. MaxWidth and MaxHeight are separate maxima: 40 comes from the second frame and 30
// from the first.
TEST(Animation, AddGrowsAndTracksTheLargestFrame) {
    TAnimation Animation;
    Animation.Add(Frame(10, 30));
    EXPECT_EQ(Animation.Frames.size(), 1u);
    Animation.Add(nullptr); // ignored
    EXPECT_EQ(Animation.Count, 1);
    Animation.Add(Frame(40, 5));
    EXPECT_EQ(Animation.Frames.size(), 2u);
    Animation.Add(Frame(20, 20));
    EXPECT_EQ(Animation.Frames.size(), 4u);
    Animation.Add(Frame(1, 1));
    Animation.Add(Frame(2, 2));
    EXPECT_EQ(Animation.Count, 5);
    EXPECT_EQ(Animation.Frames.size(), 8u);
    EXPECT_EQ(Animation.MaxWidth, 40);
    EXPECT_EQ(Animation.MaxHeight, 30);
    for (int I = 0; I < 5; I++) {
        EXPECT_NE(Animation.Frames[I], nullptr);
    }
    EXPECT_EQ(Animation.Frames[5], nullptr);
}

TEST(Animation, DrawsAndMapsTheCurrentFrame) {
    TGLRecorder Recorder;
    TAnimation Animation;
    Animation.Add(Frame(8, 4));
    Animation.Add(Frame(16, 2));
    Animation.Frame = 5; // wrapped in place on use
    EXPECT_EQ(Animation.GetCollisionMap(false), Animation.Frames[1]->GetCollisionMap(false));
    EXPECT_EQ(Animation.Frame, 1);
    EXPECT_EQ(Animation.GetCollisionMap(true), &Animation.Frames[1]->CollisionMaps[1]);
    Animation.Draw(0, 0, 500, 800, 1, 1, 1, 1);
    ASSERT_EQ(Recorder.Uniforms.size(), 3u);
    // The whole frame: source (0, 0, 16, 2) in texture units.
    EXPECT_EQ(std::vector<float>(Recorder.Uniforms[2].Values, Recorder.Uniforms[2].Values + 4),
              (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(Animation.Frames[1]->TextureName, 1u);
    Recorder.Clear();
    // Source (4, 1, 8, 1) on the 16 x 2 frame is divided by the frame size: 4 / 16 = 0.25, 1 / 2 =
    // 0.5, 8 / 16 = 0.5 and 1 / 2 = 0.5.
    Animation.DrawRect(4, 1, 8, 1, 0, 0, 500, 800, 1, 1, 1, 1);
    EXPECT_EQ(std::vector<float>(Recorder.Uniforms[2].Values, Recorder.Uniforms[2].Values + 4),
              (std::vector<float>{0.25f, 0.5f, 0.5f, 0.5f}));

    Recorder.Clear();
    Animation.UploadAll(); // frame 0 only: frame 1 is clean
    EXPECT_EQ(Recorder.Count("glTexImage2D"), 1u);
    Animation.DirtyAll();
    EXPECT_TRUE(Animation.Frames[0]->Dirty && Animation.Frames[1]->Dirty);
    EXPECT_NE(Animation.Frames[1]->TextureName, 0u); // kept until the next upload replaces it
    Recorder.Clear();
    Animation.UnloadAll();
    // By now both frames hold a texture, so each one is deleted once.
    EXPECT_EQ(Recorder.Count("glDeleteTextures"), 2u);
}

} // namespace
