/*
 * Makes off-screen OpenGL contexts that share objects with the application's global share context,
 * and probes the system through one of them. systemDefault makes a queue, makes it current, reads
 * the renderer name and compute support, then releases it, so the device keeps only those two
 * values. currentContextSupportsCompute answers for whichever context is current when it is
 * called.
 */
#include "GLDevice.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>

GLCommandQueue::~GLCommandQueue()
{
    // The context is released only when it is the current one, so destroying a queue leaves any
    // other current context alone.
    if (m_context && QOpenGLContext::currentContext() == m_context.get())
        m_context->doneCurrent();
}

bool GLCommandQueue::makeCurrent()
{
    return m_context && m_context->makeCurrent(m_surface.get());
}

void GLCommandQueue::doneCurrent()
{
    if (m_context)
        m_context->doneCurrent();
}

std::unique_ptr<GLCommandQueue> GLDevice::makeCommandQueue() const
{
    // Contexts and off-screen surfaces are made only under a GUI application and on its main
    // thread; otherwise no queue is returned.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || QThread::currentThread() != qApp->thread())
        return nullptr;
    std::unique_ptr<GLCommandQueue> queue(new GLCommandQueue);
    queue->m_context = std::make_unique<QOpenGLContext>();
    if (QOpenGLContext* shared = QOpenGLContext::globalShareContext())
        queue->m_context->setShareContext(shared);
    if (!queue->m_context->create())
        return nullptr;
    queue->m_surface = std::make_unique<QOffscreenSurface>();
    queue->m_surface->setFormat(queue->m_context->format());
    queue->m_surface->create();
    if (!queue->m_surface->isValid())
        return nullptr;
    return queue;
}

bool GLDevice::currentContextSupportsCompute()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!ctx || ctx->isOpenGLES())
        return false;
    const auto version = ctx->format().version();
    // Desktop OpenGL 4.3 has compute and storage buffers in core, and OpenGL ES is always refused.
    // An older desktop version needs all three extensions: a 4.1 context with only
    // GL_ARB_compute_shader answers false.
    if (version >= qMakePair(4, 3))
        return true;
    return ctx->hasExtension("GL_ARB_compute_shader") && ctx->hasExtension("GL_ARB_shader_storage_buffer_object")
        && ctx->hasExtension("GL_ARB_shader_image_load_store");
}

std::shared_ptr<GLDevice> GLDevice::systemDefault()
{
    auto probe = std::shared_ptr<GLDevice>(new GLDevice);
    std::unique_ptr<GLCommandQueue> queue = probe->makeCommandQueue();
    if (!queue || !queue->makeCurrent())
        return nullptr;
    const auto* name = reinterpret_cast<const char*>(queue->context()->functions()->glGetString(GL_RENDERER));
    probe->m_name = QString::fromUtf8(name ? name : "");
    probe->m_supportsCompute = currentContextSupportsCompute();
    queue->doneCurrent();
    return probe;
}
