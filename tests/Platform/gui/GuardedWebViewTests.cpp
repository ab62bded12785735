#include "Platform/System/ProcessMemory.h"
#include "Platform/Web/EngineProxy.h"
#include "Platform/Web/GuardedWebView.h"
#include "Platform/Web/SharedGLContext.h"
#include "Utilities/ContentGuardrails.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/WebPageScript.h"

#include <QDir>
#include <QLayout>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <algorithm>
#include <memory>
#include <csignal>
#include <gtest/gtest.h>

namespace {
QVariant evaluate(GuardedWebView& view, const QString& script) { return runPageScript(view, script, 10000); }

TEST(GuardedWebViewTest, WidgetChannelReceivesClicksWhileWindowsAndDialogsAreRefused)
{
    GuardedWebView view;
    view.resize(320, 200);
    view.enableWidgetChannel();
    view.addDocumentEndScript(ContentGuardrails::widgetClickScript());
    QSignalSpy messages(&view, &GuardedWebView::widgetMessage);
    QSignalSpy loaded(&view, &GuardedWebView::loadFinished);
    // The page opens a window and raises an alert before it marks itself done: neither may stop it.
    view.loadDocument(ContentGuardrails::overlayDocument(
        QStringLiteral("<button id=\"go\">Go</button><script>window.opened = window.open('about:blank');"
                       "alert('hello'); confirm('sure?'); document.title = 'done';</script>"),
        true));
    view.show();
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(evaluate(view, QStringLiteral("document.title")).toString(), QStringLiteral("done"));
    EXPECT_EQ(evaluate(view, QStringLiteral("window.opened === null")).toBool(), true);

    evaluate(view, QStringLiteral("document.getElementById('go').click(); true"));
    ASSERT_TRUE(messages.count() > 0 || messages.wait(10000));
    const QVariantMap body = messages.first().first().toMap();
    EXPECT_EQ(body.value(QStringLiteral("type")).toString(), QStringLiteral("click"));
    EXPECT_EQ(body.value(QStringLiteral("id")).toString(), QStringLiteral("go"));
    EXPECT_EQ(body.value(QStringLiteral("tag")).toString(), QStringLiteral("BUTTON"));
}

TEST(GuardedWebViewTest, LargeDocumentsComeFromTheOwnSchemeAndStillRun)
{
    GuardedWebView view;
    view.resize(200, 100);
    QSignalSpy loaded(&view, &GuardedWebView::loadFinished);
    QSignalSpy blocked(&view, &GuardedWebView::navigationBlocked);
    const QString filler = QStringLiteral("<!--") + QString(3 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("-->");
    view.loadDocument(ContentGuardrails::overlayDocument(
        filler + QStringLiteral("<p id=\"end\">end</p><script>document.title='big';</script>"), false));
    EXPECT_TRUE(view.lastDocumentServedFromScheme());
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_EQ(evaluate(view, QStringLiteral("document.title")).toString(), QStringLiteral("big"));
    EXPECT_EQ(blocked.count(), 0);

    // A link out of the page is refused and reported; the page stays.
    evaluate(view, QStringLiteral("location.href = 'https://example.test/'; true"));
    ASSERT_TRUE(blocked.count() > 0 || blocked.wait(10000));
    EXPECT_EQ(blocked.first().first().toUrl(), QUrl(QStringLiteral("https://example.test/")));
    EXPECT_EQ(evaluate(view, QStringLiteral("document.getElementById('end').textContent")).toString(), QStringLiteral("end"));

    // A small document loads inline again.
    view.loadDocument(QStringLiteral("<p>small</p>"));
    EXPECT_FALSE(view.lastDocumentServedFromScheme());
}

// Relative references of a page resolve in its base folder, inline and large documents alike:
// its pictures show; the store beside them, files outside and file: addresses do not.
TEST(GuardedWebViewTest, APageShowsThePicturesOfItsBaseFolderAndReadsNothingElse)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("Corvana"));
    QDir().mkpath(base + QStringLiteral("/Wallpapers"));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(base + QStringLiteral("/Wallpapers/red.png"), Qt::red, 8, 6));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(dir.filePath(QStringLiteral("outside.png")), Qt::red, 8, 6));
    QFile store(base + QStringLiteral("/WallpaperData.sqlite"));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write("SQLite format 3 the store");
    store.close();
    const QString page = QStringLiteral(
        "<img id=a src='Wallpapers/red.png'><img id=b src='../outside.png'><img id=c src='%1'>"
        "<script>var text = ''; fetch('WallpaperData.sqlite').then(function (r) { return r.text(); })"
        ".then(function (t) { text += t; }, function () { text += 'refused'; });"
        "fetch('%2').then(function (r) { return r.text(); }).then(function (t) { text += t; }, function () { text += ' refused'; });</script>")
                             .arg(QUrl::fromLocalFile(base + QStringLiteral("/Wallpapers/red.png")).toString(), QUrl::fromLocalFile(base + QStringLiteral("/WallpaperData.sqlite")).toString());
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "inline");
        GuardedWebView view;
        view.resize(200, 100);
        view.setAllowedBaseUrl(QUrl::fromLocalFile(base));
        QSignalSpy loaded(&view, &GuardedWebView::loadFinished);
        const QString filler = large ? QStringLiteral("<!--") + QString(3 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("-->") : QString();
        view.loadDocument(filler + page, QUrl::fromLocalFile(base + QLatin1Char('/')));
        EXPECT_EQ(view.lastDocumentServedFromScheme(), large);
        ASSERT_TRUE(loaded.wait(30000));
        ASSERT_TRUE(waitUntil([&] { return evaluate(view, QStringLiteral("text")).toString() == QStringLiteral("refused refused"); }, 10000))
            << evaluate(view, QStringLiteral("text")).toString().left(200).toStdString();
        EXPECT_EQ(evaluate(view, QStringLiteral("[a, b, c].map(function (i) { return i.naturalWidth; }).join()")).toString(), QStringLiteral("8,0,0"));
    }
}

