/*
 * Decides where a card's thumbnail comes from and whether the wallpaper's preview must be made
 * again, and runs the loads that follow. appear first asks the shared ThumbnailCache for the
 * effective preview. An empty answer retries once if the preview moved meanwhile; otherwise it
 * tries a direct web fetch as the fallback. regeneratePreviewIfNeeded keeps one live preview job
 * per card, tagged with an id that disappear or a newer job makes stale. A successful job bumps
 * refreshCount and loads the thumbnail again. Completion callbacks check a QPointer first, and
 * fallback callbacks also check the URL they were started for.
 */
#include "UI/Home/WallpaperCardModel.h"

#include "Models/Wallpaper.h"
#include "Platform/Workspace.h"
#include "Services/WallpaperManager.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"
#include "Services/WallpaperProjects.h"
#include "Utilities/ThumbnailCache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace {
bool isVideo(const QUrl& url) { return WallpaperProjects::isVideoURL(url); }
bool fileExists(const QUrl& url) { return url.isLocalFile() && QFileInfo::exists(url.toLocalFile()); }
// The local file URL is preferred over the image URL when both are set.
QUrl baseFile(const Wallpaper& w) { return w.localFileURL() ? *w.localFileURL() : w.imageURL(); }
// completeBaseName strips only the last suffix: "beach.mp4" gives "beach" and "a.b.mov" gives
// "a.b".
QString baseName(const QUrl& base) { return QFileInfo(base.path()).completeBaseName(); }
// For base /x/beach.mp4 and suffix "_preview.png", this gives <Wallpapers
// folder>/beach_preview.png. It returns nullopt when the folder is unknown.
std::optional<QUrl> folderFile(const QUrl& base, const QString& suffix)
{
    const QString folder = WallpaperCardModel::wallpapersFolder();
    if (folder.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(QDir(folder).filePath(baseName(base) + suffix));
}
}

WallpaperCardModel::WallpaperCardModel(Wallpaper* wallpaper, QObject* parent)
    : QObject(parent)
    , m_wallpaper(wallpaper)
{
}

QString WallpaperCardModel::wallpapersFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return data + QStringLiteral("/Corvana/Wallpapers");
}

QUrl WallpaperCardModel::effectivePreviewURL(const Wallpaper& w)
{
    // A video preview is never returned here. The folder files are looked up only for a local
    // base, so a remote base goes straight to the still preview or the image URL.
    const std::optional<QUrl> preview = w.previewURL();
    if (preview && !isVideo(*preview) && fileExists(*preview))
        return *preview;
    const QUrl base = baseFile(w);
    if (base.isLocalFile()) {
        if (auto file = folderFile(base, QStringLiteral("_preview.png")); file && fileExists(*file))
            return *file;
        if (auto file = folderFile(base, QStringLiteral(".png")); file && fileExists(*file))
            return *file;
    }
    if (preview && !isVideo(*preview))
        return *preview;
    return w.imageURL();
}

// A video preview always needs a new still. An existing preview file never does. Otherwise the
// answer depends only on whether the base file exists locally, so a wallpaper with only a remote
// source is not generated.
bool WallpaperCardModel::needsPreviewGeneration(const Wallpaper& w)
{
    const std::optional<QUrl> preview = w.previewURL();
    if (preview && isVideo(*preview))
        return true;
    if (preview && fileExists(*preview))
        return false;
    return fileExists(baseFile(w));
}

// Unlike needsPreviewGeneration, a missing preview counts as due even when the base file is
// absent. A folder "_preview.png" that exists but differs from the stored preview URL is also due.
bool WallpaperCardModel::regenerationDue(const Wallpaper& w)
{
    const std::optional<QUrl> preview = w.previewURL();
    if (needsPreviewGeneration(w))
        return true;
    if (!preview || !fileExists(*preview))
        return true;
    const QUrl base = baseFile(w);
    if (base.isLocalFile())
        if (auto file = folderFile(base, QStringLiteral("_preview.png")); file && fileExists(*file) && *preview != *file)
            return true;
    return isVideo(*preview);
}

bool WallpaperCardModel::isStaticImage(const Wallpaper& w)
{
    return !isVideo(w.imageURL()) && !w.generatedVideoURL();
}

std::optional<QString> WallpaperCardModel::showInFinderTarget(const Wallpaper& w)
{
    // The order is the local file, then a local image URL, then the generated video. fileExists
    // rejects any URL that is not local, so a remote target never comes back.
    std::optional<QUrl> target;
    if (w.localFileURL())
        target = w.localFileURL();
    else if (w.imageURL().isLocalFile())
        target = w.imageURL();
    else
        target = w.generatedVideoURL();
    if (!target || !fileExists(*target))
        return std::nullopt;
    return target->toLocalFile();
}

