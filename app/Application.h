#pragma once
#include <cstdint>

class TKelvoCriticalSection;
class TLogicThread;

// Globals of the program body; the main thread alone writes them.
extern TKelvoCriticalSection* GameLock;
extern TLogicThread* LogicThread;
extern bool Running;
extern bool CursorWanted;
extern bool CursorShown;
extern int64_t FrameClock;
extern int64_t LastFrameClock;

[[noreturn]] void RunApplication(int Argc, char** Argv);
[[noreturn]] void Quit(int ExitCode = 0);
