/*
 * Holds the Discover tab's state: the listed marketplace items, the hero item, search text and
 * category, the selection, the preview and upload sheet flags, and the loading and error phases.
 * Most setters emit their signal only on a real change. Pages come from the shared
 * MarketplaceService: reset and retry loads compete to decide the phase through a load counter,
 * while next-page loads only append. The filtered, video and static lists are worked out from
 * m_items on each call. Imports go through Library one at a time, and a run counter makes a
 * summary appear only after the last import of a run ends with some failures.
 */
#include "UI/Discover/DiscoverViewModel.h"

#include "Platform/Http/HttpTypes.h"
#include "Platform/Store/ModelContext.h"
#include "Platform/Text/TextSearch.h"
#include "Services/Library.h"
#include "Services/LibraryFiles.h"
#include "Services/MarketImportDone.h"
#include "Services/MarketplaceService.h"
#include "UI/Discover/DiscoverStills.h"
#include "UI/Discover/DiscoverUploadForm.h"

#include <algorithm>
#include <QFileInfo>
#include <QTimer>

namespace {
// An absent URL and an optional holding an empty QUrl both count as blank.
bool isBlank(const std::optional<QUrl>& url) { return !url || url->isEmpty(); }

}

// "All" comes first; filter and showsDefaultArrangement treat it the same as having no category.
QStringList DiscoverViewModel::categories()
{
    return {QStringLiteral("All"),     QStringLiteral("Landscape"), QStringLiteral("Abstract"),
            QStringLiteral("Anime"),   QStringLiteral("Minimal"),   QStringLiteral("Interactive")};
}

DiscoverViewModel::DiscoverViewModel(ModelContext* context, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_uploadForm(new DiscoverUploadForm(this))
    , m_stills(new DiscoverStills(context, this))
{
    // Going through the setter means uploadSheetChanged fires only if the sheet was actually
    // showing.
    connect(m_uploadForm, &DiscoverUploadForm::closeRequested, this, [this] { setShowingUploadSheet(false); });
}

void DiscoverViewModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    Q_EMIT arrangementChanged();
}

void DiscoverViewModel::setSelectedCategory(const QString& category)
{
    if (m_selectedCategory == category)
        return;
    m_selectedCategory = category;
    Q_EMIT arrangementChanged();
}

void DiscoverViewModel::toggleSelection(qint64 id)
{
    // remove returns whether the id was present, so one call adds an unselected id and the next
    // removes it; selectionChanged fires either way.
    if (!m_selectedItems.remove(id))
        m_selectedItems.insert(id);
    Q_EMIT selectionChanged();
}

// Unlike the setters, this always emits, even when the same item is already previewed.
void DiscoverViewModel::showPreview(const Item& item)
{
    m_previewItem = item;
    m_showingPreview = true;
    Q_EMIT previewChanged();
}

void DiscoverViewModel::setShowingPreview(bool showing)
{
    if (m_showingPreview == showing)
        return;
    m_showingPreview = showing;
    Q_EMIT previewChanged();
}

void DiscoverViewModel::setShowingUploadSheet(bool showing)
{
    if (m_showingUploadSheet == showing)
        return;
    m_showingUploadSheet = showing;
    Q_EMIT uploadSheetChanged();
}

// MARK: - Derived lists

bool DiscoverViewModel::isVideoURL(const QUrl& url)
{
    // The suffix comes from the path alone, so a query string is ignored: for "/a.mp4?t=1" only
    // "mp4" is checked. An empty suffix gives false without asking LibraryFiles.
    const QString suffix = QFileInfo(url.path()).suffix();
    return !suffix.isEmpty() && LibraryFiles::isVideoExtension(suffix);
}

bool DiscoverViewModel::isVideoItem(const Item& item)
{
    // This test and isStaticItem are not exact complements: an item whose only video-like address
    // is its preview URL passes both, so it is listed in both rows.
    return !isBlank(item.videoPreviewURL) || isVideoURL(item.assetURL) || isVideoURL(item.previewURL);
}

