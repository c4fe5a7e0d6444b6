#include "app/Application.h"
#include "app/AppServices.h"
#include "app/MainLoop.h"
#include "support/KelvoCriticalSection.h"
#include "support/logger.h"

#include <SDL/SDL.h>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const SDL_VideoInfo* VideoInfo = nullptr;
SDL_AudioSpec AudioSpec;

#if defined(_WIN32)
constexpr uint32_t kInitFlags = 0x100231; // timer, audio, video, joystick, no parachute
#else
constexpr uint32_t kInitFlags = 0x100221; // timer, video, joystick, no parachute
#endif
constexpr uint32_t kBaseVideoFlags = 0x60000012; // OpenGL, resizable, hardware palette, double buffer

void LogMainStatus(const char* Message) {
    if (GlobalLogger)
        GlobalLogger->LogStatus(Message, "Main");
}

[[noreturn]] void FailStartup(const std::string& Message) {
    if (GlobalLogger)
        GlobalLogger->LogError(Message + SDL_GetError(), "Main");
    Quit(1);
}

#if !defined(_WIN32)
// Left to choose, SDL takes the first video driver that is available, and without an X display that is a text-mode
// one: it cannot give OpenGL, and it takes over the terminal before the video mode fails. X11 is the one driver here
// that gives OpenGL, so unless the user named a driver it is the only one asked for. True when it was.
bool AskForX11() {
    const char* Named = std::getenv("SDL_VIDEODRIVER");
    if (Named && *Named)
        return false;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    return true;
}

// The X11 driver is available exactly when it can open the display, so its failure means there is none.
void ExplainNoDisplay() {
    const char* Display = std::getenv("DISPLAY");
    if (Display && *Display)
        SDL_SetError("No display could be opened at %s", Display);
    else
        SDL_SetError("No display could be opened: DISPLAY is not set");
}
#endif

// Everything start-up built, in the reverse order, once the logic thread is gone.
void ReleaseGameAndAudio() {
    SDL_PauseAudio(1);
    SDL_CloseAudio();
    DoneGameCore();
    delete SoundSystem;
    SoundSystem = nullptr;
    delete GameLock;
    GameLock = nullptr;
    if (VideoSurface) {
        SDL_FreeSurface(VideoSurface);
        VideoSurface = nullptr;
    }
}
} // namespace

void RunApplication(int Argc, char** Argv) {
    LogMainStatus("Initializing data...");
    InitDataFiles();

    CursorWanted = true;
    CursorShown = false;

    ScreenWidth = ParseSizeArgument(Argc > 1 ? Argv[1] : nullptr, 480);
    ScreenHeight = ParseSizeArgument(Argc > 2 ? Argv[2] : nullptr, 800);

#if !defined(_WIN32)
    const bool x11Asked = AskForX11();
#endif
    if (SDL_Init(kInitFlags) < 0) {
#if !defined(_WIN32)
        if (x11Asked && SDL_WasInit(SDL_INIT_VIDEO) == 0)
            ExplainNoDisplay();
#endif
        FailStartup("Could not initialize SDL : ");
    }

    VideoInfo = SDL_GetVideoInfo();
    if (!VideoInfo)
        FailStartup("Video query failed : ");

    // The capability bits are bit fields; whole bytes are tested on purpose.
    uint8_t capabilities[2];
    std::memcpy(capabilities, VideoInfo, sizeof capabilities);
    VideoFlags = kBaseVideoFlags;
    if (capabilities[0] != 0)
        VideoFlags |= SDL_HWSURFACE;
    if (capabilities[1] != 0)
        VideoFlags |= SDL_HWACCEL;

    int32_t width = ScreenWidth, height = ScreenHeight;
    FitToDesktop(VideoInfo->current_w, VideoInfo->current_h, width, height);
    ScreenWidth = width;
    ScreenHeight = height;

    VideoSurface = SDL_SetVideoMode(ScreenWidth, ScreenHeight, 32, VideoFlags);
    if (!VideoSurface)
        FailStartup("Unable to create screen : ");

    SDL_ShowCursor(1);
    Running = true;

    LogMainStatus("Initializing OpenGL...");
    if (!OpenGLBindingReady() || !LoadOpenGL12() || !LoadOpenGL13() || !LoadOpenGL14() || !LoadOpenGL15() ||
        !LoadOpenGL20()) {
        if (!OpenGLBindingReady())
            SDL_SetError("%s", OpenGLBindingFailure().c_str());
        if (GlobalLogger)
            GlobalLogger->LogError(std::string("Unable to load needed OpenGL extensions : ") + SDL_GetError(), "Main");
        SDL_FreeSurface(VideoSurface);
        VideoSurface = nullptr;
        Quit(1);
    }

    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0)
        FailStartup("Unable to initialize SDL audio : ");

    std::memset(&AudioSpec, 0, sizeof AudioSpec);
    AudioSpec.freq = 44100;
    AudioSpec.format = AUDIO_S16LSB;
    AudioSpec.channels = 2;
    AudioSpec.silence = 0;
    AudioSpec.samples = 1024;
    AudioSpec.size = 1024 * 4;
    AudioSpec.callback = AudioCallback;
    AudioSpec.userdata = nullptr;

    SoundSystem = new TKelvoSoundSystem(AudioSpec.freq, AudioSpec.channels, 16, AudioSpec.samples);
    AudioReadPosition = SoundSystem->OutputBufferBytes;

    LogMainStatus("Initializing audio...");
    SDL_OpenAudio(&AudioSpec, nullptr); // without a device the game runs silent
    SDL_PauseAudio(1);

    StartLogicClock(SDL_GetTicks());

    SDL_EventState(SDL_MOUSEMOTION, SDL_ENABLE);
    SDL_EventState(SDL_MOUSEBUTTONDOWN, SDL_ENABLE);
    SDL_EventState(SDL_KEYDOWN, SDL_ENABLE);
    SDL_EventState(SDL_QUIT, SDL_ENABLE);
    SDL_EventState(SDL_VIDEORESIZE, SDL_ENABLE);

    GameLock = new TKelvoCriticalSection();
    InitGameCore();
    // Without the shader nothing can ever be drawn: that ends start-up like every other missing piece.
    if (!ApplyScreenSize(ScreenWidth, ScreenHeight)) {
        ReleaseGameAndAudio();
        Quit(1);
    }
    SDL_PauseAudio(0);
    StartLogicThread();

    FrameClock = SDL_GetTicks();
    LastFrameClock = FrameClock;
    CentrePointer();
    SDL_WM_SetCaption("Plimbo", nullptr);

    LogMainStatus("Entering main loop...");
    RunMainLoop();

    LogMainStatus("Main loop leaved...");
    StopLogicThread();
    ReleaseGameAndAudio();
    Quit(0);
}
