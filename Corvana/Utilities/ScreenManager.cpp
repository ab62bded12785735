#include "ScreenManager.h"

#include <QGuiApplication>

namespace {
xcb_connection_t* x11Connection()
{
    auto* app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->connection() : nullptr;
}
}

DisplayIdentity::ScreenDescription describeScreen(const QScreen& screen)
{
    DisplayIdentity::ScreenDescription d;
    d.localizedName = screen.name();
    d.frame = QRectF(screen.geometry());
    if (xcb_connection_t* c = x11Connection()) {
        const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const auto monitors = DisplayIdentity::queryX11Monitors(c, root ? root->root : 0);
        if (const auto* m = DisplayIdentity::findMonitor(monitors, d.localizedName, d.frame))
            d.screenNumber = DisplayIdentity::screenNumberFromEdid(m->edid);
    }
    return d;
}

QString displayId(const QScreen& screen) { return DisplayIdentity::displayId(describeScreen(screen)); }

ScreenManager& ScreenManager::shared()
{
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
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
        watch(s);
        handleChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenManager::handleChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &ScreenManager::handleChanged);
}
