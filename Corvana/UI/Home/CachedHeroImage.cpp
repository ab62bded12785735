/*
 * Shows a hero image scaled to cover a fixed-size frame, backed by one process-wide cache of
 * decoded QImages keyed by URL text and guarded by a single mutex. Nothing loads until the first
 * show, which registers the cache-clear observer and requests the preview and the full image. Late
 * callbacks are discarded by tokens: a per-instance counter for previews, and a shared
 * key-to-token map for full images. Clearing the cache also empties that map, which invalidates
 * every load still running.
 */
#include "UI/Home/CachedHeroImage.h"

#include "Platform/NotificationCenter.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"
#include "Utilities/NotificationNames.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <atomic>

namespace {
// The lock guards imageCache and loadingTasks. nextToken is atomic, so drawing a token needs no
// lock.
struct Shared {
    QMutex lock;
    QHash<QString, QImage> imageCache;
    QHash<QString, quint64> loadingTasks;  // key -> token of its latest load; removed = cancelled
    std::atomic<quint64> nextToken{1};
    bool observing = false;
};
Shared& shared()
{
    // The object is created on first use and never destroyed, so it stays usable while the program
    // shuts down.
    static Shared* s = new Shared;
    return *s;
}

}

CachedHeroImage::CachedHeroImage(const QUrl& imageURL, const std::optional<QUrl>& previewURL, const QSize& size,
                                 QWidget* parent)
    : QWidget(parent)
    , m_imageURL(imageURL)
    , m_previewURL(previewURL)
    , m_size(size)
{
    // paintEvent fills the whole rect with black, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CachedHeroImage::setDisplaySize(const QSize& size)
{
    m_size = size;
    update();
}

void CachedHeroImage::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Loading starts only once; later shows reuse what is already loaded or loading.
    if (m_started)
        return;
    m_started = true;
    setupNotificationObserver();
    loadPreview();
    loadImage();
}

void CachedHeroImage::setImageURL(const QUrl& url, const std::optional<QUrl>& previewURL)
{
    // The preview is reset only when it actually changed, and reloaded only after the first show.
    const bool previewChanged = previewURL != m_previewURL;
    m_previewURL = previewURL;
    if (previewChanged) {
        m_previewImage = QImage();
        if (m_started)
            loadPreview();
    }
    // The same URL keeps the current picture and any load already running for it.
    if (url == m_imageURL)
        return;
    m_imageURL = url;
    // The image is copied out under the lock, and the lock is released before update() is called.
    std::optional<QImage> hit;
    {
        QMutexLocker locker(&shared().lock);
        if (auto it = shared().imageCache.constFind(url.toString()); it != shared().imageCache.constEnd())
            hit = *it;
    }
    m_loadedImage = hit.value_or(QImage());
    update();
    // Before the first show only the URL is stored; showEvent starts the load later.
    if (!hit && m_started)
        loadImage();
}

void CachedHeroImage::loadPreview()
{
    // The counter is bumped even when there is no preview URL, so a callback still pending for the
    // old preview no longer matches and is dropped.
    const quint64 token = ++m_previewToken;
    if (!m_previewURL)
        return;
    QPointer<CachedHeroImage> self(this);
    ImageLoader::load(*m_previewURL, QSize(), this, [self, token](const QImage& image) {
        // The QPointer is null if the widget was destroyed before the image arrived.
        if (!self || self->m_previewToken != token)
            return;
        self->m_previewImage = image;
        self->update();
    }, &MarketplaceService::mayReachLocalNetwork);
}

