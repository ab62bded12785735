/*
 * Keeps one DisplayCardModel per display reported by a screen source. Cards of displays that
 * remain are reused, and cardsChanged is signalled only when the list or its order changes. With
 * no source given, it reads the application's screens and follows their changes, folding bursts of
 * screen events into one queued refresh. It also reloads each card's assigned wallpaper when the
 * library's model context saves or is replaced.
 */
#include "DisplaysViewModel.h"

#include "Platform/Store/ModelContext.h"
#include "Services/WallpaperManager.h"

#include <QGuiApplication>

QList<DisplaysViewModel::Display> DisplaysViewModel::applicationDisplays()
{
    QList<Display> displays;
    // With no QGuiApplication there are no screens to read, so the list is empty.
    if (!qGuiApp)
        return displays;
    for (QScreen* screen : QGuiApplication::screens())
        displays.append(Display::of(*screen));
    return displays;
}

DisplaysViewModel::DisplaysViewModel(ScreenSource source, QObject* parent)
    : QObject(parent), m_source(std::move(source))
{
    // Only the default source is followed automatically; a supplied source is read only when
    // refresh() runs.
    if (!m_source) {
        m_source = &DisplaysViewModel::applicationDisplays;
        followApplicationScreens();
    }
    watchLibrary();
    // When the manager switches model context, the save watch moves to the new context and every
    // card reloads its assignment.
    connect(&WallpaperManager::shared(), &WallpaperManager::modelContextChanged, this, [this] {
        watchLibrary();
        for (DisplayCardModel* card : m_cards)
            card->loadAssignedWallpaper();
    });
    refresh();
}

void DisplaysViewModel::refresh()
{
    m_refreshQueued = false;
    const QList<Display> displays = m_source();
    QList<DisplayCardModel*> cards;
    // `same` starts true only if the count is unchanged, and it stays true only while each display
    // finds its existing card at the same index. Example: [A, B] after [A, B] returns early; [B,
    // A] keeps both cards but emits; [A] alone drops B's card.
    bool same = displays.size() == m_cards.size();
    for (qsizetype i = 0; i < displays.size(); ++i) {
        const auto kept = std::find_if(m_cards.begin(), m_cards.end(),
                                       [&](DisplayCardModel* c) { return c->display() == displays[i]; });
        if (kept != m_cards.end()) {
            same = same && m_cards.indexOf(*kept) == i;
            cards.append(*kept);
            continue;
        }
        same = false;
        auto* card = new DisplayCardModel(displays[i], this);
        card->loadAssignedWallpaper();
        cards.append(card);
    }
    if (same)
        return;
    for (DisplayCardModel* old : m_cards)
        if (!cards.contains(old))
            old->deleteLater();
    m_cards = cards;
    Q_EMIT cardsChanged();
}

void DisplaysViewModel::scheduleRefresh()
{
    // A removed screen is still listed while its signal is delivered: read the list afterwards.
    if (m_refreshQueued)
        return;
    // Several events in one pass, such as a removal and a primary change, queue one refresh;
    // refresh() clears the flag.
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, &DisplaysViewModel::refresh, Qt::QueuedConnection);
}

void DisplaysViewModel::followApplicationScreens()
{
    if (!qGuiApp)
        return;
    const auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &DisplaysViewModel::scheduleRefresh);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // Screens added later get their geometry watched too.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        scheduleRefresh();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DisplaysViewModel::scheduleRefresh);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &DisplaysViewModel::scheduleRefresh);
}

void DisplaysViewModel::watchLibrary()
{
    // A renamed or deleted wallpaper shows at once on the cards.
    disconnect(m_librarySaves);
    // The previous connection is dropped first, so a replaced context's saves stop reaching the
    // cards and a repeat call does not connect twice; with no context, nothing is watched.
    if (ModelContext* context = WallpaperManager::shared().modelContext())
        m_librarySaves = connect(context, &ModelContext::didSave, this, [this] {
            for (DisplayCardModel* card : m_cards)
                card->loadAssignedWallpaper();
        });
}
