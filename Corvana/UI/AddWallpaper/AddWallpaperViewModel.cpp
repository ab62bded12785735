/*
 * Holds the add-wallpaper sheet's state in public fields and runs its asynchronous work: paged
 * searches, adding selected results to the library, and importing local files. Every state change
 * ends in the changed signal, which the view answers by redrawing from these fields;
 * dismissRequested asks the view to close. Callbacks keep a QPointer to this object and check it
 * before touching state, since a search or import may finish after the sheet is gone. A generation
 * counter ties search replies to the search that asked for them, so starting a new search discards
 * replies to the old one. Most async methods take an optional done callback that runs when the
 * work ends, even if the model is gone.
 */
#include "AddWallpaperViewModel.h"

#include "Models/Wallpaper.h"
#include "Platform/Http/HttpTypes.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/Library.h"
#include "Services/WallpaperManager.h"
#include "Utilities/AppLog.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

// A null context falls back to the shared manager's model context. displayFilters is a replaceable
// function, and runSearch() calls it on every search to get the resolutions and ratios taken from
// the displays.
AddWallpaperViewModel::AddWallpaperViewModel(const WallhavenService& wallhaven, ModelContext* context, QObject* parent)
    : QObject(parent), m_wallhaven(wallhaven), m_context(context ? context : WallpaperManager::shared().modelContext())
{
    displayFilters = [this] {
        return DisplayFilters{m_wallhaven.preferredResolutionsFromDisplays(), m_wallhaven.preferredRatiosFromDisplays()};
    };
}

const QStringList& AddWallpaperViewModel::popularCategories()
{
    static const QStringList names{"Nature", "Abstract", "Anime", "Space", "Technology",
                                   "Minimalist", "Dark", "Cars", "Architecture", "Gaming"};
    return names;
}

void AddWallpaperViewModel::setSearchQuery(const QString& text)
{
    // Equal text emits nothing, which skips a redundant refresh.
    if (text == searchQuery)
        return;
    searchQuery = text;
    Q_EMIT changed();
}

void AddWallpaperViewModel::toggleSelection(const QString& imageUrl)
{
    // remove() returns false when the key was absent, so one call deselects a selected key or else
    // selects it; toggling twice restores the set.
    if (!selectedWallpapers.remove(imageUrl))
        selectedWallpapers.insert(imageUrl);
    Q_EMIT changed();
}

void AddWallpaperViewModel::dismissError()
{
    errorMessage.reset();
    Q_EMIT changed();
}

void AddWallpaperViewModel::setShowingPopularSites(bool shown)
{
    showingPopularSites = shown;
    Q_EMIT changed();
}

void AddWallpaperViewModel::setShowMarketplaceSheet(bool shown)
{
    showMarketplaceSheet = shown;
    Q_EMIT changed();
}

void AddWallpaperViewModel::chooseCategory(const QString& name)
{
    // Sets the query without searching. On the next refresh the view copies the query into the
    // field and closes the category sheet.
    searchQuery = name;
    showingPopularSites = false;
    Q_EMIT changed();
}

// Keywords are checked in order, so text containing "anime" wins even if it also says "portrait".
// Matching is case-insensitive and by substring, so "Animes" counts. Empty text gives "111", and
// any other unmatched text gives "100".
QString AddWallpaperViewModel::categoriesBitmask(const QString& text)
{
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("anime")))
        return QStringLiteral("010");
    if (lower.contains(QLatin1String("people")) || lower.contains(QLatin1String("portrait")) || lower.contains(QLatin1String("person")))
        return QStringLiteral("001");
    return lower.isEmpty() ? QStringLiteral("111") : QStringLiteral("100");
}

