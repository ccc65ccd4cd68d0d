// One run of the benchmark drawn with SFML.
#include <SFML/Graphics.hpp>

#include "platform.h"
#include "sfml_version.h"
#include "tilebench.h"

namespace {

using SfmlMode::statusLineCharacterSize;
using SfmlMode::statusLineFontFile;
using SfmlMode::statusLineFormat;

// The status-line font is loaded once per process, on first use, and kept
// for every later run. It is never destroyed: its glyph textures would
// otherwise be released after SFML's own GL context at exit. Null when the
// file could not be loaded; SFML has then said why, once, on standard error.
const sf::Font* StatusLineFont() {
    static const sf::Font* const font = [] {
        auto* loaded = new sf::Font;
        if (SfmlVersion::LoadFont(*loaded, statusLineFontFile)) return static_cast<const sf::Font*>(loaded);
        delete loaded;
        return static_cast<const sf::Font*>(nullptr);
    }();
    return font;
}

}  // namespace

bool RunSfmlMode() {
    bool answer = true;
    bool running = true;
    FrameRateMeter meter = StartFrameRateMeter();

    sf::Image tileSheet;
    if (!tileSheet.loadFromFile(TileSheet::fileName)) {
        WriteLine("failed to load image '", "image_3x3.bmp'");
        return false;
    }
    // SFML aborts the whole process when it cannot reach the display, and
    // the texture below is the first thing that does.
    if (!HoldDisplayConnection()) {
        WriteLine("failed to open window");
        return false;
    }

    const unsigned tileWidth = tileSheet.getSize().x / TileSheet::tilesPerSide;
    const unsigned tileHeight = tileSheet.getSize().y / TileSheet::tilesPerSide;

    // A sheet SFML reads but cannot turn into a texture (no pixels, or
    // larger than the GL driver allows) would leave every frame empty and
    // the frame rate meaningless: it counts as a sheet that failed to load.
    sf::Texture tileTexture;
    if (!tileTexture.loadFromImage(tileSheet)) {
        WriteLine("failed to load image '", "image_3x3.bmp'");
        return false;
    }
    tileTexture.setSmooth(true);

    sf::Sprite tile(tileTexture);
    const sf::Vector2i tileSize(static_cast<int>(tileWidth), static_cast<int>(tileHeight));
    const sf::Vector2i middleTileCorner = tileSize;
    tile.setTextureRect(sf::IntRect(middleTileCorner, tileSize));
    tile.setScale(sf::Vector2f(static_cast<float>(ScreenGrid::cellSize * 1.0 / tileWidth),
                               static_cast<float>(ScreenGrid::cellSize * 1.0 / tileHeight)));

    sf::RenderWindow window;
    SfmlVersion::OpenWindow(window, ScreenGrid::width, ScreenGrid::height, ScreenGrid::bitsPerPixel, "run SFML");
    if (!window.isOpen()) {
        WriteLine("failed to open window");
        return false;
    }
    // SFML 2.5 centres a new window on the screen's width in both directions
    // and 2.6 on the whole X screen, across monitors side by side; both mark
    // that spot as chosen by the user. SFML 3 centres it on the primary
    // monitor itself, where this finds it in place and does not wait.
    PlaceWindowOnPrimaryMonitor(reinterpret_cast<NativeWindow>(SfmlVersion::NativeHandle(window)));
    window.setVerticalSyncEnabled(false);
    window.setFramerateLimit(0);
    const sf::Color clearColour(255, 0, 255, 255);
    const sf::Font* font = StatusLineFont();

    StatusLine statusLine;
    SfmlVersion::Input input;
    while (running) {
        window.clear(clearColour);
        for (int y = 0; y < ScreenGrid::height; y += ScreenGrid::cellSize) {
            for (int x = 0; x < ScreenGrid::width; x += ScreenGrid::cellSize) {
                tile.setPosition(sf::Vector2f(static_cast<float>(x), static_cast<float>(y)));
                window.draw(tile);
            }
        }

        const std::uint32_t framesPerSecond = Sample(meter);

        FormatStatusLine(statusLine, statusLineFormat, framesPerSecond);

        if (font != nullptr) {
            sf::Text text = SfmlVersion::MakeText(statusLine, *font, statusLineCharacterSize);
            text.setPosition(sf::Vector2f(statusLineX, statusLineY));
            window.draw(text);
        }

        window.display();

        while (SfmlVersion::PollInput(window, input)) {
            if (input == SfmlVersion::Input::closed) {
                answer = false;
                running = false;
            } else if (input == SfmlVersion::Input::escapeReleased && !KeyIsDown(Key::escape)) {
                answer = false;
                running = false;
            } else if (input == SfmlVersion::Input::spaceReleased && !KeyIsDown(Key::space)) {
                answer = true;
                running = false;
            }
        }
    }
    window.close();
    return answer;
}
