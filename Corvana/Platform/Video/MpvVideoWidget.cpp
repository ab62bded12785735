#include "MpvVideoWidget.h"

#include "Platform/Web/SharedGLContext.h"
#include "Platform/Windowing/OnScreenWatcher.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace {
void* getProcAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}
}

// The context that web views share exists before the widget joins a window (made now if not yet).
MpvVideoWidget::MpvVideoWidget(QWidget* parent)
    : QOpenGLWidget((SharedGLContext::ensure(), parent))
    , m_player(new MpvPlayer(this, true))
    , m_watcher(new OnScreenWatcher(this))
{
    connect(m_player, &MpvPlayer::frameReady, this, [this] {
        m_frameArrived = true;
        update();
    });
    connect(m_watcher, &OnScreenWatcher::seenChanged, this, &MpvVideoWidget::setSeen);
}

void MpvVideoWidget::setSeen(bool seen)
{
    if (!seen) {
        m_holdPicture = m_player->hasVideo();
        releaseRenderContext();
        m_player->suspend();
        return;
    }
    m_player->resume();
    m_frameArrived = false;
    // No repaint is asked for: the widget keeps its picture until the player has a frame.
    if (context() && isValid()) {
        makeCurrent();
        m_player->createRenderContext(&getProcAddress);
        doneCurrent();
    }
}

MpvVideoWidget::~MpvVideoWidget()
{
    releaseRenderContext();
    delete m_player;
    m_player = nullptr;
}

void MpvVideoWidget::releaseRenderContext()
{
    if (!m_player || !m_player->hasRenderContext())
        return;
    // The render context must go while its GL context is current.
    if (context())
        makeCurrent();
    m_player->destroyRenderContext();
    if (context())
        doneCurrent();
}

void MpvVideoWidget::initializeGL()
{
    // Qt drops and re-creates the GL context when the widget moves to another top-level window.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &MpvVideoWidget::releaseRenderContext,
            Qt::UniqueConnection);
    m_holdPicture = false; // a new framebuffer holds no picture
    if (!m_player->isSuspended())
        m_player->createRenderContext(&getProcAddress);
}

void MpvVideoWidget::resizeGL(int, int) { m_holdPicture = false; }

void MpvVideoWidget::paintGL()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(width() * ratio), int(height() * ratio));
    QOpenGLFunctions* gl = context()->functions();
    if (m_holdPicture) {
        if (m_player->hasVideo() || m_player->currentFile().isEmpty())
            m_holdPicture = false;
        else if (!m_frameArrived)
            return; // the framebuffer still holds the picture from before the player was suspended
    }
    if (m_player->hasRenderContext()) {
        // Always let mpv render: it hands frames over only once they were drawn.
        m_player->render(defaultFramebufferObject(), pixels, true);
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
