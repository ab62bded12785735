#pragma once
#include "Platform/Error.h"
#include "Services/MarketplaceModels.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class DiscoverStills;
class DiscoverUploadForm;
class ModelContext;

// The state and operations of the Discover tab: the marketplace listing in pages of 50, the
// loading time-out, refresh and retry, the category and text filters over what is loaded, the
// video and still classes, the multi-selection, the import of one item or the selection into
// the library, and which sheet is shown. It owns the upload sheet's form and the Wallhaven stills
// section. Lives as long as the tab is shown; main thread only. The view re-reads what a signal
// names.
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
    // What the error view says for a failed load, from its cause: a call the marketplace client
    // refused (after repeated failures) is named by the failure behind the refusal and says when
    // to try again, and a request that timed out reads as the loading time-out does.
    static QString failureText(const Error& error);

    // The screen's actions.
    void appear();
    // The loading view came on screen: its own 10 s time-out starts (never cancelled).
    void loadingViewAppeared();
    void refresh();
    // Loads the page again under the loading view; when that fails the error view comes back.
    void tryAgain();
    // The grid's last card came on screen (nothing while a failed page waits for Try Again).
    void loadMore();
    // Asks for the page that failed again.
    void retryLoadMore();

    // Imports. `done` (optional) runs when the import ended, with its outcome.
    void importWallpaper(const Item& item, std::function<void(bool success)> done = {});
    void importSelectedItems(std::function<void()> done = {});
    // How the last imports ended when any of them failed ("0 imported, 1 failed", "1 imported,
    // 2 failed"), once every import running together (a card's, the hero's, the selection's)
    // ended; none while imports run or after they all succeeded (the cards show that).
    const std::optional<QString>& importSummary() const { return m_importSummary; }

    // The upload sheet's form and the Wallhaven stills section, owned here.
    DiscoverUploadForm* uploadForm() const { return m_uploadForm; }
    DiscoverStills* stills() const { return m_stills; }

Q_SIGNALS:
    // isLoading or error changed: loading, error or content view.
    void phaseChanged();
    void loadMoreErrorChanged();
    void itemsChanged();
    void heroChanged();
    void arrangementChanged();
    void selectionChanged();
    void importingChanged();
    void importSummaryChanged();
    void previewChanged();
    void uploadSheetChanged();

private:
    // How a load shows: a reset load and Try Again show the loading view and end in the content
    // or the error view; a further page shows under the grid.
    enum class LoadKind { reset, retry, nextPage };
    void loadMarketplace(LoadKind kind, bool forceRefresh);
    void setLoading(bool loading);
    void setImporting(bool importing);
    void importNext(QList<Item> remaining, std::function<void()> done);
    // A run of imports: from the first start while none runs to the last end (a selection's
    // items, imported one after another, are one run).
    void beginImportRun();
    void endImportRun(std::optional<bool> outcome);
    void setImportSummary(const std::optional<QString>& summary);

    QPointer<ModelContext> m_context;
    QString m_searchText;
    QList<Item> m_items;
    bool m_isLoading = true;
    std::optional<QString> m_error;
    // The loads that show the loading view are numbered; the newest one still running decides
    // the view (0: none runs, or one already succeeded). An older one ending later only adds its
    // items.
    int m_loads = 0;
    int m_viewLoad = 0;
    // The last failed attempt of that load while it tries again, for the loading time-out.
    std::optional<Error> m_attemptFailure;
    std::optional<QString> m_selectedCategory;
    std::optional<Item> m_heroItem;
    int m_page = 1;
    bool m_canLoadMore = true;
    std::optional<QString> m_loadMoreError;
    bool m_isLoadingMore = false;
    bool m_isImporting = false;
    int m_runOpen = 0; // imports (and selections) of the run not ended yet
    int m_runImported = 0;
    int m_runFailed = 0;
    std::optional<QString> m_importSummary;
    QSet<qint64> m_selectedItems;
    bool m_showingPreview = false;
    std::optional<Item> m_previewItem;
    bool m_showingUploadSheet = false;

    DiscoverUploadForm* m_uploadForm;
    DiscoverStills* m_stills;
};
