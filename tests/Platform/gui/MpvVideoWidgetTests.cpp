#include "Platform/Video/MpvVideoWidget.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <functional>
#include <mpv/client.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {
// What the widget shows, drawn as its window draws it.
QImage shown(MpvVideoWidget& widget) { return widget.grab().toImage(); }

// The colour at the centre of what the widget shows.
QColor centreColour(MpvVideoWidget& widget)
{
    const QImage image = shown(widget);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Threads of this process whose name starts with `prefix`.
int threadsNamed(const QByteArray& prefix)
{
    int n = 0;
    for (const QFileInfo& task : QDir(QStringLiteral("/proc/self/task")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(task.filePath() + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith(prefix))
            ++n;
    }
    return n;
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

// The widget's own drawing, on each path: forced for the test (ctest gives each test a process).
class MpvVideoWidgetPathTest : public MpvVideoWidgetTest, public ::testing::WithParamInterface<VideoDrawingPath> {
protected:
    void SetUp() override { MpvVideoWidget::forceDrawingPath(GetParam()); }
    void TearDown() override { MpvVideoWidget::forceDrawingPath(std::nullopt); }
};

INSTANTIATE_TEST_SUITE_P(EachPath, MpvVideoWidgetPathTest,
                         ::testing::Values(VideoDrawingPath::Software, VideoDrawingPath::OpenGL),
                         [](const auto& info) { return std::string(VideoWindow::pathName(info.param)); });

TEST_P(MpvVideoWidgetPathTest, ShowsTheFileAndSwitchesOnLoad)
{
    const QString red = clip("red.mp4", Qt::red);
    const QString blue = clip("blue clip #2.mp4", Qt::blue);
    MpvVideoWidget widget;
    widget.resize(320, 240);
    QSignalSpy first(widget.player(), &MpvPlayer::firstFrameShown);
    widget.player()->load(red);
    widget.show();
    ASSERT_TRUE(first.wait(60000));
    EXPECT_TRUE(widget.player()->isMuted());
    EXPECT_TRUE(widget.player()->isLooping());
    EXPECT_EQ(threadsNamed("mpv/lua"), 0) << "the player runs no script";
    EXPECT_TRUE(near(centreColour(widget), Qt::red)) << centreColour(widget).name().toStdString();

    EXPECT_EQ(widget.path(), GetParam());
    // The software path draws without OpenGL: its driver is never loaded.
    if (GetParam() == VideoDrawingPath::Software)
        EXPECT_EQ(openGLDriverFiles(), QStringList());
    else
        EXPECT_FALSE(openGLDriverFiles().isEmpty()) << "the OpenGL path draws with the driver";

    // Aspect-fill: a 16:9 clip in a 4:3 widget fills it to the edges (no letterbox bars).
    const QImage frame = shown(widget);
    ASSERT_EQ(frame.size(), QSize(320, 240));
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 2, 2), Qt::red));

    widget.player()->load(blue);
    ASSERT_TRUE(first.wait(60000));
    EXPECT_TRUE(near(centreColour(widget), Qt::blue)) << centreColour(widget).name().toStdString();
    // The 1 s clip loops: its position goes back to the start and it plays on.
    double furthest = 0;
    EXPECT_TRUE(waitFor([&] {
        const double at = widget.player()->position();
        if (at + 0.3 < furthest)
            return true;
        furthest = std::max(furthest, at);
        return false;
    }, 60000)) << "furthest " << furthest;
    EXPECT_FALSE(widget.player()->currentFile().isEmpty());
}

// Does `act` and returns once mpv has told its clients an event that `awaited` accepts, while the
// player's own copy still waits in the event loop, which does not run meanwhile: a second client of
// the same mpv hears what the player will (mpv tells every client).
bool actAndWaitForMpv(MpvPlayer* player, const std::function<void()>& act,
                      const std::function<bool(const mpv_event&)>& awaited)
{
    mpv_handle* observer = mpv_create_client(player->handle(), "observer");
    if (!observer)
        return false;
    act();
    bool heard = false;
    for (int waited = 0; !heard && waited < 60; ++waited)
        for (mpv_event* event = mpv_wait_event(observer, 1.0); event->event_id != MPV_EVENT_NONE;
             event = mpv_wait_event(observer, 0))
            heard = heard || awaited(*event);
    mpv_destroy(observer);
    return heard;
}

