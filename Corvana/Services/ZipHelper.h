#pragma once
#include "Platform/Error.h"

#include <QUrl>

// Packs a folder into a zip archive with the system's zip tool.
namespace ZipHelper {

// Runs "/usr/bin/zip -rq <archive> ." inside `folder` and waits for it: the archive holds the
// folder's contents under paths relative to it (an archive inside the folder does not hold itself).
// Errors: the tool could not be started (domain "zip", code -1, the start error's text), or it
// ended with a non-zero status (domain "zip", code = that status).
Result<void> zipFolder(const QUrl& folder, const QUrl& archive);

}
