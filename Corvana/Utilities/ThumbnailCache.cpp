#include "Utilities/ThumbnailCache.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QThreadPool>
#include <cstring>
#include <sys/mman.h>

namespace {
std::atomic<int> liveOwnPages{0};

// The cache lets its pictures go in an order of its own (least recently used first), not in the
// order they were made: pictures on the heap would leave holes there that the allocator keeps
// after they go, so the process would grow by more than the cache's bound. Each thumbnail lives
// in pages of its own instead, given back to the system when its last copy goes.
QImage inOwnPages(const QImage& image)
{
    const size_t bytes = size_t(image.sizeInBytes());
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return image;
    std::memcpy(pages, image.constBits(), bytes);
    struct Mapping {
        void* pages;
        size_t bytes;
    };
    QImage own(static_cast<uchar*>(pages), image.width(), image.height(), image.bytesPerLine(), image.format(),
               [](void* info) {
                   auto* mapping = static_cast<Mapping*>(info);
                   munmap(mapping->pages, mapping->bytes);
                   delete mapping;
                   liveOwnPages.fetch_sub(1);
               },
               new Mapping{pages, bytes});
    liveOwnPages.fetch_add(1);
    own.setColorSpace(image.colorSpace());
    own.setDevicePixelRatio(image.devicePixelRatio());
    return own;
}
}

ThumbnailCache& ThumbnailCache::shared()
{
    static ThumbnailCache* instance = new ThumbnailCache;
    return *instance;
}

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent) {}

int ThumbnailCache::liveThumbnails() { return liveOwnPages.load(); }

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
    return inOwnPages(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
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