// Whoever waits for a file's first frame (a wallpaper revealed, a poster taken away) sees that
// file's picture at that moment, never the last picture of the file it replaced; what happened to
// the replaced file is not told of the new one. Each round the playing file restarts (a seek) and
// mpv has reported that restart, not yet heard by the player, when the other file loads.
TEST_P(MpvVideoWidgetPathTest, AnnouncesTheFirstFrameOnlyOnceTheNewFileIsShown)
{
    const QString red = clip("red.mp4", Qt::red);
    const QString blue = clip("blue.mp4", Qt::blue);
    MpvVideoWidget widget;
    widget.resize(160, 90);
    widget.show();
    MpvPlayer* player = widget.player();
    QSignalSpy errors(player, &MpvPlayer::errorOccurred);
    int announcements = 0;
    QColor atAnnouncement;
    QObject::connect(player, &MpvPlayer::firstFrameShown, &widget, [&] {
        ++announcements;
        atAnnouncement = centreColour(widget);
    });
    player->load(red);
    ASSERT_TRUE(waitFor([&] { return announcements == 1; }, 60000));
    ASSERT_TRUE(near(atAnnouncement, Qt::red)) << atAnnouncement.name().toStdString();
    const int rounds = 12;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        const bool toBlue = round % 2 == 1;
        // The file plays (frames of it keep coming), then goes back a little.
        const qint64 painted = widget.paintedFrames();
        ASSERT_TRUE(waitFor([&] { return widget.paintedFrames() >= painted + 3; }, 60000));
        ASSERT_TRUE(actAndWaitForMpv(player, [&] { player->seek(0.2); },
                                     [](const mpv_event& event) { return event.event_id == MPV_EVENT_PLAYBACK_RESTART; }));
        player->load(toBlue ? blue : red);
        ASSERT_TRUE(waitFor([&] { return announcements == round + 1; }, 60000));
        EXPECT_TRUE(near(atAnnouncement, toBlue ? Qt::blue : Qt::red))
            << (toBlue ? "blue" : "red") << " announced while the widget showed " << atAnnouncement.name().toStdString();
    }

    // A missing file fails, and is replaced before the player has heard so: the new file plays
    // with no error of its own.
    const QString missing = dir.filePath(QStringLiteral("missing.mp4"));
    ASSERT_TRUE(actAndWaitForMpv(player, [&] { player->load(missing); }, [](const mpv_event& event) {
        return event.event_id == MPV_EVENT_END_FILE
            && static_cast<const mpv_event_end_file*>(event.data)->reason == MPV_END_FILE_REASON_ERROR;
    }));
    player->load(blue);
    ASSERT_TRUE(waitFor([&] { return announcements == rounds + 2; }, 60000));
    EXPECT_TRUE(near(atAnnouncement, Qt::blue)) << atAnnouncement.name().toStdString();
    const qint64 painted = widget.paintedFrames();
    ASSERT_TRUE(waitFor([&] { return widget.paintedFrames() >= painted + 3; }, 60000));
    EXPECT_TRUE(player->hasVideo());
    EXPECT_EQ(errors.count(), 0) << errors.value(0).value(0).toString().toStdString();
    EXPECT_EQ(announcements, rounds + 2) << "one announcement a file";
}

