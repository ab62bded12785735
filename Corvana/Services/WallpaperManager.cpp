/*
 * Manages the wallpaper library held in a ModelContext and sets desktop pictures. setModelContext
 * binds the store and then restores the dynamic-wallpaper timer, checks the app version, queues a
 * preview repair and reconciles the managed folder against the records. Imports copy files on a
 * worker thread and insert the record back on the main thread. The dynamic timer picks a random
 * eligible record and passes it to changeWallpaper, which hands it to the m_apply callback. The
 * other changeWallpaper overloads stop video playback and set a still picture on one display or on
 * all of them, downloading remote pictures first.
 */
#include "WallpaperManager.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperFields.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Models/WallpaperPreferences.h"
#include "Platform/Store/ModelContext.h"
#include "Services/Library.h"
#include "Services/LibraryFiles.h"
#include "Services/MediaImport.h"
#include "Utilities/AppLog.h"
#include "Utilities/CacheManager.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
// In seconds: 3600 s is one hour. Used when the stored interval is not finite or not above zero.
constexpr double defaultChangeInterval = 3600.0;

void printLine(const QString& line)
{
    // Flushed at once so the line shows up even when stdout is buffered to a pipe or file.
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// A failure keeps its printed line and is also logged at error level.
void printFailureLine(const QString& line)
{
    printLine(line);
    AppLog::wallpaper.error("%{public}s", line);
}

QList<QScreen*> screens()
{
    // Empty when the application object is not a QGuiApplication, so callers simply loop over
    // nothing.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::screens() : QList<QScreen*>();
}

QScreen* screenWithId(const QString& id)
{
    // The first connected screen whose displayId matches, else null; callers treat null as
    // "nothing to set".
    for (QScreen* screen : screens())
        if (displayId(*screen) == id)
            return screen;
    return nullptr;
}

void printFailure(const char* what, const QString& error)
{
    printFailureLine(QStringLiteral("Failed to %1: %2").arg(QLatin1String(what), error));
}

std::optional<QString> existingLocalFile(const std::optional<QUrl>& url)
{
    // A path only for a local URL naming a regular file; absent, remote, directory or missing
    // targets all give nullopt.
    if (!url || !url->isLocalFile())
        return std::nullopt;
    const QString path = url->toLocalFile();
    return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
}

QString titleOf(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Strips only the last extension: "beach.sunset.mp4" gives "beach.sunset". Requiring dot > 0
    // keeps ".profile" whole.
    return dot > 0 ? name.left(dot) : name;
}

bool isVideoRecord(const Wallpaper& w)
{
    // A stored fileType wins; otherwise the suffix of the image URL's path decides.
    const QString ext = w.fileType() ? *w.fileType() : QFileInfo(w.imageURL().path()).suffix();
    return LibraryFiles::isVideoExtension(ext);
}

// What a worker hands back: the files, and whether they make a video or an image record.
struct ImportOutcome {
    // Starts as a failure, so an outcome counts as a success only once an import result is put in.
    Result<MediaImport::ImportedMedia> media = Error{};
    bool isVideo = false;
};

// The whole file side of an import, run on a worker thread.
ImportOutcome importFiles(const QString& source, const QString& folder, bool asImage, const MediaImport::Progress& progress)
{
    // Lower-cased so that "GIF" takes the same probe path as "gif".
    const QString ext = QFileInfo(source).suffix().toLower();
    if (ext == QLatin1String("gif")) {
        // GIFs are probed before the caller's choice counts. Animated or too-large files go
        // through the GIF import and are marked video. A single frame goes through the image
        // import, whatever the flow.
        switch (MediaImport::probeGif(source)) {
        case MediaImport::GifKind::Animated:
            AppLog::wallpaper.info(asImage ? "animated gif detected in image flow; delegating to importVideo"
                                           : "gif animated; transcoding to video");
            return {MediaImport::importGif(source, folder, progress), true};
        case MediaImport::GifKind::TooLarge: // still or animated: refused, with the size it declares
            return {MediaImport::importGif(source, folder, progress), true};
        case MediaImport::GifKind::SingleFrame:
            if (!asImage)
                AppLog::wallpaper.info("gif detected single-frame; delegating to importImage");
            return {MediaImport::importImage(source, folder), false};
        case MediaImport::GifKind::Invalid:
            // The import says why: "Invalid GIF", or "Not a regular file" for a named pipe.
            if (asImage)
                return {MediaImport::importImage(source, folder), false};
            return {MediaImport::importGif(source, folder, progress), true};
        }
    }
    // Any other extension follows the caller: image flow gives an image import, otherwise a video
    // import.
    if (asImage)
        return {MediaImport::importImage(source, folder), false};
    return {MediaImport::importVideo(source, folder, progress), true};
}

std::optional<QString> resolutionText(const MediaImport::ImportedMedia& m)
{
    // Both sides are needed: 1920 and 1080 give "1920x1080"; a missing side gives no text.
    if (!m.width || !m.height)
        return std::nullopt;
    return QStringLiteral("%1x%2").arg(*m.width).arg(*m.height);
}

std::optional<qint64> toOptional64(const std::optional<int>& v)
{
    return v ? std::optional<qint64>(*v) : std::nullopt;
}
}

