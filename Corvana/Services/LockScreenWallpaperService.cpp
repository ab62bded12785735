#include "LockScreenWallpaperService.h"

#include "Media/VideoProcessing/PlayableVideo.h"
#include "Media/VideoProcessing/TimelineRenderer.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/DirectoryHandle.h"
#include "Platform/Error.h"
#include "Platform/Media/MediaProbe.h"
#include "Platform/Paths.h"
#include "Utilities/AppLog.h"
#include "Utilities/SettingsStore.h"
#include "Utilities/WallpaperPlaybackRouting.h"

#include <QCoreApplication>
#include <QFutureWatcher>

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {
struct ProbeResult {
    double duration = 0;
    double fps = 0;
    double width = 0;
    double height = 0;
};

// Duration, frame rate and upright size of a video; zeros for what cannot be read. A file without
// a video stream (sound only) gives its duration and zeros, which is no failure.
ProbeResult probe(const QString& path)
{
    const Result<MediaProbeResult> probed = MediaProbe::probe(path);
    if (!probed.ok()) {
        AppLog::wallpaper.error("Lock screen probe failed: %{public}s", probed.error().description);
        return {};
    }
    const MediaProbeResult& p = probed.value();
    return ProbeResult{p.duration, p.frameRate, p.width, p.height};
}

// Written under a temporary name in the same folder and renamed over the old file, so a reader
// sees the old or the new content, never a part. Not synced to disk: the companion reads these
// files while the program runs, and a re-deploy must stay quick.
bool writeJsonAtomically(const QString& path, const QJsonObject& object, QString* error)
{
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (!file.open() || file.write(json) != json.size() || !file.flush()) {
        *error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    if (::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    file.setAutoRemove(false); // renamed: nothing left to remove
    return true;
}

// Seconds since 2001-01-01 00:00:00 UTC.
double secondsSinceReferenceDate(const QDateTime& t)
{
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(t)) / 1000.0;
}

void notifyCompanion(const QString& member)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/engine/corvana/lockscreen"),
                                                     QStringLiteral("engine.corvana.lockscreen"), member);
    QDBusConnection::sessionBus().send(signal);
}

bool isVideoFileName(const QString& name)
{
    const QString ext = QFileInfo(name).suffix().toLower();
    return ext == QLatin1String("mp4") || ext == QLatin1String("mov") || ext == QLatin1String("m4v");
}

void removeEntry(const QFileInfo& entry)
{
    if (entry.isDir() && !entry.isSymLink())
        QDir(entry.absoluteFilePath()).removeRecursively();
    else
        QFile::remove(entry.absoluteFilePath());
}

