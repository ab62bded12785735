#pragma once
#include <QImage>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class X11Session;

// The applications with windows on the X display, as the automation rules name them. An
// application's "bundle id" is its desktop-file id (from _GTK_APPLICATION_ID,
// _KDE_NET_WM_DESKTOP_FILE, or the desktop entry whose StartupWMClass is the window's class),
// else the window's WM_CLASS class. Windows naming neither have no id and are left out. X11 only.
namespace RunningApplications {

struct Application {
    quint32 window = 0;
    QString bundleId;
    QString name;                // the desktop entry's Name, else the class
    std::optional<qint64> pid;   // _NET_WM_PID
    QImage icon;                 // the largest _NET_WM_ICON up to 128 px, null when none

    bool operator==(const Application&) const = default;
};

// The application of the active window: _NET_ACTIVE_WINDOW, or the window holding the input
// focus when no EWMH window manager runs. None without an X server or an active window with an id.
std::optional<Application> frontmost(X11Session& session);
std::optional<Application> frontmost();

// The id of the application in front, asked again and again over one connection kept open: a
// question costs a round trip or two, and a window is described only when it became active.
class FrontmostBundleId {
public:
    FrontmostBundleId();
    ~FrontmostBundleId();
    // None without an X server or an active window with an id.
    std::optional<QString> current();

private:
    std::unique_ptr<X11Session> m_session;
    quint32 m_window = 0;
    std::optional<QString> m_bundleId;
};

// One entry per application id, in the window manager's client order (_NET_CLIENT_LIST).
QList<Application> all(X11Session& session);
QList<Application> all();

// The id a window's names give, by the rule above (empty when none).
QString bundleIdFor(const QString& gtkApplicationId, const QString& kdeDesktopFile, const QString& windowClass);
}
