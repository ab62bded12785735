#pragma once
// A GuardedWebView kept off screen whose pictures are drawn by someone else (a video window draws
// them into its own frames). The view goes into host(): a widget that is never shown on any
// monitor (the web engine still makes a native window for it, kept far outside every screen,
// where it can cover nothing and takes no input or focus). Each time the page draws something
// new, pictureChanged() hands over a premultiplied picture of the host's size and the rectangle
// in which it differs from the one before (a drawing that changed no pixel hands over nothing);
// paced, the page draws its next picture only once its viewer has shown the last one;
// pointer and wheel input can be passed on to the page (forwardInput). Frozen, the page runs and
// draws nothing and no picture is taken until it is thawed; held, it draws a few pictures a second.
// The pictures are taken into two
// buffers that take turns (the last picture and the one being taken), made again only when the
// size changes: a page that animates is pictured many times a second, and a new frame-sized block
// for each would leave the heap full of frame-sized holes.
//
// Uses Qt only: the screen-saver module compiles this file into its own program.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <memory>

class GuardedWebView;
class QEvent;
class QWidget;

class OffscreenWebPicture : public QObject {
    Q_OBJECT
public:
    explicit OffscreenWebPicture(QObject* parent = nullptr);
    ~OffscreenWebPicture() override;

    // The widget the web view goes into (made on first use).
    QWidget* host();
    void setSize(const QSize& size);
    // Takes the pictures of `view` (a child of host()) from now on.
    void attach(GuardedWebView* view);

    // The last picture (null without a view) and the smallest rectangle holding its visible pixels.
    const QImage& picture() const { return m_picture; }
    QRect visibleBounds() const { return m_bounds; }
    // Where the last picture differs from the one before it (everything when the size changed).
    QRect changedArea() const { return m_changed; }

    // Freezes the page (GuardedWebView::setFrozen) while nobody shows it moving. A page that has
    // not shown anything yet is frozen once a picture of it is taken that shows something (or
    // once it has loaded: a page may show nothing at all).
    void setFrozen(bool frozen);
    bool isFrozen() const { return m_frozen; }
    // Held, the page's drawing waits as it does for a viewer (its scripts and animations go on,
    // it stays visible and keeps its last picture) but for one picture every heldPictureEveryMs
    // (a few a second: it goes on moving, at a pace that keeps the answers from waiting); let go,
    // it draws what it shows by then.
    // The view attached later takes it over.
    void setHeld(bool held);
    static constexpr int heldPictureEveryMs = 250;
    bool isHeld() const { return m_held; }
    // Paced by whoever shows the pictures: once a picture was handed over, the page's next drawing
    // waits (GuardedWebView::setDrawingWaits: the engine draws nothing further and no picture is
    // taken) until the viewer has shown that picture and the rest it asks for has passed
    // (pictureShown), or at the latest for pacingLimitMs. The page is then drawn and pictured no
    // more often than its pictures are shown.
    void setPaced(bool paced);
    bool isPaced() const { return m_paced; }
    // The viewer showed the last picture handed over: the page may draw its next one, after
    // `restMs` (a viewer showing a picture for a frame's time lets the page rest that long).
    void pictureShown(int restMs = 0);
    bool isAwaitingShow() const { return m_awaitingShow; }
    static constexpr int pacingLimitMs = 250;
    // How often the page drew and how many pictures were taken of it so far.
    quint64 drawingsSeen() const { return m_drawings; }
    quint64 picturesTaken() const { return m_pictures; }
    // How many picture buffers were made so far (two, and two more for each new size, however
    // many pictures are taken).
    quint64 buffersMade() const { return m_buffersMade; }

    // The smallest rectangle holding every pixel of a premultiplied 32-bit `image` that is not fully
    // transparent (empty when none is).
    static QRect visiblePixels(const QImage& image);

    // Passes a pointer or wheel event of the window showing the pictures on to the page; true
    // when it was one.
    bool forwardInput(QEvent* event);

Q_SIGNALS:
    void pictureChanged();

private:
    void capture();
    // Takes m_next as the picture (or a null picture when `none`); the one before becomes m_next.
    void takeNext(bool none = false);
    // Freezes the view when it is to be frozen and has shown its page.
    void freezeIfShown();
    void queueCapture();
    // A picture was handed over and waits to be shown (paced): the page's drawing waits too.
    void setAwaitingShow(bool awaiting);
    // Whether the page's next drawing waits (its last picture is not shown yet, or it is held).
    bool drawingWaits() const;
    // Tells the view whether its drawing waits; takes the picture of a drawing that waited, once
    // none does.
    void drawingMayGoOn();

    std::unique_ptr<QWidget> m_host;
    QPointer<GuardedWebView> m_view;
    QImage m_picture;
    // The buffer the next picture is taken into.
    QImage m_next;
    QRect m_bounds;
    QRect m_changed;
    bool m_captureQueued = false;
    bool m_paced = false;
    bool m_awaitingShow = false;
    // The page drew while its last picture waited to be shown: a picture is taken once it was.
    bool m_drawingPending = false;
    QTimer m_pacingLimit;
    // The last picture was shown; the page rests before its next drawing.
    bool m_resting = false;
    // Held: a picture every heldPictureEveryMs is let through.
    QTimer m_heldBreath;
    bool m_breathing = false;
    bool m_frozen = false;
    bool m_held = false;
    // The view finished loading its page; a picture of it was taken since, or one showing something.
    bool m_loaded = false;
    bool m_shown = false;
    quint64 m_drawings = 0;
    quint64 m_pictures = 0;
    quint64 m_buffersMade = 0;
};
