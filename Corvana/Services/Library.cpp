/*
 * Imports wallpapers into the library from marketplace items, web pictures and files on this
 * computer, downloads local copies of existing records, and applies user edits to saved records.
 * Every download goes through fetch. fetch streams the file into the managed folder under the
 * record id, then checks the media and writes a preview on a worker before calling back. Requests
 * for one address share a single run through m_running (m_copies for local copies), so every
 * waiter hears the same outcome. New records are queued with commit and saved together on the next
 * event-loop pass, either on a writer thread with its own store connection or in the given store,
 * and their downloaded files are removed when the save fails.
 */
#include "Services/Library.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperFields.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperVersion.h"
#include "Platform/DirectoryHandle.h"
#include "Platform/Store/ModelContainer.h"
#include "Platform/Image/ImageImport.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/FileDownload.h"
#include "Services/LibraryFiles.h"
#include "Services/MarketImportDone.h"
#include "Services/MarketplaceService.h"
#include "Services/MediaImport.h"
#include "Services/WallpaperManager.h"
#include "Services/WallpaperProjects.h"
#include "Utilities/AppLog.h"
#include "Utilities/NotificationNames.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const auto& mlog = AppLog::market;

// Flushes after each line so it shows at once even when standard output is buffered, for example
// when piped.
void printLine(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Record ids as upper-case text without braces; used as the downloaded file's name and in log
// lines.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Gives nullopt when encoding fails, so a record is left with no project data rather than a
// partial one.
std::optional<QByteArray> encoded(const WallpaperProject& project)
{
    auto json = project.encode();
    return json.ok() ? std::optional<QByteArray>(json.value()) : std::nullopt;
}

// Fixed settings for the web overlay layer that marketProject appends after the media layer:
// visible, unlocked, normal blend, z-index 0, perfect loop off.
LayerProperties webLayerProperties()
{
    LayerProperties p;
    p.blendMode = BlendMode::normal;
    p.isVisible = true;
    p.isLocked = false;
    p.name = QStringLiteral("Web");
    p.zIndex = 0;
    p.perfectLoop.enabled = false;
    p.perfectLoop.crossfadeDuration = 1.0;
    return p;
}

// A size of 1920 by 1080 gives "1920x1080".
QString resolutionText(const QSize& s) { return QStringLiteral("%1x%2").arg(s.width()).arg(s.height()); }
}

Library& Library::shared()
{
    // Created on the first call and never deleted.
    static Library* instance = new Library;
    return *instance;
}

ModelContext* Library::storeFor(ModelContext* store) const
{
    // The manager's context stands in when no store is given; the result can still be null when
    // the manager has none.
    return store ? store : WallpaperManager::shared().modelContext();
}

void Library::announceChange()
{
    // Each call here follows a successful save or import, so listeners of both the notification
    // and the signal only hear about changes that are stored.
    NotificationCenter::defaultCenter().post(NotificationNames::wallpapersChanged);
    Q_EMIT changed();
}

