#include "App/HideWindowKeyMonitor.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {
// Stands in for a window: counts the key presses that reach it.
class KeyReceiver : public QObject {
public:
    int presses = 0;
    bool event(QEvent* e) override
    {
        // Only presses count, so the number is exactly the presses that got past the monitor.
        if (e->type() == QEvent::KeyPress)
            ++presses;
        return QObject::event(e);
    }
};

struct Press {
    int key;
    Qt::KeyboardModifiers modifiers;
};

// As the cases below show, "command" matches Qt::ControlModifier, "shift" Qt::ShiftModifier and
// "option" Qt::AltModifier; Qt::MetaModifier matches none of these words.
const KeyboardShortcut commandShiftD{QStringLiteral("d"), {QStringLiteral("command"), QStringLiteral("shift")}};

struct MonitorCase {
    const char* name;
    KeyboardShortcut shortcut;
    Press press;
    // True: the press must run the callback once and never reach the window; false: the reverse.
    bool consumed;
};

class HideWindowKeyMonitorMatch : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(HideWindowKeyMonitorMatch, ConsumesExactlyTheShortcut)
{
    const MonitorCase& c = GetParam();
    int matches = 0;
    HideWindowKeyMonitor monitor(c.shortcut, [&matches] { ++matches; });
    KeyReceiver window;
    QKeyEvent press(QEvent::KeyPress, c.press.key, c.press.modifiers);
    // sendEvent delivers at once, so both counters are final for the checks below.
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(matches, c.consumed ? 1 : 0);
    EXPECT_EQ(window.presses, c.consumed ? 0 : 1) << "a key that is not the shortcut reaches the window";
}

// Modifiers must match exactly: the keypad flag is ignored, the stored letter matches either case,
// an empty list asks for no modifiers, an unknown word such as "hyper" is dropped, and a press of
// a modifier key itself never matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, HideWindowKeyMonitorMatch,
    ::testing::Values(
        MonitorCase{"DefaultShortcut", commandShiftD, {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier}, true},
        MonitorCase{"CommandAlone", commandShiftD, {Qt::Key_D, Qt::ControlModifier}, false},
        MonitorCase{"ExtraOption", commandShiftD, {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier}, false},
        MonitorCase{"ExtraControl", commandShiftD, {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier}, false},
        MonitorCase{"KeypadFlagIgnored", commandShiftD, {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier}, true},
        MonitorCase{"OtherKey", commandShiftD, {Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier}, false},
        MonitorCase{"StoredUpperCaseKey", KeyboardShortcut{QStringLiteral("D"), {QStringLiteral("command"), QStringLiteral("shift")}},
                    {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier}, true},
        MonitorCase{"NoModifiersBareKey", KeyboardShortcut{QStringLiteral("h"), {}}, {Qt::Key_H, Qt::NoModifier}, true},
        MonitorCase{"NoModifiersWithShift", KeyboardShortcut{QStringLiteral("h"), {}}, {Qt::Key_H, Qt::ShiftModifier}, false},
        MonitorCase{"UnknownWordIgnored", KeyboardShortcut{QStringLiteral("x"), {QStringLiteral("hyper"), QStringLiteral("option")}},
                    {Qt::Key_X, Qt::AltModifier}, true},
        MonitorCase{"ModifierKeyAlone", commandShiftD, {Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HideWindowKeyMonitor, ClaimsTheShortcutBeforeWindowShortcutsAndStopsWhenRemoved)
{
    int matches = 0;
    KeyReceiver window;
    {
        HideWindowKeyMonitor monitor(commandShiftD, [&matches] { ++matches; });
        // The query that precedes a shortcut is accepted, so no window shortcut takes the keys.
        QKeyEvent query(QEvent::ShortcutOverride, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
        // A new QEvent starts accepted; ignoring it first means an accepted query afterwards can
        // only come from the monitor.
        query.ignore();
        QCoreApplication::sendEvent(&window, &query);
        EXPECT_TRUE(query.isAccepted());
        EXPECT_EQ(matches, 0) << "only the key press itself hides the windows";
        // Holding the keys down hides once.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, QString(), true);
        // The repeat comes with no first press before it, so zero shows that a repeat alone never
        // runs the callback.
        QCoreApplication::sendEvent(&window, &repeat);
        EXPECT_EQ(matches, 0);
    }
    // The monitor's scope has ended, so the same combination must reach the window untouched.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendEvent(&window, &press);
    EXPECT_EQ(matches, 0);
    EXPECT_EQ(window.presses, 1) << "a removed monitor lets the shortcut through";
}
}
