#pragma once
#include <QString>

// Where the program keeps its files on this system (XDG base directories).
namespace Paths {
// $XDG_DATA_HOME, else ~/.local/share.
QString dataHome();
// $XDG_CONFIG_HOME, else ~/.config.
QString configHome();
// $XDG_CACHE_HOME, else ~/.cache.
QString cacheHome();
// Read-only resources: share/corvana next to the binary's folder, else the install prefix's.
QString resourcesDir();
}
