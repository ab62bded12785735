/*
 * Tests UpdateManager's update check against a local HTTP test server. A check reads the feed
 * address from settings, fetches JSON, and compares its version with the running version set in
 * SetUp. It then hands a CheckResult to the completion callback and, when warranted, to the
 * presenter. The fixture records every presented result with whether the user asked, so tests can
 * check that user-initiated checks always present and silent ones present only an available
 * update. UpdateManager is a shared instance, so TearDown clears the presenter and version to keep
 * tests independent.
 */
#include "Platform/UserDefaults.h"
#include "Utilities/SettingsStore.h"
#include "Utilities/UpdateManager.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {
using Outcome = UpdateManager::CheckResult::Outcome;

class UpdateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager.setCurrentVersion(QStringLiteral("1.4.2"));
        // The presenter captures this, so TearDown must remove it before the fixture is destroyed;
        // the shared manager outlives the fixture.
        manager.setPresenter([this](const UpdateManager::CheckResult& r, bool userInitiated) {
            shown.push_back({r, userInitiated});
        });
    }
    void TearDown() override
    {
        manager.setPresenter({});
        manager.setCurrentVersion(QString());
    }
    void setFeed(const QString& url)
    {
        UserDefaults::standard().set(QString::fromLatin1(SettingsStore::Keys::updateFeedURL.key), url);
    }
    // Runs one check and waits for its result.
    std::optional<UpdateManager::CheckResult> check(bool userInitiated)
    {
        std::optional<UpdateManager::CheckResult> result;
        // The completion callback only fills the local optional. waitUntil is given 15000 as its
        // limit, and an empty optional is returned if no result arrives.
        manager.check(userInitiated, [&result](const UpdateManager::CheckResult& r) { result = r; });
        waitUntil([&result] { return result.has_value(); }, 15000);
        return result;
    }

    TempHome home;
    HttpTestServer server;
    UpdateManager& manager = UpdateManager::shared();
    std::vector<std::pair<UpdateManager::CheckResult, bool>> shown;
};

struct FeedCase {
    const char* name;
    int status;
    std::string body;
    Outcome outcome;
    QString latest;
    QString page;
};

TEST_F(UpdateManagerTest, JudgesTheFeedAgainstTheRunningVersion)
{
    // "1.4.10" is newer than "1.4.2" because the parts compare as numbers (10 > 2), not as text. A
    // page that is not a web address is dropped while the outcome stays UpdateAvailable. A 500
    // fails even with a valid body.
    const FeedCase cases[] = {
        {"newer", 200, R"({"version":"1.5.0","url":"https://example.invalid/get","notes":"Faster."})",
         Outcome::UpdateAvailable, QStringLiteral("1.5.0"), QStringLiteral("https://example.invalid/get")},
        {"newer patch, numeric not textual", 200, R"({"version":"1.4.10"})", Outcome::UpdateAvailable,
         QStringLiteral("1.4.10"), QString()},
        {"same", 200, R"({"version":"1.4.2"})", Outcome::UpToDate, QStringLiteral("1.4.2"), QString()},
        {"older", 200, R"({"version":"1.3.9"})", Outcome::UpToDate, QStringLiteral("1.3.9"), QString()},
        {"page that is not a web address is dropped", 200, R"({"version":"2.0","url":"file:///etc/passwd"})",
         Outcome::UpdateAvailable, QStringLiteral("2.0"), QString()},
        {"no version", 200, R"({"url":"https://example.invalid"})", Outcome::Failed, QString(), QString()},
        {"not JSON", 200, "<html>", Outcome::Failed, QString(), QString()},
        {"server error", 500, R"({"version":"9.0"})", Outcome::Failed, QString(), QString()},
    };
    setFeed(server.baseUrl() + QStringLiteral("/feed.json"));
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler captures the current case by reference and is replaced on each iteration.
        server.on("/feed.json", [&c](const HttpTestServer::Request&) {
            return HttpTestServer::Response::json(c.body, c.status);
        });
        shown.clear();
        const auto result = check(true);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->outcome, c.outcome);
        EXPECT_EQ(result->latestVersion, c.latest);
        // An empty expected page means the result must hold an empty QUrl.
        EXPECT_EQ(result->downloadPage, c.page.isEmpty() ? QUrl() : QUrl(c.page));
        EXPECT_EQ(result->currentVersion, QStringLiteral("1.4.2"));
        if (c.outcome == Outcome::Failed) {
            EXPECT_FALSE(result->errorDescription.isEmpty());
        }
        // The user asked: every result is shown, once.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].first, *result);
        EXPECT_TRUE(shown[0].second);
    }
    // One request per case shows the manager neither caches results nor retries.
    EXPECT_EQ(server.requestCount("/feed.json"), int(std::size(cases)));
    EXPECT_EQ(server.lastRequest("/feed.json").method, "GET");
}

TEST_F(UpdateManagerTest, SilentCheckSpeaksOnlyOfAnUpdate)
{
    setFeed(server.baseUrl() + QStringLiteral("/feed.json"));
    // body is captured by reference, so the handler could serve a changed value without being
    // replaced.
    std::string body = R"({"version":"1.4.2"})";
    server.on("/feed.json", [&body](const HttpTestServer::Request&) { return HttpTestServer::Response::json(body); });
    ASSERT_TRUE(check(false).has_value());
    EXPECT_TRUE(shown.empty()) << "up to date: nothing shown";

    server.on("/feed.json", [](const HttpTestServer::Request&) { return HttpTestServer::Response::json("", 404); });
    ASSERT_TRUE(check(false).has_value());
    EXPECT_TRUE(shown.empty()) << "a failed silent check stays silent";

    // "1.5" counts as newer than "1.4.2" although it has fewer parts.
    body = R"({"version":"1.5"})";
    server.on("/feed.json", [&body](const HttpTestServer::Request&) { return HttpTestServer::Response::json(body); });
    ASSERT_TRUE(check(false).has_value());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first.outcome, Outcome::UpdateAvailable);
    EXPECT_FALSE(shown[0].second);
}

TEST_F(UpdateManagerTest, WithoutAUsableFeedNothingIsRequested)
{
    // An empty address, a non-HTTP scheme and unparsable text each fail before any request is
    // sent.
    for (const QString& feed : {QString(), QStringLiteral("ftp://127.0.0.1/feed.json"), QStringLiteral("not a url")}) {
        SCOPED_TRACE(feed.toStdString());
        setFeed(feed);
        shown.clear();
        const auto result = check(true);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->outcome, Outcome::Failed);
        EXPECT_EQ(shown.size(), 1u) << "the user who asked is told";
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateManagerTest, CheckOnLaunchWaitsThreeSeconds)
{
    setFeed(server.baseUrl() + QStringLiteral("/feed.json"));
    server.on("/feed.json", [](const HttpTestServer::Request&) { return HttpTestServer::Response::json(R"({"version":"3"})"); });
    manager.checkOnLaunch();
    // The condition is never true, so this only lets two seconds pass. The check has not run yet.
    waitUntil([] { return false; }, 2000);
    EXPECT_EQ(server.requestCount("/feed.json"), 0);
    // Version "3" is newer than 1.4.2, so the launch check presents its result even though the
    // user did not ask. A single presented result marks its arrival.
    EXPECT_TRUE(waitUntil([this] { return shown.size() == 1; }, 10000));
    EXPECT_EQ(server.requestCount("/feed.json"), 1);
}
}
