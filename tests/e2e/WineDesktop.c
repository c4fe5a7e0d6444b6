/* Holds wine's desktop for a scenario of the Windows game. Wine runs each desktop in a process of its own
 * (explorer), started by the first program that asks for it and closed about a second after the last program that
 * uses it has gone. Started by the game itself, the desktop came and went while the game loaded its data, and a new
 * one, started under a busy machine, could outlast wine's own ten-second wait for it: the game then had no desktop
 * to make its window on. This program is started before the game and lives as long as the scenario: it asks for
 * the desktop, waits until the desktop's process owns the desktop window however long its start takes, says
 * "ready" on standard output, and then only keeps the desktop in use until it is killed. */
#include <stdio.h>
#include <windows.h>

int main(void) {
    const HWND Desktop = GetDesktopWindow();
    DWORD Owner = 0;
    while (!GetWindowThreadProcessId(Desktop, &Owner) || Owner == GetCurrentProcessId())
        Sleep(100);
    printf("ready\n");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
