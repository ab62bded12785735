#pragma once
#include <QOpenGLWidget>
#include <QPointer>

// A transparent OpenGL layer over sibling widgets (video below, web content above): it lets
// every pointer event through, starts each frame cleared to transparent and hands drawing to a
// delegate. It is composited with premultiplied alpha in widget stacking order among the other
// OpenGL and web layers of its window.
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

    Delegate* m_delegate = nullptr;
    quint64 m_framesDrawn = 0;
    QMetaObject::Connection m_contextConnection;
};
