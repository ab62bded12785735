/*
 * Declares the add-wallpaper dialog. Its two constructors either build a fresh view model or adopt
 * a given one, and its accessors expose each widget so callers can drive and inspect the dialog
 * without walking the layout. Privately, build() creates the widgets once, refresh() reapplies the
 * model state to them, and the two choose methods run the file pickers.
 */
#pragma once
#include <QDialog>
#include <QPointer>

class AddWallpaperViewModel;
class EmptySearchState;
class LinearProgressBar;
class ModernTextField;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SmallSpinner;
class ToastView;
class WallpaperGrid;

// The add-wallpaper sheet: Wallhaven search with paging, the selection bar that adds the chosen
// results, file import, the category sheet and the marketplace browser. A thin view over
// AddWallpaperViewModel; every presentation starts from its initial state.
class AddWallpaperView : public QDialog {
    Q_OBJECT
public:
    explicit AddWallpaperView(QWidget* parent = nullptr);
    // Over a given model (tests); the view takes ownership of it.
    AddWallpaperView(AddWallpaperViewModel* model, QWidget* parent = nullptr);

    // Each accessor returns a widget made by build(), so it is set once construction finishes.
    AddWallpaperViewModel* model() const { return m_model; }
    ModernTextField* searchField() const { return m_search; }
    QPushButton* searchButton() const { return m_searchButton; }
    QPushButton* importVideoButton() const { return m_importVideo; }
    QPushButton* importImageButton() const { return m_importImage; }
    QPushButton* browseMarketplaceButton() const { return m_browseMarketplace; }
    QPushButton* browseCategoriesButton() const { return m_browseCategories; }
    QToolButton* closeButton() const { return m_close; }
    QWidget* progressBlock() const { return m_progressBlock; }
    QWidget* errorBanner() const { return m_errorBanner; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QWidget* selectionBar() const { return m_selectionBar; }
    QLabel* selectionCount() const { return m_selectionCount; }
    QPushButton* addSelectedButton() const { return m_addSelected; }
    QPushButton* cancelButton() const { return m_cancel; }
    WallpaperGrid* grid() const { return m_grid; }
    bool isShowingEmptyState() const;
    // Returns the toast refresh() created most recently, since a new one replaces the old each
    // time a toast is shown.
    ToastView* toast() const { return m_toast; }
    // Null unless that sheet is open; the pointer clears itself when the sheet deletes itself on
    // close.
    QDialog* marketplaceSheet() const { return m_marketplace; }
    QDialog* categorySheet() const { return m_categories; }

private:
    void build();
    void refresh();
    void chooseVideo();
    void chooseImages();

    // Owned by the dialog through Qt parenting, in whichever constructor set it.
    AddWallpaperViewModel* m_model;
    ModernTextField* m_search = nullptr;
    QPushButton* m_searchButton = nullptr;
    SmallSpinner* m_searchSpinner = nullptr;
    QPushButton* m_importVideo = nullptr;
    QPushButton* m_importImage = nullptr;
    QPushButton* m_browseMarketplace = nullptr;
    QPushButton* m_browseCategories = nullptr;
    QToolButton* m_close = nullptr;
    QWidget* m_progressBlock = nullptr;
    LinearProgressBar* m_progress = nullptr;
    QLabel* m_phase = nullptr;
    QWidget* m_errorBanner = nullptr;
    QLabel* m_errorLabel = nullptr;
    QStackedWidget* m_content = nullptr;
    EmptySearchState* m_empty = nullptr;
    WallpaperGrid* m_grid = nullptr;
    QWidget* m_selectionBar = nullptr;
    QLabel* m_selectionCount = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_addSelected = nullptr;
    ToastView* m_toast = nullptr;
    // Held through QPointer, so a sheet that deleted itself on close reads as null rather than as
    // a stale address.
    QPointer<QDialog> m_marketplace;
    QPointer<QDialog> m_categories;
};