WallpaperManager& WallpaperManager::shared()
{
    // Created on first call and never destroyed.
    static WallpaperManager* instance = new WallpaperManager;
    return *instance;
}

WallpaperManager::WallpaperManager() = default;

// MARK: - Folder and start-up

Result<QString> WallpaperManager::managedWallpapersDirectory() const
{
    return LibraryFiles::managedWallpapersDirectory();
}

bool WallpaperManager::isUnderManagedDirectory(const QUrl& url) const
{
    const auto folder = managedWallpapersDirectory();
    // False when the folder cannot be resolved or the URL is not local; otherwise a path check
    // against that folder.
    return folder.ok() && url.isLocalFile() && LibraryFiles::isUnder(url.toLocalFile(), folder.value());
}

QString WallpaperManager::currentAppVersion()
{
    // Gives "short.build", with "0.0" and "1" as fallbacks: version "2.3" with no buildVersion
    // property gives "2.3.1".
    QString shortVersion = QCoreApplication::applicationVersion();
    if (shortVersion.isEmpty())
        shortVersion = QStringLiteral("0.0");
    QString build;
    if (auto* app = QCoreApplication::instance())
        build = app->property("buildVersion").toString();
    if (build.isEmpty())
        build = QStringLiteral("1");
    return shortVersion + QLatin1Char('.') + build;
}

bool WallpaperManager::checkAndUpdateAppVersion()
{
    const QString current = currentAppVersion();
    const std::optional<QString> stored = SettingsStore::storedString(SettingsStore::Keys::lastKnownAppVersion);
    // Unchanged: nothing is written and the result is false.
    if (stored && *stored == current)
        return false;
    AppLog::wallpaper.info("App version changed: %s -> %{public}s", stored.value_or(QStringLiteral("none")), current);
    (void)SettingsStore::setValue(SettingsStore::Keys::lastKnownAppVersion, current);
    // The new value is stored in every other case. True only when an older value existed: a first
    // launch stores and reports false.
    return stored.has_value();
}

void WallpaperManager::setModelContext(ModelContext* context)
{
    // Only a different context resets the restored flag, so the dynamic state is restored once per
    // library.
    if (m_modelContext != context) {
        m_modelContext = context;
        // Another library: its own dynamic wallpaper state is still to be restored.
        m_hasRestoredDynamicWallpaperState = false;
        Q_EMIT modelContextChanged();
    }
    // The cache clearing must not take pictures that records name.
    CacheManager::shared().cacheOwners().referencedFilePaths = [] { return WallpaperManager::shared().referencedPaths(); };
    // These run on every call, even with the same context. A second call restores nothing, and its
    // version check finds the value just stored and returns false.
    restoreDynamicWallpaperState();
    const bool updated = checkAndUpdateAppVersion();
    QPointer<WallpaperManager> self(this);
    // Deferred to the next event-loop pass, after the caller has returned. The QPointer skips the
    // repair if the manager is gone by then.
    QTimer::singleShot(0, this, [self, updated] {
        if (self)
            self->repairMissingPreviews(updated);
    });
    reconcileManagedFiles();
}

// Cleaned local paths of all four URLs of every record that is not deleted, leaving out `except`.
// Empty without a context or when the fetch fails.
QSet<QString> WallpaperManager::referencedPaths(const Wallpaper* except)
{
    QSet<QString> paths;
    if (!m_modelContext)
        return paths;
    auto all = m_modelContext->fetch<Wallpaper>();
    if (!all.ok())
        return paths;
    for (const Wallpaper* w : all.value()) {
        if (w == except || w->isDeleted())
            continue;
        // imageURL is not optional, so it is wrapped to share the loop with the three optional
        // URLs.
        for (const std::optional<QUrl>& url : {std::optional<QUrl>(w->imageURL()), w->localFileURL(), w->generatedVideoURL(), w->previewURL()})
            if (url && url->isLocalFile())
                paths.insert(QDir::cleanPath(url->toLocalFile()));
    }
    return paths;
}

