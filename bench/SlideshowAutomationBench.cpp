// The slideshow's and the automation's figures: sorting 10,000 slideshow names beside `sort -V`; one slideshow tick
// with an 8K HEIC and an 8K JPEG on two monitors beside ImageMagick decoding the same files (and
// the longest main-thread stall); and, with the slideshow and the automation running, the time from `xdotool windowactivate`
// to "pause called" and its idle CPU over 60 s with 30 windows.
// Run under the headless wrapper: scripts/headless.sh build/bench/bench_SlideshowAutomationBench
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Log.h"
#include "Services/AutomationManager.h"
#include "Services/DesktopSlideshowManager.h"
#include "Utilities/AppLog.h"
#include "Utilities/SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {
// Starts `program`, feeds it `input` if there is any, and waits up to 600000 ms for it to end.
// Returns the wall time in ms, which includes the process start-up, or -1 when the program does
// not start within 5 s.
double run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(5000))
        return -1;
    // Closing the write channel sends end-of-file, so a program that reads standard input to its
    // end, such as `sort`, can finish. Without this it would wait until the 600000 ms limit.
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    p.waitForFinished(600000);
    return t.nsecsElapsed() / 1e6;
}

// CPU time this process has used so far, over all its threads, in seconds. For example, 1 s and
// 250000000 ns give 1.25.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
}