// A page that animates has a picture taken of it after each drawing: once the first few are taken,
// taking one asks for no frame-sized block on the way (the page's pixels come straight into the
// given picture), and the picture shows the page the right way up in its own colours.
TEST(GuardedWebViewTest, APictureOfAnAnimatedPageAsksForNoFrameSizedBlockAndShowsThePageAsItIs)
{
    constexpr int width = 1280, height = 720;
    GuardedWebView view;
    view.resize(width, height);
    QSignalSpy loaded(&view, &GuardedWebView::loadFinished);
    QSignalSpy drawn(&view, &GuardedWebView::pageRendered);
    view.loadDocument(QStringLiteral(
        "<style>@keyframes pulse{from{opacity:.4}to{opacity:1}}</style><body style='margin:0'>"
        "<div style='position:absolute;left:20px;top:20px;width:100px;height:100px;background:#ff0000'></div>"
        "<div style='position:absolute;right:20px;bottom:20px;width:100px;height:100px;background:#0000ff'></div>"
        "<div style='position:absolute;left:600px;top:300px;width:80px;height:80px;background:#00ff00;"
        "animation:pulse 1s infinite alternate'></div></body>"));
    view.show();
    ASSERT_TRUE(loaded.wait(60000));
    QImage picture;
    QList<quint64> blocks;
    for (int i = 0; i < 25; ++i) {
        drawn.clear();
        ASSERT_TRUE(waitUntil([&] { return drawn.count() > 0; }, 30000)) << "the page stopped drawing after " << i;
        const quint64 before = ProcessMemory::largeBlocksAsked();
        view.renderFrame(picture);
        blocks.append(ProcessMemory::largeBlocksAsked() - before);
    }
    QStringList text;
    for (quint64 n : std::as_const(blocks))
        text << QString::number(n);
    // The first pictures make the buffers they are taken into.
    for (qsizetype i = 5; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i], 0u) << "picture " << i << " asked for frame-sized blocks; blocks of each picture: "
                                 << qPrintable(text.join(QLatin1Char(' ')));

    ASSERT_EQ(picture.size(), QSize(width, height));
    EXPECT_EQ(picture.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(picture.pixelColor(70, 70), QColor(255, 0, 0)) << "top left";
    EXPECT_EQ(picture.pixelColor(width - 70, height - 70), QColor(0, 0, 255)) << "bottom right";
    EXPECT_EQ(picture.pixelColor(width - 70, 70).alpha(), 0) << "the page's empty part is see-through";
    EXPECT_EQ(picture.pixelColor(70, height - 70).alpha(), 0) << "the page's empty part is see-through";
}

