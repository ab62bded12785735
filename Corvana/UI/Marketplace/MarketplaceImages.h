#pragma once
#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <functional>

// Pictures of the marketplace previews: from the marketplace client's response cache when there,
// else through its connections (which store what they fetch), decoded off the main thread.
namespace MarketplaceImages {
// Hands the picture (null when the address held none, or failed) to `done` on the main thread,
// unless `context` is gone. Only http(s) addresses are fetched.
void fetch(const QUrl& url, int timeoutMs, const QSize& cover, QObject* context, std::function<void(QImage)> done);
// Fetches into the response cache only ("image/*"); logs URL errors other than time-outs.
void prefetch(const QUrl& url);
}
