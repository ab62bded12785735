#pragma once
#include "Platform/Store/ModelContainer.h"

// The library store "WallpaperData": the records Wallpaper (with its WallpaperVersion list),
// WallpaperPreferences and ScreenAssignment, schema version 1.0.0, in the file
// "WallpaperData.sqlite" of the application's support folder.
namespace WallpaperData {

inline const QString storeName = QStringLiteral("WallpaperData");

Schema schema();
// On disk, saving allowed, in the support folder.
ModelConfiguration configuration();
// Creates the store container the program runs on; the caller stops the program when it fails.
Result<std::unique_ptr<ModelContainer>> makeContainer();

} // namespace WallpaperData

// The program's container once start-up has made it (none before, and under the test harness);
// the menu-bar popover reads the store through it.
inline ModelContainer* sharedAppModelContainer = nullptr;
