// The desktop picture painted into the root window, per monitor.
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/X11/X11Connection.h"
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

    // Tests without a display may set the root picture at the same moment (the root window is
    // shared by the whole run): paint again and look again a few times before calling it wrong.
    const auto painted = [&] {
        const QString shot = home.path() + QStringLiteral("/root.png");
        if (runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot}).exitCode != 0)
            return false;
        const QImage image(shot);
        for (int i = 0; i < 2; ++i) {
            const QColor got = image.pixelColor(frames[i].center());
            const QColor want = i == 0 ? QColor(Qt::red) : QColor(Qt::blue);
            if (std::abs(got.red() - want.red()) > 40 || std::abs(got.blue() - want.blue()) > 40)
                return false;
        }
        return true;
    };
    bool ok = painted();
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ASSERT_TRUE(DesktopPicture::paintRootWindow());
        ok = painted();
    }
    EXPECT_TRUE(ok);
}
