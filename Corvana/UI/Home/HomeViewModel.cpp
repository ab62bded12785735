/*
 * Keeps the Home tab's library list and derives its rows, filtered results, hero and selection
 * from it on each call rather than caching them. The constructor routes the container's search and
 * filter signals, the importer's outcomes and the manager's context swaps to either a re-emit or
 * reload. reload re-reads the current model context and emits libraryChanged only when the pointer
 * list differs. Closing the detail sheet clears the selection later through a single-shot timer,
 * so any newer selection or a delete must stop that timer first.
 */
#include "UI/Home/HomeViewModel.h"
#include "Utilities/AppLog.h"

#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/Library.h"
#include "Services/WallpaperManager.h"
#include "Services/WallpaperProjects.h"
#include "UI/Home/HomeFileImporter.h"
#include "Utilities/NotificationNames.h"

#include <QRandomGenerator>

HomeViewModel::HomeViewModel(NewWallpaperViewModel* container, QObject* parent)
    : QObject(parent)
    , m_container(container)
    , m_importer(new HomeFileImporter(this))
    , m_random([](int count) { return int(QRandomGenerator::global()->bounded(count)); })
{
    // The selection stays readable for kDelayedActionMs after the sheet closes; selectWallpaper
    // and deleteWallpaper stop this timer so a pending clear cannot wipe a newer selection.
    m_clearSelection.setSingleShot(true);
    m_clearSelection.setInterval(kDelayedActionMs);
    connect(&m_clearSelection, &QTimer::timeout, this, [this] {
        m_selected = nullptr;
        Q_EMIT selectionChanged();
    });
    // Search and filter changes leave the library list as it is and only change which layout is
    // built, so they are forwarded without a reload.
    connect(m_container, &NewWallpaperViewModel::searchTextChanged, this, &HomeViewModel::layoutInputsChanged);
    connect(m_container, &NewWallpaperViewModel::selectedFilterChanged, this, &HomeViewModel::layoutInputsChanged);
    // Issues pile up across imports, one per failed file, until dismissImportIssues empties them.
    connect(m_importer, &HomeFileImporter::importFailed, this, [this](const QString& file, const QString& message) {
        m_importIssues.append({file, message});
        Q_EMIT importIssuesChanged();
    });
    connect(m_importer, &HomeFileImporter::wallpaperImported, this, [this] { reload(); });
    // A swapped context makes reload run watchContext, which moves the didSave connection to the
    // new context.
    connect(&WallpaperManager::shared(), &WallpaperManager::modelContextChanged, this, [this] { reload(); });
    // Reading once here fills the list before any view asks for it.
    reload();
}

HomeViewModel::~HomeViewModel() = default;

void HomeViewModel::watchContext()
{
    ModelContext* context = WallpaperManager::shared().modelContext();
    // The second check matters when the context is unchanged but no save connection exists yet, as
    // on the first call.
    if (context == m_context && m_saveConnection)
        return;
    disconnect(m_saveConnection);
    m_context = context;
    if (context)
        m_saveConnection = connect(context, &ModelContext::didSave, this, [this] { reload(); });
}

void HomeViewModel::reload()
{
    watchContext();
    QList<Wallpaper*> list;
    if (m_context) {
        // The store's own order: the order in which the records were added.
        if (auto fetched = m_context->fetch<Wallpaper>(); fetched.ok())
            list = fetched.value();
    }
    // A missing context or failed fetch leaves the list empty, and that is reported like any other
    // change; an identical list in the same order emits nothing.
    if (list == m_wallpapers)
        return;
    m_wallpapers = list;
    Q_EMIT libraryChanged();
}

bool HomeViewModel::isVideoURL(const QUrl& url) { return WallpaperProjects::isVideoURL(url); }

bool HomeViewModel::isVideoWallpaper(const Wallpaper& w)
{
    // A wallpaper counts as video either by its image URL's kind or by having a generated video at
    // all.
    return isVideoURL(w.imageURL()) || w.generatedVideoURL().has_value();
}

