// Resource loading, the title screen at start-up, the screen size and the texture uploads, against test archives
// packed by the real archive builder and a recording GL stand-in.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "canvas/KelvoVectorCanvasFont.h"
#include "data/DataManager.h"
#include "game/GameCore.h"
#include "game/GameInit.h"
#include "game/GameSounds.h"
#include "game/LogicStep.h"
#include "render/RenderBase.h"
#include "sound/KelvoSoundSystem.h"
#include "tests/canvas/FontFiles.h"
#include "tests/codec/DeflateWriter.h"
#include "tests/render/GLRecorder.h"
#include "tests/sound/WavBuilder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Names the game asks the archive for, while Recording is set.
bool Recording = false;
// Filled by the wrap below only while Recording is true; the fixture's SetUp clears it and turns
// recording on.
std::vector<std::string> Requested;

// Debug messages captured in order through DebugLogHook, so tests can compare exact sequences.
std::vector<std::string> DebugLines;
void CaptureDebug(const std::string& Message) {
    DebugLines.push_back(Message);
}

} // namespace

// The link step routes the game's archive look-ups through this recorder (see tests/game/CMakeLists.txt).
extern "C" bool __real__Z11GetDataFileSt17basic_string_viewIcSt11char_traitsIcEERPvRj(std::string_view Name,
                                                                                      void*& Data, uint32_t& Size);
// Records the name while recording is on, then always forwards the same arguments to the real
// look-up and returns its result, so loading behaves as it would without the wrap.
extern "C" bool __wrap__Z11GetDataFileSt17basic_string_viewIcSt11char_traitsIcEERPvRj(std::string_view Name,
                                                                                      void*& Data, uint32_t& Size) {
    if (Recording)
        Requested.emplace_back(Name);
    return __real__Z11GetDataFileSt17basic_string_viewIcSt11char_traitsIcEERPvRj(Name, Data, Size);
}