bool DiscoverViewModel::isStaticItem(const Item& item) { return isBlank(item.videoPreviewURL) && !isVideoURL(item.assetURL); }

QList<DiscoverViewModel::Item> DiscoverViewModel::filter(const QList<Item>& items, const std::optional<QString>& category,
                                                         const QString& searchText)
{
    // No category, or "All", skips the category test. The category is matched against tags only,
    // while the search text may match the title or any tag. An item must pass both tests, and an
    // empty search keeps every item that passes the category test.
    const bool byCategory = category && *category != QLatin1String("All");
    const QLocale locale;
    auto tagsContain = [&locale](const Item& item, const QString& text) {
        for (const QString& tag : item.tags)
            if (TextSearch::containsIgnoringCase(tag, text, locale))
                return true;
        return false;
    };
    QList<Item> kept;
    for (const Item& item : items) {
        if (byCategory && !tagsContain(item, *category))
            continue;
        if (!searchText.isEmpty() && !TextSearch::containsIgnoringCase(item.title, searchText, locale)
            && !tagsContain(item, searchText))
            continue;
        kept.append(item);
    }
    return kept;
}

QList<DiscoverViewModel::Item> DiscoverViewModel::filteredItems() const
{
    return filter(m_items, m_selectedCategory, m_searchText);
}

QList<DiscoverViewModel::Item> DiscoverViewModel::videoWallpapers() const
{
    QList<Item> list;
    for (const Item& item : m_items)
        if (isVideoItem(item))
            list.append(item);
    return list;
}

QList<DiscoverViewModel::Item> DiscoverViewModel::staticWallpapers() const
{
    QList<Item> list;
    for (const Item& item : m_items)
        if (isStaticItem(item))
            list.append(item);
    return list;
}

bool DiscoverViewModel::showsDefaultArrangement() const
{
    // Uses the same "All" or no-category rule as filter, with an empty search, so while this is
    // true filteredItems returns all of m_items.
    return m_searchText.isEmpty() && (!m_selectedCategory || *m_selectedCategory == QLatin1String("All"));
}

// MARK: - Listing

void DiscoverViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT phaseChanged();
}

QString DiscoverViewModel::failureText(const Error& error)
{
    // A timed-out cause becomes timeoutMessage, and any other cause its own description, before
    // describeFailure wraps it.
    return MarketplaceService::shared().describeFailure(error, [](const Error& cause) {
        return Http::URLError::is(cause, Http::URLError::timedOut) ? timeoutMessage : cause.description;
    });
}

void DiscoverViewModel::appear()
{
    // Loads only while nothing is listed, so returning to the tab keeps the items already loaded.
    if (m_items.isEmpty())
        loadMarketplace(LoadKind::reset, false);
}

void DiscoverViewModel::loadingViewAppeared()
{
    // One timer per appearance of the loading view; it does not know which load it belongs to.
    // A load that is still trying again after a failed attempt is named by that failure.
    QTimer::singleShot(10000, this, [this] {
        // This does nothing once the load has ended. Otherwise it shows the error while the load
        // keeps running; m_viewLoad is left as it is, so a later answer from that load still shows
        // the content or its own error.
        if (!m_isLoading)
            return;
        m_error = m_attemptFailure ? failureText(*m_attemptFailure) : timeoutMessage;
        m_isLoading = false;
        Q_EMIT phaseChanged();
    });
}

void DiscoverViewModel::refresh()
{
    // Clearing the memory cache and passing forceRefresh fetch page 1 anew, and its items replace
    // the old list.
    setLoading(true);
    MarketplaceService::shared().clearMemoryCache();
    loadMarketplace(LoadKind::reset, true);
}

void DiscoverViewModel::tryAgain()
{
    // The page is asked for again (its items are added to those loaded); the loading view shows
    // while the client tries.
    loadMarketplace(LoadKind::retry, false);
}

