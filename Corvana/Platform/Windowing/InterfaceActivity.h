#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Tells when someone works the application through its accessibility interface (a screen reader
// reading through a window, an automation tool walking it): requests that come one right after the
// other, burstRequests of them each less than burstGapMs after the one before, however slowly this
// thread answers them (each reaches this thread as a call to a D-Bus virtual object: the
// accessibility bridge is one). The interface stays in use until none came for quietMs.
// A client that only checks now and then (one request every half second) does not count. Work that
// only decorates the desktop (an animated overlay page, drawn on this thread) slows down meanwhile,
// so that the answers do not wait behind it.
class InterfaceActivity : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultQuietMs = 750;
    static constexpr int burstRequests = 5;
    static constexpr int burstGapMs = 150;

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
    QElapsedTimer m_clock;
    // When the last request came (ms of m_clock), and how many came one right after the other.
    qint64 m_lastRequest = -1;
    int m_inARow = 0;
    bool m_inUse = false;
};
