/*
 * Tests three pure helpers of UI components without building any widget: the progress bar's fill
 * width, the overlay's percent label, and the button style's look for each style, hover and press
 * state. Each test walks a table or a few fixed states and compares against exact values, so a
 * changed clamp, rounding rule or theme colour fails here.
 */
#include "UI/Components/LinearProgressBar.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/RenderingOverlay.h"
#include "UI/Components/Theme.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {
TEST(LinearProgressBar, FillIsTheClampedFraction)
{
    const struct {
        double value, width, fill;
    } cases[] = {{0.5, 300, 150}, {1.7, 300, 300}, {-0.2, 300, 0}, {0, 300, 0}, {1, 120, 120}, {NAN, 300, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(LinearProgressBar::fillWidth(c.value, c.width), c.fill) << c.value;
}

TEST(RenderingOverlay, PercentIsTruncatedTowardZero)
{
    const struct {
        double progress;
        const char* text;
    } cases[] = {{0.424, "42%"}, {1.0, "100%"}, {0, "0%"}, {0.999, "99%"}, {NAN, "0%"}, {INFINITY, "0%"}};
    for (const auto& c : cases)
        EXPECT_EQ(RenderingOverlay::percentText(c.progress), QString::fromLatin1(c.text)) << c.progress;
}

TEST(ModernButtonStyle, LookFollowsHoverAndPress)
{
    using S = ModernButtonStyle::Style;
    const auto rest = ModernButtonStyle::look(S::secondary, false, false);
    EXPECT_EQ(rest.outline, AppTheme::black(0.08));
    EXPECT_EQ(rest.outlineWidth, 1);
    EXPECT_EQ(rest.shadow.alpha(), 0);
    EXPECT_EQ(rest.scale, 1.0);

    const auto pressedHovered = ModernButtonStyle::look(S::secondary, true, true);
    EXPECT_EQ(pressedHovered.outline, AppTheme::black(0.15));
    EXPECT_EQ(pressedHovered.outlineWidth, 2);
    EXPECT_EQ(pressedHovered.shadow, AppTheme::black(0.18));
    EXPECT_EQ(pressedHovered.shadowRadius, 8);
    EXPECT_EQ(pressedHovered.shadowOffsetY, 3);
    EXPECT_DOUBLE_EQ(pressedHovered.scale, 0.98);

    const auto primary = ModernButtonStyle::look(S::primary, true, false);
    EXPECT_EQ(primary.fill, AppTheme::accent());
    EXPECT_EQ(primary.outline, AppTheme::white(0.35));
    EXPECT_EQ(primary.text, QColor(Qt::white));
}
}
