#pragma once
#include "Models/WallpaperProject.h"
#include "Services/MarketplaceModels.h"

#include <QSize>
#include <functional>

// Turns one marketplace item into a library wallpaper: a record with the item's media as its one
// media layer (and its overlay as a web layer), inserted into the library's store, a local copy
// and a preview made by the library, the project pointed at the local copy, and the notifications
// "wallpapersChanged", "marketDownloadProgress" and "marketImportDone". An import runs on its own:
// it outlives the sheet that started it.
namespace MarketplaceItemImport {

// Starts the import (main thread) and returns at once. `progress` gets each download fraction;
// `done` runs once at the very end, on every path.
void start(const MarketplaceModels::Wallpaper& item, std::function<void(double)> progress, std::function<void()> done);

// The project an import writes: the media layer (a video layer with `mediaTransform`, or an
// image layer with the identity), then a web layer when the trimmed overlay is not empty.
WallpaperProject project(const MarketplaceModels::Wallpaper& item, bool isVideo, const LayerTransform& mediaTransform);
// The same project with every media layer of the item's kind on `localFile` (ids, transforms,
// keyframes and properties kept) and a new project id.
WallpaperProject pointedAtLocalCopy(const WallpaperProject& project, bool isVideo, const QUrl& localFile,
                                    const QString& title);
}