TEST_P(MpvVideoWidgetPathTest, ReportsMissingFilesAndSurvivesDestructionMidPlay)
{
    const QString red = clip("red.mp4", Qt::red);
    for (int round = 0; round < 3; ++round) {
        auto widget = std::make_unique<MpvVideoWidget>();
        widget->resize(200, 120);
        QSignalSpy errors(widget->player(), &MpvPlayer::errorOccurred);
        widget->player()->load(dir.filePath(QStringLiteral("missing.mp4")));
        widget->show();
        ASSERT_TRUE(errors.wait(60000));
        EXPECT_TRUE(errors.first().first().toString().contains(QStringLiteral("missing.mp4")));
        widget->player()->load(red);
        // Destroyed at once, a moment into loading, then while playing.
        if (round == 1) {
            QTest::qWait(50);
        } else if (round == 2) {
            EXPECT_TRUE(waitFor([&] { return widget->player()->hasVideo(); }, 60000));
        }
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
    ASSERT_TRUE(turns.wait(60000));
    EXPECT_EQ(turns.last().first().value<MpvPlayer::Direction>(), MpvPlayer::Direction::Backward);
    ASSERT_TRUE(turns.wait(60000));
    EXPECT_EQ(turns.last().first().value<MpvPlayer::Direction>(), MpvPlayer::Direction::Forward);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The address rule of the remote tests: their server on this machine stands for the web.
bool everyHop(const QUrl&) { return true; }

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
    ASSERT_TRUE(widget.player()->loadRemote(server.url(QStringLiteral("/media/red.mp4")), 2.0, everyHop));
    EXPECT_TRUE(widget.player()->isRemote());
    widget.show();
    ASSERT_TRUE(first.wait(60000));
    EXPECT_GE(server.requestCount("/media/red.mp4"), 1);
    EXPECT_TRUE(near(centreColour(widget), Qt::red)) << centreColour(widget).name().toStdString();
    EXPECT_EQ(widget.player()->currentFile(), server.url(QStringLiteral("/media/red.mp4")).toString());

    // Back to a local file: file access works again and the player is no longer remote.
    widget.player()->load(blue);
    EXPECT_FALSE(widget.player()->isRemote());
    ASSERT_TRUE(first.wait(60000));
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
        ASSERT_TRUE(widget.player()->loadRemote(server.url(QString::fromLatin1(path)), 3.0, everyHop));
        ASSERT_TRUE(errors.wait(60000)) << path;
        EXPECT_FALSE(widget.player()->hasVideo());
        EXPECT_EQ(first.count(), 0) << path;
    }
}

// A remote address goes through the caller's address rule at every hop, whatever mpv would do on
// its own: here the server `web` stands for the web and every other port of this machine is
// refused. A redirect to such a port, by address or by name, and such an address itself play
// nothing, and the listener there never hears from the player; a redirect within the web plays.
TEST_F(MpvVideoWidgetTest, RemoteModeReachesNoAddressTheRuleRefusesAtAnyHop)
{
    const QByteArray red = readAll(clip("red.mp4", Qt::red));
    auto video = [red](const HttpTestServer::Request&) {
        HttpTestServer::Response response;
        response.contentType = "video/mp4";
        response.body = red.toStdString();
        return response;
    };
    HttpTestServer web, here;
    here.on("/red.mp4", video);
    web.on("/red.mp4", video);
    const QString hereByAddress = QStringLiteral("http://127.0.0.1:%1/red.mp4").arg(here.port());
    const QString hereByName = QStringLiteral("http://localhost:%1/red.mp4").arg(here.port());
    web.on("/to-address.mp4", [&](const auto&) { return HttpTestServer::Response::redirect(hereByAddress.toStdString()); });
    web.on("/to-name.mp4", [&](const auto&) { return HttpTestServer::Response::redirect(hereByName.toStdString()); });
    web.on("/moved.mp4", [](const auto&) { return HttpTestServer::Response::redirect("/red.mp4"); });
    const auto rule = [&](const QUrl& hop) { return hop.port() == web.port(); };

    MpvVideoWidget widget;
    widget.resize(160, 90);
    widget.player()->setAspectFill(false);
    widget.show();
    QSignalSpy errors(widget.player(), &MpvPlayer::errorOccurred);
    QSignalSpy first(widget.player(), &MpvPlayer::firstFrameShown);
    for (const QUrl& refused : {web.url(QStringLiteral("/to-address.mp4")), web.url(QStringLiteral("/to-name.mp4")), QUrl(hereByName)}) {
        SCOPED_TRACE(refused.toString().toStdString());
        errors.clear();
        ASSERT_TRUE(widget.player()->loadRemote(refused, 2.0, rule));
        ASSERT_TRUE(errors.wait(60000));
        EXPECT_FALSE(widget.player()->hasVideo());
        EXPECT_EQ(first.count(), 0);
    }
    EXPECT_GE(web.requestCount("/to-address.mp4"), 1);
    EXPECT_GE(web.requestCount("/to-name.mp4"), 1);
    EXPECT_EQ(here.requestCount("/red.mp4"), 0) << "the player reached the refused port";

    ASSERT_TRUE(widget.player()->loadRemote(web.url(QStringLiteral("/moved.mp4")), 2.0, rule));
    ASSERT_TRUE(first.wait(60000));
    EXPECT_GE(web.requestCount("/red.mp4"), 1);
    EXPECT_TRUE(near(centreColour(widget), Qt::red)) << centreColour(widget).name().toStdString();
    EXPECT_EQ(here.requestCount("/red.mp4"), 0);
}

