#include "SharedGLContext.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QThread>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace {
// Stands in as the shared context while the QApplication is constructed: the web engine's own
// start-up step makes a context only when there is none. Never made current nor created.
QOpenGLContext* placeholder = nullptr;
QOpenGLContext* shared = nullptr;

// Once the QApplication is made (the web engine's start-up step has seen the placeholder).
void dropPlaceholder()
{
    if (qt_gl_global_share_context() == placeholder)
        qt_gl_set_global_share_context(nullptr);
    delete placeholder;
    placeholder = nullptr;
}

void deleteShared()
{
    if (qt_gl_global_share_context() == shared)
        qt_gl_set_global_share_context(nullptr);
    delete shared;
    shared = nullptr;
}
}

void SharedGLContext::deferUntilNeeded()
{
    if (QCoreApplication::instance() || placeholder || qt_gl_global_share_context())
        return;
    // OpenGL widgets, windows and the web engine's views share the context (once it exists).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    placeholder = new QOpenGLContext;
    qt_gl_set_global_share_context(placeholder);
    // Start-up steps run newest first, so this one runs before the web engine's: it leaves the
    // placeholder until the event loop runs (or ensure() replaces it).
    qAddPreRoutine([] { QMetaObject::invokeMethod(QCoreApplication::instance(), &dropPlaceholder, Qt::QueuedConnection); });
}

bool SharedGLContext::exists() { return qt_gl_global_share_context() && qt_gl_global_share_context() != placeholder; }

bool SharedGLContext::ensure()
{
    if (exists())
        return true;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || app->thread() != QThread::currentThread())
        return false;
    shared = new QOpenGLContext;
    shared->setFormat(QSurfaceFormat::defaultFormat());
    if (!shared->create()) {
        delete shared;
        shared = nullptr;
        return false;
    }
    qt_gl_set_global_share_context(shared);
    qAddPostRoutine(deleteShared);
    return true;
}
