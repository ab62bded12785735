#include "DesktopPicture.h"

#include "Platform/Desktop/DesktopSetting.h"
#include "Platform/DirectoryHandle.h"
#include "Platform/Image/ImageImport.h"
#include "Platform/Paths.h"
#include "Platform/X11/X11RootPixmap.h"

#include <QColor>
#include <QCoreApplication>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <QDateTime>
#include <QHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DesktopPicture {
namespace {
QJsonObject readRecord()
{
    QFile f(recordFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

bool writeRecord(const QJsonObject& record)
{
    QDir().mkpath(QFileInfo(recordFilePath()).absolutePath());
    QSaveFile f(recordFilePath());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
    return f.commit();
}

QJsonArray rectArray(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }
QRect arrayRect(const QJsonArray& a)
{
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

// The colour of a small image whose pixels are all one opaque colour.
std::optional<QColor> uniformOpaqueColor(const QImage& image)
{
    if (qint64(image.width()) * image.height() > 64 * 64)
        return std::nullopt;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = argb.pixel(0, 0);
    if (qAlpha(first) != 255)
        return std::nullopt;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (line[x] != first)
                return std::nullopt;
    }
    return QColor::fromRgb(first);
}

// `image` filling a frame of `size`: scaled with its shape kept until it covers the frame, the
// overflow cropped evenly, over black where it is transparent. A small picture of one opaque
// colour (the engine's solid underlays) becomes that colour everywhere without scaling.
QImage fillFrame(const QImage& image, const QSize& size)
{
    QImage filled(size, QImage::Format_RGB32);
    filled.fill(Qt::black);
    if (const auto color = uniformOpaqueColor(image)) {
        filled.fill(*color);
        return filled;
    }
    const QSize covering = image.size().scaled(size, Qt::KeepAspectRatioByExpanding).expandedTo(QSize(1, 1));
    const QImage scaled = covering == image.size() ? image : image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&filled);
    p.drawImage(QPoint((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2), scaled);
    return filled;
}

// What tells one version of a file from another: device, inode, size and times.
QByteArray fileStamp(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    QByteArray stamp;
    for (const qint64 part : {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
                              qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec), qint64(info.st_ctim.tv_nsec)})
        stamp.append(reinterpret_cast<const char*>(&part), sizeof part);
    return stamp;
}

// The pictures of the last painting, filled to their frames, so that painting the root again
// decodes only what changed (main thread).
struct Filled {
    QString path;
    QSize size;
    QByteArray stamp;
    QImage image;
};
QList<Filled>& filledCache()
{
    static QList<Filled> cache;
    return cache;
}

// One recorded picture on the root window: the file, its frame, and the picture filled to the
// frame when it is at hand (else it is decoded while painting).
struct Layer {
    QString path;
    QRect frame;
    QByteArray stamp;
    QImage filled;
    bool failed = false; // it had to be decoded and could not be
};

// Paintings of the root come from the main thread and from the painting thread: one at a time,
// and one that waited while a later one began is left out (the later one shows the newer record).
QMutex& paintMutex()
{
    static QMutex mutex;
    return mutex;
}
std::atomic<quint64> paintGeneration{0};

// The record's pictures, each taken from `prepared` or the cache where it is filled already (main
// thread). The cache keeps only what the record still shows.
QList<Layer> recordLayers(const QJsonObject& record, const PreparedPicture* prepared)
{
    const QString preparedPath = prepared ? QFileInfo(prepared->file.toLocalFile()).absoluteFilePath() : QString();
    QList<Filled>& cache = filledCache();
    QList<Layer> layers;
    QList<Filled> kept;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        Layer layer;
        layer.path = entry.value(QStringLiteral("path")).toString();
        layer.frame = arrayRect(entry.value(QStringLiteral("frame")).toArray());
        if (!layer.frame.isValid())
            continue;
        if (prepared && layer.path == preparedPath) {
            for (const auto& [size, image] : prepared->filled)
                if (size == layer.frame.size())
                    layer.filled = image;
            layer.stamp = prepared->stamp;
        }
        if (layer.filled.isNull()) {
            layer.stamp = fileStamp(layer.path);
            const auto cached = std::find_if(cache.cbegin(), cache.cend(), [&](const Filled& f) {
                return f.path == layer.path && f.size == layer.frame.size() && f.stamp == layer.stamp && !layer.stamp.isEmpty();
            });
            if (cached != cache.cend())
                layer.filled = cached->image;
        }
        if (!layer.filled.isNull())
            kept.append(Filled{layer.path, layer.frame.size(), layer.stamp, layer.filled});
        layers.append(layer);
    }
    cache = kept;
    return layers;
}

// Adds what a painting had to decode to the cache (main thread).
void keepDecoded(const QList<Layer>& layers)
{
    QList<Filled>& cache = filledCache();
    for (const Layer& layer : layers)
        if (!layer.filled.isNull() && !layer.stamp.isEmpty()
            && std::none_of(cache.cbegin(), cache.cend(), [&](const Filled& f) { return f.path == layer.path && f.size == layer.frame.size(); }))
            cache.append(Filled{layer.path, layer.frame.size(), layer.stamp, layer.filled});
}

// What the root window showed before our paintings: the picture another program set there, kept
// as a file of the support folder (also for a later run), so that a display without a picture of
// ours keeps its pixels and one whose picture goes away shows them again. A small file names the
// pixmap of our latest painting on which X display: a root that names another pixmap shows a
// picture someone else set since, and that one is the background from then on.
QString backgroundFilePath() { return Paths::dataHome() + QStringLiteral("/Corvana/RootBackground.png"); }
QString paintingFilePath() { return Paths::dataHome() + QStringLiteral("/Corvana/RootPainting.json"); }

quint32 ourPainting()
{
    QFile f(paintingFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    if (o.value(QStringLiteral("display")).toString() != qEnvironmentVariable("DISPLAY"))
        return 0;
    return quint32(o.value(QStringLiteral("pixmap")).toDouble());
}

void keepOurPainting(quint32 pixmap)
{
    QDir().mkpath(QFileInfo(paintingFilePath()).absolutePath());
    QSaveFile f(paintingFilePath());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(QJsonObject{{QStringLiteral("display"), qEnvironmentVariable("DISPLAY")},
                                          {QStringLiteral("pixmap"), double(pixmap)}})
                    .toJson(QJsonDocument::Compact));
        f.commit();
    }
}