bool HomeViewModel::isMarketplaceItem(const Wallpaper& w)
{
    if (!w.sourceURL())
        return false;
    const QString url = w.sourceURL()->toString(QUrl::FullyEncoded).toLower();
    const QString category = w.category().toLower();
    // Checked on the lowercased text, so a category such as "Steam Import" contains "steam" and is
    // excluded, as is any source URL naming the workshop host.
    if (url.contains(workshopHost) || url.contains(QStringLiteral("workshop")))
        return false;
    return !(category.contains(QStringLiteral("steam")) || category.contains(QStringLiteral("workshop")));
}

bool HomeViewModel::passes(const Wallpaper& w, WallpaperFilter filter, const QString& searchText)
{
    bool kept = true;
    switch (filter) {
    case WallpaperFilter::all: break;
    case WallpaperFilter::marketplace: kept = isMarketplaceItem(w); break;
    case WallpaperFilter::staticImages: kept = !isVideoWallpaper(w); break;
    case WallpaperFilter::video: kept = isVideoWallpaper(w); break;
    case WallpaperFilter::favorites: kept = w.isFavorite(); break;
    }
    // The filter decides first and the search only narrows what it kept.
    if (!kept || searchText.isEmpty())
        return kept;
    return w.title().contains(searchText, Qt::CaseInsensitive) || w.category().contains(searchText, Qt::CaseInsensitive);
}

QList<Wallpaper*> HomeViewModel::marketplaceItems() const
{
    QList<Wallpaper*> out;
    for (Wallpaper* w : m_wallpapers)
        if (isMarketplaceItem(*w))
            out.append(w);
    return out;
}

QList<Wallpaper*> HomeViewModel::staticWallpapers() const
{
    QList<Wallpaper*> out;
    for (Wallpaper* w : m_wallpapers)
        if (!isVideoWallpaper(*w))
            out.append(w);
    return out;
}

QList<Wallpaper*> HomeViewModel::recentWallpapers() const
{
    QList<Wallpaper*> out;
    // Walks backward and stops at five: with 7 wallpapers it yields indices 6, 5, 4, 3, 2.
    for (qsizetype i = m_wallpapers.size() - 1; i >= 0 && out.size() < 5; --i)
        out.append(m_wallpapers[i]);
    return out;
}

QList<Wallpaper*> HomeViewModel::filteredWallpapers() const
{
    QList<Wallpaper*> out;
    const QString text = searchText();
    const WallpaperFilter filter = selectedFilter();
    for (Wallpaper* w : m_wallpapers)
        if (passes(*w, filter, text))
            out.append(w);
    return out;
}

bool HomeViewModel::isHomeLayout() const { return searchText().isEmpty() && selectedFilter() == WallpaperFilter::all; }

QString HomeViewModel::resultsTitle() const
{
    if (!searchText().isEmpty())
        return QStringLiteral("Search Results for \"") + searchText() + QStringLiteral("\"");
    // A non-empty search always wins the title, even while a filter other than "All" is set.
    return rawValue(selectedFilter()) + QStringLiteral(" Wallpapers");
}

QList<HomeViewModel::Section> HomeViewModel::homeSections() const
{
    QList<Section> sections;
    // Only the marketplace row is dropped when empty; the static and recent rows are always
    // present, even with no wallpapers.
    if (const QList<Wallpaper*> market = marketplaceItems(); !market.isEmpty())
        sections.append({QStringLiteral("Your Marketplace Items"), QStringLiteral("Downloaded from the community marketplace"),
                         market});
    sections.append({QStringLiteral("Static Wallpapers"), QStringLiteral("High-quality static images"), staticWallpapers()});
    sections.append({QStringLiteral("Recent"), QStringLiteral("Your recently added wallpapers"), recentWallpapers()});
    return sections;
}

Wallpaper* HomeViewModel::randomWallpaper() const
{
    if (m_wallpapers.isEmpty())
        return nullptr;
    const int index = m_random(int(m_wallpapers.size()));
    // The clamp bounds whatever a replaced random source returns: with 3 wallpapers a returned 5
    // becomes index 2.
    return m_wallpapers.value(std::clamp(index, 0, int(m_wallpapers.size()) - 1));
}

void HomeViewModel::setHeroWallpaper(Wallpaper* w)
{
    if (m_hero == w)
        return;
    m_hero = w;
    Q_EMIT heroChanged(w);
}

