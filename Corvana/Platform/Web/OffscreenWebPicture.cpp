#include "OffscreenWebPicture.h"

#include "GuardedWebView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <utility>

namespace {
// A picture is scanned eight pixels at a time: their words or-ed together tell at once whether one
// of them shows (the compiler does the eight in one go), and a picture of a see-through page is
// mostly empty rows.
constexpr int scanBlock = 8;
constexpr quint32 alphaBits = 0xff000000u;

// The first pixel of row[from, to) that is not fully transparent; `to` when there is none.
int firstVisible(const QRgb* row, int from, int to)
{
    int x = from;
    for (; x + scanBlock <= to; x += scanBlock) {
        quint32 any = 0;
        for (int i = 0; i < scanBlock; ++i)
            any |= row[x + i];
        if (any & alphaBits)
            break;
    }
    for (; x < to; ++x)
        if (row[x] & alphaBits)
            return x;
    return to;
}

// The last pixel of row[from, to) that is not fully transparent; from - 1 when there is none.
int lastVisible(const QRgb* row, int from, int to)
{
    int x = to;
    for (; x - scanBlock >= from; x -= scanBlock) {
        quint32 any = 0;
        for (int i = 1; i <= scanBlock; ++i)
            any |= row[x - i];
        if (any & alphaBits)
            break;
    }
    for (; x > from; --x)
        if (row[x - 1] & alphaBits)
            return x - 1;
    return from - 1;
}
// The smallest rectangle within `area` holding every pixel in which two pictures of one size and
// format differ.
QRect differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int left = area.right() + 1, right = area.left() - 1, top = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        if (std::equal(ra + area.left(), ra + area.right() + 1, rb + area.left()))
            continue;
        int first = area.left();
        while (ra[first] == rb[first])
            ++first;
        int last = area.right();
        while (ra[last] == rb[last])
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        if (top < 0)
            top = y;
        bottom = y;
    }
    return top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}
}

QRect OffscreenWebPicture::visiblePixels(const QImage& image)
{
    const int width = image.width(), height = image.height();
    const auto row = [&image](int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y)); };
    int top = 0;
    while (top < height && firstVisible(row(top), 0, width) == width)
        ++top;
    if (top == height)
        return QRect();
    int bottom = height - 1;
    while (firstVisible(row(bottom), 0, width) == width)
        --bottom;
    // The rows between: only what lies outside the columns found so far can widen the rectangle.
    int left = width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const QRgb* pixels = row(y);
        left = firstVisible(pixels, 0, left);
        right = std::max(right, lastVisible(pixels, std::max(right + 1, left), width));
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

OffscreenWebPicture::OffscreenWebPicture(QObject* parent) : QObject(parent)
{
    // A viewer that shows nothing for a while (its window is not on screen) does not stop the page.
    m_pacingLimit.setSingleShot(true);
    connect(&m_pacingLimit, &QTimer::timeout, this, [this] {
        m_resting = false;
        pictureShown();
    });
    // Held, the page still draws a picture every heldPictureEveryMs.
    m_heldBreath.setInterval(heldPictureEveryMs);
    connect(&m_heldBreath, &QTimer::timeout, this, [this] {
        m_breathing = true;
        drawingMayGoOn();
    });
}

OffscreenWebPicture::~OffscreenWebPicture()
{
    // The page may be in the middle of an event of its own.
    if (m_host)
        m_host.release()->deleteLater();
}

QWidget* OffscreenWebPicture::host()
{
    if (!m_host) {
        m_host = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::BypassWindowManagerHint
                                                        | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
        m_host->setAttribute(Qt::WA_DontShowOnScreen);
        m_host->setAttribute(Qt::WA_TranslucentBackground);
        // A see-through window shows black where no compositor runs: keep the engine's own
        // native window far off every screen.
        m_host->setGeometry(QRect(QPoint(-32000, -32000), QSize(1, 1)));
        m_host->show();
    }
    return m_host.get();
}

void OffscreenWebPicture::setSize(const QSize& size)
{
    if (host()->size() != size)
        host()->resize(size);
}

void OffscreenWebPicture::attach(GuardedWebView* view)
{
    if (m_view) {
        m_view->setFrozen(false);
        m_view->setDrawingWaits(false);
    }
    m_view = view;
    m_loaded = m_shown = false;
    m_drawingPending = false;
    if (!view) {
        takeNext(true);
        return;
    }
    view->setDrawingWaits(drawingWaits());
    connect(view, &GuardedWebView::loadFinished, this, [this, view](bool) {
        if (view != m_view)
            return;
        m_loaded = true;
    });
    connect(view, &GuardedWebView::pageRendered, this, [this, view] {
        if (view != m_view)
            return;
        ++m_drawings;
        // Taken once the last picture was shown (and, held, at the next breath).
        if (drawingWaits()) {
            m_drawingPending = true;
            return;
        }
        queueCapture();
    });
    connect(view, &QObject::destroyed, this, [this] { takeNext(true); });
}

