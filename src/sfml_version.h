// The few SFML calls whose form changed between SFML 2.5/2.6 and SFML 3,
// behind one form each, so that the SFML mode and tools/probe/bare_loop read
// the same on every version. Everything else both versions spell alike.
#pragma once

#include <SFML/Graphics.hpp>

namespace SfmlVersion {

// What a window's event means to the frame loop.
enum class Input { closed, escapeReleased, spaceReleased, other };

#if SFML_VERSION_MAJOR >= 3

// No depth or stencil buffer, no antialiasing: a plain 2D window.
inline void OpenWindow(sf::RenderWindow& window, unsigned width, unsigned height, unsigned bitsPerPixel,
                       const char* title) {
    sf::ContextSettings settings;
    settings.depthBits = 0;
    settings.stencilBits = 0;
    settings.antiAliasingLevel = 0;
    window.create(sf::VideoMode({width, height}, bitsPerPixel), title, sf::Style::Titlebar | sf::Style::Close,
                  sf::State::Windowed, settings);
}

inline bool LoadFont(sf::Font& font, const char* file) { return font.openFromFile(file); }

inline sf::Text MakeText(const char* line, const sf::Font& font, unsigned characterSize) {
    return sf::Text(font, line, characterSize);
}

inline sf::WindowHandle NativeHandle(const sf::Window& window) { return window.getNativeHandle(); }

// False once the window has no event left.
inline bool PollInput(sf::Window& window, Input& input) {
    const std::optional<sf::Event> event = window.pollEvent();
    if (!event) return false;
    if (event->is<sf::Event::Closed>()) {
        input = Input::closed;
    } else if (const auto* released = event->getIf<sf::Event::KeyReleased>();
               released != nullptr && released->code == sf::Keyboard::Key::Escape) {
        input = Input::escapeReleased;
    } else if (released != nullptr && released->code == sf::Keyboard::Key::Space) {
        input = Input::spaceReleased;
    } else {
        input = Input::other;
    }
    return true;
}

#else

inline void OpenWindow(sf::RenderWindow& window, unsigned width, unsigned height, unsigned bitsPerPixel,
                       const char* title) {
    window.create(sf::VideoMode(width, height, bitsPerPixel), title, sf::Style::Titlebar | sf::Style::Close,
                  sf::ContextSettings(0, 0, 0));
}

inline bool LoadFont(sf::Font& font, const char* file) { return font.loadFromFile(file); }

inline sf::Text MakeText(const char* line, const sf::Font& font, unsigned characterSize) {
    return sf::Text(line, font, characterSize);
}

inline sf::WindowHandle NativeHandle(const sf::Window& window) { return window.getSystemHandle(); }

inline bool PollInput(sf::Window& window, Input& input) {
    sf::Event event;
    if (!window.pollEvent(event)) return false;
    if (event.type == sf::Event::Closed) {
        input = Input::closed;
    } else if (event.type == sf::Event::KeyReleased && event.key.code == sf::Keyboard::Escape) {
        input = Input::escapeReleased;
    } else if (event.type == sf::Event::KeyReleased && event.key.code == sf::Keyboard::Space) {
        input = Input::spaceReleased;
    } else {
        input = Input::other;
    }
    return true;
}

#endif

}  // namespace SfmlVersion
