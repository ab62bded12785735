/*
 * Opens and owns a private xcb connection to $DISPLAY with the EWMH atoms loaded, then serves
 * property-change events drained from that connection and reads such as the active window. open
 * must succeed before any other call is made. The destructor undoes only the steps that open got
 * through.
 */
#include "X11Session.h"

#include <cstdlib>
#include <cstring>

std::unique_ptr<X11Session> X11Session::open()
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    std::unique_ptr<X11Session> session(new X11Session);
    // With a null display name, xcb_connect reads $DISPLAY itself and writes the screen it names
    // into m_screenNumber.
    session->m_connection = xcb_connect(nullptr, &session->m_screenNumber);
    // Each early return destroys the session, and its destructor disconnects the partly opened
    // connection.
    if (!session->m_connection || xcb_connection_has_error(session->m_connection))
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(session->m_connection));
    // Steps to the screen that $DISPLAY names; a number past the server's screens leaves rem at
    // zero and fails the open.
    for (int i = 0; i < session->m_screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return nullptr;
    session->m_root = it.data->root;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(session->m_connection, &session->m_ewmh);
    // m_ewmhReady records whether the atom replies arrived, so the destructor wipes the EWMH data
    // only in that case.
    session->m_ewmhReady = xcb_ewmh_init_atoms_replies(&session->m_ewmh, cookies, nullptr);
    if (!session->m_ewmhReady)
        return nullptr;
    return session;
}

X11Session::~X11Session()
{
    if (m_ewmhReady)
        xcb_ewmh_connection_wipe(&m_ewmh);
    if (m_connection)
        xcb_disconnect(m_connection);
}

int X11Session::fileDescriptor() const { return xcb_get_file_descriptor(m_connection); }

bool X11Session::hasError() const { return xcb_connection_has_error(m_connection) != 0; }

void X11Session::watchProperties(xcb_window_t window)
{
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
}

std::vector<X11Session::PropertyChange> X11Session::takePropertyChanges()
{
    std::vector<PropertyChange> changes;
    // Drains the events already queued, without blocking; events other than PropertyNotify are
    // freed and lost.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit of response_type marks an event sent by another client; masking it lets such
        // events count too.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(event);
            changes.push_back({p->window, p->atom});
        }
        std::free(event);
    }
    return changes;
}

void X11Session::flush() { xcb_flush(m_connection); }

xcb_window_t X11Session::activeWindow()
{
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&m_ewmh, xcb_ewmh_get_active_window(&m_ewmh, m_screenNumber), &active, nullptr))
        return XCB_NONE;
    return active;
}

xcb_atom_t X11Session::internAtom(const char* name, bool onlyIfExists)
{
    // XcbReply frees the reply on every path out of this method.
    XcbReply<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, onlyIfExists ? 1 : 0, std::strlen(name), name), nullptr)};
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}
