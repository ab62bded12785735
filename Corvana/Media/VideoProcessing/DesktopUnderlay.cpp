/*
 * Chooses and sets the picture shown under a video wallpaper on each display, and records and
 * restores the display's own picture around playback. choose gives each request a ticket. Pictures
 * that need decoding go to runJob, which runs one worker job per key and delivers the result to
 * every waiting caller on the main thread. A result is applied only if the ticket, the caller's
 * stillShowing check and the screen all still hold. First frames and solid-colour pictures are
 * kept as files in the support folder and reused by later starts.
 */
#include "DesktopUnderlay.h"

#include "Media/VideoProcessing/PlayableVideo.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopSetting.h"
#include "Utilities/AppLog.h"
#include "Utilities/ApplicationSupport.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/SettingsStore.h"
#include "Utilities/WallpaperPlaybackRouting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QThreadPool>
#include <algorithm>

namespace {
// Local files become clean absolute paths, so "/v/../v/a.mp4" and "/v/a.mp4" give the same
// colour-cache key, job key and frame file. Other URLs are used as their text.
QString standardizedPath(const QUrl& url)
{
    return url.isLocalFile() ? QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url.toString();
}

// Returns nullptr once the display is gone, so a late worker result finds no screen and sets
// nothing.
QScreen* screenForDisplay(const QString& id)
{
    for (QScreen* s : QGuiApplication::screens())
        if (displayId(*s) == id)
            return s;
    return nullptr;
}

// Files the engine makes for the picture under a video; they are never remembered as a display's
// own picture.
bool isEngineMadePicture(const QUrl& url)
{
    // makeSolidDesktopImage writes files with the "desktop_" prefix directly in the support
    // folder, and first frames go to its FirstFrames subfolder. Pictures kept by
    // keepShownBackground in OwnPictures match neither, so they can be recorded as a display's own
    // picture.
    const auto base = applicationSupportBaseURL();
    if (!base || !url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    const QString folder = QDir::cleanPath(base->toLocalFile());
    const QString dir = QDir::cleanPath(info.absolutePath());
    return (dir == folder && info.fileName().startsWith(QLatin1String("desktop_")))
        || dir == folder + QStringLiteral("/FirstFrames");
}

// QSaveFile writes to a temporary file and renames it only on commit, so a reader never sees a
// half-written PNG.
bool writeAtomically(const QString& path, const QImage& image)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !image.save(&f, "PNG"))
        return false;
    return f.commit();
}

// Where the first frame of a video is kept (empty without a support folder).
QString firstFrameFile(const QUrl& url)
{
    const auto base = applicationSupportBaseURL();
    if (!base)
        return QString();
    // The name depends only on the standardized path (12 hex digits of its SHA-256), so a video
    // maps to the same file whatever display plays it.
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(standardizedPath(url).toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    return base->toLocalFile() + QStringLiteral("/FirstFrames/firstframe_") + hash + QStringLiteral(".png");
}

// A file that exists but does not decode counts as missing, so callers decode the video and write
// the file again.
bool isDecodableImage(const QString& path) { return QFileInfo::exists(path) && !QImageReader(path).read().isNull(); }

QImage frameImageAt(const QUrl& url, double seconds)
{
    return url.isLocalFile() ? PlayableVideo::frameAt(url.toLocalFile(), seconds) : QImage();
}
}

DesktopUnderlay& DesktopUnderlay::shared()
{
    static DesktopUnderlay* instance = new DesktopUnderlay;
    return *instance;
}

