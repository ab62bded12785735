/*
 * Routes choices from an "Apply To" menu to the wallpaper apply service. A caller first stores the
 * wallpaper, version and overlay with configureWallpaperApply, then shows the menu. attach tags
 * each item that names an action with the bridge and connects its trigger. itemTriggered reads
 * that name and applies either to every display or to the one display in the item's data. The
 * pending values are read when the item fires, not when the menu opens.
 */
#include "UI/Popover/AppMenuBridge.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"
#include "Services/WallpaperApplyService.h"
#include "Utilities/ScreenManager.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

AppMenuBridge& AppMenuBridge::shared()
{
    // Created on the first call and never deleted, so the reference stays valid for the rest of
    // the program.
    static AppMenuBridge* bridge = new AppMenuBridge;
    return *bridge;
}

QMenu* AppMenuBridge::makeApplyToMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("Apply To"), parent);
    QAction* all = menu->addAction(QStringLiteral("All Displays"));
    all->setProperty(actionProperty, applyToAllAction);
    menu->addSeparator();
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens()) {
        QAction* item = menu->addAction(screen.name);
        item->setData(screen.id);
        item->setProperty(actionProperty, applyToDisplayAction);
    }
    return menu;
}

void AppMenuBridge::configureWallpaperApply(Wallpaper* wallpaper, WallpaperVersion* version,
                                            const std::optional<QString>& overlayHTML)
{
    m_pendingWallpaper = wallpaper;
    m_pendingVersion = version;
    m_overlayHTML = overlayHTML;
}

void AppMenuBridge::attach(QMenu* menu)
{
    if (!menu)
        return;
    for (QAction* item : menu->actions()) {
        // Separators carry no action name and are skipped.
        if (item->property(actionProperty).toString().isEmpty())
            continue;
        item->setProperty(targetProperty, QVariant::fromValue<QObject*>(this));
        // UniqueConnection stops repeated attach or showMenu calls on the same menu from
        // connecting twice, which would apply the wallpaper twice per click.
        connect(item, &QAction::triggered, this, &AppMenuBridge::itemTriggered, Qt::UniqueConnection);
    }
}

void AppMenuBridge::showMenu(QMenu* menu)
{
    if (!menu)
        return;
    attach(menu);
    menu->popup(QCursor::pos());
}

bool AppMenuBridge::isTarget(const QAction* item)
{
    return item && item->property(targetProperty).value<QObject*>() == &shared();
}

void AppMenuBridge::itemTriggered()
{
    const auto* item = qobject_cast<const QAction*>(sender());
    if (!item)
        return;
    const QString action = item->property(actionProperty).toString();
    if (action == applyToAllAction)
        applyWallpaperToAll();
    else if (action == applyToDisplayAction)
        applyWallpaperToDisplay(item);
}

void AppMenuBridge::applyWallpaperToAll()
{
    // The QPointer turns null once the wallpaper is deleted, so a choice made after that applies
    // nothing; a deleted version likewise passes on as null.
    if (!m_pendingWallpaper)
        return;
    // The screens connected at the moment of the choice.
    WallpaperApplyService::DisplaySet displays;
    // The display set is built when the item fires, so it reflects the screens connected at that
    // moment rather than when the menu was built.
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
        displays.insert(screen.id);
    WallpaperApplyService::shared().apply(*m_pendingWallpaper, displays, m_pendingVersion, true, m_overlayHTML);
}

void AppMenuBridge::applyWallpaperToDisplay(const QAction* item)
{
    if (!m_pendingWallpaper || !item)
        return;
    const QVariant represented = item->data();
    // Items whose data is not text, such as "All Displays", apply nothing on this path.
    if (represented.typeId() != QMetaType::QString)
        return;
    WallpaperApplyService::shared().apply(*m_pendingWallpaper, WallpaperApplyService::DisplaySet{represented.toString()},
                                          m_pendingVersion, true, m_overlayHTML);
}
