#pragma once
#include "Services/MarketplaceModels.h"
#include "UI/Components/PageFailureRow.h"
#include "UI/Components/ToastView.h"
#include "UI/Discover/MarketplaceCard.h"
#include "UI/Discover/MarketplaceHeroSection.h"
#include "UI/Discover/MarketplacePreviewSheet.h"
#include "UI/Discover/MarketplaceUploadSheet.h"
#include "UI/Discover/StaticWallpapersSection.h"

#include <QList>
#include <QMultiHash>
#include <QPointer>
#include <QWidget>

class DiscoverViewModel;
class HomeButton;
class HorizontalScrollWithArrows;
class MarketplaceCard;
class MarketplaceHeroSection;
class MarketplacePreviewSheet;
class MarketplaceUploadSheet;
class NewWallpaperViewModel;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QTimer;
class QVBoxLayout;
class StaticWallpapersSection;

// The Discover tab: a loading view, an error view ("Oops!", the error, "Try Again") or the
// content: the featured hero, the category chips with Refresh, then either the marketplace rows
// (Featured, Video Wallpapers, Static Wallpapers) or, while the main window's search text or a
// category filters them, a grid of the matching items; a floating "Import Selected (n)" button
// while cards are selected. A thin view over DiscoverViewModel, made afresh each time the tab is
// selected.
class DiscoverView : public QWidget {
    Q_OBJECT
public:
    explicit DiscoverView(NewWallpaperViewModel* window = nullptr, QWidget* parent = nullptr);
    ~DiscoverView() override;

    DiscoverViewModel* model() const { return m_model; }

    // The row under the hero: the category chips, then Refresh. Other buttons go at its end.
    QHBoxLayout* headerRow() const { return m_headerRow; }
    HomeButton* refreshButton() const { return m_refreshButton; }
    // "+": presents the add-wallpaper sheet.
    HomeButton* addWallpaperButton() const { return m_addWallpaperButton; }
    HomeButton* chip(const QString& category) const;
    HomeButton* selectionButton() const { return m_selectionButton; }
    // At the bottom of the content after imports of which some failed ("0 imported, 1 failed"),
    // until the next import starts; none before.
    ToastView* importSummary() const { return m_importSummary; }
    HomeButton* tryAgainButton() const { return m_tryAgainButton; }
    // Under the grid when a further page failed: its text and "Try Again".
    QWidget* pageFailure() const { return m_pageFailure; }
    QLabel* pageFailureText() const { return m_pageFailureText; }
    HomeButton* pageRetryButton() const { return m_pageRetryButton; }
    MarketplaceHeroSection* hero() const { return m_hero; }
    // The Wallhaven stills, last in the default arrangement (none in the filtered one).
    StaticWallpapersSection* staticSection() const { return m_staticSection; }
    // The preview sheet while it is presented.
    MarketplacePreviewSheet* previewSheet() const { return m_previewSheet; }
    MarketplaceUploadSheet* uploadSheet() const { return m_uploadSheet; }
    QScrollArea* page() const { return m_page; }
    // The cards now built, in page order.
    QList<MarketplaceCard*> cards() const;
    QLabel* errorLabel() const { return m_errorText; }
    QWidget* currentView() const;
    QWidget* loadingView() const { return m_loadingView; }
    QWidget* errorView() const { return m_errorView; }
    QWidget* contentView() const { return m_contentView; }

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeLoadingView();
    QWidget* makeErrorView();
    QWidget* makeContentView();
    QWidget* makeHeaderRow();
    QWidget* makeSection(const QString& title, const QString& subtitle, const QList<MarketplaceModels::Wallpaper>& items);
    using SpareCards = QMultiHash<qint64, QPointer<MarketplaceCard>>;
    void updateDefaultArrangement();
    void makeFilteredArrangement();
    void updateFilteredArrangement();
    MarketplaceCard* makeCard(const MarketplaceModels::Wallpaper& item, SpareCards& spare);
    void showPhase();
    void rebuildPage();
    QWidget* makePageFailure();
    void updatePageFailure();
    void rebuildHero();
    void rebuildArrangement();
    void updateChips();
    void updateCardStates();
    void updateCardState(MarketplaceCard* card);
    void updateSelectionBar();
    void checkGridEnd();
    void scheduleNearView();
    void updateNearView();
    void buildNearView(HorizontalScrollWithArrows* carousel);
    void placeSelectionBar();
    void updateImportSummary();
    void placeImportSummary();
    void updatePreviewSheet();
    void updateUploadSheet();
    void placeSheets();

    DiscoverViewModel* m_model;
    QStackedLayout* m_stack;
    QWidget* m_loadingView;
    QWidget* m_errorView;
    QWidget* m_contentView;
    QWidget* m_shownView = nullptr;
    QLabel* m_errorText = nullptr;
    HomeButton* m_tryAgainButton = nullptr;
    QScrollArea* m_page = nullptr;
    QVBoxLayout* m_pageLayout = nullptr;
    QPointer<QWidget> m_pageFailure;
    PageFailureRow m_pageFailureRow;
    QLabel* m_pageFailureText = nullptr;
    HomeButton* m_pageRetryButton = nullptr;
    QPointer<MarketplaceHeroSection> m_hero;
    QHBoxLayout* m_headerRow = nullptr;
    HomeButton* m_refreshButton = nullptr;
    HomeButton* m_addWallpaperButton = nullptr;
    QList<HomeButton*> m_chips;
    // The rows (Featured, Video, Static), with what they show and their cards in page order.
    QPointer<QWidget> m_defaultArrangement;
    QList<QList<MarketplaceModels::Wallpaper>> m_defaultRows;
    // The cards made so far, in page order, null where a row has not made an item's card yet.
    QList<QPointer<MarketplaceCard>> m_defaultCards;
    struct CardRow {
        QPointer<HorizontalScrollWithArrows> carousel;
        QList<MarketplaceModels::Wallpaper> items;
    };
    QList<CardRow> m_rows;
    // While the rows are made again: the cards before, for the items still in a row.
    SpareCards m_spareCards;
    // The heading and grid of a search or category, or the note that nothing matched.
    QPointer<QWidget> m_filteredArrangement;
    QLabel* m_gridTitle = nullptr;
    QWidget* m_grid = nullptr;
    QWidget* m_noResults = nullptr;
    QLabel* m_noResultsHint = nullptr;
    QList<QPointer<MarketplaceCard>> m_gridCards; // shown first, then those kept hidden
    // The grid's shown cards, in page order.
    QList<QPointer<MarketplaceCard>> m_cards;
    bool m_showsDefault = true;
    // Whether the page was drawn since it was made: until then the rows make only the cards
    // in view, so that they are drawn sooner.
    bool m_pagePainted = false;
    QTimer* m_nearViewTimer = nullptr;
    QPointer<MarketplaceCard> m_gridLastCard;
    QPointer<StaticWallpapersSection> m_staticSection;
    bool m_gridEndVisible = false;
    HomeButton* m_selectionButton = nullptr;
    QPointer<ToastView> m_importSummary;
    QPointer<QWidget> m_previewOverlay;
    QPointer<MarketplacePreviewSheet> m_previewSheet;
    QPointer<QWidget> m_uploadOverlay;
    QPointer<MarketplaceUploadSheet> m_uploadSheet;
};
