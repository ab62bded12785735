// The hand-overs to other programs at size: deploying a large video to the lock-screen companion
// and the Aerial sync's copy (when the folder takes no links), each beside `cp` of the same file;
// a re-deploy of the same source; the media probe beside `ffprobe -show_streams`; the Aerial
// registration with a large preferences file (200 MB: it is read once and written once).
// Usage: bench_IntegrationsBench [size in MiB, default 2048]
#include "Platform/DirectoryHandle.h"
#include "Platform/Media/MediaProbe.h"
#include "Services/AerialIntegrationService.h"
#include "Services/LockScreenWallpaperService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

namespace {
double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

double runMs(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    return ms(t);
}

// Drops the file's pages from the cache where the system lets us, so both sides read from disk.
void settle(const QString& path)
{
    ::sync();
    QProcess::execute(QStringLiteral("dd"), {QStringLiteral("of=") + path, QStringLiteral("oflag=nocache"), QStringLiteral("conv=notrunc,fdatasync"),
                                             QStringLiteral("count=0"), QStringLiteral("status=none")});
}

void report(const char* what, double ours, double theirs, const char* peer)
{
    std::printf("%-44s %10.1f ms   %-22s %10.1f ms   ratio %.2f\n", what, ours, peer, theirs, ours / theirs);
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 2048;
    QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    const QString clip = dir.path() + QStringLiteral("/clip.mp4");
    // A short real clip for the probe, and a large file of that name's kind for the copies.
    QProcess::execute(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                 QStringLiteral("-i"), QStringLiteral("testsrc=size=1920x1080:rate=30:duration=2"), QStringLiteral("-c:v"),
                                                 QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-movflags"),
                                                 QStringLiteral("+faststart"), clip});
    const QString big = dir.path() + QStringLiteral("/big.mp4");
    {
        // The clip (its header first, so a probe reads what it reads of a real video), then real
        // bytes up to the size, so no file system can share or skip them.
        QFile f(big);
        f.open(QIODevice::ReadWrite);
        QFile head(clip);
        head.open(QIODevice::ReadOnly);
        f.write(head.readAll());
        const QByteArray block(1 << 20, 'x');
        while (f.size() < mib << 20)
            f.write(block);
    }
    std::printf("Integrations benchmark, %lld MiB file\n", mib);

    settle(big);
    const double cpMs = runMs(QStringLiteral("cp"), {big, dir.path() + QStringLiteral("/cp-copy.mp4")});
    QFile::remove(dir.path() + QStringLiteral("/cp-copy.mp4"));
    QDir().mkpath(LockScreenWallpaperService::containerFolder());
    settle(big);
    QElapsedTimer t;
    t.start();
    LockScreenWallpaperService::shared().deploy(QUrl::fromLocalFile(big), QUrl::fromLocalFile(big), QStringLiteral("Big")).waitForFinished();
    report("lock-screen deploy (copy, probe, JSON)", ms(t), cpMs, "cp");
    // The first copy's pages reach the disk first: the small files' writes would wait for them.
    ::sync();
    t.restart();
    LockScreenWallpaperService::shared().deploy(QUrl::fromLocalFile(big), QUrl::fromLocalFile(big), QStringLiteral("Big")).waitForFinished();
    std::printf("%-44s %10.2f ms   (aim: under 20 ms)\n", "lock-screen re-deploy of the same source", ms(t));

    t.restart();
    (void)MediaProbe::probe(big);
    std::printf("%-44s %10.2f ms\n", "  of which the probe of the copied file", ms(t));

    // The Aerial sync's copy, used where the folder takes no links.
    auto folder = DirectoryHandle::openOwned(dir.path() + QStringLiteral("/Corvana for Aerial"));
    settle(big);
    t.restart();
    const auto copied = folder->copyFileIn(big, QStringLiteral("Corvana Current.mp4"));
    report("Aerial copy into the shared folder", ms(t), cpMs, "cp");
    if (!copied)
        std::printf("  copy failed: %s\n", qPrintable(copied.error().description));

    {
        // Aerial's preferences at 200 MB: as many keys as it takes, each a string of 1000 bytes.
        AerialIntegrationService::Locations where = AerialIntegrationService::Locations::current();
        where.aerialDomainFile = dir.path() + QStringLiteral("/aerial/com.Kestvane.Aerial.json");
        QDir().mkpath(dir.path() + QStringLiteral("/aerial"));
        QFile prefs(where.aerialDomainFile);
        prefs.open(QIODevice::WriteOnly);
        const QByteArray text(1000, 'x');
        prefs.write("{\n");
        for (int i = 0; prefs.size() < (200ll << 20); ++i)
            prefs.write("    \"key" + QByteArray::number(i) + "\": {\"string\": \"" + text + "\"},\n");
        prefs.write("    \"last\": {\"bool\": true}\n}\n");
        prefs.close();
        const AerialIntegrationService aerial(where);
        t.restart();
        (void)aerial.autoConfigureAerialCustomFolder();
        std::printf("%-44s %10.1f ms   (%lld MB file)\n", "Aerial registration, large preferences", ms(t),
                    QFileInfo(where.aerialDomainFile).size() / 1000000);
    }

    constexpr int probes = 20;
    double ffprobe = 0;
    for (int i = 0; i < probes; ++i)
        ffprobe += runMs(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_streams"), clip});
    const double idle = runMs(QStringLiteral("ffprobe"), {QStringLiteral("-version")});
    t.restart();
    for (int i = 0; i < probes; ++i)
        (void)MediaProbe::probe(clip);
    report("media probe (per file)", ms(t) / probes, ffprobe / probes, "ffprobe -show_streams");
    std::printf("%-44s %10s      %-22s %10.1f ms   (ffprobe start-up alone)\n", "", "", "", idle);
    return 0;
}
