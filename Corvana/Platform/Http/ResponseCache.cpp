/*
 * Applies HTTP caching rules to entries of a QAbstractNetworkCache. storeAnswer() turns a Response
 * into QNetworkCacheMetaData with merged headers, an expiry date and the status, then writes the
 * body through the cache's prepare and insert. isFresh() decides from such metadata whether a
 * stored answer may be used without asking the server. Both read Cache-Control through
 * directives() and dates through httpDate().
 */
#include "ResponseCache.h"

#include <QAbstractNetworkCache>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QNetworkRequest>

#include <algorithm>

namespace Http {

namespace {
// "no-cache, max-age=60" → {"no-cache": "", "max-age": "60"}
QHash<QByteArray, QByteArray> directives(const QByteArray& cacheControl)
{
    // A repeated directive keeps its last value; a quoted value loses its quotes, so max-age="60"
    // gives 60.
    QHash<QByteArray, QByteArray> out;
    for (const QByteArray& item : cacheControl.split(',')) {
        const qsizetype eq = item.indexOf('=');
        const QByteArray name = (eq < 0 ? item : item.left(eq)).trimmed().toLower();
        QByteArray value = eq < 0 ? QByteArray() : item.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        if (!name.isEmpty())
            out.insert(name, value);
    }
    return out;
}

// The three forms of an HTTP date, all in GMT.
QDateTime httpDate(const QByteArray& text)
{
    // simplified() folds runs of whitespace, so the single-space formats still match.
    const QString s = QString::fromLatin1(text).simplified();
    if (s.isEmpty())
        return {};
    // The C locale makes English day and month names parse whatever the user's locale.
    const QLocale c = QLocale::c();
    for (const QString& format : {QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"), QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'")}) {
        QDateTime date = c.toDateTime(s, format);
        if (date.isValid()) {
            // 'GMT' is matched as literal text, so the time must be marked UTC instead of local.
            date.setTimeSpec(Qt::UTC);
            return date;
        }
    }
    return QDateTime::fromString(s, Qt::RFC2822Date).toUTC(); // also reads the asctime form
}

// First header matching case-insensitively; empty when absent.
QByteArray headerOf(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name)
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}
}

bool isFresh(const QNetworkCacheMetaData& entry)
{
    // An entry marked not to be saved to disk is never fresh.
    if (!entry.isValid() || !entry.saveToDisk())
        return false;
    const auto headers = entry.rawHeaders();
    const auto control = directives(headerOf(headers, "Cache-Control"));
    if (control.contains("must-revalidate") || control.contains("no-cache"))
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An explicit expiry decides alone; expiring this very second still counts as fresh.
    if (entry.expirationDate().isValid())
        return now.secsTo(entry.expirationDate()) >= 0;
    const QDateTime date = httpDate(headerOf(headers, "Date"));
    const qint64 dateValue = date.isValid() ? date.toSecsSinceEpoch() : 0;
    // The larger of the time since Date and the Age header: Date 100 s ago with Age 30 gives 100.
    const qint64 age = std::max(std::max<qint64>(0, now.toSecsSinceEpoch() - dateValue), headerOf(headers, "Age").toLongLong());
    // A tenth of the time from the last change to Date: changed 10 days before gives one day;
    // without Date the lifetime is 0 and the entry is never fresh.
    const qint64 lifetime = entry.lastModified().isValid() && date.isValid() ? entry.lastModified().secsTo(date) / 10 : 0;
    return lifetime > age;
}

void storeAnswer(QAbstractNetworkCache& cache, const QUrl& url, const Response& answer, const QByteArray& bodyAsSent)
{
    QNetworkCacheMetaData entry;
    entry.setUrl(url);
    QNetworkCacheMetaData::RawHeaderList headers;
    for (const auto& [name, value] : answer.headers) {
        const QByteArray lower = name.toLower();
        static const QList<QByteArray> skipped = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
                                                  "te", "trailers", "transfer-encoding", "upgrade", "set-cookie"};
        // Hop-by-hop headers and cookies are dropped, as are warnings whose code starts with 1.
        if (skipped.contains(lower) || (lower == "warning" && value.trimmed().startsWith('1')))
            continue;
        // Repeated names merge: "Vary: a" then "Vary: b" become "Vary: a, b".
        const auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first.toLower() == lower; });
        if (same != headers.end())
            same->second += ", " + value; // one line per name, as Qt Network keeps them
        else
            headers.append({name, value});
    }
    entry.setRawHeaders(headers);
    const auto control = directives(answer.header("Cache-Control"));
    // max-age wins over Expires and counts from the moment of storing; a value that is not a
    // number gives 0, expiring at once.
    if (const QByteArray maxAge = control.value("max-age"); !maxAge.isEmpty())
        entry.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(maxAge.toInt()));
    else if (const QDateTime expires = httpDate(answer.header("Expires")); expires.isValid())
        entry.setExpirationDate(expires);
    if (const QDateTime modified = httpDate(answer.header("Last-Modified")); modified.isValid())
        entry.setLastModified(modified);
    entry.setSaveToDisk(!control.contains("no-store"));
    entry.setAttributes({{QNetworkRequest::HttpStatusCodeAttribute, answer.status}});
    // A no-store answer builds its metadata but writes nothing.
    if (!entry.saveToDisk())
        return;
    // When prepare() gives no device, nothing is stored.
    if (QIODevice* device = cache.prepare(entry)) {
        device->write(bodyAsSent);
        cache.insert(device);
    }
}

}
