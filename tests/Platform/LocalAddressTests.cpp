#include "Platform/Http/HttpSession.h"
#include "Platform/Http/HttpTypes.h"
#include "Services/MarketplaceService.h"
#include "UI/Marketplace/MarketplacePreviewPages.h"
#include "support/HttpTestServer.h"
#include "support/PrivateNetwork.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

// What counts as this machine for the fetchers, the engine's proxy and the previews: besides the
// local ranges, every address of its own network interfaces, a public one too. This program runs
// in a network of its own (support/PrivateNetwork.h) whose loopback interface also has addresses
// outside every private range, as a machine's public addresses are, and a name that leads there.
namespace {
using Response = HttpTestServer::Response;

struct AddressCase {
    const char* address;
    bool local;
};

TEST(LocalAddressRule, EveryAddressOfThisMachinesOwnInterfacesIsLocalWhateverItsRange)
{
    ASSERT_TRUE(PrivateNetwork::error().isEmpty()) << PrivateNetwork::error().toStdString();
    ASSERT_EQ(PrivateNetwork::ownPublicAddress(), QHostAddress(QStringLiteral("198.51.100.7")));
    ASSERT_EQ(PrivateNetwork::ownPublicIPv6Address(), QHostAddress(QStringLiteral("2001:db8::7")));
    const AddressCase cases[] = {
        {"198.51.100.7", true},         // this machine's, in no private range
        {"::ffff:198.51.100.7", true},  // the same, written as IPv6
        {"::ffff:c633:6407", true},     // and so in hexadecimal
        {"2001:db8::7", true},          // this machine's IPv6 address
        {"198.51.100.8", false},        // its neighbour, of no interface here
        {"::ffff:198.51.100.8", false},
        {"203.0.113.9", false},
        {"2001:db8::8", false},
        {"127.0.0.1", true}, // the ranges as before
        {"10.1.2.3", true},
        {"::ffff:192.168.1.1", true},
        {"::1", true},
        {"fe80::1", true},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.address);
        const QHostAddress address(QString::fromLatin1(c.address));
        ASSERT_FALSE(address.isNull());
        EXPECT_EQ(Http::isLocalAddress(address), c.local);
        // A URL's host written as that address says the same.
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(c.address)
                                                                                 : QString::fromLatin1(c.address);
        EXPECT_EQ(Http::isLocalHost(host), c.local);
    }
    // A name says nothing as written: only the addresses it leads to do (see below).
    EXPECT_FALSE(Http::isLocalHost(PrivateNetwork::ownPublicName()));

    // Callers on worker threads, at once, get the same answers.
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int round = 0; round < 200; ++round)
                for (const AddressCase& c : cases)
                    if (Http::isLocalAddress(QHostAddress(QString::fromLatin1(c.address))) != c.local)
                        ++wrong;
        });
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(wrong, 0);
}

// An address the machine gains while the program runs (it joins another network) counts as its
// own within moments, and one it loses stops counting.
TEST(LocalAddressRule, AnAddressTheMachineGainsWhileRunningCountsWithinMoments)
{
    ASSERT_TRUE(PrivateNetwork::error().isEmpty()) << PrivateNetwork::error().toStdString();
    const QHostAddress gained(QStringLiteral("198.51.100.9"));
    const QHostAddress asIPv6(QStringLiteral("::ffff:198.51.100.9"));
    ASSERT_FALSE(Http::isLocalAddress(gained)); // read now, before the machine has it
    ASSERT_EQ(PrivateNetwork::addAddress(gained).toStdString(), "");
    struct Removed {
        QHostAddress address;
        bool done = false;
        ~Removed()
        {
            if (!done)
                PrivateNetwork::removeAddress(address);
        }
    } removed{gained};
    EXPECT_TRUE(waitUntil([&] { return Http::isLocalAddress(gained) && Http::isLocalAddress(asIPv6); }, 5000));

    ASSERT_EQ(PrivateNetwork::removeAddress(gained).toStdString(), "");
    removed.done = true;
    EXPECT_TRUE(waitUntil([&] { return !Http::isLocalAddress(gained) && !Http::isLocalAddress(asIPv6); }, 5000));
}

// A name that leads to this machine's public address is a host of this machine: a session with a
// rule for this machine refuses it, over Qt Network's shared connections and over a connection of
// the request's own alike, and so does the check of a preview's media. The marketplace's rule
// still lets its own host through when the user pointed the program at a marketplace there. With
// no rule the same address is reached: it is the rule that refuses, not the network.
TEST(LocalAddressRule, NoFetcherReachesThisMachinesPublicAddressByANameUnlessItsRuleAllows)
{
    ASSERT_TRUE(PrivateNetwork::error().isEmpty()) << PrivateNetwork::error().toStdString();
    HttpTestServer own(32, PrivateNetwork::ownPublicAddress().toString().toStdString());
    own.on("/secret", [](const auto&) { return Response::text("secret"); });
    const QString there = QStringLiteral("http://%1:%2").arg(PrivateNetwork::ownPublicName()).arg(own.port());
    const QUrl secret(there + QStringLiteral("/secret"));

    const struct {
        const char* what;
        std::function<bool(const QUrl&)> rule; // the session's rule for this machine; unset: any address
        QString marketplace;                   // the marketplace the program is pointed at, if any
        bool reached;
    } cases[] = {
        {"no rule", {}, {}, true},
        {"a rule that allows no hop", [](const QUrl&) { return false; }, {}, false},
        {"the marketplace's rule, the marketplace elsewhere", &MarketplaceService::mayReachLocalNetwork,
         QStringLiteral("https://marketplace.example"), false},
        {"the marketplace's rule, the marketplace there", &MarketplaceService::mayReachLocalNetwork, there, true},
    };
    int reached = 0;
    for (const auto& c : cases) {
        std::optional<ScopedEnv> marketplace;
        if (!c.marketplace.isEmpty())
            marketplace.emplace("MARKET_API_BASE", c.marketplace.toUtf8());
        Http::Session::Configuration config;
        config.localAddressAllowed = c.rule;
        Http::Session session(config);
        for (const bool ownConnection : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ownConnection ? ", over its own connection" : ", over shared connections"));
            Http::Request request;
            request.url = secret;
            request.ownConnection = ownConnection;
            std::optional<Result<Http::Response>> result;
            session.send(request, [&](Result<Http::Response> r) { result = std::move(r); });
            ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 30000));
            if (c.reached) {
                ASSERT_TRUE(result->ok()) << result->error().description.toStdString();
                EXPECT_EQ(result->value().body, "secret");
                ++reached;
            } else if (result->ok()) {
                ADD_FAILURE() << "reached";
                ++reached;
            } else {
                EXPECT_EQ(result->error().code, Http::URLError::unsupportedURL) << result->error().description.toStdString();
            }
        }
        if (c.marketplace.isEmpty())
            continue;
        // A preview's media there, under the marketplace's rule.
        SCOPED_TRACE(std::string(c.what) + ", a preview's media");
        QObject context;
        std::optional<bool> allowed;
        MarketplacePreviewPages::checkMediaAddress(QUrl(there + QStringLiteral("/video.mp4")), &context,
                                                   [&](bool yes) { allowed = yes; });
        ASSERT_TRUE(waitUntil([&] { return allowed.has_value(); }, 30000));
        EXPECT_EQ(*allowed, c.reached);
    }
    EXPECT_EQ(own.requestCount("/secret"), reached) << "a refused request was answered";
}
}