// Returns the first category, in table order, that has a keyword occurring in any tag, so table
// order beats tag order: tags ["night", "forest"] give Nature, not Dark. Keywords match as
// substrings of the lowercased tag, so "artwork" matches "art" for Abstract. No tags, or no match,
// gives General.
QString AddWallpaperViewModel::determineCategory(const QStringList& tags)
{
    static const QList<QPair<QString, QStringList>> table{
        {"Nature", {"nature", "landscape", "forest", "mountain", "ocean", "sky", "tree"}},
        {"Abstract", {"abstract", "geometric", "pattern", "art", "design"}},
        {"Technology", {"tech", "digital", "computer", "cyber", "futuristic"}},
        {"Minimal", {"minimal", "simple", "clean", "minimalist"}},
        {"Dark", {"dark", "black", "night", "shadow"}},
        {"Light", {"light", "bright", "white", "sunny"}},
    };
    for (const auto& [category, keywords] : table)
        for (const QString& tag : tags) {
            const QString lower = tag.toLower();
            for (const QString& keyword : keywords)
                if (lower.contains(keyword))
                    return category;
        }
    return QStringLiteral("General");
}

QString AddWallpaperViewModel::selectionCountText(qsizetype count)
{
    // A count of 1 gives "1 wallpaper selected"; 0 and 2 give the plural.
    return QString::number(count) + QStringLiteral(" wallpaper") + (count == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" selected");
}

QString AddWallpaperViewModel::errorCodeText(const Error& error)
{
    // E.g. domain "Net" with code 3 gives "Net(3)".
    return error.domain + QLatin1Char('(') + QString::number(error.code) + QLatin1Char(')');
}

QString AddWallpaperViewModel::searchErrorMessage(const Error& error)
{
    // Maps a search error to banner text: an HTTP error from the search service, an error the
    // service itself reported, or anything else, which is shown as a network error.
    if (error.domain == WallhavenService::ErrorDomain) {
        if (error.code == WallhavenService::httpError) {
            // The status travels in the description's number when the code names the case.
            bool ok = false;
            int status = 0;
            // Splitting on runs of non-digits leaves the numbers in order, and the first one that
            // parses becomes the status; e.g. "HTTP 503 returned" gives 503. With no number the
            // status stays 0.
            for (const QString& word : error.description.split(QRegularExpression(QStringLiteral("\\D+")), Qt::SkipEmptyParts)) {
                status = word.toInt(&ok);
                if (ok)
                    break;
            }
            return QStringLiteral("🚫 API Error (") + QString::number(status) + QStringLiteral("): Server returned error status");
        }
        if (error.code == WallhavenService::apiError) {
            QString text = error.description;
            // Strips the 11-character prefix so the banner does not repeat it after its own label.
            if (text.startsWith(QLatin1String("API error: ")))
                text.remove(0, 11);
            return QStringLiteral("⚠️ Service Issue: ") + text;
        }
    }
    return QStringLiteral("🌐 Network Error: ") + error.description;
}

