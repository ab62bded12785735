#pragma once
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

class X11Session;

// The windows the window manager shows on screen, as the full-screen test needs them.
namespace WindowList {

struct WindowInfo {
    quint32 id = 0;
    // An ordinary application window (EWMH type normal or dialog, or no type); desktops, docks,
    // menus, tool bars, splash screens and notifications are not.
    bool isNormalLayer = true;
    // The window manager shows it in full-screen state (_NET_WM_STATE_FULLSCREEN).
    bool isFullscreenState = false;
    // _NET_WM_WINDOW_OPACITY as 0...1; 1 when the window sets none.
    double alpha = 1.0;
    QSize size;
    // The owning process (_NET_WM_PID) and class (WM_CLASS), when the window names them.
    std::optional<qint64> pid;
    QString windowClass;

    bool operator==(const WindowInfo&) const = default;
};

// The managed windows that are mapped and viewable (minimised ones and those of other virtual
// desktops are not), front to back. Empty without an X server or a window manager.
QList<WindowInfo> onScreenWindows(X11Session& session);
QList<WindowInfo> onScreenWindows();
}
