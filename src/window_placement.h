// Where a window goes on the monitors the display reports: the arithmetic
// of PlaceWindowOnPrimaryMonitor, apart from any windowing system.
#pragma once

#include <cstddef>

struct MonitorArea {
    int x;
    int y;
    int width;
    int height;
    bool primary;
};

struct WindowPosition {
    int x;
    int y;
};

// The primary monitor where one is marked, else the first; monitorCount
// must be at least 1.
const MonitorArea& ChooseMonitor(const MonitorArea* monitors, std::size_t monitorCount);

// The top-left corner of an outer rectangle (the window with its frame)
// centred on monitor; the monitor's own top-left corner when it is too
// wide or too tall to fit.
WindowPosition CentreOnMonitor(const MonitorArea& monitor, int outerWidth, int outerHeight);
