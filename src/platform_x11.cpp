// X11: reaching the display, and placing a window on the monitors it has.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform.h"
#include "window_placement.h"

namespace {

// RandR 1.5 monitors (the only source that marks a primary one), then
// Xinerama heads, then the whole screen.
std::vector<MonitorArea> ReadMonitors(Display* display) {
    std::vector<MonitorArea> monitors;
    const Window root = DefaultRootWindow(display);

    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* found = XRRGetMonitors(display, root, True, &count);
        for (int index = 0; index < count; ++index) {
            monitors.push_back(MonitorArea{found[index].x, found[index].y, found[index].width, found[index].height,
                                           found[index].primary != 0});
        }
        if (found != nullptr) XRRFreeMonitors(found);
        if (!monitors.empty()) return monitors;
    }

    if (XineramaQueryExtension(display, &eventBase, &errorBase) && XineramaIsActive(display)) {
        int count = 0;
        XineramaScreenInfo* heads = XineramaQueryScreens(display, &count);
        for (int index = 0; index < count; ++index) {
            monitors.push_back(MonitorArea{heads[index].x_org, heads[index].y_org, heads[index].width,
                                           heads[index].height, false});
        }
        if (heads != nullptr) XFree(heads);
        if (!monitors.empty()) return monitors;
    }

    const int screen = DefaultScreen(display);
    monitors.push_back(MonitorArea{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen), false});
    return monitors;
}

struct FrameExtents {
    long left;
    long right;
    long top;
    long bottom;
};

// What the window manager adds around the window; nothing when it has not
// said (no window manager, or one that does not decorate).
FrameExtents ReadFrameExtents(Display* display, Window window) {
    FrameExtents extents{0, 0, 0, 0};
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (property == None) return extents;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4) {
        const long* values = reinterpret_cast<const long*>(data);
        extents = FrameExtents{values[0], values[1], values[2], values[3]};
    }
    if (data != nullptr) XFree(data);
    return extents;
}

Display* heldDisplay = nullptr;
FrameExtents lastFrame{0, 0, 0, 0};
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
// meanwhile, for some milliseconds; a server that is not there at all is
// given up on after the same bound.
Display* OpenDisplayThroughReset() {
    const char* name = XDisplayName(nullptr);
    if (name == nullptr || *name == '\0') return nullptr;
    constexpr std::uint32_t longestWaitMilliseconds = 2000;
    constexpr int pauseMilliseconds = 10;
    const std::uint32_t start = ReadMillisecondClock();
    for (;;) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (ReadMillisecondClock() - start >= longestWaitMilliseconds) return nullptr;
        poll(nullptr, 0, pauseMilliseconds);
    }
}

struct RootPoint {
    int x;
    int y;
    bool operator==(const RootPoint& other) const { return x == other.x && y == other.y; }
    bool operator!=(const RootPoint& other) const { return !(*this == other); }
};

bool ReadRootPoint(Display* display, Window window, RootPoint& point) {
    Window child = None;
    return XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &point.x, &point.y, &child);
}

// A window manager carries out a move some time after it is asked. Waiting
// for it, woken by the window's configure events, means the first frame is
// drawn where the window stays. The wait ends at the point asked for, or
// once the manager has answered otherwise: moved the window elsewhere (some
// put the window itself, not its frame, at the point) or, as ICCCM has it,
// sent a configure notice of its own. Bounded for a manager that does
// neither.
void WaitForMove(Display* display, Window window, RootPoint from, RootPoint to) {
    constexpr std::uint32_t longestWaitMilliseconds = 500;
    const std::uint32_t start = ReadMillisecondClock();
    for (;;) {
        RootPoint now{};
        if (!ReadRootPoint(display, window, now)) return;
        if (now == to || now != from) return;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == window && event.xconfigure.send_event) {
                return;
            }
        }
        // Unsigned differences, like the meter's, stay right across a wrap.
        const std::uint32_t waited = ReadMillisecondClock() - start;
        if (waited >= longestWaitMilliseconds) return;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (poll(&connection, 1, static_cast<int>(longestWaitMilliseconds - waited)) <= 0) return;
    }
}

}  // namespace

bool HoldDisplayConnection() {
    if (heldDisplay == nullptr) {
        heldDisplay = OpenDisplayThroughReset();
        if (heldDisplay != nullptr) previousErrorHandler = XSetErrorHandler(AnswerQuestionsToVanishedWindows);
    }
    return heldDisplay != nullptr;
}

void PlaceWindowOnPrimaryMonitor(NativeWindow nativeWindow) {
    if (!HoldDisplayConnection()) return;
    Display* display = heldDisplay;
    const Window window = static_cast<Window>(nativeWindow);

    XWindowAttributes attributes;
    RootPoint from{};
    if (XGetWindowAttributes(display, window, &attributes) != 0 && ReadRootPoint(display, window, from)) {
        const std::vector<MonitorArea> monitors = ReadMonitors(display);
        const FrameExtents frame = ReadFrameExtents(display, window);
        lastFrame = frame;
        const int outerWidth = attributes.width + static_cast<int>(frame.left + frame.right);
        const int outerHeight = attributes.height + static_cast<int>(frame.top + frame.bottom);
        const WindowPosition corner =
            CentreOnMonitor(ChooseMonitor(monitors.data(), monitors.size()), outerWidth, outerHeight);
        // The window keeps X's default north-west gravity, under which a
        // window manager puts the frame's top-left corner where asked.
        XSelectInput(display, window, StructureNotifyMask);
        XMoveWindow(display, window, corner.x, corner.y);
        XFlush(display);
        WaitForMove(display, window, from,
                    RootPoint{corner.x + static_cast<int>(frame.left), corner.y + static_cast<int>(frame.top)});
        // The connection outlives the window: nothing more is to queue up on it.
        XSelectInput(display, window, NoEventMask);
        XSync(display, True);
    }
}

void HintSdlWindowPlacement(int width, int height) {
    if (!HoldDisplayConnection()) return;
    const std::vector<MonitorArea> monitors = ReadMonitors(heldDisplay);
    const WindowPosition corner =
        CentreOnMonitor(ChooseMonitor(monitors.data(), monitors.size()),
                        width + static_cast<int>(lastFrame.left + lastFrame.right),
                        height + static_cast<int>(lastFrame.top + lastFrame.bottom));
    char position[32];
    std::snprintf(position, sizeof position, "%d,%d", corner.x, corner.y);
    setenv("SDL_VIDEO_WINDOW_POS", position, 1);
}