void DesktopUnderlay::choose(const QUrl& url, const Project& project, QScreen* screen, StillShowing stillShowing)
{
    const QString id = displayId(*screen);
    // Each call takes a new ticket and overwrites the display's entry. If start A gets 5 and start
    // B gets 6, A's late result finds 6 and is dropped. After forget, value() gives 0, which
    // matches no ticket.
    const quint64 ticket = ++m_lastTicket;
    m_tickets.insert(id, ticket);
    // The placeholder is set at once and no job runs. The ticket was still taken, so a pending job
    // of an earlier start for this display is voided.
    if (const auto placeholder = WallpaperPlaybackRouting::staticPlaceholderImageURL(project);
        placeholder && WallpaperPlaybackRouting::hasVisibleMetalParticleLayers(project)) {
        setDesktopUnderlay(*placeholder, screen);
        AppLog::wallpaper.info("Set weather placeholder image for display=%{public}s", screen->name());
        return;
    }
    // A picture that needs a frame decoded is made on a worker while the video starts (the first
    // frame does not wait for it); it goes under the display only while the start that asked for
    // it still shows there.
    QPointer<DesktopUnderlay> self(this);
    // It is checked when a result arrives, not now. It returns the screen only if the underlay
    // still exists, this ticket is still the display's latest, and the caller still shows this
    // start.
    const auto stillWanted = [self, id, ticket, stillShowing]() -> QScreen* {
        if (!self || self->m_tickets.value(id) != ticket || !stillShowing(id))
            return nullptr;
        return screenForDisplay(id);
    };
    if (SettingsStore::setFirstFrameAsStatic()) {
        const auto setFrame = [self, stillWanted](const std::optional<QUrl>& frame) {
            QScreen* screen = stillWanted();
            if (!frame || !screen)
                return;
            self->setDesktopUnderlay(*frame, screen);
            AppLog::wallpaper.info("Set first frame as static wallpaper for display=%{public}s", screen->name());
        };
        // A frame file already on disk is applied synchronously. If it does not decode,
        // extractFirstFrameAsImage decodes the video again here, on the main thread.
        if (QFileInfo::exists(firstFrameFile(url))) {
            // Made by an earlier start: read from disk at once.
            if (const auto frame = extractFirstFrameAsImage(url)) {
                setDesktopUnderlay(*frame, screen);
                AppLog::wallpaper.info("Set first frame as static wallpaper for display=%{public}s", screen->name());
            }
            return;
        }
        // The key is "frame|" plus the path, so displays starting the same video share one decode.
        // Each display still gets its own stillWanted check.
        runJob(QStringLiteral("frame|") + standardizedPath(url),
               [url] { return Job{DesktopUnderlay::shared().extractFirstFrameAsImage(url), {}}; },
               [setFrame](const Job& job) { setFrame(job.file); });
        return;
    }
    if (SettingsStore::disableAutoColorSampling())
        return;
    const QString key = standardizedPath(url);
    if (m_sampledTopColorCache.contains(key)) {
        if (const auto image = makeSolidDesktopImage(m_sampledTopColorCache.value(key)); image.ok())
            setDesktopUnderlay(image.value(), screen);
        return;
    }
    runJob(
        QStringLiteral("color|") + key,
        [url] {
            DesktopUnderlay& underlay = DesktopUnderlay::shared();
            const auto sampled = underlay.extractAverageTopColor(url);
            Job job;
            if (sampled.ok())
                job.color = sampled.value();
            if (const auto image = underlay.makeSolidDesktopImage(job.color.value_or(QColor(Qt::black))); image.ok())
                job.file = image.value();
            return job;
        },
        [self, key, stillWanted](const Job& job) {
            if (!self)
                return;
            // The colour is cached even when the picture is no longer wanted, so a later start of
            // this video skips the decode.
            if (job.color)
                self->m_sampledTopColorCache.insert(key, *job.color);
            if (QScreen* screen = stillWanted(); screen && job.file)
                self->setDesktopUnderlay(*job.file, screen);
        });
}

// Decodes on the calling thread. Unlike setDesktopUnderlay, it does not compare with the current
// picture or raise m_settingPicture. A failed sample falls back to black.
void DesktopUnderlay::chooseNow(const QUrl& url, QScreen* screen)
{
    const QString id = displayId(*screen);
    if (SettingsStore::setFirstFrameAsStatic()) {
        if (const auto frame = extractFirstFrameAsImage(url)) {
            (void)DesktopPicture::setDesktopImageURL(*frame, id, screen->name(), screen->geometry(),
                                                     DesktopPicture::Origin::underlay);
            AppLog::wallpaper.info("Set first frame as static wallpaper for new screen=%{public}s", screen->name());
        }
    } else if (!SettingsStore::disableAutoColorSampling()) {
        const auto color = extractAverageTopColor(url);
        if (const auto image = makeSolidDesktopImage(color.ok() ? color.value() : QColor(Qt::black)); image.ok())
            (void)DesktopPicture::setDesktopImageURL(image.value(), id, screen->name(), screen->geometry(),
                                                     DesktopPicture::Origin::underlay);
    }
}

void DesktopUnderlay::runJob(const QString& key, std::function<Job()> work, std::function<void(const Job&)> done)
{
    // operator[] creates the list for a new key. The key stays in m_jobs until delivery, and
    // pendingJobs counts these keys.
    auto& waiting = m_jobs[key];
    waiting.append(std::move(done));
    if (waiting.size() > 1)
        return; // one decode per video; later displays wait for it
    // A pool of its own, so that long conversions on the shared pool never hold an underlay back.
    // The application owns it: its end waits for a running job, which would otherwise still be
    // reading or writing a picture while the process tears down what that needs.
    static QPointer<QThreadPool> pool;
    // Created on first use with two threads, so at most two decodes run at once and further jobs
    // wait in the pool.
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(2);
    }
    QPointer<DesktopUnderlay> self(this);
    pool->start([self, key, work = std::move(work)] {
        const Job result = work();
        QMetaObject::invokeMethod(self.data(), [self, key, result] {
            if (!self)
                return;
            // take() removes the key before the callbacks run, so a callback that calls runJob
            // with the same key starts a new job instead of joining the finished one.
            const auto callbacks = self->m_jobs.take(key);
            for (const auto& callback : callbacks)
                callback(result);
        }, Qt::QueuedConnection);
    });
}

