/*
 * Free functions with no shared state that set the rules for the managed folder. The folder is
 * created on demand under the application data folder. A path counts as inside it only when it is
 * below it by whole components, both as written and after links are resolved. Cleanup deletes the
 * direct entries whose names the caller does not list. The other helpers derive file names and
 * extensions, choose the times tried for a video frame, and check a file's first bytes for an ISO
 * media header.
 */
#include "LibraryFiles.h"

#include "Utilities/AppLog.h"
#include "Utilities/ApplicationSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace LibraryFiles {
namespace {
// True when `inner`, as cleaned absolute components, starts with every component of `outer` and
// has at least one more.
bool componentsBelow(const QString& inner, const QString& outer)
{
    // Resolving against "/" makes a relative path absolute before cleaning, so "a/../b" and "/b"
    // compare the same. Skipping empty parts keeps a trailing slash from adding a component.
    const QStringList a = QDir::cleanPath(QDir(QStringLiteral("/")).absoluteFilePath(inner)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QStringList b = QDir::cleanPath(QDir(QStringLiteral("/")).absoluteFilePath(outer)).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Equal length means the same folder, which is not below it: "/x/W" against "/x/W" gives
    // false.
    if (a.size() <= b.size())
        return false;
    return std::equal(b.begin(), b.end(), a.begin());
}
}

Result<QString> managedWallpapersDirectory()
{
    const std::optional<QUrl> base = applicationSupportBaseURL();
    if (!base)
        return Error{QStringLiteral("NSCocoaErrorDomain"), 4, QStringLiteral("The application's data folder is unavailable.")};
    const QString folder = base->toLocalFile() + QStringLiteral("/Wallpapers");
    // Called on every use, so a folder deleted while the program runs is made again.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return Error{QStringLiteral("NSCocoaErrorDomain"), 513,
                     QStringLiteral("The folder \u201cWallpapers\u201d couldn\u2019t be created.")};
    return folder;
}

bool isUnder(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty() || !componentsBelow(path, folder))
        return false;
    // Where the entry's own folder really is, links resolved: it must still be the folder or below.
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    // Only the parent folder is resolved, so the entry itself need not exist yet.
    const QString parent = QFileInfo(QDir::cleanPath(path)).absolutePath();
    const QString realParent = QFileInfo(parent).canonicalFilePath();
    if (realFolder.isEmpty() || realParent.isEmpty())
        return false;
    return realParent == realFolder || componentsBelow(realParent, realFolder);
}

bool isVideoExtension(const QString& extension)
{
    static const QStringList video{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("webm"), QStringLiteral("m4v")};
    return video.contains(extension.toLower());
}

QString previewLocation(const QString& folder, const QString& sourcePath)
{
    QString name = QFileInfo(sourcePath).fileName();
    // A dot at position 0 is kept, so ".hidden" gives ".hidden_preview.png", while "clip.mp4"
    // gives "clip_preview.png".
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return folder + QLatin1Char('/') + name + QStringLiteral("_preview.png");
}

QString remoteFileExtension(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    const QString segment = path.section(QLatin1Char('/'), -1);
    const int dot = segment.lastIndexOf(QLatin1Char('.'));
    // "/img/photo.JPEG" keeps "JPEG" as written. "/img/file", "/img/a." and "/img/a.tar-gz" fall
    // back to "jpg".
    if (dot >= 0) {
        const QString ext = segment.mid(dot + 1);
        static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9]{1,10}$"));
        if (allowed.match(ext).hasMatch())
            return ext;
    }
    return QStringLiteral("jpg");
}

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

int removeUnreferencedEntries(const QString& folder, const QSet<QString>& referencedNames)
{
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    int removed = 0;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (referencedNames.contains(name))
            continue;
        bool ok;
        // A link to a folder is removed as a link and never followed, so what it points to stays.
        if (entry.isDir() && !entry.isSymLink())
            ok = QDir(entry.filePath()).removeRecursively();
        else
            ok = QFile::remove(entry.filePath());
        // An entry that cannot be removed is not counted and stays for a later pass.
        if (!ok)
            continue;
        ++removed;
        AppLog::wallpaper.info("Removed orphaned file: %s", name);
    }
    return removed;
}

std::vector<double> previewProbeTimes(std::optional<double> duration, const std::vector<double>& fallback)
{
    if (duration && std::isfinite(*duration) && *duration > 0) {
        const double d = *duration;
        // A 3 s video gives 0.03, 0.3, 0.75, then 0. A 60 s video is capped at 0.1, 0.5, 1.0, then
        // 0. The last try is the first frame.
        return {std::min(d * 0.01, 0.1), std::min(d * 0.1, 0.5), std::min(d * 0.25, 1.0), 0.0};
    }
    return fallback;
}

bool looksLikeIsoMedia(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(12);
    // The box type "ftyp" must sit in bytes 4 to 7, after the box size. A file shorter than 12
    // bytes is refused.
    return head.size() == 12 && head.mid(4, 4) == "ftyp";
}
}
