// The main loop's event table, one event per case, under SDL's dummy video driver: what each key, motion, click,
// quit and resize does on each screen, and where it leaves the pointer.
#include "app/AppServices.h"
#include "app/Application.h"
#include "app/MainLoop.h"
#include "support/KelvoCriticalSection.h"
#include "support/logger.h"
#include "tests/render/GLRecorder.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// Each test gets a 480 x 800 window under the dummy driver, a zeroed CurrentState, Running set and
// the pointer parked at Aside; GameLock points at the fixture's own Lock during the test and is
// put back in TearDown.
class MainLoopEventTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The variable must be set before SDL_Init reads it, and the 1 overwrites any driver
        // already named in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The result is kept, not asserted, so that each test's SetUp fails with SDL's error
        // message.
        VideoReady = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) == 0;
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        ASSERT_TRUE(VideoReady) << SDL_GetError();
        // The size is set before the video mode is opened with it; Centre below, 240 x 400, is
        // half of it.
        ScreenWidth = 480;
        ScreenHeight = 800;
        VideoFlags = 0;
        VideoSurface = SDL_SetVideoMode(ScreenWidth, ScreenHeight, 32, VideoFlags);
        ASSERT_NE(VideoSurface, nullptr) << SDL_GetError();
        SavedLock = GameLock;
        GameLock = &Lock;
        Running = true;
        std::memset(static_cast<void*>(&CurrentState), 0, sizeof CurrentState);
        PointerTo(10, 20);
    }

    void TearDown() override {
        GameLock = SavedLock;
        Running = false;
        std::memset(static_cast<void*>(&CurrentState), 0, sizeof CurrentState);
    }

    // Moves SDL's pointer and drops the motion the move itself queues.
    static void PointerTo(int X, int Y) {
        // The warp queues a motion event of its own: pumping brings it into the queue, and the
        // loop drains motion events 16 at a time until none is left, so no stale motion is waiting
        // later.
        SDL_WarpMouse(static_cast<Uint16>(X), static_cast<Uint16>(Y));
        SDL_PumpEvents();
        SDL_Event Dropped[16];
        while (SDL_PeepEvents(Dropped, 16, SDL_GETEVENT, SDL_MOUSEMOTIONMASK) > 0) {
        }
    }

    // Gives SDL's current pointer position, which the tests compare with Centre and Aside to tell
    // whether an event warped the pointer.
    static std::pair<int, int> Pointer() {
        int X = -1, Y = -1;
        SDL_GetMouseState(&X, &Y);
        return {X, Y};
    }

    // Zeroing first leaves fields the tests do not set, such as the scancode, at 0; the type goes
    // both in the union's common field and in the key member.
    static SDL_Event Key(SDLKey Sym, int Mod = KMOD_NONE) {
        SDL_Event E;
        std::memset(&E, 0, sizeof E);
        E.type = SDL_KEYDOWN;
        E.key.type = SDL_KEYDOWN;
        E.key.state = SDL_PRESSED;
        E.key.keysym.sym = Sym;
        E.key.keysym.mod = static_cast<SDLMod>(Mod);
        return E;
    }
    static SDL_Event Motion(int Dx) {
        SDL_Event E;
        std::memset(&E, 0, sizeof E);
        E.type = SDL_MOUSEMOTION;
        E.motion.type = SDL_MOUSEMOTION;
        // The absolute position and yrel are fixed; the rows expect Input from xrel alone, so yrel
        // 7 shows vertical motion adds nothing.
        E.motion.x = 300;
        E.motion.y = 400;
        E.motion.xrel = static_cast<Sint16>(Dx);
        E.motion.yrel = 7;
        return E;
    }
    static SDL_Event Click() {
        SDL_Event E;
        std::memset(&E, 0, sizeof E);
        E.type = SDL_MOUSEBUTTONDOWN;
        E.button.type = SDL_MOUSEBUTTONDOWN;
        E.button.button = SDL_BUTTON_LEFT;
        E.button.state = SDL_PRESSED;
        // The click lands at Aside's coordinates, so a row that does not re-centre expects the
        // pointer still at Aside.
        E.button.x = 10;
        E.button.y = 20;
        return E;
    }
    static SDL_Event Simple(Uint8 Type) {
        SDL_Event E;
        std::memset(&E, 0, sizeof E);
        E.type = Type;
        return E;
    }

    static bool VideoReady;
    TKelvoCriticalSection Lock;
    TKelvoCriticalSection* SavedLock = nullptr;
};

