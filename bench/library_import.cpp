// The library's imports against the ffmpeg command line on the same input, in one run:
//  1. an animated GIF (200 frames, 800 x 600) to H.264 MP4 at the same settings (4 Mbit/s,
//     High profile, x264 "veryfast", no B-frames, a key frame every 30 frames);
//  2. the preview frame of a 4K clip, against `ffmpeg -ss t -i clip -frames:v 1` with a scale to
//     fit 640 x 640;
//  3. removing the unnamed entries of a managed folder of 30,000 files of which 10,000 are named,
//     and the library's whole start-up over a store of 10,000 records and such a folder.
// Prints min / median / max of each side (1 and 2 run in turns) and the ratio of the medians
// ours / ffmpeg. Usage: bench_library_import [repeats, default 3]
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "Services/MediaImport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
bool ffmpeg(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                  QStringLiteral("error"), QStringLiteral("-y")} + args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs ours and ffmpeg's `repeats` times each, taking turns at going first, and prints min /
// median / max of each side (seconds) and the ratio of the medians ours / ffmpeg.
void compare(const char* what, int repeats, const std::function<bool()>& ours, const std::function<bool()>& theirs)
{
    std::vector<double> a, b;
    const auto once = [](const std::function<bool()>& run, std::vector<double>& times) {
        QElapsedTimer t;
        t.start();
        if (!run())
            std::fprintf(stderr, "%s: a run failed\n", "bench_library_import");
        times.push_back(t.nsecsElapsed() / 1e9);
    };
    for (int i = 0; i < repeats; ++i) {
        if (i % 2 == 0)
            once(ours, a);
        once(theirs, b);
        if (i % 2 == 1)
            once(ours, a);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    const double medianOurs = a[a.size() / 2], medianTheirs = b[b.size() / 2];
    std::printf("%-28s ours %6.3f / %6.3f / %6.3f s   ffmpeg %6.3f / %6.3f / %6.3f s   ratio %.2f\n", what, a.front(), medianOurs,
                a.back(), b.front(), medianTheirs, b.back(), medianOurs / medianTheirs);
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    const QString root = dir.path();
    qputenv("XDG_DATA_HOME", root.toUtf8());
    const QString folder = LibraryFiles::managedWallpapersDirectory().value();

    // 1. GIF import.
    const QString gif = root + QStringLiteral("/bench.gif");
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=800x600:rate=25:duration=8"), QStringLiteral("-frames:v"),
                 QStringLiteral("200"), gif})) {
        std::fprintf(stderr, "could not make the GIF\n");
        return 1;
    }
    std::printf("%d runs each, taking turns (min / median / max), ratio of the medians ours / ffmpeg:\n", repeats);
    compare("GIF 200 x 800x600 to H.264", repeats, [&] { return MediaImport::importGif(gif, folder).ok(); }, [&] {
        return ffmpeg({QStringLiteral("-i"), gif, QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-profile:v"),
                       QStringLiteral("high"), QStringLiteral("-b:v"), QStringLiteral("4M"), QStringLiteral("-bf"),
                       QStringLiteral("0"), QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-movflags"),
                       QStringLiteral("+faststart"), root + QStringLiteral("/ffmpeg_gif.mp4")});
    });

    // Ours also probes its video and writes its preview picture; how long that part takes:
    {
        QElapsedTimer t;
        t.start();
        MediaImport::writeVideoPreview(root + QStringLiteral("/ffmpeg_gif.mp4"), root + QStringLiteral("/gif_preview.png"),
                                       MediaImport::importProbeTimes(8.0), false);
        std::printf("%-28s %6.3f s (part of ours above)\n", "  preview of the GIF's video", t.nsecsElapsed() / 1e9);
    }

    // 2. Preview of a 4K clip.
    const QString clip = root + QStringLiteral("/clip4k.mp4");
    if (!ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("testsrc2=size=3840x2160:rate=30:duration=3"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                 QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                 QStringLiteral("-g"), QStringLiteral("90"), clip})) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    const auto times = MediaImport::importProbeTimes(3.0);
    const QString preview = root + QStringLiteral("/ours_preview.png");
    compare("preview of a 4K clip", repeats, [&] { return MediaImport::writeVideoPreview(clip, preview, times, false); }, [&] {
        return ffmpeg({QStringLiteral("-ss"), QString::number(times.front()), QStringLiteral("-i"), clip,
                       QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                       QStringLiteral("scale=640:640:force_original_aspect_ratio=decrease"),
                       root + QStringLiteral("/ffmpeg_preview.png")});
    });

    // 3. Orphan removal: 30,000 files, 10,000 of them named by records.
    const QString orphans = root + QStringLiteral("/orphans");
    QDir().mkpath(orphans);
    QSet<QString> named;
    for (int i = 0; i < 30000; ++i) {
        const QString name = QStringLiteral("video_%1.mp4").arg(i);
        QFile(orphans + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
        if (i % 3 == 0)
            named.insert(name);
    }
    QElapsedTimer t;
    t.start();
    const int removed = LibraryFiles::removeUnreferencedEntries(orphans, named);
    std::printf("%-34s %8.3f s (%d removed, %lld kept)\n", "orphan removal, 30,000 files", t.nsecsElapsed() / 1e9,
                removed, qlonglong(named.size()));

    // 4. Start-up over 10,000 records and 30,000 files.
    auto made = WallpaperData::makeContainer();
    if (!made.ok()) {
        std::fprintf(stderr, "no store: %s\n", qPrintable(made.error().description));
        return 1;
    }
    ModelContext& context = made.value()->mainContext();
    for (int i = 0; i < 30000; ++i) {
        const QString name = QStringLiteral("video_%1.mp4").arg(i);
        QFile(folder + QLatin1Char('/') + name).open(QIODevice::WriteOnly);
        if (i % 3 == 0) {
            const QUrl file = QUrl::fromLocalFile(folder + QLatin1Char('/') + name);
            context.insert(new Wallpaper(name, file, QStringLiteral("Video"), {}, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, file, std::nullopt, std::nullopt, {}, std::nullopt));
        }
    }
    if (!context.save().ok())
        return 1;
    t.restart();
    WallpaperManager::shared().setModelContext(&context);
    std::printf("%-34s %8.3f s (%lld files left)\n", "start-up, 10,000 records", t.nsecsElapsed() / 1e9,
                qlonglong(QDir(folder).entryList(QDir::Files).size()));
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
