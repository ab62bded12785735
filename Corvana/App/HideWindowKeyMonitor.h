#pragma once
#include "Models/KeyboardShortcut.h"

#include <QObject>
#include <functional>

// A local key-down monitor: an application-wide event filter that sees only the key presses this
// program receives. A press of its shortcut is consumed and reported; every other key goes on.
class HideWindowKeyMonitor : public QObject {
    Q_OBJECT
public:
    // Installs itself on the application; `onMatch` runs during the event's dispatch.
    HideWindowKeyMonitor(KeyboardShortcut shortcut, std::function<void()> onMatch, QObject* parent = nullptr);
    ~HideWindowKeyMonitor() override;

    const KeyboardShortcut& shortcut() const { return m_shortcut; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardShortcut m_shortcut;
    std::function<void()> m_onMatch;
};