void WallpaperManager::reconcileManagedFiles()
{
    if (!m_modelContext)
        return;
    const auto folder = managedWallpapersDirectory();
    if (!folder.ok())
        return;
    auto all = m_modelContext->fetch<Wallpaper>();
    if (!all.ok()) {
        // Without the list of records every file would look orphaned.
        AppLog::wallpaper.error("reconcileManagedFiles skipped: library fetch failed error=%{public}s", all.error().description);
        return;
    }
    // A record naming a file of the folder that is gone (removed by hand, or never written by an
    // earlier version) stops naming it: its copy, video or preview is forgotten (a remote picture or
    // video is fetched again when used, a preview made again), and a record left with nothing to
    // show is removed. Files outside the folder may come back (a drive not mounted): left alone.
    auto gone = [this](const std::optional<QUrl>& url) {
        // Only files under the managed folder can count as gone; remote URLs and files elsewhere
        // never do.
        return url && url->isLocalFile() && isUnderManagedDirectory(*url) && !QFileInfo::exists(url->toLocalFile());
    };
    QList<Wallpaper*> kept;
    bool changed = false;
    for (Wallpaper* w : all.value()) {
        const bool copyGone = gone(w->localFileURL());
        const bool videoGone = gone(w->generatedVideoURL());
        // A record is removed only when its image is gone and its copy and video are each unset or
        // gone as well. A record whose image URL is remote therefore always stays.
        if (gone(w->imageURL()) && (!w->localFileURL() || copyGone) && (!w->generatedVideoURL() || videoGone)) {
            AppLog::wallpaper.info("Removed library entry whose file is gone: %{public}s", w->title());
            m_modelContext->remove(w);
            changed = true;
            continue;
        }
        if (copyGone)
            w->setLocalFileURL(std::nullopt);
        if (videoGone)
            w->setGeneratedVideoURL(std::nullopt);
        // Checked after the removal decision, so a missing preview alone never removes a record.
        const bool previewGone = gone(w->previewURL());
        if (previewGone)
            w->setPreviewURL(std::nullopt);
        changed = changed || copyGone || videoGone || previewGone;
        kept.append(w);
    }
    if (changed) {
        if (const auto saved = m_modelContext->save(); !saved.ok()) {
            AppLog::wallpaper.error("reconcileManagedFiles: saving the cleaned records failed error=%{public}s", saved.error().description);
            return; // the rows still name what the folder holds: nothing is removed from it
        }
    }
    // Bare file names, not paths, are collected from every kept record, including files that live
    // outside the folder.
    QSet<QString> names;
    for (const Wallpaper* w : std::as_const(kept)) {
        for (const std::optional<QUrl>& url : {w->localFileURL(), w->generatedVideoURL(), w->previewURL()})
            if (url)
                names.insert(QFileInfo(url->path()).fileName());
        // A remote image URL adds no name; the optional URLs above add theirs whether local or
        // not.
        if (w->imageURL().isLocalFile())
            names.insert(QFileInfo(w->imageURL().toLocalFile()).fileName());
    }
    LibraryFiles::removeUnreferencedEntries(folder.value(), names);
}

// MARK: - Library operations

QList<Wallpaper*> WallpaperManager::fetchWallpapers()
{
    if (!m_modelContext)
        return {};
    auto all = m_modelContext->fetch<Wallpaper>({.sortBy = SortDescriptor{QStringLiteral("dateAdded"), false}});
    if (!all.ok()) {
        printFailure("fetch wallpapers", all.error().description);
        return {};
    }
    return all.value();
}

void WallpaperManager::deleteWallpaper(Wallpaper* w)
{
    if (!m_modelContext || !w)
        return;
    // Only files under the managed folder are deleted; a file the user pointed at elsewhere is
    // never touched.
    QStringList files;
    for (const std::optional<QUrl>& url : {w->localFileURL(), w->generatedVideoURL(), w->previewURL()})
        if (url && isUnderManagedDirectory(*url))
            files << url->toLocalFile();
    if (w->imageURL().isLocalFile() && isUnderManagedDirectory(w->imageURL()))
        files << w->imageURL().toLocalFile();
    // Built with `w` left out, so the check below looks only at the other records.
    const QSet<QString> stillNamed = referencedPaths(w);
    for (const QString& file : files) {
        if (stillNamed.contains(QDir::cleanPath(file)))
            continue; // another record names it
        QFile::remove(file);
    }
    // The record is removed whether or not its files could be deleted.
    m_modelContext->remove(w);
    if (auto saved = m_modelContext->save(); !saved.ok())
        printFailure("delete wallpaper", saved.error().description);
}

void WallpaperManager::toggleFavorite(Wallpaper* w)
{
    if (!m_modelContext || !w)
        return;
    w->setIsFavorite(!w->isFavorite());
    if (auto saved = m_modelContext->save(); !saved.ok())
        printFailure("toggle favorite", saved.error().description);
}

QStringList WallpaperManager::getAvailableCategories()
{
    QStringList categories;
    // Deduplicated while collecting, then sorted by QString's operator<, which compares UTF-16
    // code units and so separates upper and lower case.
    for (const Wallpaper* w : fetchWallpapers())
        if (!categories.contains(w->category()))
            categories << w->category();
    std::sort(categories.begin(), categories.end());
    return categories;
}

