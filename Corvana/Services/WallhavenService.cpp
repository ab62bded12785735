/*
 * Searches the Wallhaven API and turns its JSON into ScrapedWallpaper records. searchWallpapers
 * builds the query URL from baseURL (the default, or WALLHAVEN_API_BASE as read by shared()) and
 * sends it through one lazily created HTTP session with a 32 MiB body limit. It reports through a
 * completion callback: an error for a bad URL, a transport failure, a non-HTTP reply, a non-200
 * status or an undecodable body, else the converted list. ScrapedWallpaper also converts to and
 * from its own JSON form. The display helpers measure screens in device pixels and derive
 * resolution and ratio filters for the search.
 */
#include "WallhavenService.h"

#include "Platform/Http/HttpSession.h"
#include "Platform/Http/JsonDecode.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {
Http::Session& searchSession()
{
    // The session is created on the first call and parented to the application object, so it is
    // deleted along with it.
    static Http::Session* session = [] {
        Http::Session::Configuration config;
        // 32 << 20 is 33,554,432 bytes, 32 MiB.
        config.maxBodyBytes = 32 << 20;
        // Each search brings the rule of its service's address (which may change between
        // searches); a request without one reaches no address of this machine or its network.
        config.localAddressAllowed = [](const QUrl&) { return false; };
        return new Http::Session(config, QCoreApplication::instance());
    }();
    return *session;
}

// toPercentEncoding leaves only unreserved characters, so a comma, ampersand or equals sign inside
// a value is escaped and cannot split the query.
QByteArray encodeComponent(const QString& text) { return QUrl::toPercentEncoding(text); }

