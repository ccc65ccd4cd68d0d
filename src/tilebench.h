// What the driver, the meter and the two rendering modes share.
#pragma once

#include <cstddef>
#include <cstdint>

// Mode answer: true switches to the other library, false stops the program.
bool RunSfmlMode();
bool RunSdlMode();

namespace ScreenGrid {
constexpr int width = 800;
constexpr int height = 600;
constexpr int bitsPerPixel = 32;
constexpr int cellSize = 32;
}  // namespace ScreenGrid

namespace TileSheet {
constexpr const char* fileName = "image_3x3.bmp";
constexpr int tilesPerSide = 3;
}  // namespace TileSheet

// Where the status line is drawn, in window pixels.
constexpr float statusLineX = 10.0f;
constexpr float statusLineY = 10.0f;

// What each mode's status line says and how it looks; the single %u is the
// frame rate.
namespace SfmlMode {
constexpr const char* statusLineFormat = "Space: switch | Escape: exit | Mode: SFML | FPS: %u";
constexpr const char* statusLineFontFile = "frzquadn.ttf";
constexpr unsigned statusLineCharacterSize = 24;
}  // namespace SfmlMode

namespace SdlMode {
constexpr const char* statusLineFormat = "Space: switch | Escape: exit | Mode: SDL | FPS: %u";
constexpr std::uint32_t statusLineColour = 0xFFFFFFFF;  // RGBA, as SDL_gfx takes it
}  // namespace SdlMode

struct FrameRateMeter {
    std::uint32_t framesCounted;
    std::uint32_t valueShown;
    std::uint32_t lastRollOver;
};

constexpr std::size_t statusLineSize = 128;
using StatusLine = char[statusLineSize];

// The modes use the clock-reading forms; the *At forms take the reading
// as an argument so the roll-over rules can be driven from a test.
FrameRateMeter StartFrameRateMeter();
FrameRateMeter StartFrameRateMeterAt(std::uint32_t now);
std::uint32_t Sample(FrameRateMeter& meter);
std::uint32_t SampleAt(FrameRateMeter& meter, std::uint32_t now);

// Writes format with its single %u replaced by value; never past the buffer.
int FormatStatusLine(StatusLine& line, const char* format, std::uint32_t value);

// Writes one line to standard output and flushes it.
void WriteLine(const char* text);
// Writes prefix followed by detail as one line, flushed.
void WriteLine(const char* prefix, const char* detail);
