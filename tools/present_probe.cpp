// Preloaded into tilebench and into bare_loop: notes the moment of every
// frame presented (SDL_Flip, sf::Window::display) and, for SDL, the frame
// rate SDL_gfx was asked to print on that frame. The notes go to a
// file-backed shared mapping named by PRESENT_PROBE_LOG, so recording a
// frame is two stores and a vDSO clock read, never a system call.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "present_log.h"

namespace {

PresentLogHeader* logHeader = nullptr;
PresentRecord* logRecords = nullptr;
std::uint32_t valueDrawn = PresentRecord::noValue;

__attribute__((constructor)) void OpenLog() {
    const char* path = std::getenv("PRESENT_PROBE_LOG");
    if (path == nullptr || *path == '\0') return;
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

// sf::Window::display(); sf::RenderWindow inherits it unchanged.
void _ZN2sf6Window7displayEv(void* window) {
    static const auto real = Next<void (*)(void*)>("_ZN2sf6Window7displayEv");
    Note(PresentRecord::sfml, PresentRecord::noValue);
    real(window);
}

}  // extern "C"
