// The overlay of a wallpaper window on a real display: it keeps covering its window when the
// window changes size, and a page that reaches for the network gets nothing from it.
#include "Media/VideoProcessing/MetalEffects/EffectMetalView.h"
#include "Media/VideoProcessing/MetalEffects/MetalEffectsManager.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperOverlay.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Platform/Log.h"
#include "Platform/Web/GuardedWebView.h"
#include "support/HostilePage.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/WebPageScript.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <gtest/gtest.h>

namespace {
QString logText()
{
    QFile f(LogSink::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QVariant evaluate(QWidget& view, const QString& script) { return runPageScript(view, script); }

EditorLayer rainLayer()
{
    EditorLayer::Particle p;
    p.id = QUuid::createUuid();
    p.config.kind = EffectKind::rain;
    p.config.intensity = 0.2;
    return EditorLayer(p);
}

// Every view of a display's window covers its content view, which covers the window.
void expectCovered(DesktopWindow* window, const QList<QWidget*>& views, const char* when)
{
    const QRect bounds = window->contentView()->rect();
    EXPECT_EQ(bounds.size(), window->size()) << when;
    for (QWidget* view : views)
        EXPECT_EQ(view->geometry(), bounds) << when << " " << qPrintable(view->metaObject()->className());
}

// The video wallpaper's window draws frames of its whole size (the video, the particles and the
// overlay's picture in one image), and its overlay page is laid out at that size.
void expectCovered(WallpaperWindow* window, QWidget* overlay, const char* when)
{
    const QSize size = window->size();
    EXPECT_TRUE(waitUntil([&] {
        Q_EMIT window->scene()->frameWanted();
        return window->scene()->lastFrameSize() == size;
    }, 5000)) << when << " " << qPrintable(QDebug::toString(window->scene()->lastFrameSize()));
    EXPECT_EQ(overlay->geometry(), QRect(QPoint(), size)) << when;
}
}

TEST(WallpaperOverlayGui, OverlayParticlesAndVideoKeepCoveringAResizedWindow)
{
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 160, 120, 30, 0.5));
    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.layers = {rainLayer()};

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QStringLiteral("<p>hello</p>"), false, project);
    ASSERT_EQ(engine.runningDisplays().size(), 1);
    const QString id = engine.runningDisplays().first();
    WallpaperWindow* window = engine.window(id);
    ASSERT_NE(engine.overlay(id), nullptr);
    EXPECT_TRUE(window->scene()->hasParticles());

    WebWallpaperManager& web = WebWallpaperManager::shared();
    const QRect original = window->geometry();
    ASSERT_TRUE(waitUntil([&] { return window->qwindow()->isExposed(); }, 10000));
    expectCovered(window, engine.overlay(id), "at start");
    // A mode change resizes the window (the window follows its monitor); so does any other resize.
    // The page inside the overlay is laid out at the window's size, too.
    auto* overlay = qobject_cast<GuardedWebView*>(engine.overlay(id));
    ASSERT_NE(overlay, nullptr);
    const auto pageSize = [&] { return evaluate(*overlay, QStringLiteral("window.innerWidth + 'x' + window.innerHeight")).toString(); };
    for (const QRect& frame : {QRect(0, 0, 1280, 720), QRect(100, 50, 640, 900), original}) {
        window->setGeometry(frame);
        ASSERT_TRUE(waitUntil([&] { return window->geometry() == frame; }, 5000)) << qPrintable(QDebug::toString(frame));
        QCoreApplication::processEvents();
        expectCovered(window, engine.overlay(id), qPrintable(QDebug::toString(frame)));
        const QString expected = QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height());
        EXPECT_TRUE(waitUntil([&] { return pageSize() == expected; }, 30000)) << qPrintable(pageSize() + QStringLiteral(" != ") + expected);
    }
    engine.stopAll(true);

    // The HTML wallpaper's window: its page follows the window too.
    web.start(QStringLiteral("<p>page</p>"));
    ASSERT_EQ(web.displays().size(), 1);
    DesktopWindow* page = web.window(web.displays().first());
    const QList<QWidget*> pageViews = page->contentView()->findChildren<QWidget*>(QStringLiteral("webOverlay"), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(pageViews.size(), 1);
    page->setGeometry(QRect(0, 0, 800, 600));
    ASSERT_TRUE(waitUntil([&] { return page->size() == QSize(800, 600); }, 5000));
    QCoreApplication::processEvents();
    expectCovered(page, pageViews, "web wallpaper");
    web.stop();
}

