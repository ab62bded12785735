#pragma once
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class Wallpaper;
class WallpaperVersion;

// The target of the "Apply To" menu's items: it remembers what the next choice applies, pops the
// menu up at the pointer, and turns the chosen item into one apply of the wallpaper.
//
// A menu builder names each item's action in the item's property `actionProperty`:
// `applyWallpaperToAllAction` for "All Displays", `applyWallpaperToDisplayAction` for a display,
// whose item data is the display id as text.
class AppMenuBridge : public QObject {
    Q_OBJECT
public:
    static constexpr const char* actionProperty = "corvanaMenuAction";
    static inline const QString applyWallpaperToAllAction = QStringLiteral("applyWallpaperToAll");
    static inline const QString applyWallpaperToDisplayAction = QStringLiteral("applyWallpaperToDisplay:");

    static AppMenuBridge& shared();

    // What a choice does: one apply of the wallpaper and version to these displays, recording the
    // assignments with the overlay (none at all when `withOverlay` is false). The application
    // connects the apply service here at start-up (the bridge sits below the services); without a
    // handler a choice does nothing.
    using ApplyHandler = std::function<void(Wallpaper& wallpaper, const QSet<QString>& displays, WallpaperVersion* version,
                                            const std::optional<QString>& overlayHTML, bool withOverlay)>;
    void setApplyHandler(ApplyHandler handler) { m_applyHandler = std::move(handler); }

    // What the next choice applies: the wallpaper, its version (none: the active one) and the
    // overlay to record with the assignments (none: the wallpaper's own), or, `withOverlay` false,
    // the wallpaper without any overlay.
    void configureWallpaperApply(Wallpaper* wallpaper, WallpaperVersion* version,
                                 const std::optional<QString>& overlayHTML, bool withOverlay = true);
    // Makes the bridge the target of every item that names an action and pops the menu up at the
    // pointer.
    void showMenu(QMenu* menu);
    // Makes the bridge the target of the menu's items without showing it.
    void targetItems(QMenu* menu);

    // The items' actions.
    void applyWallpaperToAll();
    void applyWallpaperToDisplay(QAction* item);

    Wallpaper* pendingWallpaper() const { return m_pendingWallpaper; }
    WallpaperVersion* pendingVersion() const { return m_pendingVersion; }
    std::optional<QString> overlayHTML() const { return m_overlayHTML; }
    bool withOverlay() const { return m_withOverlay; }

private:
    AppMenuBridge() = default;
    void performItemAction();

    QPointer<Wallpaper> m_pendingWallpaper;
    QPointer<WallpaperVersion> m_pendingVersion;
    std::optional<QString> m_overlayHTML;
    bool m_withOverlay = true;
    ApplyHandler m_applyHandler;
};
