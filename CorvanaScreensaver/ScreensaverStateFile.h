#pragma once
// Finding, reading and choosing from the state file the desktop engine writes.
#include "Utilities/ScreensaverState.h"

#include <QString>
#include <optional>
#include <utility>

namespace ScreensaverStateFile {
// The application's support folder: $XDG_DATA_HOME/Corvana (default ~/.local/share/Corvana).
QString supportFolder();
// The module's own data copy: Contents/Resources in the bundle folder that holds the program.
QString bundleResourcesFolder();
// The file to read, made afresh at each call: the support folder's copy when it exists, else the
// bundle's, else none.
std::optional<QString> locate(const QString& supportFolder, const QString& resourcesFolder);
std::optional<QString> locate();
// The whole file, or why it cannot be used.
Result<ScreensaverState> read(const QString& path);
// The entry for `displayId`; without one, the first entry of the map; none when it is empty.
std::optional<std::pair<QString, ScreensaverStateEntry>> chooseEntry(const ScreensaverState& state,
                                                                    const std::optional<QString>& displayId);
}