bool deployNow(const QUrl& playableURL, const QUrl& sourceURL, const QString& name)
{
    const auto fail = [](const QString& description) {
        AppLog::wallpaper.error("Lock screen deploy failed: %{public}s", description);
        return false;
    };
    const QString id = LockScreenWallpaperService::stableID(sourceURL);
    const QString documents = LockScreenWallpaperService::documentsFolder();
    const QString videos = documents + QStringLiteral("/videos");
    const QString entry = videos + QLatin1Char('/') + id;
    const QString playable = playableURL.toLocalFile();
    const QString fileName = QFileInfo(playable).fileName();
    const QString destination = entry + QLatin1Char('/') + fileName;

    if (!QDir().mkpath(videos))
        return fail(QStringLiteral("Cannot create ") + videos);
    // What this attempt adds is taken away again when it fails: a new entry folder, the copied
    // video, and the entry's description as it was before.
    const bool newEntry = !QFileInfo::exists(entry);
    bool copied = false;
    const QString metadataPath = entry + QStringLiteral("/metadata.json");
    std::optional<QByteArray> oldMetadata;
    const auto undo = [&](const QString& description) {
        if (newEntry)
            QDir(entry).removeRecursively();
        else {
            if (copied)
                QFile::remove(destination);
            if (oldMetadata) {
                QSaveFile restore(metadataPath);
                if (restore.open(QIODevice::WriteOnly) && restore.write(*oldMetadata) == oldMetadata->size())
                    restore.commit();
            }
        }
        return fail(description);
    };
    if (!QDir().mkpath(entry))
        return fail(QStringLiteral("Cannot create ") + entry);
    if (!QFileInfo::exists(destination)) {
        // Copied under a temporary name and renamed, so the companion never finds half a video,
        // and a failed copy leaves the current entry and selection as they were.
        const QString partial = entry + QStringLiteral("/.") + fileName + QStringLiteral(".partial");
        QFile::remove(partial);
        QString cause;
        if (!playableURL.isLocalFile())
            cause = QStringLiteral("not a local file");
        else if (const Result<void> copy = copyFileContents(playable, partial); !copy.ok())
            cause = copy.error().description;
        else if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0)
            cause = QString::fromLocal8Bit(std::strerror(errno));
        if (!cause.isEmpty()) {
            QFile::remove(partial);
            return undo(QStringLiteral("Cannot copy ") + playable + QStringLiteral(" to ") + destination + QStringLiteral(": ") + cause);
        }
        copied = true;
    }
    const ProbeResult p = probe(destination);
    QJsonObject metadata;
    metadata.insert(QStringLiteral("id"), id);
    metadata.insert(QStringLiteral("name"), name);
    metadata.insert(QStringLiteral("filename"), fileName);
    metadata.insert(QStringLiteral("duration"), p.duration);
    metadata.insert(QStringLiteral("fps"), p.fps);
    metadata.insert(QStringLiteral("resolution"), QJsonArray{p.width, p.height});
    metadata.insert(QStringLiteral("dateAdded"), secondsSinceReferenceDate(QDateTime::currentDateTimeUtc()));
    if (QFile old(metadataPath); !newEntry && old.open(QIODevice::ReadOnly))
        oldMetadata = old.readAll();
    QString error;
    if (!writeJsonAtomically(metadataPath, metadata, &error))
        return undo(error);
    if (!writeJsonAtomically(documents + QStringLiteral("/lockscreen-selection.json"),
                             QJsonObject{{QStringLiteral("videoID"), id}}, &error))
        return undo(error);
    // Only now that the new entry is complete do the others go: every other entry, and older
    // videos of this entry under another file name.
    for (const QFileInfo& other : QDir(videos).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (other.fileName() != id)
            removeEntry(other);
    }
    for (const QFileInfo& old : QDir(entry).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (old.fileName() != fileName && isVideoFileName(old.fileName()))
            QFile::remove(old.absoluteFilePath());
    }
    notifyCompanion(QStringLiteral("libraryChanged"));
    AppLog::wallpaper.info("Lock screen: synced active video id=%{public}s name=%{public}s", id, name);
    return true;
}

void teardownNow()
{
    const QString documents = LockScreenWallpaperService::documentsFolder();
    removeEntry(QFileInfo(documents + QStringLiteral("/videos")));
    for (const char* name : {"library.json", "lockscreen-state.json", "lockscreen-selection.json"})
        QFile::remove(documents + QLatin1Char('/') + QLatin1String(name));
    notifyCompanion(QStringLiteral("libraryChanged"));
    notifyCompanion(QStringLiteral("teardown"));
    AppLog::wallpaper.info("Lock screen: teardown complete");
}
}

LockScreenWallpaperService& LockScreenWallpaperService::shared()
{
    static LockScreenWallpaperService* instance = new LockScreenWallpaperService; // lives as long as the process
    return *instance;
}

LockScreenWallpaperService::LockScreenWallpaperService() { m_queue.setMaxThreadCount(1); }

QString LockScreenWallpaperService::containerFolder() { return Paths::lockScreenCompanionFolder(); }

QString LockScreenWallpaperService::documentsFolder() { return containerFolder() + QStringLiteral("/Data/Documents"); }