bool Library::isFetchable(const QUrl& url)
{
    // The scheme is compared in lower case, so "HTTPS" passes; "ftp" or "file" addresses fail, and
    // so does an http address with no host.
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Only the asset address decides; the preview address is not checked here.
bool Library::canImport(const MarketItem& item) { return isFetchable(item.assetURL); }

bool Library::holds(const QUrl& address, bool byImage, ModelContext* store)
{
    // A null store or a failed fetch reads as not held, so the import goes ahead.
    if (!store)
        return false;
    // Market imports match on sourceURL, where they store the asset address; web pictures match on
    // imageURL, where they store the picture address.
    const QString column = byImage ? QStringLiteral("\"imageURL\" = ?") : QStringLiteral("\"sourceURL\" = ?");
    auto found = store->fetch<Wallpaper>({.where = SqlFilter{column, {StoreValues::toStore(address)}}});
    if (!found.ok())
        return false;
    // Only a record that is not marked deleted counts, so a deleted record with the same address
    // does not block a new import.
    for (const Wallpaper* w : found.value())
        if (!w->isDeleted())
            return true;
    return false;
}

QSet<QString> Library::importedAddresses(const QList<QUrl>& addresses, ModelContext* store)
{
    // Addresses are compared through their key() strings, and the same strings are returned.
    QSet<QString> wanted;
    for (const QUrl& a : addresses)
        wanted.insert(key(a));
    QSet<QString> held;
    ModelContext* context = storeFor(store);
    // An empty input or a missing store gives an empty set without fetching anything.
    if (!context || wanted.isEmpty())
        return held;
    auto records = context->fetch<Wallpaper>();
    if (!records.ok())
        return held;
    // Every fetched record is scanned and none is skipped for being marked deleted; records
    // without a sourceURL are passed over.
    for (const Wallpaper* w : records.value())
        if (const auto source = w->sourceURL(); source && wanted.contains(key(*source)))
            held.insert(key(*source));
    return held;
}

WallpaperProject Library::marketProject(const MarketItem& item, bool isVideo, const LayerTransform& mediaTransform)
{
    // The transform reaches only video layers; images always get the identity transform.
    WallpaperProject p = WallpaperProjects::oneLayerProject(item.title, item.assetURL, isVideo,
                                                            isVideo ? mediaTransform : LayerTransform::identity());
    // An overlay made only of whitespace adds no layer.
    if (!item.htmlOverlay.trimmed().isEmpty()) {
        EditorLayer::Web web;
        web.id = QUuid::createUuid();
        web.html = item.htmlOverlay;
        web.transform = LayerTransform::identity();
        web.properties = webLayerProperties();
        p.layers.append(EditorLayer(web));
    }
    return p;
}

WallpaperProject Library::pointedAtLocalCopy(const WallpaperProject& original, bool isVideo, const QUrl& localFile)
{
    // The copy gets a new id, and its media layers are repointed: video layers when isVideo, image
    // layers otherwise. Web layers and layers of the other kind keep their addresses.
    WallpaperProject p = original;
    p.id = QUuid::createUuid();
    for (EditorLayer& layer : p.layers) {
        if (auto* video = layer.as<EditorLayer::Video>(); video && isVideo)
            video->url = localFile;
        else if (auto* image = layer.as<EditorLayer::Image>(); image && !isVideo)
            image->url = localFile;
    }
    return p;
}

// MARK: - Downloads

void Library::fetch(const QUuid& id, const QUrl& url, bool isVideo, qint64 limit, std::function<void(double)> progress,
                    std::function<void(Result<Arrived>)> done, std::function<bool(const QUrl&)> redirectAllowed,
                    std::function<bool(const QUrl&)> localAddressAllowed)
{
    // When the folder cannot be found, done still gets the error, but from the event loop, so that
    // too arrives after fetch has returned.
    const auto folder = LibraryFiles::managedWallpapersDirectory();
    if (!folder.ok()) {
        QTimer::singleShot(0, this, [done, e = folder.error()] { done(e); });
        return;
    }
    // The file is named "<ID>.<ext>" after the record id, so downloads for different records never
    // share a name.
    const QString destination =
        folder.value() + QLatin1Char('/') + uuidText(id) + QLatin1Char('.') + LibraryFiles::remoteFileExtension(url);
    // The callbacks can outlive the library: the caller's progress still runs, while the signal is
    // emitted only if the library still exists.
    QPointer<Library> self(this);
    auto onProgress = [self, id, progress](double fraction) {
        if (progress)
            progress(fraction);
        if (self)
            Q_EMIT self->importProgress(id, fraction);
    };
    // Runs once the download ends. A failed download goes straight to done; a finished file is
    // checked and previewed on a worker.
    auto checked = [self, isVideo, folder = folder.value(), done](Result<QString> result) {
        if (!result.ok())
            return done(result.error());
        const QString path = result.value();
        // Checked and previewed on a worker: the window never waits for a decoder.
        struct Checked {
            Arrived arrived;
            std::optional<Error> error;
        };
        auto work = QtConcurrent::run([path, isVideo, folder] {
            Checked out;
            const Result<MediaImport::MediaLook> look = MediaImport::lookAtMedia(path, isVideo);
            if (!look.ok()) {
                QFile::remove(path); // what came is no usable media: nothing of it stays
                out.error = look.error();
                return out;
            }
            // The size is the byte count on disk, and pixels is the decoded size from lookAtMedia.
            out.arrived = Arrived{path, QFileInfo(path).size(), look->size, {}};
            // Without a decoded preview frame the file itself serves as the preview. Otherwise the
            // frame is written as a PNG beside it, and if that write fails, preview stays empty
            // and the callers skip it.
            if (look->preview.isNull())
                out.arrived.preview = path;
            else if (const QString preview = LibraryFiles::previewLocation(folder, path); ImageImport::writePreviewPng(look->preview, preview))
                out.arrived.preview = preview;
            return out;
        });
        // The result is delivered on the library's thread, or on the application's when the
        // library is gone, so done never runs on the worker.
        work.then(self ? static_cast<QObject*>(self.data()) : qApp, [done](Checked c) {
            if (c.error)
                done(*c.error);
            else
                done(c.arrived);
        });
    };
    // The limit and both address rules are passed on unchanged; the callers here pass either the
    // marketplace service's rules or only a local-address rule.
    FileDownload::start(url, destination, onProgress, checked, FileDownload::defaultIdleTimeoutMs(), limit, std::move(redirectAllowed),
                        std::move(localAddressAllowed));
}

void Library::finishRunning(const QUrl& address, bool ok, const QString& error)
{
    // take removes the entry before any callback runs, so a waiter that starts a new import of the
    // same address begins a fresh run instead of joining this finished one. Waiters with an item
    // id also post marketImportDone.
    const QList<Waiter> waiters = m_running.take(key(address));
    for (const Waiter& w : waiters) {
        if (w.itemId)
            NotificationCenter::defaultCenter().post(NotificationNames::marketImportDone, MarketImportDone::userInfo(*w.itemId, ok));
        if (w.done)
            w.done(ok, error);
    }
}

// MARK: - Saving

void Library::commit(Pending pending)
{
    // Records queued in one event-loop pass are saved together: only the first commit schedules
    // commitPending, and later ones just append. For example, three commits before the timer fires
    // give one commitPending with three records.
    m_pending.append(std::move(pending));
    if (m_commitScheduled)
        return;
    m_commitScheduled = true;
    QTimer::singleShot(0, this, [this] { commitPending(); });
}

namespace {
// Writes new records through a connection of its own to the store's file, on a thread of its own,
// so the window never waits for the file. One connection, kept while the file stays the same.
class StoreWriter : public QObject {
public:
    static StoreWriter& shared()
    {
        static StoreWriter* writer = nullptr;
        if (!writer) {
            auto* thread = new QThread;
            thread->setObjectName(QStringLiteral("LibraryStoreWriter"));
            thread->start();
            // moveToThread makes the queued calls below run write() on the writer's own thread.
            writer = new StoreWriter;
            writer->moveToThread(thread);
            // Stopped before the application object goes, so that no write runs while the
            // process tears down; a later application starts a new one.
            qAddPostRoutine([] {
                QThread* t = writer->thread();
                t->quit();
                t->wait();
                delete writer;
                delete t;
                writer = nullptr;
            });
        }
        return *writer;
    }
    // Whether records of `store` can be written here: the library's own store, on a file.
    static bool canWrite(const ModelContext* store)
    {
        // The store must be the manager's context and its identifier a regular file; an in-memory
        // store fails this and is saved on the main thread instead.
        return store && store == WallpaperManager::shared().modelContext() && QFileInfo(store->storeIdentifier()).isFile();
    }
    // On the writer's thread: inserts the records (already moved to it) and saves them at once.
    Result<void> write(const QString& path, const QList<Wallpaper*>& records)
    {
        struct stat now {};
        const bool known = ::stat(QFile::encodeName(path).constData(), &now) == 0;
        // The connection is reopened when there is none, when the path changed, when stat fails,
        // or when the file now has another inode or device. For example, a store file deleted and
        // recreated at the same path gets a new inode, so the old connection is dropped.
        if (!m_container || m_path != path || !known || now.st_ino != m_file.st_ino || now.st_dev != m_file.st_dev) {
            // Reset first, so the old connection closes before a new one opens; if creating fails,
            // m_container stays empty and the next write tries again.
            m_container.reset();
            ModelConfiguration c = WallpaperData::configuration();
            c.filePath = path;
            auto made = ModelContainer::create(c.schema, {c});
            if (!made.ok())
                return made.error();
            m_container = std::move(made.value());
            m_path = path;
            m_file = now;
        }
        ModelContext& context = m_container->mainContext();
        for (Wallpaper* w : records)
            context.insert(w);
        Result<void> saved = context.save();
        // The records were never saved, so they are taken out of the context, and a later save
        // through this connection does not write them.
        if (!saved.ok())
            for (Wallpaper* w : records)
                context.remove(w);
        return saved;
    }

private:
    std::unique_ptr<ModelContainer> m_container;
    QString m_path;
    struct stat m_file {};
};
}

void Library::commitPending()
{
    // Cleared first, so a commit made from a callback during this pass schedules a new pass
    // instead of being lost.
    m_commitScheduled = false;
    // The queue is taken and left empty, so commits that arrive while this batch saves go into the
    // next pass.
    const QList<Pending> batch = std::exchange(m_pending, {});
    // One transaction per store for everything that arrived in this pass.
    QHash<ModelContext*, QList<Pending>> byStore;
    // Grouped by the store pointer; a store that was destroyed shows up as null through its
    // QPointer and forms its own group.
    for (const Pending& p : batch)
        byStore[p.store.data()].append(p);
    for (auto it = byStore.begin(); it != byStore.end(); ++it) {
        ModelContext* store = it.key();
        const QList<Pending> group = it.value();
        if (StoreWriter::canWrite(store)) {
            QList<Wallpaper*> records;
            for (const Pending& p : group) {
                // Moved while still on the main thread, since Qt lets only an object's current
                // thread move it; from here only the writer touches these records.
                p.record->moveToThread(StoreWriter::shared().thread());
                records.append(p.record);
            }
            QPointer<Library> self(this);
            QPointer<ModelContext> storeGuard(store);
            // Two queued hops: the write runs on the writer's thread, then its result returns to
            // the application's thread, where didSave and finishSaved run. The store path is read
            // now, while the store is certainly alive.
            QMetaObject::invokeMethod(&StoreWriter::shared(), [self, storeGuard, group, records, path = store->storeIdentifier()] {
                const Result<void> saved = StoreWriter::shared().write(path, records);
                QMetaObject::invokeMethod(qApp, [self, storeGuard, group, saved] {
                    // The rows came through the writer's connection: the main context reads them at
                    // its next fetch, and its views refresh as after a save of its own.
                    if (saved.ok() && storeGuard)
                        Q_EMIT storeGuard->didSave();
                    if (self)
                        self->finishSaved(group, saved);
                }, Qt::QueuedConnection);
            }, Qt::QueuedConnection);
            continue;
        }
        // A store without a file of its own (in memory) or that refuses saving: saved here.
        Result<void> saved = store ? Result<void>() : Result<void>(Error{QStringLiteral("Library"), 2, QStringLiteral("no library store")});
        if (store) {
            for (const Pending& p : group)
                store->insert(p.record);
            saved = store->save();
            if (!saved.ok())
                for (const Pending& p : group)
                    store->remove(p.record); // nothing to add twice at the next save
        } else {
            for (const Pending& p : group)
                delete p.record;
        }
        // finishSaved runs once per store group, so each group that saved announces one change.
        finishSaved(group, saved);
    }
}

void Library::finishSaved(const QList<Pending>& group, const Result<void>& saved)
{
    // On failure, each pending record's downloaded files are removed before its callback runs, so
    // a failed save leaves no unlisted files in the folder.
    for (const Pending& p : group) {
        if (!saved.ok())
            for (const QString& file : p.files)
                QFile::remove(file);
        if (p.saved)
            p.saved(saved);
    }
    if (saved.ok())
        announceChange();
}

// MARK: - Marketplace items

void Library::importMarketplaceItem(const MarketItem& item, MarketScreen screen, std::function<void(double)> progress,
                                    std::function<void(bool)> done, ModelContext* store)
{
    mlog.info("market import begin id=%ld title=%{public}s", item.id, item.title);
    mlog.info("market urls preview=%{public}s asset=%{public}s", item.previewURL.toString(QUrl::FullyEncoded),
              item.assetURL.toString(QUrl::FullyEncoded));
    const QUrl asset = item.assetURL;
    // The item id makes every end of this request also post marketImportDone; the error text is
    // dropped because done takes only success.
    Waiter waiter{item.id, [done](bool ok, const QString&) {
                      if (done)
                          done(ok);
                  }};
    // Used for requests that end before any download; the callback runs from the event loop, so
    // done never runs before this call returns.
    auto endSoon = [this, waiter](bool ok, const QString& error) {
        QTimer::singleShot(0, this, [waiter, ok, error] {
            NotificationCenter::defaultCenter().post(NotificationNames::marketImportDone, MarketImportDone::userInfo(*waiter.itemId, ok));
            if (waiter.done)
                waiter.done(ok, error);
        });
    };
    if (!canImport(item)) {
        const QString error = QStringLiteral("unsupported URL");
        mlog.error("market download local failed error=%{public}s", error);
        printLine(QStringLiteral("Import failed: ") + error);
        endSoon(false, error);
        return;
    }
    // A second request for an asset that is already downloading joins the first and gets its
    // outcome; nothing is posted for it now.
    if (auto running = m_running.find(key(asset)); running != m_running.end()) {
        // The same file is on its way: this request ends with it.
        running->append(waiter);
        return;
    }
    ModelContext* context = storeFor(store);
    // An existing, non-deleted record with this asset as its source counts as success, and nothing
    // is downloaded.
    if (holds(asset, false, context)) {
        mlog.info("market import skipped: already in the library id=%ld", item.id);
        endSoon(true, {});
        return;
    }
    // Registered only after the early checks, so requests that ended early leave no entry behind.
    m_running.insert(key(asset), {waiter});

    // A video on the discover screen is filed as Video; everything else, including videos from the
    // browser screen, is filed as Marketplace.
    const bool isVideo = WallpaperProjects::isVideoURL(asset);
    auto* record = makeWallpaper(WallpaperFields{
        .title = item.title,
        .imageURL = asset,
        .category = screen == MarketScreen::discover && isVideo ? QStringLiteral("Video") : QStringLiteral("Marketplace"),
        .tags = item.tags,
        .previewURL = item.previewURL.isEmpty() ? std::nullopt : std::optional<QUrl>(item.previewURL),
        .sourceURL = asset,
    });
    const QUuid recordId = record->id();
    const qint64 originId = item.id;
    QPointer<Library> self(this);
    QPointer<ModelContext> storeGuard(context);
    // Progress goes to the caller and out as a marketDownloadProgress notification that carries
    // both the record id and the marketplace item id.
    auto onProgress = [progress, recordId, originId](double fraction) {
        if (progress)
            progress(fraction);
        NotificationCenter::defaultCenter().post(NotificationNames::marketDownloadProgress,
                                                 {{QStringLiteral("id"), recordId},
                                                  {QStringLiteral("progress"), fraction},
                                                  {QStringLiteral("originId"), originId}});
    };
    fetch(recordId, asset, isVideo, marketplaceFileLimit, onProgress,
          [self, record, item, screen, isVideo, asset, recordId, storeGuard](Result<Arrived> arrived) {
              // The library is gone: the record, never inserted, is deleted and no waiter hears
              // anything.
              if (!self) {
                  delete record;
                  return;
              }
              // A failed download ends every waiter on this asset with the same error, after
              // importFinished.
              if (!arrived.ok()) {
                  const QString error = arrived.error().description;
                  mlog.error("market download local failed error=%{public}s", error);
                  printLine(QStringLiteral("Import failed: ") + error);
                  delete record;
                  Q_EMIT self->importFinished(recordId, false, error);
                  return self->finishRunning(asset, false, error);
              }
              const Arrived& a = arrived.value();
              const QUrl local = QUrl::fromLocalFile(a.path);
              mlog.info("market downloaded local copy=%{public}s", a.path);
              // Only browser-screen videos are scaled to fill the canvas from their decoded size;
              // discover videos keep the identity transform.
              const LayerTransform transform = isVideo && screen == MarketScreen::browser
                  ? WallpaperProjects::fillCanvasTransform(a.pixels, WallpaperProjects::canvasSize())
                  : LayerTransform::identity();
              // The project is built against the remote asset, then repointed at the local file
              // under a fresh id.
              const WallpaperProject project = pointedAtLocalCopy(marketProject(item, isVideo, transform), isVideo, local);
              record->setProjectData(encoded(project));
              record->setLocalFileURL(local);
              if (isVideo)
                  record->setGeneratedVideoURL(local);
              if (!a.preview.isEmpty())
                  record->setPreviewURL(QUrl::fromLocalFile(a.preview));
              record->setFileSizeBytes(a.size);
              mlog.info("market import set fileSizeBytes=%ld", a.size);
              record->setWidth(a.pixels.width());
              record->setHeight(a.pixels.height());
              record->setResolution(resolutionText(a.pixels));
              mlog.info(isVideo ? "market import set video resolution=%ldx%ld" : "market import set image resolution=%ldx%ld",
                        a.pixels.width(), a.pixels.height());
              // These are the files to delete if the save fails: the download, and its preview
              // unless the preview is the file itself.
              QStringList files{a.path};
              if (!a.preview.isEmpty() && a.preview != a.path)
                  files << a.preview;
              // The layer count is kept only for the log line, since the project is not captured
              // by the save callback.
              const qsizetype layers = project.layers.size();
              // Waiters hear the outcome only after the save, so success means the record is in
              // the store.
              self->commit(Pending{record, storeGuard, files, [self, recordId, asset, isVideo, layers](Result<void> saved) {
                                       if (!saved.ok()) {
                                           mlog.error("market save model failed error=%{public}s", saved.error().description);
                                           mlog.error("market post-download save failed error=%{public}s", saved.error().description);
                                       } else {
                                           mlog.info("market saved wallpaper model id=%s isVideo=%{bool}d layerCount=%ld",
                                                     uuidText(recordId), isVideo, layers);
                                           mlog.info("market post-download save complete");
                                       }
                                       if (!self)
                                           return;
                                       const QString error = saved.ok() ? QString() : saved.error().description;
                                       Q_EMIT self->importFinished(recordId, saved.ok(), error);
                                       self->finishRunning(asset, saved.ok(), error);
                                   }});
          },
          &MarketplaceService::mayFetch, &MarketplaceService::mayReachLocalNetwork);
}

// MARK: - Pictures from the web

void Library::importRemote(const QUrl& url, const RemoteMetadata& m, std::function<bool(const QUrl&)> localAddressAllowed,
                           std::function<void(bool, QString)> done, ModelContext* store)
{
    // Ends early requests from the event loop, after this call has returned.
    auto endSoon = [this, done](bool ok, const QString& error) {
        QTimer::singleShot(0, this, [done, ok, error] {
            if (done)
                done(ok, error);
        });
    };
    if (!isFetchable(url))
        return endSoon(false, QStringLiteral("Only web addresses can be imported."));
    // Joins a download of the same address that is already running; these waiters carry no item
    // id, so no marketImportDone is posted.
    if (auto running = m_running.find(key(url)); running != m_running.end()) {
        running->append(Waiter{std::nullopt, done});
        return;
    }
    ModelContext* context = storeFor(store);
    // Matched by imageURL, which is set to url below.
    if (holds(url, true, context))
        return endSoon(true, {});
    m_running.insert(key(url), {Waiter{std::nullopt, done}});

    // The scraped metadata is the starting point, but the image address is always the downloaded
    // url.
    WallpaperFields fields = m;
    fields.imageURL = url;
    auto* record = makeWallpaper(fields);
    const QUuid recordId = record->id();
    QPointer<Library> self(this);
    QPointer<ModelContext> storeGuard(context);
    // There is no progress callback and no redirect rule; only the caller's local-address rule is
    // passed.
    fetch(recordId, url, false, pictureFileLimit, {}, [self, record, url, recordId, storeGuard](Result<Arrived> arrived) {
        if (!self) {
            delete record;
            return;
        }
        if (!arrived.ok()) {
            delete record;
            Q_EMIT self->importFinished(recordId, false, arrived.error().description);
            return self->finishRunning(url, false, arrived.error().description);
        }
        const Arrived& a = arrived.value();
        record->setLocalFileURL(QUrl::fromLocalFile(a.path));
        if (!a.preview.isEmpty())
            record->setPreviewURL(QUrl::fromLocalFile(a.preview));
        // Sizes from the metadata win. If either dimension is unset, both are replaced by the
        // decoded size.
        if (!record->width() || !record->height()) {
            record->setWidth(a.pixels.width());
            record->setHeight(a.pixels.height());
        }
        // Resolution and file size are likewise filled from the download only when the metadata
        // left them unset.
        if (!record->resolution())
            record->setResolution(resolutionText(a.pixels));
        if (!record->fileSizeBytes())
            record->setFileSizeBytes(a.size);
        QStringList files{a.path};
        if (!a.preview.isEmpty() && a.preview != a.path)
            files << a.preview;
        self->commit(Pending{record, storeGuard, files, [self, recordId, url](Result<void> saved) {
                                 if (!self)
                                     return;
                                 const QString error = saved.ok() ? QString() : saved.error().description;
                                 Q_EMIT self->importFinished(recordId, saved.ok(), error);
                                 self->finishRunning(url, saved.ok(), error);
                             }});
    }, {}, std::move(localAddressAllowed));
}

std::optional<QUrl> Library::webAddress(const std::optional<QString>& text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // Strict parsing plus the fetchable check turns a relative path, a non-web scheme or malformed
    // text into nullopt, as it does absent or empty text.
    const QUrl url(*text, QUrl::StrictMode);
    return isFetchable(url) ? std::optional<QUrl>(url) : std::nullopt;
}

Library::RemoteMetadata Library::stillFacts(const WallhavenService::ScrapedWallpaper& item)
{
    RemoteMetadata m;
    // The scraped fields are copied straight across, and missing tags become an empty list; the
    // title, category and addresses are left to importStill.
    m.tags = item.tags.value_or(QStringList());
    m.resolution = item.resolution;
    m.width = item.dimensionX;
    m.height = item.dimensionY;
    m.aspectRatio = item.ratio;
    m.fileSizeBytes = item.fileSize;
    m.fileType = item.fileType;
    m.views = item.views;
    m.colors = item.colors;
    return m;
}

namespace {
QString capitalisedWords(const QString& text)
{
    // Only single spaces split the text, so runs of spaces survive as empty words: "SCI  fi"
    // becomes "Sci  Fi".
    QStringList words = text.split(QLatin1Char(' '));
    for (QString& word : words)
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}
}

void Library::importStill(const WallhavenService::ScrapedWallpaper& item, std::function<void(bool, QString)> done, ModelContext* store)
{
    const std::optional<QUrl> image = webAddress(item.imageUrl);
    // Without a usable image address, done gets false and an empty message from the event loop.
    if (!image) {
        if (done)
            QTimer::singleShot(0, this, [done] { done(false, {}); });
        return;
    }
    RemoteMetadata m = stillFacts(item);
    // A missing or empty title or category falls back to a fixed word; a given category is
    // recapitalised word by word.
    m.title = item.title && !item.title->isEmpty() ? *item.title : QStringLiteral("Static Wallpaper");
    m.category = item.category && !item.category->isEmpty() ? capitalisedWords(*item.category) : QStringLiteral("Static");
    // The first address given; left empty when it is no web address.
    m.previewURL = webAddress(item.previewLargeUrl ? item.previewLargeUrl : item.previewSmallUrl ? item.previewSmallUrl : item.imageUrl);
    // Only whether the page address is present decides: a present page address that is not a web
    // address leaves the source empty instead of falling back to the image.
    m.sourceURL = webAddress(item.url ? item.url : item.imageUrl);
    // The scraping service's local-address rule governs which addresses the download may reach.
    importRemote(*image, m, WallhavenService::shared().localAddressRule(), std::move(done), store);
}

// MARK: - Changes the user makes to a record

namespace {
Result<void> saveOrUndo(ModelContext* store, const std::function<void()>& undo)
{
    // A record with no store counts as saved without writing anything.
    if (!store)
        return {};
    // When saving fails, the failure is logged and undo puts the in-memory values back, so the
    // record matches what is stored.
    Result<void> saved = store->save();
    if (!saved.ok()) {
        AppLog::wallpaper.error("a change to the library was not saved error=%{public}s", saved.error().description);
        undo();
    }
    return saved;
}
}

Result<void> Library::renameWallpaper(Wallpaper* wallpaper, const QString& title)
{
    if (!wallpaper)
        return Error{QStringLiteral("Library"), 3, QStringLiteral("The wallpaper is no longer in the library.")};
    // The previous title is kept so it can be restored if saving fails.
    const QString before = wallpaper->title();
    wallpaper->setTitle(title);
    Result<void> saved = saveOrUndo(wallpaper->modelContext(), [&] { wallpaper->setTitle(before); });
    // A change is announced only when the new title was saved.
    if (saved.ok())
        announceChange();
    return saved;
}

Result<void> Library::renameVersion(WallpaperVersion* version, const QString& notes)
{
    if (!version)
        return Error{QStringLiteral("Library"), 3, QStringLiteral("The version is no longer in the library.")};
    const std::optional<QString> before = version->notes();
    version->setNotes(notes);
    // Unlike renameWallpaper, this announces no change after saving.
    return saveOrUndo(version->modelContext(), [&] { version->setNotes(before); });
}

Result<void> Library::addVersion(Wallpaper* wallpaper, WallpaperVersion* version, const std::optional<QUrl>& renderedVideo)
{
    // With a null wallpaper the version is deleted here, so in that case the caller must not use
    // it afterwards.
    if (!wallpaper || !version) {
        delete version;
        return Error{QStringLiteral("Library"), 3, QStringLiteral("The wallpaper is no longer in the library.")};
    }
    // Everything the change touches is read first so that a failed save can restore it.
    const QList<WallpaperVersion*> versions = wallpaper->versions();
    const std::optional<QUuid> current = wallpaper->currentVersionId();
    const std::optional<QByteArray> project = wallpaper->projectData();
    const std::optional<QUrl> video = wallpaper->generatedVideoURL();
    // The new version becomes current, and its project replaces the wallpaper's; the rendered
    // video is replaced only when one is given.
    wallpaper->appendVersion(version);
    wallpaper->setCurrentVersionId(version->id());
    wallpaper->setProjectData(version->projectData());
    if (renderedVideo)
        wallpaper->setGeneratedVideoURL(*renderedVideo);
    ModelContext* store = wallpaper->modelContext();
    return saveOrUndo(store, [&] {
        wallpaper->setVersions(versions);
        wallpaper->setCurrentVersionId(current);
        wallpaper->setProjectData(project);
        wallpaper->setGeneratedVideoURL(video);
        store->remove(version); // never saved: not written by a later save either
    });
}

Result<void> Library::removeVersion(Wallpaper* wallpaper, const QUuid& versionId)
{
    if (!wallpaper)
        return Error{QStringLiteral("Library"), 3, QStringLiteral("The wallpaper is no longer in the library.")};
    QList<WallpaperVersion*> versions = wallpaper->versions();
    const auto it = std::find_if(versions.begin(), versions.end(), [&](WallpaperVersion* v) { return v->id() == versionId; });
    if (it == versions.end())
        return Error{QStringLiteral("Library"), 3, QStringLiteral("The version is no longer in the library.")};
    WallpaperVersion* removed = *it;
    // The old list and current id are kept so a failed save can restore them.
    const QList<WallpaperVersion*> before = versions;
    const std::optional<QUuid> currentBefore = wallpaper->currentVersionId();
    versions.erase(it);
    wallpaper->setVersions(versions);
    // When the removed version was current, the last remaining version takes its place, or none if
    // it was the only one. For example, with versions A, B and C and B current, removing B leaves
    // A and C with C current.
    if (currentBefore == removed->id())
        wallpaper->setCurrentVersionId(versions.isEmpty() ? std::nullopt : std::optional<QUuid>(versions.last()->id()));
    Result<void> saved = saveOrUndo(wallpaper->modelContext(), [&] {
        wallpaper->setVersions(before);
        wallpaper->setCurrentVersionId(currentBefore);
    });
    if (saved.ok())
        removed->cleanupRenderedVideo(); // the file goes only once the store no longer needs it
    return saved;
}

// MARK: - Local copies of library records

void Library::fetchLocalCopy(Wallpaper* record, std::function<void(double)> progress, std::function<void(Result<QUrl>)> done)
{
    auto endSoon = [this, done](Result<QUrl> result) {
        QTimer::singleShot(0, this, [done, result] {
            if (done)
                done(result);
        });
    };
    if (!record)
        return endSoon(Error{QStringLiteral("Library"), 3, QStringLiteral("The wallpaper is no longer in the library.")});
    // A local file that still exists is returned at once, with progress reported as complete.
    if (const auto local = record->localFileURL(); local && local->isLocalFile() && QFileInfo(local->toLocalFile()).isFile()) {
        if (progress)
            progress(1.0);
        return endSoon(*local);
    }
    const QUrl remote = record->imageURL();
    // The copy is always downloaded from imageURL, so that address must be a web address.
    if (!isFetchable(remote))
        return endSoon(Error{QStringLiteral("Library"), 4, QStringLiteral("Only web addresses can be downloaded.")});
    const QUuid id = record->id();
    // Requests for the same record share one download; each waiter gets every later progress step
    // and the single result.
    if (auto running = m_copies.find(id); running != m_copies.end()) {
        running->append(CopyWaiter{std::move(progress), std::move(done)});
        return;
    }
    m_copies.insert(id, {CopyWaiter{std::move(progress), std::move(done)}});

    const bool isVideo = WallpaperProjects::isVideoURL(remote);
    QPointer<Library> self(this);
    QPointer<Wallpaper> guard(record);
    // The waiter list is read on each step, so waiters who join midway receive the remaining
    // steps.
    auto onProgress = [self, id](double fraction) {
        if (!self)
            return;
        for (const CopyWaiter& w : self->m_copies.value(id))
            if (w.progress)
                w.progress(fraction);
    };
    // take empties the entry before the callbacks run, so a callback that asks again starts a new
    // download.
    auto finish = [self, id](const Result<QUrl>& result) {
        if (!self)
            return;
        for (const CopyWaiter& w : self->m_copies.take(id))
            if (w.done)
                w.done(result);
    };
    fetch(id, remote, isVideo, marketplaceFileLimit, onProgress, [guard, isVideo, remote, finish](Result<Arrived> arrived) {
        if (!arrived.ok()) {
            mlog.error("local copy of %{public}s failed error=%{public}s", remote.toString(QUrl::FullyEncoded), arrived.error().description);
            return finish(arrived.error());
        }
        const Arrived& a = arrived.value();
        QStringList files{a.path};
        if (!a.preview.isEmpty() && a.preview != a.path)
            files << a.preview;
        auto discard = [&files] {
            for (const QString& file : std::as_const(files))
                QFile::remove(file);
        };
        ModelContext* store = guard ? guard->modelContext() : nullptr;
        // The record may have been removed or lost its store while downloading; then the
        // downloaded files are deleted and the request fails.
        if (!guard || guard->isDeleted() || !store) {
            discard();
            return finish(Error{QStringLiteral("Library"), 3, QStringLiteral("The wallpaper is no longer in the library.")});
        }
        const QUrl local = QUrl::fromLocalFile(a.path);
        const std::optional<QUrl> oldCopy = guard->localFileURL();
        const std::optional<QUrl> oldVideo = guard->generatedVideoURL();
        const std::optional<QUrl> oldPreview = guard->previewURL();
        guard->setLocalFileURL(local);
        if (isVideo)
            guard->setGeneratedVideoURL(local);
        // A preview that already exists as a local file is kept and the new one is deleted, so the
        // last file drops out of the cleanup list. Otherwise the downloaded preview replaces the
        // old one.
        const bool hasLocalPreview = oldPreview && oldPreview->isLocalFile() && QFileInfo(oldPreview->toLocalFile()).isFile();
        if (!hasLocalPreview && !a.preview.isEmpty()) {
            guard->setPreviewURL(QUrl::fromLocalFile(a.preview));
        } else if (files.size() > 1) {
            QFile::remove(a.preview); // the record keeps the preview it has
            files.removeLast();
        }
        // If the store will not save, all three addresses go back to their old values and the
        // downloaded files are removed.
        if (const Result<void> saved = store->save(); !saved.ok()) {
            guard->setLocalFileURL(oldCopy);
            guard->setGeneratedVideoURL(oldVideo);
            guard->setPreviewURL(oldPreview);
            discard();
            mlog.error("local copy of %{public}s not recorded error=%{public}s", remote.toString(QUrl::FullyEncoded), saved.error().description);
            return finish(saved.error());
        }
        mlog.info("local copy of %{public}s kept at %{public}s", remote.toString(QUrl::FullyEncoded), a.path);
        finish(local);
    }, &MarketplaceService::mayFetch, &MarketplaceService::mayReachLocalNetwork);
}

void Library::fetchPicture(const QUrl& url, std::function<void(Result<QString>)> done)
{
    // Downloads a picture for use outside the library: no record is made, the id is fresh on each
    // call, and done gets the path of the kept file.
    if (!isFetchable(url)) {
        QTimer::singleShot(0, this, [done] {
            if (done)
                done(Error{QStringLiteral("Library"), 4, QStringLiteral("Only web addresses can be downloaded.")});
        });
        return;
    }
    fetch(QUuid::createUuid(), url, false, pictureFileLimit, {}, [done](Result<Arrived> arrived) {
        if (arrived.ok() && !arrived->preview.isEmpty() && arrived->preview != arrived->path)
            QFile::remove(arrived->preview); // the desktop shows the picture itself
        if (done)
            done(arrived.ok() ? Result<QString>(arrived->path) : Result<QString>(arrived.error()));
    }, &MarketplaceService::mayFetch, &MarketplaceService::mayReachLocalNetwork);
}

// MARK: - Files of this computer

namespace {
// Every failure in local file work is reported under the same domain and code.
Error fileProblem(const QString& description) { return Error{QStringLiteral("Library"), 5, description}; }

// Writes a file into `folder` as `filename` through `write` (given the name to write, a temporary
// one in `folder`; it returns the reason in words when it fails); when that name is taken, as
// "name-2.ext", "name-3.ext", … Written under the temporary name, then renamed.
Result<QString> writeIntoFolder(const QString& folder, const QString& filename,
                                const std::function<std::optional<QString>(const QString& partial)>& write)
{
    const QFileInfo name(filename);
    const QString base = name.completeBaseName();
    // A name without a dot gets no suffix, so "notes" collides into "notes-2".
    const QString suffix = filename.contains(QLatin1Char('.')) ? QStringLiteral(".") + name.suffix() : QString();
    QDir dir(folder);
    QString target = dir.filePath(filename);
    // Symbolic links count as taken even when broken, because exists() follows links and reads a
    // dangling link as absent. For example, with photo.png and photo-2.png present, the target is
    // photo-3.png.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = dir.filePath(QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix));
    // The temporary name is unique per call, so two writes aiming at the same target never share a
    // partial file.
    const QString partial = target + QStringLiteral(".part-") + LibraryFiles::newUuidText();
    if (const std::optional<QString> failure = write(partial)) {
        QFile::remove(partial);
        return fileProblem(*failure);
    }
    // QFile::rename does not overwrite, so if another file took the target after the name was
    // chosen, the copy fails and the partial file is removed.
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return fileProblem(QStringLiteral("The file could not be copied."));
    }
    return target;
}

// An open file, closed when this goes.
struct OpenFile {
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
}

Result<Library::CopiedFile> Library::copyIn(const QString& source, bool isVideo)
{
    const auto folder = LibraryFiles::managedWallpapersDirectory();
    if (!folder.ok())
        return folder.error();
    // Opened once, and only a regular file: a named pipe would hold the copy (and the program's
    // end) until a writer came. The copy and the conversion read this descriptor, never the name
    // again, so a file swapped for a pipe after the check is never opened.
    const Result<int> opened = openRegularFile(source);
    // The EINVAL error, which names the path, is passed through; a missing file or folder on the
    // path reads as gone, and every other failure reads as a copy failure.
    if (!opened.ok()) {
        const int e = opened.error().code;
        if (e == EINVAL)
            return opened.error(); // "Not a regular file: <path>"
        return fileProblem(e == ENOENT || e == ENOTDIR ? QStringLiteral("The file is no longer there.")
                                                       : QStringLiteral("The file could not be copied."));
    }
    // From here on the descriptor is owned, so every return below closes it.
    const OpenFile input{opened.value()};
    const QFileInfo info(source);
    // A picture the library keeps only as PNG (HEIC, HEIF, AVIF, WebP) is converted, as the
    // converting import does, and named like the source with ".png".
    const QString extension = info.suffix().toLower();
    const bool convert = !isVideo && ImageImport::isConvertedToPng(extension);
    // Videos get a fresh name, "video_<uuid>.<suffix>", keeping the suffix as written. Converted
    // pictures keep the base name with ".png", so "Beach.HEIC" becomes "Beach.png". Other pictures
    // keep their whole file name.
    const QString filename = isVideo ? QStringLiteral("video_") + LibraryFiles::newUuidText() + QStringLiteral(".") + info.suffix()
        : convert                    ? info.completeBaseName() + QStringLiteral(".png")
                                     : info.fileName();
    // The copy has the source's permission bits less the umask from its creation: a private file
    // is private in the library from the first moment.
    const auto copy = writeIntoFolder(folder.value(), filename, [&](const QString& partial) -> std::optional<QString> {
        const QString copyFailed = QStringLiteral("The file could not be copied.");
        if (!convert)
            return copyFileContents(input.fd, partial).ok() ? std::nullopt : std::optional<QString>(copyFailed);
        // An unsupported format gets its own message; other conversion failures read as a copy
        // failure.
        if (const auto failure = ImageImport::convertToPng(input.fd, extension, partial))
            return *failure == ImageImport::ConvertFailure::Unsupported ? QStringLiteral("The file is not an image this app can read.")
                                                                         : copyFailed;
        return std::nullopt;
    });
    if (!copy.ok())
        return copy.error();
    // What is checked is the copy the library keeps, not a file that may change after the check.
    const Result<MediaImport::MediaLook> look = MediaImport::lookAtMedia(copy.value(), isVideo);
    // A copy that is not readable media is removed, so a failed import leaves nothing in the
    // folder.
    if (!look.ok()) {
        QFile::remove(copy.value());
        return look.error();
    }
    // The title is the source's base name; the video size is kept only for videos, which need it
    // for the fill transform.
    CopiedFile file{info.completeBaseName(), copy.value(), isVideo, isVideo ? look->size : QSize(), {}};
    if (isVideo) {
        // Made here so that the library adopts it instead of decoding on the main thread.
        const QString preview = LibraryFiles::previewLocation(folder.value(), copy.value());
        // If writing the preview fails, the file is returned with an empty preview.
        if (ImageImport::writePreviewPng(look->preview, preview, copyPermissions(input.fd)))
            file.preview = preview;
    }
    return file;
}

void Library::importLocalFile(const QUrl& file, bool isVideo, std::function<void(Result<Wallpaper*>)> done)
{
    QPointer<Library> self(this);
    // The copy and its checks run on a pool thread; the record is added back on the application's
    // thread.
    QThreadPool::globalInstance()->start([self, file, isVideo, done] {
        const Result<CopiedFile> copied = file.isLocalFile()
            ? copyIn(file.toLocalFile(), isVideo)
            : Result<CopiedFile>(fileProblem(QStringLiteral("Only files on this computer can be imported.")));
        QMetaObject::invokeMethod(qApp, [self, copied, done] {
            // If the library is gone, the copied files are removed and done is not called.
            if (!self) {
                if (copied.ok()) {
                    QFile::remove(copied->copy);
                    QFile::remove(copied->preview);
                }
                return;
            }
            const Result<Wallpaper*> added = copied.ok() ? self->addCopiedFile(copied.value()) : Result<Wallpaper*>(copied.error());
            if (done)
                done(added);
        }, Qt::QueuedConnection);
    });
}

Result<Wallpaper*> Library::addCopiedFile(const CopiedFile& file)
{
    ModelContext* context = WallpaperManager::shared().modelContext();
    // Without an open library the copied files are removed, so they do not stay in the folder
    // unlisted.
    if (!context) {
        QFile::remove(file.copy);
        if (!file.preview.isEmpty())
            QFile::remove(file.preview);
        return Error{QStringLiteral("Library"), 2, QStringLiteral("The library is not open.")};
    }
    const QUrl copy = QUrl::fromLocalFile(file.copy);
    std::optional<QByteArray> projectData;
    // Videos get a one-layer project filled to the canvas; pictures get no project data.
    if (file.isVideo) {
        const LayerTransform fill = WallpaperProjects::fillCanvasTransform(file.videoSize, WallpaperProjects::canvasSize());
        projectData = encoded(WallpaperProjects::oneLayerProject(file.title, copy, true, fill));
    }
    // A video's frame is its preview from the start: the library keeps a preview it finds in
    // its folder, and a copy of a kind it does not count as video would otherwise stay one.
    auto* w = makeWallpaper(WallpaperFields{
        .title = file.title,
        .imageURL = copy,
        .category = file.isVideo ? QStringLiteral("Video") : QStringLiteral("Static"),
        .tags = {QStringLiteral("imported")},
        .previewURL = file.preview.isEmpty() ? copy : QUrl::fromLocalFile(file.preview),
        .sourceURL = copy,
        .projectData = projectData,
    });
    // Saved at once rather than through commit, so the returned record is already stored; on
    // failure it is taken out again and its files are removed.
    context->insert(w);
    if (const auto saved = context->save(); !saved.ok()) {
        context->remove(w);
        QFile::remove(file.copy);
        if (!file.preview.isEmpty())
            QFile::remove(file.preview);
        return saved.error();
    }
    (void)WallpaperManager::shared().ensureLocalPreview(w);
    announceChange();
    Q_EMIT importFinished(w->id(), true, {});
    return w;
}

void Library::importMediaFile(const QUrl& file, bool asImage, std::function<void(Result<Wallpaper*>)> done)
{
    QPointer<Library> self(this);
    // On success, this does the same follow-up as addCopiedFile, a local preview, the change and
    // importFinished, for media imported through the manager.
    auto finished = [self, done](Result<Wallpaper*> result) {
        if (result.ok()) {
            (void)WallpaperManager::shared().ensureLocalPreview(result.value());
            // The change is announced only while the library exists; done runs in either case.
            if (self) {
                self->announceChange();
                Q_EMIT self->importFinished(result.value()->id(), true, {});
            }
        }
        if (done)
            done(result);
    };
    // The manager's image or video import is chosen by asImage; both report back through finished.
    if (asImage)
        WallpaperManager::shared().importImage(file, finished);
    else
        WallpaperManager::shared().importVideo(file, finished);
}
