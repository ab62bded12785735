#pragma once
// The screen-saver state file "screensaver_state.json": written by the desktop engine, read by the
// screen-saver module. Header-only on purpose: the module includes it without linking the
// application, so both sides share this one definition of the format.
//
// On disk: one compact UTF-8 JSON object
//   {"displays":{"<display id>":{"videoURL":"/path/clip.mp4","overlayHTML":"<b>hi</b>","updatedAt":787000000.5}}}
// - "videoURL" is a plain file-system path (no scheme, no percent-encoding), required;
// - "overlayHTML" is optional: absent or null means no overlay, "" is kept as "";
// - "updatedAt" is required: seconds (with fraction) since 2001-01-01 00:00:00 UTC, as a number;
// - members with other names are ignored; the order of the displays means nothing.
// Reading is all-or-nothing: one bad entry rejects the whole file.
#include "Platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QTimeZone>
#include <cmath>
#include <optional>

namespace ScreensaverStateFormat {
// The file's name inside the support folder and inside the module's resources.
inline QString fileName() { return QStringLiteral("screensaver_state.json"); }
inline const QString errorDomain() { return QStringLiteral("ScreensaverState"); }
// A state file names one video per display: anything larger is not one and is not read.
inline constexpr qint64 maximumFileSize = 1024 * 1024;

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
inline constexpr qint64 referenceDateUnixSeconds = 978307200;

inline double secondsSinceReferenceDate(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - referenceDateUnixSeconds * 1000) / 1000.0;
}

// Times the file may hold: finite and within ±10^13 seconds (some 300,000 years) of the reference
// date, so that the conversion to milliseconds always fits in 64 bits.
inline bool isReadableReferenceSeconds(double seconds) { return std::isfinite(seconds) && std::fabs(seconds) <= 1e13; }

inline QDateTime dateFromReferenceSeconds(double seconds)
{
    const double ms = std::round(seconds * 1000.0) + double(referenceDateUnixSeconds) * 1000.0;
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc());
}
}

// One display's entry.
struct ScreensaverStateEntry {
    QString videoURL; // a file-system path, in spite of the name
    std::optional<QString> overlayHTML;
    QDateTime updatedAt; // UTC

    bool operator==(const ScreensaverStateEntry& o) const
    {
        return videoURL == o.videoURL && overlayHTML == o.overlayHTML
            && updatedAt.toMSecsSinceEpoch() == o.updatedAt.toMSecsSinceEpoch();
    }

    QJsonObject toJsonObject() const
    {
        QJsonObject object;
        object.insert(QStringLiteral("videoURL"), videoURL);
        if (overlayHTML)
            object.insert(QStringLiteral("overlayHTML"), *overlayHTML);
        object.insert(QStringLiteral("updatedAt"), ScreensaverStateFormat::secondsSinceReferenceDate(updatedAt));
        return object;
    }

    // Strict on the required members and their types, lenient on everything else.
    static Result<ScreensaverStateEntry> fromJsonObject(const QJsonObject& object)
    {
        auto fail = [](const QString& text) {
            return Error{ScreensaverStateFormat::errorDomain(), 2, text};
        };
        ScreensaverStateEntry entry;
        const QJsonValue video = object.value(QStringLiteral("videoURL"));
        if (!video.isString())
            return fail(video.isUndefined() ? QStringLiteral("videoURL is missing")
                                            : QStringLiteral("videoURL is not a string"));
        entry.videoURL = video.toString();

        const QJsonValue overlay = object.value(QStringLiteral("overlayHTML"));
        if (overlay.isString())
            entry.overlayHTML = overlay.toString();
        else if (!overlay.isUndefined() && !overlay.isNull())
            return fail(QStringLiteral("overlayHTML is not a string"));

        const QJsonValue updated = object.value(QStringLiteral("updatedAt"));
        if (!updated.isDouble())
            return fail(updated.isUndefined() ? QStringLiteral("updatedAt is missing")
                                              : QStringLiteral("updatedAt is not a number"));
        if (!ScreensaverStateFormat::isReadableReferenceSeconds(updated.toDouble()))
            return fail(QStringLiteral("updatedAt is out of range"));
        entry.updatedAt = ScreensaverStateFormat::dateFromReferenceSeconds(updated.toDouble());
        return entry;
    }
};

// The whole file: display id → entry.
struct ScreensaverState {
    QMap<QString, ScreensaverStateEntry> displays;

    bool operator==(const ScreensaverState&) const = default;

    // The compact JSON bytes as they go to disk.
    QByteArray toJson() const
    {
        QJsonObject map;
        for (auto it = displays.cbegin(); it != displays.cend(); ++it)
            map.insert(it.key(), it.value().toJsonObject());
        QJsonObject root;
        root.insert(QStringLiteral("displays"), map);
        return QJsonDocument(root).toJson(QJsonDocument::Compact);
    }

    // The file's content, or why it was rejected as a whole.
    static Result<ScreensaverState> fromJson(const QByteArray& data)
    {
        auto fail = [](int code, const QString& text) {
            return Error{ScreensaverStateFormat::errorDomain(), code, text};
        };
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return fail(1, QStringLiteral("not JSON: ") + parseError.errorString());
        if (!document.isObject())
            return fail(1, QStringLiteral("not a JSON object"));
        const QJsonValue displays = document.object().value(QStringLiteral("displays"));
        if (!displays.isObject())
            return fail(2, displays.isUndefined() ? QStringLiteral("displays is missing")
                                                  : QStringLiteral("displays is not an object"));
        ScreensaverState state;
        const QJsonObject map = displays.toObject();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!it.value().isObject())
                return fail(2, QStringLiteral("entry %1 is not an object").arg(it.key()));
            Result<ScreensaverStateEntry> entry = ScreensaverStateEntry::fromJsonObject(it.value().toObject());
            if (!entry)
                return Error{entry.error().domain, entry.error().code,
                             QStringLiteral("entry %1: %2").arg(it.key(), entry.error().description)};
            state.displays.insert(it.key(), std::move(entry).value());
        }
        return state;
    }
};
