/*
 * Tests how displays are identified and tracked. displayId prints a screen's number when it has
 * one; otherwise it prints a fallback string built from the name and geometry.
 * screenNumberFromEdid turns a 128-byte EDID block into a number that depends on vendor, product
 * and serial, and yields nothing for blocks it rejects. ScreenManager reads its list from an
 * injected function, and emits screensChanged on refresh only when the list differs in content or
 * order.
 */
#include "Utilities/DisplayIdentity.h"
#include "Utilities/ScreenManager.h"

#include <gtest/gtest.h>

namespace {
using DisplayIdentity::ScreenDescription;

TEST(DisplayIdentity, ScreenNumberOrFallbackForm)
{
    // The fallback form is "fallback-name-x-y-WxH" with one decimal per number and the name used
    // verbatim, spaces included. A negative coordinate therefore produces a double hyphen, e.g. x
    // = -1920 gives "--1920.0". The largest 32-bit number, 4294967295, must print in full without
    // wrapping.
    struct Case {
        ScreenDescription screen;
        const char* expected;
    } cases[] = {
        {{2u, QStringLiteral("Display A"), QRectF(0, 0, 1920, 1080)}, "2"},
        {{4294967295u, QStringLiteral("Big"), QRectF(-1920, 0, 1920, 1080)}, "4294967295"},
        {{std::nullopt, QStringLiteral("Display A"), QRectF(0, 0, 1920, 1080)}, "fallback-Display A-0.0-0.0-1920.0x1080.0"},
        {{std::nullopt, QStringLiteral("Display A"), QRectF(-1920, 0, 1920, 1080)}, "fallback-Display A--1920.0-0.0-1920.0x1080.0"},
        {{std::nullopt, QStringLiteral("Side"), QRectF(-0.5, 1.5, 1512, 982)}, "fallback-Side--0.5-1.5-1512.0x982.0"},
        {{std::nullopt, QStringLiteral(" spaced-name "), QRectF(0, -1080, 800, 600)}, "fallback- spaced-name -0.0--1080.0-800.0x600.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayIdentity::displayId(c.screen), QString::fromUtf8(c.expected));
}

// Builds a minimal block: the fixed 8-byte header, the vendor big-endian at bytes 8–9, the product
// little-endian at bytes 10–11 and the serial little-endian at bytes 12–15. The rest stays zero.
QByteArray edid(quint16 vendor, quint16 product, quint32 serial)
{
    QByteArray block(128, '\0');
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(block.data(), header, 8);
    block[8] = char(vendor >> 8);
    block[9] = char(vendor & 0xFF);
    block[10] = char(product & 0xFF);
    block[11] = char(product >> 8);
    for (int i = 0; i < 4; ++i)
        block[12 + i] = char((serial >> (8 * i)) & 0xFF);
    return block;
}

TEST(DisplayIdentity, EdidGivesAStableNumberPerMonitor)
{
    // The same three inputs must give the same number on every call, and changing any one of them
    // must change it.
    const auto a = DisplayIdentity::screenNumberFromEdid(edid(0x10AC, 0xA0C4, 12345));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(DisplayIdentity::screenNumberFromEdid(edid(0x10AC, 0xA0C4, 12345)), a);
    // Another serial, product or vendor is another display.
    EXPECT_NE(DisplayIdentity::screenNumberFromEdid(edid(0x10AC, 0xA0C4, 12346)), a);
    EXPECT_NE(DisplayIdentity::screenNumberFromEdid(edid(0x10AC, 0xA0C5, 12345)), a);
    EXPECT_NE(DisplayIdentity::screenNumberFromEdid(edid(0x4C2D, 0xA0C4, 12345)), a);
    // Not an EDID: no number, so the fallback form applies.
    EXPECT_FALSE(DisplayIdentity::screenNumberFromEdid(QByteArray(128, '\x01')).has_value());
    EXPECT_FALSE(DisplayIdentity::screenNumberFromEdid(edid(1, 2, 3).left(64)).has_value());
}

TEST(ScreenManager, InjectedSourceAndChangeNotifications)
{
    QList<ScreenManager::ScreenInfo> current{{QStringLiteral("7"), QStringLiteral("Main"), true, nullptr},
                                             {QStringLiteral("9"), QStringLiteral("Side"), false, nullptr}};
    // The source captures current by reference, so edits made to current below are seen on the
    // next refresh.
    ScreenManager manager([&] { return current; });
    ASSERT_EQ(manager.screens().size(), 2);
    EXPECT_EQ(manager.screens()[0].id, QStringLiteral("7"));

    int changes = 0;
    QObject::connect(&manager, &ScreenManager::screensChanged, [&] { ++changes; });
    // Refreshing with an identical list emits nothing, while swapping the main flag or merely
    // reordering the list counts as a change.
    manager.refresh();
    EXPECT_EQ(changes, 0) << "an unchanged list is not announced";
    current[1].isMain = true;
    current[0].isMain = false;
    manager.refresh();
    EXPECT_EQ(changes, 1);
    std::swap(current[0], current[1]);
    manager.refresh();
    EXPECT_EQ(changes, 2) << "order matters";
    EXPECT_EQ(manager.screens()[0].id, QStringLiteral("9"));
}
}