// The process that runs a page dies (killed by the system when memory runs short, or crashed): the
// view shows its page again instead of staying empty for the rest of the session, frozen or not.
TEST(GuardedWebViewTest, APageWhoseProcessDiesIsShownAgain)
{
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen" : "running");
        GuardedWebView view;
        view.resize(120, 80);
        QSignalSpy loaded(&view, &GuardedWebView::loadFinished);
        QSignalSpy drawn(&view, &GuardedWebView::pageRendered);
        view.loadDocument(QStringLiteral("<body style='margin:0;background:#00ff00'><script>var alive = 'yes';</script></body>"));
        view.show();
        ASSERT_TRUE(loaded.wait(60000));
        const auto shown = [&] { return view.renderedFrame().pixelColor(60, 40) == QColor(0, 255, 0); };
        ASSERT_TRUE(waitUntil(shown, 30000)) << view.renderedFrame().pixelColor(60, 40).name().toStdString();
        QWebEnginePage* page = engineViewOf(view)->page();
        const qint64 renderer = page->renderProcessPid();
        ASSERT_GT(renderer, 0);

        if (frozen)
            view.setFrozen(true);
        QSignalSpy ended(page, &QWebEnginePage::renderProcessTerminated);
        ASSERT_EQ(::kill(pid_t(renderer), SIGKILL), 0);
        ASSERT_TRUE(ended.count() > 0 || ended.wait(30000)) << "the engine did not notice";
        if (frozen)
            view.setFrozen(false);
        EXPECT_TRUE(waitUntil([&] { return page->renderProcessPid() > 0 && page->renderProcessPid() != renderer; }, 60000))
            << "no new process runs the page";
        EXPECT_TRUE(waitUntil([&] { return loaded.count() >= 2 && loaded.last().first().toBool(); }, 60000))
            << "the page was not loaded again";
        EXPECT_EQ(evaluate(view, QStringLiteral("alive")).toString(), QStringLiteral("yes"));
        EXPECT_TRUE(waitUntil(shown, 30000)) << view.renderedFrame().pixelColor(60, 40).name().toStdString();
        // What the page draws from now on is reported, as before its process died.
        const qsizetype drawings = drawn.count();
        evaluate(view, QStringLiteral("document.body.style.background = '#0000ff'; true"));
        EXPECT_TRUE(waitUntil([&] { return drawn.count() > drawings; }, 30000)) << "the page's new drawing was not reported";
    }
}

// The engine makes a page's drawing surface again when another process or document takes the page
// over: it adds the new surface to the view and gets it ready first, and puts it in front (the old
// one hidden, or gone already with its process) only some turns of the event loop later. The
// drawings of the surface in front are reported however late it came there.
TEST(GuardedWebViewTest, TheDrawingsOfASurfaceTheEngineMakesAgainAreReported)
{
    for (const bool oldGoneFirst : {false, true}) {
        SCOPED_TRACE(oldGoneFirst ? "the old surface gone first" : "the old surface in front until then");
        GuardedWebView view;
        view.resize(120, 80);
        QSignalSpy loaded(&view, &GuardedWebView::loadFinished);
        QSignalSpy drawn(&view, &GuardedWebView::pageRendered);
        view.loadDocument(QStringLiteral("<body style='margin:0;background:#00ff00'></body>"));
        view.show();
        ASSERT_TRUE(loaded.wait(60000));
        ASSERT_TRUE(waitUntil([&] { return drawn.count() > 0; }, 30000)) << "the page's first surface drew nothing";
        QWebEngineView* engine = engineViewOf(view);
        QWidget* old = engine->focusProxy();
        ASSERT_TRUE(qobject_cast<QQuickWidget*>(old));
        const auto putAway = [&] {
            engine->layout()->removeWidget(old);
            old->hide();
        };
        if (oldGoneFirst) {
            putAway();
            engine->setFocusProxy(nullptr);
        }

        // The new surface comes and is made ready; the view handles all it was told of it...
        auto* surface = new QQuickWidget(engine);
        surface->ensurePolished();
        QCoreApplication::sendPostedEvents(engine, QEvent::MetaCall);
        // ...before the engine puts it in front, as the engine's view does.
        if (!oldGoneFirst)
            putAway();
        engine->layout()->addWidget(surface);
        engine->setFocusProxy(surface);
        surface->show();
        drawn.clear();
        surface->quickWindow()->update();
        EXPECT_TRUE(waitUntil([&] { return drawn.count() > 0; }, 30000)) << "the new surface's drawing was not reported";
    }
}

