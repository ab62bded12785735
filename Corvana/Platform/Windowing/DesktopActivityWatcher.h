#pragma once
#include <QObject>
#include <memory>

class QSocketNotifier;
class X11Session;

// Announces what the window manager changes about the user's focus: another window became
// active (or a window appeared or went away), or the visible workspace changed (another virtual desktop, or the active window
// entered or left full screen). Does nothing without an X server.
class DesktopActivityWatcher : public QObject {
    Q_OBJECT
public:
    explicit DesktopActivityWatcher(QObject* parent = nullptr);
    ~DesktopActivityWatcher() override;

    bool isWatching() const { return m_session != nullptr; }

Q_SIGNALS:
    void activeWindowChanged();
    void activeSpaceChanged();

private:
    void readEvents();
    void followActiveWindow();

    std::unique_ptr<X11Session> m_session;
    QSocketNotifier* m_notifier = nullptr;
    quint32 m_activeWindow = 0; // an X window id, 0 for none
};
