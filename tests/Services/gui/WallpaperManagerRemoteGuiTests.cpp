#include "WallpaperManagerGuiFixture.h"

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
    const QUrl url = server.url(QStringLiteral("/pics/sky"));
    auto* w = new Wallpaper(QStringLiteral("sky"), url, QStringLiteral("General"), {}, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    container->mainContext().insert(w);
    ASSERT_TRUE(container->mainContext().save().ok());
    const QDateTime before = manager.getOrCreatePreferences()->lastChanged();

    // A failed download sets nothing and leaves no file.
    manager.changeWallpaper(server.url(QStringLiteral("/pics/gone.png")), id);
    QTest::qWait(500);
    EXPECT_FALSE(DesktopPicture::desktopImageURL(id).has_value());
    EXPECT_TRUE(downloads().isEmpty());

    manager.changeWallpaper(w, id);
    EXPECT_GT(manager.getOrCreatePreferences()->lastChanged(), before);
    ASSERT_TRUE(QTest::qWaitFor([&] { return DesktopPicture::desktopImageURL(id).has_value(); }, 10000));
    const QStringList files = downloads();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().endsWith(QLatin1String(".jpg")));
    const QUrl local = QUrl::fromLocalFile(folder + QLatin1Char('/') + files.first());
    EXPECT_EQ(DesktopPicture::desktopImageURL(id), local);
    EXPECT_EQ(w->localFileURL(), local);

    // Every display.
    manager.changeWallpaper(url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return downloads().size() == 2; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->localFileURL() != local; }, 10000));
    for (QScreen* screen : QGuiApplication::screens())
        EXPECT_EQ(DesktopPicture::desktopImageURL(displayId(*screen)), w->localFileURL());
}
}
