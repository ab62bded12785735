// Web pictures of cards and tiles against loopback servers: which hops the loader may reach.
#include "Services/MarketplaceService.h"
#include "Services/WallhavenService.h"
#include "UI/Components/ImageLoader.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {
using Response = HttpTestServer::Response;

std::string pngOf(const QColor& color)
{
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

Response picture(const std::string& png)
{
    Response r = Response::text(png);
    r.contentType = "image/png";
    return r;
}

// The picture `load` hands over (null when none), once it has.
QImage load(const QUrl& url, ImageLoader::AddressRule rule)
{
    std::optional<QImage> got;
    QObject context;
    ImageLoader::load(url, QSize(), &context, [&got](QImage image) { got = std::move(image); }, std::move(rule));
    EXPECT_TRUE(waitUntil([&] { return got.has_value(); }, 20000)) << "the loader never answered";
    return got.value_or(QImage());
}

// A web picture's address, and every redirect's target, is looked up before anything is sent to
// it: a host that leads to this machine or a local network, by whatever name, is refused unless the
// rule of the picture's service allows that hop. So a Wallhaven or marketplace elsewhere never
// brings a picture from here, neither at its first hop nor through a redirect from its own host;
// one that is on this machine does.
TEST(ImageLoaderAddresses, APictureComesFromThisMachineOnlyWhereItsServiceAllowsIt)
{
    const std::string red = pngOf(Qt::red);
    HttpTestServer web, here; // `here`: another port of this machine, which the refused hops never reach
    here.on("/thumb.png", [&](const auto&) { return picture(red); });
    web.on("/thumb.png", [&](const auto&) { return picture(red); });
    const QString hereByName = QStringLiteral("http://localhost:%1/thumb.png").arg(here.port());
    web.on("/to-name.png", [&](const auto&) { return Response::redirect(hereByName.toStdString()); });
    web.on("/to-address.png", [&](const auto&) { return Response::redirect(here.url("/thumb.png").toString().toStdString()); });
    // The server `web` stands for the service's own host by a name that is not written as this
    // machine's, where the machine has one.
    const QString alias = loopbackAlias();
    const QString webHost = alias.isEmpty() ? QStringLiteral("127.0.0.1") : alias;
    auto onWeb = [&](const char* path) { return QUrl(QStringLiteral("http://%1:%2%3").arg(webHost).arg(web.port()).arg(path)); };
    const QList<QUrl> refusedHops = {QUrl(hereByName), here.url("/thumb.png"), onWeb("/to-name.png"), onWeb("/to-address.png")};

    const struct {
        const char* name;
        QByteArray marketplace; // "MARKET_API_BASE"
        QByteArray wallhaven;   // "WALLHAVEN_API_BASE"
        bool marketplaceRule;   // the marketplace's rule, else Wallhaven's
        bool onOwnHost;         // the service is on `web`'s host, by its name
    } elsewhere[] = {
        {"a Wallhaven elsewhere", "https://market.example/api", "https://wallhaven.example/api/v1", false, false},
        {"a Wallhaven on its own host", "https://market.example/api", onWeb("/wh").toEncoded(), false, true},
        {"a marketplace elsewhere", "https://market.example/api", "https://wallhaven.example/api/v1", true, false},
        {"a marketplace on its own host", onWeb("/api").toEncoded(), "https://wallhaven.example/api/v1", true, true},
    };
    for (const auto& c : elsewhere) {
        if (c.onOwnHost && alias.isEmpty())
            continue; // without such a name, the service's own host would be this machine by address
        ScopedEnv marketplace("MARKET_API_BASE", c.marketplace);
        ScopedEnv wallhaven("WALLHAVEN_API_BASE", c.wallhaven);
        const ImageLoader::AddressRule rule = c.marketplaceRule ? ImageLoader::AddressRule(&MarketplaceService::mayReachLocalNetwork)
                                                                : WallhavenService::shared().localAddressRule();
        for (const QUrl& url : refusedHops) {
            SCOPED_TRACE(std::string(c.name) + ": " + url.toString().toStdString());
            EXPECT_TRUE(load(url, rule).isNull());
        }
        if (c.onOwnHost) {
            SCOPED_TRACE(c.name);
            const QImage own = load(onWeb("/thumb.png"), rule);
            ASSERT_FALSE(own.isNull()) << "the service's own host brings its pictures";
            EXPECT_EQ(own.pixelColor(8, 4), QColor(Qt::red));
        }
    }
    EXPECT_EQ(here.requestCount("/thumb.png"), 0) << "a refused hop reached this machine";
    EXPECT_TRUE(load(QUrl(hereByName), {}).isNull()) << "without a rule no hop may";
    EXPECT_EQ(here.requestCount("/thumb.png"), 0);

    // A service on this machine (by its address) may bring its pictures from here, also through
    // a redirect.
    ScopedEnv marketplace("MARKET_API_BASE", (web.baseUrl() + "/api").toUtf8());
    ScopedEnv wallhaven("WALLHAVEN_API_BASE", (web.baseUrl() + "/wh").toUtf8());
    const ImageLoader::AddressRule rules[] = {&MarketplaceService::mayReachLocalNetwork, WallhavenService::shared().localAddressRule()};
    for (const auto& rule : rules) {
        EXPECT_EQ(load(QUrl(hereByName), rule).pixelColor(8, 4), QColor(Qt::red));
        EXPECT_EQ(load(web.url("/to-name.png"), rule).pixelColor(8, 4), QColor(Qt::red));
    }
    EXPECT_EQ(here.requestCount("/thumb.png"), 4);
}

// A context gone before the picture arrives gets nothing, and its download ends there.
TEST(ImageLoaderAddresses, AContextGoneBeforeThePictureEndsItsDownload)
{
    HttpTestServer web;
    std::atomic<bool> peerGone{false};
    web.on("/slow.png", [&](const auto&) {
        Response r;
        r.contentType = "image/png";
        r.contentLength = 64ll << 20;
        r.producer = [&](HttpTestServer::Sink& sink) {
            while (sink.write(std::string(1024, 'x')))
                if (!sink.sleep(20))
                    return false;
            peerGone = true;
            return false;
        };
        return r;
    });
    bool called = false;
    {
        QObject context;
        ImageLoader::load(web.url("/slow.png"), QSize(), &context, [&called](QImage) { called = true; },
                          [](const QUrl&) { return true; });
        ASSERT_TRUE(waitUntil([&] { return web.requestCount("/slow.png") == 1; }));
    }
    EXPECT_TRUE(waitUntil([&] { return peerGone.load(); }, 20000)) << "the download went on for nobody";
    EXPECT_FALSE(called);
}
}