Wallpaper* WallpaperManager::saveWallpaper(const QString& title, const QUrl& imageURL, const QString& category,
                                           const QStringList& tags)
{
    if (!m_modelContext)
        return nullptr;
    // The record is returned even when the save fails; null comes back only without a context.
    auto* w = makeWallpaper(WallpaperFields{.title = title, .imageURL = imageURL, .category = category, .tags = tags});
    m_modelContext->insert(w);
    if (auto saved = m_modelContext->save(); !saved.ok())
        printFailure("save wallpaper", saved.error().description);
    return w;
}

QList<Wallpaper*> WallpaperManager::searchWallpapers(const QString& query)
{
    const QString q = query.trimmed();
    QList<Wallpaper*> found;
    for (Wallpaper* w : fetchWallpapers()) {
        // An empty or all-whitespace query matches every record. Otherwise the query matches
        // title, category or the tag CSV, ignoring case.
        if (q.isEmpty() || w->title().contains(q, Qt::CaseInsensitive) || w->category().contains(q, Qt::CaseInsensitive)
            || w->tagsCSV().contains(q, Qt::CaseInsensitive))
            found << w;
    }
    return found;
}

// MARK: - Imports

void WallpaperManager::importVideo(const QUrl& source, ImportCompletion completion, ProgressHandler progress)
{
    startImport(source, false, std::move(completion), std::move(progress));
}

void WallpaperManager::importImage(const QUrl& source, ImportCompletion completion, ProgressHandler progress)
{
    startImport(source, true, std::move(completion), std::move(progress));
}

void WallpaperManager::startImport(const QUrl& source, bool asImage, ImportCompletion completion, ProgressHandler progress)
{
    // Early failures are also delivered on a later event-loop pass, so the completion never runs
    // inside the call to startImport.
    auto finishLater = [this, completion](Result<Wallpaper*> result) {
        QTimer::singleShot(0, this, [completion, result] {
            if (completion)
                completion(result);
        });
    };
    if (!m_modelContext) {
        finishLater(MediaImport::managerError(100));
        return;
    }
    const auto folder = managedWallpapersDirectory();
    if (!folder.ok()) {
        finishLater(folder.error());
        return;
    }
    const QString path = source.toLocalFile();
    if (asImage)
        AppLog::wallpaper.info("importImage start src=%{public}s ext=%{public}s", path, QFileInfo(path).suffix().toLower());
    else
        AppLog::wallpaper.info("importVideo start src=%{public}s", path);

    QPointer<WallpaperManager> self(this);
    // Called on the worker thread. Each fraction is queued to the main thread and dropped there if
    // the manager is gone. Returning true lets the import continue.
    MediaImport::Progress report = [self, progress](double f) {
        if (progress)
            QMetaObject::invokeMethod(self.data(), [self, progress, f] {
                if (self)
                    progress(f);
            }, Qt::QueuedConnection);
        return true;
    };
    const QString folderPath = folder.value();
    QThreadPool::globalInstance()->start([self, path, folderPath, asImage, report, source, completion] {
        // A non-local source fails on the worker without touching any file; isVideo follows the
        // flow it came from.
        ImportOutcome outcome = source.isLocalFile()
            ? importFiles(path, folderPath, asImage, report)
            : ImportOutcome{MediaImport::managerError(asImage ? 103 : 101), !asImage};
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, outcome, source, completion] {
            // If the manager is gone, the completion is never called.
            if (!self) {
                return;
            }
            if (!outcome.media.ok()) {
                if (completion)
                    completion(outcome.media.error());
                return;
            }
            const MediaImport::ImportedMedia& m = outcome.media.value();
            const QUrl file = QUrl::fromLocalFile(m.destination);
            const std::optional<QUrl> preview = m.preview ? std::optional<QUrl>(QUrl::fromLocalFile(*m.preview)) : std::nullopt;
            const QString title = titleOf(source.toLocalFile());
            // Image defaults first. A video outcome overrides the category, tags and file type,
            // and names the destination as both its local copy and its generated video.
            WallpaperFields fields{.title = title,
                                   .imageURL = file,
                                   .category = QStringLiteral("Image"),
                                   .tags = {QStringLiteral("image"), QStringLiteral("static")},
                                   .previewURL = preview,
                                   .sourceURL = source,
                                   .resolution = resolutionText(m),
                                   .width = toOptional64(m.width),
                                   .height = toOptional64(m.height),
                                   .fileSizeBytes = m.fileSize,
                                   .fileType = m.fileType};
            if (outcome.isVideo) {
                fields.category = QStringLiteral("Video");
                fields.tags = {QStringLiteral("video")};
                fields.fileType = QStringLiteral("mp4");
                fields.localFileURL = file;
                fields.generatedVideoURL = file;
            }
            auto* w = makeWallpaper(fields);
            ModelContext* context = self->m_modelContext;
            // The library was closed while the worker ran. The copied file and preview are removed
            // so the folder keeps nothing no record names.
            if (!context) {
                delete w;
                QFile::remove(m.destination);
                if (m.preview)
                    QFile::remove(*m.preview);
                if (completion)
                    completion(MediaImport::managerError(100));
                return;
            }
            context->insert(w);
            if (auto saved = context->save(); !saved.ok()) {
                // Nothing of a failed import stays behind: neither the row nor its files.
                context->remove(w);
                QFile::remove(m.destination);
                if (m.preview)
                    QFile::remove(*m.preview);
                if (completion)
                    completion(saved.error());
                return;
            }
            if (outcome.isVideo) {
                (void)self->ensureLocalPreview(w);
                AppLog::wallpaper.info("importVideo done title=%{public}s size=%ldx%ld bytes=%ld", title, m.width.value_or(0),
                                       m.height.value_or(0), m.fileSize.value_or(0));
            } else {
                AppLog::wallpaper.info("importImage done title=%{public}s type=%{public}s size=%ldx%ld bytes=%ld", title,
                                       m.fileType, m.width.value_or(0), m.height.value_or(0), m.fileSize.value_or(0));
            }
            if (completion)
                completion(w);
        }, Qt::QueuedConnection);
    });
}

