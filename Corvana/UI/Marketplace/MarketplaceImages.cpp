/*
 * Loads marketplace images through the shared service's optimized HTTP session, using
 * return-cache-else-load caching. fetch hands a decoded image to done, or a null image on a
 * disallowed scheme, a failed request or a non-success response, but only while context still
 * exists. Decoding runs on a worker thread through QtConcurrent and comes back through a
 * QFutureWatcher parented to the context. prefetch only warms the cache and logs some errors.
 */
#include "MarketplaceImages.h"

#include "Platform/Http/HttpSession.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"
#include "Utilities/AppLog.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

namespace MarketplaceImages {

void fetch(const QUrl& url, int timeoutMs, const QSize& cover, QObject* context, std::function<void(QImage)> done)
{
    QPointer<QObject> guard(context);
    auto deliver = [guard, done](QImage image) {
        if (guard && done)
            done(std::move(image));
    };
    if (!Http::isAllowedScheme(url)) {
        // The queued call means done never runs before fetch returns, matching the asynchronous
        // network path.
        QMetaObject::invokeMethod(context, [deliver] { deliver(QImage()); }, Qt::QueuedConnection);
        return;
    }
    Http::Request request;
    request.url = url;
    request.cachePolicy = Http::CachePolicy::ReturnCacheElseLoad;
    request.timeoutMs = timeoutMs;
    request.setHeader("Accept", "image/*");
    MarketplaceService::shared().optimizedSession().send(request, [guard, cover, deliver](Result<Http::Response> result) {
        if (!guard)
            return;
        if (!result.ok() || !result->isSuccess()) {
            deliver(QImage());
            return;
        }
        // Parenting to the context deletes the watcher along with it; deliver checks guard again,
        // because the context may go away while decoding runs.
        auto* watcher = new QFutureWatcher<QImage>(guard);
        QObject::connect(watcher, &QFutureWatcher<QImage>::finished, watcher, [watcher, deliver] {
            deliver(watcher->result());
            watcher->deleteLater();
        });
        watcher->setFuture(QtConcurrent::run([bytes = result->body, cover] { return ImageLoader::decode(bytes, cover); }));
    });
}

void prefetch(const QUrl& url)
{
    if (!Http::isAllowedScheme(url))
        return;
    Http::Request request;
    request.url = url;
    request.cachePolicy = Http::CachePolicy::ReturnCacheElseLoad;
    request.timeoutMs = 8000;
    request.setHeader("Accept", "image/*");
    MarketplaceService::shared().optimizedSession().send(request, [url](Result<Http::Response> result) {
        // Success, errors that are not URL errors, and timeouts stay silent; only other URL errors
        // are logged, and only with the file name from the path.
        if (result.ok() || !Http::URLError::is(result.error()) || Http::URLError::is(result.error(), Http::URLError::timedOut))
            return;
        AppLog::market.info("hover image prefetch error url=%s error=%s", QFileInfo(url.path()).fileName(),
                            result.error().description);
    });
}

}
