#include "RunningApplications.h"

#include "X11Session.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>
#include <cstring>

namespace {
// A text property (STRING or UTF8_STRING), whole.
QByteArray textProperty(X11Session& s, xcb_window_t window, xcb_atom_t property)
{
    if (property == XCB_ATOM_NONE)
        return {};
    XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        s.connection(), xcb_get_property(s.connection(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr)};
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.reply)), xcb_get_property_value_length(reply.reply));
}

QString classOf(X11Session& s, xcb_window_t window)
{
    const QByteArray value = textProperty(s, window, XCB_ATOM_WM_CLASS);
    // Two strings: the instance name, then the class name.
    const QList<QByteArray> parts = value.split('\0');
    return parts.size() >= 2 ? QString::fromUtf8(parts[1]) : QString();
}

// StartupWMClass of every desktop entry -> the entry's id and name, read once.
struct DesktopEntry {
    QString id;
    QString name;
};
const QHash<QString, DesktopEntry>& desktopEntriesByClass()
{
    static const QHash<QString, DesktopEntry> entries = [] {
        QHash<QString, DesktopEntry> found;
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
            for (const QFileInfo& file : QDir(dir).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files)) {
                QSettings entry(file.absoluteFilePath(), QSettings::IniFormat);
                entry.beginGroup(QStringLiteral("Desktop Entry"));
                const QString wmClass = entry.value(QStringLiteral("StartupWMClass")).toString();
                if (!wmClass.isEmpty() && !found.contains(wmClass))
                    found.insert(wmClass, {file.completeBaseName(), entry.value(QStringLiteral("Name")).toString()});
            }
        }
        return found;
    }();
    return entries;
}

QImage iconOf(X11Session& s, xcb_window_t window)
{
    xcb_ewmh_get_wm_icon_reply_t icons;
    if (!xcb_ewmh_get_wm_icon_reply(s.ewmh(), xcb_ewmh_get_wm_icon(s.ewmh(), window), &icons, nullptr))
        return {};
    QImage best;
    for (xcb_ewmh_wm_icon_iterator_t it = xcb_ewmh_get_wm_icon_iterator(&icons); it.rem; xcb_ewmh_get_wm_icon_next(&it)) {
        const int w = int(it.width), h = int(it.height);
        if (w <= 0 || h <= 0 || w > 128 || h > 128 || (!best.isNull() && w <= best.width()))
            continue;
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, it.data[y * w + x]);
        best = image;
    }
    xcb_ewmh_get_wm_icon_reply_wipe(&icons);
    return best;
}

QString bundleIdOf(X11Session& s, xcb_window_t window, const QString& windowClass)
{
    const QString gtk = QString::fromUtf8(textProperty(s, window, s.internAtom("_GTK_APPLICATION_ID", true)));
    const QString kde = QString::fromUtf8(textProperty(s, window, s.internAtom("_KDE_NET_WM_DESKTOP_FILE", true)));
    return RunningApplications::bundleIdFor(gtk, kde, windowClass);
}

std::optional<RunningApplications::Application> describe(X11Session& s, xcb_window_t window)
{
    if (window == XCB_NONE)
        return std::nullopt;
    const QString windowClass = classOf(s, window);
    RunningApplications::Application app;
    app.window = window;
    app.bundleId = bundleIdOf(s, window, windowClass);
    if (app.bundleId.isEmpty())
        return std::nullopt;
    const DesktopEntry entry = desktopEntriesByClass().value(windowClass);
    app.name = !entry.name.isEmpty() ? entry.name : !windowClass.isEmpty() ? windowClass : app.bundleId;
    uint32_t pid = 0;
    if (xcb_ewmh_get_wm_pid_reply(s.ewmh(), xcb_ewmh_get_wm_pid(s.ewmh(), window), &pid, nullptr))
        app.pid = pid;
    app.icon = iconOf(s, window);
    return app;
}

