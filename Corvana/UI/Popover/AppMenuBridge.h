#pragma once
#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QAction;
class QMenu;
class QWidget;

// The target of the "Apply To" menu: remembers which wallpaper (and version and overlay) the next
// choice applies, pops the menu up at the pointer, and turns the chosen item into one call of the
// apply service. One shared instance for the life of the program; main thread only.
//
// A menu item names what it does with the property "menuAction": "applyWallpaperToAll" for all
// displays, "applyWallpaperToDisplay:" for one display whose id is the item's data (text).
// Items without it (separators) are left alone.
class AppMenuBridge : public QObject {
    Q_OBJECT
public:
    static AppMenuBridge& shared();

    static constexpr const char* actionProperty = "menuAction";
    static constexpr const char* targetProperty = "menuTarget";
    static inline const QString applyToAllAction = QStringLiteral("applyWallpaperToAll");
    static inline const QString applyToDisplayAction = QStringLiteral("applyWallpaperToDisplay:");

    // The menu the wallpaper screens show: titled "Apply To", "All Displays", a separator, then
    // one item per connected display (its name, its id as data), in the display list's order.
    static QMenu* makeApplyToMenu(QWidget* parent = nullptr);

    void configureWallpaperApply(Wallpaper* wallpaper, WallpaperVersion* version, const std::optional<QString>& overlayHTML);
    // Makes the bridge the target of every item that names an action, then pops the menu up at
    // the pointer.
    void showMenu(QMenu* menu);
    // The target half of showMenu, without showing anything.
    void attach(QMenu* menu);
    // The item's target when the bridge was made its target.
    static bool isTarget(const QAction* item);

    // The items' actions.
    void applyWallpaperToAll();
    void applyWallpaperToDisplay(const QAction* item);

    Wallpaper* pendingWallpaper() const { return m_pendingWallpaper; }
    WallpaperVersion* pendingVersion() const { return m_pendingVersion; }
    std::optional<QString> overlayHTML() const { return m_overlayHTML; }

private:
    AppMenuBridge() = default;
    void itemTriggered();

    // Records live as long as their context; a record deleted from it is still safe to read.
    QPointer<Wallpaper> m_pendingWallpaper;
    QPointer<WallpaperVersion> m_pendingVersion;
    std::optional<QString> m_overlayHTML;
};
