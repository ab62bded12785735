#pragma once
// Counts the paint events a widget and the widgets inside it receive: whether a view was drawn
// at all between two moments (a view shown and hidden again in one turn of the event loop never is).
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) : m_widget(widget) { qApp->installEventFilter(this); }
    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && m_widget && object->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(object);
            if (widget == m_widget || m_widget->isAncestorOf(widget))
                ++m_count;
        }
        return false;
    }

private:
    QPointer<QWidget> m_widget;
    int m_count = 0;
};
