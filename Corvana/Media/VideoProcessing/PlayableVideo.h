#pragma once
#include <QImage>
#include <QString>
#include <QObject>
#include <QUrl>
#include <functional>

// What the engine asks of a video file before it plays it.
namespace PlayableVideo {
// An MP4, MOV or M4V whose first video stream is H.264, HEVC or MPEG-4: played as it is.
bool isDirectlyPlayable(const QString& path);
// How many threads should decode `path`: two for up to 1080p at 30 frames/s, more in proportion
// to its pixels per second, at most one more than the processor has cores. Each thread holds
// frames of its own and the first frame waits for all of them, so a light video starts sooner and
// takes less memory with few. 0 (the decoder's own choice) when the file cannot be read.
int decoderThreads(const QString& path);
// The frame shown at `seconds` (upright), null when none can be decoded.
QImage frameAt(const QString& path, double seconds);
// The picture a player shows first, decoded as quickly as it can be (its first key frame alone
// where that is the first picture), in the player's colours; null when it cannot be had so.
QImage firstPicture(const QString& path);
// Writes an H.264 MP4 copy of `source` to `destination` on a worker (through a temporary name, so
// the destination is whole or absent) and reports the outcome on `context`'s thread; nothing is
// reported once `context` is gone.
void convert(const QString& source, const QString& destination, QObject* context,
             std::function<void(bool ok, QString error)> done);

// A local MP4, MOV or M4V file that is directly playable.
bool isLocallyPlayableMP4(const QUrl& url);
// Hands `done` (on the main thread) a file the engine can play for `url`: the file itself when it
// is directly playable, else an H.264 MP4 copy made once under the support folder's "Wallpapers"
// (one conversion per copy however many callers wait for it; later calls reuse it). A missing
// file or a failed conversion hands back `url` itself. Main thread only.
void preparePlayableURL(const QUrl& url, std::function<void(QUrl)> done);
// The copy made earlier for `url`, else `url` itself.
QUrl preparedURL(const QUrl& url);
}