// MARK: - Previews

Result<void> WallpaperManager::ensureLocalPreview(Wallpaper* w)
{
    // The only error returned is an unresolved folder, and it is checked before the null record.
    const auto folder = managedWallpapersDirectory();
    if (!folder.ok())
        return folder.error();
    if (!w)
        return {};
    // An existing managed preview that is not itself a video file is kept as is.
    if (const auto preview = w->previewURL(); preview && isUnderManagedDirectory(*preview) && existingLocalFile(preview)
        && !LibraryFiles::isVideoExtension(QFileInfo(preview->path()).suffix()))
        return {};
    // The local copy is preferred. Failing that, an existing local image becomes the local copy.
    std::optional<QString> source = existingLocalFile(w->localFileURL());
    if (!source) {
        source = existingLocalFile(w->imageURL());
        if (source)
            w->setLocalFileURL(w->imageURL());
    }
    // Nothing local to make a preview from: logged, and reported as success.
    if (!source) {
        AppLog::wallpaper.error("ensureLocalPreview: no local file for wallpaper %s, skipping preview generation",
                                w->id().toString(QUuid::WithoutBraces).toUpper());
        return {};
    }
    const QString location = LibraryFiles::previewLocation(folder.value(), *source);
    // A file already at the derived location is reused without regenerating; the record is pointed
    // at it in either case.
    if (!QFileInfo::exists(location)) {
        if (LibraryFiles::isVideoExtension(QFileInfo(*source).suffix())) {
            // Probe times come from the video's duration; writeVideoPreview tries them in turn.
            const auto times = MediaImport::repairProbeTimes(MediaImport::videoDuration(*source));
            if (MediaImport::writeVideoPreview(*source, location, times, true))
                AppLog::wallpaper.info("ensureLocalPreview: generated thumbnail");
            else
                AppLog::wallpaper.error("ensureLocalPreview: all thumbnail attempts failed for %{public}s",
                                        QFileInfo(*source).fileName());
        } else {
            MediaImport::writeImagePreview(*source, location);
        }
    }
    w->setPreviewURL(QUrl::fromLocalFile(location));
    if (m_modelContext)
        (void)m_modelContext->save();
    return {};
}