void DesktopUnderlay::recordPreviousDesktopImage(const QString& id)
{
    // Keep the display's own picture from the first start on; the underlays of later starts are
    // the engine's files and would lose it.
    if (m_previous.contains(id))
        return;
    const auto current = DesktopPicture::snapshot(id);
    if (current && !isEngineMadePicture(current->url)) {
        m_previous.insert(id, *current);
        return;
    }
    // No picture was ever set here for the display: what it shows is another program's picture on
    // the root window, kept as a file and put back like one of ours. Without one (or under an
    // engine picture an earlier run left behind) a stop takes the engine's picture away.
    const quint64 choice = DesktopPicture::latestChoice(id);
    // If a snapshot exists but is engine-made, nothing is kept and the url stays empty, so a
    // restore takes the engine's picture away. Only when there is no snapshot at all is the root
    // window's background written to a file.
    const auto kept = current ? std::nullopt : keepShownBackground(id);
    m_previous.insert(id, DesktopPicture::Snapshot{kept.value_or(QUrl()), choice});
}

std::optional<QUrl> DesktopUnderlay::keepShownBackground(const QString& id)
{
    QScreen* screen = screenForDisplay(id);
    const auto base = applicationSupportBaseURL();
    if (!screen || !base)
        return std::nullopt;
    const QImage shown = DesktopPicture::shownBackground(screen->geometry());
    const QString folder = base->toLocalFile() + QStringLiteral("/OwnPictures");
    if (shown.isNull() || !QDir().mkpath(folder))
        return std::nullopt;
    // One file per display, named by 12 hex digits of the SHA-256 of its id, so a later keep for
    // the same display replaces it.
    const QString file = folder + QStringLiteral("/own_")
        + QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(12))
        + QStringLiteral(".png");
    if (!writeAtomically(file, shown)) {
        AppLog::wallpaper.error("desktop picture of display=%{public}s not kept: cannot write %{public}s", id, file);
        return std::nullopt;
    }
    AppLog::wallpaper.info("kept the desktop picture shown on display=%{public}s", id);
    return QUrl::fromLocalFile(file);
}

void DesktopUnderlay::restorePreviousDesktopImage(const QString& id, QScreen* screen)
{
    if (m_previous.contains(id)) {
        // A picture chosen for the display since the video started stays, whenever this comes.
        const DesktopPicture::Snapshot previous = m_previous.take(id);
        if (!DesktopPicture::restore(previous, id, screen->name(), screen->geometry()))
            AppLog::wallpaper.info("previous desktop picture not restored display=%{public}s", id);
    }
    // No engine picture is left under a video: the desktop environment's setting gets the user's
    // own values back, or the slideshow's picture while the slideshow is on.
    if (m_previous.isEmpty())
        DesktopSetting::giveBack(SettingsStore::slideshowEnabled());
}

std::optional<QUrl> DesktopUnderlay::previousDesktopImage(const QString& id) const
{
    // An entry with an empty url, where nothing of the display's own was kept, reads as having no
    // previous picture.
    if (!m_previous.contains(id) || m_previous.value(id).url.isEmpty())
        return std::nullopt;
    return m_previous.value(id).url;
}

void DesktopUnderlay::setDesktopUnderlay(const QUrl& file, QScreen* screen)
{
    const QString id = displayId(*screen);
    const auto current = DesktopPicture::desktopImageURL(id);
    // Comparing standardized paths skips a repaint when the same file is shown already, such as a
    // cached first frame set again by a later start.
    if (current && standardizedPath(*current) == standardizedPath(file))
        return;
    // Recorded at once; the root window is painted on the desktop picture's own painting thread, so
    // the players keep drawing meanwhile.
    m_settingPicture = true;
    const DesktopPicture::PreparedPicture picture = DesktopPicture::preparePicture(file, {screen->geometry().size()});
    DesktopPicture::setDesktopImageURL(picture, {DesktopPicture::Placement{id, screen->name(), screen->geometry()}},
                                       DesktopPicture::Origin::underlay, this, [](const QList<Result<void>>&) {});
    QPointer<DesktopUnderlay> self(this);
    // Cleared on the event loop's next pass after this call, not when the painting finishes.
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            self->m_settingPicture = false;
    }, Qt::QueuedConnection);
}

