#include "WallpaperWindow.h"

#include "Models/WallpaperProject.h"
#include "Platform/Desktop/DesktopWindow.h"
#include "Platform/Video/MpvPlayer.h"
#include "Platform/Web/GuardedWebView.h"
#include "Platform/Web/OffscreenWebPicture.h"
#include "Platform/Windowing/InterfaceActivity.h"
#include "Utilities/AppLog.h"
#include "Utilities/SettingsStore.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cstdio>

// ---- The scene -------------------------------------------------------------------------------

WallpaperScene::WallpaperScene(const QUrl& file, WallpaperPlayerView::Mode mode, QObject* parent)
    : QObject(parent), m_player(new WallpaperPlayerView(file, mode, this))
{
    m_clock.start();
    connect(m_player->mpvPlayer(), &MpvPlayer::frameReady, this, [this] { m_lastVideoFrameNs = m_clock.nsecsElapsed(); });
    connect(m_player->mpvPlayer(), &MpvPlayer::fileLoaded, this, &WallpaperScene::updateTicking);
    // The particles' own ticks only fill in while the video brings no frames (a still or one-frame
    // file, or a video that cannot keep up): a video frame draws the particles too.
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (videoIsIdle())
            Q_EMIT frameWanted();
    });
}

bool WallpaperScene::videoIsIdle() const
{
    const double fps = std::clamp(m_player->frameRate(), 1.0, 60.0);
    return m_clock.nsecsElapsed() - m_lastVideoFrameNs > qint64(1.5e9 / fps);
}

void WallpaperScene::setParticles(const WallpaperProject* project)
{
    QList<ParticleConfig> configs;
    if (project)
        for (const EditorLayer& layer : project->layers)
            if (const auto* particle = layer.as<EditorLayer::Particle>(); particle && layer.properties().isVisible)
                configs.append(particle->config);
    // The particles may be being drawn on the window's drawing thread right now.
    if (m_video)
        m_video->waitForDrawing();
    m_hasParticles = !configs.isEmpty();
    m_particles.configure(configs, QSizeF());
    m_lastStepNs = -1;
    updateTicking();
    Q_EMIT frameWanted();
}

void WallpaperScene::setOverlay(OffscreenWebPicture* overlay)
{
    m_overlay = overlay;
    m_underOverlay = QImage();
    if (overlay) {
        connect(overlay, &OffscreenWebPicture::pictureChanged, this, &WallpaperScene::overlayChanged);
        overlay->setFrozen(m_paused);
    }
    Q_EMIT frameWanted();
}

OffscreenWebPicture* WallpaperScene::overlay() const { return m_overlay; }

void WallpaperScene::overlayChanged()
{
    if (m_paused)
        Q_EMIT areaWanted(m_overlay->changedArea());
    else if (videoIsIdle())
        Q_EMIT frameWanted();
    else
        m_overlayAwaitsFrame = true;
}

bool WallpaperScene::hasLayersAbove() const
{
    return m_hasParticles || (m_overlay && !m_overlay->visibleBounds().isEmpty());
}

void WallpaperScene::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    m_lastStepNs = -1;
    m_underOverlay = QImage();
    // The page stands still with the video: it runs and draws nothing until the scene plays again.
    if (m_overlay)
        m_overlay->setFrozen(paused);
    updateTicking();
    // The video's next frame was to bring the overlay's latest picture: paused, none comes.
    if (paused && m_overlayAwaitsFrame)
        Q_EMIT frameWanted();
}

void WallpaperScene::updateTicking()
{
    if (!m_hasParticles || m_paused) {
        m_tick.stop();
        return;
    }
    // Never faster than the video: a software renderer pays for every frame.
    const double fps = std::clamp(m_player->frameRate(), 1.0, 60.0);
    m_tick.setInterval(int(1000.0 / fps));
    if (!m_tick.isActive())
        m_tick.start();
}