void WallpaperManager::repairMissingPreviews(bool forceRepairAll)
{
    if (!m_modelContext)
        return;
    const auto folder = managedWallpapersDirectory();
    auto fetched = m_modelContext->fetch<Wallpaper>();
    const QList<Wallpaper*> all = fetched.ok() ? fetched.value() : QList<Wallpaper*>();
    if (forceRepairAll)
        AppLog::wallpaper.info(
            "repairMissingPreviews: App was updated - forcing comprehensive preview repair for all %ld wallpapers",
            all.size());
    for (Wallpaper* w : all) {
        // First pass: a record with an existing local image and no local copy gets the image as
        // its copy, and all records are saved once.
        if (!w->localFileURL() && existingLocalFile(w->imageURL())) {
            w->setLocalFileURL(w->imageURL());
            AppLog::wallpaper.info("repairMissingPreviews: fixed localFileURL for %{public}s", w->title());
        }
    }
    (void)m_modelContext->save();

    QList<QPointer<Wallpaper>> selected;
    long long videos = 0;
    for (Wallpaper* w : all) {
        // Records with no existing local source are never selected.
        const std::optional<QUrl> sourceURL = w->localFileURL() ? w->localFileURL() : std::optional<QUrl>(w->imageURL());
        if (!existingLocalFile(sourceURL))
            continue;
        bool pick;
        const std::optional<QUrl> preview = w->previewURL();
        const QString location = folder.ok() ? LibraryFiles::previewLocation(folder.value(), sourceURL->toLocalFile()) : QString();
        // Selection order: a forced run takes every record. A preview with a video extension is
        // always redone. If the derived file exists, the record is picked only when it points
        // elsewhere. An existing preview is kept if it is local, or if the record is not a video.
        // Anything else is redone.
        if (forceRepairAll)
            pick = true;
        else if (preview && LibraryFiles::isVideoExtension(QFileInfo(preview->path()).suffix()))
            pick = true;
        else if (folder.ok() && QFileInfo::exists(location))
            pick = preview && QDir::cleanPath(preview->toLocalFile()) != location;
        else if (preview && QFileInfo::exists(preview->isLocalFile() ? preview->toLocalFile() : preview->path())
                 && (preview->isLocalFile() || !isVideoRecord(*w)))
            pick = false;
        else
            pick = true;
        if (!pick)
            continue;
        selected << w;
        // Counted only for the log line below.
        videos += isVideoRecord(*w) ? 1 : 0;
    }
    if (selected.isEmpty())
        return;
    AppLog::wallpaper.info("repairMissingPreviews: repairing %ld previews (%ld videos, %ld images)", selected.size(), videos,
                           selected.size() - videos);
    // One record per pass of the event loop, so the program stays responsive.
    auto queue = std::make_shared<QList<QPointer<Wallpaper>>>(selected);
    // The step keeps a shared pointer to itself so it can queue its next run. Clearing it when the
    // queue is empty or the manager is gone releases the closure.
    auto step = std::make_shared<std::function<void()>>();
    QPointer<WallpaperManager> self(this);
    *step = [self, queue, step] {
        if (!self || queue->isEmpty()) {
            *step = nullptr; // breaks the cycle
            return;
        }
        QPointer<Wallpaper> w = queue->takeFirst();
        // The QPointer skips records destroyed between steps; records flagged deleted are skipped
        // too.
        if (w && !w->isDeleted()) {
            if (auto r = self->ensureLocalPreview(w); !r.ok())
                AppLog::wallpaper.error("repairMissingPreviews: failed for %{public}s error=%{public}s", w->title(),
                                        r.error().description);
        }
        // Queued with the manager as context, so no step runs once the manager is destroyed.
        QTimer::singleShot(0, self, [step] {
            if (*step)
                (*step)();
        });
    };
    (*step)();
}

// MARK: - Dynamic wallpaper

WallpaperPreferences* WallpaperManager::fetchPreferences()
{
    if (!m_modelContext)
        return nullptr;
    auto rows = m_modelContext->fetch<WallpaperPreferences>();
    if (!rows.ok()) {
        printFailure("fetch preferences", rows.error().description);
        return nullptr;
    }
    // The first row, if any; null when there are no rows, no context, or the fetch fails.
    return rows.value().isEmpty() ? nullptr : rows.value().first();
}

WallpaperPreferences* WallpaperManager::getOrCreatePreferences()
{
    if (auto* existing = fetchPreferences())
        return existing;
    auto* row = new WallpaperPreferences;
    if (!m_modelContext) {
        // Not stored anywhere: kept until the next such request.
        m_unsavedPreferences.reset(row);
        return row;
    }
    m_modelContext->insert(row);
    if (auto saved = m_modelContext->save(); !saved.ok())
        printFailure("save new preferences", saved.error().description);
    return row;
}

void WallpaperManager::updatePreferences(WallpaperPreferences* p, bool rescheduleTimer)
{
    if (!m_modelContext || !p)
        return;
    // Saves the whole context, not only `p`. A failed save returns before any rescheduling.
    if (auto saved = m_modelContext->save(); !saved.ok()) {
        printFailure("update preferences", saved.error().description);
        return;
    }
    if (rescheduleTimer && p->isDynamicWallpaperEnabled()) {
        AppLog::wallpaper.info("Preferences updated, rescheduling dynamic wallpaper");
        scheduleDynamicWallpaperChange();
    }
}

void WallpaperManager::startDynamicWallpaper()
{
    WallpaperPreferences* p = getOrCreatePreferences();
    const bool wasEnabled = p->isDynamicWallpaperEnabled();
    p->setIsDynamicWallpaperEnabled(true);
    // false here because the schedule call below runs whatever the earlier state was.
    updatePreferences(p, false);
    scheduleDynamicWallpaperChange();
    // Only a switch from off to on changes the wallpaper at once; re-enabling keeps the current
    // one until the timer fires.
    if (wasEnabled) {
        AppLog::wallpaper.info("Dynamic wallpaper already enabled - timer rescheduled without immediate change");
    } else {
        AppLog::wallpaper.info("Dynamic wallpaper enabled - changing wallpaper immediately");
        changeToRandomWallpaper();
    }
}

void WallpaperManager::stopDynamicWallpaper()
{
    WallpaperPreferences* p = getOrCreatePreferences();
    p->setIsDynamicWallpaperEnabled(false);
    updatePreferences(p, false);
    // Stopped before being handed to deleteLater, so no timeout fires in between.
    if (m_dynamicWallpaperTimer)
        m_dynamicWallpaperTimer->stop();
    setDynamicWallpaperTimer(nullptr);
}

