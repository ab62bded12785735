#pragma once
#include "Services/MarketplaceModels.h"
#include "Services/WallhavenService.h"
#include "Models/Wallpaper.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class ModelContext;
class QTimer;
class Wallpaper;

// The state and operations of the Discover tab: the marketplace listing in pages of 50, the
// loading time-out, refresh and retry, the category and text filters over what is loaded, the
// video and still classes, the multi-selection and the import of one item or the selection into
// the library. Lives as long as the tab is shown; main thread only. The view re-reads what a
// signal names.
class DiscoverViewModel : public QObject {
    Q_OBJECT
public:
    using Item = MarketplaceModels::Wallpaper;
    static constexpr int pageSize = 50;
    static inline const QString timeoutMessage = QStringLiteral("Loading timed out. Please try again.");
    // The category chips, in order.
    static QStringList categories();

    // `context`: where imports are stored; the library's context when none is given.
    explicit DiscoverViewModel(ModelContext* context = nullptr, QObject* parent = nullptr);

    // The main window's search text (only read here).
    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);

    const QList<Item>& marketplaceItems() const { return m_items; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& selectedCategory() const { return m_selectedCategory; }
    void setSelectedCategory(const QString& category);
    const std::optional<Item>& heroItem() const { return m_heroItem; }
    int page() const { return m_page; }
    bool canLoadMore() const { return m_canLoadMore; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    // Why the last further page failed; shown under the grid until it is asked for again.
    const std::optional<QString>& loadMoreError() const { return m_loadMoreError; }
    bool isImporting() const { return m_isImporting; }
    const QSet<qint64>& selectedItems() const { return m_selectedItems; }
    void toggleSelection(qint64 id);

    // The sheets this screen presents (their views come with the sheets).
    bool showingPreview() const { return m_showingPreview; }
    const std::optional<Item>& previewItem() const { return m_previewItem; }
    void showPreview(const Item& item);
    void setShowingPreview(bool showing);
    bool showingUploadSheet() const { return m_showingUploadSheet; }
    void setShowingUploadSheet(bool showing);

    // The derived lists, computed afresh on each call.
    QList<Item> filteredItems() const;
    QList<Item> videoWallpapers() const;
    QList<Item> staticWallpapers() const;
    // The default arrangement (carousels) or the filtered one (grid).
    bool showsDefaultArrangement() const;

    // Rules, also for the cards and the hero.
    static bool isVideoURL(const QUrl& url);
    static bool isVideoItem(const Item& item);
    static bool isStaticItem(const Item& item);
    static QList<Item> filter(const QList<Item>& items, const std::optional<QString>& category, const QString& searchText);

    // The screen's actions.
    void appear();
    // The loading view came on screen: its own 10 s time-out starts (never cancelled).
    void loadingViewAppeared();
    void refresh();
    void tryAgain();
    // The grid's last card came on screen (nothing while a failed page waits for Try Again).
    void loadMore();
    // Asks for the page that failed again.
    void retryLoadMore();

    // Imports. `done` (optional) runs when the import ended, with its outcome.
    void importWallpaper(const Item& item, std::function<void(bool success)> done = {});
    void importSelectedItems(std::function<void()> done = {});

    // MARK: Upload of a library wallpaper
    Wallpaper* selectedUploadWallpaper() const { return m_selectedUploadWallpaper; }
    // Chooses the wallpaper to upload; empty title and tag fields take its title and tags.
    void chooseUploadWallpaper(Wallpaper* wallpaper);
    void clearUploadWallpaper();
    const QString& uploadTitle() const { return m_uploadTitle; }
    void setUploadTitle(const QString& text);
    const QString& uploadDescription() const { return m_uploadDescription; }
    void setUploadDescription(const QString& text);
    const QString& uploadTags() const { return m_uploadTags; }
    void setUploadTags(const QString& text);
    bool isUploading() const { return m_isUploading; }
    const std::optional<QString>& uploadError() const { return m_uploadError; }
    bool uploadSuccess() const { return m_uploadSuccess; }
    // The MIME type sent for a file of this extension (any letter case).
    static QString mimeType(const QString& extension);
    // The tags of the comma-separated text: trimmed, empty ones dropped, in order.
    static QStringList splitTags(const QString& text);
    // Uploads the chosen wallpaper's first existing local file (the local copy, the image, the
    // source) with a PNG preview, from a private temporary folder that goes when the attempt ends.
    // Two seconds after a success the sheet closes and the form is emptied. `done` (optional) runs
    // when the attempt ended.
    void performUpload(std::function<void()> done = {});

    // MARK: Wallhaven stills
    using StaticItem = WallhavenService::ScrapedWallpaper;
    // The chip words, in order (shown capitalised).
    static QStringList staticCategories();
    // The trimmed text, then the chosen chip word, one space apart; "landscape" when both are empty.
    static QString staticQuery(const QString& searchText, const QSet<QString>& categories);
    const QList<StaticItem>& premiumStaticWallpapers() const { return m_staticItems; }
    bool isLoadingStatic() const { return m_isLoadingStatic; }
    int staticPage() const { return m_staticPage; }
    bool canLoadMoreStatic() const { return m_canLoadMoreStatic; }
    // Why the last load of static wallpapers failed; cleared by the next load.
    const std::optional<QString>& staticError() const { return m_staticError; }
    const QSet<QString>& selectedStaticCategories() const { return m_staticCategories; }
    const QString& staticSearchText() const { return m_staticSearchText; }
    void setStaticSearchText(const QString& text);
    bool isStaticSearchActive() const { return m_isStaticSearchActive; }
    // "Load Static Wallpapers": a reset load.
    void loadStaticWallpapers(bool reset);
    // A chip: chosen alone, or cleared when it was the chosen one; then a new search.
    void toggleStaticCategory(const QString& word);
    // Return in the search field; its clear button; the magnifier (closing the field searches).
    void submitStaticSearch();
    void clearStaticSearch();
    void toggleStaticSearch();
    // The Load More tile: the next page, unless one is loading.
    void loadMoreStatic();
    // Imports one still into the library: only an http(s) imageUrl is fetched. `done` gets whether
    // the picture and its preview were made.
    void importStaticWallpaper(const StaticItem& item, std::function<void(bool success)> done = {});

Q_SIGNALS:
    // isLoading or error changed: loading, error or content view.
    void phaseChanged();
    void loadMoreErrorChanged();
    void itemsChanged();
    void heroChanged();
    void arrangementChanged();
    void selectionChanged();
    void importingChanged();
    void previewChanged();
    void uploadSheetChanged();
    void staticChanged();
    void uploadChanged();

private:
    void loadMarketplace(bool reset, bool forceRefresh, bool fromLoadMore = false);
    void setLoading(bool loading);
    void setError(const std::optional<QString>& error);
    void setImporting(bool importing);
    void importNext(QList<Item> remaining, std::function<void()> done);
    ModelContext* context() const;

    QPointer<ModelContext> m_context;
    QString m_searchText;
    QList<Item> m_items;
    bool m_isLoading = true;
    std::optional<QString> m_error;
    std::optional<QString> m_selectedCategory;
    std::optional<Item> m_heroItem;
    int m_page = 1;
    bool m_canLoadMore = true;
    std::optional<QString> m_loadMoreError;
    bool m_isLoadingMore = false;
    bool m_isImporting = false;
    QSet<qint64> m_selectedItems;
    bool m_showingPreview = false;
    std::optional<Item> m_previewItem;
    bool m_showingUploadSheet = false;

    QList<StaticItem> m_staticItems;
    bool m_isLoadingStatic = false;
    int m_staticPage = 1;
    bool m_canLoadMoreStatic = true;
    std::optional<QString> m_staticError;
    QSet<QString> m_staticCategories;
    QString m_staticSearchText;
    bool m_isStaticSearchActive = false;
    // Each reset load starts a new generation: answers of an older one land nowhere.
    quint64 m_staticGeneration = 0;

    QPointer<Wallpaper> m_selectedUploadWallpaper;
    QString m_uploadTitle;
    QString m_uploadDescription;
    QString m_uploadTags;
    bool m_isUploading = false;
    std::optional<QString> m_uploadError;
    bool m_uploadSuccess = false;
    QTimer* m_uploadReset = nullptr;
};