namespace {

// Reads a whole file. A file that cannot be opened gives an empty vector, which Asset reports as a
// test failure.
Bytes ReadBytes(const fs::path& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

fs::path AssetPath(const std::string& Name) {
    return fs::path(PLIMBO_SOURCE_DIR) / "assets" / Name;
}

Bytes Asset(const std::string& Name) {
    Bytes Data = ReadBytes(AssetPath(Name));
    EXPECT_FALSE(Data.empty()) << Name;
    return Data;
}

// Width and height from a PNG's header, read independently of the decoder under test.
std::pair<int32_t, int32_t> PngSize(const Bytes& Png) {
    // Big-endian 32-bit read. In a PNG, width is at byte 16 and height at byte 20, after the
    // 8-byte signature and the IHDR chunk's length and type. Inputs shorter than 24 bytes give
    // (-1, -1).
    auto U32 = [&](size_t At) {
        return static_cast<int32_t>((Png[At] << 24) | (Png[At + 1] << 16) | (Png[At + 2] << 8) | Png[At + 3]);
    };
    return Png.size() >= 24 ? std::make_pair(U32(16), U32(20)) : std::make_pair(-1, -1);
}

using TFiles = std::map<std::string, Bytes>;

// Packs the files with the program's own archive builder and gives the scrambled blob.
Bytes PackArchive(const TFiles& Files) {
    // mkdtemp rewrites the trailing X characters in place, so the template must be a writable
    // array and not a literal.
    char Template[] = "/tmp/plimbo-resources-XXXXXX";
    const char* Made = mkdtemp(Template);
    if (!Made) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    const fs::path Dir(Made);
    const fs::path Folder = Dir / "assets";
    fs::create_directories(Folder);
    for (const auto& [Name, Content] : Files) {
        const fs::path Path = Folder / Name;
        fs::create_directories(Path.parent_path());
        std::ofstream Out(Path, std::ios::binary);
        Out.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
    }
    const fs::path Blob = Dir / "archive.blob";
    // The tool's console output is discarded; only its exit status is checked below.
    const std::string Command = std::string("'") + PLIMBO_ARCHIVE_TOOL + "' --output '" + Blob.string() +
                                "' --folder '" + Folder.string() + "' >/dev/null";
    const int Status = std::system(Command.c_str());
    // Both a normal exit and a zero status are required, so a tool killed by a signal also fails.
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Command;
    Bytes Result = ReadBytes(Blob);
    // The error_code overload keeps cleanup from throwing if the directory cannot be removed.
    std::error_code Ignored;
    fs::remove_all(Dir, Ignored);
    return Result;
}

// Every image and data file of the real assets (music and sounds are not part of this loading).
const TFiles& RealAssets() {
    // Built once on first use as a function-local static and shared by every test. Keys are paths
    // relative to assets with forward slashes, the form the archive look-ups use.
    static const TFiles Files = [] {
        TFiles Result;
        const fs::path Root = fs::path(PLIMBO_SOURCE_DIR) / "assets";
        for (const auto& Entry : fs::recursive_directory_iterator(Root)) {
            const std::string Ext = Entry.path().extension().string();
            if (Entry.is_regular_file() && (Ext == ".png" || Ext == ".dat"))
                Result[Entry.path().lexically_relative(Root).generic_string()] = ReadBytes(Entry.path());
        }
        return Result;
    }();
    return Files;
}

// Counts 1.png, 2.png and so on up to the first missing number; a folder without 1.png gives 0.
int CountFrames(const std::string& Folder) {
    int N = 0;
    while (RealAssets().count(Folder + std::to_string(N + 1) + ".png"))
        ++N;
    return N;
}

// Describes one fixed texture: the game global it lands in, its asset path, whether it must carry
// collision maps, and the size of the blank made when the file is missing or cannot be decoded.
struct TTextureSlot {
    const char* Name;
    TTexture** Slot;
    const char* File;
    bool Collision;
    int32_t BlankWidth, BlankHeight;
};

// Listed in the order the loader is expected to request the files, which the first test checks.
const TTextureSlot TextureSlots[] = {
    {"Font", &FontTexture, "fonts/vera.png", false, 512, 512},
    {"SolidAsleep", &SolidAsleepTexture, "graphics/platforms/solid/asleep.png", true, 512, 512},
    {"SolidAwake", &SolidAwakeTexture, "graphics/platforms/solid/awake.png", true, 512, 512},
    {"ImperviousNormal", &ImperviousNormalTexture, "graphics/platforms/impervious/normal.png", true, 512, 512},
    {"ImperviousTouched", &ImperviousTouchedTexture, "graphics/platforms/impervious/touched.png", true, 512, 512},
    {"Spring", &SpringTexture, "graphics/spring/1.png", true, 512, 512},
    {"Background", &BackgroundTexture, "graphics/backgrounds/1.png", false, 512, 512},
    {"Floor", &FloorTexture, "graphics/floor/front/1.png", false, 512, 512},
    {"PreStart", &PreStartTexture, "prestartscreen/prestartscreen.png", false, 512, 512},
    {"PostGame", &PostGameTexture, "postgamescreen/postgamescreen.png", false, 512, 512},
    {"Start", &StartTexture, "titlescreens/start.png", false, 128, 256},
    {"Cloud1", &CloudTextures[0], "graphics/clouds/1.png", false, 512, 512},
    {"Cloud2", &CloudTextures[1], "graphics/clouds/2.png", false, 512, 512},
    {"Cloud3", &CloudTextures[2], "graphics/clouds/3.png", false, 512, 512},
};

struct TAnimationSlot {
    const char* Name;
    TAnimation** Slot;
    const char* Folder;
};

// Star and Shot read the same folder, so each of its frames is requested twice.
const TAnimationSlot AnimationSlots[] = {
    {"PlayerUp", &PlayerUpAnimation, "graphics/player/up/"},
    {"PlayerDown", &PlayerDownAnimation, "graphics/player/down/"},
    {"PlayerTransition", &PlayerTransitionAnimation, "graphics/player/transition/"},
    {"PlayerDie", &PlayerDieAnimation, "graphics/player/die/"},
    {"MonsterWalk", &MonsterWalkAnimation, "graphics/monster/walk/"},
    {"MonsterDie", &MonsterDieAnimation, "graphics/monster/die/"},
    {"Star", &StarAnimation, "graphics/star/"},
    {"Shot", &ShotAnimation, "graphics/star/"},
};

// The sixteen textures that the screen size marks dirty and the uploads walk.
std::vector<TTexture*> AllTextures() {
    // The title text and title textures come first, then the 14 table entries, giving 16.
    std::vector<TTexture*> Result = {TitleTextTexture, TitleTexture};
    for (const TTextureSlot& T : TextureSlots)
        Result.push_back(*T.Slot);
    return Result;
}

// Null animations are skipped; every frame of the others is listed.
std::vector<TTexture*> AllFrames() {
    std::vector<TTexture*> Result;
    for (const TAnimationSlot& A : AnimationSlots)
        if (*A.Slot)
            for (int32_t I = 0; I < (*A.Slot)->Count; ++I)
                Result.push_back((*A.Slot)->Frames[static_cast<size_t>(I)]);
    return Result;
}

// A blank is a zero-filled RGBA image of the given size, with linear filtering and no repeat.
// Collision states whether both collision trees are built for it anyway.
void ExpectBlank(const TTexture* T, int32_t Width, int32_t Height, bool Collision, const std::string& What) {
    ASSERT_NE(T, nullptr) << What;
    EXPECT_EQ(T->Width, Width) << What;
    EXPECT_EQ(T->Height, Height) << What;
    EXPECT_EQ(T->Format, tfRGBA8888) << What;
    EXPECT_TRUE(T->Linear) << What;
    EXPECT_FALSE(T->RepeatWrap) << What;
    ASSERT_NE(T->Pixels, nullptr) << What;
    // Four bytes per pixel; every one of them must be zero.
    const size_t Count = static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4;
    EXPECT_EQ(std::count(T->Pixels, T->Pixels + Count, 0), static_cast<std::ptrdiff_t>(Count)) << What;
    EXPECT_EQ(T->CollisionMaps[0].Root != nullptr, Collision) << What;
    EXPECT_EQ(T->CollisionMaps[1].Root != nullptr, Collision) << What;
}

class ResourcesTest : public ::testing::Test {
protected:
    // Each test starts with a fresh data manager, empty logs and request recording switched on.
    void SetUp() override {
        DebugLines.clear();
        Requested.clear();
        Recording = true;
        DebugLogHook = CaptureDebug;
        InitializeDataManager();
    }

    // Game resources are freed before the data manager is finalised. The title index is reset so
    // no choice of title image carries into the next test.
    void TearDown() override {
        DoneGameCore();
        Recording = false;
        DebugLogHook = nullptr;
        FinalizeDataManager();
        TitleResolutionIndex = -1;
    }

    // Loads a blob into an exactly sized heap block, so a read past it shows under ASan.
    void Mount(const Bytes& Scrambled) {
        // A zero-length blob still gets a one-byte block, so the pointer passed on is valid; only
        // Size bytes are used.
        Size = Scrambled.size();
        Blob.reset(new uint8_t[Size ? Size : 1]);
        std::memcpy(Blob.get(), Scrambled.data(), Size);
        // The data manager is reinitialised on every mount, so a test can mount several archives
        // in turn, as the character-width test does.
        InitializeDataManager();
        InitDataFiles(Blob.get(), Size);
    }

    void Mount(const TFiles& Files) { Mount(PackArchive(Files)); }

    // The real assets, packed once for the whole suite.
    void MountRealAssets() {
        // Packed on the first call and reused by every later test in the suite.
        static const Bytes Packed = PackArchive(RealAssets());
        Mount(Packed);
    }

    // Drops names that start with music/ or sounds/, keeping the rest in request order.
    std::vector<std::string> RequestedImages() const {
        std::vector<std::string> Result;
        for (const std::string& Name : Requested)
            if (Name.rfind("music/", 0) != 0 && Name.rfind("sounds/", 0) != 0)
                Result.push_back(Name);
        return Result;
    }

    TGLRecorder Recorder; // lives longer than every texture, which unload through it
    // Holds the mounted bytes for as long as the data manager reads from them.
    std::unique_ptr<uint8_t[]> Blob;
    size_t Size = 0;
};

TEST_F(ResourcesTest, RealAssetsLoadInTableOrderWithTheirCollisionChoice) {
    MountRealAssets();
    LoadResources();

    // Expected order: the font image and its width table, the other fixed textures in table order,
    // then each animation's frames plus the one missing number that ends it.
    std::vector<std::string> Expected;
    Expected.push_back("fonts/vera.png");
    Expected.push_back("fonts/vera.dat");
    for (const TTextureSlot& T : TextureSlots)
        if (std::string_view(T.File) != "fonts/vera.png")
            Expected.push_back(T.File);
    for (const TAnimationSlot& A : AnimationSlots) {
        const int Frames = CountFrames(A.Folder);
        ASSERT_GT(Frames, 0) << A.Folder;
        // Each frame is asked for once, and the first missing number ends the animation.
        for (int N = 1; N <= Frames + 1; ++N)
            Expected.push_back(A.Folder + std::to_string(N) + ".png");
    }
    EXPECT_EQ(RequestedImages(), Expected);

    for (const TTextureSlot& T : TextureSlots) {
        SCOPED_TRACE(T.Name);
        ASSERT_NE(*T.Slot, nullptr);
        // Sizes are read from the asset's own header, so the decoder is checked against an
        // independent source.
        const auto [W, H] = PngSize(RealAssets().at(T.File));
        EXPECT_EQ((*T.Slot)->Width, W);
        EXPECT_EQ((*T.Slot)->Height, H);
        EXPECT_TRUE((*T.Slot)->Linear);
        EXPECT_FALSE((*T.Slot)->RepeatWrap);
        EXPECT_EQ((*T.Slot)->CollisionMaps[0].Root != nullptr, T.Collision);
    }
    for (const TAnimationSlot& A : AnimationSlots) {
        SCOPED_TRACE(A.Name);
        TAnimation* Animation = *A.Slot;
        ASSERT_NE(Animation, nullptr);
        ASSERT_EQ(Animation->Count, CountFrames(A.Folder));
        int32_t MaxW = 0, MaxH = 0;
        for (int32_t I = 0; I < Animation->Count; ++I) {
            const TTexture* Frame = Animation->Frames[static_cast<size_t>(I)];
            const auto [W, H] = PngSize(RealAssets().at(A.Folder + std::to_string(I + 1) + ".png"));
            EXPECT_EQ(Frame->Width, W) << "frame " << I + 1;
            EXPECT_EQ(Frame->Height, H) << "frame " << I + 1;
            EXPECT_NE(Frame->CollisionMaps[0].Root, nullptr) << "frame " << I + 1;
            EXPECT_NE(Frame->CollisionMaps[1].Root, nullptr) << "frame " << I + 1;
            MaxW = std::max(MaxW, W);
            MaxH = std::max(MaxH, H);
        }
        EXPECT_EQ(Animation->MaxWidth, MaxW);
        EXPECT_EQ(Animation->MaxHeight, MaxH);
    }
    // Stars and shots share their images but not their objects: each keeps its own current frame.
    EXPECT_NE(StarAnimation, ShotAnimation);
    EXPECT_NE(StarAnimation->Frames[0], ShotAnimation->Frames[0]);

    const Bytes Widths = RealAssets().at("fonts/vera.dat");
    ASSERT_GE(Widths.size(), 512u);
    // Widths are 16-bit little-endian pairs: character C takes bytes 2C and 2C + 1 of the .dat
    // file.
    for (int C = 0; C < 256; ++C)
        ASSERT_EQ(FontCharWidths[C], Widths[2 * C] | (Widths[2 * C + 1] << 8)) << "character " << C;
}

TEST_F(ResourcesTest, MissingFilesGiveZeroFilledBlanksAndEmptyAnimations) {
    // Only the spring is there; everything else falls back.
    Mount(TFiles{{"graphics/spring/1.png", Asset("graphics/spring/1.png")}});
    // The width table is prefilled with a non-zero pattern, so a loader that left it untouched
    // would fail the zero check below.
    std::memset(FontCharWidths, 0x5A, sizeof FontCharWidths);
    LoadResources();

    for (const TTextureSlot& T : TextureSlots) {
        SCOPED_TRACE(T.Name);
        // The spring is the only real file here, so it alone keeps its true size.
        if (T.Slot == &SpringTexture) {
            const auto [W, H] = PngSize(Asset(T.File));
            ASSERT_NE(SpringTexture, nullptr);
            EXPECT_EQ(SpringTexture->Width, W);
            EXPECT_EQ(SpringTexture->Height, H);
            continue;
        }
        // Every other slot must hold a blank of the table's fallback size, with collision maps
        // exactly where the table asks for them.
        ExpectBlank(*T.Slot, T.BlankWidth, T.BlankHeight, T.Collision, T.Name);
    }
    for (const TAnimationSlot& A : AnimationSlots) {
        ASSERT_NE(*A.Slot, nullptr) << A.Name;
        EXPECT_EQ((*A.Slot)->Count, 0) << A.Name;
        EXPECT_EQ((*A.Slot)->GetCollisionMap(false), nullptr) << A.Name;
    }
    for (int C = 0; C < 256; ++C)
        ASSERT_EQ(FontCharWidths[C], 0) << "character " << C;
}

TEST_F(ResourcesTest, UndecodableImagesAreTreatedLikeMissingOnes) {
    // Starts with the standard PNG signature, so only the bytes after it make decoding fail.
    const Bytes Garbage = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes Truncated = Asset("graphics/platforms/solid/awake.png");
    // A real image cut to half its length.
    Truncated.resize(Truncated.size() / 2);
    TFiles Files = {
        {"fonts/vera.png", Garbage},
        {"graphics/platforms/solid/awake.png", Truncated},
        {"titlescreens/start.png", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
        {"graphics/clouds/2.png", Bytes{}},
    };
    // Frame 3 of the player's jump does not decode: the animation ends before it.
    for (int N : {1, 2, 4})
        Files["graphics/player/up/" + std::to_string(N) + ".png"] = Asset("graphics/player/up/1.png");
    Files["graphics/player/up/3.png"] = Garbage;
    Mount(Files);
    LoadResources();

    ExpectBlank(FontTexture, 512, 512, false, "font");
    ExpectBlank(SolidAwakeTexture, 512, 512, true, "awake platform");
    ExpectBlank(StartTexture, 128, 256, false, "start badge");
    ExpectBlank(CloudTextures[1], 512, 512, false, "cloud 2");
    ASSERT_NE(PlayerUpAnimation, nullptr);
    // Frames 1 and 2 load, and frame 3 fails and ends the animation. Frame 4 is therefore never
    // requested, as the slice of requests below shows.
    EXPECT_EQ(PlayerUpAnimation->Count, 2);
    // Slices the request log from the first player-up frame to the first player-down frame.
    const std::vector<std::string> Up(std::find(Requested.begin(), Requested.end(), "graphics/player/up/1.png"),
                                      std::find(Requested.begin(), Requested.end(), "graphics/player/down/1.png"));
    EXPECT_EQ(Up, (std::vector<std::string>{"graphics/player/up/1.png", "graphics/player/up/2.png",
                                            "graphics/player/up/3.png"}));
}

TEST_F(ResourcesTest, AnimationsStopAtTheFirstGap) {
    TFiles Files;
    // Frames 1 to 5 and 7 exist; 6 is missing.
    for (int N : {1, 2, 3, 4, 5, 7})
        Files["graphics/star/" + std::to_string(N) + ".png"] = Asset("graphics/star/" + std::to_string(N) + ".png");
    Mount(Files);
    LoadResources();

    for (TAnimation* Animation : {StarAnimation, ShotAnimation}) {
        ASSERT_NE(Animation, nullptr);
        EXPECT_EQ(Animation->Count, 5);
    }
    // Frame 7 is never looked at; frame 6 ends each of the two loads.
    EXPECT_EQ(std::count(Requested.begin(), Requested.end(), "graphics/star/6.png"), 2);
    EXPECT_EQ(std::count(Requested.begin(), Requested.end(), "graphics/star/7.png"), 0);
}

TEST_F(ResourcesTest, CharacterWidthsCopyWhatIsThereAndZeroTheRest) {
    struct TCase {
        const char* Name;
        size_t Length;
    } Cases[] = {{"empty", 0}, {"one byte", 1}, {"seven bytes", 7}, {"511 bytes", 511}, {"exact", 512}, {"long", 700}};
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        Bytes Dat(Case.Length);
        for (size_t I = 0; I < Dat.size(); ++I)
            Dat[I] = static_cast<uint8_t>(I * 37 + 11);
        Mount(TFiles{{"fonts/vera.dat", Dat}});
        // Refilled before each load, so bytes beyond the data must be zeroed by the loader and not
        // just left over from the previous case.
        std::memset(FontCharWidths, 0xA5, sizeof FontCharWidths);
        LoadResources();
        // Byte for byte as a copy of the first 512 bytes onto a zeroed table would leave it.
        uint8_t Expected[512] = {};
        std::copy(Dat.begin(), Dat.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(Dat.size(), 512)), Expected);
        for (int C = 0; C < 256; ++C)
            ASSERT_EQ(FontCharWidths[C], Expected[2 * C] | (Expected[2 * C + 1] << 8)) << "character " << C;
        // Frees the loaded resources before the next case loads them again.
        DoneGameCore();
    }
}

TEST_F(ResourcesTest, InitGameCoreLeavesTheTitleScreenReady) {
    MountRealAssets();
    // Every run-time flag, counter and render-state slot gets a value that InitGameCore must
    // overwrite, so each reset can be observed.
    FrameDrawn = true;
    TexturesNeedUpload = false;
    MusicStarted = true;
    LogicAccumulator = 0.25f;
    TitleResolutionIndex = 3;
    RenderStateLatest = 5;
    RenderStateLocks[2] = -1;
    RenderStates[4].Valid = -1;
    InitGameCore();

    EXPECT_EQ(TitleResolutionIndex, -1);
    EXPECT_FALSE(FrameDrawn);
    EXPECT_TRUE(TexturesNeedUpload);
    EXPECT_FALSE(MusicStarted);
    EXPECT_EQ(LogicAccumulator, 0.0f);
    EXPECT_EQ(RenderStateLatest, 0);
    EXPECT_EQ(RenderStateLocks[2], 0);
    EXPECT_EQ(RenderStates[4].Valid, 0);
    EXPECT_EQ(CurrentState.GameState, gsTitle);
    EXPECT_EQ(CurrentState.WantedMusicTrack, 0);
    EXPECT_EQ(CurrentState.CurrentMusicTrack, -1);
    // 944 equals 800 plus the doubled margin, and 872 equals 800 plus one margin.
    EXPECT_EQ(PlatformMargin, 72);
    EXPECT_EQ(PlatformDoubleMargin, 144);
    EXPECT_EQ(PlatformCycleHeight, 944);
    EXPECT_EQ(PlatformRecycleY, 872);
    // Without "fonts/vera.ttf" in the archive the title text is a transparent 256 x 64 image.
    ExpectBlank(TitleTextTexture, 256, 64, false, "title text");
    ExpectBlank(TitleTexture, 512, 512, false, "title before the screen size is known");
    // The title world is set up from the loaded sprites.
    EXPECT_EQ(CurrentState.Player.Width, static_cast<float>(PlayerUpAnimation->MaxWidth));
    EXPECT_EQ(CurrentState.Platforms[0].Width, static_cast<float>(SolidAsleepTexture->Width));
}

// The debug lines of one SetScreenSize call, in order; the third appears only when the title image
// is actually loaded.
const std::vector<std::string> ScreenSizeLines = {"Setting screen width and height...",
                                                  "Finding best resolution...",
                                                  "Loading title screen texture for the best found resolution...",
                                                  "Unloading texture shader...",
                                                  "Unloading texture VBO buffers...",
                                                  "Compiling texture shader...",
                                                  "Loading texture VBO buffers...",
                                                  "Setting textures dirty...",
                                                  "Reset delta  ..."};

std::vector<std::string> WithoutTitleLoad() {
    std::vector<std::string> Lines = ScreenSizeLines;
    // Index 2 is the title-load line.
    Lines.erase(Lines.begin() + 2);
    return Lines;
}

TEST_F(ResourcesTest, ScreenSizePicksTheOneTitleImageOnceAndRebuildsEverythingEachTime) {
    MountRealAssets();
    InitGameCore();
    const auto [TitleW, TitleH] = PngSize(RealAssets().at("titlescreens/480x800.png"));
    TTexture* Loaded = nullptr;

    struct TCall {
        int32_t Width, Height;
    } Calls[] = {{1000, 300}, {480, 800}, {1, 32767}, {0, 0}, {600, 700}};
    for (size_t K = 0; K < std::size(Calls); ++K) {
        SCOPED_TRACE("call " + std::to_string(K));
        // Every mark the call must set is cleared first, so the checks below see this call's
        // effect alone.
        for (TTexture* T : AllTextures())
            T->Dirty = false;
        for (TTexture* T : AllFrames())
            T->Dirty = false;
        FrameDrawn = true;
        TexturesNeedUpload = false;
        LogicAccumulator = 0.75f;
        DebugLines.clear();
        Requested.clear();
        Recorder.Clear();

        SetScreenSize(Calls[K].Width, Calls[K].Height);

        EXPECT_EQ(ScreenWidth, Calls[K].Width);
        EXPECT_EQ(ScreenHeight, Calls[K].Height);
        EXPECT_EQ(TitleResolutionIndex, 0);
        EXPECT_EQ(DebugLines, K == 0 ? ScreenSizeLines : WithoutTitleLoad());
        ASSERT_NE(TitleTexture, nullptr);
        EXPECT_EQ(TitleTexture->Width, TitleW);
        EXPECT_EQ(TitleTexture->Height, TitleH);
        if (K == 0) {
            EXPECT_EQ(Requested, std::vector<std::string>{"titlescreens/480x800.png"});
            Loaded = TitleTexture;
        } else {
            // Later calls make no archive requests and keep the same texture object.
            EXPECT_TRUE(Requested.empty());
            EXPECT_EQ(TitleTexture, Loaded);
        }
        // A video-mode change may have replaced the context: shader and quad buffers are made anew every time.
        EXPECT_EQ(Recorder.Count("glCreateProgram"), 1u);
        EXPECT_EQ(Recorder.Count("glCreateShader"), 2u);
        EXPECT_EQ(Recorder.Count("glGenBuffers"), 2u);
        if (K > 0) {
            // From the second call on, the previous program and both buffers are deleted before
            // new ones are made.
            EXPECT_EQ(Recorder.Count("glDeleteProgram"), 1u);
            EXPECT_EQ(Recorder.Count("glDeleteBuffers"), 2u);
        }
        for (TTexture* T : AllTextures())
            EXPECT_TRUE(T->Dirty);
        for (TTexture* T : AllFrames())
            EXPECT_TRUE(T->Dirty);
        EXPECT_EQ(LogicAccumulator, 0.0f);
        EXPECT_TRUE(TexturesNeedUpload);
        EXPECT_FALSE(FrameDrawn);
    }
}

TEST_F(ResourcesTest, MissingTitleImageGivesTheBlank) {
    // An empty archive, so the title image cannot be found.
    Mount(TFiles{});
    InitGameCore();
    SetScreenSize(480, 800);
    ExpectBlank(TitleTexture, 512, 512, false, "title");
    // The resolution index is still chosen even though its image is missing.
    EXPECT_EQ(TitleResolutionIndex, 0);
}

TEST_F(ResourcesTest, ShaderFailureIsReportedAndSkipsTheRest) {
    MountRealAssets();
    InitGameCore();
    SetScreenSize(480, 800);
    for (TTexture* T : AllTextures())
        T->Dirty = false;
    FrameDrawn = true;
    TexturesNeedUpload = false;
    LogicAccumulator = 0.5f;
    DebugLines.clear();
    // Makes the recording GL report a failed compile, with "bad shader" as the compiler's log.
    Recorder.CompileStatus = GL_FALSE;
    Recorder.ShaderInfoLogLength = 12;
    Recorder.ShaderInfoLog = "bad shader";

    SetScreenSize(800, 600);

    std::vector<std::string> Lines = WithoutTitleLoad();
    // Expected lines run up to and including the compile message; the buffer, dirty and reset
    // steps must not follow.
    Lines.resize(std::find(Lines.begin(), Lines.end(), "Compiling texture shader...") - Lines.begin() + 1);
    // The failure is reported where it is raised and again where it is caught, with the compiler's log.
    ASSERT_EQ(DebugLines.size(), Lines.size() + 2);
    EXPECT_EQ(std::vector<std::string>(DebugLines.begin(), DebugLines.end() - 2), Lines);
    // The last two lines carry the same text.
    EXPECT_EQ(DebugLines.end()[-2], DebugLines.back());
    EXPECT_NE(DebugLines.back().find("bad shader"), std::string::npos) << DebugLines.back();
    // The new width is stored before the failure, but the dirty marks, the accumulator and both
    // flags keep the values they had before the call.
    EXPECT_EQ(ScreenWidth, 800);
    EXPECT_FALSE(FrameDrawn);
    for (TTexture* T : AllTextures())
        EXPECT_FALSE(T->Dirty);
    EXPECT_EQ(LogicAccumulator, 0.5f);
    EXPECT_FALSE(TexturesNeedUpload);
}

TEST_F(ResourcesTest, UploadsEveryTextureOnceAndUnloadFreesThemAll) {
    MountRealAssets();
    InitGameCore();
    SetScreenSize(480, 800);
    // One upload for each of the 16 textures and for every animation frame.
    const size_t Expected = AllTextures().size() + AllFrames().size();
    ASSERT_EQ(AllTextures().size(), 16u);

    Recorder.Clear();
    UploadTextures();
    EXPECT_EQ(Recorder.Count("glTexImage2D"), Expected);
    EXPECT_FALSE(TexturesNeedUpload);
    for (TTexture* T : AllTextures())
        EXPECT_NE(T->TextureName, 0u);

    // Nothing changed, nothing is uploaded again.
    Recorder.Clear();
    // Raising the flag alone sends nothing, because the previous upload left no texture marked for
    // sending.
    TexturesNeedUpload = true;
    UploadTextures();
    EXPECT_EQ(Recorder.Count("glTexImage2D"), 0u);

    // A resize makes the next upload send everything once more.
    SetScreenSize(700, 700);
    Recorder.Clear();
    UploadTextures();
    EXPECT_EQ(Recorder.Count("glTexImage2D"), Expected);

    Recorder.Clear();
    TexturesNeedUpload = true;
    // Unloading deletes every texture, the program and both buffers, and clears the upload flag
    // even though it was set.
    UnloadTextures();
    EXPECT_EQ(Recorder.Count("glDeleteTextures"), Expected);
    EXPECT_EQ(Recorder.Count("glDeleteProgram"), 1u);
    EXPECT_EQ(Recorder.Count("glDeleteBuffers"), 2u);
    EXPECT_FALSE(TexturesNeedUpload);
    for (TTexture* T : AllTextures())
        EXPECT_EQ(T->TextureName, 0u);

    // DoneGameCore then nulls every texture and animation slot.
    DoneGameCore();
    for (TTexture* T : AllTextures())
        EXPECT_EQ(T, nullptr);
    for (const TAnimationSlot& A : AnimationSlots)
        EXPECT_EQ(*A.Slot, nullptr) << A.Name;
}

// Writes 8-bit RGBA rows as a PNG with stored deflate blocks, so a person can look at a test's image.
void WritePng(const fs::path& Path, const uint8_t* Rgba, uint32_t Width, uint32_t Height) {
    using namespace deflate_writer;
    // Each PNG row is a filter-type byte 0 (none) followed by the row's RGBA bytes; bit depth 8
    // with colour type 6 declares 8-bit RGBA.
    Bytes raw;
    for (uint32_t y = 0; y < Height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), Rgba + size_t(y) * Width * 4, Rgba + size_t(y + 1) * Width * 4);
    }
    const Bytes png = Png({{"IHDR", Ihdr(Width, Height, 8, 6)}, {"IDAT", Idat(raw)}, {"IEND", {}}});
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// 256 x 64 pixels at 4 bytes each, 65536 bytes.
constexpr size_t kTitleBytes = 256 * 64 * 4;

