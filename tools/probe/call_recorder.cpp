// Preloaded into tilebench or bare_loop for a run that is not measured:
// writes down, one line a call with its arguments, the library calls that
// make up one frame of each library, so that the two processes' frames can
// be compared line by line.
//
//   CALL_RECORDER_DIR    folder the frames are written to, as sfml.calls and
//                        sdl.calls (each written whole, then renamed in)
//   CALL_RECORDER_FRAME  which frame of each library, counted by its
//                        presents from 1; 10 unless given, 2 at the least
//
// A frame is every call seen after the library's previous present, up to
// and including its own present. Only the calls the process makes itself
// are seen: those the libraries make inside them (SDL_gfx blitting its
// glyphs) are not. Digits in drawn text are written as one '#' a run, so a
// frame rate drawn reads alike whatever its value.
//
// A module of its own rather than part of present_probe: it links SFML to
// read the sprites and texts drawn (dynamic_cast and their getters), which
// would load SFML into every process the probe is preloaded into, and its
// formatting would cost the measured presents. Where it is preloaded, the
// process has SFML anyway.
#include <SDL.h>
#include <SFML/Graphics.hpp>
#include <cxxabi.h>
#include <dlfcn.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

namespace {

enum Library { sfml, sdl, libraryCount };
constexpr const char* frameFileNames[libraryCount] = {"sfml.calls", "sdl.calls"};

struct Recorder {
    Recorder() {
        if (const char* given = std::getenv("CALL_RECORDER_DIR")) folder = given;
        if (const char* given = std::getenv("CALL_RECORDER_FRAME")) {
            const unsigned long asked = std::strtoul(given, nullptr, 10);
            frame = asked < 2 ? 2 : static_cast<unsigned>(asked);
        }
    }

    std::string folder;
    unsigned frame = 10;
    unsigned presents[libraryCount] = {0, 0};
    int recording = -1;  // the library whose frame is being written down, or -1
    std::string lines;
    int depth = 0;  // calls of the process in progress: deeper calls are the libraries' own
};

Recorder recorder;

// Marks a library call of the process as in progress while it runs.
class InsideCall {
public:
    InsideCall() { ++recorder.depth; }
    ~InsideCall() { --recorder.depth; }
    InsideCall(const InsideCall&) = delete;
    InsideCall& operator=(const InsideCall&) = delete;
};

bool MadeByProcess() {
    return recorder.depth == 0;
}

void Note(const std::string& line) {
    if (recorder.recording < 0) return;
    recorder.lines += line;
    recorder.lines += '\n';
}

void WriteFrame(Library library) {
    if (recorder.folder.empty()) return;
    const std::string path = recorder.folder + "/" + frameFileNames[library];
    const std::string partial = path + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "we");
    if (out == nullptr) return;
    const bool written = std::fputs(recorder.lines.c_str(), out) >= 0;
    if (std::fclose(out) == 0 && written) std::rename(partial.c_str(), path.c_str());
}

void Presented(Library library, const std::string& line) {
    Note(line);
    const unsigned count = ++recorder.presents[library];
    if (recorder.recording == library && count == recorder.frame) {
        WriteFrame(library);
        recorder.recording = -1;
    }
    if (count + 1 == recorder.frame) {
        recorder.recording = library;
        recorder.lines.clear();
    }
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string MaskDigits(const std::string& text) {
    std::string masked;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (std::isdigit(static_cast<unsigned char>(text[index])) == 0) {
            masked += text[index];
        } else if (index == 0 || std::isdigit(static_cast<unsigned char>(text[index - 1])) == 0) {
            masked += '#';
        }
    }
    return masked;
}

std::string Quoted(const std::string& text) {
    return "\"" + MaskDigits(text) + "\"";
}

