/*
 * Runs the Discover tab's still-image search against the Wallhaven service and keeps its paged
 * results. Each change to the search (a chip, submitted text, a cleared field, the field closing)
 * ends in a reset load. A reset load bumps a generation counter, so answers to older requests are
 * dropped. A further page appends only items whose image URL is not listed yet. Every state change
 * is announced by staticChanged(), and imports go to the library with the context given at
 * construction.
 */
#include "UI/Discover/DiscoverStills.h"

#include "Platform/Store/ModelContext.h"
#include "Services/Library.h"

#include <QPointer>
#include <cstdio>

namespace {
// Flushes right after printing, so the line shows at once even when standard output is buffered,
// for example into a pipe.
void printLine(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}
}

DiscoverStills::DiscoverStills(ModelContext* context, QObject* parent) : QObject(parent), m_context(context) {}

QStringList DiscoverStills::staticCategories()
{
    return {QStringLiteral("landscape"), QStringLiteral("abstract"), QStringLiteral("nature"), QStringLiteral("minimal"),
            QStringLiteral("anime"),     QStringLiteral("space"),    QStringLiteral("city"),   QStringLiteral("ocean")};
}

QString DiscoverStills::staticQuery(const QString& searchText, const QSet<QString>& categories)
{
    // Example: the text "  sunset " with the chip "ocean" gives "sunset ocean"; empty text and no
    // chip give "landscape".
    QStringList words;
    if (const QString trimmed = searchText.trimmed(); !trimmed.isEmpty())
        words.append(trimmed);
    // At most one chip is chosen; in chip order should there ever be more.
    for (const QString& word : staticCategories())
        if (categories.contains(word))
            words.append(word);
    return words.isEmpty() ? QStringLiteral("landscape") : words.join(QLatin1Char(' '));
}

void DiscoverStills::setStaticSearchText(const QString& text)
{
    // The same text again emits nothing; this setter never starts a load, only submit, clear and
    // closing the field do.
    if (m_staticSearchText == text)
        return;
    m_staticSearchText = text;
    Q_EMIT staticChanged();
}

void DiscoverStills::loadStaticWallpapers(bool reset)
{
    // A reset drops the listed items and restarts at page 1 even while another load runs; the
    // generation bump makes that older answer land nowhere. A further page is refused while a load
    // runs or once paging has ended.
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
    // Copied now, so the answer is checked against the generation it was asked under, and the page
    // it asked for is fixed.
    const quint64 generation = m_staticGeneration;
    const int page = m_staticPage;
    // Lets the callback find out that this object was destroyed before the answer came.
    QPointer<DiscoverStills> self(this);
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
                // Paging stops after a failure, so loadMoreStatic does nothing until the next
                // reset load.
                self->m_canLoadMoreStatic = false;
                Q_EMIT self->staticChanged();
                return;
            }
            const QList<StaticItem>& found = result.value();
            if (reset) {
                self->m_staticItems = found;
            } else {
                // Overlapping pages never show a still twice: an item whose imageUrl is already
                // listed is skipped.
                QSet<QString> listed;
                for (const StaticItem& item : self->m_staticItems)
                    listed.insert(item.imageUrl);
                for (const StaticItem& item : found)
                    if (!listed.contains(item.imageUrl))
                        self->m_staticItems.append(item);
            }
            // A short page is taken as the last one: 24 results keep Load More available, 23 end
            // it.
            self->m_canLoadMoreStatic = found.size() >= 24;
            // The page number advances only on success.
            ++self->m_staticPage;
            Q_EMIT self->staticChanged();
        });
}

void DiscoverStills::toggleStaticCategory(const QString& word)
{
    // At most one chip is chosen: picking another replaces it, and picking the chosen one clears
    // the set.
    if (m_staticCategories.contains(word))
        m_staticCategories.clear();
    else
        m_staticCategories = {word};
    loadStaticWallpapers(true);
}

void DiscoverStills::submitStaticSearch() { loadStaticWallpapers(true); }

void DiscoverStills::clearStaticSearch()
{
    m_staticSearchText.clear();
    loadStaticWallpapers(true);
}

void DiscoverStills::toggleStaticSearch()
{
    // The first press only opens the field and loads nothing; the second closes it, empties the
    // text and searches again.
    if (!m_isStaticSearchActive) {
        m_isStaticSearchActive = true;
        Q_EMIT staticChanged();
        return;
    }
    m_isStaticSearchActive = false;
    m_staticSearchText.clear();
    loadStaticWallpapers(true);
}

void DiscoverStills::loadMoreStatic()
{
    if (m_isLoadingStatic)
        return;
    loadStaticWallpapers(false);
}

void DiscoverStills::importStaticWallpaper(const StaticItem& item, std::function<void(bool)> done)
{
    Library::shared().importStill(
        item,
        [done](bool ok, const QString& error) {
            // Only a failure that carries an error text is printed; `done` gets the outcome either
            // way.
            if (!ok && !error.isEmpty())
                printLine(QStringLiteral("Failed to download static wallpaper: ") + error);
            if (done)
                done(ok);
        },
        m_context.data());
}
