/*
 * Loads every texture and animation, renders the title text and prepares the title screen at
 * start-up, then moves textures to and from the GPU. InitGameCore clears the shared game state,
 * calls LoadResources, creates the vector canvas and its font, renders the title text into a
 * texture and enters the title screen. SetScreenSize picks the title image that best fits the
 * screen's shape, rebuilds the texture shader and buffers, and marks every texture dirty so that
 * UploadTextures sends it again. UnloadTextures drops the GPU copies, and DoneGameCore deletes
 * everything and leaves each global null. Each of these entry points logs an EPlimboError instead
 * of passing it on.
 */
#include "game/GameInit.h"

#include "canvas/KelvoVectorCanvasFont.h"
#include "data/DataManager.h"
#include "game/GameResources.h"
#include "game/GameSounds.h"
#include "game/GameState.h"
#include "game/GameWorld.h"
#include "render/RenderBase.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

// Starts at -1, which matches no table index, so the first SetScreenSize always loads a title
// image.
int32_t TitleResolutionIndex = -1;

namespace {
constexpr int32_t kBlankSide = 512;
constexpr int MaxAnimationFrames = 256;

// A texture of the given size built without pixel data. Every failed load gets one, so the drawing
// code always has a real object with a usable size.
TTexture* BlankTexture(int32_t Width, int32_t Height, bool BuildCollision) {
    return new TTexture(nullptr, Width, Height, tfRGBA8888, true, false, BuildCollision);
}

// An image that is missing or does not decode both give the blank, so no empty texture is ever stored.
TTexture* LoadTextureOrBlank(const char* Name, bool BuildCollision, int32_t BlankWidth = kBlankSide,
                             int32_t BlankHeight = kBlankSide) {
    void* data = nullptr;
    uint32_t size = 0;
    TTexture* texture = nullptr;
    if (GetDataFile(Name, data, size)) {
        texture = LoadPNGTexture(data, size, true, false, BuildCollision);
        std::free(data);
    }
    return texture ? texture : BlankTexture(BlankWidth, BlankHeight, BuildCollision);
}

// Frames are numbered from 1; loading stops at the first frame that is missing or does not decode.
TAnimation* LoadAnimation(const std::string& Folder) {
    auto* animation = new TAnimation();
    // The cap of 256 frames keeps the loop finite. An animation whose folder has no "1.png" comes
    // back with no frames, not as null.
    for (int n = 1; n <= MaxAnimationFrames; ++n) {
        void* data = nullptr;
        uint32_t size = 0;
        if (!GetDataFile(Folder + std::to_string(n) + ".png", data, size))
            break;
        // Animation frames always build collision data, because the world code takes its maps from
        // them.
        TTexture* frame = LoadPNGTexture(data, size, true, false, true);
        std::free(data);
        if (!frame)
            break;
        animation->Add(frame);
    }
    return animation;
}

void LoadFontCharWidths() {
    // Cleared first, so a missing file leaves every width at zero.
    std::memset(FontCharWidths, 0, sizeof FontCharWidths);
    void* data = nullptr;
    uint32_t size = 0;
    if (!GetDataFile("fonts/vera.dat", data, size))
        return;
    // A short file leaves the remaining bytes at zero instead of reading past its end.
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The file holds 256 little-endian 16-bit widths, two bytes each. Even bytes fill the low half
    // and odd bytes the high half, so bytes 0x07, 0x01 give width 0x0107 for character 0.
    for (uint32_t i = 0; i < 512 && i < size; ++i)
        FontCharWidths[i / 2] = static_cast<uint16_t>(FontCharWidths[i / 2] | (bytes[i] << (8 * (i % 2))));
    std::free(data);
}

// Lists every stored texture and skips the null ones, so it is safe to call before loading
// finishes or after DoneGameCore.
template <typename F> void ForEachTexture(F Action) {
    for (TTexture* t :
         {TitleTextTexture, TitleTexture, FontTexture, SolidAsleepTexture, SolidAwakeTexture, ImperviousNormalTexture,
          ImperviousTouchedTexture, SpringTexture, BackgroundTexture, FloorTexture, PreStartTexture, PostGameTexture,
          StartTexture, CloudTextures[0], CloudTextures[1], CloudTextures[2]})
        if (t)
            Action(t);
}

template <typename F> void ForEachAnimation(F Action) {
    for (TAnimation* a : {PlayerUpAnimation, PlayerDownAnimation, PlayerTransitionAnimation, PlayerDieAnimation,
                          MonsterWalkAnimation, MonsterDieAnimation, StarAnimation, ShotAnimation})
        if (a)
            Action(a);
}

// Leaves the pointer null, so the ForEach helpers skip it and a second free does nothing.
template <typename T> void FreeAndClear(T*& Object) {
    delete Object;
    Object = nullptr;
}

constexpr int32_t kTitleTextWidth = 256, kTitleTextHeight = 64;
// Four bytes for each pixel, 256 × 64 × 4 = 65536 bytes.
constexpr size_t kTitleTextBytes = size_t(kTitleTextWidth) * kTitleTextHeight * 4;
constexpr std::u16string_view kTitleText = u"TOUCH TO START";

// Puts the canvas back to filled drawing with square caps and miter joins. Call it after each
// SetSize, before drawing.
void ApplyCanvasSettings(TKelvoVectorCanvas& Canvas) {
    Canvas.SetLineCapMode(kvclcmSQUARE);
    Canvas.SetLineJoinMode(kvcljmMITER);
    Canvas.SetLineInnerJoinMode(kvclijmMITER);
    Canvas.SetStyleMode(kvcsmFILL);
    Canvas.SetWinding(true);
    Canvas.CustomColorHook = nullptr;
    Canvas.SetHandleUDD(false);
}

// An empty font measures and draws nothing, so a missing or broken font file still gives the transparent block.
void LoadVectorCanvasFont() {
    VectorCanvasFont = new TKelvoVectorCanvasFont();
    void* data = nullptr;
    uint32_t size = 0;
    if (!GetDataFile("fonts/vera.ttf", data, size))
        return;
    // LoadTrueType takes a signed 32-bit size, so a larger file is skipped and the font stays
    // empty.
    if (size <= uint32_t(INT32_MAX))
        VectorCanvasFont->LoadTrueType(data, int32_t(size), 3, 1, 0x409, 0);
    std::free(data);
}

// Measures the text in the font's own units, then halves the width and height so that the text is
// centred on the point (32768, 8192).
void DrawTitleText(uint32_t Color) {
    TKelvoVectorCanvasFont& font = *VectorCanvasFont;
    VectorCanvas->SetColor(Color);
    font.Style = kvcfsBOLD;
    font.Size = -30;
    const uint32_t height = uint32_t(font.TextHeight(kTitleText)), width = uint32_t(font.TextWidth(kTitleText));
    font.DrawText(VectorCanvas, int32_t(32768 - (width >> 1)), int32_t(8192 - (height >> 1)), kTitleText, 0, false, 2,
                  32);
    VectorCanvas->Render();
}

// Pale text with a one-pixel black outline. The texture takes the canvas's 0xAARRGGBB words byte for byte, as
// they lie in memory.
TTexture* RenderTitleText() {
    VectorCanvas->SetSize(kTitleTextWidth, kTitleTextHeight, kvcrmCOLORINTENSITY);
    // calloc gives a zeroed block. Copying it into the canvas below clears the canvas to fully
    // transparent before drawing.
    std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::calloc(kTitleTextBytes, 1)),
                                                         &std::free);
    // calloc only returns null on failure, so this turns that into the same error that new would
    // throw.
    if (!block)
        throw std::bad_alloc();
    ApplyCanvasSettings(*VectorCanvas);
    std::memcpy(VectorCanvas->Buffer, block.get(), kTitleTextBytes);

    // First pass fills the letters in the pale colour. The second pass strokes the same outlines
    // in black, in line mode with width 256, which draws the outline around the fill.
    DrawTitleText(0xFFEEDDAA);
    VectorCanvas->SetStyleMode(kvcsmLINE);
    VectorCanvas->SetLineWidth(256);
    VectorCanvas->SetWinding(true);
    VectorCanvas->CustomColorHook = nullptr;
    VectorCanvas->SetHandleUDD(false);
    DrawTitleText(0xFF000000);

    // The finished pixels go back into the zeroed block, which the texture then takes over.
    std::memcpy(block.get(), VectorCanvas->Buffer, kTitleTextBytes);
    auto* texture = new TTexture(block.get(), kTitleTextWidth, kTitleTextHeight, tfRGBA8888, true, false, false);
    // Released only after the constructor returns, so if it throws, the unique_ptr still frees the
    // block.
    block.release(); // the texture owns it now
    return texture;
}
} // namespace