// A person cannot see the widget: its window minimised or closed (to the tray), another tab in
// front, or the widget scrolled out of view. The player then holds no mpv at all and the widget
// keeps its picture; seen again, the video goes on from where it was, with its settings.
TEST_P(MpvVideoWidgetPathTest, LetsGoOfMpvWhileNobodySeesItAndGoesOnWhereItWas)
{
    const QString red = dir.filePath(QStringLiteral("long red.mp4"));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(red, Qt::red, 160, 90, 30, 20.0));
    QWidget window;
    window.resize(320, 240);
    auto* tabs = new QStackedWidget(&window);
    tabs->resize(window.size());
    auto* scroll = new QScrollArea;
    auto* page = new QWidget;
    page->resize(300, 3000);
    auto* widget = new MpvVideoWidget(page);
    widget->setGeometry(10, 10, 160, 90);
    scroll->setWidget(page);
    tabs->addWidget(scroll);
    tabs->addWidget(new QWidget);
    const int before = MpvPlayer::liveHandles();
    MpvPlayer* player = widget->player();
    player->setSpeed(2.0);
    player->setAspectFill(false);
    player->load(red);
    EXPECT_EQ(MpvPlayer::liveHandles(), before) << "nothing of mpv before the widget is seen";
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->hasVideo(); }, 60000));
    EXPECT_EQ(MpvPlayer::liveHandles(), before + 1);

    struct Case {
        const char* what;
        std::function<void()> hide;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"window minimised", [&] { window.showMinimized(); }, [&] { window.showNormal(); }},
        {"window closed to the tray", [&] { window.hide(); }, [&] { window.show(); }},
        {"another tab in front", [&] { tabs->setCurrentIndex(1); }, [&] { tabs->setCurrentIndex(0); }},
        {"scrolled out of view", [&] { scroll->verticalScrollBar()->setValue(1000); },
         [&] { scroll->verticalScrollBar()->setValue(0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->hasVideo() && player->position() > 0.3; }, 60000));
        c.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->isSuspended(); }, 30000));
        EXPECT_EQ(MpvPlayer::liveHandles(), before) << "no mpv while nobody sees it";
        EXPECT_EQ(player->handle(), nullptr);
        const double place = player->position();
        EXPECT_GT(place, 0.3);
        EXPECT_EQ(player->currentFile(), QFileInfo(red).absoluteFilePath());
        QTest::qWait(400);
        EXPECT_EQ(player->position(), place) << "nothing plays meanwhile";
        if (GetParam() == VideoDrawingPath::Software) {
            EXPECT_TRUE(near(centreColour(*widget), Qt::red)) << "keeps its picture: " << centreColour(*widget).name().toStdString();
        }

        c.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->hasVideo(); }, 60000));
        EXPECT_EQ(MpvPlayer::liveHandles(), before + 1);
        const double resumed = player->position();
        EXPECT_GE(resumed, place - 0.1) << "goes on where it was, not from the start";
        EXPECT_LT(resumed, place + 3.0);
        char* speed = mpv_get_property_string(player->handle(), "speed");
        ASSERT_NE(speed, nullptr);
        EXPECT_DOUBLE_EQ(QByteArray(speed).toDouble(), 2.0) << "settings made before hold again";
        mpv_free(speed);
        EXPECT_FALSE(player->isAspectFill());
        // The player has its video before the widget has drawn a frame of it again.
        EXPECT_TRUE(QTest::qWaitFor([&] { return near(centreColour(*widget), Qt::red); }, 30000))
            << centreColour(*widget).name().toStdString();
    }
}
}