bool hasWindowManager(X11Session& s)
{
    xcb_window_t check = XCB_NONE;
    return xcb_ewmh_get_supporting_wm_check_reply(s.ewmh(), xcb_ewmh_get_supporting_wm_check(s.ewmh(), s.root()), &check,
                                                  nullptr)
        && check != XCB_NONE;
}

// The top-level window below the root that holds `window` (the focus may sit in a child).
xcb_window_t topLevel(X11Session& s, xcb_window_t window)
{
    xcb_window_t current = window;
    for (int depth = 0; depth < 32 && current != XCB_NONE && current != s.root(); ++depth) {
        if (!classOf(s, current).isEmpty())
            return current;
        XcbReply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(s.connection(), xcb_query_tree(s.connection(), current), nullptr)};
        if (!tree)
            return XCB_NONE;
        current = tree->parent;
    }
    return XCB_NONE;
}
}

namespace RunningApplications {

QString bundleIdFor(const QString& gtkApplicationId, const QString& kdeDesktopFile, const QString& windowClass)
{
    if (!gtkApplicationId.trimmed().isEmpty())
        return gtkApplicationId.trimmed();
    if (QString kde = kdeDesktopFile.trimmed(); !kde.isEmpty()) {
        if (kde.endsWith(QLatin1String(".desktop")))
            kde.chop(8);
        return kde;
    }
    if (windowClass.isEmpty())
        return {};
    const auto entry = desktopEntriesByClass().constFind(windowClass);
    return entry != desktopEntriesByClass().cend() ? entry->id : windowClass;
}

}

namespace {
xcb_window_t frontmostWindow(X11Session& s)
{
    xcb_window_t active = XCB_NONE;
    if (hasWindowManager(s)) {
        if (!xcb_ewmh_get_active_window_reply(s.ewmh(), xcb_ewmh_get_active_window(s.ewmh(), s.screenNumber()), &active,
                                              nullptr))
            active = XCB_NONE;
    } else {
        XcbReply<xcb_get_input_focus_reply_t> focus{
            xcb_get_input_focus_reply(s.connection(), xcb_get_input_focus(s.connection()), nullptr)};
        if (focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT)
            active = topLevel(s, focus->focus);
    }
    return active;
}
}

namespace RunningApplications {

std::optional<Application> frontmost(X11Session& s) { return describe(s, frontmostWindow(s)); }

FrontmostBundleId::FrontmostBundleId() = default;
FrontmostBundleId::~FrontmostBundleId() = default;

std::optional<QString> FrontmostBundleId::current()
{
    if (m_session && m_session->hasError()) {
        m_session.reset();
        m_window = 0;
    }
    if (!m_session && !(m_session = X11Session::open()))
        return std::nullopt;
    const xcb_window_t window = frontmostWindow(*m_session);
    if (window == XCB_NONE) {
        m_window = 0;
        return std::nullopt;
    }
    if (window != m_window) {
        m_window = window;
        const QString id = bundleIdOf(*m_session, window, classOf(*m_session, window));
        m_bundleId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    return m_bundleId;
}

std::optional<Application> frontmost()
{
    const std::unique_ptr<X11Session> session = X11Session::open();
    return session ? frontmost(*session) : std::nullopt;
}

QList<Application> all(X11Session& s)
{
    QList<Application> result;
    xcb_ewmh_get_windows_reply_t clients;
    if (!xcb_ewmh_get_client_list_reply(s.ewmh(), xcb_ewmh_get_client_list(s.ewmh(), s.screenNumber()), &clients, nullptr))
        return result;
    QSet<QString> seen;
    for (uint32_t i = 0; i < clients.windows_len; ++i) {
        const auto app = describe(s, clients.windows[i]);
        if (app && !seen.contains(app->bundleId)) {
            seen.insert(app->bundleId);
            result.append(*app);
        }
    }
    xcb_ewmh_get_windows_reply_wipe(&clients);
    return result;
}

QList<Application> all()
{
    const std::unique_ptr<X11Session> session = X11Session::open();
    return session ? all(*session) : QList<Application>{};
}
}