bool MainLoopEventTest::VideoReady = false;

// Centre is the middle of the window, where steering motion and a title click warp the pointer; a
// pointer still at Aside means the event left it alone.
const std::pair<int, int> Centre = {240, 400};
const std::pair<int, int> Aside = {10, 20};

TEST_F(MainLoopEventTest, OneEventPerCase) {
    struct TRow {
        const char* Name;
        int32_t Screen;
        SDL_Event Event;
        bool Running;
        float Input; // the player's steering input afterwards, from 0
        int32_t TState::*Request;
        std::pair<int, int> Pointer;
    };
    // Motion is divided by half the window's width: 24 units across a 480-wide window is 0.1.
    const TRow Rows[] = {
        {"motion in play steers and re-centres", gsInGame, Motion(24), true, 0.1f, nullptr, Centre},
        {"motion on the pre-start screen steers and re-centres", gsPreStart, Motion(-48), true, -0.2f, nullptr, Centre},
        {"motion on the title is ignored", gsTitle, Motion(24), true, 0.0f, nullptr, Aside},
        {"motion after the game is ignored", gsPostGame, Motion(24), true, 0.0f, nullptr, Aside},
        {"Escape on the title quits", gsTitle, Key(SDLK_ESCAPE), false, 0.0f, nullptr, Aside},
        {"Escape on the pre-start screen asks for the title", gsPreStart, Key(SDLK_ESCAPE), true, 0.0f,
         &TState::RequestTitle, Aside},
        {"Escape in play asks for the title", gsInGame, Key(SDLK_ESCAPE), true, 0.0f, &TState::RequestTitle, Aside},
        {"Escape after the game asks for the title", gsPostGame, Key(SDLK_ESCAPE), true, 0.0f, &TState::RequestTitle,
         Aside},
        {"F4 alone", gsInGame, Key(SDLK_F4), true, 0.0f, nullptr, Aside},
        {"F4 with left Alt", gsInGame, Key(SDLK_F4, KMOD_LALT), false, 0.0f, nullptr, Aside},
        {"F4 with right Alt", gsInGame, Key(SDLK_F4, KMOD_RALT), false, 0.0f, nullptr, Aside},
        {"F4 with left Meta", gsInGame, Key(SDLK_F4, KMOD_LMETA), false, 0.0f, nullptr, Aside},
        {"F4 with right Meta", gsInGame, Key(SDLK_F4, KMOD_RMETA), false, 0.0f, nullptr, Aside},
        {"F4 with Ctrl", gsInGame, Key(SDLK_F4, KMOD_LCTRL), true, 0.0f, nullptr, Aside},
        {"F4 with Shift", gsInGame, Key(SDLK_F4, KMOD_LSHIFT), true, 0.0f, nullptr, Aside},
        {"Alt alone", gsInGame, Key(SDLK_F3, KMOD_LALT), true, 0.0f, nullptr, Aside},
        {"a click on the title asks for the pre-start screen and re-centres", gsTitle, Click(), true, 0.0f,
         &TState::RequestPreStart, Centre},
        {"a click in play fires where the pointer is", gsInGame, Click(), true, 0.0f, &TState::RequestFire, Aside},
        {"closing the window quits", gsInGame, Simple(SDL_QUIT), false, 0.0f, nullptr, Aside},
    };
    for (const TRow& Row : Rows) {
        SCOPED_TRACE(Row.Name);
        // Each row starts from zeroed state on its own screen with Running set and the pointer at
        // Aside, so one row's flags or input cannot carry into the next.
        std::memset(static_cast<void*>(&CurrentState), 0, sizeof CurrentState);
        CurrentState.GameState = Row.Screen;
        Running = true;
        PointerTo(Aside.first, Aside.second);
        ASSERT_EQ(Pointer(), Aside);
        HandleEvent(Row.Event);
        EXPECT_EQ(Running, Row.Running);
        EXPECT_FLOAT_EQ(CurrentState.Player.Input, Row.Input);
        // A raised flag reads -1: only the row's Request may be raised, and a null Request means
        // none of the four is.
        for (int32_t TState::*Flag :
             {&TState::RequestTitle, &TState::RequestNewGame, &TState::RequestPreStart, &TState::RequestFire})
            EXPECT_EQ(CurrentState.*Flag, Flag == Row.Request ? -1 : 0);
        EXPECT_EQ(Pointer(), Row.Pointer);
    }
}

