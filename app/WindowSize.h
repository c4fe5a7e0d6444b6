#pragma once
// The window's present size as the window system sees it, for resize handling.

// False when the size cannot be asked (no X11 window, or Xlib not loaded); the caller then keeps the
// size its resize event named.
bool QueryWindowSize(int& Width, int& Height);
