/*
 * Picks one monitor from a list, then computes where a window sits on it.
 */
#include "window_placement.h"

const MonitorArea& ChooseMonitor(const MonitorArea* monitors, std::size_t monitorCount) {
    for (std::size_t index = 0; index < monitorCount; ++index) {
        if (monitors[index].primary) return monitors[index];
    }
    return monitors[0];
}

WindowPosition CentreOnMonitor(const MonitorArea& monitor, int outerWidth, int outerHeight) {
    if (outerWidth > monitor.width || outerHeight > monitor.height) return WindowPosition{monitor.x, monitor.y};
    // An 800-wide window on a 1920-wide monitor at x 1920 lands at 1920 + 560 = 2480.
    return WindowPosition{monitor.x + (monitor.width - outerWidth) / 2, monitor.y + (monitor.height - outerHeight) / 2};
}
