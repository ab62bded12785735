#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class QKeyEvent;

// One key combination of the application, watched only while the application has focus.
// Modifier words: "command" (the Ctrl key here), "shift", "option" (Alt), "control" (Meta).
struct KeyboardShortcut {
    QString key;
    QStringList modifiers;

    bool operator==(const KeyboardShortcut&) const = default;

    // The hide-window default: command-shift-D.
    static KeyboardShortcut defaultHideWindow() { return {QStringLiteral("d"), {QStringLiteral("command"), QStringLiteral("shift")}}; }

    // The key names in a fixed order (Ctrl, Alt, Shift, Meta), then the key in upper case ("Ctrl+Shift+D").
    QString displayString() const;

    // Compact JSON {"key":…,"modifiers":[…]}; decoding needs both keys with their JSON types.
    QByteArray toJson() const;
    static std::optional<KeyboardShortcut> fromJson(const QByteArray& json);

    // True when the key press has exactly this shortcut's modifiers (caps lock and keypad
    // ignored) and the same key, compared in lower case.
    bool matches(const QKeyEvent& event) const;

    // What the shortcut recorder makes of a key press: nothing without a key or without a modifier.
    static std::optional<KeyboardShortcut> recorded(const QKeyEvent& event);

    // The characters of the pressed key without modifiers, in lower case ("" when it has none).
    static QString keyCharacters(const QKeyEvent& event);
};