// A page that tries every way out to a server of this test: remote images, scripts, style sheets,
// imports, frames, a meta refresh, window.open, javascript: links, fetch, XHR, sockets and alert
// loops. The server receives nothing, and the page stays up and keeps running.
TEST(WallpaperOverlayGui, APageThatReachesOutGetsNothingFromTheNetwork)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    HttpTestServer server;
    server.onDefault([](const HttpTestServer::Request&) { return HttpTestServer::Response::text("body{}"); });
    const QString remote = server.baseUrl();
    const QString port = QString::number(server.port());
    const QString overlay = QStringLiteral(R"page(<meta http-equiv="refresh" content="0;url=REMOTE/refresh">
<link rel="stylesheet" href="REMOTE/style.css">
<style>@import url(REMOTE/import.css); #box{background-image:url("REMOTE/quoted.png")}</style>
<div id="box" style="width:20px;height:20px;background:url(REMOTE/unquoted.png)"></div>
<img src="REMOTE/image.png"><img src='//127.0.0.1:PORT/protocol-relative.png'>
<video src="REMOTE/movie.mp4" autoplay></video>
<script src="REMOTE/remote.js"></script>
<script src="//127.0.0.1:PORT/protocol-relative.js"></script>
<iframe src="REMOTE/frame.html"></iframe>
<a id="out" href="REMOTE/link">out</a>
<a id="js" href="javascript:location.href='REMOTE/javascript-link'">js</a>
<script>
  window.popup = window.open('REMOTE/popup.html');
  for (var i = 0; i < 300; i++) { alert(i); confirm(i); prompt(i); }
  try { fetch('REMOTE/fetch').catch(function(){}); } catch (e) {}
  try { var x = new XMLHttpRequest(); x.open('GET', 'REMOTE/xhr'); x.send(); } catch (e) {}
  try { new WebSocket('ws://127.0.0.1:PORT/socket'); } catch (e) {}
  try { navigator.sendBeacon('REMOTE/beacon', 'x'); } catch (e) {}
  new Image().src = 'REMOTE/dynamic.png';
  var s = document.createElement('script'); s.src = 'REMOTE/injected.js'; document.head.appendChild(s);
  var a = document.createElement('a'); a.href = "javascript:fetch('REMOTE/javascript-fetch')"; document.body.appendChild(a); a.click();
  document.body.setAttribute('data-done', 'yes');
</script>)page").replace(QLatin1String("REMOTE"), remote).replace(QLatin1String("PORT"), port);

    QWidget content;
    content.resize(400, 300);
    content.show();
    auto* view = qobject_cast<GuardedWebView*>(WallpaperOverlay::add(overlay, true, &content, WallpaperOverlay::Layout::Start));
    ASSERT_NE(view, nullptr);
    QSignalSpy loaded(view, &GuardedWebView::loadFinished);
    QSignalSpy blocked(view, &GuardedWebView::navigationBlocked);
    ASSERT_TRUE(loaded.wait(60000));
    // The refresh is one of the last things the page tries: wait for it to be refused, then give
    // anything still under way a moment.
    ASSERT_TRUE(waitUntil([&] {
        for (const QList<QVariant>& args : blocked)
            if (args.first().toUrl().path() == QLatin1String("/refresh"))
                return true;
        return false;
    }, 30000)) << qPrintable(logText().right(2000));
    // Links clicked afterwards: refused as well.
    evaluate(*view, QStringLiteral("document.getElementById('out').click(); document.getElementById('js').click(); true"));
    ASSERT_TRUE(waitUntil([&] {
        for (const QList<QVariant>& args : blocked)
            if (args.first().toUrl().path() == QLatin1String("/link"))
                return true;
        return false;
    }, 30000));
    QTest::qWait(1500);

    EXPECT_TRUE(server.requests().empty()) << server.requests().front().target;
    EXPECT_EQ(evaluate(*view, QStringLiteral("document.body.getAttribute('data-done')")).toString(), QStringLiteral("yes"));
    EXPECT_EQ(evaluate(*view, QStringLiteral("window.popup === null")).toBool(), true);
    EXPECT_EQ(evaluate(*view, QStringLiteral("document.getElementById('box') !== null")).toBool(), true);
    EXPECT_EQ(view->url().scheme() == QLatin1String("http"), false) << qPrintable(view->url().toString());
    EXPECT_TRUE(logText().contains(QStringLiteral("blocking navigation url=%1/refresh").arg(remote))) << qPrintable(logText().right(2000));
    WallpaperOverlay::remove(view);
    LogSink::setFilePath(QString());
}

// The hostile page as a video wallpaper's overlay, drawn into the wallpaper window: it reaches
// no listener of this test by any way (peer connections included) and reads neither /etc/passwd
// nor the application's store next to its base folder.
TEST(WallpaperOverlayGui, AHostileOverlayReachesNothingAndReadsNothing)
{
    TempHome home;
    QDir().mkpath(home.supportFolder());
    QFile store(home.supportFolder() + QStringLiteral("/WallpaperData.sqlite"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write("SQLite format 3 the store's own text");
    store.close();
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, QColor(40, 40, 40), 160, 120, 30, 0.5));
    HostilePage page;

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), page.overlay(), false, WallpaperProject());
    ASSERT_EQ(engine.runningDisplays().size(), 1);
    const QString id = engine.runningDisplays().first();
    auto* overlay = qobject_cast<GuardedWebView*>(engine.overlay(id));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(HostilePage::waitForAttempts(*overlay));
    EXPECT_EQ(page.reached().toStdString(), "");
    EXPECT_EQ(HostilePage::loot(*overlay).toStdString(), "");
    // What the window shows: the page's square, and nothing it read.
    WallpaperWindow* window = engine.window(id);
    const QRect frame = window->geometry();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    shot.save(QStringLiteral(CORVANA_BINARY_DIR "/hostile-desktop-overlay.png"));
    EXPECT_TRUE(HostilePage::showsDone(shot));
    EXPECT_FALSE(HostilePage::showsLoot(shot));
    engine.stopAll(true);
}
