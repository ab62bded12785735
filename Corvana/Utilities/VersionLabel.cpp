/*
 * Turns a saved version's optional notes and creation time into on-screen labels. Each function
 * returns the notes when they pass its test, or else a date formatted for the locale through
 * DateFormat or QLocale. hasName is the shared test in every function except pickerLabel, which
 * uses a looser one.
 */
#include "Utilities/VersionLabel.h"

#include "Platform/DateFormat.h"

namespace VersionLabel {

// Trimming happens only for the test. A note of spaces or line breaks counts as no name, but
// callers return the untrimmed text.
bool hasName(const std::optional<QString>& notes) { return notes && !notes->trimmed().isEmpty(); }

QString displayName(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale)
{
    return hasName(notes) ? *notes : DateFormat::mediumDateShortTime(createdAt, locale);
}

QString cardCaption(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale)
{
    if (hasName(notes))
        return *notes;
    // The two skeletons are joined by a line break, so the date and the time fall on separate
    // lines.
    return DateFormat::fromSkeleton(createdAt, QStringLiteral("yMMMd"), locale) + QLatin1Char('\n')
        + DateFormat::fromSkeleton(createdAt, QStringLiteral("jm"), locale);
}

QString shortDisplayName(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale)
{
    // The time is converted to local time before the date is taken, so the day shown is the day on
    // the user's clock.
    return hasName(notes) ? *notes : locale.toString(createdAt.toLocalTime().date(), QStringLiteral("MMM d"));
}

QString pickerLabel(const std::optional<QString>& notes, const QDateTime& createdAt, const QLocale& locale)
{
    // This tests isEmpty without trimming. Notes of only spaces are returned as they are, where
    // displayName would show the date instead.
    return notes && !notes->isEmpty() ? *notes : DateFormat::mediumDateShortTime(createdAt, locale);
}

QString cardTime(const QDateTime& createdAt, const QLocale& locale)
{
    return DateFormat::fromSkeleton(createdAt, QStringLiteral("MMMd jm"), locale);
}

}
