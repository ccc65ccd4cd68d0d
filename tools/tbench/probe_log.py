"""The present probe's log (present_log.h): a ring of every frame presented,
with the time and the value the SDL status line was drawn with, and beside
it the libraries the process loaded, as key=value notes."""

import re
import struct

LOG_MAGIC = 0x31474F4C544E5350
HEADER = struct.Struct("<QQQQ")
RECORD = struct.Struct("<QII")
LIBRARY_CODES = {1: "SFML", 2: "SDL"}
# The probe's clock counts nanoseconds.
SECOND = 1_000_000_000
MILLISECOND = 1_000_000

# SDL_Linked_Version of sdl12-compat says 1.2.50 or later; SDL 1.2 itself
# ended at 1.2.15.
SDL12_COMPAT_FIRST_PATCH = 50
LIBRARY_FIELDS = ("sdl_implementation", "sdl_version", "sfml_version", "sdl_file")
GL_FIELDS = ("gl_vendor", "gl_renderer", "gl_version")


def parse_presents(data, name="log"):
    """[(nanoseconds, library, value)] of every present still in the ring,
    oldest first."""
    if len(data) < HEADER.size:
        raise RuntimeError(f"{name}: too short to be a present log")
    magic, capacity, written, _ = HEADER.unpack_from(data, 0)
    if magic != LOG_MAGIC:
        raise RuntimeError(f"{name}: not a present log (was the probe loaded?)")
    presents = []
    for index in range(max(0, written - capacity), written):
        ns, value, library = RECORD.unpack_from(data, HEADER.size + (index % capacity) * RECORD.size)
        presents.append((ns, LIBRARY_CODES.get(library, "?"), value))
    return presents


def read_presents(path):
    try:
        with open(path, "rb") as log:
            return parse_presents(log.read(), path)
    except FileNotFoundError:
        raise RuntimeError(f"{path} was never written: the probe did not load") from None


def presents_written(path):
    """How many frames the probe has noted in the log at path so far."""
    try:
        with open(path, "rb") as notes:
            header = notes.read(HEADER.size)
    except FileNotFoundError:
        return 0
    return HEADER.unpack(header)[2] if len(header) == HEADER.size else 0


def split_runs(presents):
    """Consecutive presents of one library form one run (one window)."""
    runs = []
    for present in presents:
        if not runs or runs[-1][0] != present[1]:
            runs.append((present[1], []))
        runs[-1][1].append(present)
    return runs


def parse_libraries(facts):
    """The SDL 1.2 implementation and version, SFML's version (from its
    shared objects' names), the SDL library's file and, when noted, the GL
    strings, from the probe's key=value notes."""
    version = facts.get("sdl_version", "")
    parts = version.split(".")
    if len(parts) != 3 or not all(part.isdigit() for part in parts):
        implementation = "unknown"
    elif (int(parts[0]), int(parts[1])) == (1, 2):
        implementation = "sdl12-compat" if int(parts[2]) >= SDL12_COMPAT_FIRST_PATCH else "SDL 1.2 classic"
    else:
        implementation = f"SDL {version}"
    sfml = set()
    for key in ("sfml_window_file", "sfml_graphics_file"):
        match = re.search(r"\.so\.(\d+(?:\.\d+)*)$", facts.get(key, ""))
        sfml.add(match.group(1) if match else "unknown")
    libraries = {"sdl_implementation": implementation, "sdl_version": version or "unknown",
                 "sfml_version": " / ".join(sorted(sfml)), "sdl_file": facts.get("sdl_file") or "unknown"}
    libraries.update({field: facts[field] for field in GL_FIELDS if facts.get(field)})
    return libraries


def read_libraries(log):
    path = log + ".libs"
    try:
        with open(path) as noted:
            facts = dict(line.rstrip("\n").split("=", 1) for line in noted if "=" in line)
    except FileNotFoundError:
        raise RuntimeError(f"{path} was never written: the probe saw no present") from None
    return parse_libraries(facts)


def describe_libraries(libraries):
    return f"{libraries['sdl_implementation']} {libraries['sdl_version']}, SFML {libraries['sfml_version']}"
