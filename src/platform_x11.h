// What the X11 platform files share; not part of the platform layer's
// interface (platform.h).
#pragma once

#include <X11/Xlib.h>

// The connection HoldDisplayConnection opened and keeps; null until it has
// opened one.
Display* HeldDisplay();
