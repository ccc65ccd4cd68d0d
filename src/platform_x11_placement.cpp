// X11: placing a window on the monitors the display has.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform.h"
#include "platform_x11.h"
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

// The top-left corner of a window of this size with this frame around it,
// centred on the primary monitor; fits tells whether it fits there.
WindowPosition CornerOnPrimaryMonitor(Display* display, int width, int height, const FrameExtents& frame,
                                      bool& fits) {
    const std::vector<MonitorArea> monitors = ReadMonitors(display);
    const MonitorArea& monitor = ChooseMonitor(monitors.data(), monitors.size());
    const int outerWidth = width + static_cast<int>(frame.left + frame.right);
    const int outerHeight = height + static_cast<int>(frame.top + frame.bottom);
    fits = outerWidth <= monitor.width && outerHeight <= monitor.height;
    return CentreOnMonitor(monitor, outerWidth, outerHeight);
}

// The frame the window manager put around the last window placed: the one
// an SDL window about to open is taken to get.
FrameExtents lastFrame{0, 0, 0, 0};

struct RootPoint {
    int x;
    int y;
    bool operator==(const RootPoint& other) const { return x == other.x && y == other.y; }
};

bool ReadRootPoint(Display* display, Window window, RootPoint& point) {
    Window child = None;
    return XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &point.x, &point.y, &child);
}

// Waits, bounded, for an event of this type about window; the window's
// structure events must be selected.
bool WaitForEvent(Display* display, Window window, int type, std::uint32_t longestWaitMilliseconds) {
    const std::uint32_t start = ReadMillisecondClock();
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window) return true;
        }
        // Unsigned differences, like the meter's, stay right across a wrap.
        const std::uint32_t waited = ReadMillisecondClock() - start;
        if (waited >= longestWaitMilliseconds) return false;
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        if (poll(&connection, 1, static_cast<int>(longestWaitMilliseconds - waited)) <= 0) return false;
    }
}

// A window manager carries out a move some time after it is asked. Waiting
// for it means the first frame is drawn where the window stays. The wait
// ends once the window is at the point asked for, or the manager has told
// where it put it, as ICCCM has it, with a configure notice (some managers
// put the window itself, not its frame, at the point; with no manager the
// server moves it and says so). Bounded for a manager that does neither;
// whether it answered is returned.
bool WaitForMove(Display* display, Window window, RootPoint to) {
    RootPoint now{};
    if (ReadRootPoint(display, window, now) && now == to) return true;
    return WaitForEvent(display, window, ConfigureNotify, 500);
}

// weston's Xwayland window manager places a window only as it is mapped, at
// the place the window last had, and ignores every later move. So the
// window is withdrawn, moved by the server itself (override-redirect: no
// manager intercepts that move, and the manager sees where it went) and
// mapped again. A move asked after the map has the manager seat the window
// in its frame again, and a few more have it tell X where it shows the
// frame. Each step is bounded, and the window stays usable if one fails.
void MapAgainAt(Display* display, Window window, WindowPosition corner) {
    XUnmapWindow(display, window);
    XFlush(display);
    if (!WaitForEvent(display, window, UnmapNotify, 500)) {
        XMapWindow(display, window);
        return;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    XMoveWindow(display, window, corner.x, corner.y);
    attributes.override_redirect = False;
    XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
    XMapWindow(display, window);
    XMoveWindow(display, window, corner.x, corner.y);
    XFlush(display);
    if (!WaitForEvent(display, window, MapNotify, 500)) return;

    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned childCount = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &childCount)) return;
    if (children != nullptr) XFree(children);
    if (parent == root) return;
    XSelectInput(display, parent, StructureNotifyMask);
    for (int attempt = 0; attempt < 10; ++attempt) {
        XMoveWindow(display, window, corner.x, corner.y);
        XFlush(display);
        if (WaitForEvent(display, parent, ConfigureNotify, 150)) break;
    }
    XSelectInput(display, parent, NoEventMask);
}

}  // namespace

void PlaceWindowOnPrimaryMonitor(NativeWindow nativeWindow) {
    if (!HoldDisplayConnection()) return;
    Display* display = HeldDisplay();
    const Window window = static_cast<Window>(nativeWindow);

    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        const FrameExtents frame = ReadFrameExtents(display, window);
        lastFrame = frame;
        bool fits = false;
        const WindowPosition corner = CornerOnPrimaryMonitor(display, attributes.width, attributes.height, frame, fits);
        // The window keeps X's default north-west gravity, under which a
        // window manager puts the frame's top-left corner where asked.
        XSelectInput(display, window, StructureNotifyMask);
        XMoveWindow(display, window, corner.x, corner.y);
        XFlush(display);
        const RootPoint windowCorner{corner.x + static_cast<int>(frame.left), corner.y + static_cast<int>(frame.top)};
        const bool answered = WaitForMove(display, window, windowCorner);
        if (!answered && fits) MapAgainAt(display, window, corner);
        // The connection outlives the window: nothing more is to queue up on it.
        XSelectInput(display, window, NoEventMask);
        XSync(display, True);
    }
}

void HintSdlWindowPlacement(int width, int height) {
    if (!HoldDisplayConnection()) return;
    bool fits = false;
    WindowPosition corner = CornerOnPrimaryMonitor(HeldDisplay(), width, height, lastFrame, fits);
    // SDL 1.2 and SDL 2 ask for the frame's corner at the position; SDL 3
    // (under sdl12-compat, through an SDL 2 that wraps it, loaded once
    // video is up) puts the window itself there.
    if (void* sdl3 = dlopen("libSDL3.so.0", RTLD_LAZY | RTLD_NOLOAD)) {
        dlclose(sdl3);
        corner.x += static_cast<int>(lastFrame.left);
        corner.y += static_cast<int>(lastFrame.top);
    }
    char position[32];
    std::snprintf(position, sizeof position, "%d,%d", corner.x, corner.y);
    setenv("SDL_VIDEO_WINDOW_POS", position, 1);
}
