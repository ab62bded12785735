/*
 * Builds and keeps up a frameless desktop-layer window over one monitor. The constructor sets its
 * flags, its background and a full-size content child, and on X11 it subscribes to the shared
 * icon-window tracker so it can drop below other programs' icon windows whenever they change. The
 * native properties are written through applyNativeProperties each time the X window id appears or
 * changes, after input-flag changes and after setLevel. orderFront creates the native window
 * before showing it, so those properties are on it before it is mapped. followScreen rewires the
 * monitor's geometry signals so the frame tracks the monitor.
 */
#include "DesktopWindow.h"

#include "Platform/X11/X11Connection.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QWindow>
#include <qpa/qplatformwindow_p.h>

DesktopWindow::DesktopWindow(QScreen* screen, const QRect& frame, bool opaque, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint
                          | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      m_screen(screen)
{
    setObjectName(identifier);
    setWindowTitle(identifier);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // An opaque window paints black itself; a translucent one leaves unpainted areas see-through,
    // so its content child is marked translucent the same way below.
    if (opaque) {
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        setAutoFillBackground(true);
    } else {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("contentView"));
    if (!opaque)
        m_content->setAttribute(Qt::WA_TranslucentBackground);
    // The content child starts at the full frame size; resizeEvent keeps it so afterwards.
    setGeometry(frame);
    m_content->setGeometry(0, 0, frame.width(), frame.height());
    // Only on X11: on each change reported by the shared tracker, a visible window whose level is
    // below the icon level is stacked again with `raised` false, and then listeners are told.
    if (X11Connection::connection())
        connect(&DesktopIconWindows::shared(), &DesktopIconWindows::changed, this, [this] {
            if (isVisible() && staysBelowDesktopIcons())
                keepBelowDesktopIcons(windowHandle(), false);
            Q_EMIT desktopIconsChanged();
        });
}

DesktopWindow::~DesktopWindow() = default;

quint32 DesktopWindow::nativeWindowId() const
{
    // internalWinId, unlike winId, does not create the native window, so this query never creates
    // it as a side effect.
    return testAttribute(Qt::WA_WState_Created) ? quint32(internalWinId()) : 0;
}

void DesktopWindow::setIgnoresMouseEvents(bool ignores)
{
    // The same value returns early, so the flags are not rewritten (which would make Qt rewrite
    // its window type).
    if (m_ignoresMouse == ignores)
        return;
    m_ignoresMouse = ignores;
    applyInputFlags();
}

void DesktopWindow::setLevel(long level)
{
    m_level = level;
    // Before the window is created the level is only stored; event() writes the properties once
    // the id arrives.
    if (nativeWindowId())
        applyNativeProperties();
}

void DesktopWindow::applyInputFlags()
{
    // Before the QWindow exists, the flag goes into the widget's own flags so it applies at
    // creation; afterwards it goes to the live QWindow.
    const auto flag = [this](Qt::WindowType type, bool on) {
        if (QWindow* w = windowHandle())
            w->setFlag(type, on);
        else
            overrideWindowFlags(on ? (windowFlags() | type) : (windowFlags() & ~type));
    };
    flag(Qt::WindowTransparentForInput, m_ignoresMouse);
    // Focus follows click-through: an interactive window may take focus, a click-through one does
    // not.
    flag(Qt::WindowDoesNotAcceptFocus, m_ignoresMouse);
    // Qt writes its own window type when the flags change.
    if (nativeWindowId())
        applyNativeProperties();
}

void DesktopWindow::orderFront(bool makeKey)
{
    if (!nativeWindowId())
        winId(); // create now so the desktop properties are on the window before it is mapped
    // The screen is set before show() so the window is mapped on the target monitor.
    if (QWindow* w = windowHandle(); w && m_screen)
        w->setScreen(m_screen);
    show();
    raise();
    // Raised within the desktop layer, which is also where other programs' icon windows live.
    if (staysBelowDesktopIcons())
        keepBelowDesktopIcons(windowHandle(), true);
    if (makeKey)
        activateWindow();
}

DesktopIconWindows::Cover DesktopWindow::desktopIcons() const
{
    if (!X11Connection::connection())
        return {};
    return DesktopIconWindows::shared().coverOf(geometry());
}

void DesktopWindow::keepBelowDesktopIcons(QWindow* window, bool raised)
{
    if (!X11Connection::connection() || !window || !window->handle() || !window->isVisible())
        return;
    DesktopIconWindows::shared().keepBelow(quint32(window->winId()), window->geometry(), raised);
}

void DesktopWindow::orderOut() { hide(); }

QRect DesktopWindow::frameOn(const QScreen& screen, ScreenArea area)
{
    // Each side falls back on its own to the whole screen's size: an available area of 0x0 on a
    // 1920x1080 monitor gives width 1920 and height 1080, keeping the area's top-left.
    QRect frame = area == ScreenArea::Available ? screen.availableGeometry() : screen.geometry();
    if (frame.width() <= 0)
        frame.setWidth(screen.geometry().width());
    if (frame.height() <= 0)
        frame.setHeight(screen.geometry().height());
    return frame;
}

void DesktopWindow::followScreen(ScreenArea area)
{
    if (!m_screen)
        return;
    // Comparing first means an unchanged frame causes no setGeometry and no resize.
    const auto refit = [this, area] {
        if (m_screen && geometry() != frameOn(*m_screen, area))
            setGeometry(frameOn(*m_screen, area));
    };
    // Earlier connections are dropped so a second call replaces the area instead of adding a
    // second refit.
    for (const QMetaObject::Connection& c : std::as_const(m_following))
        disconnect(c);
    m_following = {connect(m_screen, &QScreen::geometryChanged, this, refit),
                   connect(m_screen, &QScreen::availableGeometryChanged, this, refit)};
}

bool DesktopWindow::event(QEvent* event)
{
    // WinIdChange arrives when Qt creates or replaces the native window, which drops the earlier
    // properties.
    if (event->type() == QEvent::WinIdChange && nativeWindowId())
        applyNativeProperties();
    return QWidget::event(event);
}

void DesktopWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The content child keeps filling the window; didResize is emitted after it has its new size.
    m_content->setGeometry(0, 0, event->size().width(), event->size().height());
    Q_EMIT didResize();
}

void DesktopWindow::applyNativeProperties() { applyDesktopProperties(windowHandle()); }

void DesktopWindow::applyDesktopProperties(QWindow* handle)
{
    xcb_connection_t* c = X11Connection::connection();
    // Does nothing off X11 or before the platform window exists.
    if (!c || !handle || !handle->handle())
        return;
    // Qt writes the window type itself whenever it updates the flags of this native window.
    if (auto* xw = handle->nativeInterface<QNativeInterface::Private::QXcbWindow>())
        xw->setWindowType(QNativeInterface::Private::QXcbWindow::Desktop);
    X11Connection::markAsDesktopWindow(c, xcb_window_t(handle->winId()), identifier.toLatin1());
}
