#pragma once
// On Linux: an OpenGL view (Platform/GL/GLEffectView) driven by a timer in place of a display link.
#include "Media/VideoProcessing/MetalEffects/EffectDisplayLink.h"
#include "Media/VideoProcessing/MetalEffects/MetalEffectRenderer.h"
#include "Platform/GL/GLEffectView.h"

#include <QPointer>
#include <memory>
#include <optional>

// The transparent view one live particle effect is drawn in. While it is shown in a window a
// display link makes it draw 30 to 60 times a second, passing the pointer position on every
// frame; "systemShouldPauseAnimation" stops the frames (the last one stays on screen) and
// "systemShouldResumeAnimation" starts them again. It takes no pointer or key input.
class EffectMetalView : public GLEffectView {
    Q_OBJECT
public:
    explicit EffectMetalView(QWidget* parent = nullptr);
    ~EffectMetalView() override;

    MetalEffectRenderer& renderer() { return *m_renderer; }
    bool pausedBySystem() const { return m_pausedBySystem; }
    // Paused by its owner (the engine's Pause): no frames until the owner resumes it, whatever the
    // system's animation notifications say meanwhile.
    void setPausedByOwner(bool paused);
    bool pausedByOwner() const { return m_pausedByOwner; }
    // The current link, or null while the view is not shown in a window.
    EffectDisplayLink* renderLink() const { return m_renderLink; }

    // Keeps the view covering its parent's whole area as the parent resizes.
    void followParentSize();

    void handleSystemPause();
    void handleSystemResume();

    // A point in view coordinates (top-left origin) in drawable pixels, or none when it lies
    // outside the view. The left and top edges are inside, the right and bottom ones outside.
    static std::optional<QPointF> drawablePoint(QPointF local, QSizeF bounds, QSizeF drawable);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupDisplayLink();
    void teardownDisplayLink();
    void observeSystemAnimationNotifications();
    void removeObservers();
    std::optional<QPointF> cursorPositionInDrawablePixels() const;
    void tick();
    void applyPause();

    std::unique_ptr<MetalEffectRenderer> m_renderer;
    QPointer<EffectDisplayLink> m_renderLink;
    bool m_pausedBySystem = false;
    bool m_pausedByOwner = false;
    QList<QMetaObject::Connection> m_observers;
};