void LoadResources() {
    // Sounds come first. The textures below use fixed data paths, and a file that is missing gives
    // a blank texture, not an error.
    InitGameSounds();

    FontTexture = LoadTextureOrBlank("fonts/vera.png", false);
    // The widths come from a separate file beside the font image, so the text pen can advance by
    // each character's width.
    LoadFontCharWidths();
    SolidAsleepTexture = LoadTextureOrBlank("graphics/platforms/solid/asleep.png", true);
    SolidAwakeTexture = LoadTextureOrBlank("graphics/platforms/solid/awake.png", true);
    ImperviousNormalTexture = LoadTextureOrBlank("graphics/platforms/impervious/normal.png", true);
    ImperviousTouchedTexture = LoadTextureOrBlank("graphics/platforms/impervious/touched.png", true);
    SpringTexture = LoadTextureOrBlank("graphics/spring/1.png", true);
    BackgroundTexture = LoadTextureOrBlank("graphics/backgrounds/1.png", false);
    FloorTexture = LoadTextureOrBlank("graphics/floor/front/1.png", false);
    PreStartTexture = LoadTextureOrBlank("prestartscreen/prestartscreen.png", false);
    PostGameTexture = LoadTextureOrBlank("postgamescreen/postgamescreen.png", false);
    StartTexture = LoadTextureOrBlank("titlescreens/start.png", false, 128, 256);
    for (int n = 0; n < 3; ++n)
        CloudTextures[n] = LoadTextureOrBlank(("graphics/clouds/" + std::to_string(n + 1) + ".png").c_str(), false);

    PlayerUpAnimation = LoadAnimation("graphics/player/up/");
    PlayerDownAnimation = LoadAnimation("graphics/player/down/");
    PlayerTransitionAnimation = LoadAnimation("graphics/player/transition/");
    PlayerDieAnimation = LoadAnimation("graphics/player/die/");
    MonsterWalkAnimation = LoadAnimation("graphics/monster/walk/");
    MonsterDieAnimation = LoadAnimation("graphics/monster/die/");
    StarAnimation = LoadAnimation("graphics/star/");
    ShotAnimation = LoadAnimation("graphics/star/");
}