// Preview views share one profile while any of them lives; it goes with the last of them, and the
// next preview view makes a new one whose pages draw as before (with the shared OpenGL context the
// first view made).
TEST(GuardedWebViewTest, PreviewViewsShareOneProfileThatGoesWithTheLastOfThem)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto first = std::make_unique<GuardedWebView>(GuardedWebView::Profile::SharedPreview);
        auto second = std::make_unique<GuardedWebView>(GuardedWebView::Profile::SharedPreview);
        EXPECT_TRUE(SharedGLContext::exists());
        const QPointer<QObject> profile = GuardedWebView::previewProfile();
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(engineViewOf(*first)->page()->profile(), profile.data());
        EXPECT_EQ(engineViewOf(*second)->page()->profile(), profile.data());

        second->resize(120, 80);
        QSignalSpy loaded(second.get(), &GuardedWebView::loadFinished);
        second->loadDocument(QStringLiteral("<body style='margin:0;background:#00ff00'></body>"));
        second->show();
        ASSERT_TRUE(loaded.wait(30000));
        ASSERT_TRUE(waitUntil([&] { return second->renderedFrame().pixelColor(60, 40) == QColor(0, 255, 0); }, 10000))
            << second->renderedFrame().pixelColor(60, 40).name().toStdString();

        first.reset();
        EXPECT_EQ(GuardedWebView::previewProfile(), profile.data()) << "a preview view still uses it";
        second.reset();
        EXPECT_EQ(GuardedWebView::previewProfile(), nullptr);
        EXPECT_TRUE(waitUntil([&] { return profile.isNull(); }, 5000)) << "the profile outlived its last view";
    }
}

// A page that stops the insertion and load events at its window before any other listener of
// its document hears them, then takes each new frame's window by index at once, finds no
// peer-connection interface there, nor in the frame's own document once it is there (srcdoc,
// data: and javascript: addresses, an empty frame, and a frame inside each of them), nor in its
// own window: every realm it reaches reports that it has none.
TEST(GuardedWebViewTest, NoRealmOfAPageHasThePeerConnectionInterfaceWithItsEventsStopped)
{
    const QString page = QString::fromUtf8(R"page(<body><script>
(function () {
  var reports = window.realmReports = [];
  function has(w) { try { return typeof (w.RTCPeerConnection || w.webkitRTCPeerConnection || w.RTCDataChannel) === 'function' ? 'present' : 'absent'; } catch (e) { return 'unreachable'; } }
  function report(realm, w) { reports.push(realm + ': ' + has(w)); }
  window.realmReport = report;
  window.addEventListener('message', function (e) { if (e.data && e.data.realm) reports.push(e.data.realm + ': ' + e.data.has); });
  function silence(w) {
    ['DOMNodeInsertedIntoDocument', 'DOMNodeInserted', 'load'].forEach(function (type) {
      w.addEventListener(type, function (e) { if (e.target !== w && e.target !== w.document) e.stopImmediatePropagation(); }, true);
    });
  }
  function probe(realm) {
    return "parent.postMessage({ realm: '" + realm + "', has: typeof (window.RTCPeerConnection || window.webkitRTCPeerConnection || window.RTCDataChannel) === 'function' ? 'present' : 'absent' }, '*')";
  }
  silence(window);
  report('page', window);
  var kinds = [
    ['empty', null, null],
    ['about:blank', 'about:blank', null],
    ['srcdoc', null, '<script>' + probe('srcdoc document') + '<\/script>'],
    ['data:', 'data:text/html,' + encodeURIComponent('<script>' + probe('data: document') + '<\/script>'), null],
    ['javascript:', 'javascript:' + encodeURIComponent(probe('javascript: document')) + ", ''", null]
  ];
  kinds.forEach(function (kind) {
    try {
      var f = document.createElement('iframe');
      if (kind[1]) f.setAttribute('src', kind[1]);
      if (kind[2]) f.srcdoc = kind[2];
      document.body.appendChild(f);
      var w = window[window.length - 1];
      report(kind[0] + ' frame at insertion', w);
      silence(w);
      w.document.body.appendChild(w.document.createElement('iframe'));
      report(kind[0] + ' frame, its inner frame', w[w.length - 1]);
    } catch (e) { reports.push(kind[0] + ' frame: ' + e); }
  });
  setTimeout(function () {
    for (var i = 0; i < window.length; i++) report('frame ' + i + ' later', window[i]);
    window.realmsDone = true;
  }, 2000);
})();
</script>)page");
    GuardedWebView view;
    view.resize(200, 120);
    view.loadDocument(page);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return evaluate(view, QStringLiteral("window.realmsDone === true")).toBool(); }, 30000));
    QTest::qWait(1000); // the frames' own documents' last reports
    const QStringList reports = evaluate(view, QStringLiteral("window.realmReports")).toStringList();
    // The page, each frame and its inner frame at insertion, each frame later, and the three
    // frames whose documents report themselves (the data: frame's, refused by the page's policy,
    // does not load).
    EXPECT_GE(reports.size(), 1 + 5 * 2 + 5 + 2) << reports.join(QStringLiteral("; ")).toStdString();
    for (const QString& report : reports)
        EXPECT_TRUE(report.endsWith(QStringLiteral(": absent")) || report.endsWith(QStringLiteral(": unreachable"))) << report.toStdString();
    qInfo("%s", qPrintable(reports.join(QStringLiteral("; "))));
}