template <typename Function>
Function Next(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        std::fprintf(stderr, "call_recorder: no %s to forward to\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

// SDL.

std::string DescribeRect(const SDL_Rect* rect) {
    if (rect == nullptr) return "all";
    return Format("%d,%d,%u,%u", rect->x, rect->y, rect->w, rect->h);
}

// The screen by name (the library is not linked: asked where loaded), any
// other surface by its size, pixel format and blending.
std::string DescribeSurface(const SDL_Surface* surface) {
    using GetVideoSurface = SDL_Surface* (*)();
    static const auto videoSurface = reinterpret_cast<GetVideoSurface>(dlsym(RTLD_DEFAULT, "SDL_GetVideoSurface"));
    if (surface == nullptr) return "null";
    if (videoSurface != nullptr && surface == videoSurface()) return "screen";
    const SDL_PixelFormat* format = surface->format;
    std::string described = Format("%dx%dx%u[%x,%x,%x,%x]", surface->w, surface->h, format->BitsPerPixel,
                                   format->Rmask, format->Gmask, format->Bmask, format->Amask);
    if ((surface->flags & SDL_SRCALPHA) != 0) described += Format(" alpha=%u", format->alpha);
    if ((surface->flags & SDL_SRCCOLORKEY) != 0) described += Format(" colorkey=%x", format->colorkey);
    return described;
}

// SFML.

std::string DescribeColour(const sf::Color& colour) {
    return Format("%u,%u,%u,%u", colour.r, colour.g, colour.b, colour.a);
}

std::string DescribeVector(const sf::Vector2f& vector) {
    return Format("%g,%g", vector.x, vector.y);
}

std::string DescribeTransformable(const sf::Transformable& transformable) {
    return " position=" + DescribeVector(transformable.getPosition()) +
           " scale=" + DescribeVector(transformable.getScale()) +
           " origin=" + DescribeVector(transformable.getOrigin());
}

std::string DescribeSprite(const sf::Sprite& sprite) {
    const sf::IntRect rect = sprite.getTextureRect();
#if SFML_VERSION_MAJOR >= 3
    std::string described = Format("Sprite rect=%d,%d,%d,%d", rect.position.x, rect.position.y, rect.size.x,
                                   rect.size.y);
    const sf::Texture* texture = &sprite.getTexture();
#else
    std::string described = Format("Sprite rect=%d,%d,%d,%d", rect.left, rect.top, rect.width, rect.height);
    const sf::Texture* texture = sprite.getTexture();
#endif
    described += DescribeTransformable(sprite) + " colour=" + DescribeColour(sprite.getColor());
    if (texture != nullptr) {
        described += Format(" texture=%ux%u", texture->getSize().x, texture->getSize().y);
        if (texture->isSmooth()) described += " smooth";
    }
    return described;
}

std::string DescribeText(const sf::Text& text) {
#if SFML_VERSION_MAJOR >= 3
    const sf::Font* font = &text.getFont();
#else
    const sf::Font* font = text.getFont();
#endif
    return "Text " + Quoted(text.getString().toAnsiString()) + Format(" size=%u", text.getCharacterSize()) +
           DescribeTransformable(text) + " colour=" + DescribeColour(text.getFillColor()) +
           Format(" style=%u", static_cast<unsigned>(text.getStyle())) +
           " font=" + (font != nullptr ? Quoted(font->getInfo().family) : "none");
}

std::string DescribeDrawable(const sf::Drawable& drawable) {
    if (const auto* sprite = dynamic_cast<const sf::Sprite*>(&drawable)) return DescribeSprite(*sprite);
    if (const auto* text = dynamic_cast<const sf::Text*>(&drawable)) return DescribeText(*text);
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(drawable).name(), nullptr, nullptr, &status);
    std::string described = name != nullptr ? name : typeid(drawable).name();
    std::free(name);
    return described;
}

}  // namespace

extern "C" {

int SDL_UpperBlit(SDL_Surface* source, SDL_Rect* sourceRect, SDL_Surface* destination, SDL_Rect* destinationRect) {
    static const auto real = Next<int (*)(SDL_Surface*, SDL_Rect*, SDL_Surface*, SDL_Rect*)>("SDL_UpperBlit");
    if (MadeByProcess()) {
        Note("SDL_UpperBlit src=" + DescribeRect(sourceRect) + " dst=" + DescribeRect(destinationRect) +
             " from=" + DescribeSurface(source) + " to=" + DescribeSurface(destination));
    }
    const InsideCall inside;
    return real(source, sourceRect, destination, destinationRect);
}

int stringColor(SDL_Surface* destination, Sint16 x, Sint16 y, const char* text, Uint32 colour) {
    static const auto real = Next<int (*)(SDL_Surface*, Sint16, Sint16, const char*, Uint32)>("stringColor");
    if (MadeByProcess()) {
        Note(Format("stringColor %d,%d 0x%08X ", x, y, colour) + Quoted(text != nullptr ? text : "") +
             " to=" + DescribeSurface(destination));
    }
    const InsideCall inside;
    return real(destination, x, y, text, colour);
}

int SDL_Flip(SDL_Surface* screen) {
    static const auto real = Next<int (*)(SDL_Surface*)>("SDL_Flip");
    if (MadeByProcess()) Presented(sdl, "SDL_Flip " + DescribeSurface(screen));
    const InsideCall inside;
    return real(screen);
}

// The same forms in SFML 2 and 3 but clear's, which takes its colour by
// value from SFML 3 on.
#if SFML_VERSION_MAJOR >= 3
void _ZN2sf12RenderTarget5clearENS_5ColorE(sf::RenderTarget* target, sf::Color colour) {
    static const auto real = Next<void (*)(sf::RenderTarget*, sf::Color)>("_ZN2sf12RenderTarget5clearENS_5ColorE");
#else
void _ZN2sf12RenderTarget5clearERKNS_5ColorE(sf::RenderTarget* target, const sf::Color& colour) {
    static const auto real =
        Next<void (*)(sf::RenderTarget*, const sf::Color&)>("_ZN2sf12RenderTarget5clearERKNS_5ColorE");
#endif
    if (MadeByProcess()) Note("clear " + DescribeColour(colour));
    const InsideCall inside;
    real(target, colour);
}

// sf::RenderTarget::draw(const sf::Drawable&, const sf::RenderStates&).
void _ZN2sf12RenderTarget4drawERKNS_8DrawableERKNS_12RenderStatesE(sf::RenderTarget* target,
                                                                    const sf::Drawable& drawable,
                                                                    const sf::RenderStates& states) {
    static const auto real = Next<void (*)(sf::RenderTarget*, const sf::Drawable&, const sf::RenderStates&)>(
        "_ZN2sf12RenderTarget4drawERKNS_8DrawableERKNS_12RenderStatesE");
    if (MadeByProcess()) {
        Note("draw " + DescribeDrawable(drawable) +
             (&states == &sf::RenderStates::Default ? " states=default" : " states=given"));
    }
    const InsideCall inside;
    real(target, drawable, states);
}

// sf::Window::display(), which sf::RenderWindow inherits.
void _ZN2sf6Window7displayEv(sf::Window* window) {
    static const auto real = Next<void (*)(sf::Window*)>("_ZN2sf6Window7displayEv");
    if (MadeByProcess()) Presented(sfml, "display");
    const InsideCall inside;
    real(window);
}

}  // extern "C"