int main(int argc, char** argv)
{
    // Points the home and XDG folders at subfolders of a temporary folder before QApplication and
    // any settings exist. Settings, caches and the log then land in a folder that is removed when
    // `home` goes out of scope.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toLocal8Bit());
    QApplication app(argc, argv);
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));

    // 1. Sorting names.
    QStringList names;
    // One name in three starts with "P" (i = 0, 3, 6, ...) and the rest with "p". The numbers are
    // unpadded, so textual order and numeric order differ, e.g. "img9" against "img10".
    for (int i = 0; i < 10000; ++i)
        names << QStringLiteral("%1Holiday_%2-img%3.JPG")
                     .arg(i % 3 ? QStringLiteral("p") : QStringLiteral("P"))
                     .arg(QRandomGenerator::global()->bounded(2000))
                     .arg(QRandomGenerator::global()->bounded(100000));
    // A copy is sorted, so `sort -V` is given the list still unsorted.
    QStringList ours = names;
    QElapsedTimer sortTimer;
    sortTimer.start();
    DesktopSlideshowManager::sortNames(ours);
    const double oursMs = sortTimer.nsecsElapsed() / 1e6;
    const double versionSortMs = run(QStringLiteral("sort"), {QStringLiteral("-V")}, names.join(QLatin1Char('\n')).toUtf8());
    std::printf("sort 10,000 names: ours %.1f ms, sort -V %.1f ms (process included), ratio %.2f (aim <= 2)\n", oursMs, versionSortMs,
                oursMs / versionSortMs);

    // 2. One tick with two 8K pictures on two monitors.
    const QString folder = home.path() + QStringLiteral("/slides");
    QDir().mkpath(folder);
    // 7680x4320 is split into 32x18 tiles of 240 px. Each tile's hue is (column*7 + row*13) % 360;
    // for example, column 2, row 1 gives 27.
    QImage big(7680, 4320, QImage::Format_RGB32);
    QPainter painter(&big);
    for (int y = 0; y < big.height(); y += 240)
        for (int x = 0; x < big.width(); x += 240)
            painter.fillRect(x, y, 240, 240, QColor::fromHsv((x / 240 * 7 + y / 240 * 13) % 360, 180, 220));
    painter.end();
    const QString jpeg = folder + QStringLiteral("/a.jpg");
    big.save(jpeg, "JPG", 90);
    const QString heic = folder + QStringLiteral("/b.heic");
    // The HEIC is made from the JPEG with ImageMagick. If that fails, the file is missing, and the
    // ImageMagick timing loop below skips it.
    run(QStringLiteral("convert"), {jpeg, heic});
    if (!QFile::exists(heic))
        std::printf("(no HEIC encoder here: the tick uses the JPEG only)\n");
    // Splits the screen into two virtual monitors of 960x1080, at x = 0 and x = 960. The sizes in
    // mm are given as 0. The 500 ms wait lets Qt see the new screens.
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("LEFT"), QStringLiteral("960/0x1080/0+0+0"), QStringLiteral("none")});
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"), QStringLiteral("960/0x1080/0+960+0"), QStringLiteral("none")});
    QTest::qWait(500);
    // Set before the slideshow is constructed. Sequential mode makes next() move through the files
    // in order rather than pick one.
    SettingsStore::setValue(SettingsStore::Keys::slideshowMode, QStringLiteral("sequential"));
    SettingsStore::setValue(SettingsStore::Keys::slideshowOverlayEnabled, false);
    DesktopSlideshowManager slideshow;
    slideshow.useFolder(folder);
    // The 5 ms timer measures the gap between its own timeouts. A quiet loop gives about 5 ms; a
    // main thread blocked for 120 ms gives about 120 ms.
    double longestStall = 0;
    QElapsedTimer beat;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, beat.nsecsElapsed() / 1e6);
        beat.restart();
    });
    beat.start();
    watcher.start();
    // A tick ends when its picture is on every screen (decoded off the main thread).
    QEventLoop shown;
    QObject::connect(&slideshow, &DesktopSlideshowManager::imageShown, &shown, &QEventLoop::quit);
    QElapsedTimer tick;
    tick.start();
    slideshow.start(); // first picture
    // How long start() itself blocks, before the picture is shown.
    const double startCallMs = tick.nsecsElapsed() / 1e6;
    shown.exec();
    const double firstMs = tick.nsecsElapsed() / 1e6;
    tick.restart();
    slideshow.next(); // second picture
    shown.exec();
    const double secondMs = tick.nsecsElapsed() / 1e6;
    // Lets the watcher record any stall just after the second picture.
    QTest::qWait(50);
    watcher.stop();
    double magickMs = 0;
    // "960x1080^" scales to cover at least 960x1080. For 7680x4320 the factor is max(960/7680,
    // 1080/4320) = 0.25, which gives 1920x1080. The times of both files are summed against the two
    // ticks.
    for (const QString& file : {jpeg, heic})
        if (QFile::exists(file))
            magickMs += run(QStringLiteral("convert"), {file, QStringLiteral("-resize"), QStringLiteral("960x1080^"), home.path() + QStringLiteral("/out.bmp")});
    std::printf("slideshow ticks on %lld monitors: %.0f ms and %.0f ms; ImageMagick decoding the same files: %.0f ms; ratio %.2f "
                "(aim <= 1.5); longest main-thread stall %.0f ms (the start call itself %.0f ms)\n",
                (long long)QGuiApplication::screens().size(), firstMs, secondMs, magickMs, (firstMs + secondMs) / magickMs, longestStall,
                startCallMs);

    // 3. The automation: latency from activation to "pause called", and idle CPU.
    QList<QProcess*> windows;
    // Thirty xterm windows with classes BenchApp0 to BenchApp29, each kept open by a 600 s sleep.
    for (int i = 0; i < 30; ++i) {
        auto* p = new QProcess;
        p->start(QStringLiteral("xterm"), {QStringLiteral("-class"), QStringLiteral("BenchApp%1").arg(i), QStringLiteral("-e"),
                                          QStringLiteral("sleep"), QStringLiteral("600")});
        windows << p;
    }
    QTest::qWait(3000);
    AutomationManager manager;
    // Only BenchApp0 is in the pause list. The third and fourth callbacks only write the log lines
    // that pauseLogged searches for.
    manager.setPauseBundles({QStringLiteral("BenchApp0")});
    manager.setPlayback({[] { return false; }, [] { return false; }, [] { AppLog::wallpaper.info("pause called players=0"); },
                         [] { AppLog::wallpaper.info("resume called players=0"); }});
    manager.start();
    QTest::qWait(2000);
    // Returns the first window id xdotool finds for the class, or an empty string if it finds
    // none.
    const auto windowOf = [](const QString& cls) {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), cls});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
    };
    const QString target = windowOf(QStringLiteral("BenchApp0"));
    QFile log(LogSink::filePath());
    // Reopens and rereads the whole log on every poll, because the line is written by the log
    // sink, not by this code.
    const auto pauseLogged = [&] {
        log.open(QIODevice::ReadOnly);
        const bool found = log.readAll().contains("pause called players=0");
        log.close();
        return found;
    };
    QElapsedTimer latency;
    latency.start();
    // The latency includes xdotool's own start-up.
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), target});
    const bool paused = QTest::qWaitFor(pauseLogged, 5000);
    std::printf("xdotool windowactivate to \"pause called\": %s %.0f ms (aim < 300 ms)\n", paused ? "" : "NOT SEEN after",
                latency.nsecsElapsed() / 1e6);
    // Waited out in a plain event loop: QTest::qWait would itself wake every 10 ms.
    const double cpuBefore = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    QEventLoop idleLoop;
    QTimer::singleShot(60000, &idleLoop, &QEventLoop::quit);
    idleLoop.exec();
    // CPU seconds as a share of wall seconds. For example, 0.12 s over 60 s gives 0.2 %.
    const double share = (cpuSeconds() - cpuBefore) / (idle.nsecsElapsed() / 1e9) * 100.0;
    std::printf("idle CPU of the program with the slideshow and the automation running and 30 windows over 60 s: %.3f %% of a core (aim < 0.5 %%)\n", share);
    manager.stop();
    slideshow.stop();
    // The xterms are killed, waited for up to 2 s and deleted, because they were allocated with
    // new and have no parent.
    for (QProcess* p : windows) {
        p->kill();
        p->waitForFinished(2000);
        delete p;
    }
    return 0;
}
