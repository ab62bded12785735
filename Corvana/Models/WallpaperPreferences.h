#pragma once
#include "Models/StoredFields.h"
#include "Platform/Store/PersistentModel.h"

#include <QDateTime>
#include <QStringList>

// The settings of the dynamic wallpaper; the program keeps a single row (the first a fetch of
// all rows returns). Table "WallpaperPreferences".
class WallpaperPreferences : public PersistentModel {
    Q_OBJECT
    CORVANA_STORED_RECORD
public:
    // Dynamic wallpaper off, every 3600 s, categories "General", all wallpapers, last change now.
    WallpaperPreferences();

    QUuid id() const { return m_id; }
    bool isDynamicWallpaperEnabled() const { return m_isDynamicWallpaperEnabled; }
    double changeInterval() const { return m_changeInterval; }
    QString preferredCategoriesCSV() const { return m_preferredCategoriesCSV; }
    bool onlyFavorites() const { return m_onlyFavorites; }
    QDateTime lastChanged() const { return m_lastChanged; }

    void setIsDynamicWallpaperEnabled(bool v) { update(m_isDynamicWallpaperEnabled, v, "isDynamicWallpaperEnabled"); }
    void setChangeInterval(double v) { update(m_changeInterval, v, "changeInterval"); }
    void setPreferredCategoriesCSV(const QString& v) { update(m_preferredCategoriesCSV, v, "preferredCategoriesCSV"); }
    void setOnlyFavorites(bool v) { update(m_onlyFavorites, v, "onlyFavorites"); }
    void setLastChanged(const QDateTime& v) { update(m_lastChanged, v, "lastChanged"); }

    // preferredCategoriesCSV split like Wallpaper::tags().
    QStringList preferredCategories() const;

private:
    struct Loading {};
    explicit WallpaperPreferences(Loading) {}

    template <typename F>
    void forEachField(F&& f)
    {
        f(m_id), f(m_isDynamicWallpaperEnabled), f(m_changeInterval), f(m_preferredCategoriesCSV), f(m_onlyFavorites),
            f(m_lastChanged);
    }

    QUuid m_id;
    bool m_isDynamicWallpaperEnabled = false;
    double m_changeInterval = 3600.0;
    QString m_preferredCategoriesCSV;
    bool m_onlyFavorites = false;
    QDateTime m_lastChanged;
};
