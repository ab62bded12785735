// The "Apply To" menu on two monitors of the headless display: all displays, one display, items
// that name no display, and a display unplugged between building the menu and choosing.
#include "../PopoverTestSupport.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "UI/Popover/AppMenuBridge.h"
#include "support/XMonitors.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

using namespace popover;

namespace {
// Finds a screen's id by its name with a linear search of the screen manager's list; it returns an
// empty string when no screen has that name.
QString screenId(const QString& name)
{
    for (const ScreenManager::ScreenInfo& s : ScreenManager::shared().screens())
        if (s.name == name)
            return s.id;
    return {};
}

// Finds a menu action by its text and returns nullptr when none matches.
QAction* item(QMenu* menu, const QString& title)
{
    for (QAction* a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}
}

TEST(PopoverApplyToMenu, AppliesToAllDisplaysOrOneAndFollowsUnpluggedDisplays)
{
    TempHome home;
    XMonitors monitors;
    engine::LibraryStore store;
    // The refresh makes the screen manager see the two monitors set up just above.
    ScreenManager::shared().refresh();
    ASSERT_EQ(ScreenManager::shared().screens().size(), 2);
    const QString left = screenId(QStringLiteral("LEFT"));
    const QString right = screenId(QStringLiteral("RIGHT"));
    Wallpaper* first = add(store, {.title = QStringLiteral("First"), .imageURL = picture(home.path() + "/a.png", Qt::red)});
    Wallpaper* second = add(store, {.title = QStringLiteral("Second"), .imageURL = picture(home.path() + "/b.png", Qt::blue)});
    Wallpaper* third = add(store, {.title = QStringLiteral("Third"), .imageURL = picture(home.path() + "/c.png", Qt::green)});
    // Returns the wallpaper assigned to a display, or a null QUuid when that display has no row.
    auto wallpaperOn = [&](const QString& id) {
        ScreenAssignment* row = store.row(id);
        return row ? row->wallpaperId() : QUuid();
    };
    AppMenuBridge& bridge = AppMenuBridge::shared();

    // The menu is returned as a raw pointer, and the unique_ptr takes ownership of it.
    std::unique_ptr<QMenu> menu(AppMenuBridge::makeApplyToMenu());
    EXPECT_EQ(menu->title(), QStringLiteral("Apply To"));
    const QList<QAction*> actions = menu->actions();
    // The four actions are All Displays, a separator, then one item per display.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("All Displays"));
    EXPECT_TRUE(actions[1]->isSeparator());
    // Display items show the screen name as text and carry the screen id as data.
    EXPECT_EQ(actions[2]->data().toString(), screenId(actions[2]->text()));

    // A choice before anything was configured does nothing.
    actions[0]->trigger();
    EXPECT_TRUE(store.rows().isEmpty());

    bridge.configureWallpaperApply(first, nullptr, std::nullopt);
    // Showing the menu through the bridge marks every action except the separator as a target.
    bridge.showMenu(menu.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
    EXPECT_TRUE(AppMenuBridge::isTarget(actions[0]));
    EXPECT_FALSE(AppMenuBridge::isTarget(actions[1])) << "the separator is left alone";
    EXPECT_TRUE(AppMenuBridge::isTarget(actions[2]));
    EXPECT_TRUE(AppMenuBridge::isTarget(actions[3]));
    menu->close();

    // With First configured, All Displays assigns it to both screens.
    actions[0]->trigger();
    EXPECT_EQ(wallpaperOn(left), first->id());
    EXPECT_EQ(wallpaperOn(right), first->id());

    bridge.configureWallpaperApply(second, nullptr, std::nullopt);
    // Configuring Second is enough: the menu is not shown again, and triggering RIGHT changes only
    // that display.
    item(menu.get(), QStringLiteral("RIGHT"))->trigger();
    EXPECT_EQ(wallpaperOn(left), first->id());
    EXPECT_EQ(wallpaperOn(right), second->id());

    // An item whose data is not a display id's text does nothing.
    QAction* odd = menu->addAction(QStringLiteral("Odd"));
    odd->setProperty(AppMenuBridge::actionProperty, AppMenuBridge::applyToDisplayAction);
    odd->setData(42);
    bridge.configureWallpaperApply(third, nullptr, std::nullopt);
    // attach hooks the bridge to the actions now in the menu, including the odd one.
    bridge.attach(menu.get());
    odd->trigger();
    EXPECT_EQ(wallpaperOn(left), first->id());
    EXPECT_EQ(wallpaperOn(right), second->id());

    // Unplugged after the menu was built: "All Displays" takes the screens connected now.
    ASSERT_TRUE(monitors.remove(QStringLiteral("RIGHT")));
    ASSERT_TRUE(XMonitors::waitForScreenCount(1));
    QTest::qWait(100);
    actions[0]->trigger();
    const QString remaining = ScreenManager::shared().screens().first().id;
    // The one display still connected gets Third.
    EXPECT_EQ(wallpaperOn(remaining), third->id());
    // The unplugged display's row keeps Second; it is neither cleared nor overwritten.
    EXPECT_EQ(wallpaperOn(right), second->id());
    // The shared video manager outlives this test, so the playback started by these choices is
    // stopped here.
    VideoWallpaperManager::shared().stopAll(false);
}
