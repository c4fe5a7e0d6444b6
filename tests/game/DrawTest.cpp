// Frame drawing through the recording GL stand-in: what is drawn, where, in which order and how transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "game/GameCore.h"
#include "game/GameDraw.h"
#include "game/GameInit.h"
#include "game/LogicStep.h"
#include "render/GLBinding.h"
#include "render/RenderBase.h"
#include "tests/render/GLRecorder.h"

namespace {

// An alpha at or below MinAlpha counts as not drawn, and one at or above OpaqueAlpha counts as
// fully opaque. The expectations below use these two limits to tell when a layer is skipped and
// when blending is switched off.
constexpr float MinAlpha = 0.000390625f;
constexpr float OpaqueAlpha = 0.999609375f;

// One textured rectangle as the shader received it, turned back into world units.
struct TQuad {
    std::string Label; // resource name, "#frame" for animation frames
    // Position and size in world units. A negative width marks a horizontally mirrored sprite,
    // drawn from its right edge.
    float X, Y, W, H;
    float SrcX, SrcY, SrcW, SrcH; // pixels
    // The colour uniform at the time of the draw; A is the layer's opacity.
    float R, G, B, A;
    // Whether GL_BLEND was on when the quad was drawn.
    bool Blend;

    // "PlayerUp#1" gives "PlayerUp"; a label without '#' comes back whole.
    std::string Resource() const { return Label.substr(0, Label.find('#')); }
    // The frame index after '#', or -1 for a plain texture.
    int Frame() const {
        return Label.find('#') == std::string::npos ? -1 : std::stoi(Label.substr(Label.find('#') + 1));
    }
};

// One expected glyph: its character code and its left edge.
struct TGlyph {
    uint8_t C;
    float X;
};

// A texture of the given size, built from no pixel data.
TTexture* Blank(int32_t W, int32_t H) {
    return new TTexture(nullptr, W, H, tfRGBA8888, true, false, false);
}

// An animation with one blank frame for each size pair, in the order given.
TAnimation* Frames(std::initializer_list<std::pair<int32_t, int32_t>> Sizes) {
    auto* A = new TAnimation();
    for (auto [W, H] : Sizes)
        A->Add(Blank(W, H));
    return A;
}

// Clamps to [0, 1] in double precision before narrowing to float, as the title expectations need.
float Clamp01(double V) {
    return static_cast<float>(std::clamp(V, 0.0, 1.0));
}

// Each case draws through DrawGame while the recorder captures every GL call. Quads turns that log
// back into rectangles, labelled with the names given in SetUp.
class DrawTest : public ::testing::Test {
protected:
    // Replaces every texture and animation the drawing reads with blank ones of known sizes,
    // uploads them, and then labels each by its GL name. The sizes fix the expected pixel source
    // rectangles and frame sizes below, such as 8 by 10 for the second shot frame.
    void SetUp() override {
        CreateTextureShader();
        CreateTextureBuffers();
        FontTexture = Blank(512, 512);
        SolidAsleepTexture = Blank(96, 48);
        SolidAwakeTexture = Blank(96, 47);
        ImperviousNormalTexture = Blank(96, 46);
        ImperviousTouchedTexture = Blank(96, 45);
        SpringTexture = Blank(32, 64);
        BackgroundTexture = Blank(480, 800);
        FloorTexture = Blank(512, 64);
        PreStartTexture = Blank(480, 800);
        PostGameTexture = Blank(480, 800);
        StartTexture = Blank(288, 96);
        for (int I = 0; I < 3; ++I)
            CloudTextures[I] = Blank(200, 128 - I);
        TitleTexture = Blank(480, 800);
        TitleTextTexture = Blank(256, 64);
        PlayerUpAnimation = Frames({{48, 64}, {48, 64}});
        PlayerDownAnimation = Frames({{48, 64}, {48, 64}});
        PlayerTransitionAnimation = Frames({{48, 64}, {48, 64}, {48, 64}, {48, 64}});
        PlayerDieAnimation = Frames({{48, 64}, {48, 64}, {48, 64}, {48, 64}});
        MonsterWalkAnimation = Frames({{48, 80}, {48, 80}});
        MonsterDieAnimation = Frames({{48, 80}, {48, 80}, {48, 80}});
        StarAnimation = Frames({{28, 28}, {28, 28}});
        ShotAnimation = Frames({{6, 6}, {8, 10}});
        // Character widths run from 8 to 20 and vary with the code, so each glyph's place depends
        // on every width before it and a wrong advance shows up.
        for (int C = 0; C < 256; ++C)
            FontCharWidths[C] = static_cast<uint16_t>(8 + C % 13);
        UploadTextures();
        Label(FontTexture, "Font");
        Label(SolidAsleepTexture, "SolidAsleep");
        Label(SolidAwakeTexture, "SolidAwake");
        Label(ImperviousNormalTexture, "ImperviousNormal");
        Label(ImperviousTouchedTexture, "ImperviousTouched");
        Label(SpringTexture, "Spring");
        Label(BackgroundTexture, "Background");
        Label(FloorTexture, "Floor");
        Label(PreStartTexture, "PreStart");
        Label(PostGameTexture, "PostGame");
        Label(StartTexture, "Start");
        for (int I = 0; I < 3; ++I)
            Label(CloudTextures[I], "Cloud" + std::to_string(I));
        Label(TitleTexture, "Title");
        Label(TitleTextTexture, "TitleText");
        Label(PlayerUpAnimation, "PlayerUp");
        Label(PlayerDownAnimation, "PlayerDown");
        Label(PlayerTransitionAnimation, "PlayerTransition");
        Label(PlayerDieAnimation, "PlayerDie");
        Label(MonsterWalkAnimation, "MonsterWalk");
        Label(MonsterDieAnimation, "MonsterDie");
        Label(StarAnimation, "Star");
        Label(ShotAnimation, "Shot");

        // Starting with no upload pending and no frame drawn lets each case see whether its own
        // call uploaded or drew.
        TexturesNeedUpload = false;
        FrameDrawn = false;
        ScreenWidth = 480;
        ScreenHeight = 800;
        // Clearing the state, the render ring, its locks and its indices means no snapshot waits
        // until a case publishes one.
        std::memset(static_cast<void*>(&CurrentState), 0, sizeof CurrentState);
        std::memset(static_cast<void*>(RenderStates), 0, sizeof RenderStates);
        std::memset(RenderStateLocks, 0, sizeof RenderStateLocks);
        RenderStateWriteIndex = 0;
        RenderStateLatest = 0;
        RenderStateLatestLock = 0;
        // Drops the calls made while setting up.
        Recorder.Clear();
    }

    // Leaves the state and the ring zeroed for the next case.
    void TearDown() override {
        DoneGameCore();
        TitleResolutionIndex = -1;
        std::memset(static_cast<void*>(&CurrentState), 0, sizeof CurrentState);
        std::memset(static_cast<void*>(RenderStates), 0, sizeof RenderStates);
    }

    // Two maps: GL texture name to label, read by Quads at each bind, and label to texture, read
    // for the texture's pixel size.
    void Label(TTexture* T, const std::string& Name) {
        Names[T->TextureName] = Name;
        Textures[Name] = T;
    }
    // Frames are labelled "Name#index", for example "Shot#1".
    void Label(TAnimation* A, const std::string& Name) {
        for (int32_t I = 0; I < A->Count; ++I)
            Label(A->Frames[static_cast<size_t>(I)], Name + "#" + std::to_string(I));
    }

