#pragma once
#include <QString>
#include <optional>

// Where the program keeps its files on this system (XDG base directories).
namespace Paths {
// $XDG_DATA_HOME, else ~/.local/share.
QString dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// $XDG_CACHE_HOME, else ~/.cache.
QString cacheHome();
// The application's own folder, "Corvana" inside dataHome(), created on demand. Given even when
// it could not be created (the first write into it then fails); nothing without a data folder.
std::optional<QString> applicationFolder();
// The lock-screen companion's container folder, dataHome()/engine.corvana.lockscreen: the companion
// makes it when it is installed.
QString lockScreenCompanionFolder();
// Read-only resources: share/corvana next to the binary's folder, else the install prefix's.
QString resourcesDir();
}
