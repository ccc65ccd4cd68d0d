// Preloaded into tilebench and into bare_loop: notes the moment of every
// frame presented (SDL_Flip, sf::Window::display) and, for SDL, the frame
// rate SDL_gfx was asked to print on that frame. The notes go to a
// file-backed shared mapping named by PRESENT_PROBE_LOG, so recording a
// frame is two stores and a vDSO clock read, never a system call.
//
// On the first present it also writes which SDL 1.2 and SFML the process
// really loaded to PRESENT_PROBE_LOG + ".libs", one "key=value" a line:
// sdl_file and sfml_window_file / sfml_graphics_file (the real paths of the
// shared objects, whose names carry SFML's version) and sdl_version (from
// SDL_Linked_Version; sdl12-compat reports 1.2.50 and up) and, when that
// first present is SFML's, gl_vendor, gl_renderer and gl_version as the
// window's GL context reports them.
//
// PRESENT_PROBE_SLOWDOWN=f (0 < f <= 10), for calibrating tools/compare
// only: each present first busy-waits f times the frame's own time, so that
// frames take (1 + f) times as long; a known slowdown to measure.
//
// Under valgrind's callgrind, with PRESENT_PROBE_COUNT_FROM=N and
// PRESENT_PROBE_COUNT_FRAMES=M, it counts each library run's frames from
// its N-th present to its (N+M)-th: it zeroes the counts just before the
// first and dumps them, named "SFML frames" or "SDL frames", just before
// the last, each time once the GL work queued so far is finished, so that
// a dump holds M whole frames of every thread and neither start-up nor
// shutdown: a GL driver may rasterise a frame after its present has
// returned, or at a later present, as its threads happen to run. callgrind
// counts all along: it gives each instruction to the function it tracks as
// running, so it must have seen every call from the start, or the frame
// loop around the present would be counted as the probe's; and turning
// collection on is a thread's own, while zeroing and dumping are of all
// threads. With
// PRESENT_PROBE_COUNT_GATE=G as well, the count starts at the first present
// from the N-th on that finds a file G.SFML or G.SDL (the library's): the
// measuring side creates it once the window is shown and has the focus,
// so that no frame counted is drawn into a window still being mapped or
// placed. Outside valgrind the requests do nothing.
#include <SDL.h>
#if PRESENT_PROBE_COUNTS_FRAMES
#include <valgrind/callgrind.h>
#else
// Built where valgrind's headers were missing: it counts nothing, and says
// so in the ".libs" file (counts_frames=no).
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) static_cast<void>(name)
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "present_log.h"

namespace {

PresentLogHeader* logHeader = nullptr;
PresentRecord* logRecords = nullptr;
std::uint32_t valueDrawn = PresentRecord::noValue;
bool librariesNoted = false;
char librariesPath[PATH_MAX];
double slowdown = 0;
// When the previous present's real call began, and of which library.
std::uint64_t frameStart = 0;
std::uint32_t frameLibrary = PresentRecord::noValue;

std::uint64_t Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

__attribute__((constructor)) void ReadSlowdown() {
    const char* text = std::getenv("PRESENT_PROBE_SLOWDOWN");
    if (text == nullptr || *text == '\0') return;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value < 0 || value > 10) {
        std::fprintf(stderr, "present_probe: PRESENT_PROBE_SLOWDOWN=%s is no fraction from 0 to 10\n", text);
        std::abort();
    }
    slowdown = value;
}

// The frame's own time runs from the previous present's real call, not from
// its return: with a software GL the drawing happens inside the present, and
// a frame's cost is its present's too. The first frame of a window has no
// time of its own to go by.
void SlowDown(std::uint32_t library) {
    if (slowdown <= 0) return;
    const std::uint64_t now = Now();
    if (library == frameLibrary) {
        const std::uint64_t until = now + static_cast<std::uint64_t>(slowdown * static_cast<double>(now - frameStart));
        while (Now() < until) {
        }
    }
    frameStart = Now();
    frameLibrary = library;
}

