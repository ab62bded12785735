#include "Utilities/ThumbnailCache.h"
#include "Platform/System/ProcessMemory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>

ThumbnailCache& ThumbnailCache::shared()
{
    static ThumbnailCache* instance = new ThumbnailCache;
    return *instance;
}

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent) {}

int ThumbnailCache::liveThumbnails() { return ProcessMemory::imagesInOwnPages(); }

QImage ThumbnailCache::decode(const QUrl& url)
{
    QImageReader reader(url.toLocalFile());
    const QSize size = reader.size();
    // Full-size decodes of huge files stay within the reader's memory limit: formats that can
    // scale while decoding do so straight to the thumbnail's size.
    if (size.isValid())
        reader.setScaledSize(thumbnailSize);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (image.size() != thumbnailSize)
        image = image.scaled(thumbnailSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The cache lets its pictures go least recently used first, not in the order they were made:
    // in pages of their own they leave no heap holes behind, so the process grows by no more than
    // the cache's bound.
    return ProcessMemory::imageInOwnPages(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void ThumbnailCache::getOrLoad(const QUrl& url, QObject* context, Completion completion)
{
    if (auto hit = m_cache.constFind(url); hit != m_cache.constEnd()) {
        const QImage image = *hit;
        touch(url);
        if (completion)
            completion(image);
        return;
    }
    Waiter waiter{context, context != nullptr, std::move(completion)};
    if (auto running = m_loading.find(url); running != m_loading.end()) {
        running->append(std::move(waiter));
        return;
    }
    if (!url.isLocalFile() || !QFileInfo(url.toLocalFile()).isFile()) {
        if (waiter.completion)
            waiter.completion(QImage());
        return;
    }
    m_loading.insert(url, {std::move(waiter)});
    QPointer<ThumbnailCache> self(this);
    QThreadPool::globalInstance()->start([self, url, counter = &m_decodes] {
        counter->fetch_add(1);
        const QImage image = decode(url);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, url, image] {
            if (self)
                self->finish(url, image);
        }, Qt::QueuedConnection);
    });
}

void ThumbnailCache::finish(const QUrl& url, const QImage& image)
{
    // The map change and the insertion are one step: no request sees the URL in neither.
    const QList<Waiter> waiters = m_loading.take(url);
    if (!image.isNull()) {
        m_cache.insert(url, image);
        touch(url);
        while (m_cache.size() > m_capacity && !m_order.isEmpty())
            m_cache.remove(m_order.takeFirst());
    }
    for (const Waiter& w : waiters)
        if (w.completion && (!w.hasContext || w.context))
            w.completion(image);
}

void ThumbnailCache::touch(const QUrl& url)
{
    m_order.removeOne(url);
    m_order.append(url);
}

std::optional<QImage> ThumbnailCache::cached(const QUrl& url)
{
    if (auto hit = m_cache.constFind(url); hit != m_cache.constEnd()) {
        touch(url);
        return *hit;
    }
    return std::nullopt;
}

qint64 ThumbnailCache::memoryBytes() const
{
    qint64 total = 0;
    for (const QImage& image : m_cache)
        total += image.sizeInBytes();
    return total;
}

void ThumbnailCache::setCapacity(int capacity)
{
    m_capacity = std::max(1, capacity);
    while (m_cache.size() > m_capacity && !m_order.isEmpty())
        m_cache.remove(m_order.takeFirst());
}
