"""What tools/compare.py says a session was measured on, read from the
machine: the system's release, the CPU, tilebench's commit, and which SDL
1.2 the packages installed. What the X server says of itself is
xdisplay's to read."""

import os
import subprocess

SDL12_COMPAT_PACKAGE = "libsdl1.2-compat"
SYSTEM_SDL_PACKAGE = "libsdl1.2debian"
SDL12_COMPAT_FIRST_VERSION = "1.2.50"


def command_output(*command, env=None):
    try:
        done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.SubprocessError):
        return ""
    return done.stdout if done.returncode == 0 else ""


def operating_system():
    """The system's name and release, as /etc/os-release gives it."""
    try:
        with open("/etc/os-release") as release:
            fields = dict(line.rstrip("\n").split("=", 1) for line in release if "=" in line)
    except OSError:
        return "unknown"
    name = fields.get("PRETTY_NAME", "unknown").strip('"')
    try:
        with open("/etc/debian_version") as version:
            # Debian's point release (12.12), or the codename a testing or unstable system is on its way to.
            point_release = version.read().strip()
    except OSError:
        return name
    return name if point_release in name else f"{name}, {point_release}"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def commit(root):
    """The commit of the tree at root, "with local changes" when the tree
    differs from it."""
    head = command_output("git", "-C", root, "rev-parse", "HEAD").strip()
    if not head:
        return "unknown"
    changed = command_output("git", "-C", root, "status", "--porcelain", "--untracked-files=no").strip()
    return head + (" with local changes" if changed else "")


def sdl12_compat_folder():
    """The folder holding sdl12-compat's libSDL-1.2.so.0 where its package
    installs it beside the system's classic SDL 1.2 (Debian 12); the
    measured processes find it through LD_LIBRARY_PATH. None where the
    system's SDL 1.2 is sdl12-compat itself (it says 1.2.50 or later).
    RuntimeError saying how to install it where it is neither."""
    listed = subprocess.run(["dpkg-query", "-L", SDL12_COMPAT_PACKAGE], capture_output=True, text=True)
    libraries = [path for path in listed.stdout.splitlines()
                 if os.path.basename(path) == "libSDL-1.2.so.0" and os.path.exists(path)]
    if listed.returncode == 0 and libraries:
        return os.path.dirname(libraries[0])
    system = subprocess.run(["dpkg-query", "-W", "-f=${Version}", SYSTEM_SDL_PACKAGE], capture_output=True, text=True)
    if system.returncode == 0 and subprocess.run(["dpkg", "--compare-versions", system.stdout, "ge",
                                                  SDL12_COMPAT_FIRST_VERSION]).returncode == 0:
        return None
    raise RuntimeError(f"--sdl12-compat needs the package {SDL12_COMPAT_PACKAGE}, which is not installed; "
                       f"install it with scripts/setup compare-sdl12-compat or apt-get install "
                       f"{SDL12_COMPAT_PACKAGE}")
