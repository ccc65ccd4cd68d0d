"""The windows the window manager shows, followed through the X server's own
events on the root window, so that none is missed however briefly it lives
or however late the events are read."""

import subprocess
import threading

MARKER = "_TILEBENCH_SPY_LISTENING"


def parse_events(lines):
    """(kind, fields) of each event xev prints, as soon as its second line is
    read (xev prints the next event's blank line only with that event):
    fields maps each comma-separated "name value..." of the two lines
    ("window", "parent", "atom", ...) to the value of its last appearance;
    the first "window" names the window reporting the event, the last the
    window the event is about."""
    header = None
    for line in lines:
        if not line.strip():
            continue
        if not line.startswith(" ") and " event, serial " in line:
            header = line
        elif header is not None:
            yield _parse_lines(header, line)
            header = None


def _parse_lines(header, detail):
    kind = header.split(" ", 1)[0]
    fields = {}
    for part in f"{header} {detail}".split(","):
        name, _, value = part.strip().partition(" ")
        if value:
            fields[name] = value
    return kind, fields


class ClientListSpy:
    """Every set of client windows the window manager shows, in order, from
    the moment it is started. A client window counts as shown from the
    mapping of the frame it was reparented into until that frame is
    unmapped or destroyed (a reparenting manager, as openbox)."""

    def __init__(self, display):
        self.process = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event",
                                         "property"], env=display.env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.states = [[]]
        self.listening = False
        self._frames = {}
        self._shown = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # Once xev reports a property change of the spy's own, it sees
        # everything; a change made before it listened goes unseen, so it is
        # made again until one is reported.
        with self._changed:
            for _ in range(50):
                display.run("xprop", "-root", "-f", MARKER, "8s", "-set", MARKER, "yes")
                if self._changed.wait_for(lambda: self.listening, 0.2):
                    return
        raise TimeoutError("xev never reported the spy's own property change")

    def _read(self):
        for kind, fields in parse_events(self.process.stdout):
            with self._changed:
                self._apply(kind, fields)
                self._changed.notify_all()

    def _apply(self, kind, fields):
        window = fields.get("window")
        if kind == "PropertyNotify" and MARKER in fields.get("atom", ""):
            self.listening = True
        elif kind == "ReparentNotify":
            parent = fields.get("parent")
            if parent != fields.get("event"):
                self._frames[parent] = window
            else:
                self._frames = {f: c for f, c in self._frames.items() if c != window}
        elif kind == "MapNotify" and window in self._frames and self._frames[window] not in self._shown:
            self._shown.append(self._frames[window])
            self.states.append(list(self._shown))
        elif kind in ("UnmapNotify", "DestroyNotify") and self._frames.get(window) in self._shown:
            self._shown.remove(self._frames[window])
            self.states.append(list(self._shown))
            if kind == "DestroyNotify":
                del self._frames[window]

    def wait(self, condition, timeout, what):
        with self._changed:
            if not self._changed.wait_for(lambda: condition(self.states), timeout):
                raise TimeoutError(f"client list never showed {what}: {self.states}")

    def most_windows_at_once(self):
        with self._changed:
            return max(len(state) for state in self.states)

    def close(self):
        self.process.kill()
        self.process.wait(10)
        self._reader.join(10)
        self.process.stdout.close()
