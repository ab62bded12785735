#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// How a saved version is named on screen: its notes when they hold more than white space,
// otherwise its creation time in the user's locale.
namespace VersionLabel {
// Notes as stored (untrimmed) when they hold more than white space and line breaks; else the
// creation date in the locale's medium date and short time ("Dec 13, 2026, 2:05 PM").
QString displayName(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale = QLocale());
// The caption of a small card: the notes as displayName gives them, else the creation date and
// the time on two lines ("Dec 13, 2026\n2:05 PM"), so a narrow card shows both whole.
QString cardCaption(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale = QLocale());
// The same with the month and day only ("Dec 13"), for the small cards of the menu-bar popover.
QString shortDisplayName(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale = QLocale());
// A card's time line: abbreviated month, day, hour and minute, no year ("Dec 13, 2:05 PM").
QString cardTime(const QDateTime& createdAt, const QLocale& locale = QLocale());
// The upload sheet's version picker: the notes when present and not empty (not trimmed), else the
// creation date as displayName gives it.
QString pickerLabel(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale = QLocale());
// True when the notes name the version (more than white space).
bool hasName(const std::optional<QString>& notes);
}
