#include "WindowList.h"

#include "X11Session.h"

#include <cstdlib>
#include <cstring>

namespace {
bool contains(const xcb_ewmh_get_atoms_reply_t& atoms, xcb_atom_t atom)
{
    for (uint32_t i = 0; i < atoms.atoms_len; ++i)
        if (atoms.atoms[i] == atom)
            return true;
    return false;
}

bool isNormalType(X11Session& s, xcb_window_t window)
{
    xcb_ewmh_get_atoms_reply_t types;
    if (!xcb_ewmh_get_wm_window_type_reply(s.ewmh(), xcb_ewmh_get_wm_window_type(s.ewmh(), window), &types, nullptr))
        return true;
    xcb_ewmh_connection_t* e = s.ewmh();
    const bool normal = types.atoms_len == 0 || contains(types, e->_NET_WM_WINDOW_TYPE_NORMAL)
                        || contains(types, e->_NET_WM_WINDOW_TYPE_DIALOG);
    xcb_ewmh_get_atoms_reply_wipe(&types);
    return normal;
}

bool isFullscreenState(X11Session& s, xcb_window_t window)
{
    xcb_ewmh_get_atoms_reply_t states;
    if (!xcb_ewmh_get_wm_state_reply(s.ewmh(), xcb_ewmh_get_wm_state(s.ewmh(), window), &states, nullptr))
        return false;
    const bool fullscreen = contains(states, s.ewmh()->_NET_WM_STATE_FULLSCREEN);
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return fullscreen;
}

double opacity(X11Session& s, xcb_window_t window, xcb_atom_t opacityAtom)
{
    if (opacityAtom == XCB_ATOM_NONE)
        return 1.0;
    XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        s.connection(), xcb_get_property(s.connection(), 0, window, opacityAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr)};
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.reply) < 4)
        return 1.0;
    const uint32_t value = *static_cast<const uint32_t*>(xcb_get_property_value(reply.reply));
    return double(value) / double(0xFFFFFFFFu);
}

QString windowClass(X11Session& s, xcb_window_t window)
{
    XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        s.connection(), xcb_get_property(s.connection(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr)};
    if (!reply || reply->format != 8)
        return {};
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.reply));
    const int length = xcb_get_property_value_length(reply.reply);
    // Two strings: instance name, then class name.
    const int instanceEnd = int(strnlen(data, size_t(length)));
    if (instanceEnd + 1 >= length)
        return {};
    return QString::fromLatin1(data + instanceEnd + 1, int(strnlen(data + instanceEnd + 1, size_t(length - instanceEnd - 1))));
}
}

namespace WindowList {

QList<WindowInfo> onScreenWindows(X11Session& s)
{
    QList<WindowInfo> result;
    xcb_ewmh_get_windows_reply_t clients;
    if (!xcb_ewmh_get_client_list_stacking_reply(s.ewmh(), xcb_ewmh_get_client_list_stacking(s.ewmh(), s.screenNumber()),
                                                 &clients, nullptr))
        return result;
    const xcb_atom_t opacityAtom = s.internAtom("_NET_WM_WINDOW_OPACITY");
    // The stacking list runs bottom to top; the answer runs front to back.
    for (int i = int(clients.windows_len) - 1; i >= 0; --i) {
        const xcb_window_t window = clients.windows[i];
        XcbReply<xcb_get_window_attributes_reply_t> attributes{xcb_get_window_attributes_reply(
            s.connection(), xcb_get_window_attributes(s.connection(), window), nullptr)};
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        XcbReply<xcb_get_geometry_reply_t> geometry{
            xcb_get_geometry_reply(s.connection(), xcb_get_geometry(s.connection(), window), nullptr)};
        if (!geometry) // the window went away meanwhile
            continue;
        WindowInfo info;
        info.id = window;
        info.size = QSize(geometry->width, geometry->height);
        info.isNormalLayer = isNormalType(s, window);
        info.isFullscreenState = isFullscreenState(s, window);
        info.alpha = opacity(s, window, opacityAtom);
        uint32_t pid = 0;
        if (xcb_ewmh_get_wm_pid_reply(s.ewmh(), xcb_ewmh_get_wm_pid(s.ewmh(), window), &pid, nullptr))
            info.pid = pid;
        info.windowClass = windowClass(s, window);
        result.append(info);
    }
    xcb_ewmh_get_windows_reply_wipe(&clients);
    return result;
}

QList<WindowInfo> onScreenWindows()
{
    const std::unique_ptr<X11Session> session = X11Session::open();
    return session ? onScreenWindows(*session) : QList<WindowInfo>{};
}
}
