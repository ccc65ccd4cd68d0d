// One run of the benchmark drawn with SDL 1.2 and SDL_gfx.
#include <SDL.h>
#include <SDL_gfxPrimitives.h>
#include <SDL_rotozoom.h>

#include "platform.h"
#include "tilebench.h"

namespace {

using SdlMode::statusLineColour;
using SdlMode::statusLineFormat;
constexpr double zoomedSheetSize = ScreenGrid::cellSize * TileSheet::tilesPerSide;
constexpr int smoothingOn = 1;

// Runs a release when the mode leaves the scope it was set up in, by any
// path; declared in set-up order, so releases run in the reverse order.
template <typename Release>
class ScopeExit {
public:
    explicit ScopeExit(Release release) : release_(release) {}
    ~ScopeExit() { release_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Release release_;
};

// Why SDL failed, for the failure line. sdl12-compat refuses some broken
// BMP files without saying why; the line then says so rather than ending
// in nothing.
const char* SdlFailureReason() {
    const char* reason = SDL_GetError();
    return reason != nullptr && *reason != '\0' ? reason : "SDL gave no reason";
}

}  // namespace

bool RunSdlMode() {
    FrameRateMeter meter = StartFrameRateMeter();

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
        WriteLine("failed to init SDL: ", SdlFailureReason());
        return false;
    }
    const ScopeExit quitVideo([] { SDL_QuitSubSystem(SDL_INIT_VIDEO); });
    // SDL_gfx keeps every character it has drawn as a surface of its own for
    // the life of the process. sdl12-compat quits the whole of SDL with its
    // last subsystem, and SDL 3 frees the pixel formats its surfaces point
    // to when it quits: a character kept into the next run would be drawn
    // from freed memory. Resetting to the default font frees them first.
    const ScopeExit freeCachedCharacters([] { gfxPrimitivesSetFont(nullptr, 0, 0); });

    HintSdlWindowPlacement(ScreenGrid::width, ScreenGrid::height);
    SDL_Surface* screen = SDL_SetVideoMode(ScreenGrid::width, ScreenGrid::height, ScreenGrid::bitsPerPixel, 0);
    if (screen == nullptr) {
        WriteLine("failed to set up video: ", SdlFailureReason());
        return false;
    }
    SDL_Surface* loadedSheet = SDL_LoadBMP_RW(SDL_RWFromFile(TileSheet::fileName, "rb"), 1);
    if (loadedSheet == nullptr) {
        WriteLine("failed to load image 'image_3x3.bmp': ", SdlFailureReason());
        return false;
    }
    SDL_Surface* convertedSheet = SDL_DisplayFormatAlpha(loadedSheet);
    SDL_FreeSurface(loadedSheet);
    if (convertedSheet == nullptr) {
        WriteLine("failed to convert image to display format: ", SdlFailureReason());
        return false;
    }
    const ScopeExit freeConvertedSheet([convertedSheet] { SDL_FreeSurface(convertedSheet); });

    SDL_Surface* zoomedSheet = zoomSurface(convertedSheet, zoomedSheetSize / convertedSheet->w,
                                           zoomedSheetSize / convertedSheet->h, smoothingOn);
    if (zoomedSheet == nullptr) {
        WriteLine("failed to zoom surface: ", SdlFailureReason());
        return false;
    }
    const ScopeExit freeZoomedSheet([zoomedSheet] { SDL_FreeSurface(zoomedSheet); });

    SDL_Rect source{ScreenGrid::cellSize, ScreenGrid::cellSize, ScreenGrid::cellSize, ScreenGrid::cellSize};
    SDL_Rect destination{0, 0, ScreenGrid::cellSize, ScreenGrid::cellSize};
    bool running = true;
    bool answer = false;
    StatusLine statusLine;
    SDL_Event event;
    while (running) {
        for (int y = 0; y < ScreenGrid::height && running; y += ScreenGrid::cellSize) {
            for (int x = 0; x < ScreenGrid::width; x += ScreenGrid::cellSize) {
                destination.x = static_cast<Sint16>(x);
                destination.y = static_cast<Sint16>(y);
                if (SDL_UpperBlit(zoomedSheet, &source, screen, &destination) != 0) {
                    WriteLine("failed to blit surface: ", SdlFailureReason());
                    running = false;
                    answer = false;
                    break;
                }
            }
        }

        const std::uint32_t framesPerSecond = Sample(meter);

        FormatStatusLine(statusLine, statusLineFormat, framesPerSecond);

        stringColor(screen, static_cast<Sint16>(statusLineX), static_cast<Sint16>(statusLineY), statusLine,
                    statusLineColour);

        if (SDL_Flip(screen) < 0) {
            WriteLine("flip failed: ", SdlFailureReason());
            answer = false;
            break;
        }

        while (SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT) {
                answer = false;
                running = false;
            } else if (event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_ESCAPE && !KeyIsDown(Key::escape)) {
                answer = false;
                running = false;
            } else if (event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_SPACE && !KeyIsDown(Key::space)) {
                answer = true;
                running = false;
            }
        }
    }
    return answer;
}
