#pragma once
#include <QObject>
#include <QTimer>

// Tells when someone works the application through its accessibility interface (a screen reader,
// an automation tool). Every request the interface answers counts (each reaches this thread as a
// call to a D-Bus virtual object: the accessibility bridge is one), and the interface stays in use
// until none came for quietMs. Work that only decorates the desktop (an animated overlay page,
// drawn on this thread) holds back meanwhile, so that the answers do not wait behind it.
class InterfaceActivity : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultQuietMs = 750;

    // The application's one watcher, made (and watching) on first use; on the application's thread.
    static InterfaceActivity* instance();

    bool isInUse() const { return m_inUse; }
    int quietMs() const { return m_quiet.interval(); }
    void setQuietMs(int ms) { m_quiet.setInterval(ms); }

Q_SIGNALS:
    void inUseChanged(bool inUse);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    InterfaceActivity();
    void requestAnswered();

    QTimer m_quiet;
    bool m_inUse = false;
};
