#include "InterfaceActivity.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QWidget>

namespace {
// Whether a class is Qt's (its own classes, and those of its modules' namespaces) rather than the
// application's.
bool isQtClass(const QMetaObject* meta)
{
    const char* name = meta->className();
    return name[0] == 'Q' && ((name[1] >= 'A' && name[1] <= 'Z') || (name[1] == 't' && name[2] != '\0'));
}

// A widget's accessible interface that answers as `Base` does and notes each question.
template <typename Base>
class NotedInterface : public Base {
public:
    using Base::Base;
    QString text(QAccessible::Text t) const override { return noted(), Base::text(t); }
    QAccessible::Role role() const override { return noted(), Base::role(); }
    QAccessible::State state() const override { return noted(), Base::state(); }
    QRect rect() const override { return noted(), Base::rect(); }
    int childCount() const override { return noted(), Base::childCount(); }
    QAccessibleInterface* child(int index) const override { return noted(), Base::child(index); }
    int indexOfChild(const QAccessibleInterface* child) const override { return noted(), Base::indexOfChild(child); }
    QAccessibleInterface* parent() const override { return noted(), Base::parent(); }
    QAccessibleInterface* childAt(int x, int y) const override { return noted(), Base::childAt(x, y); }
    QAccessibleInterface* focusChild() const override { return noted(), Base::focusChild(); }
    QStringList actionNames() const override { return noted(), Base::actionNames(); }
    void doAction(const QString& action) override
    {
        noted();
        Base::doAction(action);
    }

private:
    static void noted() { InterfaceActivity::instance()->noteAsked(); }
};

// An application's button, answering as Qt's own buttons do: a push button, or a check box when it
// is checkable; named by its text; pressed (clicked, as a click looks) or toggled by its action.
class ButtonInterface : public QAccessibleWidget {
public:
    explicit ButtonInterface(QAbstractButton* button)
        : QAccessibleWidget(button, button->isCheckable() ? QAccessible::CheckBox : QAccessible::Button)
    {
    }
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
    QAccessible::Role role() const override
    {
        return button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty()) {
            QString name = button()->text();
            // "&Import" reads "Import"; "&&" is one "&".
            for (qsizetype i = 0; i < name.size(); ++i)
                if (name.at(i) == QLatin1Char('&'))
                    name.remove(i, 1);
            return name;
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        if (button()->isDown())
            s.pressed = true;
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (button()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        if (!button()->isEnabled())
            return;
        if (action == pressAction())
            button()->animateClick();
        else if (action == toggleAction())
            button()->toggle();
        else
            QAccessibleWidget::doAction(action);
    }
    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction() || action == toggleAction()) {
            const QKeySequence key = button()->shortcut();
            return key.isEmpty() ? QStringList() : QStringList{key.toString(QKeySequence::NativeText)};
        }
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// The accessible interfaces of the application's own widgets: its classes made straight on QWidget
// or QAbstractButton. Every other object gets Qt's own.
QAccessibleInterface* notedInterface(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QMetaObject* meta = object->metaObject();
    // Asked once per class, from the most derived up: answered at the first.
    if (className != QLatin1String(meta->className()) || isQtClass(meta))
        return nullptr;
    while (meta && !isQtClass(meta))
        meta = meta->superClass();
    if (meta == &QWidget::staticMetaObject)
        return new NotedInterface<QAccessibleWidget>(static_cast<QWidget*>(object));
    if (meta == &QAbstractButton::staticMetaObject)
        return new NotedInterface<ButtonInterface>(static_cast<QAbstractButton*>(object));
    return nullptr;
}
}

InterfaceActivity* InterfaceActivity::instance()
{
    static InterfaceActivity* watcher = new InterfaceActivity;
    return watcher;
}

InterfaceActivity::InterfaceActivity() : QObject(QCoreApplication::instance())
{
    m_clock.start();
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(defaultQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        m_inUse = false;
        Q_EMIT inUseChanged(false);
    });
    QAccessible::installFactory(notedInterface);
}

void InterfaceActivity::noteAsked()
{
    if (m_askedThisTurn)
        return;
    m_askedThisTurn = true;
    // Posted behind what waits already: a request that came meanwhile counts with this one, as
    // its answer went out no sooner.
    QMetaObject::invokeMethod(this, [this] { m_askedThisTurn = false; }, Qt::QueuedConnection);
    requestAnswered();
}

void InterfaceActivity::requestAnswered()
{
    if (m_inUse) {
        m_quiet.start();
        return;
    }
    const qint64 now = m_clock.elapsed();
    m_inARow = m_lastRequest >= 0 && now - m_lastRequest < burstGapMs ? m_inARow + 1 : 1;
    m_lastRequest = now;
    if (m_inARow < burstRequests)
        return;
    m_inARow = 0;
    m_inUse = true;
    m_quiet.start();
    Q_EMIT inUseChanged(true);
}
