// The tray popover on the headless display: the library list with its version strips, and the
// now-playing card driving a real desktop video (pause, speed, stop).
#include "../PopoverTestSupport.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperWindow.h"
#include "Platform/Video/MpvPlayer.h"
#include "Platform/Video/MpvVideoWidget.h"
#include "UI/Components/Theme.h"
#include "UI/Popover/CircleSymbolButton.h"
#include "UI/Popover/FooterBtn.h"
#include "UI/Popover/MenuBarPopoverModel.h"
#include "UI/Popover/MenuBarPopoverView.h"
#include "UI/Popover/MiniVersionCard.h"
#include "UI/Popover/WallpaperRowItem.h"
#include "support/XMonitors.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>
#include <mpv/client.h>

using namespace popover;

namespace {
QImage screenshot(const QRect& area)
{
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QImage grabWidget(QWidget* widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return screenshot(QRect(origin, widget->size()));
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of an area are close to a colour.
int count(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 60)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y) && near(image.pixelColor(x, y), colour, tolerance))
                ++n;
    return n;
}

class PopoverViewTest : public ::testing::Test {
protected:
    PopoverViewTest() { AppTheme::applyDarkAppearance(*qApp); }
    ~PopoverViewTest() override
    {
        delete view;
        engine.stopAll(false);
        // The engine outlives the test: leave it playing at normal speed for whatever runs next.
        engine.resume();
        engine.setPlaybackSpeed(1.0f);
    }
    void show(bool hasVisibleWindows = false)
    {
        MenuBarPopoverView::Inputs inputs;
        inputs.onOpenWindow = [this] { footerCalls << "open"; };
        inputs.onHideWindow = [this] { footerCalls << "hide"; };
        inputs.onQuit = [this] { footerCalls << "quit"; };
        inputs.hasVisibleWindows = hasVisibleWindows;
        view = new MenuBarPopoverView(inputs, *store.container);
        view->setWindowFlag(Qt::FramelessWindowHint);
        view->move(40, 40);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    }
    // Frames the desktop's wallpaper windows drew so far.
    quint64 framesDrawn() const
    {
        quint64 n = 0;
        for (const QString& id : engine.runningDisplays())
            if (WallpaperWindow* w = engine.window(id))
                n += w->scene()->framesDrawn();
        return n;
    }
    TempHome home;
    engine::LibraryStore store;
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    MenuBarPopoverView* view = nullptr;
    QStringList footerCalls;
};
}

TEST_F(PopoverViewTest, ListsTheLibraryWithVersionCountsAndOpensAStrip)
{
    const QString dir = home.path();
    const QUrl red = picture(dir + "/aurora.png", Qt::red);
    add(store, {.title = QStringLiteral("Plain"), .minutesAgo = 30});
    add(store, {.title = QStringLiteral("Harbour clip"), .minutesAgo = 20, .imageURL = playback::touchFile(dir + "/h.mp4")});
    Wallpaper* aurora = add(store, {.title = QStringLiteral("Aurora"), .minutesAgo = 10, .imageURL = red,
                                    .versions = {version(3, QStringLiteral("Warm"), QColor(Qt::yellow)),
                                                 version(2, std::nullopt, QColor(Qt::yellow)), version(1)}});
    show(true);

    const QList<WallpaperRowItem*> rows = view->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(&rows[0]->wallpaper(), aurora);
    EXPECT_EQ(WallpaperRowItem::versionBadge(rows[0]->wallpaper()), QStringLiteral("3v"));
    ASSERT_NE(rows[0]->chevron(), nullptr);
    EXPECT_EQ(rows[1]->chevron(), nullptr);
    EXPECT_FALSE(view->nowPlayingCard()->isVisible()) << "nothing plays";
    EXPECT_EQ(view->footerButtons().first()->text(), QStringLiteral("Hide"));

    // The newest wallpaper's picture lies blurred behind the panel; the rows show their thumbnails
    // (both decoded off the window's thread).
    const QRect thumb(rows[0]->mapTo(view, QPoint(12, 10)), QSize(30, 16));
    const QRect header(0, 0, view->width(), 40);
    const auto thumbnailShown = [&](const QImage& shot) {
        return count(shot, thumb, Qt::red) > thumb.width() * thumb.height() * 3 / 4;
    };
    const auto redBehindHeader = [&](const QImage& shot) {
        return count(shot, header, QColor(120, 20, 25), 90) > header.width() * header.height() / 3;
    };
    QImage shot;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        shot = grabWidget(view);
        return thumbnailShown(shot) && redBehindHeader(shot);
    }, 30000));
    EXPECT_TRUE(thumbnailShown(shot)) << "Aurora's thumbnail";
    EXPECT_TRUE(redBehindHeader(shot)) << "a dimmed red shows through the header";

    // The chevron opens the strip of three versions, newest first, without choosing the wallpaper.
    QTest::mouseClick(rows[0]->chevron(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[0]->versionCards().size() == 3; }, 30000));
    EXPECT_FALSE(view->model().selectedWallpaperId().has_value());
    const QList<MiniVersionCard*> cards = rows[0]->versionCards();
    // The strip opens and its cards take their places before they can be seen.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QRect yellowCard(cards[1]->mapTo(view, QPoint(4, 4)), QSize(46, 26));
        return count(grabWidget(view), yellowCard, Qt::yellow) > yellowCard.width() * yellowCard.height() / 2;
    }, 30000)) << "the versions' thumbnails are drawn in the strip";

    // Searching leaves the matching rows; a search without hits says so.
    QTest::keyClicks(view->searchField(), QStringLiteral("harb"));
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows().first()->wallpaper().title(), QStringLiteral("Harbour clip"));
    QTest::keyClicks(view->searchField(), QStringLiteral("xyz"));
    EXPECT_TRUE(view->emptyLabel()->isVisible());
    EXPECT_EQ(view->emptyLabel()->text(), QStringLiteral("No results"));
    QTest::mouseClick(static_cast<QAbstractButton*>(view->clearSearchButton()), Qt::LeftButton);
    EXPECT_EQ(view->rows().size(), 3);

    QTest::mouseClick(view->footerButtons().first(), Qt::LeftButton);
    EXPECT_EQ(footerCalls, QStringList{"hide"});
}

