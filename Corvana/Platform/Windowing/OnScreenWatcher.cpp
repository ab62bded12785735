#include "OnScreenWatcher.h"

#include <QEvent>
#include <algorithm>
#include <QWindow>

OnScreenWatcher::OnScreenWatcher(QWidget* widget, int graceMs) : QObject(widget), m_widget(widget)
{
    m_check.setSingleShot(true);
    m_check.setInterval(0);
    connect(&m_check, &QTimer::timeout, this, &OnScreenWatcher::check);
    m_grace.setSingleShot(true);
    m_grace.setInterval(graceMs);
    connect(&m_grace, &QTimer::timeout, this, [this] { report(false); });
    watchAncestors();
    scheduleCheck();
}

bool OnScreenWatcher::canBeSeen(const QWidget* widget)
{
    if (!widget || !widget->isVisible())
        return false;
    const QWidget* top = widget->window();
    if (top->isMinimized())
        return false;
    const QWindow* window = top->windowHandle();
    if (!window || !window->isExposed())
        return false;
    return !widget->visibleRegion().isEmpty();
}

void OnScreenWatcher::watchAncestors()
{
    for (const QPointer<QObject>& object : std::as_const(m_watched))
        if (object)
            object->removeEventFilter(this);
    m_watched.clear();
    for (QWidget* w = m_widget; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
        if (w->isWindow()) {
            // Exposure (mapped, unmapped) reaches the window, not its widget.
            if (QWindow* window = w->windowHandle()) {
                window->installEventFilter(this);
                m_watched.append(window);
            }
            break;
        }
    }
}

bool OnScreenWatcher::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::WinIdChange:
    case QEvent::PlatformSurface:
        watchAncestors();
        scheduleCheck();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
    case QEvent::LayoutRequest:
        scheduleCheck();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void OnScreenWatcher::scheduleCheck()
{
    if (!m_check.isActive())
        m_check.start();
}

void OnScreenWatcher::check()
{
    // A top-level window made after the watcher started (the first show) has a handle by now.
    if (m_widget) {
        const QObject* window = m_widget->window()->windowHandle();
        if (window && std::none_of(m_watched.cbegin(), m_watched.cend(), [window](const QPointer<QObject>& o) { return o == window; }))
            watchAncestors();
    }
    if (canBeSeen(m_widget)) {
        m_grace.stop();
        report(true);
    } else if (m_seen && !m_grace.isActive()) {
        m_grace.start();
    }
}

void OnScreenWatcher::report(bool seen)
{
    if (seen == m_seen)
        return;
    m_seen = seen;
    Q_EMIT seenChanged(seen);
}
