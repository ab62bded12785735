#include "Platform/Video/MpvVideoWidget.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QFile>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {
// The colour at the centre of what the widget shows.
QColor centreColour(MpvVideoWidget& widget)
{
    const QImage image = widget.grabFramebuffer();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class MpvVideoWidgetTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString clip(const char* name, const QColor& colour)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(MediaFixtures::makeSolidVideo(path, colour, 160, 90, 30, 1.0));
        return path;
    }
};

TEST_F(MpvVideoWidgetTest, ShowsTheFileAndSwitchesOnLoad)
{
    const QString red = clip("red.mp4", Qt::red);
    const QString blue = clip("blue clip #2.mp4", Qt::blue);
    MpvVideoWidget widget;
    widget.resize(320, 240);
    QSignalSpy first(widget.player(), &MpvPlayer::firstFrameShown);
    widget.player()->load(red);
    widget.show();
    ASSERT_TRUE(first.wait(15000));
    EXPECT_TRUE(widget.player()->isMuted());
    EXPECT_TRUE(widget.player()->isLooping());
    EXPECT_TRUE(near(centreColour(widget), Qt::red)) << centreColour(widget).name().toStdString();

    // Aspect-fill: a 16:9 clip in a 4:3 widget fills it to the edges (no letterbox bars).
    const QImage frame = widget.grabFramebuffer();
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 2, 2), Qt::red));

    widget.player()->load(blue);
    ASSERT_TRUE(first.wait(15000));
    EXPECT_TRUE(near(centreColour(widget), Qt::blue)) << centreColour(widget).name().toStdString();
    // Still playing after the 1 s clip would have ended: it loops.
    QTest::qWait(1500);
    EXPECT_GT(widget.player()->position(), 0.0);
    EXPECT_FALSE(widget.player()->currentFile().isEmpty());
}

TEST_F(MpvVideoWidgetTest, ReportsMissingFilesAndSurvivesDestructionMidPlay)
{
    const QString red = clip("red.mp4", Qt::red);
    for (int round = 0; round < 3; ++round) {
        auto widget = std::make_unique<MpvVideoWidget>();
        widget->resize(200, 120);
        QSignalSpy errors(widget->player(), &MpvPlayer::errorOccurred);
        widget->player()->load(dir.filePath(QStringLiteral("missing.mp4")));
        widget->show();
        ASSERT_TRUE(errors.wait(15000));
        EXPECT_TRUE(errors.first().first().toString().contains(QStringLiteral("missing.mp4")));
        widget->player()->load(red);
        QTest::qWait(50 * round); // destroyed while loading, then while playing
        widget.reset();
    }
    QTest::qWait(100); // late callbacks from mpv threads must find nothing to call
}

TEST_F(MpvVideoWidgetTest, PingPongTurnsAtEachEnd)
{
    const QString red = clip("red.mp4", Qt::red);
    MpvVideoWidget widget;
    widget.resize(160, 90);
    widget.player()->setPingPong(true);
    QSignalSpy turns(widget.player(), &MpvPlayer::directionChanged);
    widget.player()->load(red);
    widget.show();
    ASSERT_TRUE(turns.wait(15000));
    EXPECT_EQ(turns.last().first().value<MpvPlayer::Direction>(), MpvPlayer::Direction::Backward);
    ASSERT_TRUE(turns.wait(15000));
    EXPECT_EQ(turns.last().first().value<MpvPlayer::Direction>(), MpvPlayer::Direction::Forward);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(MpvVideoWidgetTest, RemoteModePlaysAnHttpAddressThenLocalFilesAgain)
{
    const QByteArray red = readAll(clip("red.mp4", Qt::red));
    const QString blue = clip("blue.mp4", Qt::blue);
    HttpTestServer server;
    server.on("/media/red.mp4", [&](const HttpTestServer::Request&) {
        HttpTestServer::Response response;
        response.contentType = "video/mp4";
        response.body = red.toStdString();
        return response;
    });
    MpvVideoWidget widget;
    widget.resize(320, 180);
    widget.player()->setAspectFill(false);
    QSignalSpy first(widget.player(), &MpvPlayer::firstFrameShown);
    ASSERT_TRUE(widget.player()->loadRemote(server.url(QStringLiteral("/media/red.mp4")), 2.0));
    EXPECT_TRUE(widget.player()->isRemote());
    widget.show();
    ASSERT_TRUE(first.wait(15000));
    EXPECT_GE(server.requestCount("/media/red.mp4"), 1);
    EXPECT_TRUE(near(centreColour(widget), Qt::red)) << centreColour(widget).name().toStdString();
    EXPECT_EQ(widget.player()->currentFile(), server.url(QStringLiteral("/media/red.mp4")).toString());

    // Back to a local file: file access works again and the player is no longer remote.
    widget.player()->load(blue);
    EXPECT_FALSE(widget.player()->isRemote());
    ASSERT_TRUE(first.wait(15000));
    EXPECT_TRUE(near(centreColour(widget), Qt::blue)) << centreColour(widget).name().toStdString();
}

TEST_F(MpvVideoWidgetTest, RemoteModeOpensNoFileNorOtherScheme)
{
    const QString red = clip("red.mp4", Qt::red);
    HttpTestServer server;
    // A redirect from the web to a local file must not be followed.
    server.on("/to-file.mp4", [&](const HttpTestServer::Request&) {
        return HttpTestServer::Response::redirect(QUrl::fromLocalFile(red).toString().toStdString());
    });
    server.on("/missing.mp4", [](const HttpTestServer::Request&) { return HttpTestServer::Response::text("no", 404); });
    MpvVideoWidget widget;
    widget.resize(160, 90);
    widget.show();
    QSignalSpy errors(widget.player(), &MpvPlayer::errorOccurred);
    QSignalSpy first(widget.player(), &MpvPlayer::firstFrameShown);

    // Refused before mpv sees them.
    for (const QUrl& refused : {QUrl::fromLocalFile(red), QUrl(QStringLiteral("ftp://127.0.0.1/a.mp4")),
                                QUrl(QStringLiteral("javascript:alert(1)")), QUrl(QStringLiteral("http:///nohost.mp4"))}) {
        errors.clear();
        EXPECT_FALSE(widget.player()->loadRemote(refused)) << refused.toString().toStdString();
        EXPECT_EQ(errors.count(), 1);
        EXPECT_TRUE(widget.player()->currentFile().isEmpty());
    }

    for (const char* path : {"/to-file.mp4", "/missing.mp4"}) {
        errors.clear();
        ASSERT_TRUE(widget.player()->loadRemote(server.url(QString::fromLatin1(path))));
        ASSERT_TRUE(errors.wait(15000)) << path;
        EXPECT_FALSE(widget.player()->hasVideo());
        EXPECT_EQ(first.count(), 0) << path;
    }
}
}
