// The Home tab with a library of wallpapers (2,000 unless a count is given): time to first paint,
// two scrolls through the whole results grid frame by frame (frames over 16 ms, the longest
// frame), the thumbnail cache's memory and the resident memory before and after each scroll (its
// growth stays within the cache's bound, whatever the library's size), with the cards alive and
// the heap in use beside it. Without a count it runs itself for 2,000 and 8,000 wallpapers, three
// times each, and prints the growth of each run side by side.
// Run under the headless wrapper: scripts/headless.sh build/bench/bench_HomeBench [count]
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/Theme.h"
#include "UI/Home/CardCollectionView.h"
#include "UI/Home/HomeView.h"
#include "UI/NewWallpaperView.h"
#include "Utilities/ThumbnailCache.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <malloc.h>

namespace {
constexpr int kDefaultWallpapers = 2000;

// A line of /proc/self/status in KiB: all resident memory, or its anonymous or file-backed part.
long residentKiB(const char* key = "VmRSS:")
{
    // Reads the whole file and returns 0 when it cannot be opened or no line starts with the key,
    // so a missing figure shows as zero memory rather than failing the run.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLong();
    return 0;
}

// The heap in use (small blocks and mapped ones) and the heap's free space kept by the allocator,
// in MiB, over every arena.
struct Heap {
    double inUse;
    double keptFree;
};
Heap heap()
{
    // mallinfo2 reports size_t fields, so large heaps do not wrap as the older int-based mallinfo
    // would; uordblks is what the arenas hand out, hblkhd what sits in separately mapped blocks,
    // fordblks the free bytes still held.
    const struct mallinfo2 m = mallinfo2();
    return {double(m.uordblks + m.hblkhd) / 1048576.0, double(m.fordblks) / 1048576.0};
}

// Paints the window now and gives the time it took, with the queued work that came before it.
double frame(QWidget& window)
{
    QElapsedTimer t;
    t.start();
    // Pending posted events, such as the layout and update work a scrollbar change queues, run
    // before the synchronous repaint, so a scroll step's full cost falls inside the measured
    // frame.
    QCoreApplication::processEvents();
    window.repaint();
    return t.nsecsElapsed() / 1e6;
}

// Runs this program for each library size, three times, and prints the growth of each run.
int compareSizes(int argc, char** argv)
{
    // A core application is enough here: this parent only starts children and reads their output,
    // and never opens a window.
    QCoreApplication app(argc, argv);
    // Both patterns must keep matching the child's last two printf lines; if either wording
    // changes, every run counts as failed. In the second, ".*: " skips past "(X MiB): " to capture
    // the final figure.
    const QRegularExpression growthLine(QStringLiteral("growth over both scrolls: ([0-9.-]+) MiB.*bound of ([0-9.]+) MiB"));
    const QRegularExpression beyondLine(QStringLiteral("growth beyond the thumbnails the cache took on .*: ([0-9.-]+) MiB"));
    std::printf("library size | growth over both scrolls, 3 runs (min / median / max) | beyond the cache's new thumbnails "
                "(median) | cache bound\n");
    // Becomes 1 if any run fails, but the remaining runs and sizes still go ahead.
    int status = 0;
    for (const int count : {2000, 8000}) {
        std::vector<double> growths, beyond;
        double bound = 0;
        for (int run = 0; run < 3; ++run) {
            QProcess child;
            // The child's stderr passes straight through, while its stdout is captured for the two
            // patterns.
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // The program runs itself with the count as the only argument, so the child takes the
            // measuring branch of main, and each run starts from a fresh process and memory.
            child.start(QCoreApplication::applicationFilePath(), {QString::number(count)});
            child.waitForFinished(-1);
            const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
            const auto g = growthLine.match(out);
            const auto b = beyondLine.match(out);
            // A failed run is left out, so a size may end up with fewer than three figures.
            if (child.exitCode() != 0 || !g.hasMatch() || !b.hasMatch()) {
                std::fprintf(stderr, "run of %d wallpapers failed:\n%s\n", count, qPrintable(out));
                status = 1;
                continue;
            }
            growths.push_back(g.captured(1).toDouble());
            beyond.push_back(b.captured(1).toDouble());
            // Taken again on each run; it comes from the cache's capacity and thumbnail size, so
            // every run should report the same value.
            bound = g.captured(2).toDouble();
            std::printf("  %d wallpapers, run %d: growth %.1f MiB, beyond the cache's new thumbnails %.1f MiB\n", count, run + 1,
                        growths.back(), beyond.back());
            std::fflush(stdout);
        }
        // If all three runs of a size failed, no row is printed for it.
        if (growths.empty())
            continue;
        std::sort(growths.begin(), growths.end());
        std::sort(beyond.begin(), beyond.end());
        // The median index is size / 2: with three runs that is index 1, and with two successful
        // runs it is the larger one.
        std::printf("%12d | %.1f / %.1f / %.1f MiB | %.1f MiB | %.1f MiB\n", count, growths.front(), growths[growths.size() / 2],
                    growths.back(), beyond[beyond.size() / 2], bound);
        std::fflush(stdout);
    }
    return status;
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return compareSizes(argc, argv);
    // atoi gives 0 for text that is not a number, and that is raised to 1.
    const int wallpapers = std::max(1, std::atoi(argv[1]));
    QTemporaryDir home;
    // Pointing home, data, config and cache into the temporary directory gives the store, the
    // managed folder and the caches an empty start; they go away with the directory.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toLocal8Bit());
    // Qt only honours this attribute when it is set before the application object exists.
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
    std::printf("making %d pictures of 640 x 360 in the managed folder...\n", wallpapers);
    std::fflush(stdout);
    for (int i = 0; i < wallpapers; ++i) {
        QImage image(640, 360, QImage::Format_RGB32);
        // The hue steps by 7 degrees, wrapping at 360 (i = 60 gives 420 % 360 = 60), and each
        // picture gets its own number drawn on it, so no two JPEGs are identical.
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
    // The library is saved before any view exists, so the home view starts from stored rows.
    if (!context.save().ok())
        return 1;
    WallpaperManager::shared().setModelContext(&context);
    // Taken with the whole library stored and no window yet.
    const long rssBefore = residentKiB();

    QWidget window;
    window.resize(1440, 900);
    // The timing covers building the view, showing it and the first synchronous paint.
    QElapsedTimer firstPaint;
    firstPaint.start();
    auto* view = new NewWallpaperView(&window);
    view->setGeometry(window.rect());
    window.show();
    window.repaint();
    const double firstPaintMs = firstPaint.nsecsElapsed() / 1e6;
    std::printf("time to first paint (home layout, hero and rows): %.1f ms (aim < 300 ms)\n", firstPaintMs);

    // The loop steps by 60 px from 0 up to and including the maximum, so a 600 px range gives 11
    // frames. The untimed frame before it flushes leftover work. The maximum is read again on each
    // step, so a range that grows while scrolling is followed to its end.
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
    // Changing the filter is what replaces the home layout with the results grid; the time
    // includes one synchronous paint of it.
    view->model()->setSelectedFilter(WallpaperFilter::staticImages);
    window.repaint();
    std::printf("switch to the results grid of %d cards: %.1f ms\n", wallpapers, gridTimer.nsecsElapsed() / 1e6);
    // Waits for every task on the global pool and then delivers what those tasks posted back, so
    // the memory readings come after background work has landed.
    const auto settle = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    settle();
    // The baseline for the growth is taken here, after the grid is built, so the grid's own setup
    // is not counted against the scrolls.
    const long rssGridShown = residentKiB();
    const long anonGridShown = residentKiB("RssAnon:"), fileGridShown = residentKiB("RssFile:");
    const qsizetype cachedGridShown = ThumbnailCache::shared().count();
    const Heap heapGridShown = heap();
    scrollThrough("scroll through the whole grid, first time");
    settle();
    const long rssFirst = residentKiB();
    scrollThrough("scroll through the whole grid, second time");
    settle();
    const long rssSecond = residentKiB();
    const long anonSecond = residentKiB("RssAnon:"), fileSecond = residentKiB("RssFile:");
    const Heap heapSecond = heap();
    qsizetype liveCards = 0;
    for (CardCollectionView* grid : qobject_cast<HomeView*>(view->currentTabContent())->collections())
        liveCards += grid->liveCardCount();

    const ThumbnailCache& cache = ThumbnailCache::shared();
    // Bound in MiB = capacity × width × height × 4 bytes per pixel; for example, 200 thumbnails of
    // 256 × 144 give 29,491,200 bytes, about 28.1 MiB.
    const double bound = cache.capacity() * double(ThumbnailCache::thumbnailSize.width())
        * ThumbnailCache::thumbnailSize.height() * 4 / 1048576.0;
    std::printf("thumbnail cache: %lld thumbnails (capacity %d), %.1f MiB of pixels (bound %.1f MiB), %d decodes\n",
                (long long)cache.count(), cache.capacity(), cache.memoryBytes() / 1048576.0, bound, cache.decodeCount());
    std::printf("resident memory: %.1f MiB before the window, %.1f MiB with the grid shown, %.1f MiB after the first "
                "scroll, %.1f MiB after the second\n",
                rssBefore / 1024.0, rssGridShown / 1024.0, rssFirst / 1024.0, rssSecond / 1024.0);
    // The KiB difference divided by 1024; it is negative if the scrolls left less resident memory
    // than the baseline.
    const double growth = (rssSecond - rssGridShown) / 1024.0;
    std::printf("of the growth: %.1f MiB anonymous, %.1f MiB of mapped files; the cache held %lld thumbnails (%.1f MiB) "
                "when the grid was shown\n",
                (anonSecond - anonGridShown) / 1024.0, (fileSecond - fileGridShown) / 1024.0, (long long)cachedGridShown,
                cachedGridShown * bound / cache.capacity());
    std::printf("cards alive after the scrolls: %lld of %d\n", (long long)liveCards, wallpapers);
    std::printf("heap in use grew by %.1f MiB (%.1f -> %.1f MiB); the allocator keeps %.1f MiB free (was %.1f)\n",
                heapSecond.inUse - heapGridShown.inUse, heapGridShown.inUse, heapSecond.inUse, heapSecond.keptFree,
                heapGridShown.keptFree);
    std::printf("growth over both scrolls: %.1f MiB (aim: within the cache's bound of %.1f MiB) %s\n", growth, bound,
                growth <= bound ? "ok" : "OVER");
    // What grew besides the thumbnails the cache took on: it must not grow with the library.
    const double cacheFill = (cache.count() - cachedGridShown) * bound / cache.capacity();
    std::printf("growth beyond the thumbnails the cache took on (%.1f MiB): %.1f MiB\n", cacheFill, growth - cacheFill);
    // Detaches the shared manager from the context, which is destroyed when main returns.
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