struct CountedFrames {
    unsigned long from = 0;    // 0: nothing counted
    unsigned long frames = 0;
    // Initialised as constants, never dynamically: a constructor function
    // fills it, which may run before any dynamic initialisation.
    char gateSfml[PATH_MAX] = {};  // "": no gate
    char gateSdl[PATH_MAX] = {};
    std::uint32_t library = 0;  // of the run being counted
    unsigned long presents = 0;  // of that run so far
    unsigned long started = 0;   // the present the count started at; 0: not yet
    // glFinish, looked up as the count starts, outside it: nullptr where no
    // GL is loaded, as with the classic SDL 1.2. Where none is current it
    // does nothing.
    void (*finishGl)() = nullptr;
} counted;

__attribute__((constructor)) void OpenLog() {
    const char* path = std::getenv("PRESENT_PROBE_LOG");
    if (path == nullptr || *path == '\0') return;
    const int length = std::snprintf(librariesPath, sizeof librariesPath, "%s.libs", path);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof librariesPath) return;
    unlink(librariesPath);
    const int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    const std::size_t size = sizeof(PresentLogHeader) + presentLogCapacity * sizeof(PresentRecord);
    if (ftruncate(file, static_cast<off_t>(size)) != 0) {
        close(file);
        return;
    }
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    close(file);
    if (mapped == MAP_FAILED) return;
    logHeader = static_cast<PresentLogHeader*>(mapped);
    logHeader->magic = presentLogMagic;
    logHeader->capacity = presentLogCapacity;
    logHeader->written = 0;
    logRecords = reinterpret_cast<PresentRecord*>(logHeader + 1);
}

__attribute__((constructor)) void ReadCountedFrames() {
    const char* from = std::getenv("PRESENT_PROBE_COUNT_FROM");
    const char* frames = std::getenv("PRESENT_PROBE_COUNT_FRAMES");
    if (from == nullptr || frames == nullptr) return;
    counted.from = std::strtoul(from, nullptr, 10);
    counted.frames = std::strtoul(frames, nullptr, 10);
    if (counted.from == 0 || counted.frames == 0) counted.from = 0;
    const char* gate = std::getenv("PRESENT_PROBE_COUNT_GATE");
    if (gate == nullptr || *gate == '\0') return;
    const int sfml = std::snprintf(counted.gateSfml, sizeof counted.gateSfml, "%s.SFML", gate);
    const int sdl = std::snprintf(counted.gateSdl, sizeof counted.gateSdl, "%s.SDL", gate);
    if (sfml < 0 || sdl < 0 || static_cast<std::size_t>(sfml) >= sizeof counted.gateSfml) counted.from = 0;
}

bool GateOpen(std::uint32_t library) {
    const char* gate = library == PresentRecord::sfml ? counted.gateSfml : counted.gateSdl;
    return *gate == '\0' || access(gate, F_OK) == 0;
}

// A GL entry point of the process, or nullptr where it has loaded no GL.
void* GlFunction(const char* name) {
    void* found = dlsym(RTLD_DEFAULT, name);
    // SFML 3 links no GL library, and SDL 2 and 3 under sdl12-compat load
    // theirs: out of the global namespace.
    for (const char* library : {"libGL.so.1", "libOpenGL.so.0", "libGLESv2.so.2", "libEGL.so.1"}) {
        if (found != nullptr) break;
        if (void* loaded = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
            found = dlsym(loaded, name);
            dlclose(loaded);
        }
    }
    return found;
}

// Called as a present begins, before anything of it has run.
void CountFrames(std::uint32_t library) {
    if (counted.from == 0) return;
    if (library != counted.library) {
        counted.library = library;
        counted.presents = 0;
        counted.started = 0;
    }
    ++counted.presents;
    if (counted.started == 0) {
        if (counted.presents >= counted.from && GateOpen(library)) {
            counted.started = counted.presents;
            counted.finishGl = reinterpret_cast<void (*)()>(GlFunction("glFinish"));
            if (counted.finishGl != nullptr) counted.finishGl();
            CALLGRIND_ZERO_STATS;
        }
    } else if (counted.presents == counted.started + counted.frames) {
        if (counted.finishGl != nullptr) counted.finishGl();
        if (library == PresentRecord::sfml) {
            CALLGRIND_DUMP_STATS_AT("SFML frames");
        } else {
            CALLGRIND_DUMP_STATS_AT("SDL frames");
        }
    }
}