float WallpaperScene::nextStep()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 last = m_lastStepNs;
    m_lastStepNs = now;
    // Paused, the particles stand where they are however often the window is drawn.
    if (m_paused || last < 0)
        return 0;
    return std::clamp(float(double(now - last) / 1e9), 0.0f, 0.1f);
}

std::function<void(QImage&)> WallpaperScene::drawApart()
{
    if (!m_hasParticles)
        return nullptr;
    return [this, step = nextStep()](QImage& frame) { m_particles.compositeParticles(frame, step); };
}

void WallpaperScene::drawOver(QImage& frame, bool drawnApart)
{
    if (m_hasParticles && !drawnApart)
        m_particles.compositeParticles(frame, nextStep());
    // Paused, the overlay's later pictures are drawn over this picture, part by part.
    if (m_paused && m_overlay)
        m_underOverlay = frame.copy();
    drawOverlay(frame, frame.rect());
    m_overlayAwaitsFrame = false;
    overlayShown();
}

void WallpaperScene::overlayShown()
{
    if (!m_overlay)
        return;
    // While the video plays, the page draws its next picture only from the time the video does
    // not need: it rests while the window shows the video's frames, longer while many of them are
    // lost (PageRest). A video whose frames come late still plays; one that brought none for as
    // long as PageRest takes for standing still, or a paused one, has the window draw a frame for
    // each picture: the page goes on at once. The frames the window shows with a new video frame in
    // them are what the video loses when the page takes their time (the player hands over more
    // than the window can draw).
    const bool videoFrames = !m_paused && m_lastVideoFrameNs > 0
        && m_clock.nsecsElapsed() - m_lastVideoFrameNs < PageRest::stoodStillMs * 1000000;
    if (videoFrames && m_lastVideoFrameNs != m_lastCountedFrameNs) {
        m_lastCountedFrameNs = m_lastVideoFrameNs;
        MpvPlayer* player = m_player->mpvPlayer();
        m_pageRest.setFrameRate(std::clamp(player->frameRate(), 1.0, 60.0) * std::max(player->speed(), 0.01));
        m_pageRest.frameCame(m_clock.nsecsElapsed() / 1000000);
    }
    m_overlay->pictureShown(videoFrames ? m_pageRest.restMs() : 0);
}

void WallpaperScene::drawOverlay(QImage& frame, const QRect& area) const
{
    const QRect drawn = m_overlay ? m_overlay->visibleBounds() & area : QRect();
    if (drawn.isEmpty())
        return;
    QPainter painter(&frame);
    painter.drawImage(drawn.topLeft(), m_overlay->picture(), drawn);
}

bool WallpaperScene::redrawArea(QImage& frame, const QRect& area)
{
    if (!m_paused || m_underOverlay.size() != frame.size())
        return false;
    QPainter painter(&frame);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(area.topLeft(), m_underOverlay, area);
    painter.end();
    drawOverlay(frame, area);
    overlayShown();
    return true;
}

void WallpaperScene::paintOver(QPainter& painter, const QSize& size)
{
    if (m_hasParticles) {
        if (m_particleLayer.size() != size)
            m_particleLayer = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_particleLayer.fill(Qt::transparent);
        m_particles.compositeParticles(m_particleLayer, nextStep());
        painter.drawImage(0, 0, m_particleLayer);
    }
    if (m_overlay && !m_overlay->visibleBounds().isEmpty())
        painter.drawImage(m_overlay->visibleBounds().topLeft(), m_overlay->picture(), m_overlay->visibleBounds());
    m_overlayAwaitsFrame = false;
    overlayShown();
}

// ---- The window ------------------------------------------------------------------------------

namespace {
std::optional<WallpaperDrawingPath>& forcedPath()
{
    static std::optional<WallpaperDrawingPath> path;
    return path;
}
}

void WallpaperWindow::forceDrawingPath(std::optional<WallpaperDrawingPath> path) { forcedPath() = path; }

