#pragma once
#include <QSize>
#include <QString>
#include <QStringList>

// Splits the headless X screen into named RandR monitors for one test (`xrandr --setmonitor`) and
// puts the single automatic monitor back when it ends. Needs the headless wrapper's display.
class XMonitors {
public:
    // Two monitors side by side, "LEFT" and "RIGHT", each half of the screen's width.
    XMonitors();
    ~XMonitors();
    XMonitors(const XMonitors&) = delete;
    XMonitors& operator=(const XMonitors&) = delete;

    // Removes one monitor, as if it were unplugged.
    bool remove(const QString& name);
    // Waits (running the event loop) until the application reports `count` screens.
    static bool waitForScreenCount(int count, int timeoutMs = 30000);

private:
    // Waits until the application lists one screen that covers the whole X screen of `size` (any
    // size when invalid).
    static bool waitForWholeScreen(QSize size, int timeoutMs = 30000);
    // The X screen's size in pixels, read from the X server; invalid if it can't be read.
    static QSize xScreenSize();

    QStringList m_names;
};

// The X server's list of windows with WM_CLASS "CorvanaWallpaperWindow" that are mapped.
QStringList mappedWallpaperWindows();
// `xprop -id` of a window as text.
QString xprop(quint32 window);
