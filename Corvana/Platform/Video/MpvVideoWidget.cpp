#include "MpvVideoWidget.h"

#include "Platform/Web/SharedGLContext.h"
#include "Platform/Windowing/OnScreenWatcher.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QThread>

#include <algorithm>

namespace {
void* getProcAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

std::optional<VideoDrawingPath>& forcedPath()
{
    static std::optional<VideoDrawingPath> path;
    return path;
}
}

// The OpenGL path's drawing surface: fills the widget, takes no input, and leaves the drawing to it.
// The context that web views share exists before it joins a window (made now if not yet).
class MpvVideoWidget::Surface : public QOpenGLWidget {
public:
    explicit Surface(MpvVideoWidget* owner) : QOpenGLWidget((SharedGLContext::ensure(), owner)), m_owner(owner)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(owner->rect());
    }

protected:
    void initializeGL() override
    {
        // Qt drops and re-creates the GL context when the widget moves to another top-level window.
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, m_owner, &MpvVideoWidget::releaseRenderContext,
                Qt::UniqueConnection);
        m_owner->initializeSurface();
    }
    void resizeGL(int, int) override { m_owner->m_holdPicture = false; }
    void paintGL() override { m_owner->paintSurface(); }

private:
    MpvVideoWidget* m_owner;
};

void MpvVideoWidget::forceDrawingPath(std::optional<VideoDrawingPath> path) { forcedPath() = path; }

VideoDrawingPath MpvVideoWidget::drawingPath()
{
    return forcedPath() ? *forcedPath() : VideoWindow::pathForRenderer(VideoWindow::openGLRenderer());
}

MpvVideoWidget::MpvVideoWidget(QWidget* parent)
    : QWidget(parent)
    , m_path(drawingPath())
    , m_player(new MpvPlayer(this, true))
    , m_watcher(new OnScreenWatcher(this))
{
    // Every pixel is drawn: the video or black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A video in a window is a preview at a fraction of the screen: a few decoding threads keep
    // up with it, and each further thread holds frames of its own (about 10 MB a thread at 720p).
    m_player->setDecoderThreads(std::min(4, std::max(1, QThread::idealThreadCount())));
    if (m_path == VideoDrawingPath::Software) {
        m_player->createSoftwareRenderContext(); // made when the player first resumes
    } else {
        // Made with the widget, so that its window knows from the start that it composes OpenGL.
        m_surface = new Surface(this);
    }
    connect(m_player, &MpvPlayer::frameReady, this, [this] {
        m_frameArrived = true;
        if (m_path == VideoDrawingPath::Software) {
            // A frame reported while the file still loads waits for the player to know it has video
            // (it then reports the frame again): drawn now it would show black.
            if (!m_player->isLoading())
                drawSoftwareFrame();
        } else if (m_surface) {
            m_surface->update();
        }
    });
    connect(m_watcher, &OnScreenWatcher::seenChanged, this, &MpvVideoWidget::setSeen);
}

MpvVideoWidget::~MpvVideoWidget()
{
    releaseRenderContext();
    delete m_surface;
    m_surface = nullptr;
    delete m_player;
    m_player = nullptr;
}

void MpvVideoWidget::setSeen(bool seen)
{
    if (!seen) {
        m_holdPicture = m_player->hasVideo() || m_holdPicture;
        // The player lets go of a software render context itself (and makes it again on resume);
        // an OpenGL one must go first, with its GL context current.
        if (m_path == VideoDrawingPath::OpenGL)
            releaseRenderContext();
        m_player->suspend();
        return;
    }
    m_player->resume();
    m_frameArrived = false;
    // No repaint is asked for: the widget keeps its picture until the player has a frame.
    if (m_surface && m_surface->context() && m_surface->isValid()) {
        m_surface->makeCurrent();
        m_player->createRenderContext(&getProcAddress);
        m_surface->doneCurrent();
    }
}

void MpvVideoWidget::releaseRenderContext()
{
    if (!m_player || !m_player->hasRenderContext())
        return;
    if (m_player->hasSoftwareRenderContext()) {
        m_player->destroyRenderContext();
        return;
    }
    // An OpenGL render context must go while its GL context is current.
    QOpenGLContext* context = m_surface ? m_surface->context() : nullptr;
    if (context)
        m_surface->makeCurrent();
    m_player->destroyRenderContext();
    if (context)
        m_surface->doneCurrent();
}

// ---- Software path --------------------------------------------------------------------------

void MpvVideoWidget::drawSoftwareFrame()
{
    const QSize pixels = size() * devicePixelRatioF();
    if (pixels.isEmpty() || !m_player->hasSoftwareRenderContext() || !m_player->hasVideo())
        return;
    const bool firstFrame = !m_player->hasShownFirstFrame();
    if (m_frame.size() != pixels)
        m_frame = QImage(pixels, QImage::Format_RGB32);
    // Shown as soon as it is drawn: a preview need not wait for the frame's exact time, and the
    // window's thread does not wait either.
    m_player->renderSoftware(m_frame, false);
    m_frame.setDevicePixelRatio(devicePixelRatioF());
    m_holdPicture = false;
    ++m_paintedFrames;
    update();
    if (firstFrame && m_player->hasShownFirstFrame())
        m_player->deliverFirstFrameShown();
}

void MpvVideoWidget::paintEvent(QPaintEvent*)
{
    if (m_path != VideoDrawingPath::Software)
        return; // the surface covers the widget
    QPainter painter(this);
    const bool showFrame =
        !m_frame.isNull() && (m_player->hasVideo() || (m_holdPicture && !m_player->currentFile().isEmpty()));
    if (showFrame && m_frame.size() == size() * devicePixelRatioF())
        painter.drawImage(0, 0, m_frame);
    else
        painter.fillRect(rect(), Qt::black);
}

void MpvVideoWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_surface)
        m_surface->setGeometry(rect());
    else if (m_path == VideoDrawingPath::Software && !m_player->isLoading())
        drawSoftwareFrame();
}

// ---- OpenGL path ----------------------------------------------------------------------------

void MpvVideoWidget::initializeSurface()
{
    m_holdPicture = false; // a new framebuffer holds no picture
    if (!m_player->isSuspended())
        m_player->createRenderContext(&getProcAddress);
}

void MpvVideoWidget::paintSurface()
{
    const qreal ratio = m_surface->devicePixelRatioF();
    const QSize pixels(int(m_surface->width() * ratio), int(m_surface->height() * ratio));
    QOpenGLFunctions* gl = m_surface->context()->functions();
    if (m_holdPicture) {
        if (m_player->hasVideo() || m_player->currentFile().isEmpty())
            m_holdPicture = false;
        else if (!m_frameArrived)
            return; // the framebuffer still holds the picture from before the player was suspended
    }
    if (m_player->hasRenderContext()) {
        // Always let mpv render: it hands frames over only once they were drawn.
        m_player->render(m_surface->defaultFramebufferObject(), pixels, true);
        m_player->reportSwap();
        if (m_player->hasVideo()) {
            ++m_paintedFrames;
            return;
        }
        if (m_holdPicture)
            return; // the resumed file's first frame, drawn before mpv reported the restart
    }
    // Nothing playing (not loaded yet, stopped, or the file failed): black.
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}
