#pragma once
#include <QString>
#include <memory>

class QOpenGLContext;
class QOffscreenSurface;

// A context of the program's own for graphics work outside any window (uploads, offline passes,
// checks). Shares objects with every window's context. Main thread only.
class GLCommandQueue {
public:
    ~GLCommandQueue();
    bool makeCurrent();
    void doneCurrent();
    QOpenGLContext* context() const { return m_context.get(); }

private:
    friend class GLDevice;
    GLCommandQueue() = default;
    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
};

// What the system's OpenGL offers, probed once with an off-screen context.
class GLDevice {
public:
    // The system's default device; null without a GUI application or when no context can be made.
    static std::shared_ptr<GLDevice> systemDefault();

    const QString& name() const { return m_name; }
    bool supportsCompute() const { return m_supportsCompute; }
    std::unique_ptr<GLCommandQueue> makeCommandQueue() const;

    // Whether the current context can run compute functions on storage buffers.
    static bool currentContextSupportsCompute();

private:
    QString m_name;
    bool m_supportsCompute = false;
};
