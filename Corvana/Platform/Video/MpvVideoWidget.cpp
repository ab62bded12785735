#include "MpvVideoWidget.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace {
void* getProcAddress(void*, const char* name)
{
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}
}

MpvVideoWidget::MpvVideoWidget(QWidget* parent) : QOpenGLWidget(parent), m_player(new MpvPlayer(this))
{
    connect(m_player, &MpvPlayer::frameReady, this, QOverload<>::of(&QWidget::update));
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
    m_player->createRenderContext(&getProcAddress);
}

void MpvVideoWidget::paintGL()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(int(width() * ratio), int(height() * ratio));
    QOpenGLFunctions* gl = context()->functions();
    if (m_player->hasRenderContext()) {
        // Always let mpv render: it hands frames over only once they were drawn.
        m_player->render(defaultFramebufferObject(), pixels, true);
        m_player->reportSwap();
        if (m_player->hasVideo()) {
            ++m_paintedFrames;
            return;
        }
    }
    // Nothing playing (not loaded yet, stopped, or the file failed): black.
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
}