    // A quiet screen: clouds unseen at the top, every platform out of play, the player standing mid-screen.
    static TState MakeState(int32_t Screen, int64_t GameTime) {
        TState S;
        // Zeroing first leaves every field not set here at 0.
        std::memset(static_cast<void*>(&S), 0, sizeof S);
        S.GameState = Screen;
        S.GameTime = GameTime;
        for (int I = 0; I < CloudCount; ++I) {
            // Fields in order: X, Y, width, height, alpha 0.5, speed 1.0 and texture I % 3. At Y
            // -200 and 128 tall, each cloud ends at -72, above the screen.
            S.Clouds[I] = TCloud{10.0f * I, -200.0f, 200, 128, 0.5f, 1.0f, I % 3};
            S.CloudOrder[I] = I;
        }
        for (int I = 0; I < PlatformCount; ++I) {
            TPlatform& P = S.Platforms[I];
            P.X = 20.0f * I;
            // Below the 800-high screen and inactive.
            P.Y = 900.0f;
            P.Width = 96;
            P.Height = 48;
            P.Active = false;
            S.PlatformOrder[I] = I;
        }
        TPlayer& Pl = S.Player;
        Pl.X = 200;
        Pl.Y = 500;
        Pl.Width = 48;
        Pl.Height = 64;
        // Rising at speed 10 with a jump speed of 16, facing right.
        Pl.State = psUp;
        Pl.RiseSpeed = 10;
        Pl.JumpSpeed = 16;
        Pl.Facing = 1;
        Pl.Climbed = 100; // the floor has scrolled away
        return S;
    }

    // Publishes S through the ring and draws it; gives the quads drawn.
    std::vector<TQuad> Draw(const TState& S, int64_t Ms = 16) {
        // Publishes the state, then clears the log so only this frame's calls remain.
        // BoundTextureName is reset to -1 before each draw, because Quads labels quads only from
        // the binds it finds in the log.
        Publish(S);
        Recorder.Clear();
        BoundTextureName = -1;
        // DrawGame returns true when it took a new snapshot from the ring.
        EXPECT_TRUE(DrawGame(Ms));
        return Quads();
    }

    void Publish(const TState& S) {
        std::memcpy(static_cast<void*>(&CurrentState), &S, sizeof S);
        // Each snapshot gets a WallTime one above the last, starting at 1001.
        CurrentState.WallTime = ++Clock;
        PublishRenderState();
    }

    // Replays the log in order, keeping the bound texture's label, the blend state and the latest
    // colour, position and texture-range uniforms. Each glDrawElements becomes one quad with the
    // values current at that moment. Uniform values are taken in order from Recorder.Uniforms, one
    // entry per glUniform4f line, so the two must stay in step.
    std::vector<TQuad> Quads() const {
        std::vector<TQuad> Result;
        std::string Bound = "?";
        // The set-up sequence of every frame enables blending, as TitleAtTimeZeroOnlyClears shows.
        bool Blend = true;
        size_t Uniform = 0;
        float Color[4] = {}, Pos[4] = {}, Tex[4] = {};
        for (const std::string& Call : Recorder.Calls) {
            if (Call.rfind("glBindTexture(", 0) == 0) {
                const auto It = Names.find(static_cast<GLuint>(std::stoul(Call.substr(Call.find(", ") + 2))));
                Bound = It == Names.end() ? "?" : It->second;
            } else if (Call == "glEnable(GL_BLEND)") {
                Blend = true;
            } else if (Call == "glDisable(GL_BLEND)") {
                Blend = false;
            } else if (Call.rfind("glUniform4f(", 0) == 0) {
                const TGLRecorder::TUniform4& U = Recorder.Uniforms.at(Uniform++);
                // Any location other than colour or position range is taken as the texture range.
                float* Out = U.Location == UniformColor ? Color : U.Location == UniformPosRange ? Pos : Tex;
                std::copy(U.Values, U.Values + 4, Out);
            } else if (Call.rfind("glDrawElements(", 0) == 0) {
                // An unknown label gives size 0, and so a zero source rectangle.
                const TTexture* T = Textures.count(Bound) ? Textures.at(Bound) : nullptr;
                const float TW = T ? static_cast<float>(T->Width) : 0, TH = T ? static_cast<float>(T->Height) : 0;
                // Position uniforms are in clip space over a 500 by 800 world. X = (x + 1) * 250,
                // so -1 gives 0 and 0 gives 250. Y is flipped as (1 - y) * 400, so 1 gives 0 and
                // -1 gives 800. Sizes scale the same way, with the height negated, and texture
                // ranges are fractions times the texture's pixel size.
                Result.push_back(TQuad{Bound, (Pos[0] + 1.0f) * 250.0f, (1.0f - Pos[1]) * 400.0f, Pos[2] * 250.0f,
                                       -Pos[3] * 400.0f, Tex[0] * TW, Tex[1] * TH, Tex[2] * TW, Tex[3] * TH, Color[0],
                                       Color[1], Color[2], Color[3], Blend});
            }
        }
        return Result;
    }

    // Keeps the draw order.
    static std::vector<TQuad> Of(const std::vector<TQuad>& Quads, const std::string& Resource) {
        std::vector<TQuad> Result;
        std::copy_if(Quads.begin(), Quads.end(), std::back_inserter(Result),
                     [&](const TQuad& Q) { return Q.Resource() == Resource; });
        return Result;
    }

    static std::vector<std::string> Resources(const std::vector<TQuad>& Quads) {
        std::vector<std::string> Result;
        for (const TQuad& Q : Quads)
            Result.push_back(Q.Resource());
        return Result;
    }

