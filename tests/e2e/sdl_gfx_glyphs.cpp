// Prints the 8x8 glyph SDL_gfx's built-in font draws for each printable
// ASCII character, one line each: the character code, then 64 '0'/'1'.
// The end-to-end tests read the SDL status line back against these.
#include <SDL.h>
#include <SDL_gfxPrimitives.h>

#include <cstdio>

int main(int, char**) {
    SDL_Surface* cell = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 8, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    if (cell == nullptr) return 1;
    for (char c = 32; c < 127; ++c) {
        SDL_FillRect(cell, nullptr, 0);
        characterColor(cell, 0, 0, c, 0xFFFFFFFF);
        std::printf("%d ", c);
        for (int y = 0; y < 8; ++y) {
            const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(cell->pixels) + y * cell->pitch);
            for (int x = 0; x < 8; ++x) std::putchar((row[x] & 0xFFFFFF) == 0xFFFFFF ? '1' : '0');
        }
        std::putchar('\n');
    }
    SDL_FreeSurface(cell);
    return 0;
}
