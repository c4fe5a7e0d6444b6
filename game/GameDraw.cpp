/*
 * Draws one frame from the render-state slot handed over by AcquireRenderState. DrawGame takes the
 * slot, works out the fade factors of the dying and title screens into a TFrame, and sets the GL
 * state. DrawScene then draws the world, screen images and title overlay inside the
 * texture-drawing bracket. While drawing, the player's frame and each live shot publish their
 * collision maps into CurrentState, where the collision code reads them. Bitmap text and numbers
 * are laid out from a 16-by-16 glyph grid and a width table, and DrawGame finally updates a
 * smoothed frame rate and releases the slot.
 */
#include "game/GameDraw.h"

#include "game/GameInit.h"
#include "game/GameResources.h"
#include "game/GameRules.h"
#include "game/GameState.h"
#include "game/GameWorld.h"
#include "game/LogicStep.h"
#include "render/GLBinding.h"
#include "render/RenderBase.h"
#include "support/MathUtils.h"

#include <algorithm>
#include <cmath>

// Smoothed frames per second, updated by DrawGame from each frame's elapsed time; FrameRateRounded
// is its nearest integer.
float FrameRate = 0.0f;
int32_t FrameRateRounded = 0;

namespace {
constexpr float kMinAlpha = 0.000390625f; // 1/2560: fainter layers are skipped
constexpr float kOpaqueAlpha = 0.999609375f; // 2559/2560: drawn without blending

float Clamp01(float V) { return std::clamp(V, 0.0f, 1.0f); }

void DrawWhole(TTexture* Texture, float X, float Y, float W, float H, float A) {
    if (Texture)
        Texture->Draw(0, 0, static_cast<float>(Texture->Width), static_cast<float>(Texture->Height), X, Y, W, H, 1, 1,
                      1, A);
}

// Full-screen images that cover everything need no blending; switching it off saves fill rate.
void DrawFullScreen(TTexture* Texture, float A) {
    if (A >= kOpaqueAlpha) {
        glDisable(GL_BLEND);
        DrawWhole(Texture, 0, 0, 500, 800, A);
        glEnable(GL_BLEND);
    } else {
        DrawWhole(Texture, 0, 0, 500, 800, A);
    }
}

// Draws the animation's current frame, mirrored for a negative facing; gives the map of the frame drawn.
PCollisionMap DrawAnimation(TAnimation* Animation, float X, float Y, float W, float H, bool Mirrored, float A) {
    if (!Animation)
        return nullptr;
    // Mirroring draws from the right edge with a negative width, and the map returned matches that
    // facing, so collisions follow the image.
    if (Mirrored)
        Animation->Draw(X + W, Y, -W, H, 1, 1, 1, A);
    else
        Animation->Draw(X, Y, W, H, 1, 1, 1, A);
    return Animation->GetCollisionMap(Mirrored);
}

// Pre-start and post-game images ease in over two seconds, hold, and ease out by six.
float ScreenImageAlpha(int64_t GameTime) {
    float gt = static_cast<float>(GameTime);
    // At 1000 ms k is 0.5 and the alpha 0.75; at 5000 ms k is 0.5 and the alpha 0.25; after 6000
    // ms the alpha is 0.
    if (GameTime < 2000) {
        float k = 1.0f - gt * 0.0005f;
        return 1.0f - k * k;
    }
    if (GameTime < 4000)
        return 1.0f;
    if (GameTime <= 6000) {
        float k = 1.0f - (gt - 4000.0f) * 0.0005f;
        return k * k;
    }
    return 0.0f;
}

// Fade factors worked out once per frame in DrawGame and passed to every draw routine.
struct TFrame {
    const TState* S;
    int64_t GT;
    float T; // scene alpha
    float U; // dying progress
    float W; // second-second fade after a death
};

void DrawPlayer(const TFrame& F, float X, float Y) {
    const TPlayer& p = F.S->Player;
    PCollisionMap map = nullptr;
    float gt = static_cast<float>(F.GT);
    if (p.State == psDying) {
        // The dying player fades out over the second second after death, while the scene fades
        // over the first.
        if (PlayerDieAnimation) {
            PlayerDieAnimation->SetPhase(true, F.U);
            map = DrawAnimation(PlayerDieAnimation, X, Y, p.Width, p.Height, false, (1.0f - F.W) * F.T);
        }
    } else {
        // Near the top of a jump, once the rise speed drops below an eighth of the jump speed, the
        // transition animation plays its first half; early in a fall it plays its second half as
        // the fall speed grows to that eighth. With JumpSpeed 16, j is 2: a RiseSpeed of 1 gives
        // phase 0.25, and a FallSpeed of 1 gives 0.75.
        float j = p.JumpSpeed * 0.125f;
        TAnimation* animation = nullptr;
        if (p.State == psUp) {
            if (j > p.RiseSpeed) {
                animation = PlayerTransitionAnimation;
                if (animation)
                    animation->SetPhase(true, (1.0f - p.RiseSpeed / j) * 0.5f);
            } else {
                animation = PlayerUpAnimation;
                if (animation)
                    animation->SetPhase(false, gt * 0.0025f);
            }
        } else if (p.State == psDown) {
            if (j > p.FallSpeed) {
                animation = PlayerTransitionAnimation;
                if (animation)
                    animation->SetPhase(true, p.FallSpeed / j * 0.5f + 0.5f);
            } else {
                animation = PlayerDownAnimation;
                if (animation)
                    animation->SetPhase(false, gt * 0.0025f);
            }
        } else if (p.State == psTransition) {
            animation = PlayerTransitionAnimation;
            if (animation)
                animation->SetPhase(true, 0.0f);
        }
        // Any other state draws nothing and returns before publishing, so the map published
        // earlier stays.
        if (!animation)
            return;
        map = DrawAnimation(animation, X, Y, p.Width, p.Height, p.Facing < 0, F.T);
    }
    // The map goes to CurrentState rather than the render slot, because the collision code reads
    // it there; a null map makes CollideMaps report no contact.
    PublishCollisionMap(CurrentState.Player.CollisionMap, map);
}

void DrawWorld(const TFrame& F, TState& S) {
    float t = F.T;
    float gt = static_cast<float>(F.GT);
    int32_t screen = S.GameState;

    float a = t;
    // On the title screen the background waits one second, then fades in over the next.
    if (screen == gsTitle)
        a *= Clamp01(gt * 0.001f - 1.0f);
    if (a > kMinAlpha) {
        if (a >= kOpaqueAlpha) {
            glDisable(GL_BLEND);
            DrawWhole(BackgroundTexture, 0, 0, 500, 800, a);
            glEnable(GL_BLEND);
        } else {
            DrawWhole(BackgroundTexture, 0, 0, 500, 800, a);
        }
    }

    // Clouds and platforms are drawn in the order that the sort functions leave in CloudOrder and
    // PlatformOrder.
    SortClouds(S);
    for (int i = 0; i < CloudCount; ++i) {
        const TCloud& c = S.Clouds[S.CloudOrder[i]];
        // Texture indices outside 0 to 2 are skipped.
        if (c.Texture >= 0 && c.Texture < 3)
            DrawWhole(CloudTextures[c.Texture], c.X, c.Y, c.Width, c.Height, c.Alpha * t);
    }

    SortPlatforms(S);
    for (int i = 0; i < PlatformCount; ++i) {
        const TPlatform& p = S.Platforms[S.PlatformOrder[i]];
        if (!p.Active)
            continue;
        if (p.HasMonster) {
            TAnimation* animation = p.MonsterDying ? MonsterDieAnimation : MonsterWalkAnimation;
            float base = p.MonsterDying ? p.MonsterDeathX : p.MonsterX;
            // The walk offset runs across the platform from its left edge, which keeps the overhang at
            // a quarter of the monster's width at both ends.
            float x0 = base - (p.Width - p.MonsterWidth) * 0.5f;
            if (animation) {
                if (p.MonsterDying)
                    animation->SetPhase(true, p.MonsterDiePhase);
                else
                    animation->SetPhase(false, gt * 0.005f);
                // The animation is mirrored when the monster walks left, and it is drawn 32 units
                // further down than MonsterY plus MonsterDrop.
                DrawAnimation(animation, x0 + p.MonsterOffset, p.MonsterY + p.MonsterDrop + 32.0f, p.MonsterWidth,
                              p.MonsterHeight, p.MonsterSpeed < 0, t);
            }
        }
        if (p.HasSpring)
            DrawWhole(SpringTexture, p.SpringX, p.SpringY + p.SpringCompression, p.SpringWidth, p.SpringHeight, t);
        if (p.HasStar && StarAnimation) {
            StarAnimation->SetPhase(false, gt * 0.005f);
            StarAnimation->Draw(p.StarX, p.StarY, p.StarWidth, p.StarHeight, 1, 1, 1, t);
        }
        TTexture* body;
        if (p.Kind == ImperviousKind)
            body = p.Bumped ? ImperviousTouchedTexture : ImperviousNormalTexture;
        else
            body = p.Touched ? SolidAwakeTexture : SolidAsleepTexture;
        DrawWhole(body, p.X, p.Y, p.Width, p.Height, t);
    }

    float h = S.Player.Climbed + S.Player.DyingScroll;
    // The floor scrolls down by the height climbed plus the dying scroll, and it is skipped once
    // its top passes the 800-unit bottom of the screen.
    if (h + 750.0f < 800.0f && FloorTexture)
        DrawWhole(FloorTexture, 0, 750.0f + h, static_cast<float>(FloorTexture->Width),
                  static_cast<float>(FloorTexture->Height), t);

    if (ShotAnimation) {
        ShotAnimation->SetPhase(false, gt * 0.01f);
        float w = static_cast<float>(ShotAnimation->MaxWidth), hh = static_cast<float>(ShotAnimation->MaxHeight);
        for (int i = 0; i < FireCount; ++i) {
            const TFire& f = S.Fires[i];
            if (!f.Alive)
                continue;
            ShotAnimation->Draw(f.X, f.Y, w, hh, 1, 1, 1, t);
            // Each live shot's map is published into CurrentState for the next collision pass.
            PublishCollisionMap(CurrentState.Fires[i].CollisionMap, ShotAnimation->GetCollisionMap(false));
        }
    }

    float x = S.Player.X;
    // While dying, the player slides toward x 250 as U goes from 0 to 1: starting from x 50, at U
    // 0.5 it is at 150.
    if (S.Player.State == psDying)
        x = (250.0f - S.Player.X) * F.U + S.Player.X;
    x = WrapWorldX(x);
    if (x + S.Player.Width >= 0 && x < 500.0f)
        DrawPlayer(F, x, S.Player.Y);
    // A player overhanging the right edge is drawn a second time 500 units to the left, so both
    // halves show; that second call publishes the map again.
    if (x + S.Player.Width - 500.0f >= 0)
        DrawPlayer(F, x - 500.0f, S.Player.Y);

    if (screen == gsInGame) {
        // The HUD fades with the fourth power of W, and its colour goes from black toward white as
        // the scene alpha t drops.
        float b = 1.0f - F.W * F.W * F.W * F.W;
        float c = 1.0f - t;
        DrawBitmapText("Score: ", 10, 10, c, c, c, b, 24);
        DrawBitmapNumber(72, 10, S.Player.Score, c, c, c, b, 24);
        DrawBitmapText("Stars: ", 180, 10, c, c, c, b, 24);
        DrawBitmapNumber(242, 10, S.Player.Stars, c, c, c, b, 24);
    }
}

void DrawGlyph(uint8_t C, float X, float Y, float R, float G, float B, float A, float Size) {
    // The font texture is a 16-by-16 grid of 32-pixel cells: code 65 sits at column 1, row 4, at
    // texel (32, 128).
    FontTexture->Draw(static_cast<float>((C % 16) * 32), static_cast<float>((C / 16) * 32), 32, 32, X, Y, Size, Size,
                      R, G, B, A);
}
} // namespace