// The background as last read, so that a painting reads the file only when it changed (painting
// lock held).
Filled& backgroundCache()
{
    static Filled cache;
    return cache;
}

// The root's background from before our paintings, a null image when it showed no picture (painting
// lock held; any thread).
QImage rootBackground(const QSize& rootSize)
{
    const QString path = backgroundFilePath();
    Filled& cache = backgroundCache();
    const quint32 shown = X11RootPixmap::published();
    if (shown == 0) {
        // The root names no picture: it shows the server's own background, which is ours to paint over.
        QFile::remove(path);
        cache = {};
        return {};
    }
    if (shown != ourPainting()) {
        // Another program's picture: kept before anything is painted over it.
        const QImage shownImage = X11RootPixmap::read(QRect(QPoint(), rootSize));
        QFile::remove(path);
        cache = {};
        if (shownImage.isNull())
            return {};
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile f(path);
        if (f.open(QIODevice::WriteOnly) && shownImage.save(&f, "PNG") && f.commit())
            cache = Filled{path, shownImage.size(), fileStamp(path), shownImage};
        return shownImage;
    }
    const QByteArray stamp = fileStamp(path);
    if (stamp.isEmpty())
        return {};
    if (cache.path != path || cache.stamp != stamp) {
        const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
        cache = image.isNull() ? Filled{} : Filled{path, image.size(), stamp, image};
    }
    return cache.image;
}

