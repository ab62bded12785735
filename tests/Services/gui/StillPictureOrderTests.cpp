// A still picture, a video over it, and another still picture: whatever order the video's stop,
// its restore of the earlier picture and a late video start come in, the picture chosen last is
// the one recorded and painted on its display.
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/Log.h"
#include "Services/WallpaperManager.h"
#include "Utilities/ScreenManager.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <memory>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {
// The colour of the root window's published picture (_XROOTPMAP_ID) at a point of the X screen:
// what the desktop shows there once no window covers it.
QColor rootPictureColor(const QPoint& at)
{
    xcb_connection_t* c = X11Connection::connection();
    const xcb_window_t root = X11Connection::rootWindow(c);
    const auto pixmap = xcb_pixmap_t(X11Connection::cardinal(c, root, "_XROOTPMAP_ID", XCB_ATOM_PIXMAP));
    if (pixmap == XCB_PIXMAP_NONE)
        return {};
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, int16_t(at.x()), int16_t(at.y()), 1, 1, ~0u), nullptr);
    QColor color;
    if (reply && xcb_get_image_data_length(reply) >= 4) {
        const uint8_t* p = xcb_get_image_data(reply);
        color = QColor(p[2], p[1], p[0]); // 32-bit little-endian BGRx
    }
    std::free(reply);
    return color;
}

QString logText()
{
    QFile f(LogSink::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool near(const QColor& got, const QColor& want)
{
    return got.isValid() && std::abs(got.red() - want.red()) < 40 && std::abs(got.green() - want.green()) < 40
        && std::abs(got.blue() - want.blue()) < 40;
}

enum class Order {
    // The still goes through the library: the video stops, its restore runs, then the new picture.
    restoreBeforeNewPicture,
    // The new picture is on the display when the video's stop and restore come.
    restoreAfterNewPicture,
    // The video was still being made playable when the new picture came; its start comes last.
    videoStartsAfterNewPicture,
};

struct Case {
    const char* name;
    int displays;
    Order order;
};

class StillPictureOrder : public ::testing::TestWithParam<Case> {};
}

TEST_P(StillPictureOrder, ThePictureChosenLastStaysOnTheDisplay)
{
    const Case& row = GetParam();
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    std::unique_ptr<XMonitors> monitors;
    if (row.displays == 2) {
        monitors = std::make_unique<XMonitors>();
        ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), row.displays);
    QScreen* b = screens.last();
    const QString idB = displayId(*b);

    const QString first = home.path() + QStringLiteral("/first.png");
    const QString second = home.path() + QStringLiteral("/second.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(first, Qt::magenta));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(second, Qt::blue));
    // A file the engine must first make playable starts a moment later; an MP4 starts at once.
    const bool late = row.order == Order::videoStartsAfterNewPicture;
    const QString clip = home.path() + (late ? QStringLiteral("/red.mkv") : QStringLiteral("/red.mp4"));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::red, 64, 48, 10, 0.5));

    WallpaperManager& library = WallpaperManager::shared();
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    library.changeWallpaper(QUrl::fromLocalFile(first), idB);
    ASSERT_EQ(DesktopPicture::desktopImageURL(idB), QUrl::fromLocalFile(first));

    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    switch (row.order) {
    case Order::restoreBeforeNewPicture:
        ASSERT_TRUE(engine.runningDisplays().contains(idB));
        library.changeWallpaper(QUrl::fromLocalFile(second), idB);
        break;
    case Order::restoreAfterNewPicture:
        ASSERT_TRUE(engine.runningDisplays().contains(idB));
        ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(second), idB, b->name(), b->geometry()).ok());
        engine.stop({idB}, true);
        break;
    case Order::videoStartsAfterNewPicture:
        ASSERT_TRUE(engine.runningDisplays().isEmpty());
        library.changeWallpaper(QUrl::fromLocalFile(second), idB);
        // The prepared start runs (or is dropped) right after the copy is logged as made.
        ASSERT_TRUE(waitFor([] { return logText().contains(QLatin1String("preparePlayableURL: transcode complete")); }, 30000))
            << qPrintable(logText());
        QCoreApplication::processEvents();
        break;
    }

    EXPECT_FALSE(engine.runningDisplays().contains(idB));
    EXPECT_EQ(engine.runningDisplays().size(), row.displays - 1) << "the other display keeps its video";
    EXPECT_EQ(DesktopPicture::desktopImageURL(idB), QUrl::fromLocalFile(second));
    // Engine pictures still being made for the video land nowhere now.
    ASSERT_TRUE(waitFor([&] { return engine.pendingUnderlayJobs() == 0; }, 5000));
    EXPECT_EQ(DesktopPicture::desktopImageURL(idB), QUrl::fromLocalFile(second));
    const QColor painted = rootPictureColor(b->geometry().center());
    EXPECT_TRUE(near(painted, Qt::blue)) << qPrintable(painted.name());
    engine.stopAll(false);
}

INSTANTIATE_TEST_SUITE_P(
    Interleavings, StillPictureOrder,
    ::testing::Values(Case{"OneDisplayRestoreFirst", 1, Order::restoreBeforeNewPicture},
                      Case{"OneDisplayRestoreLast", 1, Order::restoreAfterNewPicture},
                      Case{"OneDisplayLateVideoStart", 1, Order::videoStartsAfterNewPicture},
                      Case{"TwoDisplaysRestoreFirst", 2, Order::restoreBeforeNewPicture},
                      Case{"TwoDisplaysRestoreLast", 2, Order::restoreAfterNewPicture},
                      Case{"TwoDisplaysLateVideoStart", 2, Order::videoStartsAfterNewPicture}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