void HomeViewModel::chooseHeroIfNeeded()
{
    if (!m_hero)
        setHeroWallpaper(randomWallpaper());
}

void HomeViewModel::cycleHero(int direction)
{
    const qsizetype count = m_wallpapers.size();
    if (count == 0)
        return;
    // A hero that is null or no longer in the list gets replaced by a random one instead of being
    // stepped from.
    const qsizetype i = m_hero ? m_wallpapers.indexOf(m_hero.data()) : -1;
    if (i < 0) {
        setHeroWallpaper(randomWallpaper());
        return;
    }
    // Adding count after the first modulo keeps the index non-negative: i 0, direction -1, count 4
    // gives (-1 + 4) % 4 = 3, the last one.
    setHeroWallpaper(m_wallpapers[((i + direction) % count + count) % count]);
}

void HomeViewModel::selectWallpaper(Wallpaper* w)
{
    // A new selection outlives the clearing that a just-closed sheet scheduled.
    m_clearSelection.stop();
    m_selected = w;
    m_showingDetail = true;
    Q_EMIT selectionChanged();
}

void HomeViewModel::setShowingDetail(bool showing)
{
    if (m_showingDetail == showing)
        return;
    m_showingDetail = showing;
    // Only closing schedules the clear; opening leaves the selection as it is.
    if (!showing)
        m_clearSelection.start();
    Q_EMIT selectionChanged();
}

void HomeViewModel::setShowingAddMenu(bool showing)
{
    if (m_showingAddMenu == showing)
        return;
    m_showingAddMenu = showing;
    Q_EMIT showingAddMenuChanged(showing);
}

void HomeViewModel::importVideoChosen()
{
    setShowingAddMenu(false);
    // The panel request waits kDelayedActionMs so the add sheet is gone before the file panel
    // opens.
    QTimer::singleShot(kDelayedActionMs, this, [this] { Q_EMIT openVideoPickerRequested(); });
}

void HomeViewModel::importImageChosen()
{
    setShowingAddMenu(false);
    QTimer::singleShot(kDelayedActionMs, this, [this] { Q_EMIT openImagePickerRequested(); });
}

void HomeViewModel::renameWallpaper(Wallpaper* w, const QString& name)
{
    if (!w)
        return;
    // The library saves the new title and announces it; a rename it could not save leaves the old one.
    if (const auto renamed = Library::shared().renameWallpaper(w, name); !renamed.ok())
        AppLog::wallpaper.error("rename failed: could not save the library error=%{public}s", renamed.error().description);
}

void HomeViewModel::deleteWallpaper(Wallpaper* w)
{
    if (!w)
        return;
    const QUuid id = w->id();
    WallpaperManager::shared().deleteWallpaper(w);
    // libraryChanged can fire twice here: from reload when the store list changed, and again at
    // the end.
    reload();
    // A record gone from the list is dropped even when the save failed.
    m_wallpapers.removeAll(w);
    if (m_hero && m_hero->id() == id) {
        // Nulling first matters when the list is now empty: setHeroWallpaper(nullptr) would then
        // see no change and stay silent, so the explicit emit below reports the cleared hero.
        m_hero = nullptr;
        setHeroWallpaper(randomWallpaper());
        if (!m_hero)
            Q_EMIT heroChanged(nullptr);
    }
    if (m_selected && m_selected->id() == id) {
        // The sheet closes at once with a single signal rather than through the delayed clear.
        m_clearSelection.stop();
        m_showingDetail = false;
        m_selected = nullptr;
        Q_EMIT selectionChanged();
    }
    Q_EMIT libraryChanged();
}

void HomeViewModel::handleVideoImportFromPanel(const QList<QUrl>& urls) { m_importer->handleVideoImportFromPanel(urls); }
void HomeViewModel::handleImageImportFromPanel(const QList<QUrl>& urls) { m_importer->handleImageImportFromPanel(urls); }

void HomeViewModel::dismissImportIssues()
{
    // An already empty list emits nothing.
    if (m_importIssues.isEmpty())
        return;
    m_importIssues.clear();
    Q_EMIT importIssuesChanged();
}
