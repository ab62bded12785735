// The desktop picture painted into the root window, per monitor.
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/X11Connection.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <gtest/gtest.h>

TEST(DesktopPictureGui, PaintsEachMonitorsPictureIntoTheRootWindow)
{
    TempHome home;
    // Two monitors side by side, as RandR would describe them.
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    const QRect frames[] = {QRect(0, 0, screen.width() / 2, screen.height()),
                            QRect(screen.width() / 2, 0, screen.width() / 2, screen.height())};
    const QString red = home.path() + QStringLiteral("/red.png");
    const QString blue = home.path() + QStringLiteral("/blue.jpg");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(red, Qt::red, 40, 30));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(blue, Qt::blue, 30, 40));
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(red), QStringLiteral("a"), QStringLiteral("LEFT"), frames[0]).ok());
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(blue), QStringLiteral("b"), QStringLiteral("RIGHT"), frames[1]).ok());

    xcb_connection_t* c = X11Connection::connection();
    EXPECT_NE(X11Connection::cardinal(c, X11Connection::rootWindow(c), "_XROOTPMAP_ID", XCB_ATOM_PIXMAP), 0u);

    const QString shot = home.path() + QStringLiteral("/root.png");
    ASSERT_EQ(runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}).exitCode, 0);
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    for (int i = 0; i < 2; ++i) {
        const QPoint centre = frames[i].center();
        const QColor got = image.pixelColor(centre);
        const QColor want = i == 0 ? QColor(Qt::red) : QColor(Qt::blue);
        EXPECT_NEAR(got.red(), want.red(), 40) << i;
        EXPECT_NEAR(got.blue(), want.blue(), 40) << i;
    }
}