void WallpaperManager::setDynamicWallpaperTimer(QTimer* timer)
{
    if (m_dynamicWallpaperTimer == timer)
        return;
    // The old timer is deleted on a later event-loop pass rather than at once. The signal is
    // emitted only when the pointer really changes.
    if (m_dynamicWallpaperTimer)
        m_dynamicWallpaperTimer->deleteLater();
    m_dynamicWallpaperTimer = timer;
    Q_EMIT dynamicWallpaperTimerChanged();
}

void WallpaperManager::scheduleDynamicWallpaperChange()
{
    // Any running timer is stopped first, so at most one schedule is live even when scheduling is
    // skipped below.
    if (m_dynamicWallpaperTimer)
        m_dynamicWallpaperTimer->stop();
    WallpaperPreferences* p = getOrCreatePreferences();
    if (!p->isDynamicWallpaperEnabled()) {
        AppLog::wallpaper.info("Dynamic wallpaper scheduling skipped - not enabled");
        return;
    }
    double interval = p->changeInterval();
    if (!std::isfinite(interval) || interval <= 0) {
        // A damaged interval would fire the timer back to back.
        AppLog::wallpaper.error("Dynamic wallpaper interval %f is not usable - using %fs", interval, defaultChangeInterval);
        interval = defaultChangeInterval;
    }
    AppLog::wallpaper.info("Scheduling dynamic wallpaper timer with interval=%fs", interval);
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    // Seconds to milliseconds, clamped to 1 to INT_MAX: 3600 gives 3,600,000 ms, and 1e7 s clamps
    // to 2,147,483,647 ms. The timer repeats, since it is not set single-shot.
    timer->setInterval(int(std::clamp(interval * 1000.0, 1.0, double(std::numeric_limits<int>::max()))));
    QPointer<WallpaperManager> self(this);
    connect(timer, &QTimer::timeout, this, [self] {
        AppLog::wallpaper.info("Dynamic wallpaper timer fired!");
        // The change runs on a later event-loop pass, outside the timeout handler.
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->changeToRandomWallpaper();
        });
    });
    setDynamicWallpaperTimer(timer);
    timer->start();
    AppLog::wallpaper.info("Dynamic wallpaper timer added to main run loop with .common mode");
}

void WallpaperManager::changeToRandomWallpaper()
{
    WallpaperPreferences* p = getOrCreatePreferences();
    QList<Wallpaper*> candidates = fetchWallpapers();
    // Filters in order: favorites, then preferred categories if any are set, then records whose
    // local file is missing.
    if (p->onlyFavorites())
        candidates.removeIf([](const Wallpaper* w) { return !w->isFavorite(); });
    const QStringList categories = p->preferredCategories();
    if (!categories.isEmpty())
        candidates.removeIf([&categories](const Wallpaper* w) { return !categories.contains(w->category()); });
    candidates.removeIf([](const Wallpaper* w) {
        // Records with a remote image URL stay, since their picture can still be fetched.
        if (existingLocalFile(w->localFileURL()) || existingLocalFile(w->imageURL()) || !w->imageURL().isLocalFile())
            return false;
        AppLog::wallpaper.error("Skipping wallpaper '%s' for dynamic change - file not found", w->title());
        return true;
    });
    if (candidates.isEmpty()) {
        AppLog::wallpaper.error("No valid wallpapers available for dynamic change");
        return;
    }
    // bounded(n) gives 0 to n-1, so the index is always inside the non-empty list.
    Wallpaper* pick = candidates.at(int(QRandomGenerator::system()->bounded(quint32(candidates.size()))));
    AppLog::wallpaper.info("Dynamic wallpaper change: selected '%s'", pick->title());
    changeWallpaper(pick, true);
}

void WallpaperManager::restoreDynamicWallpaperState()
{
    // Set before the work, so a repeated call for the same library only logs.
    if (m_hasRestoredDynamicWallpaperState) {
        AppLog::wallpaper.info("Dynamic wallpaper state already restored - skipping duplicate restoration");
        return;
    }
    m_hasRestoredDynamicWallpaperState = true;
    WallpaperPreferences* p = getOrCreatePreferences();
    if (p->isDynamicWallpaperEnabled()) {
        AppLog::wallpaper.info("Restoring dynamic wallpaper state on launch - enabled with interval=%fs", p->changeInterval());
        scheduleDynamicWallpaperChange();
    } else {
        AppLog::wallpaper.info("Dynamic wallpaper not enabled on launch");
    }
}

