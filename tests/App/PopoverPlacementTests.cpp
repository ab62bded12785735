#include "App/StatusItemPopover.h"

#include <gtest/gtest.h>

namespace {
struct PlacementCase {
    const char* name;
    QRect anchor;   // the tray icon; empty when the tray gives no geometry
    QPoint pointer;
    QRect expected;
};

class PopoverPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PopoverPlacement, SitsNextToTheIconInsideTheScreen)
{
    const PlacementCase& c = GetParam();
    const QRect available(0, 0, 1920, 1080);
    EXPECT_EQ(StatusItemPopover::placement(c.anchor, c.pointer, available, QSize(260, 400)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PopoverPlacement,
    ::testing::Values(
        // Centred under an icon in the middle of a top panel.
        PlacementCase{"UnderTopIcon", QRect(900, 0, 24, 30), QPoint(912, 15), QRect(781, 30, 260, 400)},
        // An icon in the top right corner: pushed back inside the screen.
        PlacementCase{"TopRightCorner", QRect(1896, 0, 24, 30), QPoint(1900, 10), QRect(1660, 30, 260, 400)},
        // An icon in a bottom panel: the popover opens above it.
        PlacementCase{"AboveBottomIcon", QRect(100, 1050, 24, 30), QPoint(110, 1060), QRect(0, 650, 260, 400)},
        // No icon geometry: beside the pointer, towards the middle of the screen.
        PlacementCase{"PointerTopRight", QRect(), QPoint(1800, 12), QRect(1540, 20, 260, 400)},
        PlacementCase{"PointerBottomLeft", QRect(), QPoint(40, 1070), QRect(40, 662, 260, 400)}),
    [](const auto& info) { return std::string(info.param.name); });
}
