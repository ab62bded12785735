/*
 * Runs a particle renderer in an OpenGL view. Showing the view creates a display link and
 * subscribes to the system's pause and resume notifications; hiding or destroying it tears both
 * down. Each tick stores the pointer's position in drawable pixels on the renderer, then requests
 * a repaint. Two separate flags, one set by the system and one by the owner, pause the link while
 * either is set.
 */
#include "EffectMetalView.h"

#include "Platform/NotificationCenter.h"
#include "Utilities/NotificationNames.h"

#include <QCursor>
#include <QEvent>

EffectMetalView::EffectMetalView(QWidget* parent)
    : GLEffectView(parent), m_renderer(std::make_unique<MetalEffectRenderer>())
{
    // The renderer, owned by this view, serves as the GL view's delegate; the destructor detaches
    // it before the unique_ptr frees it.
    setDelegate(m_renderer.get());
}

EffectMetalView::~EffectMetalView()
{
    teardownDisplayLink();
    removeObservers();
    detachDelegate();
}

void EffectMetalView::followParentSize()
{
    if (QWidget* parent = parentWidget()) {
        setGeometry(parent->rect());
        // The filter routes later parent resizes to eventFilter.
        parent->installEventFilter(this);
    }
}

bool EffectMetalView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return GLEffectView::eventFilter(watched, event);
}

void EffectMetalView::showEvent(QShowEvent* event)
{
    GLEffectView::showEvent(event);
    setupDisplayLink();
    observeSystemAnimationNotifications();
}

void EffectMetalView::hideEvent(QHideEvent* event)
{
    GLEffectView::hideEvent(event);
    teardownDisplayLink();
    removeObservers();
}

void EffectMetalView::setupDisplayLink()
{
    // Any earlier link is removed first, so repeated shows never stack links.
    teardownDisplayLink();
    // The handler checks a guarded pointer, so a tick arriving after this view is gone does
    // nothing.
    QPointer<EffectMetalView> self(this);
    m_renderLink = new EffectDisplayLink([self] {
        if (self)
            self->tick();
    }, this);
    m_renderLink->setPreferredFrameRateRange(MetalEffectsRenderConfig::frameRateRange);
    // A link created while either pause flag is set starts paused.
    applyPause();
}

void EffectMetalView::teardownDisplayLink()
{
    if (m_renderLink) {
        // Invalidated before deletion, so no pending tick reaches the handler.
        m_renderLink->invalidate();
        delete m_renderLink.data();
    }
    m_renderLink = nullptr;
}

void EffectMetalView::observeSystemAnimationNotifications()
{
    // Existing observers are dropped first, so each notification is handled once.
    removeObservers();
    auto& center = NotificationCenter::defaultCenter();
    m_observers << center.addObserver(NotificationNames::systemShouldPauseAnimation, this,
                                      [this](const Notification&) { handleSystemPause(); });
    m_observers << center.addObserver(NotificationNames::systemShouldResumeAnimation, this,
                                      [this](const Notification&) { handleSystemResume(); });
}

void EffectMetalView::removeObservers()
{
    for (const auto& c : std::as_const(m_observers))
        NotificationCenter::removeObserver(c);
    m_observers.clear();
}

void EffectMetalView::handleSystemPause()
{
    m_pausedBySystem = true;
    applyPause();
}

void EffectMetalView::handleSystemResume()
{
    m_pausedBySystem = false;
    applyPause();
}

void EffectMetalView::setPausedByOwner(bool paused)
{
    m_pausedByOwner = paused;
    applyPause();
}

void EffectMetalView::applyPause()
{
    // Without a link (the view is hidden), the flags are only stored and take effect at the next
    // show.
    if (m_renderLink)
        m_renderLink->setPaused(m_pausedBySystem || m_pausedByOwner);
}

std::optional<QPointF> EffectMetalView::drawablePoint(QPointF local, QSizeF bounds, QSizeF drawable)
{
    // A zero, negative or NaN size has no pixels to map to.
    if (!(bounds.width() > 0) || !(bounds.height() > 0))
        return std::nullopt;
    if (local.x() < 0 || local.y() < 0 || local.x() >= bounds.width() || local.y() >= bounds.height())
        return std::nullopt;
    // Scales linearly: on a 200 × 100 view with a 400 × 200 drawable, the point (50, 25) becomes
    // (100, 50).
    return QPointF(local.x() * drawable.width() / bounds.width(), local.y() * drawable.height() / bounds.height());
}

std::optional<QPointF> EffectMetalView::cursorPositionInDrawablePixels() const
{
    if (!window() || !isVisible())
        return std::nullopt;
    const QPointF local = mapFromGlobal(QCursor::pos());
    return drawablePoint(local, QSizeF(size()), QSizeF(drawableSize()));
}

void EffectMetalView::tick()
{
    m_renderer->cursorPositionPixels = cursorPositionInDrawablePixels();
    // Schedules a repaint; the pointer position is already set on the renderer before it.
    update();
}
