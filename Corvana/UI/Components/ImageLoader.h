#pragma once
#include <QImage>
#include <QObject>
#include <QSize>
#include <QUrl>
#include <functional>

// Pictures for cards, tiles and the hero, loaded off the main thread.
namespace ImageLoader {
// Whether a hop of a picture's address (the address itself or a redirect's target) may reach this
// machine or a local network, asked with that hop's URL.
using AddressRule = std::function<bool(const QUrl& hop)>;

// Reads the picture at `url` (a local file, or an http or https address) and hands it to `done`
// on the main thread, unless `context` is gone by then (its download then ends). A picture larger
// than `cover` is scaled down (aspect kept) to the smallest size that still covers it. `done` gets
// a null image when the URL holds no readable picture (a video file, a missing file, a failed or
// refused download). Before anything is sent to the host of a web address, or of any redirect's
// target, its name is looked up, and one that leads to this machine or a local network (whatever
// its name) is refused unless `localAddressAllowed` allows that hop: callers pass the rule of the
// service the picture comes from. Unset, no hop may.
void load(const QUrl& url, const QSize& cover, QObject* context, std::function<void(QImage)> done,
          AddressRule localAddressAllowed);

// Decodes picture bytes as `load` does.
QImage decode(const QByteArray& bytes, const QSize& cover);
QImage decodeFile(const QString& path, const QSize& cover);
}
