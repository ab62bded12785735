#include "WallpaperManagerFixture.h"

#include "support/HttpTestServer.h"

namespace {
TEST_F(WallpaperManagerTest, LocalCopiesAreDownloadedOnceAndRecorded)
{
    manager.setModelContext(&context());
    HttpTestServer server;
    const std::string body(200000, 'v');
    server.on("/media/clip.MP4", [&body](const HttpTestServer::Request&) {
        HttpTestServer::Response r;
        r.contentType = "video/mp4";
        r.contentLength = static_cast<long long>(body.size());
        r.producer = [&body](HttpTestServer::Sink& sink) {
            for (size_t at = 0; at < body.size(); at += 50000)
                if (!sink.write(std::string_view(body).substr(at, 50000)) || !sink.sleep(100))
                    return false;
            return true;
        };
        return r;
    });
    server.on("/gone.jpg", [](const HttpTestServer::Request&) { return HttpTestServer::Response::text("<html>404</html>", 404); });
    Wallpaper* video = add(QStringLiteral("remote video"), server.url(QStringLiteral("/media/clip.MP4")));
    Wallpaper* gone = add(QStringLiteral("gone"), server.url(QStringLiteral("/gone.jpg")));

    auto download = [this](Wallpaper* w, std::vector<double>* progress) {
        std::optional<Result<QUrl>> result;
        manager.downloadLocalCopy(w, [progress](double f) { progress->push_back(f); },
                                  [&result](Result<QUrl> r) { result = r; });
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 20000)) << "the download never finished";
        return result.value_or(Result<QUrl>(Error{}));
    };
    std::vector<double> progress;
    auto first = download(video, &progress);
    ASSERT_TRUE(first.ok()) << first.error().description.toStdString();
    const QString expected = folder + QLatin1Char('/') + video->id().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".MP4");
    EXPECT_EQ(first.value().toLocalFile(), expected);
    EXPECT_EQ(QFileInfo(expected).size(), qint64(body.size()));
    EXPECT_EQ(video->localFileURL(), first.value());
    EXPECT_EQ(video->generatedVideoURL(), first.value());
    EXPECT_FALSE(video->hasChanges());
    ASSERT_GE(progress.size(), 2u);
    EXPECT_LT(progress.front(), 1.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    progress.clear();
    auto second = download(video, &progress);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ(server.requestCount("/media/clip.MP4"), 1);

    auto failed = download(gone, &progress);
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(gone->localFileURL().has_value());
    EXPECT_FALSE(QFileInfo::exists(folder + QLatin1Char('/') + gone->id().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".jpg")));
}
}
