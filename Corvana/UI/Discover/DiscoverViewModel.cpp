#include "UI/Discover/DiscoverViewModel.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperProject.h"
#include "Platform/Store/ModelContext.h"
#include "Platform/Text/TextSearch.h"
#include "Services/Library.h"
#include "Services/LibraryFiles.h"
#include "Services/MarketplaceService.h"
#include "Services/MarketplaceUpload.h"
#include "Services/PreviewHelper.h"
#include "Services/WallpaperManager.h"
#include "Utilities/AppLog.h"
#include "Utilities/NotificationNames.h"

#include <algorithm>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <unistd.h>

namespace {
void printLine(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

bool isBlank(const std::optional<QUrl>& url) { return !url || url->isEmpty(); }

}

QStringList DiscoverViewModel::categories()
{
    return {QStringLiteral("All"),     QStringLiteral("Landscape"), QStringLiteral("Abstract"),
            QStringLiteral("Anime"),   QStringLiteral("Minimal"),   QStringLiteral("Interactive")};
}

DiscoverViewModel::DiscoverViewModel(ModelContext* context, QObject* parent) : QObject(parent), m_context(context) {}

ModelContext* DiscoverViewModel::context() const
{
    return m_context ? m_context.data() : WallpaperManager::shared().modelContext();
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
    if (!m_selectedItems.remove(id))
        m_selectedItems.insert(id);
    Q_EMIT selectionChanged();
}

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
    const QString suffix = QFileInfo(url.path()).suffix();
    return !suffix.isEmpty() && LibraryFiles::isVideoExtension(suffix);
}

bool DiscoverViewModel::isVideoItem(const Item& item)
{
    return !isBlank(item.videoPreviewURL) || isVideoURL(item.assetURL) || isVideoURL(item.previewURL);
}

bool DiscoverViewModel::isStaticItem(const Item& item) { return isBlank(item.videoPreviewURL) && !isVideoURL(item.assetURL); }

