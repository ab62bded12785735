/*
 * Plays the screensaver: a muted, looping, aspect-filling mpv video in a VideoWindow, with a web
 * overlay painted onto each frame. startAnimation looks up the display and calls loadAndPlay. That
 * reads the state file, chooses an entry for the display and plays its video and overlay.
 * startAnimation then watches the file so that later changes reload the same way. stopAnimation
 * stops the player, removes the overlay and cancels the watch. The overlay page lives in an
 * off-screen host, and its picture reaches the window through the layer callbacks.
 */
#include "CorvanaScreensaverView.h"

#include "Platform/Video/MpvPlayer.h"
#include "Platform/Web/GuardedWebView.h"
#include "Platform/Web/OffscreenWebPicture.h"
#include "ScreensaverLog.h"
#include "ScreensaverStateFile.h"
#include "StateFileWatcher.h"
#include "Utilities/ContentGuardrails.h"

#include <QEvent>
#include <QPainter>
#include <QStringList>
#include <QWidget>
#include <QWindow>

VideoDrawingPath CorvanaScreensaverView::drawingPath()
{
    const QByteArray chosen = qgetenv("CORVANA_DRAWING_PATH");
    // Only the exact values "software" and "opengl" choose a path. Any other value, or none, asks
    // the OpenGL renderer.
    if (chosen == "software")
        return VideoDrawingPath::Software;
    if (chosen == "opengl")
        return VideoDrawingPath::OpenGL;
    return VideoWindow::pathForRenderer(VideoWindow::openGLRenderer());
}

CorvanaScreensaverView::CorvanaScreensaverView(const QRect& frame, bool isPreview, DisplayLocator locator,
                                               QObject* parent)
    : QObject(parent), m_locateDisplay(std::move(locator))
{
    Q_UNUSED(isPreview);
    m_player = new MpvPlayer(this);
    MpvPlayer* player = m_player;
    player->setMuted(true);
    player->setLooping(true);
    player->setAspectFill(true);
    connect(player, &MpvPlayer::errorOccurred, this,
            [](const QString& message) { ScreensaverLog::line(QStringLiteral("video failed: %1").arg(message)); });
    connect(player, &MpvPlayer::firstFrameShown, this, [player] {
        ScreensaverLog::line(QStringLiteral("first frame shown video=%1").arg(player->currentFile()));
    });
    // A player that fails to start is only logged. The window is still created and playback is
    // still attempted.
    if (!player->isValid())
        ScreensaverLog::line(QStringLiteral("video player unavailable: libmpv could not start"));

    const VideoDrawingPath path = drawingPath();
    // The renderer was asked only when no path was chosen (asking loads the OpenGL driver).
    const QByteArray named = qgetenv("CORVANA_DRAWING_PATH");
    const bool chosen = named == "software" || named == "opengl";
    ScreensaverLog::line(QStringLiteral("drawing path=%1 renderer=%2")
                             .arg(QLatin1String(VideoWindow::pathName(path)),
                                  chosen ? QStringLiteral("not asked") : VideoWindow::openGLRendererDescription()));
    m_video = VideoWindow::create(path, player);
    QWindow* w = m_video->qwindow();
    w->setGeometry(frame);
    w->installEventFilter(this);
    m_overlay = new OffscreenWebPicture(this);
    m_overlay->setSize(frame.size());
    OffscreenWebPicture* overlay = m_overlay;
    const auto draw = [overlay](QPainter& painter) {
        // Only the visible bounds of the overlay's picture are copied, at the same position, so an
        // empty area draws nothing.
        painter.drawImage(overlay->visibleBounds().topLeft(), overlay->picture(), overlay->visibleBounds());
    };
    // The first callback reports whether there is anything to draw. The other two draw into a
    // frame image or through a painter, and both share draw. Their extra arguments are ignored.
    m_video->setLayers({[overlay] { return !overlay->visibleBounds().isEmpty(); },
                        [draw](QImage& frameImage, bool) {
                            QPainter painter(&frameImage);
                            draw(painter);
                        },
                        [draw](QPainter& painter, const QSize&) { draw(painter); }});
    VideoWindow* video = m_video;
    // Each new overlay picture requests a frame, so the change is drawn onto the window.
    connect(m_overlay, &OffscreenWebPicture::pictureChanged, this, [video] { video->requestFrame(); });

    m_fileMonitor = new StateFileWatcher(this);
    // Every change to the file reruns loadAndPlay, which replaces the overlay and reloads the
    // video.
    connect(m_fileMonitor, &StateFileWatcher::changed, this, [this] {
        ScreensaverLog::line(QStringLiteral("state file changed, reloading"));
        loadAndPlay();
    });
}

