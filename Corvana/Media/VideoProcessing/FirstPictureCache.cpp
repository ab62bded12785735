/*
 * Stores a video's first picture as raw pixels in the cache folder so a later start can show it
 * without decoding. keyOf builds the key from the video's canonical path and stat data. write puts
 * a header, the key text and the pixels in a temporary file, renames it into place and then prunes
 * the folder. read accepts a file only if the header, exact size, key text and CRC all match, and
 * deletes any file that fails. It also touches the file's times, which prune uses to keep the most
 * recently used pictures.
 */
#include "FirstPictureCache.h"

#include "Platform/Paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace FirstPictureCache {
namespace {
// The file: this header, the key's UTF-8 text, then height rows of width 32-bit pixels.
struct Header {
    char magic[8];
    quint32 version;
    quint32 width;
    quint32 height;
    quint32 keyBytes;
    quint32 checksum; // CRC-32 of the header (with this field 0), the key and the pixels
    quint32 reserved;
};
// The header is read and written as raw memory: 8 magic bytes and six 32-bit fields, no padding,
// in the machine's byte order.
static_assert(sizeof(Header) == 32);
constexpr char magicText[8] = {'C', 'R', 'V', 'N', 'F', 'P', 'I', 'C'};
// Limits the pixel block to 16384 x 16384 x 4 bytes before read allocates it.
constexpr quint32 largestSide = 16384;
constexpr quint32 largestKey = 64 * 1024;
const QString suffix = QStringLiteral(".picture");
const QString temporaryPrefix = QStringLiteral(".tmp-");

// Loops over partial reads and retries on EINTR. End of file or an error before all bytes arrive
// returns false.
bool readFully(int fd, void* to, size_t bytes)
{
    auto* p = static_cast<char*>(to);
    while (bytes > 0) {
        const ssize_t n = ::read(fd, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

bool writeFully(int fd, const void* from, size_t bytes)
{
    const auto* p = static_cast<const char*>(from);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        bytes -= size_t(n);
    }
    return true;
}

quint32 crc(quint32 sum, const void* data, size_t bytes)
{
    // Passing the previous sum continues the CRC, so the header, key and pixels are checksummed as
    // one stream.
    return quint32(crc32_z(sum, static_cast<const Bytef*>(data), bytes));
}

Header headerFor(const QImage& picture, const QByteArray& key)
{
    // Value-initialized, so checksum and reserved are 0, the state in which the checksum is
    // computed.
    Header h{};
    std::memcpy(h.magic, magicText, sizeof magicText);
    h.version = formatVersion;
    h.width = quint32(picture.width());
    h.height = quint32(picture.height());
    h.keyBytes = quint32(key.size());
    return h;
}

// Keeps the `files` most recently used pictures within `bytes` (`kept` always), and removes
// temporary files that a write cut short long ago.
void prune(const QString& folder, const QString& kept, int files, qint64 bytes)
{
    QDir dir(folder);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Temporary files older than 600 s count as abandoned; younger ones may belong to a write
    // still running.
    for (const QFileInfo& stray : dir.entryInfoList({temporaryPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        if (stray.lastModified().secsTo(now) > 600)
            QFile::remove(stray.absoluteFilePath());
    QFileInfoList pictures = dir.entryInfoList({QLatin1Char('*') + suffix}, QDir::Files, QDir::Time);
    // QDir::Time lists the newest first. stable_partition moves `kept` to the front so it is
    // counted first, without reordering the rest.
    std::stable_partition(pictures.begin(), pictures.end(), [&kept](const QFileInfo& f) { return f.fileName() == kept; });
    int count = 0;
    qint64 total = 0;
    for (const QFileInfo& picture : std::as_const(pictures)) {
        ++count;
        total += picture.size();
        // count and total include removed files, so once a limit is passed every older file goes.
        // With files = 3, `kept` and the two newest others remain.
        if (picture.fileName() != kept && (count > files || total > bytes))
            QFile::remove(picture.absoluteFilePath());
    }
}
}

QString folder() { return Paths::cacheHome() + QStringLiteral("/Corvana/FirstPictures"); }

std::optional<Key> keyOf(const QString& videoPath)
{
    // Empty when the file is missing. Symlinks are resolved, so links to one video share a key.
    const QString canonical = QFileInfo(videoPath).canonicalFilePath();
    struct stat st {};
    if (canonical.isEmpty() || ::stat(QFile::encodeName(canonical).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nine-digit nanoseconds: 12 s and 5 ns give "12.000000005".
    const auto time = [](const timespec& t) { return QStringLiteral("%1.%2").arg(t.tv_sec).arg(t.tv_nsec, 9, 10, QLatin1Char('0')); };
    Key key;
    key.text = QStringLiteral("version %1\npath %2\nsize %3\nmodified %4\nchanged %5\ndevice %6\ninode %7")
                   .arg(formatVersion)
                   .arg(canonical)
                   .arg(qint64(st.st_size))
                   .arg(time(st.st_mtim), time(st.st_ctim))
                   .arg(quint64(st.st_dev))
                   .arg(quint64(st.st_ino));
    // Only the path is hashed, so a changed video's picture gets the old file name, while the stat
    // lines in the key text make read reject the old contents.
    key.fileName = QString::fromLatin1(QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(32))
        + suffix;
    return key;
}

QImage read(const QString& folder, const Key& key)
{
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + key.fileName);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    QImage picture;
    const QByteArray wanted = key.text.toUtf8();
    struct stat st {};
    Header h{};
    // The size must equal header + key + width x height x 4 exactly, so truncated or extended
    // files are refused before the picture is allocated.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= qint64(sizeof h) && readFully(fd, &h, sizeof h)
        && std::memcmp(h.magic, magicText, sizeof magicText) == 0 && h.version == formatVersion && h.width > 0
        && h.width <= largestSide && h.height > 0 && h.height <= largestSide && h.keyBytes == quint32(wanted.size())
        && st.st_size == qint64(sizeof h) + h.keyBytes + qint64(h.width) * h.height * 4) {
        QByteArray keyText(qsizetype(h.keyBytes), Qt::Uninitialized);
        if (readFully(fd, keyText.data(), size_t(keyText.size())) && keyText == wanted) {
            // Straight into the picture the windows show: no other copy.
            picture = QImage(int(h.width), int(h.height), QImage::Format_RGB32);
            const size_t bytes = size_t(h.width) * h.height * 4;
            const quint32 expected = h.checksum;
            // The stored sum was computed with this field at 0.
            h.checksum = 0;
            const bool whole = !picture.isNull() && size_t(picture.sizeInBytes()) == bytes
                && readFully(fd, picture.bits(), bytes);
            if (!whole
                || crc(crc(crc(0, &h, sizeof h), keyText.constData(), size_t(keyText.size())), picture.constBits(), bytes)
                    != expected)
                picture = QImage();
        }
    }
    if (!picture.isNull())
        ::futimens(fd, nullptr); // recently used: pruned last
    ::close(fd);
    // A file that gives no picture is of no use to any start: damaged, foreign, of another
    // version, or of the video before it changed (its own picture replaces it).
    if (picture.isNull())
        ::unlink(path.constData());
    return picture;
}

bool write(const QString& folder, const Key& key, const QImage& picture, int files, qint64 bytes)
{
    // Applies the same format and side limits that read checks.
    if (picture.isNull() || picture.format() != QImage::Format_RGB32 || picture.width() > int(largestSide)
        || picture.height() > int(largestSide) || !QDir().mkpath(folder))
        return false;
    const QByteArray keyText = key.text.toUtf8();
    if (keyText.size() > qsizetype(largestKey))
        return false;
    Header h = headerFor(picture, keyText);
    // Each row is width x 4 bytes without bytesPerLine padding, which is also what read expects.
    const size_t row = size_t(picture.width()) * 4;
    quint32 sum = crc(crc(0, &h, sizeof h), keyText.constData(), size_t(keyText.size()));
    for (int y = 0; y < picture.height(); ++y)
        sum = crc(sum, picture.constScanLine(y), row);
    h.checksum = sum;

    QByteArray temporary = QFile::encodeName(folder + QLatin1Char('/') + temporaryPrefix + QStringLiteral("XXXXXX"));
    // mkostemp replaces "XXXXXX" with a unique name and creates the file.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = writeFully(fd, &h, sizeof h) && writeFully(fd, keyText.constData(), size_t(keyText.size()));
    if (ok && size_t(picture.bytesPerLine()) == row)
        ok = writeFully(fd, picture.constBits(), row * size_t(picture.height()));
    else
        for (int y = 0; ok && y < picture.height(); ++y)
            ok = writeFully(fd, picture.constScanLine(y), row);
    // A failed close also counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    const QByteArray final = QFile::encodeName(folder + QLatin1Char('/') + key.fileName);
    // rename replaces any file with that name in one step, so read sees the old file or the new
    // one, never a partial one.
    if (!ok || ::rename(temporary.constData(), final.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    prune(folder, key.fileName, files, bytes);
    return true;
}

void clear(const QString& folder)
{
    // A write under way when its temporary file goes fails at its rename and keeps nothing.
    QDir dir(folder);
    for (const QFileInfo& f : dir.entryInfoList({QLatin1Char('*') + suffix, temporaryPrefix + QLatin1Char('*')},
                                                QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(f.absoluteFilePath());
}
}
