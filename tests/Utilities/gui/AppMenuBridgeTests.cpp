#include "../../Services/EngineFixtures.h"
#include "../../Utilities/PlaybackFixtures.h"
#include "Services/WallpaperApplyService.h"
#include "Utilities/AppMenuBridge.h"
#include "support/MediaFixtures.h"
#include "support/XMonitors.h"

#include <QAction>
#include <QMenu>
#include <QTest>

using engine::LibraryStore;

namespace {

// The "Apply To" menu as the detail view builds it: "All Displays", a separator, one item per
// display; plus two broken per-display items whose data is not a display id.
std::unique_ptr<QMenu> applyToMenu()
{
    auto menu = std::make_unique<QMenu>(QStringLiteral("Apply To"));
    QAction* all = menu->addAction(QStringLiteral("All Displays"));
    all->setProperty(AppMenuBridge::actionProperty, AppMenuBridge::applyWallpaperToAllAction);
    menu->addSeparator();
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens()) {
        QAction* item = menu->addAction(screen.name);
        item->setProperty(AppMenuBridge::actionProperty, AppMenuBridge::applyWallpaperToDisplayAction);
        item->setData(screen.id);
    }
    QAction* noId = menu->addAction(QStringLiteral("No id"));
    noId->setProperty(AppMenuBridge::actionProperty, AppMenuBridge::applyWallpaperToDisplayAction);
    QAction* numberId = menu->addAction(QStringLiteral("Number id"));
    numberId->setProperty(AppMenuBridge::actionProperty, AppMenuBridge::applyWallpaperToDisplayAction);
    numberId->setData(7);
    return menu;
}

QAction* item(QMenu& menu, const QString& title)
{
    for (QAction* a : menu.actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

// The bridge with the real apply service, the real store and two monitors: each choice writes
// the assignment rows of exactly the displays it names.
TEST(AppMenuBridge, ChoicesApplyThePendingWallpaperToTheirDisplays)
{
    TempHome home;
    XMonitors monitors;
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    ScreenManager::shared().refresh();
    LibraryStore store;
    const QString png = home.path() + QStringLiteral("/still.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::blue));
    Wallpaper* w = store.insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(png)}));

    WallpaperApplyService::attachToMenuBridge();
    AppMenuBridge& bridge = AppMenuBridge::shared();
    bridge.configureWallpaperApply(nullptr, nullptr, std::nullopt);
    auto menu = applyToMenu();
    bridge.showMenu(menu.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    const QString right = ScreenManager::shared().screens().value(1).id;
    const QString rightName = ScreenManager::shared().screens().value(1).name;

    // Nothing pending yet: no choice applies anything.
    item(*menu, QStringLiteral("All Displays"))->trigger();
    item(*menu, rightName)->trigger();
    EXPECT_TRUE(store.rows().isEmpty());

    bridge.configureWallpaperApply(w, nullptr, QStringLiteral("<p>hello</p>"));
    item(*menu, QStringLiteral("No id"))->trigger();
    item(*menu, QStringLiteral("Number id"))->trigger();
    EXPECT_TRUE(store.rows().isEmpty()) << "an item without a display id applies nothing";

    item(*menu, rightName)->trigger();
    ASSERT_EQ(store.rows().size(), 1);
    EXPECT_EQ(store.rows().first()->displayId(), right);
    EXPECT_EQ(store.rows().first()->wallpaperId(), w->id());

    item(*menu, QStringLiteral("All Displays"))->trigger();
    ASSERT_EQ(store.rows().size(), 2);
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
        EXPECT_NE(store.row(screen.id), nullptr) << screen.id.toStdString();

    menu->close();
}
}