    TGLRecorder Recorder;
    std::map<GLuint, std::string> Names;
    std::map<std::string, TTexture*> Textures;
    // Source of the increasing WallTime values used by Publish.
    int64_t Clock = 1000;
};

// The do/while(0) makes the macro a single statement, so it can stand unbraced in if/else, as in
// the mirrored-sprite checks. The quad's label is printed with any failure.
#define EXPECT_RECT(Q, EX, EY, EW, EH)                                                                                 \
    do {                                                                                                               \
        EXPECT_NEAR((Q).X, (EX), 1e-3) << (Q).Label;                                                                   \
        EXPECT_NEAR((Q).Y, (EY), 1e-3) << (Q).Label;                                                                   \
        EXPECT_NEAR((Q).W, (EW), 1e-3) << (Q).Label;                                                                   \
        EXPECT_NEAR((Q).H, (EH), 1e-3) << (Q).Label;                                                                   \
    } while (0)

// Glyphs of a text laid out left to right from X.
std::vector<TGlyph> TextGlyphs(const std::string& Text, float X, float Size) {
    // The pen moves on by each character's font width scaled by Size / 32, the glyph cell size.
    // With Size 24 at X 10, "Sc" puts 'S' (width 13) at 10 and 'c' at 10 + 13 * 0.75 = 19.75.
    std::vector<TGlyph> Result;
    float Pen = 0;
    for (char Ch : Text) {
        const auto C = static_cast<uint8_t>(Ch);
        Result.push_back({C, X + Pen * Size / 32.0f});
        Pen += FontCharWidths[C];
    }
    return Result;
}

// A number lands where its decimal text would; the sign comes first, then the digits from the last one back.
std::vector<TGlyph> NumberGlyphs(int64_t N, float X, float Size) {
    // Places come from the decimal text, and only the order changes: -12 at X gives '-' at X, then
    // '2' at its own place, then '1'.
    std::vector<TGlyph> Laid = TextGlyphs(std::to_string(N), X, Size);
    std::vector<TGlyph> Result;
    // Laid always holds at least one character, because to_string never yields an empty string.
    if (Laid.front().C == '-') {
        Result.push_back(Laid.front());
        Laid.erase(Laid.begin());
    }
    Result.insert(Result.end(), Laid.rbegin(), Laid.rend());
    return Result;
}

// Checks Glyphs.size() quads from First on. Each must be a square of side Size at its glyph's X on
// row Y, cut from the font's 16 by 16 grid of 32-pixel cells at column C % 16 and row C / 16, in
// the given colour. For example, 'A' (65) comes from (32, 128).
void ExpectGlyphs(const std::vector<TQuad>& Quads, size_t First, const std::vector<TGlyph>& Glyphs, float Y, float Size,
                  const float Colour[4], const std::string& What) {
    // A failed ASSERT here returns only from this helper; the caller goes on.
    ASSERT_GE(Quads.size(), First + Glyphs.size()) << What;
    for (size_t I = 0; I < Glyphs.size(); ++I) {
        SCOPED_TRACE(What + " glyph " + std::to_string(I) + " '" + static_cast<char>(Glyphs[I].C) + "'");
        const TQuad& Q = Quads[First + I];
        EXPECT_EQ(Q.Label, "Font");
        EXPECT_RECT(Q, Glyphs[I].X, Y, Size, Size);
        EXPECT_NEAR(Q.SrcX, (Glyphs[I].C % 16) * 32.0f, 1e-3);
        EXPECT_NEAR(Q.SrcY, (Glyphs[I].C / 16) * 32.0f, 1e-3);
        EXPECT_NEAR(Q.SrcW, 32.0f, 1e-3);
        EXPECT_NEAR(Q.SrcH, 32.0f, 1e-3);
        EXPECT_NEAR(Q.R, Colour[0], 1e-6);
        EXPECT_NEAR(Q.G, Colour[1], 1e-6);
        EXPECT_NEAR(Q.B, Colour[2], 1e-6);
        EXPECT_NEAR(Q.A, Colour[3], 1e-6);
    }
}

// With nothing published, DrawGame returns false, issues no GL call and leaves FrameDrawn false.
TEST_F(DrawTest, WithoutANewSnapshotNothingIsDrawn) {
    EXPECT_FALSE(DrawGame(16));
    EXPECT_TRUE(Recorder.Calls.empty());
    EXPECT_FALSE(FrameDrawn);

    Draw(MakeState(gsInGame, 100));
    EXPECT_TRUE(FrameDrawn);
    // The snapshot just drawn is not drawn again.
    FrameDrawn = false;
    Recorder.Clear();
    EXPECT_FALSE(DrawGame(16));
    EXPECT_TRUE(Recorder.Calls.empty());
    EXPECT_FALSE(FrameDrawn);
}

// At time 0, V is 1, so the world is not drawn, and T is 0, so the title's alpha of 1 * 0 is too
// low to draw. Only the set-up sequence runs; glClear(16384) clears the colour buffer, since
// GL_COLOR_BUFFER_BIT is 0x4000.
TEST_F(DrawTest, TitleAtTimeZeroOnlyClears) {
    EXPECT_TRUE(Draw(MakeState(gsTitle, 0)).empty());
    const std::vector<std::string> Setup = {
        "glViewport(0, 0, 480, 800)", "glClearColor(0, 0, 0, 1)", "glClear(16384)",
        "glDisable(GL_CULL_FACE)",    "glDisable(GL_DEPTH_TEST)", "glDepthMask(...)",
        "glEnable(GL_TEXTURE_2D)",    "glEnable(GL_BLEND)",       "glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA)"};
    ASSERT_GE(Recorder.Calls.size(), Setup.size());
    EXPECT_EQ(std::vector<std::string>(Recorder.Calls.begin(), Recorder.Calls.begin() + Setup.size()), Setup);
    EXPECT_EQ(Recorder.Count("glDrawElements"), 0u);
}

TEST_F(DrawTest, FrameIsMarkedDrawnAndItsSlotGivenBack) {
    Publish(MakeState(gsInGame, 100));
    const int32_t Slot = RenderStateLatest;
    // Publishing marks the slot valid with -1. Drawing it sets 0 and releases its lock.
    ASSERT_EQ(RenderStates[Slot].Valid, -1);
    EXPECT_TRUE(DrawGame(16));
    EXPECT_TRUE(FrameDrawn);
    EXPECT_EQ(RenderStates[Slot].Valid, 0);
    EXPECT_EQ(RenderStateLocks[Slot], 0);
}

// SetScreenSize leaves an upload pending. The next frame uploads the 16 single textures from SetUp
// plus all 21 animation frames, 37 in all, before its first draw.
TEST_F(DrawTest, FirstFrameAfterAResizeUploadsEverythingBeforeDrawing) {
    SetScreenSize(480, 800);
    ASSERT_TRUE(TexturesNeedUpload);
    size_t Frames = 0;
    for (TAnimation* A : {PlayerUpAnimation, PlayerDownAnimation, PlayerTransitionAnimation, PlayerDieAnimation,
                          MonsterWalkAnimation, MonsterDieAnimation, StarAnimation, ShotAnimation})
        Frames += static_cast<size_t>(A->Count);
    Names.clear();
    Publish(MakeState(gsInGame, 100));
    Recorder.Clear();
    EXPECT_TRUE(DrawGame(16));
    EXPECT_FALSE(TexturesNeedUpload);
    EXPECT_EQ(Recorder.Count("glTexImage2D"), 16 + Frames);
    const auto FirstDraw = std::find_if(Recorder.Calls.begin(), Recorder.Calls.end(),
                                        [](const std::string& C) { return C.rfind("glDrawElements(", 0) == 0; });
    const auto LastUpload = std::find_if(Recorder.Calls.rbegin(), Recorder.Calls.rend(),
                                         [](const std::string& C) { return C.rfind("glTexImage2D(", 0) == 0; });
    // base() of the reverse iterator points just past the last upload, so this holds when every
    // upload comes before the first draw. With no draw at all, FirstDraw is the end and the check
    // passes.
    EXPECT_LE(LastUpload.base() - Recorder.Calls.begin(), FirstDraw - Recorder.Calls.begin());

    Publish(MakeState(gsInGame, 120));
    Recorder.Clear();
    EXPECT_TRUE(DrawGame(16));
    // Once the upload is done, later frames upload nothing.
    EXPECT_EQ(Recorder.Count("glTexImage2D"), 0u);
}

// Element draws issued while no element buffer, or no vertex buffer behind attribute 0, is bound: GL would read the
// quad from address 0 of the program's memory. The calls are followed from a point where nothing is bound.
size_t DrawsWithoutTheQuad(const std::vector<std::string>& Calls) {
    // Buffer names are kept as text, with "0" for none. Argument takes what follows the last ", "
    // and the trailing ")" is cut, so glBindBuffer(GL_ARRAY_BUFFER, 5) gives "5".
    std::string Element = "0", Array = "0", Attribute = "0";
    size_t Count = 0;
    const auto Argument = [](const std::string& Call) { return Call.substr(Call.rfind(", ") + 2, std::string::npos); };
    for (const std::string& Call : Calls) {
        const std::string Name = Call.substr(0, Call.find('('));
        if (Call.rfind("glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ", 0) == 0) {
            Element = Argument(Call).substr(0, Argument(Call).size() - 1);
        } else if (Call.rfind("glBindBuffer(GL_ARRAY_BUFFER, ", 0) == 0) {
            Array = Argument(Call).substr(0, Argument(Call).size() - 1);
        } else if (Name == "glDeleteBuffers") {
            // Deleting a buffer unbinds it wherever it is bound, so its name goes back to "0".
            const std::string Deleted = Argument(Call).substr(0, Argument(Call).size() - 1);
            for (std::string* Bound : {&Element, &Array, &Attribute})
                if (*Bound == Deleted)
                    *Bound = "0";
        } else if (Name == "glVertexAttribPointer") {
            // The attribute keeps the array buffer that was bound when its pointer was set, even
            // if that binding changes later.
            Attribute = Array;
        } else if (Name == "glDrawElements") {
            // Counts one for each draw that lacks either buffer.
            Count += Element == "0" || Attribute == "0";
        }
    }
    return Count;
}

// A shader that cannot be built leaves no quad either: the frames that follow are cleared but draw nothing, and the
// next size that builds draws again.
TEST_F(DrawTest, AFailedShaderBuildDrawsNoQuadUntilARebuildSucceeds) {
    // Break makes one step of the shader build fail. Reason is the exact failure text
    // SetScreenSize must report.
    struct TCase {
        const char* Name;
        void (*Break)(TGLRecorder&);
        const char* Reason;
    } Cases[] = {
        {"compile",
         [](TGLRecorder& R) {
             R.CompileStatus = GL_FALSE;
             R.ShaderInfoLog = "0:1(10): error: GLSL 1.30 is not supported\n";
             // The length counts the terminating null, as GL info log lengths do.
             R.ShaderInfoLogLength = static_cast<GLint>(R.ShaderInfoLog.size() + 1);
         },
         "Creating the shader didn't work: 0:1(10): error: GLSL 1.30 is not supported\n"},
        {"link",
         [](TGLRecorder& R) {
             R.LinkStatus = GL_FALSE;
             R.ProgramInfoLog = "error: vertex shader lacks `main'";
             R.ProgramInfoLogLength = static_cast<GLint>(R.ProgramInfoLog.size() + 1);
         },
         "Creating the shader program didn't work: error: vertex shader lacks `main'"},
        {"uniform", [](TGLRecorder& R) { R.UniformLocations.erase("uTexUnit0"); },
         "Creating the shader program didn't work"},
        {"no program", [](TGLRecorder& R) { R.FailCreateProgram = true; }, "Creating the shader program didn't work"},
    };
    // Restores every piece a case can break, so each case fails only on its own fault.
    const auto Healthy = [](TGLRecorder& R) {
        R.CompileStatus = R.LinkStatus = GL_TRUE;
        R.FailCreateProgram = false;
        R.UniformLocations["uTexUnit0"] = 3;
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        C.Break(Recorder);
        Recorder.Clear();
        std::string Failure;
        // Building at 600 by 700 must fail, with exactly the case's reason.
        EXPECT_FALSE(SetScreenSize(600, 700, &Failure));
        EXPECT_EQ(Failure, C.Reason);
        // After the failure, frames still count as drawn and are cleared, one glClear each, yet
        // none draws a quad or touches an unbound buffer.
        for (int32_t Screen : {gsTitle, gsInGame}) {
            Publish(MakeState(Screen, 3000));
            EXPECT_TRUE(DrawGame(16));
            EXPECT_TRUE(FrameDrawn);
        }
        EXPECT_EQ(DrawsWithoutTheQuad(Recorder.Calls), 0u);
        EXPECT_EQ(Recorder.Count("glDrawElements"), 0u);
        EXPECT_EQ(Recorder.Count("glClear"), 2u);

        Healthy(Recorder);
        Recorder.Clear();
        // Going back to 480 by 800 with a healthy recorder builds the shader again, and quads are
        // drawn again, each with both buffers bound.
        EXPECT_TRUE(SetScreenSize(480, 800));
        Publish(MakeState(gsInGame, 3000));
        EXPECT_TRUE(DrawGame(16));
        EXPECT_GT(Recorder.Count("glDrawElements"), 0u);
        EXPECT_EQ(DrawsWithoutTheQuad(Recorder.Calls), 0u);
    }
}

// Opacity eases in over the first two seconds as 1 - (1 - t / 2000)^2, which is 0.75 at 1000 ms.
// It holds at 1 until 4000 ms, then eases out as (1 - (t - 4000) / 2000)^2, which is 0.25 at 5000
// ms, and stays 0 from 6000 ms on.
TEST_F(DrawTest, PreStartAndPostGameImagesFadeInHoldAndFadeOut) {
    struct TCase {
        int64_t GameTime;
        float Alpha;
    } Cases[] = {{0, 0.0f},     {1000, 0.75f}, {1999, 1.0f - 0.0005f * 0.0005f},
                 {2000, 1.0f},  {3999, 1.0f},  {4000, 1.0f},
                 {5000, 0.25f}, {6000, 0.0f},  {9000, 0.0f}};
    for (int32_t Screen : {gsPreStart, gsPostGame}) {
        const std::string Image = Screen == gsPreStart ? "PreStart" : "PostGame";
        for (const TCase& Case : Cases) {
            SCOPED_TRACE(Image + " at " + std::to_string(Case.GameTime));
            const std::vector<TQuad> Quads = Draw(MakeState(Screen, Case.GameTime));
            // Nothing but the image: the screen behind it is black.
            ASSERT_EQ(Quads.size(), 1u);
            EXPECT_EQ(Quads[0].Label, Image);
            // The whole 500 by 800 world.
            EXPECT_RECT(Quads[0], 0, 0, 500, 800);
            EXPECT_NEAR(Quads[0].A, Case.Alpha, 1e-6);
        }
    }
}

TEST_F(DrawTest, TitleImageAndAttractWorldCrossFade) {
    // The times bracket the fades. T fades in over the first second, and V = clamp(8 cos(GT /
    // 8000)) stays 1 until about 11.6 s, falls to 0 by about 12.6 s and rises again after about
    // 37.7 s. At 500 ms, T is 0.5 and V is 1, so only the title shows, at 0.5. At 12000 ms, V = 8
    // cos 1.5 ≈ 0.566, so both the world and the title show.
    for (int64_t GT : {250, 500, 1000, 11000, 12000, 12500, 13000, 25000, 37000, 38000, 38500, 39000, 51000}) {
        SCOPED_TRACE("title at " + std::to_string(GT));
        const std::vector<TQuad> Quads = Draw(MakeState(gsTitle, GT));
        const double T = Clamp01(GT * 0.001);
        const double V = Clamp01(std::cos(GT * 0.000125) * 8.0);
        const bool World = V < OpaqueAlpha;
        const double A2 = V * T;
        const bool Title = V > MinAlpha && A2 > MinAlpha;

        const std::vector<TQuad> Background = Of(Quads, "Background");
        ASSERT_EQ(Background.size(), World ? 1u : 0u);
        EXPECT_EQ(Of(Quads, "PlayerUp").size(), World ? 1u : 0u);
        if (World) {
            EXPECT_EQ(Quads.front().Label, "Background");
            // The background alpha is T times a second fade that runs from 1 s to 2 s.
            EXPECT_NEAR(Background[0].A, T * Clamp01(GT * 0.001 - 1.0), 1e-5);
        }
        const std::vector<TQuad> TitleImage = Of(Quads, "Title");
        const std::vector<TQuad> Badge = Of(Quads, "Start");
        ASSERT_EQ(TitleImage.size(), Title ? 1u : 0u);
        ASSERT_EQ(Badge.size(), Title ? 1u : 0u);
        if (!Title)
            continue;
        // The title image and then its badge lie over everything else.
        ASSERT_GE(Quads.size(), 2u);
        EXPECT_EQ(Quads[Quads.size() - 2].Label, "Title");
        EXPECT_EQ(Quads.back().Label, "Start");
        EXPECT_RECT(TitleImage[0], 0, 0, 500, 800);
        EXPECT_NEAR(TitleImage[0].A, A2, 1e-5);
        // The title is drawn unblended only once it is opaque; the badge always blends.
        EXPECT_EQ(TitleImage[0].Blend, A2 < OpaqueAlpha);
        EXPECT_NEAR(Badge[0].A, A2, 1e-5);
        EXPECT_TRUE(Badge[0].Blend);
        // The badge's scale K swings between 0.8 and 1.0. X and Y centre a badge at scale 0.8,
        // wander 64 units along cosine and sine paths and shift by a sixteenth of the space the
        // scale frees. At GT 0 that gives K 1, X = 134.8 + 64 = 198.8 and Y = 289.28.
        const double K = (std::cos(GT * 0.00125) * 0.125 + 1.125) * 0.8;
        const double X = (500 - 288 * 0.8) * 0.5 + std::cos(GT * 0.001) * 64 + (500 - 500 * K) * 0.0625;
        const double Y = (800 - 96 * 0.8) * 0.4 + std::sin(GT * 0.0005) * 64 + (800 - 800 * K) * 0.0625;
        EXPECT_RECT(Badge[0], X, Y, 288 * K, 96 * K);
        // The whole 288 by 96 texture is sampled at any scale.
        EXPECT_NEAR(Badge[0].SrcW, 288, 1e-3);
        EXPECT_NEAR(Badge[0].SrcH, 96, 1e-3);
    }
}

TEST_F(DrawTest, WorldLayersDrawBackToFront) {
    TState S = MakeState(gsInGame, 700);
    // Climbing only 20 keeps the floor in view.
    S.Player.Climbed = 20;
    S.Player.Score = 31;
    S.Player.Stars = 2;
    // Repeated speeds make ties, which must keep CloudOrder's order.
    const float Speeds[CloudCount] = {1.2f, 0.8f, 1.0f, 0.8f, 0.75f, 1.25f, 1.0f, 0.9f, 1.1f, 0.8f};
    for (int I = 0; I < CloudCount; ++I) {
        S.Clouds[I].Speed = Speeds[I];
        S.Clouds[I].Alpha = 0.2f + 0.05f * I;
        // (I * 3) % 10 is a permutation, because 3 and 10 share no factor: 0, 3, 6, 9, 2, 5, 8, 1,
        // 4, 7.
        S.CloudOrder[I] = (I * 3) % CloudCount;
    }
    // Platforms 2 and 8 share 466, which checks the tie. Platform 7 at -5 reaches above the top,
    // and platform 9 stays at 900 and inactive.
    const float Ys[PlatformCount] = {655, 561, 466, 372, 278, 184, 89, -5, 466, 900};
    for (int I = 0; I < PlatformCount; ++I) {
        TPlatform& P = S.Platforms[I];
        P.Y = Ys[I];
        P.Active = I != 9;
        P.HasMonster = I == 1 || I == 8;
        P.HasSpring = I == 2;
        P.HasStar = I == 4 || I == 8;
        P.MonsterWidth = 48;
        P.MonsterHeight = 80;
        P.MonsterSpeed = 1;
        // PlatformOrder runs from 9 down to 0, so in the tie platform 8 comes before platform 2.
        S.PlatformOrder[I] = PlatformCount - 1 - I;
    }
    S.Fires[3].Alive = true;
    S.Fires[3].X = 100;
    S.Fires[3].Y = 200;
    // Shot 9 stays at (0, 0) from the zeroed state and is still drawn, so two shots are expected.
    S.Fires[9].Alive = true;

    const std::vector<TQuad> Quads = Draw(S);

    // Expected order, worked out here: clouds by speed and platforms by height, both keeping ties in place.
    std::vector<int> Clouds(S.CloudOrder, S.CloudOrder + CloudCount);
    std::stable_sort(Clouds.begin(), Clouds.end(), [&](int A, int B) { return Speeds[A] < Speeds[B]; });
    std::vector<int> Platforms(S.PlatformOrder, S.PlatformOrder + PlatformCount);
    std::stable_sort(Platforms.begin(), Platforms.end(), [&](int A, int B) { return Ys[A] < Ys[B]; });
    std::vector<std::string> Expected = {"Background"};
    for (int I : Clouds)
        Expected.push_back("Cloud" + std::to_string(S.Clouds[I].Texture));
    // For each platform: monster, spring, star and then the body on top. Every body here uses the
    // asleep texture.
    for (int I : Platforms) {
        const TPlatform& P = S.Platforms[I];
        if (!P.Active)
            continue;
        if (P.HasMonster)
            Expected.push_back("MonsterWalk");
        if (P.HasSpring)
            Expected.push_back("Spring");
        if (P.HasStar)
            Expected.push_back("Star");
        Expected.push_back("SolidAsleep");
    }
    // After the platforms come the floor, the shots in index order, the player and then the score
    // line.
    Expected.insert(Expected.end(), {"Floor", "Shot", "Shot", "PlayerUp"});
    // One glyph per character, spaces included: 17 in all.
    const size_t Glyphs = std::string("Score: 31Stars: 2").size();
    Expected.insert(Expected.end(), Glyphs, "Font");
    EXPECT_EQ(Resources(Quads), Expected);

    // Clouds in that order, each at its own place and opacity.
    std::vector<TQuad> CloudQuads(Quads.begin() + 1, Quads.begin() + 1 + CloudCount);
    for (int K = 0; K < CloudCount; ++K) {
        const TCloud& C = S.Clouds[Clouds[static_cast<size_t>(K)]];
        EXPECT_RECT(CloudQuads[static_cast<size_t>(K)], C.X, C.Y, C.Width, C.Height);
        EXPECT_NEAR(CloudQuads[static_cast<size_t>(K)].A, C.Alpha, 1e-6);
    }
    // The floor has scrolled down by the height climbed.
    const std::vector<TQuad> Floor = Of(Quads, "Floor");
    ASSERT_EQ(Floor.size(), 1u);
    // 770 = 750 + the 20 climbed.
    EXPECT_RECT(Floor[0], 0, 770, 512, 64);
    // The background covers the world at full strength, without blending; everything after it blends.
    EXPECT_FALSE(Quads[0].Blend);
    EXPECT_RECT(Quads[0], 0, 0, 500, 800);
    EXPECT_TRUE(std::all_of(Quads.begin() + 1, Quads.end(), [](const TQuad& Q) { return Q.Blend; }));
}

TEST_F(DrawTest, OpaquePathSwitchesBlendingOffOnlyAroundTheImage) {
    // Reduces the log to blend switches and draws, such as "glEnableBlend" and "glDrawElements".
    auto BlendCalls = [&] {
        std::vector<std::string> Result;
        for (const std::string& C : Recorder.Calls)
            if (C == "glEnable(GL_BLEND)" || C == "glDisable(GL_BLEND)" || C.rfind("glDrawElements(", 0) == 0)
                Result.push_back(C.substr(0, C.find('(')) + (C.find("BLEND") != std::string::npos ? "Blend" : ""));
        return Result;
    };
    // In play, the background: off, draw, on; then the rest blends.
    Draw(MakeState(gsInGame, 100));
    std::vector<std::string> Calls = BlendCalls();
    ASSERT_GE(Calls.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(Calls.begin(), Calls.begin() + 4),
              (std::vector<std::string>{"glEnableBlend", "glDisableBlend", "glDrawElements", "glEnableBlend"}));
    // Only the background switches blending off.
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "glDisableBlend"), 1);

    // The fully shown title image likewise.
    Draw(MakeState(gsTitle, 1000));
    // At 1000 ms, V and T are both 1: no world, the opaque title drawn without blending, then the
    // badge drawn with blending.
    Calls = BlendCalls();
    EXPECT_EQ(Calls, (std::vector<std::string>{"glEnableBlend", "glDisableBlend", "glDrawElements", "glEnableBlend",
                                               "glDrawElements"}));

    // A title image still fading in blends.
    Draw(MakeState(gsTitle, 500));
    Calls = BlendCalls();
    // At 500 ms the title's alpha is 0.5.
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "glDisableBlend"), 0);
}