CorvanaScreensaverView::~CorvanaScreensaverView()
{
    // The window lets go of the player before the player goes.
    delete m_video->qwindow();
}

QWindow* CorvanaScreensaverView::window() const { return m_video->qwindow(); }

void CorvanaScreensaverView::startAnimation()
{
    // The display is looked up once per start, and loadAndPlay reuses it.
    m_currentDisplayId = m_locateDisplay ? m_locateDisplay() : std::nullopt;
    ScreensaverLog::line(QStringLiteral("start display=%1").arg(m_currentDisplayId.value_or(QStringLiteral("(none)"))));
    loadAndPlay();
    startMonitoringStateChanges();
}

void CorvanaScreensaverView::stopAnimation()
{
    m_player->stop();
    m_playing = false;
    removeOverlay();
    m_fileMonitor->cancel();
}

std::optional<QString> CorvanaScreensaverView::stateFileURL() const { return ScreensaverStateFile::locate(); }

void CorvanaScreensaverView::loadAndPlay()
{
    const std::optional<QString> path = stateFileURL();
    if (!path) {
        ScreensaverLog::line(QStringLiteral("no state file in %1 or %2")
                                 .arg(ScreensaverStateFile::supportFolder(), ScreensaverStateFile::bundleResourcesFolder()));
        return;
    }
    const Result<ScreensaverState> state = ScreensaverStateFile::read(*path);
    if (!state) {
        ScreensaverLog::line(QStringLiteral("state file ignored path=%1 reason=%2").arg(*path, state.error().description));
        return;
    }
    // If the start found no display, a fresh lookup is tried here.
    const std::optional<QString> key = m_currentDisplayId ? m_currentDisplayId : (m_locateDisplay ? m_locateDisplay() : std::nullopt);
    const auto entry = ScreensaverStateFile::chooseEntry(*state, key);
    if (!entry) {
        ScreensaverLog::line(QStringLiteral("state file lists no display path=%1").arg(*path));
        return;
    }
    // When the chosen entry belongs to another display, the mismatch is logged but that entry
    // still plays.
    if (!key || entry->first != *key)
        ScreensaverLog::line(QStringLiteral("no entry for display=%1, showing display=%2")
                                 .arg(key.value_or(QStringLiteral("(none)")), entry->first));
    // The entry's videoURL is used as a local file path.
    play(QUrl::fromLocalFile(entry->second.videoURL), entry->second.overlayHTML);
}

void CorvanaScreensaverView::startMonitoringStateChanges()
{
    // Without a state file, any earlier watch is cancelled, so changes are no longer followed.
    const std::optional<QString> path = stateFileURL();
    if (!path) {
        m_fileMonitor->cancel();
        return;
    }
    // One watcher only: watching again replaces the earlier one.
    if (!m_fileMonitor->watch(*path))
        ScreensaverLog::line(QStringLiteral("cannot watch state file path=%1").arg(*path));
}