// Each run of letters and digits starts upper case and continues lower case: "people-ANIME"
// becomes "People-Anime".
QString capitalizedWords(const QString& text)
{
    QString out = text;
    bool wordStart = true;
    for (QChar& c : out) {
        if (c.isLetterOrNumber()) {
            c = wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

QString sizeText(qint64 w, qint64 h) { return QStringLiteral("%1x%2").arg(w).arg(h); }

WallhavenService::WallpaperData decodeItem(const QJsonObject& o)
{
    using namespace JsonDecode;
    WallhavenService::WallpaperData d;
    // Failures of the require and as helpers propagate out of this function; decodeSearchResponse
    // catches JsonDecode::Failure, so one bad item fails the whole response.
    d.id = requireString(o, QStringLiteral("id"));
    d.url = requireString(o, QStringLiteral("url"));
    d.shortUrl = requireString(o, QStringLiteral("short_url"));
    d.views = requireInt(o, QStringLiteral("views"));
    d.favorites = requireInt(o, QStringLiteral("favorites"));
    d.source = requireString(o, QStringLiteral("source"));
    d.purity = requireString(o, QStringLiteral("purity"));
    d.category = requireString(o, QStringLiteral("category"));
    d.dimensionX = requireInt(o, QStringLiteral("dimension_x"));
    d.dimensionY = requireInt(o, QStringLiteral("dimension_y"));
    d.resolution = requireString(o, QStringLiteral("resolution"));
    d.ratio = requireString(o, QStringLiteral("ratio"));
    d.fileSize = requireInt(o, QStringLiteral("file_size"));
    d.fileType = requireString(o, QStringLiteral("file_type"));
    d.createdAt = requireString(o, QStringLiteral("created_at"));
    d.colors = requireStringList(o, QStringLiteral("colors"));
    d.path = requireString(o, QStringLiteral("path"));
    const QJsonObject thumbs = requireObject(o, QStringLiteral("thumbs"));
    d.thumbs = {requireString(thumbs, QStringLiteral("large")), requireString(thumbs, QStringLiteral("original")),
                requireString(thumbs, QStringLiteral("small"))};
    // Tags are read only when the key is present, and only their alias is optional; without the
    // key, d.tags stays empty and ScrapedWallpaper::from uses category and purity instead.
    if (const auto tags = present(o, QStringLiteral("tags"))) {
        QList<WallhavenService::Tag> list;
        for (const QJsonValue& v : asArray(*tags)) {
            const QJsonObject t = asObject(v);
            list.append({requireInt(t, QStringLiteral("id")), requireString(t, QStringLiteral("name")),
                         optionalString(t, QStringLiteral("alias")), requireInt(t, QStringLiteral("category_id")),
                         requireString(t, QStringLiteral("category")), requireString(t, QStringLiteral("purity")),
                         requireString(t, QStringLiteral("created_at"))});
        }
        d.tags = list;
    }
    return d;
}
}

Error WallhavenService::makeError(WallhavenError kind, int status, const QString& text)
{
    QString description;
    // The status is used only for httpError and the text only for apiError; the kind becomes the
    // error code in ErrorDomain.
    switch (kind) {
    case httpError: description = QStringLiteral("HTTP error: %1").arg(status); break;
    case apiError: description = QStringLiteral("API error: ") + text; break;
    case invalidURL: description = QStringLiteral("Invalid URL provided"); break;
    case invalidResponse: description = QStringLiteral("Invalid response from Wallhaven API"); break;
    case noData: description = QStringLiteral("No data received"); break;
    case decodingError: description = QStringLiteral("Failed to decode response"); break;
    }
    return Error{ErrorDomain, int(kind), description};
}

const WallhavenService& WallhavenService::shared()
{
    // There is one instance, but its baseURL is rewritten on every call, so a changed environment
    // variable applies from the next call for every holder of the reference.
    static WallhavenService instance;
    // "WALLHAVEN_API_BASE" replaces the address when it holds an http(s) URL, read on each use.
    const QString value = qEnvironmentVariable("WALLHAVEN_API_BASE");
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool usable = !value.isEmpty() && url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    instance.baseURL = usable ? value : defaultBaseURL;
    return instance;
}

WallhavenService::WallhavenService(QString base) : baseURL(std::move(base)) {}

std::function<bool(const QUrl& hop)> WallhavenService::localAddressRule() const
{
    const QString host = QUrl(baseURL).host();
    // The host and its locality are captured when the rule is made. If the base's host counts as
    // local, every hop is allowed local addresses; otherwise only hops to that same host name
    // (compared case-insensitively) are.
    return [host, here = Http::isLocalHost(host)](const QUrl& hop) {
        return here || hop.host().compare(host, Qt::CaseInsensitive) == 0;
    };
}

std::optional<QUrl> WallhavenService::searchURL(const std::optional<QString>& query, const QString& categories,
                                                const QString& purity, const QString& sorting, const QString& order,
                                                const std::optional<QString>& atleast,
                                                const std::optional<QStringList>& resolutions,
                                                const std::optional<QStringList>& ratios, int page) const
{
    QUrl url(baseURL + QStringLiteral("/search"), QUrl::StrictMode);
    // Returns none when baseURL plus "/search" does not parse strictly or its scheme is not
    // allowed.
    if (!url.isValid() || !Http::isAllowedScheme(url))
        return std::nullopt;
    QList<QByteArray> items;
    // Values are percent-encoded before they are joined, and setQuery keeps the encoded text as it
    // stands.
    auto add = [&](const char* name, const QByteArray& encodedValue) { items.append(QByteArray(name) + '=' + encodedValue); };
    // Each entry is encoded alone and joined with a literal comma, so {"1920x1080", "2560x1440"}
    // gives resolutions=1920x1080,2560x1440, while a comma inside an entry stays escaped.
    auto joined = [](const QStringList& list) {
        QList<QByteArray> parts;
        for (const QString& entry : list)
            parts.append(encodeComponent(entry));
        return parts.join(',');
    };
    add("categories", encodeComponent(categories));
    add("purity", encodeComponent(purity));
    add("sorting", encodeComponent(sorting));
    add("order", encodeComponent(order));
    add("page", QByteArray::number(page));
    // atleast is sent whenever it is present; resolutions and ratios only when non-empty, and q
    // only for a non-empty query.
    if (atleast)
        add("atleast", encodeComponent(*atleast));
    if (resolutions && !resolutions->isEmpty())
        add("resolutions", joined(*resolutions));
    if (ratios && !ratios->isEmpty())
        add("ratios", joined(*ratios));
    if (query && !query->isEmpty())
        add("q", encodeComponent(*query));
    // fromLatin1 is enough because the joined query holds only ASCII after percent-encoding.
    url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

void WallhavenService::searchWallpapers(const std::optional<QString>& query, const QString& categories,
                                        const QString& purity, const QString& sorting, const QString& order,
                                        const std::optional<QString>& atleast, const std::optional<QStringList>& resolutions,
                                        const std::optional<QStringList>& ratios, int page,
                                        std::function<void(Result<QList<ScrapedWallpaper>>)> completion) const
{
    logger.info("Searching wallpapers with query: %s", query ? *query : QStringLiteral("none"));
    const auto url = searchURL(query, categories, purity, sorting, order, atleast, resolutions, ratios, page);
    if (!url) {
        logger.error("Failed to construct URL");
        // The URL failure is delivered through a queued call on the session object, so the
        // completion never runs inside searchWallpapers itself, just as with a sent request.
        QMetaObject::invokeMethod(
            &searchSession(), [completion] { completion(makeError(invalidURL)); }, Qt::QueuedConnection);
        return;
    }
    logger.info("Making request to: %s", url->toString(QUrl::FullyEncoded));
    Http::Request request;
    request.url = *url;
    request.localAddressAllowed = localAddressRule(); // the answer's redirects are checked too
    // The callback captures a copy of the logger and no pointer to this object.
    const Logger log = logger;
    searchSession().send(request, [log, completion = std::move(completion)](Result<Http::Response> result) {
        if (!result.ok())
            return completion(result.error());
        const Http::Response& response = result.value();
        if (!response.isHTTP()) {
            log.error("Invalid response type");
            return completion(makeError(invalidResponse));
        }
        log.info("Response status: %ld", response.status);
        // Only 200 counts as success; a 429, for example, becomes httpError carrying 429.
        if (response.status != 200) {
            log.error("HTTP error: %ld", response.status);
            return completion(makeError(httpError, response.status));
        }
        auto decoded = decodeSearchResponse(response.body);
        if (!decoded.ok()) {
            log.error("Decoding error: %s", decoded.error().description);
            // The decoding detail goes only to the log; the caller receives the generic
            // decodingError.
            return completion(makeError(decodingError));
        }
        log.info("Successfully decoded %ld wallpapers", decoded->data.size());
        QList<ScrapedWallpaper> out;
        out.reserve(decoded->data.size());
        for (const WallpaperData& item : decoded->data)
            out.append(ScrapedWallpaper::from(item));
        completion(out);
    });
}

Result<WallhavenService::SearchResponse> WallhavenService::decodeSearchResponse(const QByteArray& body)
{
    const auto root = JsonDecode::parse(body);
    // A body that does not parse, or whose root is not an object, fails without detail; below,
    // data and meta are required, while query and seed are optional.
    if (!root || !root->isObject())
        return JsonDecode::decodingError();
    try {
        using namespace JsonDecode;
        const QJsonObject o = root->toObject();
        SearchResponse response;
        for (const QJsonValue& item : requireArray(o, QStringLiteral("data")))
            response.data.append(decodeItem(asObject(item)));
        const QJsonObject meta = requireObject(o, QStringLiteral("meta"));
        response.meta.currentPage = requireInt(meta, QStringLiteral("current_page"));
        response.meta.lastPage = requireInt(meta, QStringLiteral("last_page"));
        response.meta.perPage = requireInt(meta, QStringLiteral("per_page"));
        response.meta.total = requireInt(meta, QStringLiteral("total"));
        response.meta.query = optionalString(meta, QStringLiteral("query"));
        response.meta.seed = optionalString(meta, QStringLiteral("seed"));
        return response;
    } catch (const JsonDecode::Failure& f) {
        return JsonDecode::decodingError(f);
    }
}

QString WallhavenService::summaryLine(const WallpaperData& d)
{
    // For resolution "1920x1080", category "anime", 12 favorites and 340 views this gives
    // "1920x1080 • Anime • ❤️12 • 👁️340".
    return d.resolution + QString::fromUtf8(" • ") + capitalizedWords(d.category) + QString::fromUtf8(" • ❤️")
        + QString::number(d.favorites) + QString::fromUtf8(" • 👁️") + QString::number(d.views);
}

WallhavenService::ScrapedWallpaper WallhavenService::ScrapedWallpaper::from(const WallpaperData& d)
{
    ScrapedWallpaper s;
    s.imageUrl = d.path;
    s.previewLargeUrl = d.thumbs.large;
    s.previewSmallUrl = d.thumbs.small;
    s.title = QStringLiteral("#w") + d.id;
    s.description = summaryLine(d);
    // A present tag list is used even when empty; only a missing one falls back to category and
    // purity.
    if (d.tags) {
        QStringList names;
        for (const Tag& t : *d.tags)
            names.append(t.name);
        s.tags = names;
    } else {
        s.tags = QStringList{d.category, d.purity};
    }
    s.resolution = d.resolution;
    s.dimensionX = d.dimensionX;
    s.dimensionY = d.dimensionY;
    s.ratio = d.ratio;
    s.fileSize = d.fileSize;
    s.fileType = d.fileType;
    s.views = d.views;
    s.colors = d.colors;
    s.category = d.category;
    s.purity = d.purity;
    s.url = d.url;
    s.shortUrl = d.shortUrl;
    s.createdAt = d.createdAt;
    return s;
}

QByteArray WallhavenService::ScrapedWallpaper::toJson() const
{
    QJsonObject o{{QStringLiteral("image_url"), imageUrl}};
    // put writes only engaged optionals, so absent fields are left out of the object, while
    // image_url is always written.
    auto put = [&](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), QJsonValue::fromVariant(QVariant::fromValue(*value)));
    };
    put("preview_large_url", previewLargeUrl);
    put("preview_small_url", previewSmallUrl);
    put("title", title);
    put("description", description);
    if (tags)
        o.insert(QStringLiteral("tags"), QJsonArray::fromStringList(*tags));
    put("resolution", resolution);
    put("dimensionX", dimensionX);
    put("dimensionY", dimensionY);
    put("ratio", ratio);
    put("fileSize", fileSize);
    put("fileType", fileType);
    put("views", views);
    if (colors)
        o.insert(QStringLiteral("colors"), QJsonArray::fromStringList(*colors));
    put("category", category);
    put("purity", purity);
    put("url", url);
    put("shortUrl", shortUrl);
    put("createdAt", createdAt);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<WallhavenService::ScrapedWallpaper> WallhavenService::ScrapedWallpaper::fromJson(const QByteArray& json)
{
    const auto root = JsonDecode::parse(json);
    if (!root || !root->isObject())
        return std::nullopt;
    try {
        using namespace JsonDecode;
        const QJsonObject o = root->toObject();
        ScrapedWallpaper s;
        // Only image_url is required; a parse failure, a non-object root or any decode failure
        // gives none.
        s.imageUrl = requireString(o, QStringLiteral("image_url"));
        s.previewLargeUrl = optionalString(o, QStringLiteral("preview_large_url"));
        s.previewSmallUrl = optionalString(o, QStringLiteral("preview_small_url"));
        s.title = optionalString(o, QStringLiteral("title"));
        s.description = optionalString(o, QStringLiteral("description"));
        s.tags = optionalStringList(o, QStringLiteral("tags"));
        s.resolution = optionalString(o, QStringLiteral("resolution"));
        s.dimensionX = optionalInt(o, QStringLiteral("dimensionX"));
        s.dimensionY = optionalInt(o, QStringLiteral("dimensionY"));
        s.ratio = optionalString(o, QStringLiteral("ratio"));
        s.fileSize = optionalInt(o, QStringLiteral("fileSize"));
        s.fileType = optionalString(o, QStringLiteral("fileType"));
        s.views = optionalInt(o, QStringLiteral("views"));
        s.colors = optionalStringList(o, QStringLiteral("colors"));
        s.category = optionalString(o, QStringLiteral("category"));
        s.purity = optionalString(o, QStringLiteral("purity"));
        s.url = optionalString(o, QStringLiteral("url"));
        s.shortUrl = optionalString(o, QStringLiteral("shortUrl"));
        s.createdAt = optionalString(o, QStringLiteral("createdAt"));
        return s;
    } catch (const JsonDecode::Failure&) {
        return std::nullopt;
    }
}

namespace {
struct PixelSize {
    qint64 w = 0, h = 0;
};
PixelSize pixelSize(const WallhavenService::ScreenGeometry& s)
{
    // Logical size times the device pixel ratio, rounded: 1440 x 900 at 2.0 gives 2880 x 1800, and
    // 1280 x 720 at 1.5 gives 1920 x 1080.
    return {qint64(std::round(s.width * s.scale)), qint64(std::round(s.height * s.scale))};
}

WallhavenService::ScreenGeometry geometryOf(const QScreen* screen)
{
    const QSize size = screen->geometry().size();
    return {double(size.width()), double(size.height()), screen->devicePixelRatio()};
}

// The platform's screens; none without a GUI application or off its thread.
std::pair<QList<WallhavenService::ScreenGeometry>, std::optional<WallhavenService::ScreenGeometry>> currentScreens()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without a QGuiApplication, or off its thread, this returns an empty list and no main screen.
    if (!app || QThread::currentThread() != app->thread())
        return {};
    QList<WallhavenService::ScreenGeometry> screens;
    for (const QScreen* s : QGuiApplication::screens())
        screens.append(geometryOf(s));
    std::optional<WallhavenService::ScreenGeometry> main;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        main = geometryOf(primary);
    return {screens, main};
}
}

QStringList WallhavenService::preferredResolutions(const QList<ScreenGeometry>& screens, const std::optional<ScreenGeometry>& main)
{
    // The set drops duplicates, such as two identical monitors, so each size appears once.
    QSet<QString> set;
    for (const ScreenGeometry& s : screens) {
        const PixelSize p = pixelSize(s);
        set.insert(sizeText(p.w, p.h));
    }
    if (main) {
        const PixelSize p = pixelSize(*main);
        // Adds sizes 25% above and below the main screen, truncated: 1920 x 1080 gives 2400 x 1350
        // and 1440 x 810.
        for (double factor : {1.25, 0.75}) {
            const auto w = qint64(double(p.w) * factor);
            const auto h = qint64(double(p.h) * factor);
            if (w > 0 && h > 0)
                set.insert(sizeText(w, h));
        }
    }
    QList<QPair<QString, qint64>> kept;
    for (const QString& text : set) {
        // Each entry is parsed back into numbers to get its area; one that does not split into two
        // integers is skipped.
        const QStringList parts = text.split(QLatin1Char('x'), Qt::SkipEmptyParts);
        bool okW = false, okH = false;
        if (parts.size() != 2)
            continue;
        const qint64 w = parts[0].toLongLong(&okW);
        const qint64 h = parts[1].toLongLong(&okH);
        if (okW && okH)
            kept.append({text, w * h});
    }
    // Sorted by area, largest first; entries of equal area keep the set's unspecified iteration
    // order.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList out;
    for (const auto& [text, area] : kept)
        out.append(text);
    return out;
}

QStringList WallhavenService::preferredRatios(const std::optional<ScreenGeometry>& main)
{
    if (!main)
        return {};
    const PixelSize p = pixelSize(*main);
    if (p.w <= 0 || p.h <= 0)
        return {};
    const double r = double(p.w) / double(p.h);
    QList<QPair<QString, double>> table{{QStringLiteral("32x9"), 32.0 / 9.0}, {QStringLiteral("21x9"), 21.0 / 9.0},
                                        {QStringLiteral("16x9"), 16.0 / 9.0}, {QStringLiteral("16x10"), 16.0 / 10.0},
                                        {QStringLiteral("3x2"), 3.0 / 2.0},   {QStringLiteral("4x3"), 4.0 / 3.0}};
    // The six ratios are sorted by distance from the screen's ratio, and the stable sort keeps
    // table order for ties: 1920 x 1200 (1.6) gives 16x10, and 3440 x 1440 (2.39) gives 21x9.
    std::stable_sort(table.begin(), table.end(),
                     [r](const auto& a, const auto& b) { return std::fabs(a.second - r) < std::fabs(b.second - r); });
    QStringList out{table.first().first};
    // A 16x9 match also asks for the wider ratios, so 2560 x 1440 gives 16x9, 21x9 and 32x9.
    if (out.first() == QLatin1String("16x9"))
        out << QStringLiteral("21x9") << QStringLiteral("32x9");
    return out;
}

QStringList WallhavenService::preferredResolutionsFromDisplays() const
{
    // Off the GUI thread, the screens are empty, so both this and preferredRatiosFromDisplays
    // return empty lists.
    const auto [screens, main] = currentScreens();
    return preferredResolutions(screens, main);
}

QStringList WallhavenService::preferredRatiosFromDisplays() const
{
    return preferredRatios(currentScreens().second);
}