// The body texture follows the kind and flags laid out in Bodies. Kind 42 uses the impervious
// pair, with Bumped picking "ImperviousTouched". Other kinds use "SolidAwake" when bumped and
// touched, and "SolidAsleep" when neither.
TEST_F(DrawTest, PlatformPartsAndBodies) {
    TState S = MakeState(gsInGame, 300);
    struct TBody {
        int32_t Kind;
        bool Bumped, Touched;
        const char* Texture;
    } Bodies[] = {{42, true, false, "ImperviousTouched"},
                  {42, false, true, "ImperviousNormal"},
                  {0, true, true, "SolidAwake"},
                  {7, false, false, "SolidAsleep"}};
    for (int I = 0; I < 4; ++I) {
        TPlatform& P = S.Platforms[I];
        P.Active = true;
        P.X = 30.0f + 100 * I;
        P.Y = 100.0f + 150 * I;
        P.Kind = Bodies[I].Kind;
        P.Bumped = Bodies[I].Bumped;
        P.Touched = Bodies[I].Touched;
    }
    TPlatform& Spring = S.Platforms[0];
    Spring.HasSpring = true;
    Spring.SpringX = 62;
    Spring.SpringY = 65;
    Spring.SpringCompression = 9;
    Spring.SpringWidth = 32;
    Spring.SpringHeight = 64;
    TPlatform& Star = S.Platforms[1];
    Star.HasStar = true;
    Star.StarX = 164;
    Star.StarY = 222;
    Star.StarWidth = 28;
    Star.StarHeight = 28;

    const std::vector<TQuad> Quads = Draw(S);
    for (int I = 0; I < 4; ++I) {
        const std::vector<TQuad> Body = Of(Quads, Bodies[I].Texture);
        ASSERT_EQ(Body.size(), 1u) << Bodies[I].Texture;
        // Each body fills the platform's 96 by 48 at full opacity.
        EXPECT_RECT(Body[0], 30.0f + 100 * I, 100.0f + 150 * I, 96, 48);
        EXPECT_NEAR(Body[0].A, 1.0f, 1e-6);
    }
    // The spring moves down while pressed; it is not squashed.
    const std::vector<TQuad> Springs = Of(Quads, "Spring");
    ASSERT_EQ(Springs.size(), 1u);
    // Y 74 = SpringY 65 + compression 9, while the size stays unchanged.
    EXPECT_RECT(Springs[0], 62, 74, 32, 64);
    const std::vector<TQuad> Stars = Of(Quads, "Star");
    ASSERT_EQ(Stars.size(), 1u);
    EXPECT_RECT(Stars[0], 164, 222, 28, 28);
    EXPECT_EQ(Stars[0].Frame(), 1); // phase 300 x 0.005 = 1.5 wraps to the second half
}

