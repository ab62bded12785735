#include "DesktopIconWindows.h"

#include "Platform/Log.h"
#include "X11Connection.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {
using X11Connection::atom;

const Logger iconLog{QStringLiteral("Corvana"), QStringLiteral("Wallpaper")};

template <typename T>
struct Reply {
    T* value;
    explicit Reply(T* v) : value(v) {}
    ~Reply() { std::free(value); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

QList<xcb_window_t> windowList(xcb_connection_t* c, xcb_window_t root, const char* property)
{
    QList<xcb_window_t> list;
    Reply r(xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom(c, property), XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (!r || r->type != XCB_ATOM_WINDOW || r->format != 32)
        return list;
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r.value));
    const int n = xcb_get_property_value_length(r.value) / int(sizeof(xcb_window_t));
    for (int i = 0; i < n; ++i)
        list.append(ids[i]);
    return list;
}

// Bottom to top.
QList<xcb_window_t> rootChildren(xcb_connection_t* c, xcb_window_t root)
{
    QList<xcb_window_t> list;
    Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!tree)
        return list;
    const xcb_window_t* children = xcb_query_tree_children(tree.value);
    for (int i = 0; i < xcb_query_tree_children_length(tree.value); ++i)
        list.append(children[i]);
    return list;
}

// The root window's child that holds `window` (its frame under a reparenting window manager).
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t root, xcb_window_t window)
{
    for (int depth = 0; window && depth < 16; ++depth) {
        Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

bool windowManagerRuns(xcb_connection_t* c, xcb_window_t root)
{
    return !windowList(c, root, "_NET_SUPPORTING_WM_CHECK").isEmpty();
}

// The name the window manager gives its check window ("Openbox", "xfwm4", ...), or empty.
QByteArray windowManagerName(xcb_connection_t* c, xcb_window_t root)
{
    const QList<xcb_window_t> check = windowList(c, root, "_NET_SUPPORTING_WM_CHECK");
    if (check.isEmpty())
        return {};
    Reply r(xcb_get_property_reply(c, xcb_get_property(c, 0, check.first(), atom(c, "_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                                   nullptr));
    if (!r || r->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.value)), xcb_get_property_value_length(r.value));
}

bool compositorRuns(xcb_connection_t* c)
{
    Reply owner(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "_NET_WM_CM_S0")), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// WM_CLASS: instance and class name.
QPair<QString, QString> wmClass(xcb_connection_t* c, xcb_window_t window)
{
    Reply r(xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!r || r->format != 8)
        return {};
    const QByteArray value(static_cast<const char*>(xcb_get_property_value(r.value)), xcb_get_property_value_length(r.value));
    const QList<QByteArray> parts = value.split('\0');
    return {QString::fromLocal8Bit(parts.value(0)), QString::fromLocal8Bit(parts.value(1))};
}

void roundTrip(xcb_connection_t* c)
{
    Reply sync(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

qint64 overlapArea(const QRect& a, const QRect& b)
{
    const QRect overlap = a.intersected(b);
    return overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
}
}

DesktopIconWindows::Cover DesktopIconWindows::coverOf(const QRect& area, const QList<Window>& windows)
{
    Cover cover;
    const qint64 whole = qint64(area.width()) * area.height();
    if (whole <= 0)
        return cover;
    for (const Window& w : windows) {
        if (overlapArea(w.geometry, area) * 2 <= whole)
            continue;
        if (!cover.lowest)
            cover.lowest = w;
        if (!w.transparent)
            cover.opaque = w;
    }
    return cover;
}

DesktopIconWindows& DesktopIconWindows::shared()
{
    static DesktopIconWindows* instance = new DesktopIconWindows;
    return *instance;
}

DesktopIconWindows::DesktopIconWindows()
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(50);
    connect(&m_debounce, &QTimer::timeout, this, &DesktopIconWindows::refresh);
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return;
    // Property changes of the root (the window manager's lists) and the map state of its children
    // (no window manager); the toolkit's own selection on the root stays.
    const xcb_window_t root = X11Connection::rootWindow(c);
    Reply attributes(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr));
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE
        | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
    QCoreApplication::instance()->installNativeEventFilter(this);
    refresh();
}

void DesktopIconWindows::scheduleRefresh()
{
    if (!m_debounce.isActive())
        m_debounce.start();
}

bool DesktopIconWindows::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<xcb_generic_event_t*>(message);
    xcb_connection_t* c = X11Connection::connection();
    switch (event->response_type & ~0x80) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (c && e->window == X11Connection::rootWindow(c) && e->atom == atom(c, "_NET_CLIENT_LIST_STACKING"))
            scheduleRefresh();
        break;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_DESTROY_NOTIFY: {
        // Only the root's own children: with SubstructureNotify on the root these are top-level
        // windows (or frames) coming and going.
        const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (c && e->event == X11Connection::rootWindow(c))
            scheduleRefresh();
        break;
    }
    default:
        break;
    }
    return false;
}

void DesktopIconWindows::refresh()
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return;
    const xcb_window_t root = X11Connection::rootWindow(c);
    QList<xcb_window_t> candidates = windowList(c, root, "_NET_CLIENT_LIST_STACKING");
    if (candidates.isEmpty())
        candidates = rootChildren(c, root);
    const bool composited = compositorRuns(c);
    const xcb_atom_t desktopType = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t typeProperty = atom(c, "_NET_WM_WINDOW_TYPE");
    const quint32 ownPid = quint32(::getpid());
    QList<Window> found;
    for (xcb_window_t w : std::as_const(candidates)) {
        Reply attributes(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Reply type(xcb_get_property_reply(c, xcb_get_property(c, 0, w, typeProperty, XCB_ATOM_ATOM, 0, 16), nullptr));
        if (!type || type->format != 32)
            continue;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.value));
        const int n = xcb_get_property_value_length(type.value) / int(sizeof(xcb_atom_t));
        if (std::find(atoms, atoms + n, desktopType) == atoms + n)
            continue;
        if (X11Connection::cardinal(c, w, "_NET_WM_PID", XCB_ATOM_CARDINAL) == ownPid)
            continue;
        const auto [instance, className] = wmClass(c, w);
        if (className == QLatin1String("CorvanaWallpaperWindow"))
            continue;
        Reply geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        Reply place(xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
        if (!geometry || !place)
            continue;
        Window icon;
        icon.id = w;
        icon.geometry = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
        icon.wmInstance = instance;
        icon.wmClass = className;
        icon.transparent = composited && geometry->depth == 32;
        found.append(icon);
    }
    if (found != m_windows) {
        const auto ids = [](const QList<Window>& list) {
            QList<quint32> out;
            for (const Window& w : list)
                out.append(w.id);
            return out;
        };
        if (ids(found) != ids(m_windows))
            m_requested.clear(); // new icon windows: every window of ours may be asked again
        m_windows = found;
    }
    // Also when only the order of other windows changed: ours may have been raised.
    Q_EMIT changed();
}

