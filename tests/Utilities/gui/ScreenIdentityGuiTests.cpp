#include "Utilities/ScreenManager.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {
xcb_connection_t* connection() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

xcb_window_t rootWindow() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

xcb_randr_output_t firstOutput()
{
    xcb_connection_t* c = connection();
    auto* resources = xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, rootWindow()), nullptr);
    if (!resources)
        return 0;
    xcb_randr_output_t output = 0;
    if (xcb_randr_get_screen_resources_current_outputs_length(resources) > 0)
        output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
    free(resources);
    return output;
}

xcb_atom_t edidAtom()
{
    auto* atom = xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, 4, "EDID"), nullptr);
    const xcb_atom_t a = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(atom);
    return a;
}

// Gives the first output of the X server an EDID property, as a real monitor has.
bool setEdidOnFirstOutput(const QByteArray& edid)
{
    const xcb_randr_output_t output = firstOutput();
    if (!output)
        return false;
    xcb_void_cookie_t cookie = xcb_randr_change_output_property_checked(
        connection(), output, edidAtom(), XCB_ATOM_INTEGER, 8, XCB_PROP_MODE_REPLACE, edid.size(), edid.constData());
    xcb_generic_error_t* error = xcb_request_check(connection(), cookie);
    const bool ok = error == nullptr;
    free(error);
    return ok;
}

void deleteEdid()
{
    xcb_randr_delete_output_property(connection(), firstOutput(), edidAtom());
    xcb_flush(connection());
}

TEST(ScreenIdentityGui, MonitorWithoutEdidGetsTheFallbackId)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect g = screen->geometry();
    EXPECT_EQ(displayId(*screen), QStringLiteral("fallback-%1-%2.0-%3.0-%4.0x%5.0")
                                      .arg(screen->name())
                                      .arg(g.x())
                                      .arg(g.y())
                                      .arg(g.width())
                                      .arg(g.height()));
    ASSERT_FALSE(ScreenManager::shared().screens().isEmpty());
    EXPECT_EQ(ScreenManager::shared().screens().first().id, displayId(*screen));
    EXPECT_TRUE(ScreenManager::shared().screens().first().isMain);
}

TEST(ScreenIdentityGui, MonitorWithEdidGetsItsNumber)
{
    QByteArray block(128, '\0');
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(block.data(), header, 8);
    block[8] = 0x10;
    block[9] = char(0xAC);
    block[12] = 0x39;
    ASSERT_TRUE(setEdidOnFirstOutput(block));
    const auto expected = DisplayIdentity::screenNumberFromEdid(block);
    ASSERT_TRUE(expected.has_value());
    QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(displayId(*screen), QString::number(*expected));
    deleteEdid();
    EXPECT_TRUE(displayId(*screen).startsWith(QLatin1String("fallback-")));
}

TEST(ScreenIdentityGui, SplittingTheScreenIntoTwoMonitorsListsBoth)
{
    // Two monitors side by side on one X screen, as xrandr --setmonitor makes them.
    ASSERT_EQ(runProcess(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
                                                   QStringLiteral("960/254x1080/286+0+0"), QStringLiteral("screen")})
                  .exitCode,
              0);
    ASSERT_EQ(runProcess(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                                   QStringLiteral("960/254x1080/286+960+0"), QStringLiteral("none")})
                  .exitCode,
              0);
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 5000);
    ScreenManager::shared().refresh();
    QStringList ids;
    for (const auto& info : ScreenManager::shared().screens())
        ids << info.id;
    EXPECT_TRUE(ids.contains(QStringLiteral("fallback-LEFT-0.0-0.0-960.0x1080.0"))) << ids.join(',').toStdString();
    EXPECT_TRUE(ids.contains(QStringLiteral("fallback-RIGHT-960.0-0.0-960.0x1080.0"))) << ids.join(',').toStdString();
    runProcess(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("LEFT")});
    runProcess(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")});
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 1, 5000);
}
}
