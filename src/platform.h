// The little the program needs from the operating system.
#pragma once

#include <cstdint>

// Milliseconds from an arbitrary start, wrapping at 2^32. Only differences
// of two readings mean anything.
std::uint32_t ReadMillisecondClock();

// Runs handler on a thread of its own when the user stops the program from
// the console (interrupt, quit, hang-up, terminate). Must be called before
// any other thread exists. Returns false if it could not be installed.
bool InstallConsoleStopHandler(void (*handler)(unsigned controlType));

// Writes one line straight to standard output, bypassing the stdio buffer
// and its lock: safe while another thread is halfway through a line.
void WriteLineUnbuffered(const char* text);

// Ends the process at once with status, running no exit-time clean-up.
[[noreturn]] void EndProcessNow(int status);

// Whether SDL's own entry point began the process and, before calling main,
// already initialised SDL, registered the closing of the standard streams
// and SDL_Quit to run at exit, and handed SDL what it needs of the process
// (Windows, where SDL.h renames main to SDL_main). Where it did not, main
// does the first three itself.
bool SdlEntryPointStartedSdl();

// Connects to the display server, once per process, and keeps that
// connection until the process ends; whether the display can be reached.
// An X server resets when its last client leaves and drops connections made
// while it does: holding one connection keeps the server from resetting
// between the libraries' own connections, and the first connection waits
// out a reset that another client's leaving began (but not a server that
// refuses it, nor a display nobody serves). From then on, asking a
// window that has gone for a property is no error that ends the process.
bool HoldDisplayConnection();

// A window as the windowing system names it: an X11 Window, a Win32 HWND.
using NativeWindow = std::uintptr_t;

// Moves an open, mapped window so that it and the frame the window manager
// put around it lie wholly on one monitor, centred on it: the primary
// monitor where one is marked, else the first (on Windows, centred on the
// primary monitor's work area).
void PlaceWindowOnPrimaryMonitor(NativeWindow window);

// The keys the modes act on.
enum class Key { space, escape };

// Whether the key is down now, as the windowing system knows it. X sends an
// auto-repeated key as a release and a press in two writes; a library that
// reads between them takes the release for the real one, so the modes ask
// before acting on a release.
bool KeyIsDown(Key key);

// Has SDL 1.2 open its next window of this size centred, frame included, on
// the primary monitor, as PlaceWindowOnPrimaryMonitor places an open one:
// through SDL's window-position setting, which both its implementations
// read as they make the window. The frame is taken to be the one the window
// manager last put around a window placed here.
void HintSdlWindowPlacement(int width, int height);
