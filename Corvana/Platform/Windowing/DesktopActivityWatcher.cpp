#include "DesktopActivityWatcher.h"

#include "X11Session.h"

#include <QSocketNotifier>
#include <cstdlib>

DesktopActivityWatcher::DesktopActivityWatcher(QObject* parent) : QObject(parent), m_session(X11Session::open())
{
    if (!m_session)
        return;
    xcb_connection_t* c = m_session->connection();
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, m_session->root(), XCB_CW_EVENT_MASK, &mask);
    followActiveWindow();
    xcb_flush(c);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DesktopActivityWatcher::readEvents);
}

DesktopActivityWatcher::~DesktopActivityWatcher() = default;

void DesktopActivityWatcher::followActiveWindow()
{
    xcb_window_t active = XCB_NONE;
    xcb_ewmh_connection_t* e = m_session->ewmh();
    if (!xcb_ewmh_get_active_window_reply(e, xcb_ewmh_get_active_window(e, m_session->screenNumber()), &active, nullptr))
        active = XCB_NONE;
    if (active == m_activeWindow)
        return;
    // Full screen shows in the active window's own state, not on the root.
    if (active != XCB_NONE) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_session->connection(), active, XCB_CW_EVENT_MASK, &mask);
    }
    m_activeWindow = active;
}

void DesktopActivityWatcher::readEvents()
{
    xcb_connection_t* c = m_session->connection();
    if (xcb_connection_has_error(c)) {
        m_notifier->setEnabled(false);
        return;
    }
    xcb_ewmh_connection_t* e = m_session->ewmh();
    bool activeChanged = false;
    bool spaceChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // A window that comes or goes changes the program in front even when the window
            // manager leaves the active window unset.
            if (p->window == m_session->root()
                && (p->atom == e->_NET_ACTIVE_WINDOW || p->atom == e->_NET_CLIENT_LIST))
                activeChanged = true;
            else if (p->window == m_session->root() && p->atom == e->_NET_CURRENT_DESKTOP)
                spaceChanged = true;
            else if (p->window == m_activeWindow && p->atom == e->_NET_WM_STATE)
                spaceChanged = true;
        }
        std::free(event);
    }
    if (activeChanged)
        followActiveWindow();
    xcb_flush(c);
    if (activeChanged)
        Q_EMIT activeWindowChanged();
    if (spaceChanged)
        Q_EMIT activeSpaceChanged();
}
