/*
 * Builds the library store's schema and on-disk configuration and opens its container;
 * makeContainer takes everything from configuration(), which takes its schema from schema().
 */
#include "WallpaperData.h"

#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperPreferences.h"
#include "Platform/Paths.h"

namespace WallpaperData {

Schema schema()
{
    // WallpaperVersion is reached through Wallpaper.versions; it is listed for its table.
    return Schema{QVersionNumber(1, 0, 0),
                  {&Wallpaper::entity(), &WallpaperPreferences::entity(), &ScreenAssignment::entity(), &WallpaperVersion::entity()}};
}

ModelConfiguration configuration()
{
    ModelConfiguration c;
    c.name = storeName;
    c.schema = schema();
    // When Paths::applicationFolder() yields nothing, filePath keeps ModelConfiguration's default.
    if (auto base = Paths::applicationFolder()) // the application support folder
        c.filePath = *base + QLatin1Char('/') + storeName + QStringLiteral(".sqlite");
    return c;
}

Result<std::unique_ptr<ModelContainer>> makeContainer()
{
    const ModelConfiguration c = configuration();
    // The container gets the same schema that its single configuration carries.
    return ModelContainer::create(c.schema, {c});
}

} // namespace WallpaperData