void CachedHeroImage::loadImage()
{
    const QString key = m_imageURL.toString();
    {
        QMutexLocker locker(&shared().lock);
        if (auto it = shared().imageCache.constFind(key); it != shared().imageCache.constEnd()) {
            m_loadedImage = *it;
            update();
            return;
        }
    }
    // Replacing the key's token makes any earlier load of this key stale, from any instance. If A
    // loads with token 3 and B then loads with token 4, the map holds 4 and A's callback is
    // ignored.
    cancelLoading(key);
    // Tokens start at 1, and value() returns 0 for a missing key, so after a cancel or clear no
    // live token can match.
    const quint64 token = shared().nextToken++;
    {
        QMutexLocker locker(&shared().lock);
        shared().loadingTasks.insert(key, token);
    }
    QPointer<CachedHeroImage> self(this);
    const QUrl url = m_imageURL;
    ImageLoader::load(url, QSize(), this, [self, key, token, url](const QImage& image) {
        {
            QMutexLocker locker(&shared().lock);
            // Cancelled (a newer load of the key, or the cache was cleared): neither kept nor shown.
            if (shared().loadingTasks.value(key) != token)
                return;
        }
        // A failed load is neither cached nor shown; the view keeps its preview or the grey frame.
        if (image.isNull())
            return;
        // The image is cached even if the view is gone or now shows another URL.
        setCache(image, url);
        // Only the view still showing this URL takes the picture.
        if (self && self->m_imageURL.toString() == key) {
            self->m_loadedImage = image;
            self->update();
            Q_EMIT self->imageLoaded();
        }
    }, &MarketplaceService::mayReachLocalNetwork);
}

void CachedHeroImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The full image wins over the preview as soon as it exists.
    const QImage& image = !m_loadedImage.isNull() ? m_loadedImage : m_previewImage;
    // The frame is m_size centred in the widget; it may be larger than the widget itself.
    const QRect frame(QPoint((width() - m_size.width()) / 2, (height() - m_size.height()) / 2), m_size);
    if (image.isNull()) {
        p.fillRect(frame, QColor(128, 128, 128, 51));
        return;
    }
    // This is a cover fit: 1600×900 into 400×300 scales by max(0.25, 0.333) to 533×300. That
    // result is centred, and it overhangs the frame by about 66 on each side.
    const QSize filled = image.size().scaled(m_size, Qt::KeepAspectRatioByExpanding);
    QRect target(QPoint(), filled);
    target.moveCenter(frame.center());
    p.drawImage(target, image);
}

qsizetype CachedHeroImage::cacheCount()
{
    QMutexLocker locker(&shared().lock);
    return shared().imageCache.size();
}

bool CachedHeroImage::isCached(const QString& key)
{
    QMutexLocker locker(&shared().lock);
    return shared().imageCache.contains(key);
}

qsizetype CachedHeroImage::runningLoads()
{
    QMutexLocker locker(&shared().lock);
    return shared().loadingTasks.size();
}

void CachedHeroImage::setCache(const QImage& image, const QUrl& url)
{
    QMutexLocker locker(&shared().lock);
    auto& cache = shared().imageCache;
    // At 21 entries the first five in hash iteration order are dropped, not the oldest, leaving 16
    // before this insert makes 17.
    if (cache.size() > kMaxEntries - 1) {
        QStringList victims;
        for (auto it = cache.constBegin(); it != cache.constEnd() && victims.size() < 5; ++it)
            victims.append(it.key());
        for (const QString& key : victims)
            cache.remove(key);
    }
    cache.insert(url.toString(), image);
}

void CachedHeroImage::cancelLoading(const QString& key)
{
    QMutexLocker locker(&shared().lock);
    // The key's token is removed, so value() yields 0 and the pending callback for that key gives
    // up.
    shared().loadingTasks.remove(key);
}

void CachedHeroImage::clearCache()
{
    QMutexLocker locker(&shared().lock);
    // Emptying the task map as well stops loads already in flight from refilling the cache after
    // the clear.
    shared().loadingTasks.clear();
    shared().imageCache.clear();
}

void CachedHeroImage::setupNotificationObserver()
{
    // The observer is registered once per process, by whichever instance is shown first.
    if (shared().observing)
        return;
    shared().observing = true;
    NotificationCenter::defaultCenter().addObserver(NotificationNames::cachesCleared, &NotificationCenter::defaultCenter(),
                                                    [](const Notification& n) {
                                                        const QVariant aggressive = n.userInfo.value(QStringLiteral("aggressive"));
                                                        // Only a real bool true counts; a string "true" or
                                                        // an int 1 does not clear the cache.
                                                        if (aggressive.typeId() == QMetaType::Bool && aggressive.toBool())
                                                            clearCache();
                                                    });
}
