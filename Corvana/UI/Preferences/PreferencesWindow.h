#pragma once
#include <QObject>
#include <QPointer>

class QWidget;

// The settings screen in a window of its own, "Corvana Settings". One window at most: showing it
// again brings it to the front; closing it forgets it, so the next show builds a fresh screen.
class PreferencesWindow : public QObject {
    Q_OBJECT
public:
    static PreferencesWindow& shared();
    void show();
    QWidget* window() const { return m_window; }

private:
    QPointer<QWidget> m_window;
};
