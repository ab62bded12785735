#include "App/HideWindowKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>

HideWindowKeyMonitor::HideWindowKeyMonitor(KeyboardShortcut shortcut, std::function<void()> onMatch, QObject* parent)
    : QObject(parent)
    , m_shortcut(std::move(shortcut))
    , m_onMatch(std::move(onMatch))
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

HideWindowKeyMonitor::~HideWindowKeyMonitor()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool HideWindowKeyMonitor::eventFilter(QObject*, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!m_shortcut.matches(*key))
        return false;
    // A matching combination first arrives as a shortcut query: claim it, so that no menu or
    // button shortcut of a window takes it, and consume the key press that follows.
    event->accept();
    if (type == QEvent::KeyPress && !key->isAutoRepeat() && m_onMatch)
        m_onMatch();
    return true;
}
