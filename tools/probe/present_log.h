// Layout of the file present_probe writes and tools/compare reads.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t presentLogMagic = 0x31474f4c544e5350ull;  // "PSNTLOG1"
// A minute at 16 000 frames a second before the ring wraps.
constexpr std::size_t presentLogCapacity = std::size_t{1} << 20;

struct PresentLogHeader {
    std::uint64_t magic;
    std::uint64_t capacity;
    std::uint64_t written;  // records ever written; the newest is (written - 1) % capacity
    std::uint64_t reserved;
};

struct PresentRecord {
    static constexpr std::uint32_t sfml = 1;
    static constexpr std::uint32_t sdl = 2;
    static constexpr std::uint32_t noValue = 0xFFFFFFFFu;
    std::uint64_t nanoseconds;  // CLOCK_MONOTONIC
    std::uint32_t value;        // the number after "FPS: " drawn on this frame
    std::uint32_t library;
};

static_assert(sizeof(PresentLogHeader) == 32 && sizeof(PresentRecord) == 16, "read by tools/compare");
