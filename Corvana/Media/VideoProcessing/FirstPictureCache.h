#pragma once
#include <QImage>
#include <QString>
#include <optional>

// A video's first picture kept on disk from one start to the next, so that a later start of the
// same file shows it at once (read in about a millisecond) instead of decoding it (about 0.1 s,
// more beside the players' own decoders).
//
// The rules:
// - Where: the application's cache folder ($XDG_CACHE_HOME/Corvana/FirstPictures), one file per
//   video, named by a hash of the video's canonical path.
// - Which content: each file holds a key of the video as it was when its picture was decoded: the
//   canonical path, the size, the modification and status-change times to the nanosecond, the
//   device and the inode, and this format's version. A file written again in place changes its
//   status-change time even when its size and modification time are put back; a file replaced by
//   another changes its inode. A key that differs from the video's now is a miss: the picture is
//   decoded again and replaces the kept one.
// - What is kept: the picture exactly as decoded (32-bit RGB rows, no compression, so the colours
//   are the decoded ones and a read costs next to nothing), after a small header and the key, with
//   a checksum over all of it. A file that is short, long, foreign, of another version or whose
//   checksum fails is ignored and removed, as is the picture of a video that changed since; the
//   start decodes the picture and writes it anew. Never a wrong picture.
// - How much: at most maxFiles pictures and maxBytes on disk; the least recently started videos'
//   pictures go first (a read marks its file as used).
// - When written: only after a miss, off the window's thread, through a temporary file renamed
//   into place (a reader sees the old file or the new one, never half of one); only while the
//   video still has the key its picture was decoded under.
// - When removed: all at once with the engine's other caches (the settings' "Clear Caches", a
//   critical memory pressure); the next start of each video decodes its picture again.
// - Memory: nothing is kept here. A read hands back the one picture the windows show (let go on
//   the players' first frame); a write reads from that same picture.
namespace FirstPictureCache {
// Bump when the file layout, or the decoding and colours of the first picture, change: files of
// another version are misses.
constexpr quint32 formatVersion = 1;
constexpr int maxFiles = 8;
constexpr qint64 maxBytes = qint64(160) << 20;

// $XDG_CACHE_HOME/Corvana/FirstPictures (not created).
QString folder();

// What a video is now: its key and the name of its picture's file. None when the file cannot be
// looked at (missing, not a regular file).
struct Key {
    QString text;
    QString fileName;
};
std::optional<Key> keyOf(const QString& videoPath);

// The picture kept in `folder` for `key`, or null (missing, stale or damaged: a file there that
// gives no picture is removed). A hit marks the file as recently used.
QImage read(const QString& folder, const Key& key);

// Keeps `picture` (Format_RGB32) for `key` in `folder`, then prunes the folder to the limits
// (the picture just written always stays). False when it could not be written.
bool write(const QString& folder, const Key& key, const QImage& picture, int files = maxFiles,
           qint64 bytes = maxBytes);

// Removes every picture kept in `folder` (and what writes left there). Windows that show a
// picture read from it keep it: they hold it in memory.
void clear(const QString& folder);
}