// A preview's https media address is the one place the engine's proxy opens a tunnel to, while
// its view lives: the engine's TLS handshake reaches that address's server.
TEST(GuardedWebViewTest, APreviewReachesItsHttpsMediaThroughTheEngineProxy)
{
    QTcpServer media;
    ASSERT_TRUE(media.listen(QHostAddress::LocalHost, 0));
    const quint16 port = media.serverPort();
    QByteArray heard;
    QObject::connect(&media, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = media.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&heard, socket] { heard += socket->readAll(); });
    });
    const QUrl address(QStringLiteral("https://127.0.0.1:%1/moving.gif").arg(port));
    auto view = std::make_unique<GuardedWebView>(GuardedWebView::Profile::SharedPreview);
    // Its rule lets it reach this machine (a service the user runs here).
    view->setAllowedMediaUrls({address, QUrl(QStringLiteral("https://Cdn.Test/a.mp4")), QUrl(QStringLiteral("http://plain.test/b.gif"))},
                              [](const QUrl& url) { return url.host() == QLatin1String("127.0.0.1"); });
    const std::tuple<const char*, quint16, bool> cases[] = {
        {"127.0.0.1", port, true}, {"127.0.0.1", quint16(port + 1), false}, {"localhost", port, false},
        {"cdn.test", 443, true},   {"cdn.test", 80, false},                 {"plain.test", 80, false},
    };
    for (const auto& [host, p, expected] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(GuardedWebView::isTunnelAllowed(QString::fromLatin1(host), p), expected) << p;
    }
    EXPECT_EQ(GuardedWebView::tunnelReach(QStringLiteral("127.0.0.1"), port), EngineProxy::Reach::anyAddress);
    EXPECT_EQ(GuardedWebView::tunnelReach(QStringLiteral("cdn.test"), 443), EngineProxy::Reach::publicAddressesOnly);

    view->resize(120, 80);
    view->loadDocument(QStringLiteral("<img src='%1'>").arg(address.toString()));
    view->show();
    // A TLS record of the handshake.
    EXPECT_TRUE(waitUntil([&] { return heard.startsWith("\x16\x03"); }, 30000)) << heard.toHex().left(40).toStdString();
    view.reset();
    EXPECT_FALSE(GuardedWebView::isTunnelAllowed(QStringLiteral("127.0.0.1"), port));
}

// The first bytes of every connection a media server is sent, one entry per connection.
struct ListeningMediaServer {
    QTcpServer server;
    QList<std::shared_ptr<QByteArray>> connections;
    ListeningMediaServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto heard = std::make_shared<QByteArray>();
                connections.append(heard);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [heard, socket] { *heard += socket->readAll(); });
            }
        });
    }
    // Connections that carried something else than the engine's web request to `host`.
    int foreign(const QString& host) const
    {
        return int(std::count_if(connections.begin(), connections.end(), [&](const std::shared_ptr<QByteArray>& heard) {
            return !heard->isEmpty() && EngineProxy::isWebRequestHello(*heard, host) != true;
        }));
    }
    int webRequests(const QString& host) const
    {
        return int(std::count_if(connections.begin(), connections.end(), [&](const std::shared_ptr<QByteArray>& heard) {
            return EngineProxy::isWebRequestHello(*heard, host) == true;
        }));
    }
};

