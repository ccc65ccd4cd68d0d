// X11: the display connection the process holds, and the keys' state.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>
#include <poll.h>

#include <cstdint>

#include "platform.h"
#include "platform_x11.h"

namespace {

Display* heldDisplay = nullptr;
XErrorHandler previousErrorHandler = nullptr;

// A window can go away between being named and being asked about: a window
// manager that died leaves its check window named on the root window, and
// SFML asks that window for its properties before opening its own. Xlib's
// default handler would end the process there; the question is answered as
// "no such property" instead, and every other error goes where it went.
int AnswerQuestionsToVanishedWindows(Display* display, XErrorEvent* error) {
    if (error->error_code == BadWindow && error->request_code == X_GetProperty) return 0;
    return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

// A server resetting after its last client left drops the connections made
// meanwhile, for some milliseconds: those are tried again, up to a bound.
// A server that answered with a refusal, or a display nobody listens on, is
// given up on at once; the server's answer tells them apart where Xlib's
// failure does not. A display the probe cannot reach gets the bound too.
Display* OpenDisplayThroughReset() {
    const char* name = XDisplayName(nullptr);
    if (name == nullptr || *name == '\0') return nullptr;
    constexpr std::uint32_t longestWaitMilliseconds = 2000;
    constexpr int pauseMilliseconds = 10;
    const std::uint32_t start = ReadMillisecondClock();
    for (;;) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        const std::uint32_t waited = ReadMillisecondClock() - start;
        if (waited >= longestWaitMilliseconds) return nullptr;
        DisplaySetupProbe probe = ProbeDisplaySetup(name, longestWaitMilliseconds - waited);
        switch (probe.answer) {
        case DisplayAnswer::refused:
        case DisplayAnswer::nobodyListening:
            return nullptr;
        case DisplayAnswer::accepted: {
            // The probe's connection keeps the server from resetting until
            // Xlib's is open. If Xlib still fails, waiting will not help.
            Display* display = XOpenDisplay(nullptr);
            EndDisplaySetupProbe(probe);
            return display;
        }
        case DisplayAnswer::dropped:
        case DisplayAnswer::notLocal:
            break;
        }
        if (ReadMillisecondClock() - start >= longestWaitMilliseconds) return nullptr;
        poll(nullptr, 0, pauseMilliseconds);
    }
}

}  // namespace

Display* HeldDisplay() {
    return heldDisplay;
}

bool HoldDisplayConnection() {
    if (heldDisplay == nullptr) {
        heldDisplay = OpenDisplayThroughReset();
        if (heldDisplay != nullptr) previousErrorHandler = XSetErrorHandler(AnswerQuestionsToVanishedWindows);
    }
    return heldDisplay != nullptr;
}

bool KeyIsDown(Key key) {
    if (heldDisplay == nullptr) return false;
    const KeyCode code = XKeysymToKeycode(heldDisplay, key == Key::space ? XK_space : XK_Escape);
    if (code == 0) return false;
    // A round trip: the server has sent the whole repeat, release and press,
    // before it answers, and a repeated key stays down throughout.
    char keys[32];
    XQueryKeymap(heldDisplay, keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}