bool DesktopIconWindows::isBelow(quint32 window, quint32 other)
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c)
        return false;
    const xcb_window_t root = X11Connection::rootWindow(c);
    const QList<xcb_window_t> order = rootChildren(c, root);
    const qsizetype a = order.indexOf(topLevelOf(c, root, window));
    const qsizetype b = order.indexOf(topLevelOf(c, root, other));
    return a >= 0 && b >= 0 && a < b;
}

bool DesktopIconWindows::keepBelow(quint32 window, const QRect& area, bool raised)
{
    xcb_connection_t* c = X11Connection::connection();
    if (!c || !window)
        return true;
    if (raised)
        m_requested.remove(window);
    const Cover cover = coverOf(area);
    if (!cover.lowest)
        return true;
    const quint32 sibling = cover.lowest->id;
    const xcb_window_t root = X11Connection::rootWindow(c);
    const bool managed = windowManagerRuns(c, root);
    // Our own raise goes through the window manager, which may not have handled it yet: the order
    // read now can still show the window below, and the raise would then cover the icons until the
    // next change of the order is seen. The window manager is asked at once, after the raise.
    if (!(raised && managed) && isBelow(window, sibling)) {
        // Followed: when something raises the window again later, it is asked down again.
        m_requested.remove(window);
        return true;
    }
    // Not yet mapped (or not yet managed): the map itself changes the lists and brings us back.
    Reply attributes(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;
    // A window manager that does not follow is asked no more. A few tries, not one: the window may
    // have gone below and been raised again between two readings of the order, unseen.
    Request& request = m_requested[window];
    if (request.sibling != sibling)
        request = Request{sibling, 0};
    if (request.times >= 3)
        return false;
    ++request.times;
    iconLog.info("desktop icons: stacking window %{public}s below the desktop window %{public}s of %{public}s (%{public}s)",
                 QString::number(window, 16), QString::number(sibling, 16), cover.lowest->wmInstance,
                 managed ? "through the window manager" : "no window manager");
    if (managed) {
        // Source 2 (a pager, whose requests window managers follow), detail Below.
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(c, "_NET_RESTACK_WINDOW");
        message.data.data32[0] = 2;
        // Openbox lowers the window to the bottom of its layer whatever the sibling, and it crashes
        // on a sibling it no longer manages (an icon window that has just gone: its program quit,
        // or made its windows anew for a monitor change, since our list was read): it is told no
        // sibling, which asks the same of it.
        message.data.data32[1] = windowManagerName(c, root) == "Openbox" ? xcb_window_t(XCB_WINDOW_NONE) : sibling;
        message.data.data32[2] = XCB_STACK_MODE_BELOW;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        // The window manager answers by changing _NET_CLIENT_LIST_STACKING; the next refresh
        // checks the order again.
        return false;
    }
    const uint32_t values[] = {topLevelOf(c, root, sibling), XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, topLevelOf(c, root, window), XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(c);
    roundTrip(c);
    return isBelow(window, sibling);
}
