/*
 * Builds a gtest fixture that runs a MarketplaceService against a loopback HttpTestServer, whose
 * "/api" URL is put in MARKET_API_BASE. It gives the service a fake clock held in microseconds and
 * a sleep that is recorded instead of waited. The health handler moves that clock by probeDelay
 * and answers with healthStatus, so a test can steer each probe. await starts a service call with
 * a completion that stores its result, then pumps events until it arrives; list and search wrap it
 * for the two page calls. server is declared before base because base reads server.baseUrl() while
 * it is built.
 */
#pragma once
#include "Platform/Http/HttpTypes.h"
#include "Services/MarketplaceService.h"
#include "Platform/UserDefaults.h"
#include "Utilities/KeychainStorage.h"
#include "Utilities/SettingsStore.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>
#include <gtest/gtest.h>

#include <atomic>

// A marketplace client against a loopback server under "/api", with a clock the test (and the
// server's handlers) move and sleeps that are recorded and end at once.
class MarketplaceTest : public ::testing::Test {
protected:
    using Response = HttpTestServer::Response;
    using Page = MarketplaceModels::WallpaperPage;

    MarketplaceTest()
    {
        // The delay is added before the answer, so the service sees each probe take probeDelay
        // seconds of its own clock.
        server.on("/api/health", [this](const auto&) {
            advance(probeDelay);
            return Response::json("{}", healthStatus);
        });
        MarketplaceService::Environment env;
        // Converts the microsecond counter to seconds; the starting value of 1e12 microseconds
        // reads as 1e6 seconds.
        env.now = [this] { return double(micros.load()) / 1e6; };
        env.sleep = [this](double seconds, std::function<void()> then) {
            sleeps.append(seconds);
            // With autoWake the continuation is posted to run on a later event-loop turn, with the
            // service as context object; otherwise it waits in pendingWake until the test calls
            // it.
            if (autoWake)
                QTimer::singleShot(0, service.get(), std::move(then));
            else
                pendingWake = std::move(then);
        };
        env.warmUp = false;
        // Each fixture gets its own keychain service name from a fresh UUID, so stored tokens
        // never leak between tests; the destructor removes the token under that name.
        env.keychainService = QStringLiteral("Corvana-Marketplace-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        service = std::make_unique<MarketplaceService>(env);
    }
    ~MarketplaceTest() override { KeychainStorage::remove(MarketplaceService::tokenKey, service->keychainService()); }

    void advance(double seconds) { micros += qint64(seconds * 1e6); }

    template <typename T>
    Result<T> await(const std::function<void(MarketplaceService::Completion<T>)>& start, int timeoutMs = 10000)
    {
        std::optional<Result<T>> result;
        start([&](Result<T> r) { result = std::move(r); });
        // On timeout the expectation fails but the test goes on with an Error in domain "test",
        // code -1, "no answer".
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }, timeoutMs));
        if (!result)
            return Error{"test", -1, "no answer"};
        return std::move(*result);
    }
    Result<Page> list(int page = 1, int limit = 24, bool force = false)
    {
        return await<Page>([&](auto done) { service->listWallpapers(page, limit, force, done); });
    }
    Result<Page> search(const std::optional<QString>& q, const QStringList& tags, int page = 1, int limit = 24, bool force = false)
    {
        return await<Page>([&](auto done) { service->searchWallpapers(q, tags, page, limit, force, done); });
    }

    static QJsonObject item(int id, const QString& preview = {})
    {
        return QJsonObject{{"id", id},
                           {"title", QStringLiteral("Item %1").arg(id)},
                           {"description", "d"},
                           {"tags", QJsonArray{"sky"}},
                           {"preview_url", preview.isEmpty() ? QStringLiteral("/media/%1.png").arg(id) : preview},
                           {"asset_url", QStringLiteral("https://cdn.example/%1.mp4").arg(id)}};
    }
    static std::string pageJson(int count, int page = 1, int limit = 24, int firstId = 1)
    {
        QJsonArray items;
        for (int i = 0; i < count; ++i)
            items.append(item(firstId + i));
        // total is always 1000 whatever count is, so a page never looks like the last one.
        return QJsonDocument(QJsonObject{{"items", items}, {"page", page}, {"limit", limit}, {"total", 1000}}).toJson(QJsonDocument::Compact).toStdString();
    }
    void setToken(const QString& token) { ASSERT_TRUE(service->saveToken(token).ok()); }

    TempHome home;
    HttpTestServer server;
    ScopedEnv base{"MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8()};
    // Atomic because the server's handlers advance it from their side while the service reads it.
    std::atomic<qint64> micros{1'000'000'000'000};
    std::atomic<double> probeDelay{0.0};
    std::atomic<int> healthStatus{200};
    QList<double> sleeps;
    bool autoWake = true;
    std::function<void()> pendingWake;
    std::unique_ptr<MarketplaceService> service;
};
