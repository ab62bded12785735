#pragma once
#include "Platform/Error.h"
#include "Platform/Log.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The client of the public Wallhaven search interface, version 1: one read-only, paged search that
// returns import candidates, and the resolution and aspect-ratio filters derived from the
// connected displays. It keeps no state between calls.
//
// Calling convention: as the other online clients (see OllamaService.h): main thread, completion
// called later on the main thread.
class WallhavenService {
public:
    // Errors carry this domain and the case as code; the description is the case's text.
    static inline const QString ErrorDomain = QStringLiteral("WallhavenService.WallhavenError");
    enum WallhavenError { httpError, apiError, invalidURL, invalidResponse, noData, decodingError };
    static Error makeError(WallhavenError kind, int status = 0, const QString& text = {});

    struct Thumbs {
        QString large, original, small;
        bool operator==(const Thumbs&) const = default;
    };
    struct Tag {
        qint64 id = 0;
        QString name;
        std::optional<QString> alias;
        qint64 categoryId = 0;
        QString category, purity, createdAt;
        bool operator==(const Tag&) const = default;
    };
    struct WallpaperData {
        QString id, url, shortUrl;
        qint64 views = 0, favorites = 0;
        QString source, purity, category;
        qint64 dimensionX = 0, dimensionY = 0;
        QString resolution, ratio;
        qint64 fileSize = 0;
        QString fileType, createdAt;
        QStringList colors;
        QString path;
        Thumbs thumbs;
        std::optional<QList<Tag>> tags;
        bool operator==(const WallpaperData&) const = default;
    };
    struct SearchMeta {
        qint64 currentPage = 0, lastPage = 0, perPage = 0, total = 0;
        std::optional<QString> query, seed;
        bool operator==(const SearchMeta&) const = default;
    };
    struct SearchResponse {
        QList<WallpaperData> data;
        SearchMeta meta;
    };

    // One result as the import screens use it.
    struct ScrapedWallpaper {
        QString imageUrl;
        std::optional<QString> previewLargeUrl, previewSmallUrl, title, description;
        std::optional<QStringList> tags;
        std::optional<QString> resolution;
        std::optional<qint64> dimensionX, dimensionY;
        std::optional<QString> ratio;
        std::optional<qint64> fileSize;
        std::optional<QString> fileType;
        std::optional<qint64> views;
        std::optional<QStringList> colors;
        std::optional<QString> category, purity, url, shortUrl, createdAt;
        bool operator==(const ScrapedWallpaper&) const = default;

        QByteArray toJson() const;                                         // absent values left out
        static std::optional<ScrapedWallpaper> fromJson(const QByteArray& json); // "image_url" required
        static ScrapedWallpaper from(const WallpaperData& data);
    };

    // A screen as the filters read it: its size in points and its scale factor.
    struct ScreenGeometry {
        double width = 0, height = 0, scale = 1;
    };

    static inline const QString defaultBaseURL = QStringLiteral("https://wallhaven.cc/api/v1");

    // The one client of the program; its address is "WALLHAVEN_API_BASE" when that holds an
    // http(s) URL, else the public one.
    static const WallhavenService& shared();
    // `baseURL` replaces the service's address (tests point it at a local server).
    explicit WallhavenService(QString baseURL = defaultBaseURL);

    QString baseURL;
    // Whether a picture's address (or a hop of its redirects) may reach this machine or a local
    // network, whatever its name: only when this service's own address is there, or on the
    // service's own host. Holds a copy of the address; safe on any thread.
    std::function<bool(const QUrl& hop)> localAddressRule() const;
    Logger logger{QStringLiteral("com.tandora.Corvana"), QStringLiteral("WallhavenService")};

    // Searches one page; the completion gets the results in the answer's order or an error (a
    // transport error unchanged, or a WallhavenError).
    void searchWallpapers(const std::optional<QString>& query, const QString& categories, const QString& purity,
                          const QString& sorting, const QString& order, const std::optional<QString>& atleast,
                          const std::optional<QStringList>& resolutions, const std::optional<QStringList>& ratios, int page,
                          std::function<void(Result<QList<ScrapedWallpaper>>)> completion) const;

    // The search address for these arguments, or nothing when it cannot be formed.
    std::optional<QUrl> searchURL(const std::optional<QString>& query, const QString& categories, const QString& purity,
                                  const QString& sorting, const QString& order, const std::optional<QString>& atleast,
                                  const std::optional<QStringList>& resolutions, const std::optional<QStringList>& ratios,
                                  int page) const;

    static Result<SearchResponse> decodeSearchResponse(const QByteArray& body);
    // "1920x1080 • General • ❤️12 • 👁️3456"
    static QString summaryLine(const WallpaperData& data);

    // Pixel sizes worth asking for, largest area first, from the connected displays.
    QStringList preferredResolutionsFromDisplays() const;
    // The aspect-ratio classes nearest to the main display.
    QStringList preferredRatiosFromDisplays() const;
    // The same rules over a given list of screens and main screen.
    static QStringList preferredResolutions(const QList<ScreenGeometry>& screens, const std::optional<ScreenGeometry>& main);
    static QStringList preferredRatios(const std::optional<ScreenGeometry>& main);
};
