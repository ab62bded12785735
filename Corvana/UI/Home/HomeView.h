#pragma once
#include "UI/Home/HomeViewModel.h"

#include <QPointer>
#include <QWidget>

class WallpaperDetailView;

class AddWallpaperMenuSheet;
class CardCollectionView;
#include "UI/Home/EmptyLibraryView.h"
#include "UI/Home/HeroSection.h"
class HomeButton;
#include <QLabel>
class QScrollArea;
class QVBoxLayout;
class WallpaperCard;

// The Home tab: the library with its hero, filter chips and rows of cards, or the filtered and
// searched grid; the add menu, the file panels, the detail sheet and the editor windows.
class HomeView : public QWidget {
    Q_OBJECT
public:
    explicit HomeView(NewWallpaperViewModel* container, QWidget* parent = nullptr);
    ~HomeView() override;

    HomeViewModel* model() const { return m_model; }
    HeroSection* heroSection() const { return m_hero; }
    EmptyLibraryView* emptyLibraryView() const { return m_empty; }
    QList<HomeButton*> filterChips() const { return m_chips; }
    QList<CardCollectionView*> collections() const { return m_collections; }
    QLabel* resultsTitle() const { return m_resultsTitle; }
    AddWallpaperMenuSheet* addMenuSheet() const { return m_addSheet; }
    QWidget* detailSheet() const { return m_detailSheet; }
    QWidget* importIssuesBanner() const { return m_issues; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // The file panels of the add menu (non-modal; the chosen files are imported in order).
    void openVideoPicker();
    void openImagePicker();

protected:
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void rebuild();
    void buildHomeLayout();
    void buildResultsLayout();
    QWidget* makeRow(const HomeViewModel::Section& section);
    CardCollectionView* makeCollection(bool grid, const QList<Wallpaper*>& wallpapers);
    WallpaperCard* makeCard(Wallpaper* wallpaper, QObject* parent);
    void updateChips();
    void updateIssues();
    void updateHeroArea();
    void updateSheets();
    void layoutOverlays();

    HomeViewModel* m_model;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QWidget* m_heroArea;
    QVBoxLayout* m_heroLayout;
    QPointer<HeroSection> m_hero;
    QPointer<EmptyLibraryView> m_empty;
    QPointer<QLabel> m_loading;
    QWidget* m_chipsRow;
    QList<HomeButton*> m_chips;
    QWidget* m_issues;
    QLabel* m_issuesText;
    QList<QWidget*> m_built;
    QList<CardCollectionView*> m_collections;
    QPointer<QLabel> m_resultsTitle;
    QWidget* m_sheetBackdrop;
    AddWallpaperMenuSheet* m_addSheet;
    QWidget* m_detailSheet;
    QVBoxLayout* m_detailHost;
    QPointer<WallpaperDetailView> m_detailView;
};
