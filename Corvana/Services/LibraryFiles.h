#pragma once
#include "Platform/Error.h"

#include <QSet>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

// The library's rules for the files of its managed Wallpapers folder: where the folder is, what
// lies inside it, what a file's preview is called, and which entries no record names.
namespace LibraryFiles {

// "Corvana/Wallpapers" in the application's data folder, created (with its parents) on each call.
Result<QString> managedWallpapersDirectory();

// True when `path` lies inside `folder`: compared by whole path components after "." and ".."
// are resolved, and with links resolved, so that ".../WallpapersOld/x" or a link pointing out of
// the folder does not count as inside.
bool isUnder(const QString& path, const QString& folder);

// "mp4", "mov", "webm", "m4v", in any case.
bool isVideoExtension(const QString& extension);

// The preview of a media file: in `folder`, the file's name without its extension + "_preview.png".
QString previewLocation(const QString& folder, const QString& sourcePath);

// The extension of a remote file's name: the last segment of the decoded URL path after its last
// dot, kept as written when it is 1 to 10 letters or digits; else "jpg".
QString remoteFileExtension(const QUrl& url);

// A new upper-case hyphenated UUID, as file names carry them.
QString newUuidText();

// Removes every direct entry of `folder` whose name is not in `referencedNames` (a folder with
// its contents, a link without what it points to), logging each. Gives the number removed.
int removeUnreferencedEntries(const QString& folder, const QSet<QString>& referencedNames);

// The times (seconds) tried in turn for a video's preview frame: within the first second when the
// duration is known and positive, else `fallback`.
std::vector<double> previewProbeTimes(std::optional<double> durationSeconds, const std::vector<double>& fallback);

// True when the file starts like an ISO media file (an "ftyp" box), whatever its name says.
bool looksLikeIsoMedia(const QString& path);

}