// Paints the layers into the root window over its background, decoding those not filled yet (any
// thread). False when nothing was painted, also when a later painting began meanwhile.
bool paintLayers(QList<Layer>& layers, quint64 generation)
{
    QMutexLocker lock(&paintMutex());
    if (generation != paintGeneration.load())
        return false;
    quint32 painted = 0;
    const bool ok = X11RootPixmap::paint([&layers](const QSize& rootSize) {
        QImage canvas(rootSize, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter p(&canvas);
        if (const QImage background = rootBackground(rootSize); !background.isNull())
            p.drawImage(QPoint(0, 0), background);
        for (Layer& layer : layers) {
            if (!canvas.rect().intersects(layer.frame))
                continue;
            if (layer.filled.isNull()) {
                const QImage image = ImageImport::readToFill(layer.path, {layer.frame.size()});
                layer.failed = image.isNull();
                if (layer.failed)
                    continue;
                layer.filled = fillFrame(image, layer.frame.size());
            }
            p.drawImage(layer.frame.topLeft(), layer.filled);
        }
        p.end();
        return canvas;
    }, &painted);
    if (ok)
        keepOurPainting(painted);
    return ok;
}

// With no picture of ours left, the root shows what it showed before our paintings: the kept
// background, else the server's own background.
bool paintBackgroundOnly()
{
    QMutexLocker lock(&paintMutex());
    ++paintGeneration;
    bool hasBackground = false;
    quint32 painted = 0;
    const bool ok = X11RootPixmap::paint([&hasBackground](const QSize& rootSize) {
        const QImage background = rootBackground(rootSize);
        hasBackground = !background.isNull();
        if (!hasBackground)
            return QImage(); // nothing is painted
        QImage canvas(rootSize, QImage::Format_RGB32);
        canvas.fill(Qt::black);
        QPainter(&canvas).drawImage(QPoint(0, 0), background);
        return canvas;
    }, &painted);
    if (ok)
        keepOurPainting(painted);
    return hasBackground ? ok : X11RootPixmap::clear();
}

// The thread that paints for prepared pictures: one painting after the other, in order.
QThreadPool* paintingThread()
{
    static QPointer<QThreadPool> pool;
    if (!pool) {
        // The application owns it: its end waits for a painting under way.
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return pool;
}

// Runs every command whose program is installed; false when none was.
bool runEach(const QList<QStringList>& commands)
{
    bool ran = false;
    for (const QStringList& cmd : commands) {
        if (QStandardPaths::findExecutable(cmd.first()).isEmpty())
            continue;
        ran = true;
        QProcess p;
        p.start(cmd.first(), cmd.mid(1));
        if (p.waitForStarted(2000) && !p.waitForFinished(5000))
            p.kill();
        p.waitForFinished(1000);
    }
    return ran;
}

// The newest of the icon manager's settings files (one per profile), empty when there is none.
QString newestSettingsFile(const QString& folder, const QString& fileName)
{
    QString newest;
    QDateTime newestTime;
    const QDir dir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + folder);
    for (const QString& profile : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QFileInfo info(dir.filePath(profile + QLatin1Char('/') + fileName));
        if (info.isFile() && (newest.isEmpty() || info.lastModified() > newestTime)) {
            newest = info.filePath();
            newestTime = info.lastModified();
        }
    }
    return newest;
}

// The values of `keys` in `section` of an ini-style file (no escapes, as these programs write it).
QHash<QString, QString> iniValues(const QString& path, const QString& section, const QStringList& keys)
{
    QHash<QString, QString> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    bool inSection = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inSection && eq > 0 && keys.contains(line.left(eq).trimmed()))
            values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return values;
}

bool paintRoot(const QString& required, bool* requiredFailed);

// True when another program has put a picture on the root window since our latest painting there
// (none without an X display). Waits for a painting under way, whose pixmap is ours.
bool rootShowsAnotherProgramsPicture()
{
    QMutexLocker lock(&paintMutex());
    const quint32 shown = X11RootPixmap::published();
    return shown != 0 && shown != ourPainting();
}

// A record entry of a picture the application made itself names the user's picture it covers:
// the path of the user's picture of ours recorded then, empty when there was none (or when another
// program's picture showed on the root). Entries of the user's pictures have no such key.
const QLatin1String kBeforeKey("before");

