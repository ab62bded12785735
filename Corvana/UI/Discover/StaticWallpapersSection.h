#pragma once
#include "UI/Discover/SimpleHorizontalScrollWithArrows.h"
#include "UI/Discover/StaticWallpaperCard.h"
#include "UI/Components/HomeButton.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class DiscoverStills;
class HomeButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class SimpleHorizontalScrollWithArrows;
class StaticWallpaperCard;

// The Wallhaven stills at the end of the Discover tab's rows: "Static Wallpapers" with its
// search field and magnifier, the chip words, and the results: a "Load Static Wallpapers" button
// until the first search, a progress row while it runs, then a carousel of cards ending in a
// "Load More" tile while more pages may exist. Nothing is fetched before the person asks.
class StaticWallpapersSection : public QWidget {
    Q_OBJECT
public:
    explicit StaticWallpapersSection(DiscoverStills* stills, QWidget* parent = nullptr);

    HomeButton* loadButton() const { return m_loadButton; }
    HomeButton* loadMoreTile() const { return m_loadMore; }
    HomeButton* searchToggle() const { return m_searchToggle; }
    QLineEdit* searchField() const { return m_searchField; }
    HomeButton* chip(const QString& word) const;
    QList<StaticWallpaperCard*> cards() const;
    SimpleHorizontalScrollWithArrows* carousel() const { return m_carousel; }
    // Why the last load failed, under the results (hidden when it did not).
    QLabel* errorLabel() const { return m_errorLabel; }

private:
    void refresh();
    void rebuildResults();

    DiscoverStills* m_stills;
    QVBoxLayout* m_layout;
    QWidget* m_searchCapsule;
    QLineEdit* m_searchField;
    HomeButton* m_clearButton;
    HomeButton* m_searchToggle;
    QList<HomeButton*> m_chips;
    QPointer<QWidget> m_results;
    QPointer<HomeButton> m_loadButton;
    QPointer<HomeButton> m_loadMore;
    QPointer<SimpleHorizontalScrollWithArrows> m_carousel;
    QStringList m_shownUrls;
    bool m_shownLoading = false;
    bool m_shownMore = false;
    QHash<QString, QPointer<StaticWallpaperCard>> m_cards;
    QLabel* m_errorLabel;
};