void DrawBitmapText(std::string_view Text, float X, float Y, float R, float G, float B, float A, float Size) {
    if (!FontTexture)
        return;
    // Pen widths from FontCharWidths are in 32-pixel glyph units, scaled by Size / 32; bytes are
    // read unsigned, so codes 128 to 255 index the table too.
    float scale = Size / 32.0f;
    float pen = 0.0f;
    for (char ch : Text) {
        auto c = static_cast<uint8_t>(ch);
        DrawGlyph(c, X + pen * scale, Y, R, G, B, A, Size);
        pen += FontCharWidths[c];
    }
}

void DrawBitmapNumber(float X, float Y, int64_t Number, float R, float G, float B, float A, float Size) {
    if (!FontTexture)
        return;
    float scale = Size / 32.0f;
    float pen = 0.0f;
    // The magnitude is taken unsigned, so the smallest 64-bit value needs no special case.
    uint64_t n = static_cast<uint64_t>(Number);
    if (Number < 0) {
        DrawGlyph('-', X + pen * scale, Y, R, G, B, A, Size);
        pen += FontCharWidths[static_cast<uint8_t>('-')];
        n = 0 - n;
    }
    // Zero would give the digit loop nothing to draw.
    if (n == 0) {
        DrawGlyph('0', X + pen * scale, Y, R, G, B, A, Size);
        return;
    }
    // Digits come out least significant first, so the pen first moves to the number's right end
    // and then steps back over each digit: for 42 the 2 is drawn at the width of the 4, then the 4
    // at the start.
    for (uint64_t m = n; m != 0; m /= 10)
        pen += FontCharWidths['0' + m % 10];
    for (; n != 0; n /= 10) {
        auto digit = static_cast<uint8_t>('0' + n % 10);
        pen -= FontCharWidths[digit];
        DrawGlyph(digit, X + pen * scale, Y, R, G, B, A, Size);
    }
}

