/*
 * Holds the marketplace browser's state and runs its loading and importing. load and
 * loadMoreIfNeeded ask the service for pages through requestPage. Their answers are checked
 * against m_generation before setItems filters and stores them. refreshImportedStatus and the
 * "marketImportDone" notification only ever add to the set of imported ids. importSelected and
 * importItemAsync start library imports, and countEnded tallies their ends into one batch summary
 * per run. Each setter emits its change signal only when the stored value really differs; setItems
 * emits on every call.
 */
#include "MarketplaceBrowserModel.h"

#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/Library.h"
#include "Services/MarketImportDone.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperManager.h"
#include "Utilities/AppLog.h"

#include <QFileInfo>
#include <algorithm>

namespace {
const auto& mlog = AppLog::market;

// Returns whether the field changed, so each setter emits only on a real change. For example,
// setPage(1) while m_page is already 1 returns false and pageChanged is not emitted.
template <typename T>
bool assign(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

QString joined(const QStringList& tags) { return tags.join(QStringLiteral(", ")); }

// A userInfo value that is an integer (not a text, not a fraction).
std::optional<qint64> integerValue(const QVariantMap& info, const QString& key)
{
    const auto it = info.constFind(key);
    if (it == info.constEnd())
        return std::nullopt;
    // Only integer metatypes count. A Double 3.0 or the text "3" gives nullopt, so a notification
    // carrying its id as text or as a fraction is ignored.
    switch (it->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return it->toLongLong();
    default:
        return std::nullopt;
    }
}

// Float and Double values are returned as they are, and integer values go through integerValue. A
// progress of Int 1 reads as 1.0, while a text value gives nullopt.
std::optional<double> numberValue(const QVariantMap& info, const QString& key)
{
    const auto it = info.constFind(key);
    if (it == info.constEnd())
        return std::nullopt;
    switch (it->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return it->toDouble();
    default:
        if (auto i = integerValue(info, key))
            return double(*i);
        return std::nullopt;
    }
}
}

// Delegates to the other constructor with the shared marketplace service and the shared
// WallpaperManager's model context.
MarketplaceBrowserModel::MarketplaceBrowserModel(QObject* parent)
    : MarketplaceBrowserModel(MarketplaceService::shared(), WallpaperManager::shared().modelContext(), parent)
{
}

// m_service is a reference, so the service must outlive the model. m_context is a QPointer, so a
// destroyed context reads as null, which refreshImportedStatus and importItemAsync pass on or
// check.
MarketplaceBrowserModel::MarketplaceBrowserModel(MarketplaceService& service, ModelContext* context, QObject* parent)
    : QObject(parent), m_service(service), m_context(context)
{
}

MarketplaceBrowserModel::~MarketplaceBrowserModel()
{
    // Disconnects every observer that observeNotifications added; their handlers capture the raw
    // this pointer.
    for (const auto& c : std::as_const(m_observers))
        NotificationCenter::removeObserver(c);
}

// MARK: - Field changes

void MarketplaceBrowserModel::setItems(const QList<Item>& v)
{
    // What can't be fetched is not offered (an address left empty because it was refused
    // included), and an item listed twice is listed once.
    QList<Item> kept;
    // ids and assets track what has been kept, so a later item is dropped when it repeats either.
    // Example: A(id 1), B(id 1), C(id 2, same asset as A) keeps only A. An item is also dropped
    // when Library::canImport rejects it or its previewURL is empty.
    QSet<qint64> ids;
    QSet<QString> assets;
    for (const Item& item : v) {
        // The fully encoded string is the key for the asset, so two URLs count as one asset when
        // their encoded forms are equal.
        const QString asset = item.assetURL.toString(QUrl::FullyEncoded);
        if (!Library::canImport(item) || item.previewURL.isEmpty() || ids.contains(item.id) || assets.contains(asset))
            continue;
        ids.insert(item.id);
        assets.insert(asset);
        kept.append(item);
    }
    m_items = kept;
    Q_EMIT itemsChanged();
}
void MarketplaceBrowserModel::setSelection(const QSet<qint64>& v)
{
    if (assign(m_selection, v))
        Q_EMIT selectionChanged();
}
void MarketplaceBrowserModel::setIsLoading(bool v)
{
    if (assign(m_isLoading, v))
        Q_EMIT isLoadingChanged();
}
void MarketplaceBrowserModel::setError(const std::optional<QString>& v)
{
    if (assign(m_error, v))
        Q_EMIT errorChanged();
}
void MarketplaceBrowserModel::setPage(int v)
{
    if (assign(m_page, v))
        Q_EMIT pageChanged();
}
void MarketplaceBrowserModel::setCanLoadMore(bool v)
{
    if (assign(m_canLoadMore, v))
        Q_EMIT canLoadMoreChanged();
}
void MarketplaceBrowserModel::setIsLoadingMore(bool v)
{
    if (assign(m_isLoadingMore, v))
        Q_EMIT isLoadingMoreChanged();
}
void MarketplaceBrowserModel::setLoadMoreError(const std::optional<QString>& v)
{
    if (assign(m_loadMoreError, v))
        Q_EMIT loadMoreErrorChanged();
}
void MarketplaceBrowserModel::setQuery(const QString& v)
{
    if (assign(m_query, v))
        Q_EMIT queryChanged();
}
void MarketplaceBrowserModel::setTagInput(const QString& v)
{
    if (assign(m_tagInput, v))
        Q_EMIT tagInputChanged();
}
void MarketplaceBrowserModel::setSelectedTags(const QStringList& v)
{
    if (assign(m_selectedTags, v))
        Q_EMIT selectedTagsChanged();
}
void MarketplaceBrowserModel::setAvailableTags(const QStringList& v)
{
    if (assign(m_availableTags, v))
        Q_EMIT availableTagsChanged();
}
void MarketplaceBrowserModel::setPreviewing(const std::optional<Item>& v)
{
    if (assign(m_previewing, v))
        Q_EMIT previewingChanged();
}
void MarketplaceBrowserModel::setShowingReportSheet(const std::optional<Item>& v)
{
    if (assign(m_showingReportSheet, v))
        Q_EMIT showingReportSheetChanged();
}
void MarketplaceBrowserModel::setHasLoadedInitially(bool v)
{
    if (assign(m_hasLoadedInitially, v))
        Q_EMIT hasLoadedInitiallyChanged();
}
// The set only grows. The signal is emitted only when unite added a new id: with {1,2,3}, adding
// {2,5} takes the size from 3 to 4 and emits, while adding {2} does not.
void MarketplaceBrowserModel::addImported(const QSet<qint64>& ids)
{
    const qsizetype before = m_importedItemIds.size();
    m_importedItemIds.unite(ids);
    if (m_importedItemIds.size() != before)
        Q_EMIT importedItemIdsChanged();
}

// MARK: - Pure helpers

QStringList MarketplaceBrowserModel::normalizeTags(const QString& text)
{
    QStringList tags;
    // Example: "a, ,b," splits to "a", " " and "b". The blank piece trims to empty and is dropped,
    // giving ["a","b"]. Repeated tags are kept.
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString tag = piece.trimmed();
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

QStringList MarketplaceBrowserModel::computeAvailableTags(const QList<Item>& items)
{
    QStringList tags;
    for (const Item& item : items)
        for (const QString& tag : item.tags)
            if (!tag.isEmpty())
                tags.append(tag);
    // Because of the sort, std::unique then removes every duplicate. The comparison is case
    // sensitive, so "Art" and "art" both stay.
    std::sort(tags.begin(), tags.end()); // code-unit order: upper case before lower case
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    return tags;
}

QString MarketplaceBrowserModel::loadErrorMessage(const QString& description, const QStringList& tags)
{
    // Example: "Timeout" with ["a","b"] gives "Timeout (tags: a, b)". With no tags, the
    // description is returned unchanged.
    if (tags.isEmpty())
        return description;
    return description + QStringLiteral(" (tags: ") + joined(tags) + QLatin1Char(')');
}

bool MarketplaceBrowserModel::isVideoURL(const QUrl& url)
{
    static const QStringList videoExtensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                             QStringLiteral("webm")};
    // Only the URL's path is used, so a query string does not matter. The suffix is the text after
    // the last dot, lower-cased: ".../clip.MP4?x=1" has the suffix "mp4" and matches.
    return videoExtensions.contains(QFileInfo(url.path()).suffix().toLower());
}

// MARK: - Loading

void MarketplaceBrowserModel::requestPage(int page, std::function<void(Result<MarketplaceModels::WallpaperPage>)> done)
{
    // A query of only spaces trims to empty. So with no selected tags the plain listing is
    // requested, and any text or any tag switches to search.
    const QString text = m_query.trimmed();
    if (text.isEmpty() && m_selectedTags.isEmpty())
        m_service.listWallpapers(page, m_limit, false, std::move(done));
    else
        m_service.searchWallpapers(text, m_selectedTags, page, m_limit, false, std::move(done));
}

// Without reset, the current m_page is fetched again and replaces the items. Paging is reopened
// and both errors are cleared before the request goes out.
void MarketplaceBrowserModel::load(bool reset, std::function<void()> done)
{
    if (reset)
        setPage(1);
    setCanLoadMore(true);
    setError(std::nullopt);
    setLoadMoreError(std::nullopt);
    const QString text = m_query.trimmed();
    const bool isSearch = !text.isEmpty() || !m_selectedTags.isEmpty();
    mlog.info("market load started page=%ld limit=%ld reset=%{bool}d isSearch=%{bool}d query='%s' tags=[%s]", m_page,
              m_limit, reset, isSearch, text, joined(m_selectedTags));
    // The spinner page is used only when nothing is on screen yet; a reload over existing items
    // keeps the grid visible.
    if (m_items.isEmpty())
        setIsLoading(true);
    // A newer load makes every answer in flight stale, a load-more's included.
    const quint64 generation = ++m_generation;
    // A load-more still in flight carries an older generation and also checks m_isLoadingMore, so
    // its page is dropped. Clearing the flag also lets loadMoreIfNeeded run once this load ends.
    setIsLoadingMore(false);
    QElapsedTimer started;
    started.start();
    // The tags and text are copied now, so a failure message names the filters of this request
    // even if the fields change meanwhile.
    const QStringList tags = m_selectedTags;
    QPointer<MarketplaceBrowserModel> self(this);
    requestPage(m_page, [self, generation, started, tags, text, done](Result<MarketplaceModels::WallpaperPage> result) {
        // When the model is gone or the answer is stale, no state is touched, but done still runs
        // so the caller's continuation is not lost.
        if (!self || generation != self->m_generation) {
            if (done)
                done();
            return;
        }
        // Nanoseconds are converted to seconds. An answer under 0.1 s is only logged as cached; it
        // changes no behaviour.
        const double elapsed = double(started.nsecsElapsed()) / 1e9;
        if (result.ok()) {
            const auto& items = result.value().items;
            if (elapsed < 0.1 && !self->m_hasLoadedInitially)
                mlog.info("showing cached marketplace data (instant load)");
            self->setItems(items);
            // Uses the page as received, not what setItems kept. With a limit of 24, listed 24 and
            // 20 kept gives true, while listed 10 with 10 items gives false.
            self->setCanLoadMore(std::max<qint64>(result.value().listed, items.size()) >= self->m_limit);
            // The suggested tags come from the received page, including any items that setItems
            // dropped.
            self->setAvailableTags(computeAvailableTags(items));
            mlog.info("market load succeeded count=%ld elapsed=%ss canLoadMore=%{bool}d cached=%{bool}d", items.size(),
                      QString::number(elapsed, 'f', 2), self->m_canLoadMore, elapsed < 0.1);
            for (qsizetype i = 0; i < std::min<qsizetype>(3, items.size()); ++i) {
                const Item& item = items[i];
                mlog.info("market item[%ld] id=%ld title='%s' previewURL=%s", i, item.id, item.title,
                          item.posterURL.value_or(item.previewURL).toString(QUrl::FullyEncoded));
            }
            // Runs after the items were replaced, so the new items get their imported marks.
            self->refreshImportedStatus();
            self->setHasLoadedInitially(true);
        } else {
            const QString description = result.error().description;
            // The error stays until the next load clears it. It shows only once isLoading is
            // false, because content() checks loading first.
            self->setError(loadErrorMessage(description, tags));
            mlog.error("market load failed query='%s' tags=[%s] error=%{public}s", text, joined(tags), description);
        }
        // Reached on both success and failure, after the items or error are set, so the view
        // switches pages with the final state.
        self->setIsLoading(false);
        mlog.info("market load completed isLoading=false itemCount=%ld", self->m_items.size());
        if (done)
            done();
    });
}

void MarketplaceBrowserModel::runSearch(std::function<void()> done)
{
    // The selection is cleared and the tags are parsed from the tag field before reloading from
    // page 1, so the chips always match the field's text.
    setSelection({});
    setSelectedTags(normalizeTags(m_tagInput));
    mlog.info("market search query='%s' tags=[%s]", m_query, joined(m_selectedTags));
    load(true, std::move(done));
}

void MarketplaceBrowserModel::loadMoreIfNeeded(std::function<void()> done)
{
    // done still runs when nothing is requested. After a failed page, m_loadMoreError blocks
    // further pages until retryLoadMore clears it.
    if (!m_canLoadMore || m_isLoading || m_isLoadingMore || m_loadMoreError) {
        if (done)
            done();
        return;
    }
    setIsLoadingMore(true);
    // The page advances before the request; the failure branch steps it back.
    setPage(m_page + 1);
    // Takes the current generation without incrementing it, so a later load() makes this answer
    // stale, but a load-more never overtakes a load.
    const quint64 generation = m_generation;
    QPointer<MarketplaceBrowserModel> self(this);
    requestPage(m_page, [self, generation, done](Result<MarketplaceModels::WallpaperPage> result) {
        // m_isLoadingMore is checked too, because load() clears it while this request is in
        // flight.
        if (self && generation == self->m_generation && self->m_isLoadingMore) {
            if (result.ok() && !result.value().items.isEmpty()) {
                const auto& more = result.value().items;
                // The whole list goes back through setItems, so an item already shown on an
                // earlier page is dropped again. For example, id 7 on pages 1 and 2 appears once.
                QList<Item> all = self->m_items;
                all.append(more);
                self->setItems(all);
                self->setCanLoadMore(std::max<qint64>(result.value().listed, more.size()) >= self->m_limit);
                self->setAvailableTags(computeAvailableTags(all));
            } else if (result.ok()) {
                self->setCanLoadMore(false); // an empty page: the list is complete
            } else {
                // The same page is asked for again by "Try Again"; paging stays open.
                self->setPage(self->m_page - 1);
                self->setLoadMoreError(self->m_service.describeFailure(result.error(), &MarketplaceService::pageFailureText));
                // The page was already stepped back, so m_page + 1 is the page that failed.
                mlog.error("market load more failed page=%ld error=%{public}s", self->m_page + 1, result.error().description);
            }
            self->setIsLoadingMore(false);
        }
        if (done)
            done();
    });
}

void MarketplaceBrowserModel::retryLoadMore(std::function<void()> done)
{
    // The error must be cleared first, since loadMoreIfNeeded refuses to run while it is set.
    setLoadMoreError(std::nullopt);
    loadMoreIfNeeded(std::move(done));
}

void MarketplaceBrowserModel::refreshImportedStatus()
{
    // Nothing is checked when nothing is loaded or the library store is gone.
    if (m_items.isEmpty() || !m_context)
        return;
    QList<QUrl> assets;
    for (const Item& item : std::as_const(m_items))
        assets.append(item.assetURL);
    // Returns the held addresses as strings; each item is matched by the same fully encoded form
    // that setItems uses.
    const QSet<QString> held = Library::shared().importedAddresses(assets, m_context);
    QSet<qint64> found;
    for (const Item& item : std::as_const(m_items))
        if (held.contains(item.assetURL.toString(QUrl::FullyEncoded)))
            found.insert(item.id);
    // Ids are only added here, never removed.
    addImported(found);
}

void MarketplaceBrowserModel::refresh(std::function<void()> done)
{
    // Both caches are cleared before the reload from page 1 is requested.
    m_service.clearPersistentCache();
    m_service.clearMemoryCache();
    load(true, std::move(done));
}

void MarketplaceBrowserModel::appear()
{
    // The observers are re-registered on every showing. The first load happens only when no items
    // exist, and the imported check repeats each time to pick up imports made elsewhere.
    observeNotifications();
    if (m_items.isEmpty())
        load(true);
    refreshImportedStatus();
}

void MarketplaceBrowserModel::observeNotifications()
{
    // The old connections are removed before new ones are added, so repeated appear calls keep
    // exactly one handler per notification.
    for (const auto& c : std::as_const(m_observers))
        NotificationCenter::removeObserver(c);
    m_observers.clear();
    auto& center = NotificationCenter::defaultCenter();
    m_observers.append(center.addObserver(QStringLiteral("marketAuthChanged"), this, [this](const Notification& n) {
        const auto it = n.userInfo.constFind(QStringLiteral("signedIn"));
        // Only a Bool true "signedIn" reloads; a sign-out or the integer 1 does nothing.
        if (it != n.userInfo.constEnd() && it->typeId() == QMetaType::Bool && it->toBool())
            load(true);
    }));
    m_observers.append(center.addObserver(QStringLiteral("marketDownloadProgress"), this, [this](const Notification& n) {
        const auto id = integerValue(n.userInfo, QStringLiteral("originId"));
        const auto progress = numberValue(n.userInfo, QStringLiteral("progress"));
        if (!id || !progress)
            return;
        // Example: progress 0.4 for id 9 is stored, and 1.0 removes id 9. globalProgressChanged is
        // emitted on every valid notification, even one repeating a value.
        if (*progress >= 1)
            m_globalProgress.remove(*id);
        else
            m_globalProgress.insert(*id, *progress);
        Q_EMIT globalProgressChanged();
    }));
    m_observers.append(center.addObserver(QStringLiteral("marketImportDone"), this, [this](const Notification& n) {
        const auto id = integerValue(n.userInfo, QStringLiteral("id"));
        if (!id)
            return;
        // A missing or unreadable outcome counts as a failure.
        const bool success = MarketImportDone::outcomeFor(n.userInfo, *id).value_or(false);
        // The progress entry goes away whatever the outcome.
        if (m_globalProgress.remove(*id))
            Q_EMIT globalProgressChanged();
        if (success)
            addImported({*id});
        // Only ids started by "Import Selected" are counted here. Items started by their own card
        // are counted in importItemAsync's callback, so no import is counted twice.
        if (m_bulkImportingIds.remove(*id)) {
            countEnded(success);
            Q_EMIT bulkImportingIdsChanged();
        }
    }));
}

// MARK: - Filters

void MarketplaceBrowserModel::clearFilters()
{
    // The three fields are cleared and then a reset load follows; the selection is left untouched.
    setQuery({});
    setTagInput({});
    setSelectedTags({});
    load(true);
}

void MarketplaceBrowserModel::removeTag(const QString& tag)
{
    // The tag field is rewritten from the remaining tags because runSearch parses m_tagInput
    // again. Example: removing "a" from [a,b] sets the field to "b", which parses back to [b].
    QStringList remaining = m_selectedTags;
    remaining.removeAll(tag);
    setSelectedTags(remaining);
    setTagInput(joined(remaining));
    runSearch();
}

void MarketplaceBrowserModel::addTag(const QString& tag)
{
    // A tag already chosen is not added twice, but the field is still rewritten and the search
    // still runs.
    if (!m_selectedTags.contains(tag))
        setSelectedTags(m_selectedTags + QStringList{tag});
    setTagInput(joined(m_selectedTags));
    runSearch();
}

// MARK: - Import

void MarketplaceBrowserModel::toggleSelection(qint64 id)
{
    QSet<qint64> s = m_selection;
    // remove returns false when the id was absent, and then it is inserted.
    if (!s.remove(id))
        s.insert(id);
    setSelection(s);
}

void MarketplaceBrowserModel::importSelected()
{
    // Items already in the library are skipped even if selected.
    QList<Item> chosen;
    for (const Item& item : std::as_const(m_items))
        if (m_selection.contains(item.id) && !m_importedItemIds.contains(item.id))
            chosen.append(item);
    mlog.info("market importSelected count=%ld", chosen.size());
    // The selection is done with: pressing again imports nothing twice.
    setSelection({});
    // With nothing chosen, beginRun(false) still hides the previous summary.
    beginRun(!chosen.isEmpty());
    bool grew = false;
    for (const Item& item : std::as_const(chosen)) {
        // An item already running from its own card keeps being counted as a single import and is
        // not added to the bulk set.
        if (!m_bulkImportingIds.contains(item.id) && !m_singleImportingIds.contains(item.id)) {
            m_bulkImportingIds.insert(item.id);
            grew = true;
        }
    }
    if (grew)
        Q_EMIT bulkImportingIdsChanged();
    // For items reaching importItemAsync from here, single is false because they are in the bulk
    // set.
    for (const Item& item : std::as_const(chosen))
        if (!m_singleImportingIds.contains(item.id))
            importItemAsync(item);
}

void MarketplaceBrowserModel::importItemAsync(const Item& item, std::function<void(double)> progress, std::function<void()> done)
{
    // An item of "Import Selected" is counted when its "marketImportDone" arrives; one imported
    // by its own button is counted here, by its outcome, in the same run.
    const bool single = !m_bulkImportingIds.contains(item.id);
    // beginRun runs before the id is inserted, so when nothing else is running the counters start
    // from zero.
    if (single) {
        beginRun(false);
        m_singleImportingIds.insert(item.id);
    }
    QPointer<MarketplaceBrowserModel> self(this);
    const qint64 id = item.id;
    Library::shared().importMarketplaceItem(item, Library::MarketScreen::browser, std::move(progress),
                                            [self, single, id, done](bool ok) {
                                                // The outcome is counted only while the model lives
                                                // and the id is still in the single set; done runs
                                                // in every case.
                                                if (self && single && self->m_singleImportingIds.remove(id))
                                                    self->countEnded(ok);
                                                if (done)
                                                    done();
                                            },
                                            m_context.data());
}

void MarketplaceBrowserModel::beginRun(bool bulk)
{
    // The counters reset only when nothing is running, so an import started during another one
    // joins the same run. Example: a card import started while three selected items run makes one
    // summary of four.
    if (m_bulkImportingIds.isEmpty() && m_singleImportingIds.isEmpty()) {
        m_batchImported = 0;
        m_batchFailed = 0;
        m_runHasBulk = false;
    }
    m_runHasBulk = m_runHasBulk || bulk;
    // Any running import hides the previous summary.
    setBatchSummary(std::nullopt);
}

void MarketplaceBrowserModel::countEnded(bool success)
{
    ++(success ? m_batchImported : m_batchFailed);
    // The summary appears only once all imports have ended, and only if the run included "Import
    // Selected" or something failed. A lone card import that succeeds shows no summary; a lone
    // card import that fails counts 0 imported and 1 failed.
    if (m_bulkImportingIds.isEmpty() && m_singleImportingIds.isEmpty() && (m_runHasBulk || m_batchFailed > 0))
        setBatchSummary(MarketImportDone::summaryText(m_batchImported, m_batchFailed));
}

void MarketplaceBrowserModel::setBatchSummary(const std::optional<QString>& v)
{
    if (assign(m_batchSummary, v))
        Q_EMIT batchSummaryChanged();
}
