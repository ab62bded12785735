#include "DesktopActivityWatcher.h"

#include "Platform/X11/X11Session.h"

#include <QSocketNotifier>

DesktopActivityWatcher::DesktopActivityWatcher(QObject* parent) : QObject(parent), m_session(X11Session::open())
{
    if (!m_session)
        return;
    m_session->watchProperties(m_session->root());
    followActiveWindow();
    m_session->flush();
    m_notifier = new QSocketNotifier(m_session->fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DesktopActivityWatcher::readEvents);
}

DesktopActivityWatcher::~DesktopActivityWatcher() = default;

void DesktopActivityWatcher::followActiveWindow()
{
    const xcb_window_t active = m_session->activeWindow();
    if (active == m_activeWindow)
        return;
    // Full screen shows in the active window's own state, not on the root.
    if (active != XCB_NONE)
        m_session->watchProperties(active);
    m_activeWindow = active;
}

void DesktopActivityWatcher::readEvents()
{
    if (m_session->hasError()) {
        m_notifier->setEnabled(false);
        return;
    }
    const xcb_ewmh_connection_t* e = m_session->ewmh();
    bool activeChanged = false;
    bool spaceChanged = false;
    for (const X11Session::PropertyChange& p : m_session->takePropertyChanges()) {
        // A window that comes or goes changes the program in front even when the window
        // manager leaves the active window unset.
        if (p.window == m_session->root() && (p.atom == e->_NET_ACTIVE_WINDOW || p.atom == e->_NET_CLIENT_LIST))
            activeChanged = true;
        else if (p.window == m_session->root() && p.atom == e->_NET_CURRENT_DESKTOP)
            spaceChanged = true;
        else if (p.window == m_activeWindow && p.atom == e->_NET_WM_STATE)
            spaceChanged = true;
    }
    if (activeChanged)
        followActiveWindow();
    m_session->flush();
    if (activeChanged)
        Q_EMIT activeWindowChanged();
    if (spaceChanged)
        Q_EMIT activeSpaceChanged();
}