QString LockScreenWallpaperService::stableID(const QUrl& sourceURL)
{
    const QString path = QDir::cleanPath(sourceURL.isLocalFile() ? sourceURL.toLocalFile() : sourceURL.path());
    return QString::fromLatin1(QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).left(8).toHex());
}

namespace {
// Runs `work` on the service's one worker after everything queued before it. The future comes from
// a promise, not from the task, so waiting on it never pulls the task onto the waiting thread
// ahead of the ones queued before it.
template <typename T, typename Work>
QFuture<T> enqueue(QThreadPool& queue, Work work)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    queue.start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<T>)
            work();
        else
            promise->addResult(work());
        promise->finish();
    });
    return future;
}
}

QFuture<bool> LockScreenWallpaperService::deploy(const QUrl& playableURL, const QUrl& sourceURL, const QString& name)
{
    return enqueue<bool>(m_queue, [playableURL, sourceURL, name] { return deployNow(playableURL, sourceURL, name); });
}

bool LockScreenWallpaperService::companionAvailable() { return QFileInfo(containerFolder()).isDir(); }

void LockScreenWallpaperService::syncDeployment(const QUrl& url, const std::optional<WallpaperProject>& project)
{
    if (!SettingsStore::useLockScreen() || !companionAvailable())
        return;
    // The last step: the playable form of the video goes to the companion.
    const auto handOver = [this](const QUrl& video, const QString& name) {
        PlayableVideo::preparePlayableURL(video, [this, video, name](const QUrl& playable) {
            (void)deploy(playable, video, name);
        });
    };
    const auto handOverBaseVideo = [handOver, url, project] {
        const QUrl video = WallpaperPlaybackRouting::lockScreenVideoURL(url, project);
        handOver(video, QFileInfo(video.toLocalFile()).completeBaseName());
    };
    if (!project || !WallpaperPlaybackRouting::hasVisibleMetalParticleLayers(project)) {
        handOverBaseVideo();
        return;
    }
    // Particles are baked into a plain video off the main thread; the hand-off goes on here.
    const WallpaperProject baked = *project;
    auto* watcher = new QFutureWatcher<Result<QUrl>>(QCoreApplication::instance());
    const std::shared_ptr<std::atomic_bool> stop = m_stopBakes;
    QObject::connect(watcher, &QFutureWatcher<Result<QUrl>>::finished, watcher, [watcher, baked, handOver, handOverBaseVideo, stop] {
        const Result<QUrl> render = watcher->result();
        watcher->deleteLater();
        if (stop->load()) {
            AppLog::wallpaper.info("Lock screen weather bake stopped");
            return;
        }
        if (!render.ok()) {
            AppLog::wallpaper.error("Lock screen weather bake failed: %{public}s; falling back to base video",
                                    render.error().description);
            handOverBaseVideo();
            return;
        }
        AppLog::wallpaper.info("Lock screen: deploying baked weather-effects video");
        handOver(render.value(), baked.title.isEmpty() ? QStringLiteral("Corvana Weather")
                                                       : baked.title + QStringLiteral(" (Lock Screen)"));
    });
    watcher->setFuture(QtConcurrent::run([baked, stop] {
        return TimelineRenderer::renderLockScreenVideo(baked, TimelineRenderer::RenderConfig::hd1080(), stop.get());
    }));
}

void LockScreenWallpaperService::stopBakes()
{
    m_stopBakes->store(true);
    m_stopBakes = std::make_shared<std::atomic_bool>(false);
}

void LockScreenWallpaperService::attachToEngine()
{
    VideoWallpaperManager::shared().setLockScreenSync(
        [](const QUrl& url, const std::optional<WallpaperProject>& project) { shared().syncDeployment(url, project); });
}

QFuture<void> LockScreenWallpaperService::teardown()
{
    return enqueue<void>(m_queue, [] { teardownNow(); });
}
