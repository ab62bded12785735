#pragma once
#include <QObject>

// Watches every top-level window of the program for the changes that alter what the tray popover
// shows: a window becoming or ceasing to be the active one, being minimised or restored, being
// closed, and the whole program being hidden or shown again.
class WindowVisibilityObserver : public QObject {
    Q_OBJECT
public:
    explicit WindowVisibilityObserver(QObject* parent = nullptr);
    ~WindowVisibilityObserver() override;

Q_SIGNALS:
    void applicationDidHide();
    void applicationDidUnhide();
    void windowDidBecomeKey();
    void windowDidResignKey();
    void windowDidMiniaturize();
    void windowDidDeminiaturize();
    void windowWillClose();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applicationStateChanged(Qt::ApplicationState state);
    Qt::ApplicationState m_lastState;
};
