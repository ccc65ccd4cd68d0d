// The measured loop must not touch the heap: the meter, the status line and
// a whole SDL frame are run with every allocation in the process counted
// (an SDL frame may allocate only what SDL's own calls allocate alone).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_gfxPrimitives.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tilebench.h"

// Replacing malloc in the executable catches the allocations of every
// library too (libstdc++'s operator new included), not just our own.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
// Who called the allocator, for the first counted calls: named when a count
// is not what it should be.
constexpr long callersKept = 64;
void* callers[callersKept];

void Count(void* caller) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const long index = allocations.fetch_add(1, std::memory_order_relaxed);
    if (index < callersKept) callers[index] = caller;
}

// The shared objects (or the test itself) that made the first counted calls.
std::string CallerObjects() {
    std::map<std::string, int> objects;
    for (long i = 0; i < std::min(allocations.load(), callersKept); ++i) {
        Dl_info info{};
        ++objects[dladdr(callers[i], &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?"];
    }
    std::string named;
    for (const auto& [object, calls] : objects) named += " " + object + " (" + std::to_string(calls) + ")";
    return named;
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Count(__builtin_return_address(0));
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Count(__builtin_return_address(0));
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    Count(__builtin_return_address(0));
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Count(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
    Count(__builtin_return_address(0));
    *pointer = __libc_memalign(alignment, size);
    return *pointer == nullptr ? ENOMEM : 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}
void free(void* pointer) {
    __libc_free(pointer);
}

// The SDL frame loop is watched through its flip (linked with
// --wrap=SDL_Flip): counting starts once every glyph the status line may
// show has been drawn once, and an Escape release ends the run.
constexpr int warmUpFrames = 50;
constexpr int countedFrames = 500;
int framesFlipped = 0;
long allocationsInFrames = -1;
std::string programCallers;
bool watchingProgram = false;

int __real_SDL_Flip(SDL_Surface* screen);
int __wrap_SDL_Flip(SDL_Surface* screen) {
    if (!watchingProgram) return __real_SDL_Flip(screen);
    ++framesFlipped;
    if (framesFlipped == 1) {
        // A glyph's first blit onto the window (SDL 2 maps each source to
        // its destination once) belongs to warming up too: every digit the
        // status line may show is drawn onto it once, under the first frame.
        stringColor(screen, 0, 0, "0123456789", SdlMode::statusLineColour);
    } else if (framesFlipped == warmUpFrames) {
        allocations = 0;
        counting = true;
    } else if (framesFlipped == warmUpFrames + countedFrames) {
        counting = false;
        allocationsInFrames = allocations.load();
        programCallers = CallerObjects();
        SDL_Event release{};
        release.type = SDL_KEYUP;
        release.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&release);
    }
    return __real_SDL_Flip(screen);
}
}

namespace {

// What SDL 1.2 itself allocates over frames made of the program's library
// calls alone: nothing for the classic library, and sdl12-compat on an SDL 2
// that wraps SDL 3 allocates in its flip. The program may add nothing.
long LibraryAllocations(int frames) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) return -1;
    SDL_Surface* screen = SDL_SetVideoMode(ScreenGrid::width, ScreenGrid::height, ScreenGrid::bitsPerPixel, 0);
    constexpr int sheetSize = ScreenGrid::cellSize * TileSheet::tilesPerSide;
    SDL_Surface* tiles = SDL_CreateRGBSurface(SDL_SWSURFACE, sheetSize, sheetSize, 32, 0xFF0000, 0xFF00, 0xFF,
                                              0xFF000000);
    long counted = -1;
    if (screen != nullptr && tiles != nullptr) {
        constexpr int cell = ScreenGrid::cellSize;
        SDL_Rect source{cell, cell, cell, cell};
        SDL_Rect destination{0, 0, cell, cell};
        StatusLine line;
        FormatStatusLine(line, SdlMode::statusLineFormat, 1000);
        SDL_Event event;
        for (int frame = -warmUpFrames; frame < frames; ++frame) {
            if (frame == 0) {
                allocations = 0;
                counting = true;
            }
            for (int y = 0; y < ScreenGrid::height; y += ScreenGrid::cellSize) {
                for (int x = 0; x < ScreenGrid::width; x += ScreenGrid::cellSize) {
                    destination.x = static_cast<Sint16>(x);
                    destination.y = static_cast<Sint16>(y);
                    SDL_UpperBlit(tiles, &source, screen, &destination);
                }
            }
            stringColor(screen, static_cast<Sint16>(statusLineX), static_cast<Sint16>(statusLineY), line,
                        SdlMode::statusLineColour);
            SDL_Flip(screen);
            while (SDL_PollEvent(&event) != 0) {
            }
        }
        counting = false;
        counted = allocations.load();
    }
    if (tiles != nullptr) SDL_FreeSurface(tiles);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return counted;
}

TEST(NoAllocation, SampleAndFormatStatusLine) {
    FrameRateMeter meter = StartFrameRateMeter();
    StatusLine line;
    allocations = 0;
    counting = true;
    for (int frame = 0; frame < 100000; ++frame) {
        FormatStatusLine(line, SfmlMode::statusLineFormat, Sample(meter));
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << "made by" << CallerObjects();
    EXPECT_GT(meter.framesCounted, 0u);
}

TEST(NoAllocation, SdlFrame) {
    // The dummy video driver runs the whole mode, blits, text, flip and
    // event drain included, without a display.
    const auto workdir = std::filesystem::temp_directory_path() / ("tilebench-alloc-" + std::to_string(getpid()));
    std::filesystem::create_directories(workdir);
    std::filesystem::copy_file(std::filesystem::path(TILEBENCH_ASSETS) / TileSheet::fileName,
                               workdir / TileSheet::fileName, std::filesystem::copy_options::overwrite_existing);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(workdir);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();

    watchingProgram = true;
    const bool answer = RunSdlMode();
    watchingProgram = false;
    const long libraryAllocations = LibraryAllocations(countedFrames);

    SDL_Quit();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(workdir);
    EXPECT_FALSE(answer);
    EXPECT_EQ(framesFlipped, warmUpFrames + countedFrames);
    ASSERT_GE(libraryAllocations, 0) << SDL_GetError();
    EXPECT_LE(allocationsInFrames, libraryAllocations) << "made by" << programCallers;
    std::printf("allocations over %d frames: program %ld, SDL's calls alone %ld\n", countedFrames,
                allocationsInFrames, libraryAllocations);
}

}  // namespace
