"""The window manager's client list, watched as it changes."""

import subprocess
import threading


class ClientListSpy:
    """Every value the window manager's client list takes, in order, from
    the moment it is started: xprop prints each change as it happens."""

    def __init__(self, display):
        self.process = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"], env=display.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.states = []
        self._changed = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait(lambda states: len(states) >= 1, 10, "the first client list")

    def _read(self):
        for line in self.process.stdout:
            windows = [w.strip() for w in line.partition("#")[2].split(",") if w.strip()]
            with self._changed:
                self.states.append(windows)
                self._changed.notify_all()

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