std::optional<QUrl> DesktopUnderlay::extractFirstFrameAsImage(const QUrl& url)
{
    const QString file = firstFrameFile(url);
    // Without a support folder both file and folder are empty, so the log line reads "cannot
    // create " with no path.
    const QString folder = file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
    if (file.isEmpty() || !QDir().mkpath(folder)) {
        AppLog::wallpaper.error("extractFirstFrameAsImage: failed to create directory error=%{public}s",
                                QStringLiteral("cannot create ") + folder);
        return std::nullopt;
    }
    if (isDecodableImage(file)) {
        AppLog::wallpaper.info("extractFirstFrameAsImage: using cached first frame url=%{public}s", QFileInfo(file).fileName());
        return QUrl::fromLocalFile(file);
    }
    const QImage image = frameImageAt(url, 0);
    if (image.isNull()) {
        AppLog::wallpaper.error("extractFirstFrameAsImage: failed to extract first frame error=%{public}s",
                                QStringLiteral("no frame could be decoded"));
        return std::nullopt;
    }
    if (!writeAtomically(file, image)) {
        AppLog::wallpaper.error("extractFirstFrameAsImage: failed to extract first frame error=%{public}s",
                                QStringLiteral("cannot write ") + file);
        return std::nullopt;
    }
    AppLog::wallpaper.info("extractFirstFrameAsImage: saved first frame size=%ldx%ld url=%{public}s", image.width(),
                           image.height(), QFileInfo(file).fileName());
    return QUrl::fromLocalFile(file);
}

std::optional<QColor> DesktopUnderlay::sampledTopColor(const QUrl& url)
{
    const QString key = standardizedPath(url);
    if (m_sampledTopColorCache.contains(key))
        return m_sampledTopColorCache.value(key);
    const auto color = extractAverageTopColor(url);
    if (!color.ok())
        return std::nullopt;
    m_sampledTopColorCache.insert(key, color.value());
    return color.value();
}

Result<QColor> DesktopUnderlay::extractAverageTopColor(const QUrl& url)
{
    const QImage image = frameImageAt(url, 0.2);
    if (image.isNull())
        return Error{QStringLiteral("VideoWallpaper"), 1, QStringLiteral("Cannot decode a frame of ") + url.toString()};
    // Averages the last twelfth of the rows, counted up from y = height - 1. A 1920x1080 frame
    // uses rows 990 to 1079 (90 rows); a frame under 12 rows high uses its last row only.
    const int rows = std::max(1, image.height() / 12);
    double r = 0, g = 0, b = 0;
    for (int i = 0; i < rows; ++i) {
        const int y = image.height() - 1 - i;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.redF();
            g += c.greenF();
            b += c.blueF();
        }
    }
    const double n = double(image.width()) * rows;
    return QColor::fromRgbF(float(r / n), float(g / n), float(b / n), 1.0f);
}

Result<QUrl> DesktopUnderlay::makeSolidDesktopImage(const QColor& color)
{
    const auto base = applicationSupportBaseURL();
    if (!base || !QDir().mkpath(base->toLocalFile()))
        return Error{QStringLiteral("VideoWallpaper"), 2, QStringLiteral("No support folder")};
    const QColor rgb = color.toRgb();
    // Clamps each component to 0..1 and truncates it, so 0.5 gives 127 (7F) and close colours
    // share one file.
    const auto component = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255); };
    const QString name = QString::asprintf("desktop_%02X%02X%02X.png", component(rgb.redF()), component(rgb.greenF()),
                                           component(rgb.blueF()));
    const QString file = base->toLocalFile() + QLatin1Char('/') + name;
    // The colour alone names the file, so every video sampled to this colour reuses one 4x4
    // picture.
    if (isDecodableImage(file))
        return QUrl::fromLocalFile(file);
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(rgb);
    if (!writeAtomically(file, image))
        return Error{QStringLiteral("VideoWallpaper"), 3, QStringLiteral("Cannot write ") + file};
    return QUrl::fromLocalFile(file);
}

void DesktopUnderlay::trimColorCache()
{
    if (m_sampledTopColorCache.size() <= 20)
        return;
    const long before = m_sampledTopColorCache.size();
    // QMap keys come in ascending path order, so all but the last 10 paths in that order are
    // removed. For example, 25 entries lose the first 15.
    const QStringList keys = m_sampledTopColorCache.keys();
    for (qsizetype i = 0; i < keys.size() - 10; ++i)
        m_sampledTopColorCache.remove(keys[i]);
    AppLog::wallpaper.info("Trimmed color cache from=%ld to=%ld", before, m_sampledTopColorCache.size());
}
