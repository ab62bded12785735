#pragma once
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <functional>

// Pictures of marketplace items, through the marketplace client's connections and its disk
// cache: a picture fetched once is answered from the cache afterwards, without a request. Only
// http and https addresses are fetched.
namespace MarketplaceImages {
// The body of `url`: at once from the client's disk cache when it holds it, else fetched (a
// stored answer is preferred) with the given time-out. `done` gets the bytes, or empty bytes on
// any failure, on the main thread unless `context` is gone.
void fetch(const QUrl& url, int timeoutMs, QObject* context, std::function<void(QByteArray)> done);
// The picture of `url`, decoded on a worker at most as large as needed to cover `cover`;
// null on failure.
void loadImage(const QUrl& url, const QSize& cover, QObject* context, std::function<void(QImage)> done);
// The cached body of `url`, or empty bytes.
QByteArray cached(const QUrl& url);
}