void InitGameCore() {
    // Reset before the try block, so even a failed init leaves no title image marked as loaded.
    TitleResolutionIndex = -1;
    try {
        FrameDrawn = false;
        ReseedGameRandom();
        RenderStateWriteIndex = 0;
        RenderStateLatest = 0;
        RenderStateLatestLock = 0;
        // The whole state and every render snapshot are zeroed before loading. Valid stays 0 so
        // nothing reads a half-built snapshot.
        std::memset(static_cast<void*>(&CurrentState), 0, sizeof CurrentState);
        std::memset(static_cast<void*>(RenderStates), 0, sizeof RenderStates);
        std::memset(RenderStateLocks, 0, sizeof RenderStateLocks);
        CurrentState.Valid = 0;
        // No music is wanted while loading. The track is switched to 0 only at the end of a load
        // that succeeds.
        CurrentState.WantedMusicTrack = -1;
        CurrentState.CurrentMusicTrack = -1;

        LoadResources();

        // The canvas and font must exist before RenderTitleText, which draws with both.
        VectorCanvas = new TKelvoVectorCanvas();
        VectorCanvas->SetSize(512, 512, kvcrmCOLORINTENSITY);
        ApplyCanvasSettings(*VectorCanvas);
        LoadVectorCanvasFont();

        // With a margin of 72, the derived values are 144, a cycle of 944 and a recycle line at
        // 872.
        PlatformMargin = 72;
        PlatformDoubleMargin = 2 * PlatformMargin;
        PlatformCycleHeight = PlatformDoubleMargin + 800;
        PlatformRecycleY = PlatformMargin + 800;

        TitleTextTexture = RenderTitleText();
        TitleTexture = BlankTexture(kBlankSide, kBlankSide, false);

        // EnterTitle runs after the platform spacing is set and the textures exist.
        EnterTitle();

        LogicAccumulator = 0.0f;
        CurrentState.WantedMusicTrack = 0;
        MusicStarted = false;
        TexturesNeedUpload = true;
    } catch (const EPlimboError& error) {
        DebugLog(error.what());
    }
}

