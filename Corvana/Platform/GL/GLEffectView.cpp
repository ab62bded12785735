/*
 * Draws a delegate's frame in a transparent OpenGL widget. paintGL clears to transparent, lets the
 * delegate draw into an off-screen framebuffer of the drawable size, and then a one-triangle pass
 * writes that frame into the widget's framebuffer with its colour divided by alpha. The resolve
 * program, its vertex array and the framebuffer are made on first paint. releaseGraphics drops
 * them, with the context current, when the context is about to go or the view is destroyed.
 * detachDelegate releases the delegate's objects alone.
 */
#include "GLEffectView.h"

#include "Platform/Web/SharedGLContext.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLShaderProgram>

namespace {
// Vertices 0, 1 and 2 land at (-1,-1), (3,-1) and (-1,3), one triangle that covers the whole
// viewport without reading any vertex data.
constexpr char resolveVertex[] = R"(#version 330 core
void main()
{
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

constexpr char resolveFragment[] = R"(#version 330 core
uniform sampler2D frame;
out vec4 color;
void main()
{
    vec4 c = texelFetch(frame, ivec2(gl_FragCoord.xy), 0);
    color = c.a > 0.0 ? vec4(min(c.rgb / c.a, vec3(1.0)), c.a) : vec4(0.0);
}
)";
}

// The window it joins composes with the context that web views share (made now if not yet).
GLEffectView::GLEffectView(QWidget* parent) : QOpenGLWidget((SharedGLContext::ensure(), parent))
{
    // Drawn after the window's plain widgets with blending, so what lies below shows through.
    setAttribute(Qt::WA_AlwaysStackOnTop);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

GLEffectView::~GLEffectView()
{
    QObject::disconnect(m_contextConnection);
    if (context()) {
        makeCurrent();
        releaseGraphics();
        doneCurrent();
    }
}

void GLEffectView::detachDelegate()
{
    if (m_delegate && context()) {
        makeCurrent();
        m_delegate->releaseGraphics();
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
    const QSize size = drawableSize();
    // When no off-screen target can be had, because the size is empty or the program failed, the
    // delegate draws straight into the widget's framebuffer without the resolve pass.
    const bool offscreen = prepareTarget(size);
    if (offscreen)
        m_target->bind();
    f->glViewport(0, 0, size.width(), size.height());
    f->glClearColor(0.f, 0.f, 0.f, 0.f);
    f->glClear(GL_COLOR_BUFFER_BIT);
    if (m_delegate)
        m_delegate->drawInView(*this);
    if (offscreen)
        resolveTarget(size);
    ++m_framesDrawn;
}

bool GLEffectView::prepareTarget(QSize size)
{
    if (size.isEmpty())
        return false;
    if (!m_resolve) {
        m_resolve = std::make_unique<QOpenGLShaderProgram>();
        if (!m_resolve->addShaderFromSourceCode(QOpenGLShader::Vertex, resolveVertex)
            || !m_resolve->addShaderFromSourceCode(QOpenGLShader::Fragment, resolveFragment) || !m_resolve->link()) {
            qWarning("GLEffectView: the resolve program failed: %s", qPrintable(m_resolve->log()));
            return false;
        }
        context()->extraFunctions()->glGenVertexArrays(1, &m_resolveVao);
    }
    // A program that failed once is kept but unlinked, so later frames skip the off-screen path
    // without compiling again.
    if (!m_resolve->isLinked())
        return false;
    if (!m_target || m_target->size() != size)
        m_target = std::make_unique<QOpenGLFramebufferObject>(size);
    return m_target->isValid();
}

void GLEffectView::resolveTarget(QSize size)
{
    auto* f = context()->extraFunctions();
    // Rebinds the widget's own framebuffer, which need not be framebuffer 0. Blending is disabled
    // so the resolved texels replace the cleared pixels rather than mix with them.
    f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    f->glViewport(0, 0, size.width(), size.height());
    f->glDisable(GL_BLEND);
    m_resolve->bind();
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_2D, m_target->texture());
    m_resolve->setUniformValue("frame", 0);
    f->glBindVertexArray(m_resolveVao);
    f->glDrawArrays(GL_TRIANGLES, 0, 3);
    f->glBindVertexArray(0);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    m_resolve->release();
}

void GLEffectView::releaseGraphics()
{
    if (m_delegate)
        m_delegate->releaseGraphics();
    m_target.reset();
    if (m_resolveVao)
        context()->extraFunctions()->glDeleteVertexArrays(1, &m_resolveVao);
    m_resolveVao = 0;
    m_resolve.reset();
}
