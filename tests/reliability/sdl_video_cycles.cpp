// What SDL 1.2 itself keeps of each video start and stop: the growth of
// resident memory over video cycles that make the SDL mode's library calls
// and nothing of the program. The soak test allows the program that much.
//   sdl_video_cycles SETTLE CYCLES    prints the growth in bytes from cycle
//                                     SETTLE to cycle CYCLES
#include <SDL.h>
#include <SDL_gfxPrimitives.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long ResidentBytes() {
    long kilobytes = -1;
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmRSS:", 6) == 0) kilobytes = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(status);
    }
    return kilobytes * 1024;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SETTLE CYCLES\n", argv[0]);
        return 2;
    }
    const int settle = std::atoi(argv[1]);
    const int cycles = std::atoi(argv[2]);
    if (SDL_Init(SDL_INIT_NOPARACHUTE) < 0) return 1;
    long settled = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) return 1;
        SDL_Surface* screen = SDL_SetVideoMode(800, 600, 32, 0);
        if (screen == nullptr) return 1;
        for (int frame = 0; frame < 20; ++frame) {
            SDL_FillRect(screen, nullptr, static_cast<Uint32>(frame) * 0x010101u);
            stringColor(screen, 10, 10, "Space: switch | Escape: exit | Mode: SDL | FPS: 0123456789", 0xFFFFFFFF);
            SDL_Flip(screen);
            SDL_Event event;
            while (SDL_PollEvent(&event) != 0) {
            }
        }
        gfxPrimitivesSetFont(nullptr, 0, 0);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (cycle == settle) settled = ResidentBytes();
    }
    std::printf("%ld\n", ResidentBytes() - settled);
    SDL_Quit();
    return 0;
}
