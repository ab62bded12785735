/*
 * Exercises a keyboard shortcut made of a key name and a list of modifier words: how it prints,
 * compares, converts to and from JSON, matches key presses and is recorded from one. Printing and
 * matching ignore the order of the words, but equality keeps it. Words other than command,
 * control, option and shift are dropped from printing and treated as no modifier when matching.
 */
#include "Models/KeyboardShortcut.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

namespace {
QStringList words(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* w : list)
        out << QString::fromLatin1(w);
    return out;
}

QKeyEvent press(int key, Qt::KeyboardModifiers modifiers)
{
    return QKeyEvent(QEvent::KeyPress, key, modifiers);
}

TEST(KeyboardShortcut, DisplayStringUsesFixedKeyNameOrder)
{
    // Whatever order the words come in, the names print as Ctrl, Alt, Shift, Meta, then the
    // upper-cased key. Command prints as Ctrl, option as Alt and control as Meta. A repeated word
    // prints once and unknown words print nothing.
    struct Case {
        QStringList modifiers;
        const char* expected;
    } cases[] = {
        {words({"command", "shift"}), "Ctrl+Shift+D"},
        {words({"shift", "command"}), "Ctrl+Shift+D"},
        {words({"command", "control", "option", "shift"}), "Ctrl+Alt+Shift+Meta+D"},
        {words({"shift", "shift"}), "Shift+D"},
        {words({"hyper", "fn"}), "D"},
        {QStringList(), "D"},
    };
    for (const Case& c : cases)
        EXPECT_EQ((KeyboardShortcut{QStringLiteral("d"), c.modifiers}.displayString()), QString::fromUtf8(c.expected));
}

TEST(KeyboardShortcut, EqualityKeepsModifierOrder)
{
    const KeyboardShortcut a{QStringLiteral("d"), words({"shift", "command"})};
    const KeyboardShortcut b{QStringLiteral("d"), words({"command", "shift"})};
    // Equality compares the modifier lists as lists, so the same words in another order are
    // unequal. Yet both shortcuts match the same Ctrl+Shift+D press.
    EXPECT_NE(a, b);
    const QKeyEvent e = press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(a.matches(e));
    EXPECT_TRUE(b.matches(e));
}

TEST(KeyboardShortcut, JsonRoundTripAndStrictDecoding)
{
    const KeyboardShortcut s{QStringLiteral("k"), words({"option"})};
    EXPECT_EQ(s.toJson(), QByteArray(R"({"key":"k","modifiers":["option"]})"));
    EXPECT_EQ(KeyboardShortcut::fromJson(s.toJson()), s);

    // An unknown key in the JSON is ignored. Each bad input below lacks a key, has a wrong type,
    // is not an object or is empty, and decodes to no shortcut.
    EXPECT_EQ(KeyboardShortcut::fromJson(R"({"key":"k","modifiers":[],"extra":1})"),
              (KeyboardShortcut{QStringLiteral("k"), {}}));
    for (const char* bad : {R"({"key":"k"})", R"({"modifiers":[]})", R"({"key":1,"modifiers":[]})",
                            R"({"key":"k","modifiers":"shift"})", R"({"key":"k","modifiers":[1]})", "[]", ""})
        EXPECT_FALSE(KeyboardShortcut::fromJson(bad).has_value()) << bad;
}

TEST(KeyboardShortcut, MatchingRequiresExactlyTheModifiers)
{
    // The default hide-window shortcut matches Ctrl+Shift+D, as the first case shows. The keypad
    // flag is disregarded, but an extra Alt fails, as do a missing Shift, another key or the Shift
    // key itself.
    const KeyboardShortcut s = KeyboardShortcut::defaultHideWindow();
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool matches;
    } cases[] = {
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, true},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier, true},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, false},
        {Qt::Key_D, Qt::ControlModifier, false},
        {Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        const QKeyEvent e = press(c.key, c.modifiers);
        EXPECT_EQ(s.matches(e), c.matches) << c.key << " " << int(c.modifiers);
    }
    // Unknown words: only a press with none of the four modifiers matches.
    const KeyboardShortcut odd{QStringLiteral("x"), words({"hyper"})};
    QKeyEvent plain = press(Qt::Key_X, Qt::NoModifier);
    QKeyEvent withCtrl = press(Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(odd.matches(plain));
    EXPECT_FALSE(odd.matches(withCtrl));
}

TEST(KeyboardShortcut, RecorderNeedsAKeyAndAModifier)
{
    QKeyEvent noModifier = press(Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(KeyboardShortcut::recorded(noModifier));
    // A press of a modifier key alone records nothing, even with its modifier held. With all four
    // modifiers held, the words come out as command, shift, option, control, and the key is
    // lower-cased.
    QKeyEvent modifierOnly = press(Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(KeyboardShortcut::recorded(modifierOnly));
    QKeyEvent full = press(Qt::Key_A, Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(KeyboardShortcut::recorded(full),
              (KeyboardShortcut{QStringLiteral("a"), words({"command", "shift", "option", "control"})}));
}
}