void WallpaperManager::changeWallpaper(const QUrl& url, const QString& id)
{
    // Video on that one display is stopped before anything else, so a remote or missing picture
    // still leaves it stopped.
    VideoWallpaperManager::shared().stop({id}, true);
    if (!url.isLocalFile()) {
        downloadAndSetWallpaper(url, id);
        return;
    }
    QScreen* screen = screenWithId(id);
    // A display that is not connected gets nothing, and nothing is logged.
    if (!screen)
        return;
    const QString path = url.toLocalFile();
    if (!QFileInfo(path).isFile()) {
        printFailureLine(QStringLiteral("Per-display apply rejected: file missing at path=") + path);
        return;
    }
    if (auto set = DesktopPicture::setDesktopImageURL(url, id, screen->name(), screen->geometry()); !set.ok())
        printFailureLine(QStringLiteral("Failed to change wallpaper for displayId=%1: %2").arg(id, set.error().description));
}

void WallpaperManager::changeWallpaper(Wallpaper* wallpaper, const QString& id)
{
    if (!wallpaper)
        return;
    changeWallpaper(wallpaper->imageURL(), id);
    // lastChanged is stamped after the call, whatever happened to the picture.
    stampLastChanged();
}

void WallpaperManager::changeWallpaper(const QUrl& url)
{
    // Every running video display and the web wallpaper are stopped before the picture goes on all
    // screens.
    const QList<QString> running = VideoWallpaperManager::shared().runningDisplays();
    VideoWallpaperManager::shared().stop(QSet<QString>(running.begin(), running.end()), true);
    WebWallpaperManager::shared().stop();
    if (url.isLocalFile())
        setDesktopWallpaper(url.toLocalFile());
    else
        downloadAndSetWallpaper(url, std::nullopt);
}

void WallpaperManager::setDesktopWallpaper(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        printFailureLine(QStringLiteral("setDesktopWallpaper: file missing at path=") + path);
        return;
    }
    // Each screen is set on its own; a failure on one is printed and the others are still set.
    for (QScreen* screen : screens()) {
        const auto set = DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(path), displayId(*screen), screen->name(),
                                                            screen->geometry());
        if (set.ok())
            printLine(QStringLiteral("Successfully changed wallpaper for screen: ") + screen->name());
        else
            printFailureLine(QStringLiteral("Failed to change wallpaper for screen %1: %2").arg(screen->name(), set.error().description));
    }
}

void WallpaperManager::downloadAndSetWallpaper(const QUrl& url, const std::optional<QString>& id)
{
    // A per-display download is quiet except for failures; an all-screens one prints progress.
    if (!id)
        printLine(QStringLiteral("Downloading wallpaper from: ") + url.toString());
    const QString failure = id ? QStringLiteral("Failed to download wallpaper for per-display apply: ")
                               : QStringLiteral("Failed to download wallpaper: ");
    QPointer<WallpaperManager> self(this);
    auto set = [self, id, failure](Result<QString> result) {
        // Failures are printed even if the manager is gone; success needs the manager.
        if (!result.ok()) {
            printFailureLine(failure + result.error().description);
            return;
        }
        if (!self)
            return;
        const QString path = result.value();
        if (id) {
            // If the display disconnected during the download, nothing is set and nothing is
            // printed.
            if (QScreen* screen = screenWithId(*id)) {
                if (auto set = DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(path), *id, screen->name(), screen->geometry());
                    !set.ok())
                    printFailureLine(QStringLiteral("Failed to change wallpaper for displayId=%1: %2").arg(*id, set.error().description));
            }
        } else {
            self->setDesktopWallpaper(path);
        }
        if (!id)
            printLine(QStringLiteral("Successfully downloaded and set wallpaper"));
    };
    // The library fetches the picture with the checks of every import; a record naming the
    // address keeps it as its local copy.
    for (Wallpaper* w : fetchWallpapers()) {
        // A record whose image URL matches is fetched through its local copy; any other URL is
        // fetched as a plain picture.
        if (w->imageURL() == url) {
            Library::shared().fetchLocalCopy(w, {}, [set](Result<QUrl> copy) {
                set(copy.ok() ? Result<QString>(copy->toLocalFile()) : Result<QString>(copy.error()));
            });
            return;
        }
    }
    Library::shared().fetchPicture(url, set);
}

void WallpaperManager::stampLastChanged()
{
    WallpaperPreferences* p = getOrCreatePreferences();
    p->setLastChanged(QDateTime::currentDateTimeUtc());
    // rescheduleTimer false: stamping never moves the dynamic timer.
    updatePreferences(p, false);
}

void WallpaperManager::changeWallpaper(Wallpaper* wallpaper, bool updateAssignments)
{
    if (!wallpaper)
        return;
    const bool resolvable = existingLocalFile(wallpaper->localFileURL()) || existingLocalFile(wallpaper->imageURL());
    // Refused only when nothing local exists and the image URL is itself local; a remote record
    // goes on to the callback.
    if (!resolvable && wallpaper->imageURL().isLocalFile()) {
        AppLog::wallpaper.error("Wallpaper file not found at path: %s", wallpaper->imageURL().toLocalFile());
        return;
    }
    // m_apply does the actual apply. If it is unset, lastChanged is still stamped.
    if (m_apply)
        m_apply(wallpaper, updateAssignments);
    stampLastChanged();
}
