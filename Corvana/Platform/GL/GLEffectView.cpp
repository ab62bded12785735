#include "GLEffectView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

GLEffectView::GLEffectView(QWidget* parent) : QOpenGLWidget(parent)
{
    // Drawn after the window's plain widgets with blending, so what lies below shows through.
    setAttribute(Qt::WA_AlwaysStackOnTop);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

GLEffectView::~GLEffectView()
{
    detachDelegate();
}

void GLEffectView::detachDelegate()
{
    if (m_delegate && context()) {
        makeCurrent();
        releaseGraphics();
        doneCurrent();
    }
    m_delegate = nullptr;
}

QSize GLEffectView::drawableSize() const
{
    const qreal dpr = devicePixelRatioF();
    return QSize(qRound(width() * dpr), qRound(height() * dpr));
}

void GLEffectView::initializeGL()
{
    // A new top-level window gives the view a new context; objects of the old one go with it.
    QObject::disconnect(m_contextConnection);
    m_contextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGraphics();
        doneCurrent();
    });
}

void GLEffectView::paintGL()
{
    auto* f = context()->functions();
    f->glClearColor(0.f, 0.f, 0.f, 0.f);
    f->glClear(GL_COLOR_BUFFER_BIT);
    const QSize size = drawableSize();
    f->glViewport(0, 0, size.width(), size.height());
    if (m_delegate)
        m_delegate->drawInView(*this);
    ++m_framesDrawn;
}

void GLEffectView::releaseGraphics()
{
    if (m_delegate)
        m_delegate->releaseGraphics();
}
