#pragma once
#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <optional>

// The desktop (icon) windows of other programs: mapped windows typed _NET_WM_WINDOW_TYPE_DESKTOP
// that are not this process's (PCManFM, Xfce's desktop, Caja, Nemo, the desktop icons of GNOME
// Shell, plasmashell...), read from the window manager's _NET_CLIENT_LIST_STACKING, or from the
// root window's children when no window manager runs. Read again whenever that list changes or a
// top-level window is mapped, unmapped or destroyed, so an icon manager that starts late,
// restarts or quits is seen. Our wallpaper windows go directly below them. Main thread only; does
// nothing when the application does not run on X11.
class DesktopIconWindows : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    struct Window {
        quint32 id = 0;
        QRect geometry;  // on the X screen
        QString wmClass; // its class name, e.g. "Pcmanfm"
        QString wmInstance; // its instance name, e.g. "pcmanfm"
        // A compositor runs and the window has an alpha visual: what lies below shows through.
        bool transparent = false;
        bool operator==(const Window&) const = default;
    };

    // What a monitor's area has over it: the lowest icon window (ours go directly below it) and
    // the opaque one that hides the monitor, if any. An icon window counts for a monitor when it
    // covers more than half of the monitor's area.
    struct Cover {
        std::optional<Window> lowest;
        std::optional<Window> opaque;
    };
    // `windows` bottom to top.
    static Cover coverOf(const QRect& area, const QList<Window>& windows);

    static DesktopIconWindows& shared();

    // Bottom to top.
    QList<Window> windows() const { return m_windows; }
    Cover coverOf(const QRect& area) const { return coverOf(area, m_windows); }

    // Keeps `window` (a top-level window of ours over `area`) directly below the icon window over
    // that area: asks the window manager (_NET_RESTACK_WINDOW) when one runs, else restacks the two
    // windows itself. Asks whenever the order shows the window above, up to three times in a row
    // for one icon window without seeing it below; seeing it below, a change of the icon windows or
    // `raised` (we raised it ourselves) allow three more. So a window raised again by another program
    // goes back below, and a window manager that ignores the request causes no loop. After `raised`
    // a window manager is asked even when the order does not show the raise yet. True when `window`
    // lies below the icon window now, or there is none.
    bool keepBelow(quint32 window, const QRect& area, bool raised = false);
    // True when top-level `window` lies below top-level `other` in the X server's stacking order.
    static bool isBelow(quint32 window, quint32 other);

    // Reads the windows now (normally done on every change).
    void refresh();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    // The icon windows, or the stacking order of top-level windows, changed.
    void changed();

private:
    DesktopIconWindows();
    void scheduleRefresh();

    QList<Window> m_windows;
    // The icon window each of our windows was last asked to go below, and how many times in a row
    // without seeing it there.
    struct Request {
        quint32 sibling = 0;
        int times = 0;
    };
    QHash<quint32, Request> m_requested;
    QTimer m_debounce;
};
