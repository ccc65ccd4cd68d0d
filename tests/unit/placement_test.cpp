/*
 * These tests check the choice of a monitor and the placing of a window on it, using plain
 * rectangles so that no display is needed. Positions are in coordinates shared by all monitors, so
 * a monitor's own offset is part of the expected result.
 */
#include <gtest/gtest.h>

#include <string>

#include "window_placement.h"

namespace {

TEST(ChooseMonitor, TakesThePrimaryWhereverItIsListedElseTheFirst) {
    const MonitorArea rightPrimary[] = {{0, 0, 1920, 1080, false}, {1920, 0, 1920, 1080, true}};
    // Comparing addresses proves that the result refers to the caller's array element, not merely
    // to one with equal values.
    EXPECT_EQ(&ChooseMonitor(rightPrimary, 2), &rightPrimary[1]);
    const MonitorArea nonePrimary[] = {{0, 0, 1920, 1080, false}, {0, 1080, 1920, 1080, false}};
    EXPECT_EQ(&ChooseMonitor(nonePrimary, 2), &nonePrimary[0]);
    const MonitorArea single[] = {{0, 0, 1366, 768, false}};
    EXPECT_EQ(&ChooseMonitor(single, 1), &single[0]);
}

struct PlacementCase {
    const char* name;
    MonitorArea monitor;
    // The outer size includes the window manager's frame, where there is one.
    int outerWidth;
    int outerHeight;
    WindowPosition expected;
};

class Centre : public ::testing::TestWithParam<PlacementCase> {};

// Half the spare room is rounded down and added to the monitor's offset: Laptop gives (1366 - 802)
// / 2 = 282 and (768 - 621) / 2 = 73. If either side does not fit, both coordinates fall back to
// the corner: TooNarrow expects y 0, not 229.
TEST_P(Centre, PutsTheFramedWindowInTheMiddleOrInTheCorner) {
    const PlacementCase& c = GetParam();
    const WindowPosition corner = CentreOnMonitor(c.monitor, c.outerWidth, c.outerHeight);
    EXPECT_EQ(corner.x, c.expected.x);
    EXPECT_EQ(corner.y, c.expected.y);
}

// An 800x600 window in openbox's frame is 802x621.
INSTANTIATE_TEST_SUITE_P(
    Placement, Centre,
    ::testing::Values(PlacementCase{"Laptop", {0, 0, 1366, 768, false}, 802, 621, {282, 73}},
                      PlacementCase{"FullHd", {0, 0, 1920, 1080, false}, 802, 621, {559, 229}},
                      PlacementCase{"RightOfTwo", {1920, 0, 1920, 1080, true}, 802, 621, {2479, 229}},
                      PlacementCase{"LowOnTheLeft", {0, 672, 1366, 768, true}, 802, 621, {282, 745}},
                      PlacementCase{"ExactFit", {100, 50, 802, 621, true}, 802, 621, {100, 50}},
                      PlacementCase{"TooNarrow", {1920, 0, 800, 1080, false}, 802, 621, {1920, 0}},
                      PlacementCase{"TooLow", {0, 1080, 1920, 600, false}, 802, 621, {0, 1080}},
                      PlacementCase{"NoFrame", {0, 0, 1024, 768, false}, 800, 600, {112, 84}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

}  // namespace