std::optional<QString> WallpaperCardModel::acceptedRename(const Wallpaper& w, const QString& newName)
{
    if (newName.isEmpty() || newName == w.title())
        return std::nullopt;
    return newName;
}

void WallpaperCardModel::appear()
{
    loadCachedThumbnail();
    regeneratePreviewIfNeeded();
}

void WallpaperCardModel::disappear()
{
    // Bumping the id makes a queued job's id check fail. A thumbnail load that is already running
    // is not affected.
    m_previewTaskPending = false;
    ++m_previewTaskId;
}

void WallpaperCardModel::loadCachedThumbnail()
{
    if (!m_wallpaper)
        return;
    const QUrl url = effectivePreviewURL(*m_wallpaper);
    // A thumbnail already held returns here, so it is never replaced by a later load.
    if (!m_cachedThumbnail.isNull())
        return;
    if (m_isLoadingThumbnail) {
        // The preview changed while a load ran: its source is tried once that load ends empty.
        m_loadAgain = true;
        return;
    }
    m_isLoadingThumbnail = true;
    QPointer<WallpaperCardModel> self(this);
    ThumbnailCache::shared().getOrLoad(url, this, [self](const QImage& image) {
        if (!self)
            return;
        if (!image.isNull())
            self->m_cachedThumbnail = image;
        self->m_isLoadingThumbnail = false;
        // An empty result retries only when the preview changed during the load. The retry
        // computes effectivePreviewURL afresh; any other empty result goes to the fallback fetch.
        const bool again = self->m_loadAgain && image.isNull();
        self->m_loadAgain = false;
        Q_EMIT self->thumbnailChanged();
        if (again)
            self->loadCachedThumbnail();
        else if (image.isNull() && self->m_wallpaper)
            self->loadFallback(effectivePreviewURL(*self->m_wallpaper));
    });
}

void WallpaperCardModel::regeneratePreviewIfNeeded()
{
    Wallpaper* w = m_wallpaper;
    if (!w)
        return;
    // localFileURL is repaired first, because regenerationDue reads it through baseFile and the
    // folder lookups.
    if (!w->localFileURL() && fileExists(w->imageURL()))
        w->setLocalFileURL(w->imageURL());
    if (!regenerationDue(*w))
        return;
    // One preview job per card: a new one replaces the one pending.
    const quint64 id = ++m_previewTaskId;
    m_previewTaskPending = true;
    QPointer<WallpaperCardModel> self(this);
    // A zero-delay timer runs the job on a later turn of the event loop. It does nothing if
    // disappear or a newer job changed the id in between.
    QTimer::singleShot(0, this, [self, id] {
        if (!self || self->m_previewTaskId != id || !self->m_wallpaper)
            return;
        self->m_previewTaskPending = false;
        Wallpaper* w = self->m_wallpaper;
        // The repair runs again, since the wallpaper may have changed between queuing and running.
        if (!w->localFileURL() && w->imageURL().isLocalFile())
            w->setLocalFileURL(w->imageURL());
        if (!WallpaperManager::shared().ensureLocalPreview(w).ok())
            return;
        ++self->m_refreshCount;
        Q_EMIT self->refreshed();
        // loadCachedThumbnail still returns at once if a thumbnail is held, so this only fills a
        // card that had none.
        self->loadCachedThumbnail();
    });
}

void WallpaperCardModel::loadFallback(const QUrl& url)
{
    const bool remote = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    // Only http and https are fetched. The same URL is not requested again while pending or once
    // loaded; a new URL replaces the old one, whose late answer the URL check below drops.
    if (!remote || (url == m_fallbackURL && (m_fallbackPending || !m_fallbackImage.isNull())))
        return;
    m_fallbackURL = url;
    m_fallbackPending = true;
    QPointer<WallpaperCardModel> self(this);
    // Decoded off the main thread at about the thumbnail's size, then filled into its frame.
    ImageLoader::load(url, ThumbnailCache::thumbnailSize, this, [self, url](QImage image) {
        if (!self || self->m_fallbackURL != url)
            return;
        if (!image.isNull()) {
            const QSize size = ThumbnailCache::thumbnailSize;
            // The image is scaled to cover the frame, then centre-cropped. With the 280 × 160
            // frame, a 1920 × 1080 image scales to 284 × 160 and is cut from x = (284 − 280) / 2 =
            // 2.
            image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            image = image.copy(QRect(QPoint((image.width() - size.width()) / 2, (image.height() - size.height()) / 2), size));
        }
        // A failed load leaves a null image and clears pending, so the card shows its symbol and
        // the same URL may be requested again.
        self->m_fallbackPending = false;
        self->m_fallbackImage = image;
        Q_EMIT self->thumbnailChanged();
    }, &MarketplaceService::mayReachLocalNetwork);
}

bool WallpaperCardModel::showInFinder(const QString& path) { return Workspace::selectFile(path); }