void CorvanaScreensaverView::play(const QUrl& url, const std::optional<QString>& overlayHTML)
{
    // The previous overlay is removed first, so at most one overlay web view exists at a time.
    removeOverlay();
    const QString videoPath = url.toLocalFile();
    m_player->load(videoPath);
    m_playing = true;

    // A missing overlay, or one that ContentGuardrails judges blank, creates no web view.
    const bool withOverlay = overlayHTML && !ContentGuardrails::isBlankOverlay(*overlayHTML);
    if (withOverlay) {
        // The web view is parented to the off-screen host and sized to its rect.
        m_overlayWebView = new GuardedWebView(m_overlay->host());
        m_overlayWebView->setAllowedBaseUrl(std::nullopt);
        m_overlayWebView->setGeometry(m_overlay->host()->rect());
        connect(m_overlayWebView, &GuardedWebView::navigationBlocked, this, [](const QUrl& blocked) {
            ScreensaverLog::line(QStringLiteral("blocking navigation url=%1").arg(blocked.toString()));
        });
        connect(m_overlayWebView, &GuardedWebView::requestBlocked, this, [](const QUrl& blocked) {
            ScreensaverLog::line(QStringLiteral("blocking request url=%1").arg(blocked.toString()));
        });
        connect(m_overlayWebView, &GuardedWebView::loadFailed, this, [](const QString& error) {
            ScreensaverLog::line(QStringLiteral("overlay failed to load error=%1").arg(error));
        });
        m_overlay->attach(m_overlayWebView);
        m_overlayWebView->loadDocument(overlayDocument(*overlayHTML));
        m_overlayWebView->show();
    }
    ScreensaverLog::line(QStringLiteral("playing video=%1 overlay=%2").arg(videoPath).arg(withOverlay ? QStringLiteral("yes") : QStringLiteral("no")));
    // The signal carries the local path and whether an overlay was created.
    Q_EMIT played(videoPath, withOverlay);
}

void CorvanaScreensaverView::removeOverlay()
{
    // Calling this with no overlay does nothing, so it can run before every play and on every
    // stop.
    if (!m_overlayWebView)
        return;
    m_overlayWebView->hide();
    // Destruction is deferred to the event loop. The pointer is cleared at once, so later calls
    // see no overlay.
    m_overlayWebView->deleteLater();
    m_overlayWebView = nullptr;
}

QString CorvanaScreensaverView::overlayDocument(const QString& overlayHTML)
{
    // The page is transparent, without margins or scroll bars, and lets no pointer event through;
    // the overlay runs under the same security policy and sanitising as the desktop's.
    const QStringList head = {
        QStringLiteral("<!doctype html>"),
        QStringLiteral("<html>"),
        QStringLiteral("<head>"),
        QStringLiteral("  <meta charset=\"utf-8\" />"),
        QStringLiteral("  <meta http-equiv=\"Content-Security-Policy\" content=\"")
            + ContentGuardrails::contentSecurityPolicy() + QStringLiteral("\" />"),
        QStringLiteral("  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />"),
        QStringLiteral("  <style>"),
        QStringLiteral("    html,body{background:transparent!important;margin:0;padding:0;overflow:hidden}"),
        QStringLiteral("    #root{position:fixed;inset:0;pointer-events:none}"),
        QStringLiteral("  </style>"),
        QStringLiteral("</head>"),
        QStringLiteral("<body>"),
        QStringLiteral("  <div id=\"root\">"),
    };
    const QString tail = QStringLiteral("</div>\n</body>\n</html>");
    // Only the overlay HTML is sanitised; the head and tail are constants plus the policy string.
    // The sanitised content is placed inside the open #root div.
    return head.join(QLatin1Char('\n')) + ContentGuardrails::sanitizeHTML(overlayHTML) + tail;
}

bool CorvanaScreensaverView::eventFilter(QObject* watched, QEvent* event)
{
    // The overlay's page is laid out at the window's size.
    if (watched == m_video->qwindow() && event->type() == QEvent::Resize) {
        const QSize size = m_video->qwindow()->size();
        m_overlay->setSize(size);
        if (m_overlayWebView)
            m_overlayWebView->setGeometry(QRect(QPoint(), size));
    }
    // The filter always returns false, so the window still receives every event, including the
    // resize.
    return false;
}
