/*
 * Works out a layer's natural size in canvas pixels and keeps one process-wide cache of media
 * sizes. mediaNaturalSize compares the file's modification time and byte size with the cached
 * entry and probes the file only on a miss. cachedNaturalSize reads the same cache but never
 * probes, answering none on a miss. One mutex guards the cache, and it is released while a file is
 * probed.
 */
#include "UI/Editor/CanvasSpace.h"

#include "Platform/Image/ImageImport.h"
#include "Platform/Media/VideoReader.h"
#include "Services/WallpaperProjects.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <cmath>

namespace CanvasSpace {

namespace {

struct CacheKey {
    EditorLayer::Kind kind;
    QString path;
    bool operator==(const CacheKey&) const = default;
};
// Mixes the kind into the path's hash, so one file read as image and as video gives separate
// entries.
size_t qHash(const CacheKey& key, size_t seed = 0) { return ::qHash(key.path, seed) ^ size_t(key.kind); }

struct CacheEntry {
    QDateTime modified;
    qint64 bytes = -1;
    QSizeF size;
};

// Guards every read and write of the function-local map below.
QMutex cacheMutex;
QHash<CacheKey, CacheEntry>& cache()
{
    static QHash<CacheKey, CacheEntry> entries;
    return entries;
}

bool isMedia(EditorLayer::Kind kind) { return kind == EditorLayer::Kind::image || kind == EditorLayer::Kind::video; }

QSizeF sane(double w, double h)
{
    // One negated test rejects zero, negative, NaN and infinite dimensions, since every comparison
    // with NaN is false.
    if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0))
        return fallbackNaturalSize;
    return {w, h};
}

QSizeF probe(EditorLayer::Kind kind, const QString& path)
{
    if (kind == EditorLayer::Kind::image) {
        const ImageImport::PixelSize size = ImageImport::readPixelSize(path);
        // Both dimensions must be present; a missing one gives the fallback.
        return size.width && size.height ? sane(*size.width, *size.height) : fallbackNaturalSize;
    }
    // Only image and video pass isMedia, so everything reaching here is treated as video.
    auto reader = VideoReader::open(path);
    if (!reader.ok())
        return fallbackNaturalSize;
    return sane((*reader)->width(), (*reader)->height());
}

}

std::optional<QUrl> mediaURL(const EditorLayer& layer)
{
    if (const auto* image = layer.as<EditorLayer::Image>())
        return image->url;
    if (const auto* video = layer.as<EditorLayer::Video>())
        return video->url;
    return std::nullopt;
}

QSize canvasSize() { return WallpaperProjects::canvasSize(); }

QSizeF mediaNaturalSize(EditorLayer::Kind kind, const QUrl& url)
{
    if (!isMedia(kind) || !url.isLocalFile())
        return fallbackNaturalSize;
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // A missing file answers the fallback without touching the cache.
    if (!info.exists())
        return fallbackNaturalSize;
    const CacheKey key{kind, path};
    const QDateTime modified = info.lastModified();
    const qint64 bytes = info.size();
    {
        QMutexLocker lock(&cacheMutex);
        const auto it = cache().constFind(key);
        // An entry counts only while both the modification time and the byte size still match, so
        // a rewritten file is probed again.
        if (it != cache().constEnd() && it->modified == modified && it->bytes == bytes)
            return it->size;
    }
    // The lock is not held while probing, so a slow file does not hold up other lookups. Two
    // callers may probe the same file, and the later insert replaces the earlier. Unreadable media
    // is cached too, as the fallback size.
    const QSizeF size = probe(kind, path);
    QMutexLocker lock(&cacheMutex);
    cache().insert(key, CacheEntry{modified, bytes, size});
    return size;
}

QSizeF naturalSize(const EditorLayer& layer)
{
    const auto url = mediaURL(layer);
    return url ? mediaNaturalSize(layer.kind(), *url) : fallbackNaturalSize;
}

std::optional<QSizeF> cachedNaturalSize(const EditorLayer& layer)
{
    const auto url = mediaURL(layer);
    // Layers without media, non-local URLs and missing files answer the fallback at once, as
    // naturalSize would.
    if (!url || !url->isLocalFile())
        return fallbackNaturalSize;
    const QFileInfo info(url->toLocalFile());
    if (!info.exists())
        return fallbackNaturalSize;
    QMutexLocker lock(&cacheMutex);
    const auto it = cache().constFind(CacheKey{layer.kind(), url->toLocalFile()});
    // A stale entry answers none, the same as no entry.
    if (it == cache().constEnd() || it->modified != info.lastModified() || it->bytes != info.size())
        return std::nullopt;
    return it->size;
}

void clearNaturalSizeCache()
{
    QMutexLocker lock(&cacheMutex);
    cache().clear();
}

QRectF layerBox(const LayerTransform& transform, const QSizeF& natural)
{
    return {transform.position,
            QSizeF(natural.width() * transform.scale.width(), natural.height() * transform.scale.height())};
}

}
