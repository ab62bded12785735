#pragma once
#include "Services/MarketplaceModels.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <functional>
#include <optional>

class MarketplaceService;
class ModelContext;

// The state of the marketplace browser sheet and the logic that fills it: the first load, reloads
// from page 1, search by text and tags, paging as the grid reaches its end, the suggested tags,
// the items already in the library, and the import of items. Main thread only. Every field
// notifies its own change; the widgets of the sheet are thin views over it.
//
// Loads and load-mores each carry a generation: an answer that arrives after a newer load started
// is dropped, so a slow earlier search never replaces the newer results.
class MarketplaceBrowserModel : public QObject {
    Q_OBJECT
public:
    using Item = MarketplaceModels::Wallpaper;

    // `service` and `context` default to the application's marketplace client and library store.
    explicit MarketplaceBrowserModel(QObject* parent = nullptr);
    MarketplaceBrowserModel(MarketplaceService& service, ModelContext* context, QObject* parent = nullptr);
    ~MarketplaceBrowserModel() override;

    const QList<Item>& items() const { return m_items; }
    const QSet<qint64>& selection() const { return m_selection; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& error() const { return m_error; }
    int page() const { return m_page; }
    int limit() const { return m_limit; }
    bool canLoadMore() const { return m_canLoadMore; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    // Why the last further page failed; shown under the grid until it is asked for again.
    const std::optional<QString>& loadMoreError() const { return m_loadMoreError; }
    const QString& query() const { return m_query; }
    const QString& tagInput() const { return m_tagInput; }
    const QStringList& selectedTags() const { return m_selectedTags; }
    const QStringList& availableTags() const { return m_availableTags; }
    const QMap<qint64, double>& globalProgress() const { return m_globalProgress; }
    const std::optional<Item>& previewing() const { return m_previewing; }
    const QSet<qint64>& bulkImportingIds() const { return m_bulkImportingIds; }
    const std::optional<Item>& showingReportSheet() const { return m_showingReportSheet; }
    const QSet<qint64>& importedItemIds() const { return m_importedItemIds; }
    bool hasLoadedInitially() const { return m_hasLoadedInitially; }
    // How the last imports ended ("2 imported, 1 failed", "0 imported, 1 failed"), once every
    // import running together ended: always after "Import Selected", after a card's own Import
    // only when something failed (a success shows on its card). None while imports run.
    const std::optional<QString>& batchSummary() const { return m_batchSummary; }

    // What the views edit directly.
    void setQuery(const QString& query);
    void setTagInput(const QString& tagInput);
    void setSelectedTags(const QStringList& tags);
    void setPreviewing(const std::optional<Item>& item);
    void setShowingReportSheet(const std::optional<Item>& item);

    // Loads one page and replaces the items with it (with `reset`, page 1). `done` runs when the
    // load has ended (also when a newer load overtook it).
    void load(bool reset, std::function<void()> done = {});
    // Empties the selection, takes the tags from the tag field and reloads from page 1.
    void runSearch(std::function<void()> done = {});
    // Appends the next page when paging is open and nothing is loading (nothing while a failed
    // page waits for Try Again).
    void loadMoreIfNeeded(std::function<void()> done = {});
    // Asks for the page that failed again.
    void retryLoadMore(std::function<void()> done = {});
    // Marks the loaded items whose asset address a library record holds as its source.
    void refreshImportedStatus();
    // Empties the client's caches, then reloads from page 1.
    void refresh(std::function<void()> done = {});
    // Each time the sheet is shown: observers, the first load when nothing is loaded, the
    // imported check.
    void appear();
    // The filters' clear action: no text, no tags, page 1 again; the selection stays.
    void clearFilters();
    // The chosen-tag chip's remove and the suggested-tag button.
    void removeTag(const QString& tag);
    void addTag(const QString& tag);

    // Import. Only items that can be fetched are listed, each once. "Import Selected" empties the
    // selection; an item already in the library (or on its way) is not imported twice.
    void toggleSelection(qint64 id);
    void importSelected();
    // Imports one item (a card's Import, or an item of "Import Selected"); `done` runs when it has
    // ended, whatever the outcome. The import goes on when the browser is gone.
    void importItemAsync(const Item& item, std::function<void(double)> progress = {}, std::function<void()> done = {});

    static QStringList normalizeTags(const QString& text);
    static QStringList computeAvailableTags(const QList<Item>& items);
    // The text of a failed load: the description, then " (tags: a, b)" when tags are in force.
    static QString loadErrorMessage(const QString& description, const QStringList& tags);
    // Video extensions of marketplace addresses: "mp4", "mov", "m4v", "webm" (lower-cased).
    static bool isVideoURL(const QUrl& url);

Q_SIGNALS:
    void itemsChanged();
    void selectionChanged();
    void isLoadingChanged();
    void errorChanged();
    void pageChanged();
    void canLoadMoreChanged();
    void isLoadingMoreChanged();
    void loadMoreErrorChanged();
    void queryChanged();
    void tagInputChanged();
    void selectedTagsChanged();
    void availableTagsChanged();
    void globalProgressChanged();
    void previewingChanged();
    void bulkImportingIdsChanged();
    void showingReportSheetChanged();
    void importedItemIdsChanged();
    void hasLoadedInitiallyChanged();
    void batchSummaryChanged();

private:
    void setItems(const QList<Item>& items);
    void setIsLoading(bool v);
    void setError(const std::optional<QString>& v);
    void setPage(int v);
    void setCanLoadMore(bool v);
    void setIsLoadingMore(bool v);
    void setLoadMoreError(const std::optional<QString>& v);
    void setAvailableTags(const QStringList& v);
    void setHasLoadedInitially(bool v);
    void setBatchSummary(const std::optional<QString>& v);
    void setSelection(const QSet<qint64>& v);
    void addImported(const QSet<qint64>& ids);
    // The imports running together make one run, counted from the first start to the last end.
    void beginRun(bool bulk);
    void countEnded(bool success);
    void requestPage(int page, std::function<void(Result<MarketplaceModels::WallpaperPage>)> done);
    void observeNotifications();

    MarketplaceService& m_service;
    QPointer<ModelContext> m_context;

    QList<Item> m_items;
    QSet<qint64> m_selection;
    bool m_isLoading = true;
    std::optional<QString> m_error;
    int m_page = 1;
    int m_limit = 24;
    bool m_canLoadMore = true;
    bool m_isLoadingMore = false;
    std::optional<QString> m_loadMoreError;
    QString m_query;
    QString m_tagInput;
    QStringList m_selectedTags;
    QStringList m_availableTags;
    QMap<qint64, double> m_globalProgress;
    std::optional<Item> m_previewing;
    QSet<qint64> m_bulkImportingIds;
    std::optional<Item> m_showingReportSheet;
    QSet<qint64> m_importedItemIds;
    bool m_hasLoadedInitially = false;
    std::optional<QString> m_batchSummary;
    int m_batchImported = 0;
    int m_batchFailed = 0;
    bool m_runHasBulk = false;
    // Items imported by their own card's button, not by "Import Selected", until they end.
    QSet<qint64> m_singleImportingIds;

    quint64 m_generation = 0; // of the newest load; load-mores carry the one they extend
    QList<QMetaObject::Connection> m_observers;
};