namespace {
// The frame's textured rectangles; closes the bracket that BeginTextureDrawing opened.
void DrawScene(const TFrame& f, TState& S, float gt) {
    // v is 1 while the cosine is at least 1/8 and falls to 0 as the cosine nears 0, so the title
    // overlay comes and goes in short fades.
    float v = S.GameState == gsTitle ? Clamp01(CosSingle(gt * 0.000125f) * 8.0f) : 0.0f;
    // The world is skipped while the title covers it fully.
    if (S.GameState == gsInGame || (S.GameState == gsTitle && v < kOpaqueAlpha))
        DrawWorld(f, S);
    if (S.GameState == gsPreStart)
        DrawWhole(PreStartTexture, 0, 0, 500, 800, ScreenImageAlpha(S.GameTime));
    else if (S.GameState == gsPostGame)
        DrawWhole(PostGameTexture, 0, 0, 500, 800, ScreenImageAlpha(S.GameTime));
    if (S.GameState == gsTitle && v > kMinAlpha) {
        float a2 = v * f.T;
        if (a2 > kMinAlpha) {
            DrawFullScreen(TitleTexture, a2);
            if (StartTexture) {
                float w = static_cast<float>(StartTexture->Width), h = static_cast<float>(StartTexture->Height);
                // The start image scales between 0.8 and 1.0 of its size. It wobbles by up to 64
                // units around a spot centred across the screen and 40 percent down the free
                // height, and it shifts slightly with its scale.
                float k = (CosSingle(gt * 0.00125f) * 0.125f + 1.125f) * 0.8f;
                float x = (500.0f - w * 0.8f) * 0.5f + CosSingle(gt * 0.001f) * 64.0f + (500.0f - 500.0f * k) * 0.0625f;
                float y =
                    (800.0f - h * 0.8f) * 0.4f + SinSingle(gt * 0.0005f) * 64.0f + (800.0f - 800.0f * k) * 0.0625f;
                DrawWhole(StartTexture, x, y, w * k, h * k, a2);
            }
        }
    }
    // EndTextureDrawing must follow every successful BeginTextureDrawing; DrawGame calls DrawScene
    // only in that case.
    EndTextureDrawing();
}
} // namespace

