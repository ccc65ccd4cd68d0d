"""The windows the window manager shows, followed through the X server's own
events on the root window, so that none is missed however briefly it lives
or however late the events are read."""

import os
import select
import threading

import Xlib.error
from Xlib import X

from tbench.xdisplay import open_connection


class ClientListSpy:
    """Every set of client windows the window manager shows, in order, from
    the moment it is started. A client window counts as shown from the
    mapping of the frame it was reparented into until that frame is
    unmapped or destroyed (a reparenting manager, as openbox).

    Its own connection, read in its own thread, asks for the root window's
    substructure events; once the server has answered a round trip after
    that request, no later event can pass unseen."""

    def __init__(self, display):
        self.x = open_connection(display.env)
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.x.sync()
        self.states = [[]]
        self._frames = {}
        self._shown = []
        self._changed = threading.Condition()
        self._stop_read, self._stop_write = os.pipe()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        try:
            while True:
                while self.x.pending_events():
                    event = self.x.next_event()
                    with self._changed:
                        self._apply(event)
                        self._changed.notify_all()
                if self._stop_read in select.select([self.x.fileno(), self._stop_read], [], [])[0]:
                    return
        except Xlib.error.ConnectionClosedError:
            pass  # the server went first: the states so far stand

    def _apply(self, event):
        window = getattr(event, "window", None)
        window = window.id if window is not None else None
        if event.type == X.ReparentNotify:
            if event.parent.id != self.root.id:
                self._frames[event.parent.id] = window
            else:
                self._frames = {f: c for f, c in self._frames.items() if c != window}
        elif event.type == X.MapNotify and window in self._frames and self._frames[window] not in self._shown:
            self._shown.append(self._frames[window])
            self.states.append(list(self._shown))
        elif event.type in (X.UnmapNotify, X.DestroyNotify) and self._frames.get(window) in self._shown:
            self._shown.remove(self._frames[window])
            self.states.append(list(self._shown))
            if event.type == X.DestroyNotify:
                del self._frames[window]

    def wait(self, condition, timeout, what):
        with self._changed:
            if not self._changed.wait_for(lambda: condition(self.states), timeout):
                raise TimeoutError(f"client list never showed {what}: {self.states}")

    def most_windows_at_once(self):
        with self._changed:
            return max(len(state) for state in self.states)

    def close(self):
        os.write(self._stop_write, b"x")
        self._reader.join(10)
        for fd in (self._stop_read, self._stop_write):
            os.close(fd)
        self.x.close()