// Lowercases the text, then uppercases the first letter or digit after any other character:
// "SCI-fi art" gives "Sci-Fi Art".
QString AddWallpaperViewModel::capitalized(const QString& text)
{
    QString out = text.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (c.isLetterOrNumber()) {
            if (start)
                c = c.toUpper();
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

// Tries a display-filtered search first and falls back to an unfiltered search of the same page
// when the filtered one fails or returns fewer than optimalThreshold items. Only a rate-limit
// (HTTP 429) or timeout error skips the fallback. If the model is gone before a reply arrives,
// done is not called.
void AddWallpaperViewModel::runSearch(const std::optional<QString>& query, const QString& categories, int page,
                                      std::function<void(Result<QList<Scraped>>)> done)
{
    const DisplayFilters filters = displayFilters ? displayFilters() : DisplayFilters{};
    const QStringList resolutions = filters.resolutions;
    const QStringList ratios = filters.ratios;
    // An empty resolution list leaves the minimum resolution unset rather than passing an empty
    // value.
    const std::optional<QString> atleast = resolutions.isEmpty() ? std::nullopt : std::optional<QString>(resolutions.first());
    const QString purity = QStringLiteral("100"), sorting = QStringLiteral("toplist"), order = QStringLiteral("desc");
    QPointer<AddWallpaperViewModel> self(this);
    // The fallback captures its inputs by value and checks self itself, because it runs from
    // inside the first search's callback.
    auto generic = [self, query, categories, page, done, purity, sorting, order] {
        if (!self)
            return;
        self->m_wallhaven.searchWallpapers(query, categories, purity, sorting, order, std::nullopt, std::nullopt,
                                           std::nullopt, page, [self, done](Result<QList<Scraped>> result) {
                                               if (!result.ok() && self)
                                                   self->m_wallhaven.logger.error("Generic search failed: %s",
                                                                                  result.error().description);
                                               done(std::move(result));
                                           });
    };
    m_wallhaven.searchWallpapers(query, categories, purity, sorting, order, atleast, resolutions, ratios, page,
                                 [self, done, generic](Result<QList<Scraped>> result) {
                                     if (!self)
                                         return;
                                     // Enough results from the filtered search end the search
                                     // without a fallback.
                                     if (result.ok() && result->size() >= optimalThreshold)
                                         return done(std::move(result));
                                     // A server that asks for fewer requests, or that did not answer
                                     // in time, is not asked a second time: its answer is the search's.
                                     if (!result.ok()
                                         && (result.error() == WallhavenService::makeError(WallhavenService::httpError, 429)
                                             || Http::URLError::is(result.error(), Http::URLError::timedOut))) {
                                         self->m_wallhaven.logger.error("Optimal search failed: %s", result.error().description);
                                         return done(std::move(result));
                                     }
                                     if (result.ok())
                                         self->m_wallhaven.logger.info(
                                             "Optimal search returned %ld items; falling back to generic search", result->size());
                                     else
                                         self->m_wallhaven.logger.error(
                                             "Optimal search failed: %s. Falling back to generic search.", result.error().description);
                                     generic();
                                 });
}

// Starts a fresh search: clears results, selection and error, resets paging to page 1, and records
// the query and its category string, so later pages repeat exactly this search even if the field
// is edited meanwhile. Bumping the generation makes replies to any earlier search, first page or
// later, be ignored.
void AddWallpaperViewModel::scrapeWallpapers(std::function<void()> done)
{
    isLoading = true;
    errorMessage.reset();
    scrapedWallpapers.clear();
    selectedWallpapers.clear();
    currentPage = 1;
    canLoadMore = true;
    activeCategoriesBitmask = categoriesBitmask(searchQuery);
    m_searchedQuery = searchQuery;
    const quint64 generation = ++m_generation;
    Q_EMIT changed();
    const bool empty = searchQuery.isEmpty();
    QPointer<AddWallpaperViewModel> self(this);
    // An empty query searches with no text and "111" for categories instead of the derived string.
    runSearch(empty ? std::nullopt : std::optional<QString>(searchQuery), empty ? QStringLiteral("111") : activeCategoriesBitmask,
              currentPage, [self, generation, done](Result<QList<Scraped>> result) {
                  if (self && generation == self->m_generation) {
                      if (result.ok()) {
                          self->scrapedWallpapers = result.value();
                          // A short page means there is no next page; a full page lets
                          // loadMoreIfNeeded() ask for another.
                          self->canLoadMore = result->size() >= fullPage;
                      } else {
                          self->errorMessage = searchErrorMessage(result.error());
                      }
                      self->isLoading = false;
                      Q_EMIT self->changed();
                  }
                  // done runs even for stale replies, so callers waiting on this search still
                  // finish.
                  if (done)
                      done();
              });
}

void AddWallpaperViewModel::loadMoreIfNeeded(std::function<void()> done)
{
    // Ignored while a first page or another page is loading, or after the last page, so repeated
    // requests from the grid while scrolling fetch each page only once.
    if (isLoading || isLoadingMore || !canLoadMore) {
        if (done)
            done();
        return;
    }
    isLoadingMore = true;
    // The page number advances before the request. A failed page is not retried, because
    // canLoadMore is then set to false.
    ++currentPage;
    Q_EMIT changed();
    const bool empty = m_searchedQuery.isEmpty();
    // Captures the current generation without bumping it. If a new search starts meanwhile, this
    // page is dropped, but isLoadingMore is still cleared.
    const quint64 generation = m_generation;
    QPointer<AddWallpaperViewModel> self(this);
    runSearch(empty ? std::nullopt : std::optional<QString>(m_searchedQuery), empty ? QStringLiteral("111") : activeCategoriesBitmask,
              currentPage, [self, generation, done](Result<QList<Scraped>> result) {
                  if (self) {
                      self->isLoadingMore = false;
                      if (generation == self->m_generation) {
                          if (result.ok()) {
                              self->scrapedWallpapers.append(result.value());
                              self->canLoadMore = result->size() >= fullPage;
                          } else {
                              self->canLoadMore = false;
                          }
                      }
                      Q_EMIT self->changed();
                  }
                  if (done)
                      done();
              });
}

// Imports each selected search result into the library in parallel, with metadata built from the
// result. A shared Run counts the replies. The last reply to arrive clears the loading state, sets
// the error banner if any import failed, and requests dismissal only when none failed.
void AddWallpaperViewModel::addSelectedWallpapers(std::function<void()> done)
{
    struct Run {
        int outstanding = 0, failed = 0;
        QString lastError;
    };
    auto run = std::make_shared<Run>();
    QList<QPair<QUrl, Library::RemoteMetadata>> chosen;
    for (const Scraped& result : std::as_const(scrapedWallpapers)) {
        // Walking the results rather than the selection keeps the imports in search order.
        if (!selectedWallpapers.contains(result.imageUrl))
            continue;
        const auto image = Library::webAddress(result.imageUrl);
        // Results whose image address Library::webAddress rejects are skipped without an error.
        if (!image)
            continue;
        Library::RemoteMetadata m = Library::stillFacts(result);
        // A missing or empty title becomes Untitled. A missing category is guessed from the tags,
        // and either way the result is title-cased, e.g. "dark" becomes "Dark".
        m.title = result.title && !result.title->isEmpty() ? *result.title : QStringLiteral("Untitled");
        m.category = capitalized(result.category ? *result.category : determineCategory(result.tags.value_or(QStringList())));
        if (m.category.isEmpty())
            m.category = QStringLiteral("General");
        // Prefers the large preview and the full page address, falling back to the small preview
        // and the short address.
        m.previewURL = Library::webAddress(result.previewLargeUrl ? result.previewLargeUrl : result.previewSmallUrl);
        m.sourceURL = Library::webAddress(result.url ? result.url : result.shortUrl);
        chosen.append({*image, m});
    }
    // With nothing valid selected, or another load running, the method ends here without touching
    // state.
    if (chosen.isEmpty() || isLoading) {
        if (done)
            done();
        return;
    }
    errorMessage.reset();
    isLoading = true;
    Q_EMIT changed();
    // Set before any import starts, so a reply that arrives synchronously cannot drive the count
    // to zero early.
    run->outstanding = int(chosen.size());
    QPointer<AddWallpaperViewModel> self(this);
    for (const auto& [image, metadata] : std::as_const(chosen)) {
        Library::shared().importRemote(
            image, metadata, m_wallhaven.localAddressRule(),
            [self, run, done, address = image.toString()](bool ok, const QString& error) {
                if (!ok) {
                    ++run->failed;
                    run->lastError = error;
                    std::printf("Failed to save wallpapers: %s\n", error.toUtf8().constData());
                    std::fflush(stdout);
                } else if (self) {
                    self->selectedWallpapers.remove(address); // added: pressing again adds nothing twice
                }
                // Only the last reply finishes the run; e.g. with 3 chosen, the third reply brings
                // outstanding to 0.
                if (--run->outstanding > 0)
                    return;
                if (self) {
                    self->isLoading = false;
                    if (run->failed > 0)
                        self->errorMessage = QStringLiteral("Some wallpapers could not be added: ") + run->lastError;
                    Q_EMIT self->changed();
                    // With a failure the sheet stays open, so its banner can be read.
                    if (run->failed == 0)
                        Q_EMIT self->dismissRequested();
                }
                if (done)
                    done();
            },
            m_context);
    }
}

// Imports one local video. On success it queues a toast and asks the view to close; on failure it
// sets the banner to the description and domain(code) and leaves the sheet open.
void AddWallpaperViewModel::importVideo(const QUrl& file, std::function<void()> done)
{
    errorMessage.reset();
    isLoading = true;
    Q_EMIT changed();
    AppLog::wallpaper.info("UI importVideo selected url=%{public}s", file.toLocalFile());
    QPointer<AddWallpaperViewModel> self(this);
    Library::shared().importMediaFile(file, false, [self, file, done](Result<Wallpaper*> result) {
        if (self) {
            self->isLoading = false;
            if (result.ok()) {
                self->toastText = QStringLiteral("Video imported");
                self->showToast = true;
                Q_EMIT self->changed();
                Q_EMIT self->dismissRequested();
            } else {
                const Error& e = result.error();
                AppLog::wallpaper.error("UI importVideo failed url=%{public}s err=%{public}s domain=%{public}s",
                                        QFileInfo(file.path()).fileName(), e.description, errorCodeText(e));
                self->errorMessage = QStringLiteral("Cannot Open: ") + e.description + QStringLiteral(" [") + errorCodeText(e)
                    + QLatin1Char(']');
                Q_EMIT self->changed();
            }
        }
        if (done)
            done();
    });
}

// Imports files one after another, not in parallel: step handles one file and, from that file's
// callback, calls itself for the next. An empty list returns at once without calling done.
void AddWallpaperViewModel::importImages(const QList<QUrl>& files, std::function<void()> done)
{
    if (files.isEmpty())
        return;
    errorMessage.reset();
    isLoading = true;
    Q_EMIT changed();
    struct Run {
        QList<QUrl> files;
        int next = 0, imported = 0, failed = 0;
        std::optional<Error> lastError;
    };
    auto run = std::make_shared<Run>();
    run->files = files;
    QPointer<AddWallpaperViewModel> self(this);
    // step holds itself only weakly, so the closure does not keep itself alive in a cycle. Each
    // import callback holds a strong pointer taken just before its import, which keeps step alive
    // until the next file starts.
    auto step = std::make_shared<std::function<void()>>();
    *step = [self, run, done, weak = std::weak_ptr<std::function<void()>>(step)] {
        // After the last file, the tallies pick the outcome. All succeeded gives "N images
        // imported" and a dismissal. All failed gives only the banner. A mix gives both a toast
        // such as "2 imported, 1 failed" and the banner, and the sheet stays open.
        if (run->next >= run->files.size()) {
            if (self) {
                self->isLoading = false;
                const auto describe = [&](const Error& e) {
                    return e.description + QStringLiteral(" [") + errorCodeText(e) + QLatin1Char(']');
                };
                if (run->failed == 0) {
                    self->toastText = QString::number(run->imported) + QStringLiteral(" image")
                        + (run->imported == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" imported");
                    self->showToast = true;
                } else if (run->imported == 0) {
                    self->errorMessage = QStringLiteral("Cannot Open: ") + describe(*run->lastError);
                } else {
                    self->toastText = QString::number(run->imported) + QStringLiteral(" imported, ") + QString::number(run->failed)
                        + QStringLiteral(" failed");
                    self->errorMessage = QStringLiteral("Some images failed to import: ") + describe(*run->lastError);
                    self->showToast = true;
                }
                Q_EMIT self->changed();
                // With a failure the sheet stays open, so its toast and banner can be read.
                if (run->imported > 0 && run->failed == 0)
                    Q_EMIT self->dismissRequested();
            }
            if (done)
                done();
            return;
        }
        // next advances before the import, so a synchronous callback continues with the following
        // file.
        const QUrl file = run->files[run->next++];
        AppLog::wallpaper.info("UI importImage selected url=%{public}s", file.toLocalFile());
        auto again = weak.lock();
        Library::shared().importMediaFile(file, true, [run, file, again](Result<Wallpaper*> result) {
            if (result.ok()) {
                ++run->imported;
            } else {
                ++run->failed;
                run->lastError = result.error();
                AppLog::wallpaper.error("UI importImage failed url=%{public}s err=%{public}s domain=%{public}s",
                                        QFileInfo(file.path()).fileName(), result.error().description,
                                        errorCodeText(result.error()));
            }
            if (again)
                (*again)();
        });
    };
    (*step)();
}
