#pragma once
// The Discover tab's model against a loopback marketplace server (MARKET_API_BASE) and the real
// library store in a fresh home. The shared marketplace client is used, as the tab uses it: each
// test empties its caches, closes its breaker, has the connection measured again and gives the
// client the system's clock first.
#include "Models/Wallpaper.h"
#include "Platform/Paths.h"
#include "Services/MarketplaceService.h"
#include "UI/Discover/DiscoverViewModel.h"
#include "support/HttpTestServer.h"
#include "support/LibraryFixture.h"

#include <QJsonArray>
#include <QNetworkDiskCache>
#include <QJsonDocument>
#include <QJsonObject>

class DiscoverTest : public LibraryFixture {
protected:
    using Response = HttpTestServer::Response;
    DiscoverTest() : LibraryFixture(true) {}

    void SetUp() override
    {
        LibraryFixture::SetUp();
        resetClient();
        server.on("/api/health", [](const auto&) { return Response::json("{}"); });
    }
    void TearDown() override
    {
        resetClient();
        LibraryFixture::TearDown();
    }
    static void resetClient()
    {
        auto& client = MarketplaceService::shared();
        client.clearPersistentCache();
        client.clearMemoryCache();
        client.resetHealth();
        client.setClock({});
        // The client lives as long as the process, its picture cache in the folder of the home it
        // first saw; each test has a home of its own, so the cache follows it there.
        client.urlCache()->setCacheDirectory(Paths::cacheHome() + QStringLiteral("/Corvana/URLCache"));
    }

    static QJsonObject item(qint64 id, const QString& title = {}, const QStringList& tags = {"sky"},
                            const QString& asset = {})
    {
        return QJsonObject{{"id", id},
                           {"title", title.isEmpty() ? QStringLiteral("Item %1").arg(id) : title},
                           {"description", "d"},
                           {"tags", QJsonArray::fromStringList(tags)},
                           {"preview_url", QStringLiteral("/media/%1.png").arg(id)},
                           {"asset_url", asset.isEmpty() ? QStringLiteral("/media/%1.mp4").arg(id) : asset}};
    }
    static std::string page(const QJsonArray& items)
    {
        return QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", 50}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    }
    static std::string pageOf(int count, int firstId = 1)
    {
        QJsonArray items;
        for (int i = 0; i < count; ++i)
            items.append(item(firstId + i));
        return page(items);
    }
    // Pages answered by number ("page" query item), each a count of items.
    void servePages(std::map<int, int> counts)
    {
        server.on("/api/wallpapers", [counts](const HttpTestServer::Request& r) {
            const int number = std::stoi(r.queryValue("page").empty() ? "1" : r.queryValue("page"));
            const auto found = counts.find(number);
            if (found == counts.end())
                return Response::json(pageOf(0));
            return Response::json(pageOf(found->second, (number - 1) * 50 + 1));
        });
    }
    std::vector<std::string> pagesAsked() const
    {
        std::vector<std::string> pages;
        for (const auto& r : server.requests())
            if (r.path == "/api/wallpapers")
                pages.push_back(r.queryValue("page"));
        return pages;
    }

    HttpTestServer server;
    ScopedEnv base{"MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8()};
};
