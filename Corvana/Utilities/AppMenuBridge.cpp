/*
 * Holds the pending apply (wallpaper, version, overlay) that configureWallpaperApply sets. It
 * connects the menu items that carry an action property to performItemAction. On a choice it
 * passes those pending values, with the chosen displays, to the registered handler. The pending
 * values stay for later choices until the next configure call. The wallpaper and version are
 * guarded pointers, so a deleted wallpaper makes a choice do nothing.
 */
#include "Utilities/AppMenuBridge.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"
#include "Utilities/ScreenManager.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

AppMenuBridge& AppMenuBridge::shared()
{
    static AppMenuBridge* instance = new AppMenuBridge;
    return *instance;
}

void AppMenuBridge::configureWallpaperApply(Wallpaper* wallpaper, WallpaperVersion* version,
                                            const std::optional<QString>& overlayHTML, bool withOverlay)
{
    m_pendingWallpaper = wallpaper;
    m_pendingVersion = version;
    m_overlayHTML = overlayHTML;
    m_withOverlay = withOverlay;
}

void AppMenuBridge::targetItems(QMenu* menu)
{
    for (QAction* item : menu->actions()) {
        // Separators and items without the action property are left alone. UniqueConnection stops
        // repeated showMenu calls on the same menu from connecting an item twice, which would
        // apply it twice.
        if (item->isSeparator() || !item->property(actionProperty).isValid())
            continue;
        connect(item, &QAction::triggered, this, &AppMenuBridge::performItemAction, Qt::UniqueConnection);
    }
}

void AppMenuBridge::showMenu(QMenu* menu)
{
    if (!menu)
        return;
    targetItems(menu);
    menu->popup(QCursor::pos());
}

void AppMenuBridge::performItemAction()
{
    auto* item = qobject_cast<QAction*>(sender());
    if (!item)
        return;
    const QString action = item->property(actionProperty).toString();
    if (action == applyWallpaperToAllAction)
        applyWallpaperToAll();
    else if (action == applyWallpaperToDisplayAction)
        applyWallpaperToDisplay(item);
}

void AppMenuBridge::applyWallpaperToAll()
{
    if (!m_pendingWallpaper || !m_applyHandler)
        return;
    // The screens connected at the moment of the choice.
    QSet<QString> displays;
    for (QScreen* screen : QGuiApplication::screens())
        displays.insert(displayId(*screen));
    m_applyHandler(*m_pendingWallpaper, displays, m_pendingVersion, m_overlayHTML, m_withOverlay);
}

void AppMenuBridge::applyWallpaperToDisplay(QAction* item)
{
    if (!m_pendingWallpaper || !item || !m_applyHandler)
        return;
    const QVariant id = item->data();
    // Only a text id counts: an item whose data is missing or of another type applies nothing.
    if (id.typeId() != QMetaType::QString)
        return;
    m_applyHandler(*m_pendingWallpaper, QSet<QString>{id.toString()}, m_pendingVersion, m_overlayHTML, m_withOverlay);
}
