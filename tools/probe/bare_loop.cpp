// The ceiling tools/compare holds tilebench against: the same library
// calls per frame as the program makes, with nothing of the program
// around them (no meter, no status formatting, no mode switching).
//   bare_loop sfml|sdl ASSET_DIR SECONDS
// Runs until Escape is released, the window is closed, or SECONDS pass
// (a guard against being left behind, not the measured time).
#include <SDL.h>
#include <SDL_gfxPrimitives.h>
#include <SDL_rotozoom.h>
#include <SFML/Graphics.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sfml_version.h"
#include "tilebench.h"

namespace {

using ScreenGrid::cellSize;
using ScreenGrid::height;
using ScreenGrid::width;

// The frame rate the status line shows throughout: four digits, as the
// program shows on most machines.
constexpr unsigned shownFrameRate = 1000;

using Clock = std::chrono::steady_clock;

// Formatted once before the loop, so that no formatting is paid for per frame. Text longer than
// the buffer is cut short by snprintf.
std::string StatusLine(const char* format) {
    char line[statusLineSize];
    std::snprintf(line, sizeof line, format, shownFrameRate);
    return line;
}

// Returns 1 if an asset or the window cannot be had, and 0 once the loop ends, whether by input or
// by the deadline.
int RunSfml(const std::string& assets, Clock::time_point deadline) {
    sf::Image sheet;
    sf::Font font;
    if (!sheet.loadFromFile(assets + "/" + TileSheet::fileName) ||
        !SfmlVersion::LoadFont(font, (assets + "/" + SfmlMode::statusLineFontFile).c_str())) {
        return 1;
    }
    const unsigned tileWidth = sheet.getSize().x / TileSheet::tilesPerSide;
    const unsigned tileHeight = sheet.getSize().y / TileSheet::tilesPerSide;
    sf::Texture texture;
    if (!texture.loadFromImage(sheet)) return 1;
    texture.setSmooth(true);
    // The sprite only refers to the texture, so the texture must outlive it and stay where it is.
    sf::Sprite tile(texture);
    const sf::Vector2i tileSize(static_cast<int>(tileWidth), static_cast<int>(tileHeight));
    // An offset of one tile each way picks the second tile of the second row, the same one RunSdl
    // blits.
    const sf::Vector2i middleTileCorner = tileSize;
    tile.setTextureRect(sf::IntRect(middleTileCorner, tileSize));
    // The factor 1.0 forces a floating-point division. With a cell of 32 and a tile of 64, say,
    // the scale is 0.5, where integers would give 0.
    tile.setScale(sf::Vector2f(static_cast<float>(cellSize * 1.0 / tileWidth),
                               static_cast<float>(cellSize * 1.0 / tileHeight)));
    const std::string line = StatusLine(SfmlMode::statusLineFormat);

    sf::RenderWindow window;
    SfmlVersion::OpenWindow(window, width, height, ScreenGrid::bitsPerPixel, "bare SFML");
    if (!window.isOpen()) return 1;
    // Vertical sync or a frame limit would cap the rate, and the loop would no longer measure what
    // the library calls cost.
    window.setVerticalSyncEnabled(false);
    window.setFramerateLimit(0);
    const sf::Color magenta(255, 0, 255, 255);
    SfmlVersion::Input input;
    // The deadline is looked at once a frame, so a frame already begun is finished. If it has
    // passed before the first frame, nothing is drawn and the result is still 0.
    for (bool running = true; running && Clock::now() < deadline;) {
        window.clear(magenta);
        for (int y = 0; y < height; y += cellSize) {
            for (int x = 0; x < width; x += cellSize) {
                tile.setPosition(sf::Vector2f(static_cast<float>(x), static_cast<float>(y)));
                window.draw(tile);
            }
        }
        // Built anew each frame, so its cost is part of the ceiling. call_recorder sees only the
        // draw, so moving this out of the loop would change the timing without showing up there.
        sf::Text text = SfmlVersion::MakeText(line.c_str(), font, SfmlMode::statusLineCharacterSize);
        text.setPosition(sf::Vector2f(statusLineX, statusLineY));
        window.draw(text);
        window.display();
        while (SfmlVersion::PollInput(window, input)) {
            if (input == SfmlVersion::Input::closed || input == SfmlVersion::Input::escapeReleased) {
                running = false;
            }
        }
    }
    return 0;
}

int RunSdl(const std::string& assets, Clock::time_point deadline) {
    if (SDL_Init(SDL_INIT_NOPARACHUTE) < 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) return 1;
    SDL_Surface* screen = SDL_SetVideoMode(width, height, ScreenGrid::bitsPerPixel, 0);
    // Each step runs only if the one before succeeded, so a null zoomed stands for a failure
    // anywhere in the chain. The video mode comes first because SDL_DisplayFormatAlpha converts to
    // the display's format.
    SDL_Surface* loaded = screen ? SDL_LoadBMP((assets + "/" + TileSheet::fileName).c_str()) : nullptr;
    SDL_Surface* converted = loaded ? SDL_DisplayFormatAlpha(loaded) : nullptr;
    // A double, so that the zoom factors below are not cut to whole numbers. After zooming, one
    // tile fills exactly one cell and the blits need no scaling.
    constexpr double zoomedSheetSize = cellSize * TileSheet::tilesPerSide;
    SDL_Surface* zoomed = converted ? zoomSurface(converted, zoomedSheetSize / converted->w,
                                                  zoomedSheetSize / converted->h, 1)
                                    : nullptr;
    if (zoomed == nullptr) {
        // The message has to be read before SDL_Quit shuts the library down.
        std::fprintf(stderr, "bare_loop: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_Rect source{cellSize, cellSize, cellSize, cellSize};
    SDL_Rect destination{0, 0, cellSize, cellSize};
    const std::string line = StatusLine(SdlMode::statusLineFormat);
    SDL_Event event;
    for (bool running = true; running && Clock::now() < deadline;) {
        for (int y = 0; y < height; y += cellSize) {
            for (int x = 0; x < width; x += cellSize) {
                // Both coordinates are set again for every blit because SDL writes the clipped
                // rectangle back into destination.
                destination.x = static_cast<Sint16>(x);
                destination.y = static_cast<Sint16>(y);
                SDL_UpperBlit(zoomed, &source, screen, &destination);
            }
        }
        stringColor(screen, static_cast<Sint16>(statusLineX), static_cast<Sint16>(statusLineY), line.c_str(),
                    SdlMode::statusLineColour);
        SDL_Flip(screen);
        // The queue is emptied even after a request to stop; the outer loop ends only afterwards.
        while (SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT || (event.type == SDL_KEYUP && event.key.keysym.sym == SDLK_ESCAPE)) {
                running = false;
            }
        }
    }
    // The screen is left out because it belongs to SDL, which frees it in SDL_Quit.
    SDL_FreeSurface(zoomed);
    SDL_FreeSurface(converted);
    SDL_FreeSurface(loaded);
    SDL_Quit();
    return 0;
}

}  // namespace

// Exits with 2 for wrong arguments, 1 if setting up failed and 0 after a run.
int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "sfml") != 0 && std::strcmp(argv[1], "sdl") != 0)) {
        std::fprintf(stderr, "usage: %s sfml|sdl ASSET_DIR SECONDS\n", argv[0]);
        return 2;
    }
    // Counted from here, so loading and opening the window use up part of SECONDS. Fractions such
    // as 2.5 work; text that is not a number reads as 0 and ends the run before its first frame.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::atof(argv[3])));
    return std::strcmp(argv[1], "sfml") == 0 ? RunSfml(argv[2], deadline) : RunSdl(argv[2], deadline);
}
