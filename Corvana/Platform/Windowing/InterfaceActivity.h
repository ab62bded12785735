#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Tells when someone works the application through its accessibility interface (a screen reader
// reading through a window, an automation tool walking it): requests that come one right after the
// other, burstRequests of them each less than burstGapMs after the one before, however slowly this
// thread answers them. The interface stays in use until none came for quietMs: a client that walks
// a window every half second is in use while it walks, not in the pauses between its walks.
// A client that only checks now and then (one request every half second) does not count. Work that
// only decorates the desktop (an animated overlay page, drawn on this thread) slows down meanwhile,
// so that the answers do not wait behind it.
//
// The requests are seen where they are answered: the application's own widgets (not Qt's) get
// their accessible interfaces from here (installed as an accessibility factory, in Qt's documented
// way for custom widgets). They answer as Qt's would: a widget as a plain one, a button as Qt's
// buttons (its role, name, checked state, and its press or toggle action); each also notes that it
// was asked. Whatever one request asks of them in one turn of the event loop counts once. A walk
// through a window meets the application's own widgets at every few nodes, so a walk counts even
// though the nodes of Qt's widgets (labels, scroll areas, text fields) are not seen.
class InterfaceActivity : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultQuietMs = 200;
    static constexpr int burstRequests = 5;
    static constexpr int burstGapMs = 150;

    // The application's one watcher, made (and watching) on first use; on the application's thread.
    // The interfaces of widgets asked for before it was made stay Qt's own: it is made before the
    // first window.
    static InterfaceActivity* instance();

    bool isInUse() const { return m_inUse; }
    int quietMs() const { return m_quiet.interval(); }
    void setQuietMs(int ms) { m_quiet.setInterval(ms); }
    // An accessible interface of the application answered something; a request's every question
    // in one turn of the event loop counts once.
    void noteAsked();

Q_SIGNALS:
    void inUseChanged(bool inUse);

private:
    InterfaceActivity();
    void requestAnswered();

    QTimer m_quiet;
    QElapsedTimer m_clock;
    // When the last request came (ms of m_clock), and how many came one right after the other.
    qint64 m_lastRequest = -1;
    int m_inARow = 0;
    bool m_inUse = false;
    // A question was counted in this turn of the event loop.
    bool m_askedThisTurn = false;
};