void OffscreenWebPicture::queueCapture()
{
    // One capture for any number of drawings in between.
    if (m_captureQueued)
        return;
    m_captureQueued = true;
    QMetaObject::invokeMethod(this, &OffscreenWebPicture::capture, Qt::QueuedConnection);
}

void OffscreenWebPicture::capture()
{
    m_captureQueued = false;
    // Standing still, the page holds the picture it had (what it draws on its way there, the
    // rest of what it holds, is taken).
    // Waiting (its last picture is not shown yet, or it is held), the page's next picture waits.
    if (!m_view || !m_view->isVisible() || m_view->isStandingStill())
        return;
    if (drawingWaits()) {
        m_drawingPending = true;
        return;
    }
    m_drawingPending = false;
    // Held, this was the picture of the breath: the page waits again for the next one.
    if (std::exchange(m_breathing, false))
        drawingMayGoOn();
    ++m_pictures;
    // Drawn into the buffer the picture before last was in, unless someone still holds that one.
    // (A buffer made anew is made while the old one still lives: its pixels are elsewhere.)
    const uchar* before = m_next.isNull() ? nullptr : m_next.constBits();
    m_view->renderFrame(m_next);
    if (!m_next.isNull() && m_next.constBits() != before)
        ++m_buffersMade;
    takeNext();
    if (m_loaded || !m_bounds.isEmpty())
        m_shown = true;
    freezeIfShown();
}

void OffscreenWebPicture::setFrozen(bool frozen)
{
    if (m_frozen == frozen)
        return;
    m_frozen = frozen;
    if (!frozen && m_view)
        m_view->setFrozen(false);
    freezeIfShown();
}

void OffscreenWebPicture::setHeld(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    m_breathing = false;
    if (held)
        m_heldBreath.start();
    else
        m_heldBreath.stop();
    drawingMayGoOn();
}

bool OffscreenWebPicture::drawingWaits() const { return m_awaitingShow || (m_held && !m_breathing); }

void OffscreenWebPicture::drawingMayGoOn()
{
    if (m_view)
        m_view->setDrawingWaits(drawingWaits());
    // What the page drew meanwhile was taken in by none: it is taken now (the page's surface takes
    // in the engine's latest drawing as soon as it is let go, and a picture follows that drawing).
    if (!drawingWaits() && std::exchange(m_drawingPending, false))
        queueCapture();
}

void OffscreenWebPicture::setPaced(bool paced)
{
    m_paced = paced;
    if (!paced) {
        m_resting = false;
        pictureShown();
    }
}

void OffscreenWebPicture::setAwaitingShow(bool awaiting)
{
    m_awaitingShow = awaiting;
    m_resting = false;
    if (awaiting)
        m_pacingLimit.start(pacingLimitMs);
    else
        m_pacingLimit.stop();
    drawingMayGoOn();
}

void OffscreenWebPicture::pictureShown(int restMs)
{
    if (!m_awaitingShow || m_resting)
        return;
    if (restMs > 0) {
        m_resting = true;
        m_pacingLimit.start(restMs);
        return;
    }
    setAwaitingShow(false);
}

void OffscreenWebPicture::freezeIfShown()
{
    if (m_frozen && m_view && m_shown)
        m_view->setFrozen(true);
}

void OffscreenWebPicture::takeNext(bool none)
{
    if (none)
        m_next = QImage();
    QImage& next = m_next;
    const QRect bounds = next.isNull() ? QRect() : visiblePixels(next);
    QRect changed;
    if (next.size() != m_picture.size())
        changed = next.isNull() ? QRect(QPoint(), m_picture.size()) : next.rect();
    else if (!next.isNull())
        changed = differingPixels(m_picture, next, bounds | m_bounds);
    // A page that draws again without changing a pixel (a caret, a hover, the engine's own
    // redrawing) changes nothing for whoever shows it.
    if (changed.isEmpty() && next.size() == m_picture.size())
        return;
    std::swap(m_picture, m_next);
    if (none)
        m_next = QImage();
    m_bounds = bounds;
    m_changed = changed;
    // The page's next drawing waits until whoever shows this picture has shown it (which may be
    // at once, from pictureChanged).
    if (m_paced && !none)
        setAwaitingShow(true);
    Q_EMIT pictureChanged();
}

bool OffscreenWebPicture::forwardInput(QEvent* event)
{
    if (!m_view)
        return false;
    // The page takes input through the engine's drawing surface, the end of the chain of focus proxies.
    QWidget* target = m_view.data();
    while (target->focusProxy())
        target = target->focusProxy();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto* e = static_cast<QMouseEvent*>(event);
        QMouseEvent copy(e->type(), e->position(), e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                         e->modifiers());
        QCoreApplication::sendEvent(target, &copy);
        return true;
    }
    case QEvent::Wheel: {
        const auto* e = static_cast<QWheelEvent*>(event);
        QWheelEvent copy(e->position(), e->globalPosition(), e->pixelDelta(), e->angleDelta(), e->buttons(),
                         e->modifiers(), e->phase(), e->inverted());
        QCoreApplication::sendEvent(target, &copy);
        return true;
    }
    default:
        return false;
    }
}
