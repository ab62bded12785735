#pragma once
#include "Services/WallhavenService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <functional>
#include <optional>

class ModelContext;

// The state of the add-wallpaper sheet and its operations: the Wallhaven search for the user's
// displays with paging, adding chosen results to the library, and importing files. Main thread;
// every change is announced by changed(). The sheet closes on dismissRequested().
//
// Each first search starts a generation: a page of an older search is dropped (it still ends the
// page load), and page loads ask for the text of the search that filled the list.
class AddWallpaperViewModel : public QObject {
    Q_OBJECT
public:
    using Scraped = WallhavenService::ScrapedWallpaper;
    static constexpr int optimalThreshold = 12;
    static constexpr int fullPage = 24;

    // `wallhaven` is copied; `context` defaults to the library's store.
    explicit AddWallpaperViewModel(const WallhavenService& wallhaven = WallhavenService::shared(),
                                   ModelContext* context = nullptr, QObject* parent = nullptr);

    // State (Part's names).
    QString searchQuery;
    bool isLoading = false;
    double downloadProgress = 0;
    QString downloadPhaseText;
    QList<Scraped> scrapedWallpapers;
    QSet<QString> selectedWallpapers;
    std::optional<QString> errorMessage;
    bool showingPopularSites = false;
    int currentPage = 1;
    bool canLoadMore = true;
    bool isLoadingMore = false;
    QString activeCategoriesBitmask = QStringLiteral("111");
    bool showToast = false;
    QString toastText;
    bool showMarketplaceSheet = false;

    // The resolutions and ratios of the optimal attempt, worked out afresh for each attempt; by
    // default from the connected displays.
    struct DisplayFilters {
        QStringList resolutions;
        QStringList ratios;
    };
    std::function<DisplayFilters()> displayFilters;

    void setSearchQuery(const QString& text);
    void toggleSelection(const QString& imageUrl);
    void dismissError();
    void setShowingPopularSites(bool shown);
    void setShowMarketplaceSheet(bool shown);
    // The category sheet's choice: the search text becomes the name; no search starts.
    void chooseCategory(const QString& name);

    void scrapeWallpapers(std::function<void()> done = {});
    void loadMoreIfNeeded(std::function<void()> done = {});
    void addSelectedWallpapers(std::function<void()> done = {});
    // The files the open panels chose (one video; images one after another).
    void importVideo(const QUrl& file, std::function<void()> done = {});
    void importImages(const QList<QUrl>& files, std::function<void()> done = {});

    static QString categoriesBitmask(const QString& text);
    static QString determineCategory(const QStringList& tags);
    // "3 wallpapers selected", "1 wallpaper selected".
    static QString selectionCountText(qsizetype count);
    // The text of a failed first search.
    static QString searchErrorMessage(const Error& error);
    // "Domain(code)".
    static QString errorCodeText(const Error& error);
    // First letter of every word upper case, the others lower case.
    static QString capitalized(const QString& text);
    // The popular categories of the category sheet, in order.
    static const QStringList& popularCategories();

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    void runSearch(const std::optional<QString>& query, const QString& categories, int page,
                   std::function<void(Result<QList<Scraped>>)> done);

    WallhavenService m_wallhaven;
    QPointer<ModelContext> m_context;
    quint64 m_generation = 0;
    QString m_searchedQuery;
};
