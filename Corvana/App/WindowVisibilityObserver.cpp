/*
 * Turns application-wide events into the signals the tray popover refreshes on. An event filter on
 * the whole application sees each object's events, keeps the top-level widgets that are not
 * desktop windows, pop-ups or tooltips, and maps activation, deactivation, minimise changes and
 * close to signals. It never consumes an event. The application-state signal is compared against
 * the last state seen, so unhide fires only when leaving the hidden state.
 */
#include "App/WindowVisibilityObserver.h"

#include "Platform/Desktop/DesktopWindow.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindowStateChangeEvent>

WindowVisibilityObserver::WindowVisibilityObserver(QObject* parent)
    : QObject(parent)
    , m_lastState(QGuiApplication::applicationState())
{
    // qApp must already exist when the observer is built.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &WindowVisibilityObserver::applicationStateChanged);
}

WindowVisibilityObserver::~WindowVisibilityObserver()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void WindowVisibilityObserver::applicationStateChanged(Qt::ApplicationState state)
{
    // Example: Hidden then Active emits applicationDidUnhide; Inactive then Active emits nothing.
    if (state == Qt::ApplicationHidden)
        Q_EMIT applicationDidHide();
    else if (m_lastState == Qt::ApplicationHidden)
        Q_EMIT applicationDidUnhide();
    m_lastState = state;
}

bool WindowVisibilityObserver::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::WindowActivate && type != QEvent::WindowDeactivate && type != QEvent::WindowStateChange
        && type != QEvent::Close)
        return false;
    // Events for plain QObjects and QWindows also reach the filter; only widgets pass.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only the program's own windows count; the desktop windows and pop-ups (the tray popover
    // among them) do not change what the popover lists.
    if (!widget || !widget->isWindow() || widget->objectName() == DesktopWindow::identifier
        || widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip)
        return false;
    switch (type) {
    case QEvent::WindowActivate:
        Q_EMIT windowDidBecomeKey();
        break;
    case QEvent::WindowDeactivate:
        Q_EMIT windowDidResignKey();
        break;
    case QEvent::WindowStateChange: {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // The old state comes from the event and the new one from the widget, so only a real
        // minimise or restore emits; a maximise, for example, does not.
        const bool was = change->oldState() & Qt::WindowMinimized;
        const bool is = widget->windowState() & Qt::WindowMinimized;
        if (!was && is)
            Q_EMIT windowDidMiniaturize();
        else if (was && !is)
            Q_EMIT windowDidDeminiaturize();
        break;
    }
    case QEvent::Close:
        Q_EMIT windowWillClose();
        break;
    default:
        break;
    }
    // Always false: the windows still receive every event.
    return false;
}