bool DrawGame(int64_t ElapsedMs) {
    int32_t slot = AcquireRenderState();
    // Without a slot nothing is drawn and the frame rate is left as it was.
    if (slot == NoRenderState)
        return false;
    TState& S = RenderStates[slot];

    if (TexturesNeedUpload) {
        // The flag is cleared before the upload, so the upload runs once per request.
        TexturesNeedUpload = false;
        UploadTextures();
    }

    TFrame f{&S, S.GameTime, 1.0f, 0.0f, 0.0f};
    float gt = static_cast<float>(S.GameTime);
    bool dying = S.Player.State == psDying;
    // After a death, U rises over one second and T = 1 - U^4 fades the scene out; W rises over the
    // second second. At 500 ms, U is 0.5, T is 0.9375 and W is 0.
    if (dying) {
        float sinceDeath = static_cast<float>(S.GameTime - S.Player.DeathTime);
        f.U = Clamp01(sinceDeath * 0.001f);
        f.T = 1.0f - f.U * f.U * f.U * f.U;
        f.W = Clamp01(sinceDeath * 0.001f - 1.0f);
    } else if (S.GameState == gsTitle) {
        // The title scene fades in over its first second.
        f.T = Clamp01(gt * 0.001f);
    }

    glViewport(0, 0, ScreenWidth, ScreenHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // A failed rebuild of the shader or the quad leaves nothing to draw with: the frame stays cleared.
    if (BeginTextureDrawing())
        DrawScene(f, S, gt);

    // A zero or negative interval would divide by zero and is skipped; longer intervals are capped
    // at one second.
    if (ElapsedMs > 0) {
        int64_t ms = std::min<int64_t>(ElapsedMs, 1000);
        // The weight of the new sample grows with the milliseconds elapsed, so the average forgets
        // at the same pace per unit of time at any frame rate; an interval of 16 ms gives an
        // instant rate of 62.5.
        long double keep = std::pow(0.99900048971L, static_cast<long double>(ms));
        FrameRate += (1000.0f / static_cast<float>(ms) - FrameRate) * static_cast<float>(1.0L - keep);
        FrameRateRounded = static_cast<int32_t>(std::lrint(FrameRate));
    }

    // The slot is released and the frame marked as drawn even when texture drawing could not
    // start.
    FrameDrawn = true;
    ReleaseRenderState(slot);
    return true;
}
