#pragma once
#include "Services/WallhavenService.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class ModelContext;

// The Discover tab's Wallhaven stills: the search (its text, chip words and pages), the results
// and the import of one still into the library. Nothing is fetched until asked for. Lives as long
// as the tab; main thread only.
class DiscoverStills : public QObject {
    Q_OBJECT
public:
    using StaticItem = WallhavenService::ScrapedWallpaper;
    // `context`: where imports are stored; the library's context when none is given.
    explicit DiscoverStills(ModelContext* context = nullptr, QObject* parent = nullptr);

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
    void staticChanged();

private:
    QPointer<ModelContext> m_context;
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
};
