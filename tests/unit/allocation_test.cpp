// The measured loop must not touch the heap: the meter, the status line and
// a whole SDL frame are run with every allocation in the process counted.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_gfxPrimitives.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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

void Count() {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    Count();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, std::size_t alignment, std::size_t size) {
    Count();
    *pointer = __libc_memalign(alignment, size);
    return *pointer == nullptr ? ENOMEM : 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void free(void* pointer) {
    __libc_free(pointer);
}

// The SDL frame loop is watched through its flip (linked with
// --wrap=SDL_Flip): counting starts once every glyph of the status line has
// been drawn once, and an Escape release ends the run.
constexpr int warmUpFrames = 50;
constexpr int countedFrames = 500;
int framesFlipped = 0;
long allocationsInFrames = -1;

int __real_SDL_Flip(SDL_Surface* screen);
int __wrap_SDL_Flip(SDL_Surface* screen) {
    ++framesFlipped;
    if (framesFlipped == warmUpFrames) {
        allocations = 0;
        counting = true;
    } else if (framesFlipped == warmUpFrames + countedFrames) {
        counting = false;
        allocationsInFrames = allocations.load();
        SDL_Event release{};
        release.type = SDL_KEYUP;
        release.key.keysym.sym = SDLK_ESCAPE;
        SDL_PushEvent(&release);
    }
    return __real_SDL_Flip(screen);
}
}

namespace {

TEST(NoAllocation, SampleAndFormatStatusLine) {
    FrameRateMeter meter = StartFrameRateMeter();
    StatusLine line;
    allocations = 0;
    counting = true;
    for (int frame = 0; frame < 100000; ++frame) {
        FormatStatusLine(line, "Space: switch | Escape: exit | Mode: SFML | FPS: %u", Sample(meter));
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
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
    // SDL_gfx renders each glyph the first time it is drawn and keeps it. A
    // long run has drawn every digit; this one may reach its first count
    // only among the counted frames, so the digits are drawn once first.
    SDL_Surface* scratch = SDL_CreateRGBSurface(SDL_SWSURFACE, 128, 16, 32, 0, 0, 0, 0);
    ASSERT_NE(scratch, nullptr) << SDL_GetError();
    stringColor(scratch, 0, 0, "0123456789", 0xFFFFFFFF);
    SDL_FreeSurface(scratch);

    const bool answer = RunSdlMode();

    SDL_Quit();
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(workdir);
    EXPECT_FALSE(answer);
    EXPECT_EQ(framesFlipped, warmUpFrames + countedFrames);
    EXPECT_EQ(allocationsInFrames, 0);
}

}  // namespace
