#pragma once
#include "Platform/X11/DesktopIconWindows.h"

#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

// A borderless top-level window that lives on the desktop of one monitor: typed
// _NET_WM_WINDOW_TYPE_DESKTOP, below every other window, on all workspaces, left out of the task
// bar and pager, and click-through unless it is interactive. Unless interactive it stays directly
// below the desktop (icon) windows of other programs on its monitor, whenever they come, go or
// change order. Qt throws the native window away and
// makes a new one when an OpenGL or web child is added, so every property is written again each
// time the native window changes.
class DesktopWindow : public QWidget {
    Q_OBJECT
public:
    // The name the window carries in WM_CLASS and as its object name.
    static inline const QString identifier = QStringLiteral("CorvanaWallpaperWindow");

    // Levels as numbers, so that logs and callers can compare them: the desktop picture level and
    // the level of the desktop icons (the same values the original desktop level keys give).
    static constexpr long desktopWindowLevel = -2147483623;
    static constexpr long desktopIconWindowLevel = -2147483603;

    // `opaque` windows fill with black; others are transparent where their content is.
    DesktopWindow(QScreen* screen, const QRect& frame, bool opaque, QWidget* parent = nullptr);
    ~DesktopWindow() override;

    // The view every child is put into; fills the window.
    QWidget* contentView() const { return m_content; }
    QScreen* targetScreen() const { return m_screen; }

    // Click-through unless interactive; an interactive window is raised above the desktop icons.
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return m_ignoresMouse; }
    void setLevel(long level);
    long level() const { return m_level; }

    // Maps the window (raised within the desktop layer); `makeKey` also gives it the keyboard focus.
    void orderFront(bool makeKey);
    // Unmaps the window.
    void orderOut();

    // Keeps the window over its monitor when the monitor's size or place changes (a mode change):
    // the whole monitor, or the part left free by panels and docks. A later call replaces the area.
    enum class ScreenArea { Whole, Available };
    void followScreen(ScreenArea area);
    static QRect frameOn(const QScreen& screen, ScreenArea area);

    // Writes the desktop-window properties (type, below, sticky, skip task bar and pager, class)
    // on a created native window; again after every change of its flags, which makes Qt write its
    // own type.
    static void applyDesktopProperties(QWindow* window);
    // Puts a shown window of ours directly below the icon windows of other programs over its
    // place; `raised` after we raised it ourselves (it is asked again even when the icon windows
    // did not change).
    static void keepBelowDesktopIcons(QWindow* window, bool raised);

    // The icon windows of other programs over this window's monitor.
    DesktopIconWindows::Cover desktopIcons() const;

    // The X window id (0 when not created).
    quint32 nativeWindowId() const;

Q_SIGNALS:
    // After every change of the window's size.
    void didResize();
    // The icon windows of other programs, or their order, changed (the window is below them again).
    void desktopIconsChanged();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyNativeProperties();
    void applyInputFlags();
    bool staysBelowDesktopIcons() const { return m_level < desktopIconWindowLevel; }

    QPointer<QScreen> m_screen;
    QList<QMetaObject::Connection> m_following; // the monitor's signals followScreen listens to
    QWidget* m_content = nullptr;
    bool m_ignoresMouse = true;
    long m_level = desktopWindowLevel;
};
