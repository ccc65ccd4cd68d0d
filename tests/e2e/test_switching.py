"""Switching between the two libraries: both directions, without limit, one
window at a time, the same scene, and the last event of a drain deciding."""

import signal
import subprocess
import unittest

from scene import HEIGHT, STATUS_BAND, WIDTH, close_to, scene_faults
from tilebench_test import OTHER_LIBRARY, SDL12_COMPAT, DisplayTestCase
from tbench.xdisplay import poll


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
        # and another window has the focus (xdotool sends it through XTest,
        # as a real release, to a focused window).
        decoy = subprocess.Popen(["xev", "-geometry", "100x100+0+0", "-name", "decoy"], env=self.display.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(decoy.wait, 10)
        self.addCleanup(decoy.kill)
        decoy_window = poll(lambda: self.display.run("xdotool", "search", "--name", "^decoy$", check=False).split(),
                            20, 0.05, "the decoy window")[0]
        program = self.start_program()
        window = self.started_window(program)
        for library in ("SFML", "SDL"):
            # sdl12-compat raises and activates its window at the end of
            # SDL_SetVideoMode, well after the window is mapped on a busy
            # machine: that would take the focus back from the decoy. The
            # first frames come after it, on the same connection.
            self.wait_repaint(window)
            self.display.key("space", action="keydown")
            self.display.focus(int(decoy_window))
            self.display.run("xdotool", "keyup", "--window", str(window), "space")
            try:
                self.display.focus(window)
                self.wait_repaint(window)
            except (RuntimeError, TimeoutError, subprocess.SubprocessError) as error:
                self.fail(f"the {library} window went away with Space held ({error}); program windows now "
                          f"{self.display.tilebench_windows()}")
            self.assertEqual([lib for lib, _ in self.display.tilebench_windows()], [library])
            self.display.key("space", action="keyup")
            window = self.focused_window(OTHER_LIBRARY[library])
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])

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
