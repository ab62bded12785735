/*
 * Checks NewWallpaperViewModel's mapping between tabs or filters and their raw strings, how its
 * search state behaves as the selected tab changes, and how it reacts to navigation notifications
 * posted on the default NotificationCenter. Each test builds its own model and drives it only
 * through public setters, toggles and posted notifications. The last test shows that a model built
 * after another one still starts from the defaults and still receives posts.
 */
#include "Platform/NotificationCenter.h"
#include "UI/Components/NewWallpaperViewModel.h"
#include "Utilities/NotificationNames.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

// Raw values must match exactly, so case and whitespace matter. "home", "HOME" and "Home " all
// give nullopt, and so does the empty string.
TEST(NewWallpaperViewModel, RawValuesMatchExactlyInDeclarationOrder)
{
    struct Case {
        QString raw;
        std::optional<Tab> tab;
    };
    const Case cases[] = {{QStringLiteral("Home"), Tab::home},         {QStringLiteral("Discover"), Tab::discover},
                          {QStringLiteral("Displays"), Tab::displays}, {QStringLiteral("Settings"), Tab::settings},
                          {QStringLiteral("home"), std::nullopt},      {QStringLiteral("HOME"), std::nullopt},
                          {QStringLiteral(""), std::nullopt},          {QStringLiteral("Home "), std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(tabFromRawValue(c.raw), c.tab) << c.raw.toStdString();
    // allTabs() and allWallpaperFilters() must yield their members in declaration order, because
    // each raw list is compared as an ordered QStringList.
    QStringList tabs;
    for (Tab t : allTabs())
        tabs.append(rawValue(t));
    EXPECT_EQ(tabs, QStringList({"Home", "Discover", "Displays", "Settings"}));

    QStringList filters;
    for (WallpaperFilter f : allWallpaperFilters())
        filters.append(rawValue(f));
    EXPECT_EQ(filters, QStringList({"All", "Marketplace", "Static", "Video", "Favorites"}));
    // The raw value "Static" maps to WallpaperFilter::staticImages, so enumerator names and raw
    // strings differ and only the raw string is accepted.
    EXPECT_EQ(wallpaperFilterFromRawValue(QStringLiteral("Static")), WallpaperFilter::staticImages);
    EXPECT_EQ(wallpaperFilterFromRawValue(QStringLiteral("static")), std::nullopt);
}

// A fresh model starts on Home with an empty, inactive search, the "all" filter and the search
// controls shown.
TEST(NewWallpaperViewModel, SearchOpensOnHomeAndDiscoverAndClosingEmptiesIt)
{
    NewWallpaperViewModel model;
    EXPECT_EQ(model.selectedTab(), Tab::home);
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_FALSE(model.isSearchActive());
    EXPECT_EQ(model.selectedFilter(), WallpaperFilter::all);
    EXPECT_TRUE(model.showsSearchControls());

    model.toggleSearch();
    model.setSearchText(QStringLiteral("ocean"));
    EXPECT_TRUE(model.isSearchActive());

    // Leaving for Displays hides the controls but keeps the search and its text.
    model.setSelectedTab(Tab::displays);
    // Displays and Settings both hide the search controls, but the search is not turned off, as
    // the return to Discover shows.
    EXPECT_FALSE(model.showsSearchControls());
    model.setSelectedTab(Tab::settings);
    EXPECT_FALSE(model.showsSearchControls());
    model.setSelectedTab(Tab::discover);
    EXPECT_TRUE(model.showsSearchControls());
    EXPECT_TRUE(model.isSearchActive());
    EXPECT_EQ(model.searchText(), QStringLiteral("ocean"));

    // The spy is created only now, so it counts just the toggle that closes the search. Closing
    // clears the text and emits searchTextChanged exactly once.
    QSignalSpy text(&model, &NewWallpaperViewModel::searchTextChanged);
    model.toggleSearch();
    EXPECT_FALSE(model.isSearchActive());
    EXPECT_TRUE(model.searchText().isEmpty());
    EXPECT_EQ(text.count(), 1);

    // Pressing the tab already shown changes nothing.
    QSignalSpy tabs(&model, &NewWallpaperViewModel::selectedTabChanged);
    // Discover is already selected, so no selectedTabChanged may be emitted.
    model.setSelectedTab(Tab::discover);
    EXPECT_EQ(tabs.count(), 0);
}

TEST(NewWallpaperViewModel, NavigationNotificationsSwitchTabsAndTouchNothingElse)
{
    NewWallpaperViewModel model;
    model.toggleSearch();
    model.setSearchText(QStringLiteral("sky"));
    model.setSelectedFilter(WallpaperFilter::video);
    model.setSelectedTab(Tab::discover);

    // The asserts follow each post directly, so delivery must change the tab at once. The search
    // text, search state and filter set earlier must survive the switch.
    NotificationCenter::defaultCenter().post(NotificationNames::navigateToSettings);
    EXPECT_EQ(model.selectedTab(), Tab::settings);
    NotificationCenter::defaultCenter().post(NotificationNames::navigateToDiscover);
    EXPECT_EQ(model.selectedTab(), Tab::discover);
    EXPECT_EQ(model.searchText(), QStringLiteral("sky"));
    EXPECT_TRUE(model.isSearchActive());
    EXPECT_EQ(model.selectedFilter(), WallpaperFilter::video);

    // A new container starts over and still listens.
    NewWallpaperViewModel fresh;
    EXPECT_EQ(fresh.selectedTab(), Tab::home);
    EXPECT_TRUE(fresh.searchText().isEmpty());
    // Both models are still alive here, and the fresh one switches to Settings on the same post.
    NotificationCenter::defaultCenter().post(NotificationNames::navigateToSettings);
    EXPECT_EQ(fresh.selectedTab(), Tab::settings);
}
