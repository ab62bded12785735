// The desktop picture painted into the root window, per monitor.
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/X11Connection.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <gtest/gtest.h>

TEST(DesktopPictureGui, PaintsEachMonitorsPictureIntoTheRootWindow)
{
    TempHome home;
    XMonitors monitors;
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    const QString red = home.path() + QStringLiteral("/red.png");
    const QString blue = home.path() + QStringLiteral("/blue.jpg");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(red, Qt::red, 40, 30));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(blue, Qt::blue, 30, 40));
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(red), QStringLiteral("a"), screens[0]->name(), screens[0]->geometry()).ok());
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(blue), QStringLiteral("b"), screens[1]->name(), screens[1]->geometry()).ok());

    xcb_connection_t* c = X11Connection::connection();
    EXPECT_NE(X11Connection::cardinal(c, X11Connection::rootWindow(c), "_XROOTPMAP_ID", XCB_ATOM_PIXMAP), 0u);

    const QString shot = home.path() + QStringLiteral("/root.png");
    ASSERT_EQ(runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}).exitCode, 0);
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    for (int i = 0; i < 2; ++i) {
        const QPoint centre = screens[i]->geometry().center();
        const QColor got = image.pixelColor(centre);
        const QColor want = i == 0 ? QColor(Qt::red) : QColor(Qt::blue);
        EXPECT_NEAR(got.red(), want.red(), 40) << i;
        EXPECT_NEAR(got.blue(), want.blue(), 40) << i;
    }
}
