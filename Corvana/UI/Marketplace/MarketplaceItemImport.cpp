/*
 * Imports one marketplace item into the library. `start` logs the item's addresses. For an http(s)
 * video, it first reads the remote video's size on a worker thread to build a fill-canvas
 * transform, then hands over to `continueWith`. `continueWith` builds the project, inserts a
 * Wallpaper record into the library's model context, saves it and asks the wallpaper manager for a
 * local copy. A successful download rewrites the record's project onto the local file. The
 * non-http case and both outcomes of the download callback all end in `finish`, which saves, posts
 * the notifications and calls `done`.
 */
#include "MarketplaceItemImport.h"

#include "MarketplaceBrowserModel.h"
#include "Models/Wallpaper.h"
#include "Platform/Media/RemoteMediaProbe.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/FileDownload.h"
#include "Services/WallpaperManager.h"
#include "UI/Home/EditorWindowOpening.h"
#include "Utilities/AppLog.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

namespace MarketplaceItemImport {
namespace {

const auto& mlog = AppLog::market;

bool isHttp(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Upper-case id without braces, the form written to the log.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

LayerProperties layerProperties(const QString& name)
{
    LayerProperties p;
    p.blendMode = BlendMode::normal;
    p.isVisible = true;
    p.isLocked = false;
    p.name = name;
    p.zIndex = 0;
    p.perfectLoop.enabled = false;
    p.perfectLoop.crossfadeDuration = 1.0;
    return p;
}

// The project's encoded bytes, or nullopt when encoding fails, so a failed encode is passed on
// instead of stopping the import.
std::optional<QByteArray> encoded(const WallpaperProject& project)
{
    auto data = project.encode();
    return data.ok() ? std::optional<QByteArray>(data.value()) : std::nullopt;
}

// Everything after the fill-canvas transform is known; main thread.
void continueWith(const MarketplaceModels::Wallpaper& item, bool isVideo, const LayerTransform& transform,
                  std::function<void(double)> progress, std::function<void()> done)
{
    auto& center = NotificationCenter::defaultCenter();
    const WallpaperProject first = project(item, isVideo, transform);
    ModelContext* context = WallpaperManager::shared().modelContext();

    // The preview address is optional and absent when the item has none. The asset address is
    // given twice. The only other filled argument is the encoded first project, which still points
    // at the remote asset.
    auto* record = new Wallpaper(item.title, item.assetURL, QStringLiteral("Marketplace"), item.tags,
                                 item.previewURL.isEmpty() ? std::nullopt : std::optional<QUrl>(item.previewURL),
                                 std::optional<QUrl>(item.assetURL), std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, encoded(first), {}, std::nullopt);
    QPointer<Wallpaper> wallpaper(record);
    // Without a model context the record is inserted nowhere; finish then deletes it through
    // ownsRecord.
    if (context) {
        context->insert(record);
        if (auto saved = context->save(); !saved.ok())
            mlog.error("market save model failed error=%{public}s", saved.error().description);
        else
            mlog.info("market saved wallpaper model id=%s isVideo=%{bool}d layerCount=%ld", uuidText(record->id()), isVideo,
                      first.layers.size());
    } else {
        mlog.error("market save model failed error=%{public}s", QStringLiteral("no library store"));
    }
    // Posted before the download starts, so listeners see the new record while its copy is still
    // downloading.
    center.post(QStringLiteral("wallpapersChanged"));

    // Plain copies for the callbacks below, since `item` is a reference that need not outlive this
    // call.
    const qint64 originId = item.id;
    const QUuid recordId = record->id();
    const QString title = item.title;
    // finish saves again, which persists the project data the download callback set. It deletes
    // the record only when no context took it; ownsRecord is null whenever a context existed, so
    // the delete is a no-op then. It posts both notifications before calling done.
    auto finish = [wallpaper, originId, done, ownsRecord = context == nullptr ? record : nullptr]() {
        if (ModelContext* ctx = WallpaperManager::shared().modelContext()) {
            if (auto saved = ctx->save(); !saved.ok())
                mlog.error("market post-download save failed error=%{public}s", saved.error().description);
            else
                mlog.info("market post-download save complete");
        }
        delete ownsRecord;
        auto& nc = NotificationCenter::defaultCenter();
        nc.post(QStringLiteral("wallpapersChanged"));
        nc.post(QStringLiteral("marketImportDone"), {{QStringLiteral("id"), originId}});
        if (done)
            done();
    };

    if (!isHttp(item.assetURL)) {
        // The client blanks every address that is not http(s): there is nothing to download.
        mlog.error("market download local failed error=%{public}s", QStringLiteral("unsupported URL"));
        // Queued on the application object, so done runs from the event loop after continueWith
        // has returned rather than inside it.
        QMetaObject::invokeMethod(qApp, finish, Qt::QueuedConnection);
        return;
    }
    // Forwards each fraction to the caller and posts marketDownloadProgress with the record id and
    // the item id. The post is queued onto qApp, so it runs on the main thread whichever thread
    // reports progress.
    auto onProgress = [progress, recordId, originId](double fraction) {
        if (progress)
            progress(fraction);
        QMetaObject::invokeMethod(
            qApp,
            [recordId, originId, fraction] {
                NotificationCenter::defaultCenter().post(
                    QStringLiteral("marketDownloadProgress"),
                    {{QStringLiteral("id"), recordId}, {QStringLiteral("progress"), fraction}, {QStringLiteral("originId"), originId}});
            },
            Qt::QueuedConnection);
    };
    // On failure only finish runs, leaving the project on the remote address. On success the
    // project is rewritten onto the local file, provided the record still exists.
    WallpaperManager::shared().downloadLocalCopy(
        record, onProgress, [wallpaper, first, isVideo, title, finish](Result<QUrl> result) {
            if (!result.ok()) {
                mlog.error("market download local failed error=%{public}s", result.error().description);
                return finish();
            }
            mlog.info("market downloaded local copy=%{public}s", result.value().toLocalFile());
            if (wallpaper) {
                // Rebuilt from `first`, the project made before the download, so each success
                // gives layers on the local file and a fresh project id.
                wallpaper->setProjectData(encoded(pointedAtLocalCopy(first, isVideo, result.value(), title)));
                (void)WallpaperManager::shared().ensureLocalPreview(wallpaper);
            }
            finish();
        });
}

}

// The web layer gets a fresh id on every call and keeps the overlay text untrimmed; only the
// emptiness test trims it.
WallpaperProject project(const MarketplaceModels::Wallpaper& item, bool isVideo, const LayerTransform& mediaTransform)
{
    WallpaperProject p = EditorWindowOpening::oneLayerProject(item.title, item.assetURL, isVideo,
                                                              isVideo ? mediaTransform : LayerTransform::identity());
    if (!item.htmlOverlay.trimmed().isEmpty()) {
        EditorLayer::Web web;
        web.id = QUuid::createUuid();
        web.html = item.htmlOverlay;
        web.transform = LayerTransform::identity();
        web.properties = layerProperties(QStringLiteral("Web"));
        p.layers.append(EditorLayer(web));
    }
    return p;
}

// Besides the new id, this resets the title, the duration to 10 s, the mappings and the perfect
// loop. Only layers of the item's kind are repointed, so a web layer keeps its html and an image
// layer in a video project keeps its address.
WallpaperProject pointedAtLocalCopy(const WallpaperProject& original, bool isVideo, const QUrl& localFile, const QString& title)
{
    WallpaperProject p = original;
    p.id = QUuid::createUuid();
    p.title = title;
    p.duration = 10.0;
    p.mappings.clear();
    p.perfectLoop.enabled = false;
    p.perfectLoop.crossfadeDuration = 1.0;
    for (EditorLayer& layer : p.layers) {
        if (isVideo) {
            if (auto* video = layer.as<EditorLayer::Video>())
                video->url = localFile;
        } else if (auto* image = layer.as<EditorLayer::Image>()) {
            image->url = localFile;
        }
    }
    return p;
}

// Images and non-http assets go straight to continueWith with the identity transform; only an
// http(s) video needs the size probe.
void start(const MarketplaceModels::Wallpaper& item, std::function<void(double)> progress, std::function<void()> done)
{
    mlog.info("market import begin id=%ld title=%{public}s", item.id, item.title);
    mlog.info("market urls preview=%{public}s asset=%{public}s", item.previewURL.toString(QUrl::FullyEncoded),
              item.assetURL.toString(QUrl::FullyEncoded));
    const bool isVideo = MarketplaceBrowserModel::isVideoURL(item.assetURL);
    if (!isVideo || !isHttp(item.assetURL)) {
        continueWith(item, isVideo, LayerTransform::identity(), std::move(progress), std::move(done));
        return;
    }
    // The fill-canvas transform needs the remote video's size: read its header on a worker, so
    // the window stays responsive, before the download starts.
    const QSize canvas = EditorWindowOpening::canvasSize();
    // Parented to qApp so it lives until finished; the slot deletes it with deleteLater once the
    // result has been read.
    auto* watcher = new QFutureWatcher<Result<QSize>>(qApp);
    QObject::connect(watcher, &QFutureWatcher<Result<QSize>>::finished, qApp,
                     [watcher, item, canvas, progress = std::move(progress), done = std::move(done)] {
                         const Result<QSize> size = watcher->result();
                         watcher->deleteLater();
                         // A failed probe falls back to the identity transform instead of stopping
                         // the import.
                         const LayerTransform transform = size.ok()
                             ? EditorWindowOpening::fillCanvasTransform(size.value(), canvas)
                             : LayerTransform::identity();
                         continueWith(item, true, transform, progress, done);
                     });
    const QUrl asset = item.assetURL;
    // The future is set only after finished is connected, so the signal cannot be missed.
    watcher->setFuture(QtConcurrent::run([asset] { return RemoteMediaProbe::videoSize(asset); }));
}

}
