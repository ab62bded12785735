#pragma once
#include <QOpenGLWidget>
#include <QPointer>
#include <memory>

class QOpenGLFramebufferObject;
class QOpenGLShaderProgram;

// A transparent OpenGL layer over sibling widgets (video below, web content above): it lets
// every pointer event through, starts each frame cleared to transparent and hands drawing to a
// delegate, which draws with premultiplied alpha. The window composites OpenGL widgets with
// straight alpha, so the view draws the delegate's frame off screen and writes it out
// un-premultiplied; the result lies over what is below exactly as premultiplied source-over.
// Among the window's OpenGL and web layers it stacks in widget order.
class GLEffectView : public QOpenGLWidget {
    Q_OBJECT
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Draws one frame into the bound, already cleared framebuffer.
        virtual void drawInView(GLEffectView& view) = 0;
        // The view's context is about to go: drop every graphics object (the context is current).
        virtual void releaseGraphics() {}
    };

    explicit GLEffectView(QWidget* parent = nullptr);
    ~GLEffectView() override;

    void setDelegate(Delegate* delegate) { m_delegate = delegate; }
    // Lets the delegate drop its graphics objects and forgets it; owners call this before the
    // delegate goes.
    void detachDelegate();
    // The framebuffer's size in device pixels.
    QSize drawableSize() const;
    // Frames drawn since creation.
    quint64 framesDrawn() const { return m_framesDrawn; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void releaseGraphics();
    bool prepareTarget(QSize size);
    void resolveTarget(QSize size);

    Delegate* m_delegate = nullptr;
    std::unique_ptr<QOpenGLFramebufferObject> m_target;
    std::unique_ptr<QOpenGLShaderProgram> m_resolve;
    unsigned int m_resolveVao = 0;
    quint64 m_framesDrawn = 0;
    QMetaObject::Connection m_contextConnection;
};