// The user's picture that a record entry shows or covers; empty when none of ours.
QString usersPicture(const QJsonObject& entry)
{
    return entry.contains(kBeforeKey) ? entry.value(kBeforeKey).toString() : entry.value(QStringLiteral("path")).toString();
}

// The record's entry for `path` on a display, replacing `replaced`; `ours`: a picture the
// application made itself, recorded with the user's picture it covers (none of ours while
// `foreignRoot`, another program's picture on the root window, rootShowsAnotherProgramsPicture).
QJsonObject recordEntry(const QString& path, const QString& monitorName, const QRect& frame, bool ours, bool foreignRoot,
                        const QJsonObject& replaced)
{
    QJsonObject entry{{QStringLiteral("path"), path}, {QStringLiteral("monitor"), monitorName}, {QStringLiteral("frame"), rectArray(frame)}};
    if (ours)
        entry.insert(kBeforeKey, foreignRoot ? QString() : usersPicture(replaced));
    return entry;
}

bool countsAsChoice(Origin origin) { return origin != Origin::underlay; }


// The number of the latest choice of each display, counted in this run (main thread).
QHash<QString, quint64>& choices()
{
    static QHash<QString, quint64> counts;
    return counts;
}
}

QString recordFilePath() { return Paths::dataHome() + QStringLiteral("/Corvana/DesktopPictures.json"); }