// The monster's drawn left edge is its base, less half the platform's spare width, plus
// MonsterOffset, so a centred monster at offset 0 starts at the platform's left edge: 174 - 24 + 0
// = 150. It is drawn 32 below MonsterY plus MonsterDrop and mirrored when its speed is negative.
// While dying it uses MonsterDeathX and the die animation.
TEST_F(DrawTest, MonstersWalkFromThePlatformsLeftEdgeAndFaceTheirWay) {
    struct TCase {
        const char* Name;
        bool Dying;
        float Speed, Offset, Drop, DiePhase;
        const char* Animation;
        int Frame;
        int64_t GameTime = 1000; // walk phase 5.0 wraps to 0
    } Cases[] = {
        {"walking right at the left end", false, 1.5f, 0.0f, 0.0f, 0.0f, "MonsterWalk", 0},
        {"walking left at the right end", false, -1.5f, 72.0f, 0.0f, 0.0f, "MonsterWalk", 0},
        // Phase 1.75: a walk 20 % slower (1.4) or faster (2.1) would show the other frame.
        {"walking mid-cycle", false, 1.5f, 30.0f, 0.0f, 0.0f, "MonsterWalk", 1, 350},
        {"dying, falling", true, 1.0f, 30.0f, 17.0f, 0.5f, "MonsterDie", 1},
        {"dying, past the last frame", true, -1.0f, 30.0f, 40.0f, 7.0f, "MonsterDie", 2},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TState S = MakeState(gsInGame, Case.GameTime);
        TPlatform& P = S.Platforms[5];
        P.Active = true;
        P.X = 150;
        P.Y = 400;
        P.Width = 96;
        P.HasMonster = true;
        P.MonsterDying = Case.Dying;
        P.MonsterWidth = 48;
        P.MonsterHeight = 80;
        P.MonsterX = P.X + (P.Width - P.MonsterWidth) * 0.5f; // centred, as set up
        // A dying monster's base lies 10 left of its walking one.
        P.MonsterDeathX = P.MonsterX - 10;
        // MonsterY is 336.
        P.MonsterY = 400 + 16 - 80;
        P.MonsterSpeed = Case.Speed;
        P.MonsterOffset = Case.Offset;
        P.MonsterDrop = Case.Drop;
        P.MonsterDiePhase = Case.DiePhase;
        const std::vector<TQuad> Quads = Draw(S);
        const std::vector<TQuad> Monster = Of(Quads, Case.Animation);
        ASSERT_EQ(Monster.size(), 1u);
        const float Base = Case.Dying ? P.MonsterDeathX : P.MonsterX;
        const float X0 = Base - (P.Width - P.MonsterWidth) * 0.5f + Case.Offset;
        const float Y = P.MonsterY + Case.Drop + 32;
        // Mirrored: drawn from its right edge, X0 + 48, with width -48.
        if (Case.Speed < 0)
            EXPECT_RECT(Monster[0], X0 + 48, Y, -48, 80);
        else
            EXPECT_RECT(Monster[0], X0, Y, 48, 80);
        // With DiePhase 7 the die animation stays on frame 2, the last of its three frames.
        EXPECT_EQ(Monster[0].Frame(), Case.Frame);
        // Under the platform's body, which is drawn right after it.
        const auto It =
            std::find_if(Quads.begin(), Quads.end(), [&](const TQuad& Q) { return Q.Resource() == Case.Animation; });
        // The platform's body must follow the monster directly.
        ASSERT_NE(It + 1, Quads.end());
        EXPECT_EQ((It + 1)->Label, "SolidAsleep");
    }
    // With the walk spanning the platform, the monster overhangs either end by a quarter of its width.
    TState S = MakeState(gsInGame, 0);
    TPlatform& P = S.Platforms[0];
    P.Active = true;
    P.X = 100;
    P.Width = 96;
    P.HasMonster = true;
    P.MonsterWidth = 48;
    P.MonsterHeight = 80;
    P.MonsterX = P.X + (P.Width - P.MonsterWidth) * 0.5f;
    P.MonsterSpeed = 1;
    // -12 is a quarter of 48, so the left edge lands at 88.
    P.MonsterOffset = -P.MonsterWidth * 0.25f;
    EXPECT_NEAR(Of(Draw(S), "MonsterWalk").at(0).X, P.X - 12, 1e-3);
    // Offset 60 puts the right edge at 100 + 60 + 48 = 208, 12 past the platform's end at 196.
    P.MonsterOffset = P.Width - P.MonsterWidth * 0.75f;
    const TQuad Right = Of(Draw(S), "MonsterWalk").at(0);
    EXPECT_NEAR(Right.X + Right.W, P.X + P.Width + 12, 1e-3);
}

