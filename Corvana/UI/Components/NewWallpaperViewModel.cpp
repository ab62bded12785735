/*
 * Converts the tab and filter enums to and from their display texts, and holds the main window's
 * content state behind change signals. Each setter stores a value and emits only when the value
 * differs. toggleSearch chains into setSearchText, so closing the field also clears its text. Two
 * posted navigation notifications switch the tab through the same setter.
 */
#include "UI/Components/NewWallpaperViewModel.h"

#include "Platform/NotificationCenter.h"
#include "Utilities/NotificationNames.h"

QString rawValue(Tab tab)
{
    switch (tab) {
    case Tab::home: return QStringLiteral("Home");
    case Tab::discover: return QStringLiteral("Discover");
    case Tab::displays: return QStringLiteral("Displays");
    case Tab::settings: return QStringLiteral("Settings");
    }
    // Reached only for a value outside the enumerators. The empty string it gives equals no tab's
    // text, so parsing it back yields nullopt.
    return {};
}

QList<Tab> allTabs() { return {Tab::home, Tab::discover, Tab::displays, Tab::settings}; }

std::optional<Tab> tabFromRawValue(const QString& raw)
{
    // Linear search over allTabs, so a new tab becomes parseable once it is listed there and has a
    // text in rawValue.
    for (Tab t : allTabs())
        if (rawValue(t) == raw)
            return t;
    return std::nullopt;
}

QString rawValue(WallpaperFilter filter)
{
    switch (filter) {
    case WallpaperFilter::all: return QStringLiteral("All");
    case WallpaperFilter::marketplace: return QStringLiteral("Marketplace");
    case WallpaperFilter::staticImages: return QStringLiteral("Static");
    case WallpaperFilter::video: return QStringLiteral("Video");
    case WallpaperFilter::favorites: return QStringLiteral("Favorites");
    }
    return {};
}

QList<WallpaperFilter> allWallpaperFilters()
{
    return {WallpaperFilter::all, WallpaperFilter::marketplace, WallpaperFilter::staticImages, WallpaperFilter::video,
            WallpaperFilter::favorites};
}

std::optional<WallpaperFilter> wallpaperFilterFromRawValue(const QString& raw)
{
    for (WallpaperFilter f : allWallpaperFilters())
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

NewWallpaperViewModel::NewWallpaperViewModel(QObject* parent)
    : QObject(parent)
{
    // Goes through setSelectedTab, so a notification that arrives while that tab is already shown
    // emits nothing.
    NotificationCenter::defaultCenter().addObserver(NotificationNames::navigateToSettings, this,
                                                    [this](const Notification&) { setSelectedTab(Tab::settings); });
    NotificationCenter::defaultCenter().addObserver(NotificationNames::navigateToDiscover, this,
                                                    [this](const Notification&) { setSelectedTab(Tab::discover); });
}

void NewWallpaperViewModel::setSelectedTab(Tab tab)
{
    if (m_selectedTab == tab)
        return;
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged(tab);
}

void NewWallpaperViewModel::setSearchText(const QString& text)
{
    if (m_searchText == text)
        return;
    m_searchText = text;
    Q_EMIT searchTextChanged(text);
}

void NewWallpaperViewModel::setSelectedFilter(WallpaperFilter filter)
{
    if (m_selectedFilter == filter)
        return;
    m_selectedFilter = filter;
    Q_EMIT selectedFilterChanged(filter);
}

void NewWallpaperViewModel::toggleSearch()
{
    m_isSearchActive = !m_isSearchActive;
    // Emitted on every call. On closing, searchTextChanged follows with an empty string, but only
    // if the text was not already empty.
    Q_EMIT searchActiveChanged(m_isSearchActive);
    if (!m_isSearchActive)
        setSearchText(QString());
}
