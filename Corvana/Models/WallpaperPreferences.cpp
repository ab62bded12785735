/*
 * Describes the WallpaperPreferences table and gives a new preferences record its defaults. Rows
 * built by the description's factory go through the private Loading constructor, which skips the
 * fresh id, the "General" categories and the current time that the public constructor sets.
 */
#include "WallpaperPreferences.h"

#include "Models/Wallpaper.h"

const EntityDescription& WallpaperPreferences::entity()
{
    using T = AttributeDescription::Type;
    static const EntityDescription description{
        QStringLiteral("WallpaperPreferences"),
        {
            {QStringLiteral("id"), T::text},
            {QStringLiteral("isDynamicWallpaperEnabled"), T::integer},
            {QStringLiteral("changeInterval"), T::real},
            {QStringLiteral("preferredCategoriesCSV"), T::text, false, QStringLiteral("''")},
            {QStringLiteral("onlyFavorites"), T::integer},
            {QStringLiteral("lastChanged"), T::real},
        },
        {},
        [] { return new WallpaperPreferences(Loading{}); },
    };
    return description;
}

WallpaperPreferences::WallpaperPreferences()
    : m_id(QUuid::createUuid()), m_preferredCategoriesCSV(QStringLiteral("General")), m_lastChanged(QDateTime::currentDateTimeUtc())
{
}

// For example " General, ,Art" gives ["General", "Art"], and an empty CSV gives an empty list.
QStringList WallpaperPreferences::preferredCategories() const { return splitCommaList(m_preferredCategoriesCSV); }
