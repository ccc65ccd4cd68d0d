// Frame-rate meter, status line, and the console lines the program writes.
#include <cstdio>

#include "platform.h"
#include "tilebench.h"

namespace {
constexpr std::uint32_t rollOverAfterMilliseconds = 1000;
}

// The meter shows 0 until the first roll-over, as no interval has been completed yet.
FrameRateMeter StartFrameRateMeterAt(std::uint32_t now) {
    return FrameRateMeter{0, 0, now};
}

FrameRateMeter StartFrameRateMeter() {
    return StartFrameRateMeterAt(ReadMillisecondClock());
}

// The value is a raw frame count, not scaled to the elapsed time: with 60 frames counted, a call
// at 1000 ms still returns the old value, one at 1001 ms returns 60.
std::uint32_t SampleAt(FrameRateMeter& meter, std::uint32_t now) {
    // Unsigned subtraction keeps the difference right across a clock wrap.
    const std::uint32_t elapsed = now - meter.lastRollOver;
    if (elapsed > rollOverAfterMilliseconds) {
        meter.valueShown = meter.framesCounted;
        meter.framesCounted = 0;
        meter.lastRollOver = now;
    }
    // Counted after the roll-over, so the frame that ends an interval is the first of the next.
    ++meter.framesCounted;
    return meter.valueShown;
}

std::uint32_t Sample(FrameRateMeter& meter) {
    return SampleAt(meter, ReadMillisecondClock());
}

int FormatStatusLine(StatusLine& line, const char* format, std::uint32_t value) {
    const int wanted = std::snprintf(line, sizeof line, format, static_cast<unsigned>(value));
    if (wanted < 0) {
        line[0] = '\0';
        return 0;
    }
    // snprintf returns the untruncated length, so it is capped at the characters actually stored.
    const int capacity = static_cast<int>(sizeof line) - 1;
    return wanted < capacity ? wanted : capacity;
}

void WriteLine(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    // EndProcessNow flushes no stdio buffer, so an unflushed line would be lost.
    std::fflush(stdout);
}

void WriteLine(const char* prefix, const char* detail) {
    std::fputs(prefix, stdout);
    WriteLine(detail);
}