// The divisor follows the window: the same motion counts for less in a wider window.
TEST_F(MainLoopEventTest, MotionDividesByHalfTheCurrentWidth) {
    // Only the variable changes, not the open window: 24 units over half of 600 give 24 / 300 =
    // 0.08, so the divisor is read at each event.
    ScreenWidth = 600;
    CurrentState.GameState = gsInGame;
    HandleEvent(Motion(24));
    EXPECT_FLOAT_EQ(CurrentState.Player.Input, 0.08f);
}

// A resize re-opens the video mode at the new size and applies it to the game.
TEST_F(MainLoopEventTest, ResizeReopensTheWindowAndAppliesTheSize) {
    TGLRecorder Recorder;
    CurrentState.GameState = gsTitle;
    // Non-default starting values, so the expectations show the resize reset the accumulator to 0
    // and marked the textures for upload.
    LogicAccumulator = 0.5f;
    TexturesNeedUpload = false;
    SDL_Event E = Simple(SDL_VIDEORESIZE);
    E.resize.w = 600;
    E.resize.h = 700;
    HandleEvent(E);
    EXPECT_TRUE(Running);
    EXPECT_EQ(ScreenWidth, 600);
    EXPECT_EQ(ScreenHeight, 700);
    ASSERT_NE(VideoSurface, nullptr);
    EXPECT_EQ(VideoSurface->w, 600);
    EXPECT_EQ(VideoSurface->h, 700);
    EXPECT_EQ(LogicAccumulator, 0.0f);
    EXPECT_TRUE(TexturesNeedUpload);
    DoneGameCore();
}

// A size whose shader cannot be built keeps the program running (its frames stay empty), and the log says why on
// one line even when the compiler's log runs over several.
TEST_F(MainLoopEventTest, ResizeWhoseShaderFailsLogsTheReasonAndKeepsRunning) {
    TGLRecorder Recorder;
    // A failed compile with a two-line log, ended once by \r\n and once by \n; the length counts
    // the terminating NUL. The expected line joins the lines with "; " and drops the final
    // newline.
    Recorder.CompileStatus = GL_FALSE;
    Recorder.ShaderInfoLog = "0:1(10): error: GLSL 1.30 is not supported.\r\n0:2: error: no main\n";
    Recorder.ShaderInfoLogLength = static_cast<GLint>(Recorder.ShaderInfoLog.size() + 1);
    const std::filesystem::path Dir = std::filesystem::temp_directory_path() / "plimbo-resize-shader-log";
    std::filesystem::create_directories(Dir);
    // The global logger is swapped for one writing into a fresh temporary directory, so the file
    // holds only what this resize logs; the old logger is back right after the event.
    TLogger* SavedLogger = GlobalLogger;
    GlobalLogger = TLogger::CreateForPath((Dir / "plimboapp").string());
    SDL_Event E = Simple(SDL_VIDEORESIZE);
    E.resize.w = 600;
    E.resize.h = 700;
    HandleEvent(E);
    delete GlobalLogger;
    GlobalLogger = SavedLogger;
    // Read in binary so the \r\n ending is compared as written; the directory is removed before
    // any check can fail.
    std::ifstream In(Dir / "plimboapp.log", std::ios::binary);
    const std::string Log((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    In.close();
    std::filesystem::remove_all(Dir);
    EXPECT_TRUE(Running);
    EXPECT_EQ(ScreenWidth, 600);
    EXPECT_EQ(QuadIndexBuffer, 0u);
    EXPECT_EQ(Log, "*** ERROR *** : @  MSG : Unable to build the texture shader : Creating the shader didn't work: "
                   "0:1(10): error: GLSL 1.30 is not supported.; 0:2: error: no main IN : Main\r\n\n");
    DoneGameCore();
}

} // namespace
