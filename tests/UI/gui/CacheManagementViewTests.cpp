// The cache view in a window: the size in the accent colour, the clear button with its spinner,
// and the result line; a clear with a video wallpaper playing.
#include "App/CorvanaApp.h"
#include "Media/VideoProcessing/FirstPictureCache.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperWindow.h"
#include "Platform/System/MemoryPressure.h"
#include "UI/AppleCacheManagementView.h"
#include "UI/AppleCacheManagementViewModel.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/Theme.h"
#include "Utilities/CacheManager.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(CacheManagementView, ShowsTheSizeAndClears)
{
    TempHome home;
    AppTheme::applyDarkAppearance(*qApp);
    CacheManager::shared().setCacheOwners({});
    // The machine's own memory pressure (a loaded test machine has some) clears nothing here.
    CacheManager::shared().setMemoryPressureSource(std::make_unique<MemoryPressureSource>());
    QDir().mkpath(home.supportFolder());
    for (const auto& [name, bytes] : {std::pair{"desktop_old.png", 400'000}, std::pair{"temp_keep.mov", 100'000}}) {
        QFile f(home.supportFolder() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    }

    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #262626;"));
    auto* layout = new QVBoxLayout(&window);
    auto* view = new AppleCacheManagementView;
    layout->addWidget(view);
    window.resize(480, 160);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->sizeLabel()->text() == QStringLiteral("500 KB"); }, 30000));
    EXPECT_FALSE(view->resultLine()->isVisible());

    // The display shows the size, in the accent colour, once the window has drawn it.
    const auto accentPixels = [&] {
        const QPoint origin = view->sizeLabel()->mapToGlobal(QPoint(0, 0));
        const QImage size = window.screen()->grabWindow(0, origin.x(), origin.y(), view->sizeLabel()->width(),
                                                        view->sizeLabel()->height()).toImage();
        int accent = 0;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QColor c = size.pixelColor(x, y);
                accent += c.blue() > 180 && c.red() < 80;
            }
        return accent;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return accentPixels() > 20; }, 30000)) << "the size is written in the accent colour";

    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    EXPECT_FALSE(view->clearButton()->isEnabled());
    EXPECT_TRUE(view->spinner()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->resultLine()->isVisible(); }, 30000));
    EXPECT_EQ(view->resultLabel()->text(), QStringLiteral("Cleared 400 KB"));
    // The line's layout runs from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->resultLabel()->width() >= view->resultLabel()->sizeHint().width(); }, 30000))
        << "the whole line is shown";
    EXPECT_TRUE(view->clearButton()->isEnabled());
    EXPECT_FALSE(view->spinner()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->sizeLabel()->text() == QStringLiteral("100 KB"); }, 30000));
}

// The first pictures the desktop keeps of its videos are part of the caches: the size counts them,
// a clear removes them and the size drops by theirs. The wallpaper playing meanwhile plays on, and
// its next start keeps its picture again.
TEST(CacheManagementView, AClearRemovesTheVideosKeptFirstPicturesAndTheWallpaperPlaysOn)
{
    TempHome home;
    CacheManager::shared().setMemoryPressureSource(std::make_unique<MemoryPressureSource>());
    CacheManager::shared().setCacheOwners({});
    CorvanaApp::attachCacheOwners();
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 640, 360, 30, 2.0));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const QString kept = FirstPictureCache::folder();
    const auto keptBytes = [&] {
        qint64 total = 0;
        for (const QFileInfo& f : QDir(kept).entryInfoList({QStringLiteral("*.picture")}, QDir::Files))
            total += f.size();
        return total;
    };
    engine.start(QUrl::fromLocalFile(clip), std::nullopt, false);
    ASSERT_FALSE(engine.runningDisplays().isEmpty());
    WallpaperWindow* window = engine.window(engine.runningDisplays().first());
    ASSERT_TRUE(waitUntil([&] { return keptBytes() >= 640 * 360 * 4; }, 60000)) << "no first picture was kept";
    const qint64 picture = keptBytes();

    AppleCacheManagementViewModel model;
    model.appeared();
    const quint64 before = CacheManager::shared().getEstimatedCacheSize();
    ASSERT_TRUE(waitUntil([&] { return model.cacheSize() == AppleCacheManagementViewModel::formattedByteCount(before); }, 5000));
    model.clearCaches();
    ASSERT_TRUE(waitUntil([&] { return !model.isClearing(); }, 5000));
    EXPECT_EQ(keptBytes(), 0) << "the kept first pictures are still there";
    const quint64 after = CacheManager::shared().getEstimatedCacheSize();
    // The size drops by the picture; other caches may write small files of their own while
    // clearing (the marketplace's cache after its failed warm-up), which is not what is looked at
    // here.
    EXPECT_LT(after + quint64(picture) / 2, before) << "the size did not drop by the kept picture";
    EXPECT_TRUE(waitUntil([&] { return model.cacheSize() == AppleCacheManagementViewModel::formattedByteCount(after); }, 5000))
        << model.cacheSize().toStdString();

    // Still the same window, drawing new frames.
    ASSERT_EQ(engine.window(engine.runningDisplays().value(0)), window);
    const quint64 frames = window->scene()->framesDrawn();
    EXPECT_TRUE(waitUntil([&] { return window->scene()->framesDrawn() >= frames + 10; }, 20000)) << "the wallpaper stopped";

    engine.stopAll(true);
    engine.start(QUrl::fromLocalFile(clip), std::nullopt, false);
    EXPECT_TRUE(waitUntil([&] { return keptBytes() == picture; }, 60000)) << "the next start kept no picture";
    engine.stopAll(true);
    CacheManager::shared().setCacheOwners({});
}
