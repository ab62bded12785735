// The engine over a long day: many starts and stops, with monitors coming and going in between,
// leave no window, player, render context or web view behind, and hold no more memory at the end
// than once every kind of start had been made (one and two monitors, a page on each): what the
// first starts of each kind leave in caches (the web engine's, the software renderer's, one
// monitor's and two monitors' screens) stays for the rest of the run and is no leak.
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Desktop/DesktopWindow.h"
#include "Platform/System/ProcessMemory.h"
#include "Platform/Video/MpvPlayer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include "Utilities/ScreenManager.h"
#include <memory>
#include <gtest/gtest.h>

namespace {
struct Leftovers {
    int windows = 0, players = 0, renderContexts = 0, webViews = 0;
    bool operator==(const Leftovers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Leftovers& l)
{
    return out << "windows " << l.windows << ", players " << l.players << ", render contexts " << l.renderContexts
               << ", web views " << l.webViews;
}

// What exists once deferred deletes ran: wallpaper windows, players, render contexts, web views.
Leftovers leftovers()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    Leftovers l;
    for (QWindow* w : QGuiApplication::allWindows())
        l.windows += w->objectName() == DesktopWindow::identifier;
    for (QWidget* w : QApplication::allWidgets())
        l.webViews += qobject_cast<QWebEngineView*>(w) != nullptr;
    l.players = MpvPlayer::liveCount();
    l.renderContexts = MpvPlayer::liveRenderContexts();
    return l;
}

// The resident set once the engine gave back the memory freed by the starts and stops before (it
// does so a little after a stop that leaves nothing playing).
double residentMiBOnceReleased(int releasesAtStop)
{
    EXPECT_TRUE(waitFor([&] { return ProcessMemory::freeMemoryReleases() > releasesAtStop; }, 30000));
    return double(ProcessMemory::residentBytes()) / (1 << 20);
}
}

TEST(VideoWallpaperGui, ManyStartsAndStopsWithChangingMonitorsLeaveNothingBehind)
{
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/small.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 160, 120, 30, 0.5));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const Leftovers none = leftovers();
    int shownWindows = 0;
    int releasesAtLastStop = 0;
    const auto stopAll = [&] {
        engine.stopAll(true);
        releasesAtLastStop = ProcessMemory::freeMemoryReleases();
    };
    const auto cycle = [&](int i) {
        // An overlay now and then (the first start has one, so the web engine is up before memory is read).
        const QString overlay = i % 50 == 1 ? QStringLiteral("<p>overlay %1</p>").arg(i) : QString();
        engine.start(QUrl::fromLocalFile(clip), overlay, false);
        EXPECT_TRUE(waitFor([&] {
            const QList<QString> ids = engine.runningDisplays();
            return !ids.isEmpty()
                && std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return engine.player(id)->isReadyToPlay(); });
        }, 20000)) << "start " << i;
        shownWindows += int(engine.runningDisplays().size());
        stopAll();
    };
    cycle(1);
    // The stop's windows, players and pages go once the deferred deletes ran.
    EXPECT_TRUE(waitFor([&] { return leftovers() == none; }, 20000));
    ASSERT_EQ(leftovers(), none);
    const double firstMiB = residentMiBOnceReleased(releasesAtLastStop);
    double warmMiB = 0;
    std::unique_ptr<XMonitors> monitors;
    for (int i = 2; i <= 200; ++i) {
        if (i == 121) // the page has been on one monitor (start 51) and on two (start 101)
            warmMiB = residentMiBOnceReleased(releasesAtLastStop);
        if (i % 20 == 0) {
            // Two monitors, then one again, while nothing plays.
            monitors = monitors ? nullptr : std::make_unique<XMonitors>();
            ASSERT_TRUE(XMonitors::waitForScreenCount(monitors ? 2 : 1));
        }
        cycle(i);
        if (i % 15 == 0) {
            // A monitor added, or one removed, while the video plays.
            engine.start(QUrl::fromLocalFile(clip), QString(), false);
            if (!monitors) {
                monitors = std::make_unique<XMonitors>();
                ASSERT_TRUE(XMonitors::waitForScreenCount(2));
            } else {
                monitors->remove(QStringLiteral("RIGHT"));
                ASSERT_TRUE(XMonitors::waitForScreenCount(1));
                monitors.reset();
            }
            // The engine drops the windows of monitors that went and keeps to the displays it was started on.
            EXPECT_TRUE(waitFor([&] {
                const QList<QString> ids = engine.runningDisplays();
                return std::all_of(ids.begin(), ids.end(), [](const QString& id) {
                    const QList<QScreen*> screens = QGuiApplication::screens();
                    return std::any_of(screens.begin(), screens.end(), [&](QScreen* s) { return displayId(*s) == id; });
                });
            }, 20000)) << "monitors changed at " << i;
            // The stop comes once every display still running (there may be none left) shows the video.
            EXPECT_TRUE(waitFor([&] {
                const QList<QString> ids = engine.runningDisplays();
                return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return engine.player(id)->isReadyToPlay(); });
            }, 20000)) << "monitors changed at " << i;
            stopAll();
        }
    }
    monitors.reset();
    ASSERT_TRUE(XMonitors::waitForScreenCount(1));
    EXPECT_GT(shownWindows, 200) << "two monitors were used";
    EXPECT_TRUE(waitFor([&] { return leftovers() == none; }, 20000));
    EXPECT_EQ(leftovers(), none);
    const double lastMiB = residentMiBOnceReleased(releasesAtLastStop);
    std::printf("resident after the first start %.1f MiB, after 120 starts %.1f MiB, after the last %.1f MiB\n", firstMiB,
                warmMiB, lastMiB);
    // Resident memory comes back to within 10 % of what it was after 120 starts.
    EXPECT_LE(lastMiB, warmMiB * 1.10) << "resident MiB after the first start " << firstMiB << ", after 120 starts "
                                       << warmMiB << ", after the last " << lastMiB;
}
