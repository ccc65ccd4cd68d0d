// What the X11 platform files share; not part of the platform layer's
// interface (platform.h).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

// The connection HoldDisplayConnection opened and keeps; null until it has
// opened one.
Display* HeldDisplay();

// What a local X server answered a connection setup sent with the
// credentials Xlib sends: accepted; refused (Failed, or Authenticate, where
// Xlib goes no further); dropped before any answer, as by a server that is
// resetting, or not answered in time; nobody listening on the display's
// sockets; or notLocal, a display this probe does not reach (a TCP host, a
// protocol or socket path in the name).
enum class DisplayAnswer { accepted, refused, dropped, nobodyListening, notLocal };

// socket is the probe's connection, open while the answer is accepted: a
// client the server has, so that it does not reset before Xlib connects.
struct DisplaySetupProbe {
    DisplayAnswer answer;
    int socket;
};

// Connects to the display as Xlib would and reads the first byte of the
// server's answer, waiting at most timeoutMilliseconds; writes nothing.
DisplaySetupProbe ProbeDisplaySetup(const char* displayName, std::uint32_t timeoutMilliseconds);
// Closes the probe's connection, if it is open.
void EndDisplaySetupProbe(DisplaySetupProbe& probe);
