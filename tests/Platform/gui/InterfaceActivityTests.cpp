// How the application tells that someone works it through its accessibility interface: the
// application's own widgets answer the interface as Qt's would and note each request; a burst of
// requests is use, a client asking now and then is not.
#include "Platform/Windowing/InterfaceActivity.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace {
class OwnPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

class OwnButton : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent*) override {}
};

// A panel of the application's own with its own buttons and Qt's widgets in it, as the main
// window's pages are; made once the watcher exists (it hands out the interfaces).
struct Panel {
    Panel()
    {
        InterfaceActivity::instance();
        panel = std::make_unique<OwnPanel>();
        auto* layout = new QVBoxLayout(panel.get());
        for (QWidget* w : std::initializer_list<QWidget*>{plain = new OwnButton(panel.get()), checkable = new OwnButton(panel.get()),
                                                          named = new OwnButton(panel.get()), label = new QLabel(panel.get()),
                                                          qtButton = new QPushButton(panel.get())})
            layout->addWidget(w);
        plain->setText(QStringLiteral("&Import && keep"));
        plain->setToolTip(QStringLiteral("Imports it"));
        checkable->setText(QStringLiteral("Loop"));
        checkable->setCheckable(true);
        named->setText(QStringLiteral("x"));
        named->setAccessibleName(QStringLiteral("Close"));
        label->setText(QStringLiteral("Library"));
        qtButton->setText(QStringLiteral("&Save"));
        panel->show();
    }
    static QAccessibleInterface* of(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

    std::unique_ptr<OwnPanel> panel;
    OwnButton* plain = nullptr;
    OwnButton* checkable = nullptr;
    OwnButton* named = nullptr;
    QLabel* label = nullptr;
    QPushButton* qtButton = nullptr;
};

// Waits until the interface is no longer in use (it was, in a test before).
bool quiet()
{
    InterfaceActivity* activity = InterfaceActivity::instance();
    activity->setQuietMs(300);
    return waitFor([activity] { return !activity->isInUse(); }, 10000);
}

// `count` requests, each in a turn of the event loop of its own, `everyMs` apart; each asks
// `ask` once. True when the interface came into use meanwhile.
bool requests(int count, int everyMs, const std::function<void()>& ask)
{
    QSignalSpy inUse(InterfaceActivity::instance(), &InterfaceActivity::inUseChanged);
    for (int i = 0; i < count; ++i) {
        QTimer::singleShot(0, ask);
        QTest::qWait(everyMs);
    }
    return !inUse.isEmpty() && inUse.first().first().toBool();
}
}

// A button of the application's own answers as Qt's buttons do (a screen reader reads and presses
// it as before): its role, its name without the mnemonic's '&', its checked state and its press or
// toggle action, which clicks it. Its panel answers as a plain widget, and Qt's own widgets keep
// Qt's interfaces.
TEST(InterfaceActivity, TheApplicationsOwnWidgetsAnswerAsQtsOwnDo)
{
    Panel p;
    struct Case {
        const char* what;
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        bool checkable;
        QString action;
    };
    const Case cases[] = {
        {"plain button", p.plain, QAccessible::Button, QStringLiteral("Import & keep"), false, QAccessibleActionInterface::pressAction()},
        {"checkable button", p.checkable, QAccessible::CheckBox, QStringLiteral("Loop"), true, QAccessibleActionInterface::toggleAction()},
        {"named button", p.named, QAccessible::Button, QStringLiteral("Close"), false, QAccessibleActionInterface::pressAction()},
        {"Qt's button", p.qtButton, QAccessible::Button, QStringLiteral("Save"), false, QAccessibleActionInterface::pressAction()},
        {"Qt's label", p.label, QAccessible::StaticText, QStringLiteral("Library"), false, QString()},
        {"own panel", p.panel.get(), QAccessible::Client, QString(), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QAccessibleInterface* iface = Panel::of(c.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), c.role);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        EXPECT_EQ(bool(iface->state().checkable), c.checkable);
        const QStringList actions = iface->actionInterface() ? iface->actionInterface()->actionNames() : QStringList();
        if (!c.action.isEmpty()) {
            EXPECT_TRUE(actions.contains(c.action)) << qPrintable(actions.join(QLatin1Char(',')));
        }
    }
    EXPECT_EQ(Panel::of(p.plain)->text(QAccessible::Description), QStringLiteral("Imports it"));
    EXPECT_EQ(Panel::of(p.panel.get())->childCount(), 5);
    EXPECT_EQ(Panel::of(p.panel.get())->child(0), Panel::of(p.plain));
    EXPECT_EQ(Panel::of(p.plain)->parent(), Panel::of(p.panel.get()));

    // Pressed through the interface, a button is clicked; toggled, it changes its checked state.
    QSignalSpy pressed(p.plain, &QAbstractButton::clicked);
    QSignalSpy toggled(p.checkable, &QAbstractButton::toggled);
    Panel::of(p.plain)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    Panel::of(p.checkable)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitFor([&] { return pressed.size() == 1 && toggled.size() == 1; }, 10000));
    EXPECT_TRUE(p.checkable->isChecked());
    EXPECT_TRUE(Panel::of(p.checkable)->state().checked);
    // A disabled button offers no press and ignores one.
    p.plain->setEnabled(false);
    EXPECT_FALSE(Panel::of(p.plain)->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    Panel::of(p.plain)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTest::qWait(300);
    EXPECT_EQ(pressed.size(), 1);
}

// Requests that come one right after the other to the application's own widgets are use of the
// interface, however many questions each asks; the same number asked in one turn, a client asking
// once every half second, or requests that only reach Qt's own widgets are not. Once the requests
// stop, the interface is soon no longer in use.
TEST(InterfaceActivity, ABurstOfRequestsToTheApplicationsWidgetsIsUseOfTheInterface)
{
    Panel p;
    ASSERT_TRUE(quiet());
    QAccessibleInterface* panel = Panel::of(p.panel.get());
    QAccessibleInterface* button = Panel::of(p.plain);
    QAccessibleInterface* label = Panel::of(p.label);
    const auto walkStep = [=] {
        // A screen reader's questions about a node: its children, name, role and state.
        for (int i = 0; i < panel->childCount(); ++i)
            panel->child(i)->text(QAccessible::Name);
        button->role();
        button->state();
    };

    // Many questions in one turn are one request.
    QSignalSpy inUse(InterfaceActivity::instance(), &InterfaceActivity::inUseChanged);
    for (int i = 0; i < 50; ++i)
        walkStep();
    QTest::qWait(200);
    EXPECT_TRUE(inUse.isEmpty()) << "one request's questions counted as many";

    EXPECT_FALSE(requests(8, 500, walkStep)) << "a client asking every half second counted as use";
    EXPECT_FALSE(requests(12, 20, [=] { label->text(QAccessible::Name), label->role(), label->state(); }))
        << "questions to Qt's own widgets counted";

    EXPECT_TRUE(requests(12, 20, walkStep)) << "a burst of requests was not use of the interface";
    EXPECT_TRUE(InterfaceActivity::instance()->isInUse());
    EXPECT_TRUE(quiet()) << "still in use once the requests stopped";
}

#include "InterfaceActivityTests.moc"