// The real path of the shared object that holds address, or "" when none does.
std::string ObjectFile(void* address) {
    Dl_info info{};
    char resolved[PATH_MAX];
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

// glGetString's answer for name in the current context, on one line.
std::string GlString(unsigned name) {
    using GetString = const unsigned char* (*)(unsigned);
    const auto getString = reinterpret_cast<GetString>(GlFunction("glGetString"));
    const unsigned char* text = getString != nullptr ? getString(name) : nullptr;
    std::string line = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return line;
}

// Written once the libraries have run (a frame is being presented), not
// from the constructor, where SDL may not be initialised yet.
void NoteLibraries(std::uint32_t library) {
    std::string facts = "sdl_file=" + ObjectFile(dlsym(RTLD_NEXT, "SDL_Flip")) + "\n";
    using LinkedVersion = const SDL_version* (*)();
    const auto linked = reinterpret_cast<LinkedVersion>(dlsym(RTLD_DEFAULT, "SDL_Linked_Version"));
    const SDL_version* version = linked != nullptr ? linked() : nullptr;
    if (version != nullptr) {
        facts += "sdl_version=" + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                 std::to_string(version->patch) + "\n";
    }
    facts += "sfml_window_file=" + ObjectFile(dlsym(RTLD_NEXT, "_ZN2sf6Window7displayEv")) + "\n";
    // sf::RenderTarget::clear(const sf::Color&) in SFML 2, clear(sf::Color) in SFML 3.
    void* clear = dlsym(RTLD_DEFAULT, "_ZN2sf12RenderTarget5clearERKNS_5ColorE");
    if (clear == nullptr) clear = dlsym(RTLD_DEFAULT, "_ZN2sf12RenderTarget5clearENS_5ColorE");
    facts += "sfml_graphics_file=" + ObjectFile(clear) + "\n";
    facts += std::string("counts_frames=") + (PRESENT_PROBE_COUNTS_FRAMES ? "yes" : "no") + "\n";
    if (library == PresentRecord::sfml) {
        // GL_VENDOR, GL_RENDERER, GL_VERSION: display() runs with the window's context current.
        facts += "gl_vendor=" + GlString(0x1F00) + "\n";
        facts += "gl_renderer=" + GlString(0x1F01) + "\n";
        facts += "gl_version=" + GlString(0x1F02) + "\n";
    }
    if (std::FILE* out = std::fopen(librariesPath, "we")) {
        std::fputs(facts.c_str(), out);
        std::fclose(out);
    }
}

void Note(std::uint32_t library, std::uint32_t value) {
    if (logHeader == nullptr) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t index = logHeader->written;
    PresentRecord& record = logRecords[index % presentLogCapacity];
    record.nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                         static_cast<std::uint64_t>(now.tv_nsec);
    record.value = value;
    record.library = library;
    __atomic_store_n(&logHeader->written, index + 1, __ATOMIC_RELEASE);
    if (!librariesNoted) {
        librariesNoted = true;
        NoteLibraries(library);
    }
}

template <typename Function>
Function Next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) std::abort();
    return reinterpret_cast<Function>(found);
}

}  // namespace

extern "C" {

int SDL_Flip(SDL_Surface* screen) {
    static const auto real = Next<int (*)(SDL_Surface*)>("SDL_Flip");
    SlowDown(PresentRecord::sdl);
    CountFrames(PresentRecord::sdl);
    Note(PresentRecord::sdl, valueDrawn);
    valueDrawn = PresentRecord::noValue;
    return real(screen);
}

int stringColor(SDL_Surface* dst, Sint16 x, Sint16 y, const char* text, Uint32 colour) {
    static const auto real = Next<int (*)(SDL_Surface*, Sint16, Sint16, const char*, Uint32)>("stringColor");
    if (text != nullptr) {
        const char* number = std::strstr(text, "FPS: ");
        if (number != nullptr) valueDrawn = static_cast<std::uint32_t>(std::strtoul(number + 5, nullptr, 10));
    }
    return real(dst, x, y, text, colour);
}

// sf::Window::display(), of the same name in SFML 2 and 3; sf::RenderWindow
// inherits it unchanged.
void _ZN2sf6Window7displayEv(void* window) {
    static const auto real = Next<void (*)(void*)>("_ZN2sf6Window7displayEv");
    SlowDown(PresentRecord::sfml);
    CountFrames(PresentRecord::sfml);
    Note(PresentRecord::sfml, PresentRecord::noValue);
    real(window);
}

}  // extern "C"
