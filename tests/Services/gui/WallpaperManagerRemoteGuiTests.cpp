#include "WallpaperManagerGuiFixture.h"

#include "Platform/Log.h"
#include <QRegularExpression>
#include "support/HttpTestServer.h"

namespace {
TEST_F(StillPictureTest, RemotePicturesAreDownloadedRecordedAndSet)
{
    HttpTestServer server;
    server.on("/pics/sky", [this](const HttpTestServer::Request&) {
        auto r = HttpTestServer::Response::text(std::string(pngBytes.constData(), size_t(pngBytes.size())));
        r.contentType = "image/png";
        return r;
    });
    server.on("/pics/gone.png", [](const HttpTestServer::Request&) { return HttpTestServer::Response::text("<html/>", 404); });
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + QStringLiteral("/api")).toUtf8()); // its media may come from here
    const QUrl url = server.url(QStringLiteral("/pics/sky"));
    auto* w = new Wallpaper(QStringLiteral("sky"), url, QStringLiteral("General"), {}, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    container->mainContext().insert(w);
    ASSERT_TRUE(container->mainContext().save().ok());
    const QDateTime before = manager.getOrCreatePreferences()->lastChanged();

    // A failed download sets nothing and leaves no file (once it has ended, saying why).
    const QString logPath = home.path() + QStringLiteral("/corvana.log");
    LogSink::setFilePath(logPath);
    manager.changeWallpaper(server.url(QStringLiteral("/pics/gone.png")), id);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("Failed to download wallpaper for per-display apply");
    }, 30000));
    EXPECT_FALSE(DesktopPicture::desktopImageURL(id).has_value());
    EXPECT_TRUE(files().isEmpty());

    manager.changeWallpaper(w, id);
    EXPECT_GT(manager.getOrCreatePreferences()->lastChanged(), before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DesktopPicture::desktopImageURL(id).has_value(); }, 10000));
    const QStringList kept = files();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().endsWith(QLatin1String(".jpg")));
    const QUrl local = QUrl::fromLocalFile(folder + QLatin1Char('/') + kept.first());
    EXPECT_EQ(DesktopPicture::desktopImageURL(id), local);
    EXPECT_EQ(w->localFileURL(), local);

    // Every display, from the copy the record keeps: nothing is downloaded again.
    manager.changeWallpaper(url);
    for (QScreen* screen : QGuiApplication::screens())
        EXPECT_TRUE(QTest::qWaitFor([&] { return DesktopPicture::desktopImageURL(displayId(*screen)) == local; }, 10000))
            << qPrintable(screen->name());
    EXPECT_EQ(server.requestCount("/pics/sky"), 1);
    EXPECT_EQ(files(), kept);
}

// A remote still whose address redirects to this machine is refused like any import's: nothing is
// asked of the other port, kept in the library's folder or set on the desktop. The marketplace is
// on `server`, by a name of this machine not written as one where the machine has it (else
// elsewhere, and then the still's first address is refused already).
TEST_F(StillPictureTest, ARemotePictureRedirectedToThisMachineIsNeitherFetchedNorSet)
{
    HttpTestServer server;
    HttpTestServer local; // another port of this machine
    local.on("/secret.png", [this](const HttpTestServer::Request&) {
        auto r = HttpTestServer::Response::text(std::string(pngBytes.constData(), size_t(pngBytes.size())));
        r.contentType = "image/png";
        return r;
    });
    server.on("/pics/moved.png", [&](const HttpTestServer::Request&) {
        return HttpTestServer::Response::redirect(local.url(QStringLiteral("/secret.png")).toString().toStdString());
    });
    const QString alias = loopbackAlias();
    const QString host = alias.isEmpty() ? QStringLiteral("127.0.0.1") : alias;
    const QString base = alias.isEmpty() ? QStringLiteral("https://market.example") : QStringLiteral("http://%1:%2").arg(alias).arg(server.port());
    ScopedEnv marketplace("MARKET_API_BASE", (base + QStringLiteral("/api")).toUtf8());
    const QString reason = alias.isEmpty() ? QStringLiteral("unsupported URL") : QStringLiteral("redirected to a refused address");
    const QUrl url(QStringLiteral("http://%1:%2/pics/moved.png").arg(host).arg(server.port()));
    auto* w = new Wallpaper(QStringLiteral("moved"), url, QStringLiteral("Marketplace"), {}, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    container->mainContext().insert(w);
    ASSERT_TRUE(container->mainContext().save().ok());
    const QString logPath = home.path() + QStringLiteral("/corvana.log");
    LogSink::setFilePath(logPath);
    manager.changeWallpaper(w, id);
    manager.changeWallpaper(url);
    // Both end as failures, each saying why.
    const auto failures = [&] {
        QFile log(logPath);
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).count(QRegularExpression(QStringLiteral("Failed to download wallpaper[^\\n]*") + reason))
                                           : 0;
    };
    const bool ended = QTest::qWaitFor([&] { return failures() >= 2; }, 15000);
    LogSink::setFilePath(QString());
    ASSERT_TRUE(ended) << failures();
    EXPECT_TRUE(local.requests().empty()) << "the refused address is never asked";
    EXPECT_TRUE(files().isEmpty());
    EXPECT_FALSE(w->localFileURL().has_value());
    EXPECT_FALSE(DesktopPicture::desktopImageURL(id).has_value());
}
}
