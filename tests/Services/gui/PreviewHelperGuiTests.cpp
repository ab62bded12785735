// The overlay preview: an off-screen confined web view drawn to a 1280 x 720 PNG.
#include "Services/PreviewHelper.h"

#include "support/HostilePage.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {
bool near(const QColor& a, const QColor& b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

struct Outcome {
    bool called = false;
    bool written = false;
    int calls = 0;
};
}

TEST(PreviewHelperGui, OverlayIsDrawnOverTheImageWithoutReachingTheNetwork)
{
    TempHome home;
    HttpTestServer server;
    server.on("/leak", [](const HttpTestServer::Request&) { return HttpTestServer::Response::text("caught"); });
    QTemporaryDir dir;
    const QString image = dir.filePath("blue background.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(image, Qt::blue, 1920, 1080));
    const QString overlay = QStringLiteral(
        "<div style=\"position:absolute;left:0;top:0;width:200px;height:100px;background:#ff0000\"></div>"
        "<img src=\"%1/leak-image\"><script>fetch('%1/leak').catch(function(){});"
        "var x = new XMLHttpRequest(); x.open('GET', '%1/leak'); x.send();</script>")
                                .arg(server.baseUrl());
    const QString out = dir.filePath("overlay preview.png");
    Outcome outcome;
    PreviewHelper::writeOverlayPreview(PreviewHelper::FromImage{QUrl::fromLocalFile(image)}, overlay,
                                       QUrl::fromLocalFile(out), [&](bool written) {
                                           outcome.called = true;
                                           outcome.written = written;
                                           ++outcome.calls;
                                       });
    EXPECT_FALSE(outcome.called); // asynchronous
    ASSERT_TRUE(waitUntil([&] { return outcome.called; }, 15000));
    ASSERT_TRUE(outcome.written);
    const QImage shot(out);
    ASSERT_EQ(shot.size(), QSize(1280, 720));
    EXPECT_TRUE(near(shot.pixelColor(50, 50), Qt::red)) << shot.pixelColor(50, 50).name().toStdString();
    EXPECT_TRUE(near(shot.pixelColor(900, 500), Qt::blue)) << shot.pixelColor(900, 500).name().toStdString();
    // Give a stray request time to arrive before looking.
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(outcome.calls, 1);
}

// The hostile page as the overlay of an upload's preview: the picture shows nothing it read, and
// no listener of this test sees anything of it, while it is drawn or after.
TEST(PreviewHelperGui, AHostileOverlayReachesNothingAndReadsNothing)
{
    TempHome home;
    HostilePage page;
    QTemporaryDir dir;
    const QString out = dir.filePath("hostile.png");
    // The writer gives the page 2.5 s to load and 2 s to draw, and writes nothing when it has not
    // drawn by then, as a loaded machine starting the web engine can make it: the preview is made
    // again until one is written. Every attempt's page tries to get out to the same listeners.
    int attempts = 0;
    const bool written = waitUntil([&] {
        auto outcome = std::make_shared<Outcome>();
        ++attempts;
        PreviewHelper::writeOverlayPreview(PreviewHelper::FromVideo{std::nullopt}, page.overlay(), QUrl::fromLocalFile(out),
                                           [outcome](bool written) {
                                               outcome->called = true;
                                               outcome->written = written;
                                           });
        EXPECT_TRUE(waitUntil([&] { return outcome->called; }, 60000)) << "the writer never answered";
        return outcome->called && outcome->written;
    }, 180000);
    ASSERT_TRUE(written) << attempts << " previews, none written";
    if (attempts > 1)
        qInfo("the hostile page's preview was written at attempt %d", attempts);
    const QImage shot(out);
    EXPECT_FALSE(HostilePage::showsLoot(shot));
    HostilePage::settle();
    EXPECT_EQ(page.reached().toStdString(), "");
}

TEST(PreviewHelperGui, WithoutABackgroundTheOverlayLiesOnBlackAndAFailedWriteIsFalse)
{
    TempHome home;
    QTemporaryDir dir;
    const QString out = dir.filePath("p.png");
    Outcome outcome;
    PreviewHelper::writeOverlayPreview(PreviewHelper::FromVideo{std::nullopt},
                                       QStringLiteral("<div style=\"position:absolute;left:1000px;top:600px;width:"
                                                      "200px;height:100px;background:#00ff00\"></div>"),
                                       QUrl::fromLocalFile(out), [&](bool written) {
                                           outcome.called = true;
                                           outcome.written = written;
                                       });
    ASSERT_TRUE(waitUntil([&] { return outcome.called; }, 15000));
    ASSERT_TRUE(outcome.written);
    const QImage shot(out);
    EXPECT_TRUE(near(shot.pixelColor(100, 100), Qt::black));
    EXPECT_TRUE(near(shot.pixelColor(1100, 650), Qt::green));

    // A video background (its 0.2 s frame), into a folder that does not exist: false, no file.
    const QString video = dir.filePath("v.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(video, Qt::yellow, 320, 180, 25, 0.5));
    Outcome failed;
    PreviewHelper::writeOverlayPreview(PreviewHelper::FromVideo{QUrl::fromLocalFile(video)}, QString(),
                                       QUrl::fromLocalFile(dir.filePath("missing/p.png")), [&](bool written) {
                                           failed.called = true;
                                           failed.written = written;
                                       });
    ASSERT_TRUE(waitUntil([&] { return failed.called; }, 15000));
    EXPECT_FALSE(failed.written);
}

TEST(PreviewHelperGui, APageThatNeverFinishesIsSnapshotAfterThePageLimit)
{
    TempHome home;
    QTemporaryDir dir;
    const QString out = dir.filePath("slow.png");
    Outcome outcome;
    // A script that keeps the page's thread busy for far longer than both limits together: the page
    // neither finishes loading nor paints before it ends.
    PreviewHelper::writeOverlayPreview(PreviewHelper::FromVideo{std::nullopt},
                                       QStringLiteral("<script>var t=Date.now(); while(Date.now()-t<30000){}</script>"),
                                       QUrl::fromLocalFile(out), [&](bool written) {
                                           outcome.called = true;
                                           outcome.written = written;
                                       });
    ASSERT_TRUE(waitUntil([&] { return outcome.called; }, 60000));
    // The limits ended the wait, not the page: had the helper waited for it, the page would have
    // finished and painted, and its picture would have been written.
    EXPECT_FALSE(outcome.written) << "the answer waited for the page";
    EXPECT_FALSE(QFile::exists(out));
}
