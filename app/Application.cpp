/*
 * Holds the program body's shared globals and defines Quit, which shuts SDL down and ends the
 * process with the given status.
 */
#include "app/Application.h"
#include "app/MainLoop.h"

#include <SDL/SDL.h>
#include <cstdlib>

TKelvoCriticalSection* GameLock = nullptr;
TLogicThread* LogicThread = nullptr;
bool Running = false;
bool CursorWanted = true;
bool CursorShown = false;
int64_t FrameClock = 0;
int64_t LastFrameClock = 0;
SDL_Surface* VideoSurface = nullptr;
uint32_t VideoFlags = 0;


void Quit(int ExitCode) {
    SDL_Quit();
    std::exit(ExitCode);
}