void DiscoverViewModel::loadMore()
{
    // Refuses during a main load, while another page is in flight, after a short page, and while a
    // page error waits for retryLoadMore. The page number goes up before the request and back down
    // if it fails.
    if (m_isLoading || m_isLoadingMore || !m_canLoadMore || m_loadMoreError)
        return;
    ++m_page;
    loadMarketplace(LoadKind::nextPage, false);
}

void DiscoverViewModel::retryLoadMore()
{
    if (!m_loadMoreError)
        return;
    // The error must be cleared first, because loadMore refuses while it is set.
    m_loadMoreError.reset();
    Q_EMIT loadMoreErrorChanged();
    loadMore();
}

void DiscoverViewModel::loadMarketplace(LoadKind kind, bool forceRefresh)
{
    const bool reset = kind == LoadKind::reset;
    if (reset) {
        m_page = 1;
        m_canLoadMore = true;
        // std::exchange returns the old value, so the signal fires only when an error was actually
        // cleared.
        if (std::exchange(m_loadMoreError, std::nullopt))
            Q_EMIT loadMoreErrorChanged();
    }
    int load = 0;
    if (kind == LoadKind::nextPage) {
        m_isLoadingMore = true;
    } else {
        // Each reset or retry takes a new number and becomes the load that decides the view;
        // next-page loads keep 0 and never decide it. For example, a reset gets 1 and then Try
        // Again after the time-out gets 2; when load 1 answers later, it no longer decides.
        load = m_viewLoad = ++m_loads;
        m_attemptFailure.reset();
        m_error.reset();
        m_isLoading = true;
        Q_EMIT phaseChanged();
    }
    // Kept so a failure can tell whether m_page moved meanwhile. If page 3 fails while m_page is
    // still 3, it drops back to 2 and the next loadMore asks for 3 again.
    const int requested = m_page;
    QPointer<DiscoverViewModel> self(this);
    // Failures of attempts that the client is still retrying are kept only for the deciding load;
    // the time-out message then reports that failure.
    auto attemptFailed = [self, load](const Error& error) {
        if (self && load != 0 && load == self->m_viewLoad)
            self->m_attemptFailure = error;
    };
    MarketplaceService::shared().listWallpapers(
        requested, pageSize, forceRefresh, [self, kind, reset, load, requested](Result<MarketplaceModels::WallpaperPage> result) {
            if (!self)
                return;
            // Whether this load decides the view: a newer one started since (Try Again after the
            // time-out) or an overlapping one that already succeeded takes that from it.
            const bool decides = load != 0 && load == self->m_viewLoad;
            if (kind == LoadKind::nextPage)
                self->m_isLoadingMore = false;
            // A failed reset or retry that no longer decides, or a page request overtaken by a
            // reset, is dropped without any signal.
            if (!result.ok()) {
                if (decides) {
                    self->m_viewLoad = 0;
                    self->m_error = failureText(result.error());
                    self->m_isLoading = false;
                    Q_EMIT self->phaseChanged();
                } else if (kind == LoadKind::nextPage && self->m_page == requested) {
                    --self->m_page; // "Try Again" asks for the same page
                    self->m_loadMoreError = MarketplaceService::shared().describeFailure(result.error(), &MarketplaceService::pageFailureText);
                    Q_EMIT self->loadMoreErrorChanged();
                }
                return;
            }
            const auto& page = result.value();
            // An item without a usable asset or preview address (one refused is left empty) is not
            // listed, as the page leaves out one whose addresses are empty. An id
            // already listed (a second answer for the same page, or a repeat inside one) is skipped.
            QSet<qint64> listed;
            QList<Item> kept;
            // When appending, the ids already listed are seeded so duplicates are skipped; a reset
            // starts empty because its items replace the list.
            if (!reset)
                for (const Item& item : self->m_items)
                    listed.insert(item.id);
            for (const Item& item : page.items) {
                if (!Library::canImport(item) || item.previewURL.isEmpty() || listed.contains(item.id))
                    continue;
                listed.insert(item.id);
                kept.append(item);
            }
            if (reset)
                self->m_items = kept;
            else
                self->m_items.append(kept);
            // The hero is set only while there is none, so a refresh keeps the first hero chosen.
            const bool heroWasSet = self->m_heroItem.has_value();
            if (!heroWasSet && !self->m_items.isEmpty())
                self->m_heroItem = self->m_items.first();
            // A full page asks for the next, counting the entries left out as well.
            self->m_canLoadMore = std::max<qint64>(page.listed, page.items.size()) > pageSize - 1;
            Q_EMIT self->itemsChanged();
            if (!heroWasSet && self->m_heroItem)
                Q_EMIT self->heroChanged();
            // Any successful reset or retry shows the content, even one that no longer decides.
            // Clearing m_viewLoad also stops a newer load that fails later from replacing the
            // content with an error.
            if (load != 0) {
                // The listing came: the content shows, and loads still running only add to it.
                self->m_viewLoad = 0;
                self->m_error.reset();
                self->m_isLoading = false;
                Q_EMIT self->phaseChanged();
            }
        },
        attemptFailed);
}

