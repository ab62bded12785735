#pragma once
#include "UI/Components/NewWallpaperViewModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <functional>

class HomeFileImporter;
class ModelContext;
#include "Models/Wallpaper.h"

// The state and actions of the Home tab: the library list in the store's order, the filter and
// the search of the tab container, the two layouts with their sections, the hero, the selected
// wallpaper with its detail sheet, the add menu, rename, delete and the file imports with their
// errors. The library is read through the library manager's context and re-read after each save.
class HomeViewModel : public QObject {
    Q_OBJECT
public:
    explicit HomeViewModel(NewWallpaperViewModel* container, QObject* parent = nullptr);
    ~HomeViewModel() override;

    // The host name of the outside workshop site, whose items are not marketplace items.
    static inline const QString workshopHost = QStringLiteral("steamcommunity.com");

    static bool isVideoURL(const QUrl& url);
    static bool isVideoWallpaper(const Wallpaper& w);
    static bool isMarketplaceItem(const Wallpaper& w);
    // Whether a wallpaper passes a filter and a search text (title or category contains it,
    // letter case ignored; an empty text passes everything).
    static bool passes(const Wallpaper& w, WallpaperFilter filter, const QString& searchText);

    const QList<Wallpaper*>& wallpapers() const { return m_wallpapers; }
    QList<Wallpaper*> marketplaceItems() const;
    QList<Wallpaper*> staticWallpapers() const;
    // The last five of the library list, the last one first.
    QList<Wallpaper*> recentWallpapers() const;
    QList<Wallpaper*> filteredWallpapers() const;

    // The home layout when the search is empty and the filter is "All"; else the results layout.
    bool isHomeLayout() const;
    QString resultsTitle() const;

    struct Section {
        QString title;
        QString subtitle;
        QList<Wallpaper*> wallpapers;
    };
    // The rows of the home layout, top to bottom.
    QList<Section> homeSections() const;

    NewWallpaperViewModel* container() const { return m_container; }
    QString searchText() const { return m_container->searchText(); }
    WallpaperFilter selectedFilter() const { return m_container->selectedFilter(); }
    void setSelectedFilter(WallpaperFilter filter) { m_container->setSelectedFilter(filter); }

    // Hero.
    Wallpaper* heroWallpaper() const { return m_hero; }
    void setHeroWallpaper(Wallpaper* w);
    // When the tab comes on screen: a random hero when none is chosen.
    void chooseHeroIfNeeded();
    void cycleHero(int direction);
    // Picks an index below `count` (tests make it predictable).
    void setRandomSource(std::function<int(int count)> random) { m_random = std::move(random); }

    // Selection and detail sheet.
    Wallpaper* selectedWallpaper() const { return m_selected; }
    bool showingDetail() const { return m_showingDetail; }
    void selectWallpaper(Wallpaper* w);
    void setShowingDetail(bool showing);
    static constexpr int kDelayedActionMs = 300;

    // Add menu: choosing an import closes the sheet and asks for the file panel 0.3 s later.
    bool showingAddMenu() const { return m_showingAddMenu; }
    void setShowingAddMenu(bool showing);
    void importVideoChosen();
    void importImageChosen();

    void renameWallpaper(Wallpaper* w, const QString& name);
    void deleteWallpaper(Wallpaper* w);

    // Imports, and one line per file that could not be imported, until dismissed.
    HomeFileImporter* importer() const { return m_importer; }
    void handleVideoImportFromPanel(const QList<QUrl>& urls);
    void handleImageImportFromPanel(const QList<QUrl>& urls);
    struct ImportIssue {
        QString fileName;
        QString message;
    };
    const QList<ImportIssue>& importIssues() const { return m_importIssues; }
    void dismissImportIssues();

    // Reads the library list again.
    void reload();

Q_SIGNALS:
    void libraryChanged();
    void layoutInputsChanged();
    void heroChanged(Wallpaper* hero);
    void selectionChanged();
    void showingAddMenuChanged(bool showing);
    void openVideoPickerRequested();
    void openImagePickerRequested();
    void importIssuesChanged();

private:
    Wallpaper* randomWallpaper() const;
    void watchContext();

    QPointer<NewWallpaperViewModel> m_container;
    QPointer<ModelContext> m_context;
    QMetaObject::Connection m_saveConnection;
    QList<Wallpaper*> m_wallpapers;
    QPointer<Wallpaper> m_hero;
    QPointer<Wallpaper> m_selected;
    bool m_showingDetail = false;
    bool m_showingAddMenu = false;
    QTimer m_clearSelection;
    HomeFileImporter* m_importer;
    QList<ImportIssue> m_importIssues;
    std::function<int(int)> m_random;
};
