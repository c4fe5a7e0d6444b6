#include "app/Application.h"
#include "app/AppServices.h"
#include "app/MainLoop.h"
#include "app/WindowSize.h"
#include "support/KelvoCriticalSection.h"
#include "support/logger.h"

#include <SDL/SDL.h>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {
SDL_Event CurrentEvent;
uint32_t PollStartTime = 0;
int32_t PolledEventCount = 0;

constexpr SDLMod kAltOrMetaMask = static_cast<SDLMod>(0x0F00);

int32_t CurrentScreen() { return LoadStateWord(CurrentState.GameState); }

void HandleKeyDown(const SDL_KeyboardEvent& Key) {
    if (Key.keysym.sym == SDLK_ESCAPE) {
        if (CurrentScreen() == gsTitle)
            Running = false;
        else
            EscapeRequest();
    } else if (Key.keysym.sym == SDLK_F4 && (Key.keysym.mod & kAltOrMetaMask) != 0) {
        Running = false;
    }
}

void HandleMouseMotion(const SDL_MouseMotionEvent& Motion) {
    int32_t screen = CurrentScreen();
    if (screen != gsPreStart && screen != gsInGame)
        return;
    // A window of no width would make the input infinite.
    if (ScreenWidth > 0 && ScreenHeight > 0) {
        float x = static_cast<float>(Motion.xrel) / (static_cast<float>(ScreenWidth) * 0.5f);
        float y = static_cast<float>(Motion.yrel) / (static_cast<float>(ScreenHeight) * 0.5f);
        TKelvoLockGuard guard(*GameLock);
        MouseMove(x, y, 0.0f);
    }
    CentrePointer();
}

void HandleResize(SDL_ResizeEvent Resize) {
    // Every mode change resizes the window itself, so applying a size the window has already left would
    // undo the user's newer one. Without a window manager nothing orders the two, and SDL drops a notice
    // whose size equals the surface's, so the newest event can be stale too. Where the window system can
    // be asked, wait until the window's own size holds still for a moment and apply that.
    int w = 0, h = 0;
    if (QueryWindowSize(w, h)) {
        for (int tries = 0; tries < 12; ++tries) {
            SDL_Delay(15);
            int laterW = 0, laterH = 0;
            if (!QueryWindowSize(laterW, laterH) || (laterW == w && laterH == h))
                break;
            w = laterW;
            h = laterH;
        }
    }
    // Only the newest queued resize counts; masked peeking leaves the other events in order.
    SDL_PumpEvents();
    SDL_Event later;
    while (SDL_PeepEvents(&later, 1, SDL_GETEVENT, SDL_VIDEORESIZEMASK) > 0)
        Resize = later.resize;
    if (w > 0 && h > 0) {
        Resize.w = w;
        Resize.h = h;
    }
    TKelvoLockGuard guard(*GameLock);
    if (VideoSurface) {
        SDL_FreeSurface(VideoSurface);
        VideoSurface = nullptr;
    }
    ScreenWidth = Resize.w;
    ScreenHeight = Resize.h;
    VideoSurface = SDL_SetVideoMode(ScreenWidth, ScreenHeight, 32, VideoFlags);
    if (!VideoSurface) {
        if (GlobalLogger)
            GlobalLogger->LogError(std::string("Unable to create screen : ") + SDL_GetError(), "Main");
        Quit(1);
    }
    ApplyScreenSize(ScreenWidth, ScreenHeight);
}

} // namespace

void HandleEvent(const SDL_Event& Event) {
    switch (Event.type) {
    case SDL_KEYDOWN:
        HandleKeyDown(Event.key);
        break;
    case SDL_MOUSEMOTION:
        HandleMouseMotion(Event.motion);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (CurrentScreen() == gsTitle)
            CentrePointer();
        MouseClick(Event.button.x, Event.button.y);
        break;
    case SDL_QUIT:
        Running = false;
        break;
    case SDL_VIDEORESIZE:
        HandleResize(Event.resize);
        break;
    default:
        break;
    }
}

bool ApplyScreenSize(int32_t Width, int32_t Height) {
    std::string failure;
    if (SetScreenSize(Width, Height, &failure))
        return true;
    // A compiler's or linker's log runs over several lines; the log keeps one line per entry.
    std::string reason;
    for (char c : failure)
        if (c == '\r' || c == '\n') {
            if (!reason.empty() && !reason.ends_with("; "))
                reason += "; ";
        } else {
            reason += c;
        }
    if (reason.ends_with("; "))
        reason.resize(reason.size() - 2);
    if (GlobalLogger)
        GlobalLogger->LogError("Unable to build the texture shader : " + reason, "Main");
    return false;
}

void CentrePointer() {
    // Switching motion events off and on would empty SDL's whole queue, losing clicks and keys queued
    // behind a motion; instead let the warp's own motion arrive and drop only motion events.
    SDL_WarpMouse(static_cast<Uint16>(ScreenWidth >> 1), static_cast<Uint16>(ScreenHeight >> 1));
    SDL_PumpEvents();
    SDL_Event dropped[16];
    while (SDL_PeepEvents(dropped, 16, SDL_GETEVENT, SDL_MOUSEMOTIONMASK) > 0) {
    }
}

void MouseMove(float X, float /*Y*/, float /*Z*/) {
    float& input = CurrentState.Player.Input;
    if (std::signbit(input) == std::signbit(X))
        input = input + X;
    else
        input = X;
}

void MouseClick(float /*X*/, float /*Y*/) {
    switch (CurrentScreen()) {
    case gsTitle:
        RaiseRequest(CurrentState.RequestPreStart);
        break;
    case gsPreStart:
        RaiseRequest(CurrentState.RequestNewGame);
        break;
    case gsInGame:
        RaiseRequest(CurrentState.RequestFire);
        break;
    case gsPostGame:
        RaiseRequest(CurrentState.RequestTitle);
        break;
    default:
        break;
    }
}

void EscapeRequest() { RaiseRequest(CurrentState.RequestTitle); }

void RunMainLoop() {
    while (Running) {
        PollStartTime = SDL_GetTicks();
        PolledEventCount = 0;
        while (Running) {
            if (PolledEventCount > 0 &&
                std::llabs(static_cast<int64_t>(SDL_GetTicks()) - static_cast<int64_t>(PollStartTime)) >= 20)
                break;
            if (!SDL_PollEvent(&CurrentEvent))
                break;
            ++PolledEventCount;
            HandleEvent(CurrentEvent);
        }
        if (!Running)
            break;

        CursorWanted = CurrentScreen() == gsTitle;
        if (CursorWanted != CursorShown) {
            CursorShown = CursorWanted;
            if (CursorShown) {
                SDL_ShowCursor(1);
            } else {
                CentrePointer();
                SDL_ShowCursor(0);
            }
        }

        FrameClock = SDL_GetTicks();
        if (DrawGame(FrameClock - LastFrameClock)) {
            LastFrameClock = FrameClock;
            SDL_GL_SwapBuffers();
            SDL_Delay(0);
        }
    }
}