QList<DiscoverViewModel::Item> DiscoverViewModel::filter(const QList<Item>& items, const std::optional<QString>& category,
                                                         const QString& searchText)
{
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

void DiscoverViewModel::setError(const std::optional<QString>& error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT phaseChanged();
}

void DiscoverViewModel::appear()
{
    if (m_items.isEmpty())
        loadMarketplace(true, false);
}

void DiscoverViewModel::loadingViewAppeared()
{
    // One timer per appearance of the loading view; it does not know which load it belongs to.
    QTimer::singleShot(10000, this, [this] {
        if (!m_isLoading)
            return;
        m_error = timeoutMessage;
        m_isLoading = false;
        Q_EMIT phaseChanged();
    });
}

void DiscoverViewModel::refresh()
{
    setLoading(true);
    MarketplaceService::shared().clearMemoryCache();
    loadMarketplace(true, true);
}

void DiscoverViewModel::tryAgain()
{
    setError(std::nullopt);
    loadMarketplace(false, false);
}

void DiscoverViewModel::loadMore()
{
    if (m_isLoading || m_isLoadingMore || !m_canLoadMore || m_loadMoreError)
        return;
    ++m_page;
    loadMarketplace(false, false, true);
}

void DiscoverViewModel::retryLoadMore()
{
    if (!m_loadMoreError)
        return;
    m_loadMoreError.reset();
    Q_EMIT loadMoreErrorChanged();
    loadMore();
}

void DiscoverViewModel::loadMarketplace(bool reset, bool forceRefresh, bool fromLoadMore)
{
    if (reset) {
        m_page = 1;
        m_canLoadMore = true;
        m_error.reset();
        if (std::exchange(m_loadMoreError, std::nullopt))
            Q_EMIT loadMoreErrorChanged();
        m_isLoading = true;
        Q_EMIT phaseChanged();
    } else {
        m_isLoadingMore = true;
    }
    const int requested = m_page;
    QPointer<DiscoverViewModel> self(this);
    MarketplaceService::shared().listWallpapers(
        requested, pageSize, forceRefresh, [self, reset, fromLoadMore, requested](Result<MarketplaceModels::WallpaperPage> result) {
            if (!self)
                return;
            self->m_isLoadingMore = false;
            if (!result.ok()) {
                if (reset)
                    self->m_error = result.error().description;
                else if (fromLoadMore && self->m_page == requested) {
                    --self->m_page; // "Try Again" asks for the same page
                    self->m_loadMoreError = MarketplaceService::pageFailureText(result.error());
                    Q_EMIT self->loadMoreErrorChanged();
                }
                self->m_isLoading = false;
                Q_EMIT self->phaseChanged();
                return;
            }
            const auto& page = result.value();
            // An item without a usable asset or preview address (one refused is left empty) is not
            // listed, as the page leaves out one whose addresses are empty. An id
            // already listed (a second answer for the same page, or a repeat inside one) is skipped.
            QSet<qint64> listed;
            QList<Item> kept;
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
            const bool heroWasSet = self->m_heroItem.has_value();
            if (!heroWasSet && !self->m_items.isEmpty())
                self->m_heroItem = self->m_items.first();
            // A full page asks for the next, counting the entries left out as well.
            self->m_canLoadMore = std::max<qint64>(page.listed, page.items.size()) > pageSize - 1;
            if (reset)
                self->m_error.reset();
            self->m_isLoading = false;
            Q_EMIT self->itemsChanged();
            if (!heroWasSet && self->m_heroItem)
                Q_EMIT self->heroChanged();
            Q_EMIT self->phaseChanged();
        });
}

// MARK: - Import

void DiscoverViewModel::setImporting(bool importing)
{
    if (m_isImporting == importing)
        return;
    m_isImporting = importing;
    Q_EMIT importingChanged();
}

void DiscoverViewModel::importWallpaper(const Item& item, std::function<void(bool)> done)
{
    setImporting(true);
    QPointer<DiscoverViewModel> self(this);
    Library::shared().importMarketplaceItem(
        item, Library::MarketScreen::discover, {},
        [self, done](bool success) {
            if (self)
                self->setImporting(false);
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
    QList<Item> batch;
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
        if (done)
            done();
        return;
    }
    const Item next = remaining.takeFirst();
    QPointer<DiscoverViewModel> self(this);
    importWallpaper(next, [self, remaining, done](bool) {
        if (self)
            self->importNext(remaining, done);
    });
}

// MARK: - Wallhaven stills

QStringList DiscoverViewModel::staticCategories()
{
    return {QStringLiteral("landscape"), QStringLiteral("abstract"), QStringLiteral("nature"), QStringLiteral("minimal"),
            QStringLiteral("anime"),     QStringLiteral("space"),    QStringLiteral("city"),   QStringLiteral("ocean")};
}

QString DiscoverViewModel::staticQuery(const QString& searchText, const QSet<QString>& categories)
{
    QStringList words;
    if (const QString trimmed = searchText.trimmed(); !trimmed.isEmpty())
        words.append(trimmed);
    // At most one chip is chosen; in chip order should there ever be more.
    for (const QString& word : staticCategories())
        if (categories.contains(word))
            words.append(word);
    return words.isEmpty() ? QStringLiteral("landscape") : words.join(QLatin1Char(' '));
}

void DiscoverViewModel::setStaticSearchText(const QString& text)
{
    if (m_staticSearchText == text)
        return;
    m_staticSearchText = text;
    Q_EMIT staticChanged();
}

void DiscoverViewModel::loadStaticWallpapers(bool reset)
{
    if (reset) {
        ++m_staticGeneration;
        m_staticPage = 1;
        m_canLoadMoreStatic = true;
        m_staticItems.clear();
    } else if (m_isLoadingStatic || !m_canLoadMoreStatic) {
        return;
    }
    m_isLoadingStatic = true;
    m_staticError.reset();
    Q_EMIT staticChanged();
    const quint64 generation = m_staticGeneration;
    const int page = m_staticPage;
    QPointer<DiscoverViewModel> self(this);
    WallhavenService::shared().searchWallpapers(
        staticQuery(m_staticSearchText, m_staticCategories), QStringLiteral("111"), QStringLiteral("100"),
        QStringLiteral("toplist"), QStringLiteral("desc"), std::nullopt, std::nullopt, std::nullopt, page,
        [self, generation, reset](Result<QList<StaticItem>> result) {
            if (!self)
                return;
            if (generation != self->m_staticGeneration) {
                // A newer search replaced this one: its answer lands nowhere, but it ends loading
                // unless the newer one still runs.
                return;
            }
            self->m_isLoadingStatic = false;
            if (!result.ok()) {
                printLine(QStringLiteral("Failed to load static wallpapers: ") + result.error().description);
                // Said under the section; with nothing listed its load button asks again.
                self->m_staticError = QStringLiteral("Static wallpapers could not be loaded: ") + result.error().description;
                self->m_canLoadMoreStatic = false;
                Q_EMIT self->staticChanged();
                return;
            }
            const QList<StaticItem>& found = result.value();
            if (reset) {
                self->m_staticItems = found;
            } else {
                QSet<QString> listed;
                for (const StaticItem& item : self->m_staticItems)
                    listed.insert(item.imageUrl);
                for (const StaticItem& item : found)
                    if (!listed.contains(item.imageUrl))
                        self->m_staticItems.append(item);
            }
            self->m_canLoadMoreStatic = found.size() >= 24;
            ++self->m_staticPage;
            Q_EMIT self->staticChanged();
        });
}

void DiscoverViewModel::toggleStaticCategory(const QString& word)
{
    if (m_staticCategories.contains(word))
        m_staticCategories.clear();
    else
        m_staticCategories = {word};
    loadStaticWallpapers(true);
}

void DiscoverViewModel::submitStaticSearch() { loadStaticWallpapers(true); }

void DiscoverViewModel::clearStaticSearch()
{
    m_staticSearchText.clear();
    loadStaticWallpapers(true);
}

void DiscoverViewModel::toggleStaticSearch()
{
    if (!m_isStaticSearchActive) {
        m_isStaticSearchActive = true;
        Q_EMIT staticChanged();
        return;
    }
    m_isStaticSearchActive = false;
    m_staticSearchText.clear();
    loadStaticWallpapers(true);
}

void DiscoverViewModel::loadMoreStatic()
{
    if (m_isLoadingStatic)
        return;
    loadStaticWallpapers(false);
}

void DiscoverViewModel::importStaticWallpaper(const StaticItem& item, std::function<void(bool)> done)
{
    Library::shared().importStill(
        item,
        [done](bool ok, const QString& error) {
            if (!ok && !error.isEmpty())
                printLine(QStringLiteral("Failed to download static wallpaper: ") + error);
            if (done)
                done(ok);
        },
        m_context.data());
}

// MARK: - Upload

void DiscoverViewModel::chooseUploadWallpaper(Wallpaper* wallpaper)
{
    m_selectedUploadWallpaper = wallpaper;
    if (wallpaper && m_uploadTitle.isEmpty())
        m_uploadTitle = wallpaper->title();
    if (wallpaper && m_uploadTags.isEmpty())
        m_uploadTags = wallpaper->tags().join(QStringLiteral(", "));
    Q_EMIT uploadChanged();
}

void DiscoverViewModel::clearUploadWallpaper()
{
    m_selectedUploadWallpaper = nullptr;
    Q_EMIT uploadChanged();
}

void DiscoverViewModel::setUploadTitle(const QString& text)
{
    m_uploadTitle = text;
    Q_EMIT uploadChanged();
}

void DiscoverViewModel::setUploadDescription(const QString& text)
{
    m_uploadDescription = text;
    Q_EMIT uploadChanged();
}

void DiscoverViewModel::setUploadTags(const QString& text)
{
    m_uploadTags = text;
    Q_EMIT uploadChanged();
}

QString DiscoverViewModel::mimeType(const QString& extension)
{
    const QString ext = extension.toLower();
    if (ext == QLatin1String("mp4") || ext == QLatin1String("m4v"))
        return QStringLiteral("video/mp4");
    if (ext == QLatin1String("mov"))
        return QStringLiteral("video/quicktime");
    if (ext == QLatin1String("webm"))
        return QStringLiteral("video/webm");
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("heic"))
        return QStringLiteral("image/heic");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return QStringLiteral("application/octet-stream");
}

QStringList DiscoverViewModel::splitTags(const QString& text) { return MarketplaceUpload::splitTags(text); }

namespace {
// What a worker prepared for one upload attempt.
struct UploadFiles {
    std::shared_ptr<QTemporaryDir> folder;
    QString asset;
    std::optional<QString> preview;
    std::optional<QString> error;
};

UploadFiles prepareUpload(const QString& source)
{
    UploadFiles files;
    files.folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/corvana-upload-XXXXXX"));
    if (!files.folder->isValid()) {
        files.error = files.folder->errorString();
        return files;
    }
    files.asset = files.folder->filePath(QFileInfo(source).fileName());
    // A hard link where the file system allows one (the original is never written to), a copy
    // otherwise.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(files.asset).constData()) != 0) {
        QFile original(source);
        if (!original.copy(files.asset)) {
            files.error = original.errorString();
            return files;
        }
    }
    const QString preview = files.folder->filePath(QStringLiteral("preview_%1.png").arg(LibraryFiles::newUuidText()));
    const QUrl asset = QUrl::fromLocalFile(files.asset);
    if (LibraryFiles::isVideoExtension(QFileInfo(source).suffix()))
        PreviewHelper::writeVideoSnapshot(asset, QUrl::fromLocalFile(preview));
    else
        PreviewHelper::writeImagePreview(asset, QUrl::fromLocalFile(preview));
    if (QFileInfo::exists(preview))
        files.preview = preview;
    return files;
}
}

