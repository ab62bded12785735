#pragma once
#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <functional>

// Pictures for cards, tiles and the hero, loaded off the main thread.
namespace ImageLoader {
// Reads the picture at `url` (a local file, or an http or https address) and hands it to `done`
// on the main thread, unless `context` is gone by then. A picture larger than `cover` is scaled
// down (aspect kept) to the smallest size that still covers it. `done` gets a null image when the
// URL holds no readable picture (a video file, a missing file, a failed download).
void load(const QUrl& url, const QSize& cover, QObject* context, std::function<void(QImage)> done);

// Decodes picture bytes as `load` does.
QImage decode(const QByteArray& bytes, const QSize& cover);
QImage decodeFile(const QString& path, const QSize& cover);
}
