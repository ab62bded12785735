#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates and times in a locale's own words, through ICU (CLDR data), in the local time zone.
namespace DateFormat {
// The locale's medium date style and short time style ("Dec 13, 2026, 2:05 PM" in en_US).
QString mediumDateShortTime(const QDateTime& when, const QLocale& locale = QLocale());
// The locale's best pattern for a skeleton of CLDR fields ("MMMd jm" → "Dec 13, 2:05 PM").
QString fromSkeleton(const QDateTime& when, const QString& skeleton, const QLocale& locale = QLocale());
}