// The animation and frame follow the state and speeds listed in the cases. A left-facing player is
// drawn at 248 with width -48. After each draw the player's published map is the drawn frame's
// map: CollisionMaps[1] when mirrored, [0] otherwise.
TEST_F(DrawTest, PlayerSpriteFollowsItsStateAndPublishesTheDrawnMap) {
    struct TCase {
        const char* Name;
        int32_t State;
        float Rise, Fall, Jump;
        int32_t Facing;
        int64_t GameTime;
        const char* Animation;
        int Frame;
    } Cases[] = {
        {"rising", psUp, 10, 0, 16, 1, 200, "PlayerUp", 1},                      // phase 0.5
        {"near the top", psUp, 1, 0, 16, 1, 200, "PlayerTransition", 1},         // phase 0.25
        {"just past the top", psDown, 0, 1, 16, -1, 200, "PlayerTransition", 3}, // phase 0.75
        {"falling", psDown, 0, 5, 16, -1, 600, "PlayerDown", 1},                 // phase 1.5
        // Phase 1.75: a cycle 20 % slower (1.4) or faster (2.1) would show the other frame.
        {"rising mid-cycle", psUp, 10, 0, 16, 1, 700, "PlayerUp", 1},
        {"falling mid-cycle", psDown, 0, 5, 16, -1, 700, "PlayerDown", 1},
        {"on a spring", psTransition, 0, 0, 16, -1, 600, "PlayerTransition", 0},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TState S = MakeState(gsInGame, Case.GameTime);
        S.Player.State = Case.State;
        S.Player.RiseSpeed = Case.Rise;
        S.Player.FallSpeed = Case.Fall;
        S.Player.JumpSpeed = Case.Jump;
        S.Player.Facing = Case.Facing;
        // Cleared first, so the map checked must come from this draw.
        CurrentState.Player.CollisionMap = nullptr;
        const std::vector<TQuad> Player = Of(Draw(S), Case.Animation);
        ASSERT_EQ(Player.size(), 1u);
        EXPECT_EQ(Player[0].Frame(), Case.Frame);
        if (Case.Facing < 0)
            EXPECT_RECT(Player[0], 248, 500, -48, 64);
        else
            EXPECT_RECT(Player[0], 200, 500, 48, 64);
        TTexture* Frame = Textures.at(Player[0].Label);
        EXPECT_EQ(LoadCollisionMap(CurrentState.Player.CollisionMap), &Frame->CollisionMaps[Case.Facing < 0 ? 1 : 0]);
    }
}

