/*
 * These tests pin down the rules of the frame rate meter and of the status line's formatting.
 * Apart from one test that reads the real clock, they hand each meter its start and sample times
 * in milliseconds, so interval edges and clock wrap can be tried without waiting. Sampling counts
 * a frame and returns the value shown, which changes only when an interval closes. The formatting
 * tests then check the exact text, the returned length and the bytes beyond the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "tilebench.h"

namespace {

struct RollOverCase {
    // Becomes the suffix of the test's name, so GoogleTest needs it unique and made of letters,
    // digits and underscores.
    const char* name;
    std::uint32_t start;
    std::uint32_t sampledAt;
    bool rollsOver;
};

class RollOver : public ::testing::TestWithParam<RollOverCase> {};

TEST_P(RollOver, FollowsTheStrictThousandMillisecondRule) {
    const RollOverCase& c = GetParam();
    FrameRateMeter meter = StartFrameRateMeterAt(c.start);
    // Set directly instead of by 57 samples: the case then turns on one sample alone, and 57
    // cannot be mistaken for a starting value.
    meter.framesCounted = 57;

    const std::uint32_t shown = SampleAt(meter, c.sampledAt);

    // On a roll-over the old count is shown first and the sampled frame is then counted into the
    // new interval, hence 1 and not 0. Otherwise that frame joins the 57, making 58.
    if (c.rollsOver) {
        EXPECT_EQ(shown, 57u);
        EXPECT_EQ(meter.valueShown, 57u);
        EXPECT_EQ(meter.lastRollOver, c.sampledAt);
        EXPECT_EQ(meter.framesCounted, 1u);
    } else {
        EXPECT_EQ(shown, 0u);
        EXPECT_EQ(meter.lastRollOver, c.start);
        EXPECT_EQ(meter.framesCounted, 58u);
    }
}

// The wrap cases start 300 ms before the 32-bit counter returns to 0, so 799 lies 1099 ms later
// and 700 exactly 1000. Only an unsigned difference gets these right. FarLater's distance is
// beyond the signed 32-bit range, so a signed comparison would miss it.
INSTANTIATE_TEST_SUITE_P(
    Meter, RollOver,
    ::testing::Values(RollOverCase{"SameMillisecond", 5000, 5000, false},
                      RollOverCase{"Exactly1000IsNotYet", 5000, 6000, false},
                      RollOverCase{"At1001", 5000, 6001, true},
                      RollOverCase{"AcrossWrap1100", std::numeric_limits<std::uint32_t>::max() - 299, 799, true},
                      RollOverCase{"AcrossWrapExactly1000", std::numeric_limits<std::uint32_t>::max() - 299, 700,
                                   false},
                      RollOverCase{"FarLater", 0, 3000000000u, true}),
    [](const ::testing::TestParamInfo<RollOverCase>& info) { return std::string(info.param.name); });

TEST(Meter, ShowsZeroUntilTheFirstRollOverThenTheCountOfTheClosedInterval) {
    FrameRateMeter meter = StartFrameRateMeterAt(100);
    // Frames every 10 ms: samples at 110 .. 1100 stay in the first interval.
    std::uint32_t now = 100;
    for (int frame = 0; frame < 100; ++frame) {
        now += 10;
        ASSERT_EQ(SampleAt(meter, now), 0u) << "at " << now;
    }
    EXPECT_EQ(now, 1100u);
    // 1110 is 1010 ms after the start: this frame opens the next interval
    // and already shows the 100 frames sampled before it.
    EXPECT_EQ(SampleAt(meter, 1110), 100u);
    EXPECT_EQ(meter.framesCounted, 1u);
    EXPECT_EQ(meter.lastRollOver, 1110u);

    // The next interval starts at 1110, not at 1101: 2110 does not roll.
    for (now = 1120; now <= 2110; now += 10) ASSERT_EQ(SampleAt(meter, now), 100u) << "at " << now;
    // 1001 ms after 1110. The 101 frames are the opening one at 1110 and the hundred from 1120 to
    // 2110.
    EXPECT_EQ(SampleAt(meter, 2111), 101u);
}

TEST(Meter, ALongStallAfterTheOpeningFrameShowsOne) {
    FrameRateMeter meter = StartFrameRateMeterAt(0);
    SampleAt(meter, 500);
    EXPECT_EQ(SampleAt(meter, 1200), 1u);  // opened the interval at 1200
    EXPECT_EQ(SampleAt(meter, 5000), 1u);  // only the frame at 1200 counted
    EXPECT_EQ(meter.framesCounted, 1u);
}

TEST(Meter, ANewMeterStartsAgainAtZero) {
    FrameRateMeter first = StartFrameRateMeterAt(0);
    // Long enough to roll over twice, at 1001 and 2002, so a count shared between meters would
    // show up in the second one.
    for (std::uint32_t now = 1; now <= 3000; ++now) SampleAt(first, now);
    ASSERT_GT(first.valueShown, 0u);

    FrameRateMeter second = StartFrameRateMeterAt(3000);
    EXPECT_EQ(second.framesCounted, 0u);
    EXPECT_EQ(second.valueShown, 0u);
    EXPECT_EQ(SampleAt(second, 3001), 0u);
}

TEST(Meter, ReadsTheRealClockInMilliseconds) {
    FrameRateMeter meter = StartFrameRateMeter();
    EXPECT_EQ(Sample(meter), 0u);
    EXPECT_EQ(meter.framesCounted, 1u);
}

struct FormatCase {
    const char* format;
    std::uint32_t value;
    const char* expected;
};

TEST(StatusLine, FormatsTheValueAsPlainUnsignedDecimal) {
    const FormatCase cases[] = {
        {"Space: switch | Escape: exit | Mode: SFML | FPS: %u", 0, "Space: switch | Escape: exit | Mode: SFML | FPS: 0"},
        {"Space: switch | Escape: exit | Mode: SDL | FPS: %u", 7, "Space: switch | Escape: exit | Mode: SDL | FPS: 7"},
        {"Space: switch | Escape: exit | Mode: SDL | FPS: %u", 1000,
         "Space: switch | Escape: exit | Mode: SDL | FPS: 1000"},
        {"Space: switch | Escape: exit | Mode: SFML | FPS: %u", 4294967295u,
         "Space: switch | Escape: exit | Mode: SFML | FPS: 4294967295"},
    };
    for (const FormatCase& c : cases) {
        StatusLine line;
        // Filling the buffer first makes a missing terminator visible, since leftover x characters
        // would follow the text.
        std::memset(line, 'x', sizeof line);
        const int written = FormatStatusLine(line, c.format, c.value);
        EXPECT_STREQ(line, c.expected);
        EXPECT_EQ(written, static_cast<int>(std::strlen(c.expected)));
    }
    StatusLine longest;
    // 49 characters of fixed text and the ten digits of the largest 32-bit value.
    EXPECT_EQ(FormatStatusLine(longest, "Space: switch | Escape: exit | Mode: SFML | FPS: %u", 4294967295u), 59);
}

TEST(StatusLine, NeverWritesPastTheBuffer) {
    // A guard region after the 128 characters must stay untouched even when
    // the text would be far longer than the buffer.
    struct {
        StatusLine line;
        char guard[64];
    } buffer;
    std::memset(&buffer, '#', sizeof buffer);
    const std::string tooLong = std::string(200, 'a') + "%u";

    // The untruncated text would have 205 characters; the result must be the 127 actually stored,
    // leaving one place for the terminator.
    const int written = FormatStatusLine(buffer.line, tooLong.c_str(), 12345);

    EXPECT_EQ(written, 127);
    EXPECT_EQ(std::strlen(buffer.line), 127u);
    EXPECT_EQ(std::string(buffer.line), std::string(127, 'a'));
    for (char c : buffer.guard) ASSERT_EQ(c, '#');
}

}  // namespace
