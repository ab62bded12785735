/*
 * Turns key presses into shortcut records and compares presses with stored ones: recorded builds a
 * shortcut from a press, matches tests a press against a shortcut, and both reduce the pressed key
 * through keyCharacters. Modifier words map to Qt flags in flagFor, so "command" is Ctrl and
 * "control" is Meta. Shortcuts are stored as compact JSON.
 */
#include "KeyboardShortcut.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>

namespace {
// Only these four flags take part in matching; keypad and other flags in an event are masked away.
constexpr Qt::KeyboardModifiers relevantModifiers =
    Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier;

// An unknown word adds no flag, so a shortcut holding one matches as if the word were absent.
Qt::KeyboardModifiers flagFor(const QString& word)
{
    if (word == QLatin1String("command"))
        return Qt::ControlModifier;
    if (word == QLatin1String("shift"))
        return Qt::ShiftModifier;
    if (word == QLatin1String("option"))
        return Qt::AltModifier;
    if (word == QLatin1String("control"))
        return Qt::MetaModifier;
    return Qt::NoModifier;
}
}

QString KeyboardShortcut::displayString() const
{
    // Written with the names on a PC keyboard, in Qt's own order ("Ctrl+Shift+D"): "command" is the
    // Ctrl key here, "control" the Meta (Super) key, "option" Alt.
    QStringList parts;
    // The order is fixed whatever the stored order, so modifiers ["shift","command"] with key "d"
    // still show "Ctrl+Shift+D".
    if (modifiers.contains(QLatin1String("command")))
        parts << QStringLiteral("Ctrl");
    if (modifiers.contains(QLatin1String("option")))
        parts << QStringLiteral("Alt");
    if (modifiers.contains(QLatin1String("shift")))
        parts << QStringLiteral("Shift");
    if (modifiers.contains(QLatin1String("control")))
        parts << QStringLiteral("Meta");
    parts << key.toUpper();
    return parts.join(QLatin1Char('+'));
}

QByteArray KeyboardShortcut::toJson() const
{
    QJsonObject o;
    o[QStringLiteral("key")] = key;
    o[QStringLiteral("modifiers")] = QJsonArray::fromStringList(modifiers);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Malformed JSON, a non-object root, a non-string key, a non-array modifiers or any non-string
// modifier gives nothing; the words themselves are not checked.
std::optional<KeyboardShortcut> KeyboardShortcut::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue k = o.value(QStringLiteral("key"));
    const QJsonValue m = o.value(QStringLiteral("modifiers"));
    if (!k.isString() || !m.isArray())
        return std::nullopt;
    KeyboardShortcut s;
    s.key = k.toString();
    for (const QJsonValue& v : m.toArray()) {
        if (!v.isString())
            return std::nullopt;
        s.modifiers.append(v.toString());
    }
    return s;
}

// Letters and digits come from the key code, so Shift does not change them: Shift+A gives "a".
QString KeyboardShortcut::keyCharacters(const QKeyEvent& event)
{
    const int k = event.key();
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return QString(QChar('a' + (k - Qt::Key_A)));
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return QString(QChar('0' + (k - Qt::Key_0)));
    // Zero, unknown keys and modifier keys (Shift through ScrollLock in Qt's codes) have no
    // characters, so pressing only a modifier yields nothing.
    if (k == 0 || k == Qt::Key_unknown || (k >= Qt::Key_Shift && k <= Qt::Key_ScrollLock))
        return {};
    // Other printable ASCII codes are their own character; anything else uses Qt's portable key
    // name in lower case, such as "f5".
    if (k >= 0x20 && k < 0x7f)
        return QString(QChar(k)).toLower();
    return QKeySequence(k).toString(QKeySequence::PortableText).toLower();
}

bool KeyboardShortcut::matches(const QKeyEvent& event) const
{
    Qt::KeyboardModifiers expected;
    for (const QString& word : modifiers)
        expected |= flagFor(word);
    // The modifier set must be equal, not merely included: Ctrl+Shift+D does not match a Ctrl+D
    // shortcut.
    if ((event.modifiers() & relevantModifiers) != expected)
        return false;
    const QString chars = keyCharacters(event);
    if (chars.isEmpty())
        return false;
    // The stored key is lowered too, so "D" still matches.
    return chars == key.toLower();
}

std::optional<KeyboardShortcut> KeyboardShortcut::recorded(const QKeyEvent& event)
{
    const QString chars = keyCharacters(event);
    if (chars.isEmpty())
        return std::nullopt;
    const Qt::KeyboardModifiers m = event.modifiers();
    QStringList words;
    // Words are added in this order, so a Ctrl+Shift press records ["command","shift"], as
    // defaultHideWindow does.
    if (m & Qt::ControlModifier)
        words << QStringLiteral("command");
    if (m & Qt::ShiftModifier)
        words << QStringLiteral("shift");
    if (m & Qt::AltModifier)
        words << QStringLiteral("option");
    if (m & Qt::MetaModifier)
        words << QStringLiteral("control");
    // A bare key press without any modifier is refused.
    if (words.isEmpty())
        return std::nullopt;
    return KeyboardShortcut{chars, words};
}