// MARK: - Import

void DiscoverViewModel::setImporting(bool importing)
{
    if (m_isImporting == importing)
        return;
    m_isImporting = importing;
    Q_EMIT importingChanged();
}

void DiscoverViewModel::setImportSummary(const std::optional<QString>& summary)
{
    if (m_importSummary == summary)
        return;
    m_importSummary = summary;
    Q_EMIT importSummaryChanged();
}

void DiscoverViewModel::beginImportRun()
{
    // Nested imports share one run: the counts reset only when the first import opens the run,
    // while each begin clears the shown summary.
    if (m_runOpen++ == 0) {
        m_runImported = 0;
        m_runFailed = 0;
    }
    setImportSummary(std::nullopt);
}

void DiscoverViewModel::endImportRun(std::optional<bool> outcome)
{
    // A batch closes with nullopt, which ends its hold without counting. With two items and one
    // failure, the count goes 1, 2, 1, 2, 1 and then reaches 0, giving one imported and one
    // failed, and the summary is shown.
    if (outcome)
        ++(*outcome ? m_runImported : m_runFailed);
    if (--m_runOpen == 0 && m_runFailed > 0)
        setImportSummary(MarketImportDone::summaryText(m_runImported, m_runFailed));
}

void DiscoverViewModel::importWallpaper(const Item& item, std::function<void(bool)> done)
{
    // Inside a batch, importing goes false and then true again between items, so importingChanged
    // fires for each item.
    setImporting(true);
    beginImportRun();
    QPointer<DiscoverViewModel> self(this);
    Library::shared().importMarketplaceItem(
        item, Library::MarketScreen::discover, {},
        [self, done](bool success) {
            if (self) {
                self->setImporting(false);
                self->endImportRun(success);
            }
            if (done)
                done(success);
        },
        m_context.data());
}

void DiscoverViewModel::importSelectedItems(std::function<void()> done)
{
    if (m_selectedItems.isEmpty()) {
        if (done)
            done();
        return;
    }
    setImporting(true);
    beginImportRun(); // held open until the last item ended
    QList<Item> batch;
    // The batch follows m_items order; selected ids that are no longer listed are not imported,
    // but they are still cleared at the end.
    for (const Item& item : m_items)
        if (m_selectedItems.contains(item.id))
            batch.append(item);
    importNext(batch, std::move(done));
}

void DiscoverViewModel::importNext(QList<Item> remaining, std::function<void()> done)
{
    if (remaining.isEmpty()) {
        m_selectedItems.clear();
        Q_EMIT selectionChanged();
        setImporting(false);
        endImportRun(std::nullopt);
        if (done)
            done();
        return;
    }
    const Item next = remaining.takeFirst();
    QPointer<DiscoverViewModel> self(this);
    // The result is ignored, so the next item runs whether this one failed or not. If the model is
    // destroyed, the chain stops and done is never called.
    importWallpaper(next, [self, remaining, done](bool) {
        if (self)
            self->importNext(remaining, done);
    });
}