WallpaperDrawingPath WallpaperWindow::drawingPath()
{
    // The renderer is asked only when nothing else chose the path: asking loads the OpenGL driver.
    WallpaperDrawingPath path = WallpaperDrawingPath::Software;
    const char* reason = "renderer";
    const QString chosen = SettingsStore::stringValue(SettingsStore::Keys::engineDrawingPath);
    if (forcedPath()) {
        path = *forcedPath();
        reason = "forced";
    } else if (chosen == QLatin1String("software") || chosen == QLatin1String("opengl")) {
        path = chosen == QLatin1String("software") ? WallpaperDrawingPath::Software : WallpaperDrawingPath::OpenGL;
        reason = "setting";
    } else {
        path = VideoWindow::pathForRenderer(VideoWindow::openGLRenderer());
    }
    // Logged once, and again only when the setting changes it.
    static std::optional<WallpaperDrawingPath> logged;
    if (logged != path) {
        logged = path;
        AppLog::wallpaper.info("drawing path=%{public}s by=%{public}s renderer=%{public}s", VideoWindow::pathName(path),
                               reason,
                               qstrcmp(reason, "renderer") == 0 ? VideoWindow::openGLRendererDescription()
                                                                : QStringLiteral("not asked"));
    }
    return path;
}

WallpaperWindow* WallpaperWindow::create(QScreen* screen, const QRect& frame, const QUrl& file,
                                         WallpaperPlayerView::Mode mode)
{
    auto* scene = new WallpaperScene(file, mode, nullptr);
    VideoWindow* video = VideoWindow::create(drawingPath(), scene->player()->mpvPlayer());
    // The player goes with the window, after the window let go of it.
    scene->setParent(video->qwindow());
    scene->setVideoWindow(video);
    auto* window = new WallpaperWindow(screen, video, scene);
    window->setGeometry(frame);
    return window;
}

WallpaperWindow::WallpaperWindow(QScreen* screen, VideoWindow* video, WallpaperScene* scene)
    : QObject(video->qwindow()), m_screen(screen), m_window(video->qwindow()), m_video(video), m_scene(scene)
{
    QWindow* w = qwindow();
    w->setObjectName(DesktopWindow::identifier);
    w->setTitle(DesktopWindow::identifier);
    w->setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::WindowDoesNotAcceptFocus
                | Qt::WindowTransparentForInput);
    if (screen)
        w->setScreen(screen);
    w->installEventFilter(this);
    video->setLayers({[scene] { return scene->hasLayersAbove(); },
                      [scene](QImage& frame, bool drawnApart) { scene->drawOver(frame, drawnApart); },
                      [scene](QPainter& painter, const QSize& size) { scene->paintOver(painter, size); },
                      [scene](QImage& frame, const QRect& area) { return scene->redrawArea(frame, area); },
                      [scene] { return scene->drawApart(); }});
    connect(scene, &WallpaperScene::frameWanted, this, [video] { video->requestFrame(); });
    connect(scene, &WallpaperScene::areaWanted, this, [video](const QRect& area) { video->requestArea(area); });
    // For the benchmarks: with CORVANA_PICTURE_COUNTS_MS set, every that many milliseconds the window
    // prints on stderr what it showed so far and what its overlay's page drew and had pictures taken.
    if (const int every = qEnvironmentVariableIntValue("CORVANA_PICTURE_COUNTS_MS"); every > 0) {
        auto* report = new QTimer(this);
        connect(report, &QTimer::timeout, this, [this] {
            std::fprintf(stderr, "picture counts: window=%u frames=%llu areas=%llu page-drawings=%llu page-pictures=%llu\n",
                         unsigned(nativeWindowId()), static_cast<unsigned long long>(m_scene->framesDrawn()),
                         static_cast<unsigned long long>(m_scene->areasDrawn()),
                         static_cast<unsigned long long>(m_overlay ? m_overlay->drawingsSeen() : 0),
                         static_cast<unsigned long long>(m_overlay ? m_overlay->picturesTaken() : 0));
            std::fflush(stderr);
        });
        report->start(every);
    }
}

quint32 WallpaperWindow::nativeWindowId() const { return qwindow()->handle() ? quint32(qwindow()->winId()) : 0; }

