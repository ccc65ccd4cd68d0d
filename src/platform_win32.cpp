// Windows: the console's control events, the multimedia timer, and placing a
// window on the primary monitor.
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmsystem.h>

#include <cstring>

#include "window_placement.h"

namespace {

void (*consoleStopHandler)(unsigned) = nullptr;

// Windows calls this on a thread it starts for the event: Ctrl+C,
// Ctrl+Break, the console window closing, logoff or shutdown.
BOOL WINAPI OnConsoleControl(DWORD controlType) {
    consoleStopHandler(static_cast<unsigned>(controlType));
    return TRUE;
}

}  // namespace

std::uint32_t ReadMillisecondClock() {
    return static_cast<std::uint32_t>(timeGetTime());
}

bool InstallConsoleStopHandler(void (*handler)(unsigned controlType)) {
    consoleStopHandler = handler;
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

// WriteFile on the standard output handle itself goes past the C runtime's
// stream, its buffer and its lock, which the main thread may hold. The line
// ends in CR LF like the ones the runtime's text-mode stdout writes.
void WriteLineUnbuffered(const char* text) {
    const std::size_t length = std::strlen(text);
    char line[256];
    if (length + 2 > sizeof line) return;
    std::memcpy(line, text, length);
    line[length] = '\r';
    line[length + 1] = '\n';
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
    std::size_t written = 0;
    while (written < length + 2) {
        DWORD count = 0;
        if (!WriteFile(output, line + written, static_cast<DWORD>(length + 2 - written), &count, nullptr) ||
            count == 0) {
            return;
        }
        written += count;
    }
}

// TerminateProcess stops every thread where it stands and runs nothing on the
// way out: no atexit handler and no DLL_PROCESS_DETACH, so none of the static
// destructors of SDL, SFML, the GL driver or the C++ runtime. ExitProcess, and
// the C runtime's _exit, which ends in it, would first kill the main thread
// wherever it is in a frame, perhaps holding a lock, and then run all of that
// clean-up on this thread.
void EndProcessNow(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    // Ending its own process, the call may return before this thread is gone.
    for (;;) Sleep(INFINITE);
}

// SDL's start-up library, libSDLmain, is the process's entry point: before it
// calls main (renamed SDL_main by SDL.h) it initialises SDL, registers the
// closing of stdout and stderr and SDL_Quit to run at exit, and hands SDL the
// program's module handle.
bool SdlEntryPointStartedSdl() {
    return true;
}

// A console program runs on the desktop of the user who started it, so there
// is always somewhere to open a window; SFML's Windows back end never ends the
// process for want of one, as its X11 back end does without a display.
bool HoldDisplayConnection() {
    return true;
}

void PlaceWindowOnPrimaryMonitor(NativeWindow nativeWindow) {
    const HWND window = reinterpret_cast<HWND>(nativeWindow);
    RECT outer;
    if (!GetWindowRect(window, &outer)) return;
    // The primary monitor is by definition the one whose top-left corner is
    // the desktop's origin.
    const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(primary, &info)) return;
    // The work area: the monitor less the taskbar and docked tool bars.
    const MonitorArea workArea{info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left,
                               info.rcWork.bottom - info.rcWork.top, true};
    const WindowPosition corner = CentreOnMonitor(workArea, outer.right - outer.left, outer.bottom - outer.top);
    SetWindowPos(window, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Windows opens SDL's window on the primary monitor by itself.
void HintSdlWindowPlacement(int /*width*/, int /*height*/) {}

// Windows repeats a held key as presses alone, never as a release.
bool KeyIsDown(Key /*key*/) {
    return false;
}