std::optional<QUrl> desktopImageURL(const QString& displayId)
{
    const QString path = readRecord().value(displayId).toObject().value(QStringLiteral("path")).toString();
    if (path.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

namespace {
// The slideshow's pictures are the application's own there too: the user's values they replace are
// kept, and given back once the slideshow is switched off.
DesktopSetting::Writer writerOf(Origin origin)
{
    switch (origin) {
    case Origin::choice:
        return DesktopSetting::Writer::user;
    case Origin::slideshow:
        return DesktopSetting::Writer::slideshow;
    case Origin::underlay:
        break;
    }
    return DesktopSetting::Writer::engine;
}

// Records and paints a picture; `putBack`: the user's picture from before, put back (no choice,
// nothing handed to the desktop environment's setting).
Result<void> setOne(const QUrl& file, const QString& displayId, const QString& monitorName, const QRect& frame,
                    Origin origin, bool putBack)
{
    if (!file.isLocalFile())
        return Error{QStringLiteral("DesktopPicture"), 1, QStringLiteral("Not a local file: ") + file.toString()};
    const QString path = QFileInfo(file.toLocalFile()).absoluteFilePath();
    if (!ImageImport::canRead(path))
        return Error{QStringLiteral("DesktopPicture"), 2, QStringLiteral("Not a readable image: ") + path};

    const QJsonObject before = readRecord();
    QJsonObject record = before;
    const bool ours = !putBack && origin != Origin::choice;
    record.insert(displayId, recordEntry(path, monitorName, frame, ours, ours && rootShowsAnotherProgramsPicture(),
                                         before.value(displayId).toObject()));
    if (!writeRecord(record))
        return Error{QStringLiteral("DesktopPicture"), 3, QStringLiteral("Could not record the desktop picture")};
    bool undecodable = false;
    paintRoot(path, &undecodable);
    if (undecodable) {
        // A picture whose header reads but whose pixels do not (a truncated file): the display
        // keeps what it had.
        writeRecord(before);
        paintRoot(QString(), nullptr);
        return Error{QStringLiteral("DesktopPicture"), 2, QStringLiteral("Not a readable image: ") + path};
    }
    if (putBack)
        return {};
    if (countsAsChoice(origin))
        ++choices()[displayId];
    DesktopSetting::write(path, monitorName, writerOf(origin));
    return {};
}
}

Result<void> setDesktopImageURL(const QUrl& file, const QString& displayId, const QString& monitorName,
                                const QRect& frame, Origin origin)
{
    return setOne(file, displayId, monitorName, frame, origin, false);
}

PreparedPicture preparePicture(const QUrl& file, const QList<QSize>& frameSizes)
{
    PreparedPicture picture{file, std::nullopt, {}, {}};
    if (!file.isLocalFile()) {
        picture.error = Error{QStringLiteral("DesktopPicture"), 1, QStringLiteral("Not a local file: ") + file.toString()};
        return picture;
    }
    const QString path = QFileInfo(file.toLocalFile()).absoluteFilePath();
    // Only a regular file is read: a named pipe or a device put in its place would block the
    // decode for good. Opening without waiting and looking at what was opened never blocks.
    if (const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd < 0) {
        picture.error = fileSystemError(errno, path);
        return picture;
    } else {
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        ::close(fd);
        if (!regular) {
            picture.error = Error{QStringLiteral("DesktopPicture"), 2, QStringLiteral("Not a regular file: ") + path};
            return picture;
        }
    }
    picture.stamp = fileStamp(path);
    const QImage image = ImageImport::canRead(path) ? ImageImport::readToFill(path, frameSizes) : QImage();
    if (image.isNull()) {
        picture.error = Error{QStringLiteral("DesktopPicture"), 2, QStringLiteral("Not a readable image: ") + path};
        return picture;
    }
    for (const QSize& size : frameSizes)
        if (size.isValid() && std::none_of(picture.filled.begin(), picture.filled.end(), [&](const auto& f) { return f.first == size; }))
            picture.filled.append({size, fillFrame(image, size)});
    return picture;
}

void setDesktopImageURL(const PreparedPicture& picture, const QList<Placement>& displays, Origin origin, QObject* context,
                        std::function<void(const QList<Result<void>>&)> done)
{
    const auto finish = [&](const Error& error) {
        done(QList<Result<void>>(displays.size(), Result<void>(error)));
    };
    if (picture.error)
        return finish(*picture.error);
    const QString path = QFileInfo(picture.file.toLocalFile()).absoluteFilePath();
    QJsonObject record = readRecord();
    // One look at the root window for all the displays.
    const bool ours = origin != Origin::choice;
    const bool foreignRoot = ours && rootShowsAnotherProgramsPicture();
    for (const Placement& display : displays)
        record.insert(display.displayId, recordEntry(path, display.monitorName, display.frame, ours, foreignRoot,
                                                     record.value(display.displayId).toObject()));
    if (!writeRecord(record))
        return finish(Error{QStringLiteral("DesktopPicture"), 3, QStringLiteral("Could not record the desktop picture")});
    for (const Placement& display : displays) {
        if (countsAsChoice(origin))
            ++choices()[display.displayId];
        DesktopSetting::write(path, display.monitorName, writerOf(origin));
    }
    const quint64 generation = ++paintGeneration;
    QList<Layer> layers = recordLayers(record, &picture);
    const QList<Result<void>> results(displays.size(), Result<void>());
    paintingThread()->start([layers = std::move(layers), generation, results, guard = QPointer<QObject>(context),
                             done = std::move(done)]() mutable {
        paintLayers(layers, generation);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [layers, results, guard, done = std::move(done)] {
            keepDecoded(layers);
            if (guard)
                done(results);
        }, Qt::QueuedConnection);
    });
}

quint64 latestChoice(const QString& displayId) { return choices().value(displayId); }

std::optional<Snapshot> snapshot(const QString& displayId)
{
    const QJsonObject entry = readRecord().value(displayId).toObject();
    if (entry.value(QStringLiteral("path")).toString().isEmpty() || rootShowsAnotherProgramsPicture())
        return std::nullopt;
    const QString users = usersPicture(entry);
    return Snapshot{users.isEmpty() ? QUrl() : QUrl::fromLocalFile(users), latestChoice(displayId)};
}

bool restore(const Snapshot& snapshot, const QString& displayId, const QString& monitorName, const QRect& frame)
{
    if (latestChoice(displayId) != snapshot.choice)
        return false;
    if (rootShowsAnotherProgramsPicture()) {
        // Set since our latest painting: the user's picture now, never painted over. The record
        // forgets the display, so that a later painting of ours keeps that picture there.
        QJsonObject record = readRecord();
        record.remove(displayId);
        return writeRecord(record);
    }
    if (snapshot.url.isEmpty()) {
        // The display had no picture of ours: it goes back to showing none. With no picture left
        // for any display, the root window gets the server's own background back.
        QJsonObject record = readRecord();
        if (!record.contains(displayId))
            return true;
        record.remove(displayId);
        if (!writeRecord(record))
            return false;
        return record.isEmpty() ? paintBackgroundOnly() : paintRoot(QString(), nullptr);
    }
    if (!snapshot.url.isLocalFile() || !QFileInfo::exists(snapshot.url.toLocalFile()))
        return false;
    // Putting back is no new choice: a restore that comes late still finds the count unchanged
    // only when nobody chose in between. The desktop environment's setting is not written: it gets
    // its own values back (DesktopSetting::giveBack).
    return setOne(snapshot.url, displayId, monitorName, frame, Origin::underlay, true).ok();
}

bool paintRootWindow() { return paintRoot(QString(), nullptr); }

QImage shownBackground(const QRect& frame) { return X11RootPixmap::read(frame); }

namespace {
bool paintRoot(const QString& required, bool* requiredFailed)
{
    const quint64 generation = ++paintGeneration;
    QList<Layer> layers = recordLayers(readRecord(), nullptr);
    const bool painted = paintLayers(layers, generation);
    if (requiredFailed)
        *requiredFailed = std::any_of(layers.cbegin(), layers.cend(), [&](const Layer& l) { return l.failed && l.path == required; });
    keepDecoded(layers);
    return painted;
}

}

QList<QStringList> desktopEnvironmentCommands(const QString& file, const QString& monitorName)
{
    QList<QStringList> commands;
    for (const DesktopSetting::Value& value : DesktopSetting::values(file, monitorName))
        commands.append(value.write);
    return commands;
}

bool paintsOwnPicture(const QString& iconManager)
{
    return iconManager == QLatin1String("pcmanfm") || iconManager == QLatin1String("pcmanfm-qt");
}

std::optional<IconManagerPicture> iconManagerPicture(const QString& iconManager)
{
    // PCManFM keeps its first desktop's picture in "desktop-items-0.conf" under [*]; its Qt twin
    // in "settings.conf" under [Desktop].
    const bool qt = iconManager == QLatin1String("pcmanfm-qt");
    if (!paintsOwnPicture(iconManager))
        return std::nullopt;
    const QString path = qt ? newestSettingsFile(QStringLiteral("pcmanfm-qt"), QStringLiteral("settings.conf"))
                            : newestSettingsFile(QStringLiteral("pcmanfm"), QStringLiteral("desktop-items-0.conf"));
    if (path.isEmpty())
        return std::nullopt;
    const QString fileKey = qt ? QStringLiteral("Wallpaper") : QStringLiteral("wallpaper");
    const QString modeKey = qt ? QStringLiteral("WallpaperMode") : QStringLiteral("wallpaper_mode");
    const QHash<QString, QString> values =
        iniValues(path, qt ? QStringLiteral("Desktop") : QStringLiteral("*"), {fileKey, modeKey});
    if (!values.contains(modeKey))
        return std::nullopt;
    return IconManagerPicture{values.value(fileKey), values.value(modeKey)};
}

IconManagerPicture fillingPicture(const QString& iconManager, const QString& file)
{
    return {file, iconManager == QLatin1String("pcmanfm-qt") ? QStringLiteral("zoom") : QStringLiteral("crop")};
}

QList<QStringList> iconManagerCommands(const QString& iconManager, const IconManagerPicture& picture)
{
    if (!paintsOwnPicture(iconManager) || picture.mode.isEmpty())
        return {};
    // One argument each, "--option=value": a file name cannot be taken for another option.
    QStringList command{iconManager};
    if (!picture.file.isEmpty())
        command << QStringLiteral("--set-wallpaper=") + picture.file;
    command << QStringLiteral("--wallpaper-mode=") + picture.mode;
    return {command};
}

bool setIconManagerPicture(const QString& iconManager, const IconManagerPicture& picture)
{
    const QList<QStringList> commands = iconManagerCommands(iconManager, picture);
    return !commands.isEmpty() && runEach(commands);
}
}