bool SetScreenSize(int32_t Width, int32_t Height, std::string* Failure) {
    try {
        FrameDrawn = false;
        DebugLog("Setting screen width and height...");
        ScreenWidth = Width;
        ScreenHeight = Height;

        DebugLog("Finding best resolution...");
        // Picks the Resolutions entry whose width-to-height ratio is closest to the screen's. A
        // 1920×1080 screen has a ratio of about 1.778. The test is a strict "<", so the first of
        // two equally close entries wins.
        float ratio = static_cast<float>(static_cast<double>(Width) / static_cast<double>(Height));
        int32_t best = 0;
        float bestDiff = 1e10f;
        for (int32_t i = 0; i < static_cast<int32_t>(std::size(Resolutions)); ++i) {
            double entry = static_cast<double>(Resolutions[i].Width) / static_cast<double>(Resolutions[i].Height);
            float d = static_cast<float>(std::fabs(entry - static_cast<double>(ratio)));
            if (d < bestDiff) {
                best = i;
                bestDiff = d;
            }
        }
        // The title image is reloaded only when the best entry changes, so a resize to the same
        // shape keeps the current texture.
        if (best != TitleResolutionIndex) {
            DebugLog("Loading title screen texture for the best found resolution...");
            TitleResolutionIndex = best;
            FreeAndClear(TitleTexture);
            std::string name = "titlescreens/" + std::to_string(Resolutions[best].Width) + "x" +
                               std::to_string(Resolutions[best].Height) + ".png";
            TitleTexture = LoadTextureOrBlank(name.c_str(), false);
        }

        // The shader and buffers are rebuilt on every call, because after a context change the old
        // GPU objects cannot be used.
        DebugLog("Unloading texture shader...");
        FreeTextureShader();
        DebugLog("Unloading texture VBO buffers...");
        FreeTextureBuffers();
        DebugLog("Compiling texture shader...");
        CreateTextureShader();
        DebugLog("Loading texture VBO buffers...");
        CreateTextureBuffers();

        DebugLog("Setting textures dirty...");
        // Marked dirty and not uploaded here. The next UploadTextures sends them, and
        // TexturesNeedUpload asks for that call.
        ForEachTexture([](TTexture* t) { t->Dirty = true; });
        ForEachAnimation([](TAnimation* a) { a->DirtyAll(); });

        DebugLog("Reset delta  ...");
        LogicAccumulator = 0.0f;
        TexturesNeedUpload = true;
        return true;
    } catch (const EPlimboError& error) {
        DebugLog(error.what());
        if (Failure)
            *Failure = error.what();
        return false;
    }
}

void UploadTextures() {
    try {
        ForEachTexture([](TTexture* t) { t->Upload(); });
        ForEachAnimation([](TAnimation* a) { a->UploadAll(); });
        // Cleared only if every upload returns. After a thrown error, the flag stays set and the
        // next caller tries again.
        TexturesNeedUpload = false;
    } catch (const EPlimboError& error) {
        DebugLog(error.what());
    }
}

void UnloadTextures() {
    try {
        ForEachTexture([](TTexture* t) { t->Unload(); });
        ForEachAnimation([](TAnimation* a) { a->UnloadAll(); });
        FreeTextureShader();
        FreeTextureBuffers();
        // Cleared here, so nothing re-uploads until SetScreenSize sets the flag again.
        TexturesNeedUpload = false;
    } catch (const EPlimboError& error) {
        DebugLog(error.what());
    }
}

void DoneGameCore() {
    try {
        FreeAndClear(TitleTextTexture);
        FreeAndClear(TitleTexture);
        FreeAndClear(FontTexture);
        FreeAndClear(SolidAsleepTexture);
        FreeAndClear(SolidAwakeTexture);
        FreeAndClear(ImperviousNormalTexture);
        FreeAndClear(ImperviousTouchedTexture);
        FreeAndClear(SpringTexture);
        FreeAndClear(BackgroundTexture);
        FreeAndClear(FloorTexture);
        FreeAndClear(PreStartTexture);
        FreeAndClear(PostGameTexture);
        FreeAndClear(StartTexture);
        for (TTexture*& cloud : CloudTextures)
            FreeAndClear(cloud);
        // The canvas and font are deleted along with the textures, since nothing needs them after
        // start-up.
        FreeAndClear(VectorCanvas);
        FreeAndClear(VectorCanvasFont);
        FreeAndClear(PlayerUpAnimation);
        FreeAndClear(PlayerDownAnimation);
        FreeAndClear(PlayerTransitionAnimation);
        FreeAndClear(PlayerDieAnimation);
        FreeAndClear(MonsterWalkAnimation);
        FreeAndClear(MonsterDieAnimation);
        FreeAndClear(StarAnimation);
        FreeAndClear(ShotAnimation);
        // Freed last, after every texture has been deleted.
        FreeTextureShader();
        FreeTextureBuffers();
    } catch (const EPlimboError& error) {
        DebugLog(error.what());
    }
}
