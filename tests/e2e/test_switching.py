"""Switching between the two libraries: both directions, without limit, one
window at a time, the same scene, and the last event of a drain deciding."""

import signal
import unittest

import Xlib.error
from Xlib import X

from scene import HEIGHT, STATUS_BAND, WIDTH, close_to, scene_faults
from screen import send_key
from tilebench_test import OTHER_LIBRARY, SDL12_COMPAT, DisplayTestCase
from tbench.xdisplay import UserDisplay


class Switching(DisplayTestCase):
    def test_ten_round_trips_one_window_at_a_time(self):
        spy = self.spy_on_client_list()
        program = self.start_program()
        self.started_window(program)
        chords = ("space", "shift+space", "ctrl+space", "space", "shift+space")
        for trip in range(10):
            self.switch("SDL", chords[trip % len(chords)])
            self.switch("SFML", chords[(trip + 2) % len(chords)])
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])
        # Each window appeared only after the one before it had gone.
        self.assertEqual(spy.most_windows_at_once(), 1, spy.states)
        # The manager may set the same list twice; count the windows shown.
        changes = [state for i, state in enumerate(spy.states) if i == 0 or state != spy.states[i - 1]]
        shown = sum(1 for state in changes if state)
        if SDL12_COMPAT:
            # SDL 2 under sdl12-compat maps a first window and replaces it
            # with one its renderer can draw in: one or two per SDL run.
            self.assertIn(shown, range(21, 32), spy.states)
        else:
            self.assertEqual(shown, 21, spy.states)

    def test_held_space_switches_only_when_released(self):
        program = self.start_program()
        window = self.started_window(program)
        for library in ("SFML", "SDL"):
            self.display.key("space", action="keydown")
            self.wait_repaint(window)
            self.assertEqual([lib for lib, _ in self.display.tilebench_windows()], [library])
            self.display.key("space", action="keyup")
            window = self.focused_window(OTHER_LIBRARY[library])
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])

    def test_a_release_while_space_is_held_does_not_switch(self):
        # X repeats a held key as a release and a press written apart, and a
        # program reading in between sees the release alone; SDL also makes
        # up releases of held keys when its window loses the focus. Here a
        # release comes by itself, sent to the window while Space is held
        # and another window has the focus (sent to the window itself, as
        # xdotool keyup --window sends it to a window without the focus).
        decoy_window = self.decoy()
        program = self.start_program()
        window = self.started_window(program)
        for library in ("SFML", "SDL"):
            # sdl12-compat raises and activates its window at the end of
            # SDL_SetVideoMode, well after the window is mapped on a busy
            # machine: that would take the focus back from the decoy. The
            # first frames come after it, on the same connection.
            self.wait_repaint(window)
            self.display.key("space", action="keydown")
            self.display.focus(decoy_window)
            send_key(self.display, window, "space", kinds=(X.KeyRelease,))
            try:
                self.display.focus(window)
                # sdl12-compat's SDL 2 takes in a focus change 200 ms after
                # the server makes it, and until then drops the release of a
                # key it forgot when the focus left: two changes of the
                # status line, a roll-over of the meter apart, come after.
                self.wait_repaint(window)
                self.wait_repaint(window)
            except (RuntimeError, TimeoutError, Xlib.error.XError) as error:
                self.fail(f"the {library} window went away with Space held ({error}); program windows now "
                          f"{self.display.tilebench_windows()}")
            self.assertEqual([lib for lib, _ in self.display.tilebench_windows()], [library])
            self.display.key("space", action="keyup")
            window = self.focused_window(OTHER_LIBRARY[library])
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])

    def decoy(self):
        """A managed window of another client, which can take the keyboard."""
        owner = UserDisplay(self.display.env)
        self.addCleanup(owner.close)
        decoy = owner.root.create_window(0, 0, 100, 100, 0, X.CopyFromParent, event_mask=X.StructureNotifyMask)
        decoy.set_wm_name("decoy")
        decoy.map()
        owner.wait_until(lambda: decoy.get_attributes().map_state == X.IsViewable, 20, "the decoy window shown",
                         lambda: f"map state {decoy.get_attributes().map_state}")
        return decoy.id

    def test_both_libraries_draw_the_same_scene(self):
        program = self.start_program()
        pictures = {}
        window = self.started_window(program)
        for library in ("SFML", "SDL"):
            self.wait_repaint(window)
            pictures[library] = self.display.capture(window)
            self.assertEqual(scene_faults(pictures[library]), [], library)
            window = self.switch(OTHER_LIBRARY[library])
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])

        differing = []
        for y in list(range(0, STATUS_BAND[0])) + list(range(STATUS_BAND[1], HEIGHT)):
            for x in range(WIDTH):
                sfml, sdl = pictures["SFML"].pixel(x, y), pictures["SDL"].pixel(x, y)
                if not close_to(sfml, sdl, 8):
                    differing.append(((x, y), sfml, sdl))
        self.assertEqual(differing[:10], [], f"{len(differing)} pixels differ")

    def test_the_last_event_of_a_drain_decides(self):
        # Stopping the process lets both releases queue up for one drain.
        for library in ("SFML", "SDL"):
            for first, last, outcome in (("space", "Escape", "stops"), ("Escape", "space", "switches")):
                with self.subTest(library=library, order=f"{first} then {last}"), self.running() as program:
                    window = self.started_window(program)
                    if library == "SDL":
                        window = self.switch("SDL")
                    self.wait_repaint(window)
                    program.signal(signal.SIGSTOP)
                    self.display.key(first, last)
                    program.signal(signal.SIGCONT)
                    if outcome == "switches":
                        self.focused_window(OTHER_LIBRARY[library])
                        self.display.key("Escape")
                    self.assertExactRun(program, ["started", "stopped"])


if __name__ == "__main__":
    unittest.main()