TEST_F(PopoverViewTest, PauseSpeedAndStopDriveThePlayingDesktopVideo)
{
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    Wallpaper* moving = add(store, {.title = QStringLiteral("Moving"), .imageURL = QUrl::fromLocalFile(clip)});
    show();
    ASSERT_EQ(view->footerButtons().first()->text(), QStringLiteral("Open"));

    // A click on the row applies it to every display.
    WallpaperRowItem* row = view->rows().first();
    QTest::mouseClick(row, Qt::LeftButton, {}, row->rowRect().center() - QPoint(40, 0));
    EXPECT_EQ(view->model().selectedWallpaperId(), moving->id());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QList<QString> displays = engine.runningDisplays();
        return !displays.isEmpty() && engine.player(displays.first())->isReadyToPlay();
    }, 60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->statusLabel()->text() == QStringLiteral("Playing"); }, 30000));
    EXPECT_TRUE(view->nowPlayingCard()->isVisible());
    EXPECT_EQ(view->nameLabel()->text(), QStringLiteral("Moving"));
    EXPECT_EQ(view->pauseButton()->symbol(), QStringLiteral("pause.fill"));

    // The speed control: "1.0x" to "1.5x", and mpv plays at 1.5.
    EXPECT_EQ(view->speedLabel()->text(), QStringLiteral("1.0x"));
    view->speedSlider()->setValue(MenuBarPopoverView::sliderPosition(1.5f));
    EXPECT_EQ(view->speedLabel()->text(), QStringLiteral("1.5x"));
    EXPECT_FLOAT_EQ(engine.playbackSpeed(), 1.5f);
    const QString display = engine.runningDisplays().first();
    MpvPlayer* mpv = engine.player(display)->mpvPlayer();
    double speed = 0;
    ASSERT_EQ(mpv_get_property(mpv->handle(), "speed", MPV_FORMAT_DOUBLE, &speed), 0);
    EXPECT_DOUBLE_EQ(speed, 1.5);

    // A popover opened while it plays reads the engine: the speed, the name and the marked row.
    delete view;
    view = nullptr;
    show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->speedLabel()->text() == QStringLiteral("1.5x"); }, 30000));
    EXPECT_EQ(view->nameLabel()->text(), QStringLiteral("Moving"));
    EXPECT_TRUE(view->rows().first()->isSelected());

    // The desktop window plays: it draws new frames and its pixels change.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect desktop(screen.width() / 2, screen.height() / 2, screen.width() / 3, screen.height() / 3);
    const auto moves = [&] {
        const quint64 frames = framesDrawn();
        const QImage before = screenshot(desktop);
        return QTest::qWaitFor([&] { return framesDrawn() > frames && screenshot(desktop) != before; }, 30000);
    };
    ASSERT_TRUE(moves()) << "the desktop plays the video";

    // Pause: the desktop window stands still.
    QTest::mouseClick(view->pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(engine.pausedByUser());
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Paused"));
    EXPECT_EQ(view->pauseButton()->symbol(), QStringLiteral("play.fill"));
    // A frame under way when the pause came is drawn first, however long a loaded machine takes;
    // then no frame comes and the pixels hold.
    const auto holdsStill = [&](int ms) {
        const quint64 frames = framesDrawn();
        const QImage before = screenshot(desktop);
        QTest::qWait(ms);
        return framesDrawn() == frames && screenshot(desktop) == before;
    };
    EXPECT_TRUE(waitFor([&] { return holdsStill(500); }, 60000)) << "the paused desktop still changes";
    const quint64 pausedFrames = framesDrawn();
    const QImage first = screenshot(desktop);
    QTest::qWait(1000);
    EXPECT_EQ(framesDrawn(), pausedFrames) << "frames are drawn while paused";
    EXPECT_TRUE(first == screenshot(desktop)) << "two screenshots of the paused desktop are identical";

    // Resume: it moves again.
    QTest::mouseClick(view->pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(engine.pausedByUser());
    EXPECT_EQ(view->statusLabel()->text(), QStringLiteral("Playing"));
    EXPECT_TRUE(moves()) << "playing again";

    // Stop: every display stops and the card goes; the row stays marked.
    QTest::mouseClick(view->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(engine.runningDisplays().isEmpty());
    EXPECT_FALSE(view->nowPlayingCard()->isVisible());
    EXPECT_TRUE(view->rows().first()->isSelected());
}
