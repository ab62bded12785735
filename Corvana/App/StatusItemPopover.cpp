/*
 * Gives the tray popover its window and placement. The hosting controller holds one content widget
 * in a margin-free layout and swaps it on each setRootView; the popover holds at most one hosting
 * controller in the same way. show picks the screen under the anchor (or under the pointer), asks
 * the static placement for a frame of the fixed size and shows, raises and activates the window.
 * Any hide, including the pop-up's own close on an outside click, is reported through didClose.
 */
#include "App/StatusItemPopover.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

PopoverHostingController::PopoverHostingController(QWidget* rootView, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setRootView(rootView);
}

void PopoverHostingController::setRootView(QWidget* rootView)
{
    // Deferred deletion, so a refresh started from inside the old view's own event handler does
    // not delete it under that handler.
    if (m_rootView)
        m_rootView->deleteLater();
    m_rootView = rootView;
    if (rootView) {
        rootView->setParent(this);
        layout()->addWidget(rootView);
        rootView->show();
    }
}

StatusItemPopover::StatusItemPopover(QSize contentSize, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("StatusItemPopover"));
    // Fixed, because placement works from size() alone.
    setFixedSize(contentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void StatusItemPopover::setContentViewController(PopoverHostingController* controller)
{
    // Setting the same controller again must not schedule it for deletion.
    if (m_controller == controller)
        return;
    if (m_controller)
        m_controller->deleteLater();
    m_controller = controller;
    if (controller) {
        controller->setParent(this);
        layout()->addWidget(controller);
    }
}

// Example: anchor QRect(100,0,24,24) on available 0,0 1920x1080 with size 300x400: the centre y is
// 11, below the screen's middle at 539, so top is 24 and left is 111-150=-39, which is clamped to
// 0. With an empty anchor and the pointer at (1900,1070): above and to the left, so top is 662 and
// left is 1600.
QRect StatusItemPopover::placement(const QRect& anchor, const QPoint& pointer, const QRect& available, QSize size)
{
    QRect frame(QPoint(), size);
    const QPoint reference = anchor.isEmpty() ? pointer : anchor.center();
    // Below an icon in the upper half of the screen, above one in the lower half.
    const bool below = reference.y() < available.center().y();
    if (!anchor.isEmpty()) {
        frame.moveTop(below ? anchor.bottom() + 1 : anchor.top() - size.height());
        frame.moveLeft(anchor.center().x() - size.width() / 2);
    } else {
        // No icon geometry: step away from the pointer towards the middle of the screen, so the
        // popover does not cover the panel the pointer is on.
        const bool right = reference.x() < available.center().x();
        frame.moveTop(below ? reference.y() + 8 : reference.y() - 8 - size.height());
        frame.moveLeft(right ? reference.x() : reference.x() - size.width());
    }
    // Right before left and bottom before top: for a popover larger than the area, the top-left
    // edge wins.
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    return frame;
}

void StatusItemPopover::show(const QRect& anchor)
{
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor.isEmpty() ? pointer : anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the frame is placed against a rect of its own size at the origin.
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(), size());
    setGeometry(placement(anchor, pointer, available, size()));
    QWidget::show();
    raise();
    activateWindow();
}

void StatusItemPopover::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Emitted for every hide, so callers learn of outside-click closes as well as explicit ones.
    Q_EMIT didClose();
}

void StatusItemPopover::paintEvent(QPaintEvent*)
{
    // The popover's own dark material with a hairline edge; the content draws over it.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1E, 0x1E, 0x20));
    painter.setPen(QColor(255, 255, 255, 40));
    // Inset by one pixel, because drawRect with a one-pixel pen reaches one pixel past the right
    // and bottom edges.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
