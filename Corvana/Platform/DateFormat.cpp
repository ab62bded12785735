/*
 * Formats dates through ICU in the system time zone and the locale's name. When ICU cannot open a
 * formatter or find a pattern, it falls back to Qt's short locale format. mediumDateShortTime uses
 * ICU's preset styles. fromSkeleton looks up the locale's best pattern for a skeleton, caches it
 * per locale and skeleton under a mutex, and formats with that pattern. Each call opens and closes
 * its own formatter.
 */
#include "DateFormat.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/ustring.h>

#include <QHash>
#include <QMutex>
#include <QTimeZone>
#include <optional>
#include <vector>

namespace DateFormat {

namespace {

// ICU takes dates as milliseconds since 1970 and the zone by its IANA name.
struct Zone {
    std::u16string id;
    // The system zone id is read each time a Zone is made, so each call uses the current zone.
    Zone() : id(QString::fromUtf8(QTimeZone::systemTimeZoneId()).toStdU16String()) {}
};

QString format(UDateFormat* formatter, const QDateTime& when)
{
    // The first attempt uses 128 units. On overflow, ICU reports the needed length, and the buffer
    // is resized to that length plus a terminator and the format is retried.
    std::vector<UChar> out(128);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = udat_format(formatter, UDate(when.toMSecsSinceEpoch()), out.data(), int32_t(out.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(size_t(length) + 1);
        status = U_ZERO_ERROR;
        length = udat_format(formatter, UDate(when.toMSecsSinceEpoch()), out.data(), int32_t(out.size()), nullptr, &status);
    }
    // Any remaining ICU failure yields an empty string, not the Qt fallback.
    if (U_FAILURE(status))
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(out.data()), length);
}

// QLocale::name() gives language and territory joined by an underscore, which ICU accepts as a
// locale id.
QByteArray localeName(const QLocale& locale) { return locale.name().toLatin1(); }

}

QString mediumDateShortTime(const QDateTime& when, const QLocale& locale)
{
    const Zone zone;
    UErrorCode status = U_ZERO_ERROR;
    // udat_open takes the time style first and then the date style, so this is a short time with a
    // medium date.
    UDateFormat* formatter = udat_open(UDAT_SHORT, UDAT_MEDIUM, localeName(locale).constData(),
                                       reinterpret_cast<const UChar*>(zone.id.data()), int32_t(zone.id.size()), nullptr, 0,
                                       &status);
    if (U_FAILURE(status))
        return QLocale(locale).toString(when.toLocalTime(), QLocale::ShortFormat);
    const QString text = format(formatter, when);
    udat_close(formatter);
    return text;
}

// The locale's best pattern for a skeleton; opening a pattern generator is costly, so each
// (locale, skeleton) is worked out once.
static std::optional<std::u16string> bestPattern(const QByteArray& name, const QString& skeleton)
{
    static QMutex mutex;
    static QHash<QString, std::u16string> patterns;
    // The key joins locale name and skeleton as given, for example "de_DE|yMMMd".
    const QString key = QString::fromLatin1(name) + QLatin1Char('|') + skeleton;
    QMutexLocker lock(&mutex);
    if (const auto it = patterns.constFind(key); it != patterns.constEnd())
        return *it;
    UErrorCode status = U_ZERO_ERROR;
    UDateTimePatternGenerator* generator = udatpg_open(name.constData(), &status);
    // Failures are not cached, so a later call tries again.
    if (U_FAILURE(status))
        return std::nullopt;
    // Spaces are stripped only for ICU, so "y MMM d" and "yMMMd" get separate cache entries
    // holding the same pattern.
    const std::u16string wanted = QString(skeleton).remove(QLatin1Char(' ')).toStdU16String();
    std::vector<UChar> pattern(128);
    const int32_t length = udatpg_getBestPattern(generator, reinterpret_cast<const UChar*>(wanted.data()),
                                                 int32_t(wanted.size()), pattern.data(), int32_t(pattern.size()), &status);
    // The generator is closed before the status check, so it is released on both paths.
    udatpg_close(generator);
    if (U_FAILURE(status))
        return std::nullopt;
    const std::u16string found(reinterpret_cast<const char16_t*>(pattern.data()), size_t(length));
    patterns.insert(key, found);
    return found;
}

QString fromSkeleton(const QDateTime& when, const QString& skeleton, const QLocale& locale)
{
    const QByteArray name = localeName(locale);
    const std::optional<std::u16string> pattern = bestPattern(name, skeleton);
    if (!pattern)
        return QLocale(locale).toString(when.toLocalTime(), QLocale::ShortFormat);
    UErrorCode status = U_ZERO_ERROR;
    const Zone zone;
    // UDAT_PATTERN for both styles makes ICU use the pattern passed in.
    UDateFormat* formatter = udat_open(UDAT_PATTERN, UDAT_PATTERN, name.constData(),
                                       reinterpret_cast<const UChar*>(zone.id.data()), int32_t(zone.id.size()),
                                       reinterpret_cast<const UChar*>(pattern->data()), int32_t(pattern->size()), &status);
    if (U_FAILURE(status))
        return QLocale(locale).toString(when.toLocalTime(), QLocale::ShortFormat);
    const QString text = format(formatter, when);
    // The formatter is closed after formatting on this path, while the fallback above returns
    // before anything was opened.
    udat_close(formatter);
    return text;
}

}
