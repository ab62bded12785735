#pragma once
// On Linux: a frameless Qt window shown beside the tray icon.
#include <QPointer>
#include <QRect>
#include <QWidget>

// The hosting controller of the tray popover: one widget that holds the current content view and
// swaps it for a fresh one on every refresh.
class PopoverHostingController : public QWidget {
    Q_OBJECT
public:
    explicit PopoverHostingController(QWidget* rootView, QWidget* parent = nullptr);
    // Replaces the root view; the old one is deleted.
    void setRootView(QWidget* rootView);
    QWidget* rootView() const { return m_rootView; }

private:
    QPointer<QWidget> m_rootView;
};

// The tray popover: a frameless pop-up window of a fixed size that closes when the user clicks
// outside it, placed under (or above) the tray icon, or at the pointer when the tray gives no
// geometry.
class StatusItemPopover : public QWidget {
    Q_OBJECT
public:
    explicit StatusItemPopover(QSize contentSize, QWidget* parent = nullptr);

    void setContentViewController(PopoverHostingController* controller);
    PopoverHostingController* contentViewController() const { return m_controller; }

    // Shows the popover under `anchor` (global coordinates; an empty rect: at the pointer).
    void show(const QRect& anchor);
    // Where the popover goes for `anchor` on a screen whose usable area is `available`.
    static QRect placement(const QRect& anchor, const QPoint& pointer, const QRect& available, QSize size);

Q_SIGNALS:
    void didClose();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<PopoverHostingController> m_controller;
};
