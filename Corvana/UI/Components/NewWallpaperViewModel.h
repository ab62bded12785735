#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// The main window's tabs, in the order of the tab bar; the raw value is the button's text.
enum class Tab { home, discover, displays, settings };
QString rawValue(Tab tab);
// Exact text match, letter case included.
std::optional<Tab> tabFromRawValue(const QString& raw);
QList<Tab> allTabs();

// The Home tab's library filter, in the order of its chips; the raw value is the chip's label.
enum class WallpaperFilter { all, marketplace, staticImages, video, favorites };
QString rawValue(WallpaperFilter filter);
std::optional<WallpaperFilter> wallpaperFilterFromRawValue(const QString& raw);
QList<WallpaperFilter> allWallpaperFilters();

// The state of the main window's content: which tab is shown, the search text shared by the Home
// and Discover tabs, whether the search field is open, and the Home filter. Everything starts over
// with each new object. Switches to Settings or Discover when "navigateToSettings" or
// "navigateToDiscover" is posted, for as long as it lives. Main thread only.
class NewWallpaperViewModel : public QObject {
    Q_OBJECT
public:
    explicit NewWallpaperViewModel(QObject* parent = nullptr);

    Tab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(Tab tab);
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    bool isSearchActive() const { return m_isSearchActive; }
    WallpaperFilter selectedFilter() const { return m_selectedFilter; }
    void setSelectedFilter(WallpaperFilter filter);

    // The magnifier: opens or closes the field; closing empties the text.
    void toggleSearch();
    // The magnifier (and the field while open) show on the Home and Discover tabs only.
    bool showsSearchControls() const { return m_selectedTab == Tab::home || m_selectedTab == Tab::discover; }

Q_SIGNALS:
    void selectedTabChanged(Tab tab);
    void searchTextChanged(const QString& text);
    void searchActiveChanged(bool active);
    void selectedFilterChanged(WallpaperFilter filter);

private:
    Tab m_selectedTab = Tab::home;
    QString m_searchText;
    bool m_isSearchActive = false;
    WallpaperFilter m_selectedFilter = WallpaperFilter::all;
};