void DiscoverViewModel::performUpload(std::function<void()> done)
{
    Wallpaper* wallpaper = m_selectedUploadWallpaper;
    if (!wallpaper) {
        m_uploadError = QStringLiteral("Please select a wallpaper from your library");
        Q_EMIT uploadChanged();
        if (done)
            done();
        return;
    }
    // The first of the local copy, the image and the source that exists as a local file.
    std::optional<QString> source;
    QString missing;
    for (const std::optional<QUrl>& candidate :
         {wallpaper->localFileURL(), std::optional<QUrl>(wallpaper->imageURL()), wallpaper->sourceURL()}) {
        if (!candidate || candidate->isEmpty())
            continue;
        const QString path = candidate->isLocalFile() ? candidate->toLocalFile() : candidate->toString();
        if (missing.isEmpty())
            missing = path;
        if (candidate->isLocalFile() && QFileInfo(path).isFile()) {
            source = path;
            break;
        }
    }
    m_isUploading = true;
    m_uploadError.reset();
    Q_EMIT uploadChanged();
    QPointer<DiscoverViewModel> self(this);
    auto fail = [self, done](const QString& message) {
        if (self) {
            self->m_uploadError = message;
            self->m_isUploading = false;
            Q_EMIT self->uploadChanged();
        }
        if (done)
            done();
    };
    if (!source) {
        QFile file(missing);
        (void)file.open(QIODevice::ReadOnly);
        return fail(file.errorString());
    }
    if (QFileInfo(*source).size() > MarketplaceService::uploadSizeLimit) {
        // The client refuses it anyway: no copy of a file that large is made first.
        return fail(MarketplaceService::HTTPError::makeBadStatusDetail(413, QStringLiteral("File too large (max 110 MB)")).description);
    }
    MarketplaceService::UploadRequest request;
    request.title = m_uploadTitle.isEmpty() ? wallpaper->title() : m_uploadTitle;
    request.description = m_uploadDescription;
    request.tags = splitTags(m_uploadTags);
    request.threeJSConfigJSON = QStringLiteral("{}");
    request.assetMimeType = mimeType(QFileInfo(*source).suffix());
    auto prepared = QtConcurrent::run([path = *source] { return prepareUpload(path); });
    prepared.then(this, [self, request, fail, done](UploadFiles files) mutable {
        if (files.error)
            return fail(*files.error); // the folder goes with `files`
        request.assetFile = QUrl::fromLocalFile(files.asset);
        if (files.preview)
            request.previewImage = QUrl::fromLocalFile(*files.preview);
        MarketplaceService::shared().uploadWallpaper(request, [self, folder = files.folder, fail, done](Result<void> result) {
            folder->remove(); // the attempt's folder goes, whatever the outcome
            if (!result.ok())
                return fail(result.error().description);
            if (self) {
                self->m_uploadSuccess = true;
                self->m_uploadError.reset();
                self->m_isUploading = false;
                if (!self->m_uploadReset) {
                    self->m_uploadReset = new QTimer(self);
                    self->m_uploadReset->setSingleShot(true);
                    self->m_uploadReset->setInterval(2000);
                    connect(self->m_uploadReset, &QTimer::timeout, self, [model = self.data()] {
                        model->m_showingUploadSheet = false;
                        model->m_selectedUploadWallpaper = nullptr;
                        model->m_uploadTitle.clear();
                        model->m_uploadDescription.clear();
                        model->m_uploadTags.clear();
                        model->m_uploadSuccess = false;
                        Q_EMIT model->uploadChanged();
                        Q_EMIT model->uploadSheetChanged();
                    });
                }
                self->m_uploadReset->start();
                Q_EMIT self->uploadChanged();
            }
            if (done)
                done();
        });
    });
}
