#pragma once
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <atomic>
#include <functional>

// The small pictures of the library cards: each local image file is decoded once on a worker
// thread and stretched to exactly 280 x 160 (its aspect ratio is not kept), then kept in memory.
// Requests for a URL whose decode is running wait for that decode. Remote URLs, missing files and
// files that are no readable image give a null image and are not remembered. A file changed on
// disk keeps its first thumbnail. The cache keeps the `capacity()` most recently used thumbnails.
// One shared instance; used on the main thread.
class ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static ThumbnailCache& shared();
    explicit ThumbnailCache(QObject* parent = nullptr);

    static constexpr QSize thumbnailSize{280, 160};
    using Completion = std::function<void(const QImage& thumbnail)>;

    // Calls `completion` with the thumbnail (null when there is none): at once when it is cached,
    // else on the main thread once the decode ends, unless `context` is gone by then.
    void getOrLoad(const QUrl& url, QObject* context, Completion completion);
    // The cached thumbnail, without loading.
    std::optional<QImage> cached(const QUrl& url);
    bool isLoading(const QUrl& url) const { return m_loading.contains(url); }

    qsizetype count() const { return m_cache.size(); }
    qint64 memoryBytes() const;
    // Files decoded since the cache was made (each decode reads its file once).
    int decodeCount() const { return m_decodes.load(); }
    int capacity() const { return m_capacity; }
    // Thumbnails alive in the process, whoever holds them (the cache, cards, copies).
    static int liveThumbnails();
    void setCapacity(int capacity);

    // Worker-safe: the stretched thumbnail of a local image file, or a null image.
    static QImage decode(const QUrl& url);

private:
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext;
        Completion completion;
    };
    void finish(const QUrl& url, const QImage& image);
    void touch(const QUrl& url);

    QHash<QUrl, QImage> m_cache;
    QList<QUrl> m_order;  // least recently used first
    QHash<QUrl, QList<Waiter>> m_loading;
    int m_capacity = 400;
    std::atomic<int> m_decodes{0};
};
