"""The Debian package as scripts/package makes it: its control fields, the
files it installs, dependencies that cover every library the program links,
and its tilebench command running the program from the data folder.

The package is unpacked into a temporary folder, not /usr, so the run also
shows that the installed tree still works when moved.
"""

import filecmp
import glob
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from tilebench_test import DisplayTestCase
from tbench.xdisplay import assets_folder, program_path

# Everything the package holds: the command, the program off the PATH, its
# two input files and the font's licence, all owned by root.
CONTENTS = {
    "./usr/": "drwxr-xr-x",
    "./usr/bin/": "drwxr-xr-x",
    "./usr/bin/tilebench": "-rwxr-xr-x",
    "./usr/libexec/": "drwxr-xr-x",
    "./usr/libexec/tilebench/": "drwxr-xr-x",
    "./usr/libexec/tilebench/tilebench": "-rwxr-xr-x",
    "./usr/share/": "drwxr-xr-x",
    "./usr/share/doc/": "drwxr-xr-x",
    "./usr/share/doc/tilebench/": "drwxr-xr-x",
    "./usr/share/doc/tilebench/frzquadn.ttf.LICENSE": "-rw-r--r--",
    "./usr/share/tilebench/": "drwxr-xr-x",
    "./usr/share/tilebench/frzquadn.ttf": "-rw-r--r--",
    "./usr/share/tilebench/image_3x3.bmp": "-rw-r--r--",
}
PROGRAM = "usr/libexec/tilebench/tilebench"
DATA = "usr/share/tilebench"
# Libraries the program must link (so that the dependency check below has
# something to check), by soname prefix.
LINKED = ("libsfml-graphics.so.", "libsfml-window.so.", "libsfml-system.so.",
          "libSDL-1.2.so.0", "libSDL_gfx.so.", "libc.so.6")


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True, timeout=120).stdout


def package_owning(library):
    """The installed package that holds the file, under any of its names
    (the database may name /lib where the file is seen as /usr/lib)."""
    real = os.path.realpath(library)
    for line in run("dpkg", "-S", os.path.basename(library)).splitlines():
        package, _, path = line.partition(": ")
        if os.path.realpath(path) == real:
            return package.split(":")[0]
    return None


def setUpModule():
    global WORK, DEB, UNPACKED
    WORK = tempfile.mkdtemp(prefix="tilebench-package-")
    done = subprocess.run([os.environ.get("CPACK", "cpack"), "-G", "DEB", "--config", os.environ["CPACK_CONFIG"],
                           "-B", WORK], capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        raise RuntimeError(f"cpack failed:\n{done.stdout}{done.stderr}")
    debs = glob.glob(os.path.join(WORK, "*.deb"))
    if len(debs) != 1:
        raise RuntimeError(f"cpack made {debs}")
    DEB = debs[0]
    UNPACKED = os.path.realpath(os.path.join(WORK, "root"))
    run("dpkg-deb", "-x", DEB, UNPACKED)
    # The command is reached through a link, as through a folder on the PATH.
    shutil.rmtree(os.path.dirname(program_path()), ignore_errors=True)
    os.makedirs(os.path.dirname(program_path()))
    os.symlink(os.path.join(UNPACKED, "usr/bin/tilebench"), program_path())


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.rmtree(os.path.dirname(program_path()), ignore_errors=True)


class Package(unittest.TestCase):
    def field(self, name):
        return run("dpkg-deb", "-f", DEB, name).strip()

    def test_control_fields_and_file_name(self):
        self.assertEqual(self.field("Package"), "tilebench")
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertEqual(os.path.basename(DEB),
                         f"tilebench_{self.field('Version')}_{self.field('Architecture')}.deb")
        for name in ("Version", "Maintainer", "Section", "Description"):
            self.assertRegex(self.field(name), r"^\S[^\n]*$", name)
        self.assertEqual(self.field("Recommends"), "libgl1-mesa-dri")

    def test_contents_and_modes(self):
        listing = {}
        for line in run("dpkg-deb", "-c", DEB).splitlines():
            mode, owner, _, _, _, path = line.split(maxsplit=5)
            self.assertEqual(owner, "root/root", path)
            listing[path] = mode
        self.assertEqual(listing, CONTENTS)
        for name in ("image_3x3.bmp", "frzquadn.ttf"):
            self.assertTrue(filecmp.cmp(os.path.join(UNPACKED, DATA, name), os.path.join(assets_folder(), name),
                                        shallow=False), name)
        self.assertTrue(filecmp.cmp(os.path.join(UNPACKED, "usr/share/doc/tilebench/frzquadn.ttf.LICENSE"),
                                    os.path.join(assets_folder(), "frzquadn.ttf.LICENSE"), shallow=False))

    def test_depends_covers_every_linked_library(self):
        program = os.path.join(UNPACKED, PROGRAM)
        needed = [line.split("[", 1)[1].rstrip("]") for line in run("readelf", "-d", program).splitlines()
                  if "(NEEDED)" in line]
        for soname in LINKED:
            self.assertTrue(any(name.startswith(soname) for name in needed), f"{soname} not in {needed}")
        resolved = {}
        for line in run("ldd", program).splitlines():
            name, arrow, rest = line.strip().partition(" => ")
            if arrow:
                resolved[name] = rest.split(" (")[0]
        depends = {entry.split()[0]: entry for entry in self.field("Depends").split(", ") if entry}
        for name in needed:
            owner = package_owning(resolved[name])
            self.assertIn(owner, depends, f"{name} comes from {owner}; Depends: {depends}")
        # dpkg-shlibdeps, not a hand-written list: minimum versions from the
        # symbols the program uses.
        self.assertRegex(depends["libc6"], r"^libc6 \(>= [0-9][^)]*\)$")


def kill_strays():
    """Kills any process running the unpacked program: one that a faulty
    command left as its child would otherwise hold the output open."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{entry}/exe") == os.path.join(UNPACKED, PROGRAM):
                os.kill(int(entry), signal.SIGKILL)
        except OSError:
            pass


class InstalledCommand(DisplayTestCase):
    def test_runs_the_program_in_the_data_folder_until_escape(self):
        elsewhere = self.enterContext(tempfile.TemporaryDirectory())
        program = self.start_program(workdir=elsewhere)
        self.addCleanup(kill_strays)
        self.started_window(program)
        # The command replaced itself with the program, in the data folder,
        # with no arguments and the caller's environment (the shell keeps
        # PWD and OLDPWD current).
        process = f"/proc/{program.pid}"
        self.assertEqual(os.readlink(f"{process}/exe"), os.path.join(UNPACKED, PROGRAM))
        self.assertEqual(os.readlink(f"{process}/cwd"), os.path.join(UNPACKED, DATA))
        with open(f"{process}/cmdline", "rb") as cmdline:
            self.assertEqual(len(cmdline.read().split(b"\0")[:-1]), 1)
        with open(f"{process}/environ", "rb") as environ:
            seen = dict(entry.decode().split("=", 1) for entry in environ.read().split(b"\0") if entry)
        ignored = ("PWD", "OLDPWD")
        self.assertEqual({k: v for k, v in seen.items() if k not in ignored},
                         {k: v for k, v in self.display.env.items() if k not in ignored})
        self.display.key("Escape")
        self.assertExactRun(program, ["started", "stopped"])


if __name__ == "__main__":
    unittest.main()
