/*
 * Builds display ids from Qt screens and X11 monitor data, and keeps a shared, observable list of
 * the connected screens. The constructor installs the observers and then reads the source once.
 * Each geometry change, added or removed screen, or change of primary screen reads the whole list
 * again. setScreens emits screensChanged only when the new list differs from the stored one, so
 * repeated events with no real change stay silent.
 */
#include "ScreenManager.h"

#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11Monitors.h"

#include <QGuiApplication>

DisplayIdentity::ScreenDescription describeScreen(const QScreen& screen)
{
    DisplayIdentity::ScreenDescription d;
    d.localizedName = screen.name();
    d.frame = QRectF(screen.geometry());
    // Without an X connection, or when no RandR monitor matches the name and frame, screenNumber
    // stays empty and the id takes the "fallback-" form.
    if (xcb_connection_t* c = X11Connection::connection()) {
        const auto monitors = X11Monitors::query(c, X11Connection::rootWindow(c));
        if (const auto* m = X11Monitors::find(monitors, d.localizedName, d.frame))
            d.screenNumber = DisplayIdentity::screenNumberFromEdid(m->edid);
    }
    return d;
}

QString displayId(const QScreen& screen) { return DisplayIdentity::displayId(describeScreen(screen)); }

ScreenManager& ScreenManager::shared()
{
    // Created on the first call; this code never deletes it.
    static ScreenManager* instance = new ScreenManager;
    return *instance;
}

ScreenManager::ScreenManager(ScreenSource source, QObject* parent)
    : QObject(parent), m_source(source ? std::move(source) : ScreenSource(&ScreenManager::currentApplicationScreens))
{
    installObservers();
    refresh();
}

QList<ScreenManager::ScreenInfo> ScreenManager::currentApplicationScreens()
{
    QList<ScreenInfo> list;
    if (!qGuiApp)
        return list;
    QScreen* main = QGuiApplication::primaryScreen();
    for (QScreen* s : QGuiApplication::screens())
        list.append(ScreenInfo{displayId(*s), s->name(), main && s == main, s});
    return list;
}

void ScreenManager::setScreens(const QList<ScreenInfo>& screens)
{
    if (screens == m_screens)
        return;
    m_screens = screens;
    Q_EMIT screensChanged();
}

void ScreenManager::refresh() { setScreens(m_source()); }

void ScreenManager::handleChanged() { refresh(); }

void ScreenManager::installObservers()
{
    if (!qGuiApp)
        return;
    auto watch = [this](QScreen* s) {
        connect(s, &QScreen::geometryChanged, this, &ScreenManager::handleChanged);
    };
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
    // A screen added later first gets its own geometry observer, and then the list is read again.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
        watch(s);
        handleChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenManager::handleChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &ScreenManager::handleChanged);
}
