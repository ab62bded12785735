#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QWindow;

// Tells whether a person can see a widget: it and its window are shown, the window is neither
// minimised nor unmapped (closed to the tray, on another workspace), and some of the widget lies
// inside every scrolled or clipped parent. Follows the widget's parents and its window as they
// change. Coming into view is reported at once (after the current event); going out of view after
// `graceMs`, so that a quick scroll past or tab flip does not start and stop work.
class OnScreenWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultGraceMs = 300;

    explicit OnScreenWatcher(QWidget* widget, int graceMs = defaultGraceMs);

    // The state last reported (false until the widget is first seen).
    bool isSeen() const { return m_seen; }
    // The state now, without waiting for the grace time.
    static bool canBeSeen(const QWidget* widget);

Q_SIGNALS:
    void seenChanged(bool seen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchAncestors();
    void scheduleCheck();
    void check();
    void report(bool seen);

    QPointer<QWidget> m_widget;
    QList<QPointer<QObject>> m_watched;
    QTimer m_check;
    QTimer m_grace;
    bool m_seen = false;
};