// The player's X is first wrapped into [0, 500): -510 and -10 give 490, 1000 gives 0, and an
// infinite X is drawn at 0. From 452 on, where the right edge reaches 500, a second copy is drawn
// 500 further left.
TEST_F(DrawTest, PlayerAcrossTheRightEdgeIsDrawnTwice) {
    struct TCase {
        float X;
        std::vector<float> Drawn;
    } Cases[] = {
        {100, {100}},      {451, {451}},       {452, {452, -48}}, {480, {480, -20}},
        {-10, {490, -10}}, {-510, {490, -10}}, {1000, {0}},       {std::numeric_limits<float>::infinity(), {0}}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE("X " + std::to_string(Case.X));
        TState S = MakeState(gsInGame, 100);
        S.Player.X = Case.X;
        const std::vector<TQuad> Player = Of(Draw(S), "PlayerUp");
        ASSERT_EQ(Player.size(), Case.Drawn.size());
        for (size_t I = 0; I < Player.size(); ++I)
            EXPECT_RECT(Player[I], Case.Drawn[I], 500, 48, 64);
    }
}

// Over the first second after death the player slides from X 100, reaching 175 at half a second
// and 250 by the end. The player and the scene fade as 1 - (t / 1000)^4. The score line keeps full
// opacity in that second and fades the same way in the next: 0.9375 at 1500 ms and 0 at 2500 ms.
TEST_F(DrawTest, DyingPlayerSlidesToTheMiddleAndTheSceneFades) {
    struct TCase {
        int64_t SinceDeath;
        float X, Alpha, Scene, Line;
        int Frame;
    } Cases[] = {
        {0, 100, 1.0f, 1.0f, 1.0f, 0},
        {500, 175, 0.9375f, 0.9375f, 1.0f, 2},
        {1500, 250, 0.0f, 0.0f, 0.9375f, 3},
        {2500, 250, 0.0f, 0.0f, 0.0f, 3},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE("since death " + std::to_string(Case.SinceDeath));
        TState S = MakeState(gsInGame, 10000);
        S.Player.State = psDying;
        S.Player.DeathTime = 10000 - Case.SinceDeath;
        S.Player.X = 100;
        S.Player.Facing = -1;
        S.Player.Score = 5;
        S.Player.Stars = 0;
        const std::vector<TQuad> Quads = Draw(S);
        const std::vector<TQuad> Player = Of(Quads, "PlayerDie");
        ASSERT_EQ(Player.size(), 1u);
        // Never mirrored while dying.
        EXPECT_RECT(Player[0], Case.X, 500, 48, 64);
        EXPECT_EQ(Player[0].Frame(), Case.Frame);
        EXPECT_NEAR(Player[0].A, Case.Alpha, 1e-6);
        // The published map is always the unmirrored one, even though the player faces left.
        EXPECT_EQ(LoadCollisionMap(CurrentState.Player.CollisionMap), &Textures.at(Player[0].Label)->CollisionMaps[0]);
        const std::vector<TQuad> Background = Of(Quads, "Background");
        // The background is dropped once the scene alpha is at or below MinAlpha, and it blends
        // only while below opaque.
        ASSERT_EQ(Background.size(), Case.Scene > MinAlpha ? 1u : 0u);
        if (!Background.empty()) {
            EXPECT_NEAR(Background[0].A, Case.Scene, 1e-6);
            EXPECT_EQ(Background[0].Blend, Case.Scene < OpaqueAlpha);
        }
        // The score line turns from black to white as the scene fades, and fades in the second second.
        const std::vector<TQuad> Glyphs = Of(Quads, "Font");
        ASSERT_FALSE(Glyphs.empty());
        for (const TQuad& G : Glyphs) {
            // Red is 1 - scene: 0 while the scene is whole and 1 once it is gone.
            EXPECT_NEAR(G.R, 1.0f - Case.Scene, 1e-6);
            EXPECT_NEAR(G.A, Case.Line, 1e-6);
        }
    }
}

// Half a second after the death the scene alpha is 1 - 0.5^4: every layer of the world carries it, not only the
// background and the player.
TEST_F(DrawTest, EveryWorldLayerFadesWithTheDyingScene) {
    TState S = MakeState(gsInGame, 10000);
    S.Player.State = psDying;
    S.Player.DeathTime = 9500;
    S.Player.Climbed = 0;
    S.Player.DyingScroll = 10; // the floor still shows
    S.Clouds[2].Y = 100;       // every cloud of the quiet screen has alpha 0.5
    const struct {
        int Index;
        bool Spring, Star, Monster, Dying;
        int32_t Kind;
        bool Bumped, Touched;
    } Platforms[] = {
        {0, true, false, false, false, 0, false, false},
        {1, false, true, false, false, 42, true, false},
        {2, false, false, true, false, 42, false, false},
        {3, false, false, true, true, 0, false, true},
    };
    // Platform 0 carries the spring on an asleep body, 1 the star on a bumped impervious body, 2 a
    // walking monster on a plain impervious body and 3 a dying monster on a touched solid body.
    // Together they bring in every body texture and every part.
    for (const auto& Row : Platforms) {
        TPlatform& P = S.Platforms[Row.Index];
        P.Active = true;
        P.X = 10.0f + 120 * Row.Index;
        P.Y = 300;
        P.HasSpring = Row.Spring;
        P.HasStar = Row.Star;
        P.HasMonster = Row.Monster;
        P.MonsterDying = Row.Dying;
        P.Kind = Row.Kind;
        P.Bumped = Row.Bumped;
        P.Touched = Row.Touched;
        P.SpringWidth = 32;
        P.SpringHeight = 64;
        P.StarWidth = 28;
        P.StarHeight = 28;
        P.MonsterWidth = 48;
        P.MonsterHeight = 80;
        P.MonsterSpeed = 1;
        // 236 = 300 - 64.
        P.MonsterY = 236;
    }
    S.Fires[4].Alive = true;
    S.Fires[4].X = 100;
    S.Fires[4].Y = 400;
    // 1 - 0.5^4, the scene alpha at half a second.
    const float Scene = 1.0f - 0.0625f;
    const std::vector<TQuad> Quads = Draw(S);
    // Cloud2 is the cloud at index 2, using texture 2 % 3; its alpha is its own 0.5 times the
    // scene.
    const struct {
        const char* Resource;
        float Alpha;
    } Layers[] = {
        {"Background", Scene},       {"Cloud2", 0.5f * Scene},     {"Spring", Scene},      {"Star", Scene},
        {"MonsterWalk", Scene},      {"MonsterDie", Scene},        {"SolidAsleep", Scene}, {"SolidAwake", Scene},
        {"ImperviousNormal", Scene}, {"ImperviousTouched", Scene}, {"Floor", Scene},       {"Shot", Scene},
    };
    for (const auto& Layer : Layers) {
        SCOPED_TRACE(Layer.Resource);
        const std::vector<TQuad> Drawn = Of(Quads, Layer.Resource);
        ASSERT_FALSE(Drawn.empty());
        for (const TQuad& Q : Drawn)
            EXPECT_NEAR(Q.A, Layer.Alpha, 1e-6);
    }
}