void WallpaperWindow::applyDesktopProperties()
{
    if (nativeWindowId())
        DesktopWindow::applyDesktopProperties(qwindow());
}

bool WallpaperWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::WinIdChange:
        applyDesktopProperties();
        return false;
    case QEvent::Resize:
        if (m_overlay)
            m_overlay->setSize(qwindow()->size());
        return false;
    default:
        // An interactive window passes the pointer on to its overlay.
        return !m_ignoresMouse && m_overlay && m_overlay->forwardInput(event);
    }
}

void WallpaperWindow::setGeometry(const QRect& frame)
{
    qwindow()->setGeometry(frame);
    // The window's resize event comes later, from the window system.
    if (m_overlay)
        m_overlay->setSize(frame.size());
}

void WallpaperWindow::setIgnoresMouseEvents(bool ignores)
{
    if (m_ignoresMouse == ignores)
        return;
    m_ignoresMouse = ignores;
    qwindow()->setFlag(Qt::WindowTransparentForInput, ignores);
    qwindow()->setFlag(Qt::WindowDoesNotAcceptFocus, ignores);
    // Qt writes its own window type when the flags change.
    applyDesktopProperties();
}

void WallpaperWindow::setLevel(long level)
{
    m_level = level;
    applyDesktopProperties();
}

void WallpaperWindow::orderFront(bool makeKey)
{
    QWindow* w = qwindow();
    if (!w->handle()) {
        // Created now so that the desktop properties are on the window before it is mapped.
        w->create();
        applyDesktopProperties();
    }
    if (m_screen)
        w->setScreen(m_screen);
    w->show();
    w->raise();
    // Raised within the desktop layer, where other programs' icon windows live too: back below them.
    if (m_level < DesktopWindow::desktopIconWindowLevel)
        DesktopWindow::keepBelowDesktopIcons(w, true);
    if (makeKey)
        w->requestActivate();
}

void WallpaperWindow::orderOut() { qwindow()->hide(); }

void WallpaperWindow::followScreen(bool availableAreaOnly)
{
    if (!m_screen)
        return;
    const auto area = availableAreaOnly ? DesktopWindow::ScreenArea::Available : DesktopWindow::ScreenArea::Whole;
    const auto refit = [this, area] {
        if (m_screen && geometry() != DesktopWindow::frameOn(*m_screen, area))
            setGeometry(DesktopWindow::frameOn(*m_screen, area));
    };
    for (const QMetaObject::Connection& c : std::as_const(m_following))
        disconnect(c);
    m_following = {connect(m_screen, &QScreen::geometryChanged, this, refit),
                   connect(m_screen, &QScreen::availableGeometryChanged, this, refit)};
}

void WallpaperWindow::deleteLater() { qwindow()->deleteLater(); }

void WallpaperWindow::showFirstPicture(const QImage& picture)
{
    QPointer<WallpaperWindow> self(this);
    m_video->showFirstPicture(picture, [self] {
        if (self)
            Q_EMIT self->firstPictureShown();
    });
}

QWidget* WallpaperWindow::overlayHost()
{
    if (!m_overlay) {
        m_overlay = new OffscreenWebPicture(this);
        // Named as the wallpaper windows: the application's window lists leave it out.
        m_overlay->host()->setObjectName(DesktopWindow::identifier);
        m_overlay->setSize(size());
        // The page draws no more often than this window shows its pictures.
        m_overlay->setPaced(true);
        // While someone works the application through its accessibility interface, the page
        // draws a few pictures a second: its drawing and pictures, on the application's thread,
        // would make every answer wait.
        InterfaceActivity* interface = InterfaceActivity::instance();
        m_overlay->setHeld(interface->isInUse());
        connect(interface, &InterfaceActivity::inUseChanged, m_overlay, &OffscreenWebPicture::setHeld);
        m_scene->setOverlay(m_overlay);
    }
    return m_overlay->host();
}

void WallpaperWindow::attachOverlay(GuardedWebView* view)
{
    overlayHost();
    m_overlay->attach(view);
}
