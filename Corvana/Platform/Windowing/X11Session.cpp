#include "X11Session.h"

#include <cstdlib>

std::unique_ptr<X11Session> X11Session::open()
{
    if (!std::getenv("DISPLAY"))
        return nullptr;
    std::unique_ptr<X11Session> session(new X11Session);
    session->m_connection = xcb_connect(nullptr, &session->m_screenNumber);
    if (!session->m_connection || xcb_connection_has_error(session->m_connection))
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(session->m_connection));
    for (int i = 0; i < session->m_screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return nullptr;
    session->m_root = it.data->root;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(session->m_connection, &session->m_ewmh);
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