// Little-endian 32-bit word of pixel Index.
uint32_t WordAt(const uint8_t* Bytes, size_t Index) {
    const uint8_t* b = Bytes + Index * 4;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The title text drawn from Debian's Vera: its block equals the golden kept after a person looked at its PNG dump
// (title_text.png beside the test binary, and title_text_argb.png with the canvas's own colours).
TEST_F(ResourcesTest, TitleTextIsRenderedWithTheOutlineFont) {
    TFiles files = RealAssets();
    // Adds the outline font; without it the title text stays a blank, as
    // InitGameCoreLeavesTheTitleScreenReady shows.
    files["fonts/vera.ttf"] = font_files::Read(font_files::kVera);
    Mount(files);
    InitGameCore();
    EXPECT_TRUE(DebugLines.empty());
    ASSERT_NE(VectorCanvas, nullptr);
    ASSERT_NE(VectorCanvasFont, nullptr);
    EXPECT_EQ(VectorCanvasFont->Glyphs.size(), 268u);
    EXPECT_EQ(VectorCanvasFont->TextWidth(u"TOUCH TO START"), 63202);
    EXPECT_EQ(VectorCanvasFont->TextHeight(u"TOUCH TO START"), 4990);

    const TTexture* t = TitleTextTexture;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::make_tuple(t->Width, t->Height, t->Format, t->Linear, t->RepeatWrap),
              std::make_tuple(256, 64, tfRGBA8888, true, false));
    EXPECT_EQ(t->CollisionMaps[0].Root, nullptr);
    ASSERT_NE(t->Pixels, nullptr);

    // The canvas's words lie in the texture as they lie in memory: blue first, alpha last.
    std::vector<uint8_t> argb(kTitleBytes);
    std::map<uint32_t, int> words;
    for (size_t i = 0; i < kTitleBytes / 4; ++i) {
        const uint32_t w = WordAt(t->Pixels, i);
        ++words[w];
        // Builds the second dump in R, G, B, A order: bits 16 to 23 become red, 8 to 15 green, 0
        // to 7 blue, and 24 to 31 alpha.
        argb[i * 4] = uint8_t(w >> 16);
        argb[i * 4 + 1] = uint8_t(w >> 8);
        argb[i * 4 + 2] = uint8_t(w);
        argb[i * 4 + 3] = uint8_t(w >> 24);
    }
    const fs::path artefacts = fs::path(PLIMBO_BINARY_DIR) / "test-artifacts";
    WritePng(artefacts / "title_text.png", t->Pixels, 256, 64);
    WritePng(artefacts / "title_text_argb.png", argb.data(), 256, 64);

    EXPECT_GT(words[0xFEECDBA8], 500) << "fully filled pixels blend the pale colour with weight 254";
    EXPECT_GT(words[0xFE000000], 0) << "outline over empty pixels";
    EXPECT_GT(words[0], 10000) << "the rest stays transparent";
    EXPECT_EQ(t->Pixels[0], 0);

    // The stored golden must match the rendered block byte for byte; the PNG dumps above are there
    // to inspect a mismatch.
    const Bytes golden = ReadBytes(fs::path(PLIMBO_SOURCE_DIR) / "tests/game/fixtures/title_text.bin");
    ASSERT_EQ(golden.size(), kTitleBytes);
    EXPECT_TRUE(std::equal(golden.begin(), golden.end(), t->Pixels)) << "compare with " << artefacts;

    // Uploaded like every other texture, byte for byte.
    SetScreenSize(480, 800);
    Recorder.Clear();
    // Clears the recorded image data too, so only this upload's images are searched.
    Recorder.TexImages.clear();
    UploadTextures();
    // The title text is picked out of the uploads by its 256 x 64 size.
    const auto upload = std::find_if(Recorder.TexImages.begin(), Recorder.TexImages.end(),
                                     [](const auto& I) { return I.Width == 256 && I.Height == 64; });
    ASSERT_NE(upload, Recorder.TexImages.end());
    EXPECT_EQ(upload->Pixels, golden);

    // Tearing down also frees the canvas, its font and the title text.
    DoneGameCore();
    EXPECT_EQ(VectorCanvas, nullptr);
    EXPECT_EQ(VectorCanvasFont, nullptr);
    EXPECT_EQ(TitleTextTexture, nullptr);
}