TEST_F(DrawTest, ShotsAreDrawnAtTheLargestFrameSizeAndPublishTheirMaps) {
    TState S = MakeState(gsInGame, 150); // phase 1.5 wraps to the second frame
    S.Fires[0].Alive = true;
    S.Fires[0].X = 40;
    S.Fires[0].Y = 300;
    S.Fires[5].Alive = true;
    S.Fires[5].X = 260;
    S.Fires[5].Y = 120;
    // Cleared so the check sees only maps published by this draw.
    for (TFire& F : CurrentState.Fires)
        F.CollisionMap = nullptr;
    const std::vector<TQuad> Shots = Of(Draw(S), "Shot");
    ASSERT_EQ(Shots.size(), 2u);
    // Drawn at 8 by 10, the size of the larger of the two frames (6 by 6 and 8 by 10).
    EXPECT_RECT(Shots[0], 40, 300, 8, 10);
    EXPECT_RECT(Shots[1], 260, 120, 8, 10);
    EXPECT_EQ(Shots[0].Frame(), 1);
    // Both live shots publish frame 1's unmirrored map; shot 1, not alive, stays null.
    const PCollisionMap Map = &ShotAnimation->Frames[1]->CollisionMaps[0];
    EXPECT_EQ(LoadCollisionMap(CurrentState.Fires[0].CollisionMap), Map);
    EXPECT_EQ(LoadCollisionMap(CurrentState.Fires[5].CollisionMap), Map);
    EXPECT_EQ(LoadCollisionMap(CurrentState.Fires[1].CollisionMap), nullptr);
}

// The floor's top sits at 750 plus Climbed plus DyingScroll, and it is drawn only while that stays
// above the 800 bottom. A sum of 49.5 gives 799.5 and draws; 50 gives 800 and does not.
TEST_F(DrawTest, FloorShowsOnlyNearTheBottom) {
    struct TCase {
        float Climbed, DyingScroll;
        bool Drawn;
    } Cases[] = {{0, 0, true}, {30, 19.5f, true}, {50, 0, false}, {20, 30, false}, {400, 0, false}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::to_string(Case.Climbed) + " + " + std::to_string(Case.DyingScroll));
        TState S = MakeState(gsInGame, 100);
        S.Player.Climbed = Case.Climbed;
        S.Player.DyingScroll = Case.DyingScroll;
        const std::vector<TQuad> Floor = Of(Draw(S), "Floor");
        ASSERT_EQ(Floor.size(), Case.Drawn ? 1u : 0u);
        if (Case.Drawn)
            EXPECT_RECT(Floor[0], 0, 750 + Case.Climbed + Case.DyingScroll, 512, 64);
    }
}

TEST_F(DrawTest, ScoreLineGlyphsInPlay) {
    TState S = MakeState(gsInGame, 100);
    S.Player.Score = 1907;
    S.Player.Stars = 12;
    const std::vector<TQuad> Quads = Draw(S);
    const std::vector<TQuad> Glyphs = Of(Quads, "Font");
    // "Score: " starts at X 10, the score at 72, "Stars: " at 180 and the count at 242, all 24
    // units high on row 10 in opaque black.
    std::vector<TGlyph> Expected = TextGlyphs("Score: ", 10, 24);
    for (const auto& Part : {NumberGlyphs(1907, 72, 24), TextGlyphs("Stars: ", 180, 24), NumberGlyphs(12, 242, 24)})
        Expected.insert(Expected.end(), Part.begin(), Part.end());
    const float Black[4] = {0, 0, 0, 1};
    ExpectGlyphs(Glyphs, 0, Expected, 10, 24, Black, "score line");
    EXPECT_EQ(Glyphs.size(), Expected.size());
    // Only in play.
    for (int32_t Screen : {gsTitle, gsPreStart, gsPostGame})
        EXPECT_TRUE(Of(Draw(MakeState(Screen, 30000)), "Font").empty()) << Screen;
}

TEST_F(DrawTest, BitmapNumbers) {
    // Both int64 limits are included. The minimum has no positive counterpart, and its expected
    // text comes from std::to_string: the sign and all 19 digits.
    const int64_t Numbers[] = {
        0, -12, 105, 7, -1000000, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    const float Colour[4] = {0.25f, 0.5f, 0.75f, 0.625f};
    for (int64_t N : Numbers) {
        SCOPED_TRACE(std::to_string(N));
        Recorder.Clear();
        // Reset for each number, as in Draw.
        BoundTextureName = -1;
        DrawBitmapNumber(33, 44, N, Colour[0], Colour[1], Colour[2], Colour[3], 40);
        const std::vector<TQuad> Drawn = Quads();
        const std::vector<TGlyph> Expected = NumberGlyphs(N, 33, 40);
        EXPECT_EQ(Drawn.size(), Expected.size());
        ExpectGlyphs(Drawn, 0, Expected, 44, 40, Colour, std::to_string(N));
    }
    Recorder.Clear();
    BoundTextureName = -1;
    // Byte 0xff is laid out as character 255 from cell (480, 480), so characters are read
    // unsigned.
    DrawBitmapText("A\xff", 5, 6, 1, 1, 1, 1, 16);
    const float White[4] = {1, 1, 1, 1};
    ExpectGlyphs(Quads(), 0, TextGlyphs("A\xff", 5, 16), 6, 16, White, "text");
}

// The meter moves toward 1000 / Ms frames per second by the fraction 1 - k^Ms, with k =
// 0.99900048971. From 0 at 16 ms the target is 62.5 and the fraction about 0.016, which gives
// about 0.99, rounded to 1.
TEST_F(DrawTest, FrameRateMeterSmoothsTheFrameTimes) {
    FrameRate = 0;
    FrameRateRounded = 0;
    Draw(MakeState(gsInGame, 100), 16);
    float Expected = static_cast<float>(62.5L * (1.0L - std::pow(0.99900048971L, 16.0L)));
    EXPECT_NEAR(FrameRate, Expected, 1e-5);
    EXPECT_EQ(FrameRateRounded, static_cast<int32_t>(std::lrint(Expected)));

    // No time passed: the meter stays.
    Draw(MakeState(gsInGame, 110), 0);
    EXPECT_EQ(FrameRate, Expected);
    // A negative elapsed time also leaves the meter where it was.
    Draw(MakeState(gsInGame, 120), -5);
    EXPECT_EQ(FrameRate, Expected);

    // A long pause counts as one second.
    Draw(MakeState(gsInGame, 130), 60000);
    // Capped at 1000 ms, the target is 1 per second and the fraction is 1 - k^1000.
    Expected += (1.0f - Expected) * static_cast<float>(1.0L - std::pow(0.99900048971L, 1000.0L));
    EXPECT_NEAR(FrameRate, Expected, 1e-5);

    // Steady frames settle on their rate.
    for (int I = 0; I < 30; ++I)
        Draw(MakeState(gsInGame, 140 + I), 500);
    // Each 500 ms frame closes about 39 % of the gap to 2, and thirty of them leave far less than
    // 1e-4.
    EXPECT_NEAR(FrameRate, 2.0f, 1e-4);
    EXPECT_EQ(FrameRateRounded, 2);
}

} // namespace