// Opens a peer connection in the page's own world (whatever realm a page takes the interface
// from, the connections are the engine's) with TURN over TCP and over TLS to `host`:`port`.
void openPeerConnection(GuardedWebView& view, const QString& host, quint16 port)
{
    const QString script = QStringLiteral(
        "(function(){var pc=new RTCPeerConnection({iceServers:[{urls:['turn:%1:%2?transport=tcp','turns:%1:%2?transport=tcp'],"
        "username:'u',credential:'c'}],iceTransportPolicy:'relay'});window.keptPeer=pc;pc.createDataChannel('d');"
        "pc.createOffer().then(function(o){return pc.setLocalDescription(o);});return typeof pc;})()")
                               .arg(host)
                               .arg(port);
    QWebEngineView* engine = engineViewOf(view);
    ASSERT_NE(engine, nullptr);
    bool done = false;
    QVariant result;
    engine->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    EXPECT_EQ(result.toString(), QStringLiteral("object"));
}

// While a preview may show an https media address, its host and port are reached only by the
// engine's request for that media: a peer connection to the same host and port (TURN over TCP or
// TLS), of another view (the card's overlay beside the GIF, a wallpaper's overlay) or of the
// preview's own page, gets nothing through; the preview's own request then does.
TEST(GuardedWebViewTest, NoPeerConnectionOfAnyViewReachesAPreviewsMediaHost)
{
    ListeningMediaServer media;
    ASSERT_TRUE(media.server.isListening());
    const quint16 port = media.server.serverPort();
    const QString host = QStringLiteral("127.0.0.1");
    const QUrl address(QStringLiteral("https://%1:%2/moving.gif").arg(host).arg(port));
    GuardedWebView preview(GuardedWebView::Profile::SharedPreview);
    preview.setAllowedMediaUrls({address}, [](const QUrl&) { return true; }); // a service on this machine
    GuardedWebView overlay(GuardedWebView::Profile::SharedPreview);
    GuardedWebView wallpaperOverlay;
    for (GuardedWebView* view : {&preview, &overlay, &wallpaperOverlay}) {
        view->resize(120, 80);
        QSignalSpy loaded(view, &GuardedWebView::loadFinished);
        view->loadDocument(QStringLiteral("<p>page</p>"));
        view->show();
        ASSERT_TRUE(loaded.wait(30000));
    }
    for (GuardedWebView* view : {&preview, &overlay, &wallpaperOverlay})
        openPeerConnection(*view, host, port);
    // Relay candidates are gathered at once; their connections would have come long before.
    QTest::qWait(8000);
    EXPECT_EQ(media.connections.size(), 0) << media.foreign(host) << " of them not a web request";

    preview.loadDocument(QStringLiteral("<img src='%1'>").arg(address.toString()));
    EXPECT_TRUE(waitUntil([&] { return media.webRequests(host) >= 1; }, 30000)) << "the preview's own request";
    EXPECT_EQ(media.foreign(host), 0);
}

// A media name that leads to this machine is refused by the engine's proxy unless the address's
// own rule allows it: the page's request reaches nothing, while the same name allowed reaches
// its server.
TEST(GuardedWebViewTest, AMediaNameOfThisMachineIsTunnelledOnlyWhereItsRuleAllowsIt)
{
    const QString alias = loopbackAlias();
    const QString name = alias.isEmpty() ? QStringLiteral("localhost") : alias;
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        ListeningMediaServer media;
        ASSERT_TRUE(media.server.isListening());
        const quint16 port = media.server.serverPort();
        const QUrl address(QStringLiteral("https://%1:%2/moving.gif").arg(name).arg(port));
        auto view = std::make_unique<GuardedWebView>(GuardedWebView::Profile::SharedPreview);
        std::function<bool(const QUrl&)> rule;
        if (allowed)
            rule = [](const QUrl&) { return true; };
        view->setAllowedMediaUrls({address}, rule);
        EXPECT_EQ(GuardedWebView::tunnelReach(name, port),
                  allowed ? EngineProxy::Reach::anyAddress : EngineProxy::Reach::publicAddressesOnly);
        view->resize(120, 80);
        view->loadDocument(QStringLiteral("<img src='%1'>").arg(address.toString()));
        view->show();
        if (allowed) {
            EXPECT_TRUE(waitUntil([&] { return media.webRequests(name) >= 1; }, 30000));
        } else {
            // The refused request fails the image, and with it the page's load.
            QSignalSpy loaded(view.get(), &GuardedWebView::loadFinished);
            EXPECT_TRUE(loaded.wait(30000));
            QTest::qWait(2000);
            EXPECT_EQ(media.connections.size(), 0);
        }
    }
}
}