// A font file the reader rejects leaves the font empty: nothing is drawn and nothing fails.
TEST_F(ResourcesTest, CorruptFontGivesATransparentTitleText) {
    Bytes vera = font_files::Read(font_files::kVera);
    // Two rejected inputs: the first 100 bytes of the real font, and 4096 bytes of one repeated
    // value.
    for (const Bytes& broken : {Bytes(vera.begin(), vera.begin() + 100), Bytes(4096, 0x5A)}) {
        TFiles files = RealAssets();
        files["fonts/vera.ttf"] = broken;
        Mount(files);
        InitGameCore();
        // A rejected font writes no debug line.
        EXPECT_TRUE(DebugLines.empty());
        ASSERT_NE(VectorCanvasFont, nullptr);
        EXPECT_TRUE(VectorCanvasFont->Glyphs.empty());
        ExpectBlank(TitleTextTexture, 256, 64, false, "title text");
        DoneGameCore();
    }
}

} // namespace

// The game's mixer settings and its seven effects, loaded from an archive of small 22050 Hz sounds: each cue then
// starts a voice at volume 1.0, panning 0.5 and rate 1.0, which at half the output rate steps half a frame.
TEST_F(ResourcesTest, GameSoundSettingsAndCues) {
    // The seven effect names, in the order of their slots 10 to 70.
    const char* Names[7] = {"playerhit",  "playerjump", "playerspringjump", "playerstarcollect",
                            "playerfire", "playerdie",  "firemonster"};
    TFiles Files;
    for (int I = 0; I < 7; ++I)
        Files[std::string("sounds/") + Names[I] + ".wav"] = wavbuild::Riff(
            {wavbuild::Fmt(1, 1, 22050, 16), wavbuild::Chunk("data", wavbuild::Samples16({100, 200, 300, 400}))});
    Files["music/titlescreen.xm"] = ReadBytes(AssetPath("music/titlescreen.xm"));
    Mount(Files);
    TKelvoSoundSystem System(44100, 2, 16, 1024);
    // AGC is switched off beforehand, so the check below shows InitGameSounds turning it on.
    System.SetAGC(false);
    SoundSystem = &System;
    InitGameSounds();
    // Recording stops here, so Requested holds only what InitGameSounds asked for.
    Recording = false;
    EXPECT_EQ(System.MusicVolume, 2048);
    EXPECT_EQ(System.SampleVolume, 16384);
    EXPECT_TRUE(System.AGCEnabled);
    EXPECT_NE(std::find(Requested.begin(), Requested.end(), "music/titlescreen.xm"), Requested.end());
    // The music waits in track slot 0, looping, with cubic-spline resampling, until the music control starts it.
    ASSERT_NE(System.Tracks[0], nullptr);
    EXPECT_EQ(System.Tracks[0]->ResamplingMethod, rmCubicSpline);
    EXPECT_TRUE(System.Tracks[0]->SongLoop);
    EXPECT_FALSE(System.IsTrackPlaying(0));
    for (int I = 0; I < 7; ++I) {
        SCOPED_TRACE(Names[I]);
        const uint8_t Slot = static_cast<uint8_t>(10 * (I + 1));
        TKSSSample* Sample = System.Samples[Slot].get();
        ASSERT_NE(Sample, nullptr);
        EXPECT_EQ(Sample->Voices.size(), 3u);
        ASSERT_NE(SoundCueHook, nullptr);
        SoundCueHook(Slot);
        const TKSSSampleVoice& Voice = *Sample->Voices[0];
        EXPECT_TRUE(Voice.Active);
        EXPECT_EQ(Voice.Volume, 65536);
        EXPECT_EQ(Voice.Panning, 32768);
        // The step is fixed point with 32 fraction bits, so 1 << 31 is half a source frame per
        // output frame.
        EXPECT_EQ(Voice.Step, int64_t{1} << 31);
    }
    // Both hooks refer to the local System; clearing them leaves the globals without a pointer to
    // it once it goes out of scope.
    SoundCueHook = nullptr;
    SoundSystem = nullptr;
}
