// The Home tab with 2,000 library wallpapers: time to first paint, two scrolls through the whole
// results grid frame by frame (frames over 16 ms, the longest frame), the thumbnail cache's memory
// and the resident memory before and after each scroll (its growth stays within the cache's
// bound). Run under the headless wrapper: scripts/headless.sh build/bench/bench_HomeBench
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/Theme.h"
#include "UI/Home/HomeView.h"
#include "UI/NewWallpaperView.h"
#include "Utilities/ThumbnailCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cstdio>

namespace {
constexpr int kWallpapers = 2000;

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Paints the window now and gives the time it took, with the queued work that came before it.
double frame(QWidget& window)
{
    QElapsedTimer t;
    t.start();
    QCoreApplication::processEvents();
    window.repaint();
    return t.nsecsElapsed() / 1e6;
}
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toLocal8Bit());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    AppTheme::applyDarkAppearance(app);

    auto container = WallpaperData::makeContainer();
    if (!container.ok()) {
        std::fprintf(stderr, "store: %s\n", qPrintable(container.error().description));
        return 1;
    }
    ModelContext& context = container.value()->mainContext();
    const QString folder = LibraryFiles::managedWallpapersDirectory().value();
    std::printf("making %d pictures of 640 x 360 in the managed folder...\n", kWallpapers);
    std::fflush(stdout);
    for (int i = 0; i < kWallpapers; ++i) {
        QImage image(640, 360, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 7) % 360, 160, 200));
        QPainter(&image).drawText(20, 40, QString::number(i));
        const QString path = QStringLiteral("%1/picture-%2.jpg").arg(folder).arg(i);
        image.save(path, "JPG", 85);
        const QUrl url = QUrl::fromLocalFile(path);
        auto* w = new Wallpaper(QStringLiteral("Picture %1").arg(i), url, QStringLiteral("Static"), {QStringLiteral("imported")},
                                url, url, QStringLiteral("640x360"), 640, 360, std::nullopt, image.sizeInBytes(),
                                QStringLiteral("jpg"), std::nullopt, std::nullopt, std::nullopt, url, std::nullopt,
                                std::nullopt, {}, std::nullopt);
        context.insert(w);
    }
    if (!context.save().ok())
        return 1;
    WallpaperManager::shared().setModelContext(&context);
    const long rssBefore = residentKiB();

    QWidget window;
    window.resize(1440, 900);
    QElapsedTimer firstPaint;
    firstPaint.start();
    auto* view = new NewWallpaperView(&window);
    view->setGeometry(window.rect());
    window.show();
    window.repaint();
    const double firstPaintMs = firstPaint.nsecsElapsed() / 1e6;
    std::printf("time to first paint (home layout, hero and rows): %.1f ms (aim < 300 ms)\n", firstPaintMs);

    auto scrollThrough = [&](const char* what) {
        auto* home = qobject_cast<HomeView*>(view->currentTabContent());
        QScrollBar* bar = home->scrollArea()->verticalScrollBar();
        frame(window);
        int frames = 0, slow = 0;
        double longest = 0, total = 0;
        for (int value = 0; value <= bar->maximum(); value += 60) {
            bar->setValue(value);
            const double ms = frame(window);
            ++frames;
            total += ms;
            slow += ms > 16.0;
            longest = std::max(longest, ms);
        }
        std::printf("%s: %d frames, scroll range %d px, mean %.2f ms, over 16 ms: %d, longest %.1f ms (aim <= 50 ms)\n",
                    what, frames, bar->maximum(), frames ? total / frames : 0.0, slow, longest);
    };
    scrollThrough("scroll through the home layout");

    // The grid: every wallpaper in one results grid.
    QElapsedTimer gridTimer;
    gridTimer.start();
    view->model()->setSelectedFilter(WallpaperFilter::staticImages);
    window.repaint();
    std::printf("switch to the results grid of %d cards: %.1f ms\n", kWallpapers, gridTimer.nsecsElapsed() / 1e6);
    const auto settle = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    settle();
    const long rssGridShown = residentKiB();
    scrollThrough("scroll through the whole grid, first time");
    settle();
    const long rssFirst = residentKiB();
    scrollThrough("scroll through the whole grid, second time");
    settle();
    const long rssSecond = residentKiB();

    const ThumbnailCache& cache = ThumbnailCache::shared();
    const double bound = cache.capacity() * double(ThumbnailCache::thumbnailSize.width())
        * ThumbnailCache::thumbnailSize.height() * 4 / 1048576.0;
    std::printf("thumbnail cache: %lld thumbnails (capacity %d), %.1f MiB of pixels (bound %.1f MiB), %d decodes\n",
                (long long)cache.count(), cache.capacity(), cache.memoryBytes() / 1048576.0, bound, cache.decodeCount());
    std::printf("resident memory: %.1f MiB before the window, %.1f MiB with the grid shown, %.1f MiB after the first "
                "scroll, %.1f MiB after the second\n",
                rssBefore / 1024.0, rssGridShown / 1024.0, rssFirst / 1024.0, rssSecond / 1024.0);
    const double growth = (rssSecond - rssGridShown) / 1024.0;
    std::printf("growth over both scrolls: %.1f MiB (aim: within the cache's bound of %.1f MiB) %s\n", growth, bound,
                growth <= bound ? "ok" : "OVER");
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
