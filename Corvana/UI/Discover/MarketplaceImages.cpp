/*
 * Fetches and decodes marketplace pictures for the Discover views. `cached` reads the marketplace
 * client's disk cache, and `fetch` answers from that cache or sends one request per address
 * through the client's optimized session. `loadImage` decodes the bytes that `fetch` gives on a
 * worker thread. Every answer from `fetch` is posted through a queued call to the application
 * object, and it is dropped if the context object has been destroyed.
 */
#include "UI/Discover/MarketplaceImages.h"

#include "Platform/Http/HttpSession.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"

#include <QCoreApplication>
#include <QHash>
#include <QIODevice>
#include <QNetworkDiskCache>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <memory>

namespace MarketplaceImages {
namespace {
bool isWeb(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}
}

QByteArray cached(const QUrl& url)
{
    QNetworkDiskCache* cache = MarketplaceService::shared().urlCache();
    if (!cache || !isWeb(url))
        return {};
    std::unique_ptr<QIODevice> device(cache->data(url));
    return device ? device->readAll() : QByteArray();
}

void fetch(const QUrl& url, int timeoutMs, QObject* context, std::function<void(QByteArray)> done)
{
    QPointer<QObject> guard(context);
    // Even an immediate answer goes through a queued call, so `done` never runs inside `fetch`,
    // only after it has returned.
    auto deliver = [guard, done](QByteArray bytes) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, bytes = std::move(bytes)] {
                if (guard)
                    done(bytes);
            },
            Qt::QueuedConnection);
    };
    if (!isWeb(url))
        return deliver({});
    if (QByteArray hit = cached(url); !hit.isEmpty())
        return deliver(std::move(hit));
    // Views asking for the same picture while it is on its way share the one request.
    static QHash<QUrl, QList<std::function<void(QByteArray)>>> inFlight;
    // The first caller for an address sends the request; later callers only append their `deliver`
    // and return.
    auto waiting = inFlight.find(url);
    if (waiting != inFlight.end()) {
        waiting->append(deliver);
        return;
    }
    inFlight.insert(url, {deliver});
    Http::Request request;
    request.url = url;
    request.cachePolicy = Http::CachePolicy::ReturnCacheElseLoad;
    request.timeoutMs = timeoutMs;
    request.setHeader("Accept", "image/*");
    MarketplaceService::shared().optimizedSession().send(request, [url](Result<Http::Response> result) {
        // Any failure, whether transport error or unsuccessful status, becomes empty bytes, which
        // every waiter receives alike.
        const QByteArray body = result.ok() && result->isSuccess() ? result->body : QByteArray();
        // `take` removes the entry, so the next `fetch` of this address sends a new request or is
        // answered from the cache.
        for (const auto& waiter : inFlight.take(url))
            waiter(body);
    });
}

void loadImage(const QUrl& url, const QSize& cover, QObject* context, std::function<void(QImage)> done)
{
    QPointer<QObject> guard(context);
    fetch(url, 10000, context, [guard, cover, done](QByteArray bytes) {
        // Empty bytes skip decoding and give a null image.
        if (bytes.isEmpty())
            return done(QImage());
        auto decoded = QtConcurrent::run([bytes, cover] { return ImageLoader::decode(bytes, cover); });
        // The continuation runs in the application object's context, and `guard` drops it if
        // `context` was destroyed while decoding.
        decoded.then(QCoreApplication::instance(), [guard, done](QImage image) {
            if (guard)
                done(image);
        });
    });
}
}
