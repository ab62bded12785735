/*
 * Draws and manages the slideshow's file-name label. SlideshowOverlayContent paints a translucent
 * rounded plate with a photo symbol and the name, and sizes itself from the font.
 * SlideshowOverlayWindow hosts one content widget in a frameless, click-through tool window, reads
 * font size, opacity, hold time and corner from SettingsStore on each use, and sits in a corner of
 * the primary screen's available area. Each showLabel raises m_showings, fades in and starts a
 * hold timer whose queued fade-out acts only if no later showing or dismiss came since. After each
 * show, X11 properties are applied and the input shape is renewed on the next exposure.
 */
#include "SlideshowOverlay.h"

#include "Platform/X11/X11Connection.h"
#include "Utilities/SettingsStore.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>

namespace {
constexpr double kDefaultFontSize = 13.0;
constexpr double kDefaultHold = 8.0;
constexpr int kMargin = 20;

// Missing, non-numeric, NaN or infinite values give the fallback, and with zeroMeansDefault so do
// zero and negative ones: a stored 0 font size gives 13, but a stored 0 hold stays 0.
double finiteOr(const QVariant& stored, double fallback, bool zeroMeansDefault)
{
    bool ok = false;
    const double value = stored.toDouble(&ok);
    if (!stored.isValid() || !ok || !std::isfinite(value))
        return fallback;
    if (zeroMeansDefault && value <= 0)
        return fallback;
    return value;
}

QVariant stored(const SettingsStore::KeySpec& spec) { return SettingsStore::storedValue(spec); }

// Converts points to pixels at 96 per inch: 13 pt gives 13 × 96 / 72 = 17.33, rounded to 17 px,
// and never less than 1 px.
QFont labelFont(double size)
{
    QFont f = QGuiApplication::font();
    f.setPixelSize(std::max(1, int(std::lround(size * 96.0 / 72.0))));
    f.setWeight(QFont::Medium);
    return f;
}

// The photo symbol: a rounded frame with a sun and a hill.
void paintPhoto(QPainter& p, const QRectF& r)
{
    // save and restore keep the caller's pen and brush. The stroke is a tenth of the height (at
    // least 1), and the half-pixel inset keeps it inside r.
    p.save();
    p.setPen(QPen(Qt::white, std::max(1.0, r.height() / 10)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 6, r.height() / 6);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The sun's centre sits 68% across and 32% down, with a radius of 11% of the height.
    p.drawEllipse(QPointF(r.left() + r.width() * 0.68, r.top() + r.height() * 0.32), r.height() * 0.11, r.height() * 0.11);
    QPainterPath hill;
    hill.moveTo(r.left() + r.width() * 0.12, r.bottom() - r.height() * 0.15);
    hill.lineTo(r.left() + r.width() * 0.40, r.top() + r.height() * 0.45);
    hill.lineTo(r.left() + r.width() * 0.62, r.bottom() - r.height() * 0.15);
    hill.closeSubpath();
    p.drawPath(hill);
    p.restore();
}
}

QString rawValue(OverlayPosition position)
{
    switch (position) {
    case OverlayPosition::topLeft: return QStringLiteral("topLeft");
    case OverlayPosition::topRight: return QStringLiteral("topRight");
    case OverlayPosition::bottomLeft: return QStringLiteral("bottomLeft");
    // The break sends bottomRight to the shared return after the switch.
    case OverlayPosition::bottomRight: break;
    }
    return QStringLiteral("bottomRight");
}

QString displayLabel(OverlayPosition position)
{
    switch (position) {
    case OverlayPosition::topLeft: return QStringLiteral("Top Left");
    case OverlayPosition::topRight: return QStringLiteral("Top Right");
    case OverlayPosition::bottomLeft: return QStringLiteral("Bottom Left");
    case OverlayPosition::bottomRight: break;
    }
    return QStringLiteral("Bottom Right");
}

OverlayPosition overlayPositionFrom(const QString& raw)
{
    // Only the other three corners are compared; any unmatched string gives bottomRight.
    for (OverlayPosition p : {OverlayPosition::topLeft, OverlayPosition::topRight, OverlayPosition::bottomLeft})
        if (raw == rawValue(p))
            return p;
    return OverlayPosition::bottomRight;
}

// ---- The label -------------------------------------------------------------------------------

SlideshowOverlayContent::SlideshowOverlayContent(QString fileName, double fontSize, QWidget* parent)
    : QWidget(parent)
    , m_fileName(std::move(fileName))
    , m_fontSize(fontSize)
{
    // A translucent background means only the painted plate shows; the fixed size policy holds the
    // widget at sizeHint, so the name is never cut.
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SlideshowOverlayContent::setContent(const QString& fileName, double fontSize)
{
    m_fileName = fileName;
    m_fontSize = fontSize;
    // updateGeometry tells a surrounding layout that the hint changed, and resize applies the new
    // size even when there is no layout.
    updateGeometry();
    resize(sizeHint());
    update();
}

QSize SlideshowOverlayContent::sizeHint() const
{
    // Width is 14 padding, the symbol, an 8 px gap, the text's advance and 14 padding; height is 9
    // plus the taller of symbol and text plus 9. The symbol is the line height of a font at 85% of
    // the label size.
    const QFontMetrics text(labelFont(m_fontSize));
    const int symbol = QFontMetrics(labelFont(m_fontSize * 0.85)).height();
    const int w = 14 + symbol + 8 + text.horizontalAdvance(m_fileName) + 14;
    const int h = 9 + std::max(symbol, text.height()) + 9;
    return {w, h};
}

void SlideshowOverlayContent::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    // The quarter-pixel inset keeps the 0.5 px border from being clipped at the widget's edge; the
    // fill is 55% black and the border 12% white.
    plate.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 9, 9);
    p.fillPath(plate, QColor(0, 0, 0, qRound(255 * 0.55)));
    p.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.12)), 0.5));
    p.drawPath(plate);
    const QFont font = labelFont(m_fontSize);
    const int symbol = QFontMetrics(labelFont(m_fontSize * 0.85)).height();
    // The symbol box is one symbol wide and 0.8 of that tall, centred vertically after the same 14
    // px padding that sizeHint counts.
    paintPhoto(p, QRectF(14, (height() - symbol * 0.8) / 2.0, symbol, symbol * 0.8));
    p.setFont(font);
    p.setPen(Qt::white);
    // The text starts after the same 14 + symbol + 8 that sizeHint adds, so the measured width
    // fits the text exactly.
    p.drawText(QRect(14 + symbol + 8, 0, width() - (14 + symbol + 8), height()), Qt::AlignLeft | Qt::AlignVCenter, m_fileName);
}

// ---- The window ------------------------------------------------------------------------------

SlideshowOverlayWindow::SlideshowOverlayWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                          | Qt::WindowTransparentForInput)
{
    setObjectName(QStringLiteral("SlideshowOverlay"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The content starts with no name and the stored font size; with zero layout margins, the
    // window's size hint equals the content's.
    m_content = new SlideshowOverlayContent(QString(), fontSize(), this);
    layout->addWidget(m_content);
}

double SlideshowOverlayWindow::fontSize() { return finiteOr(stored(SettingsStore::Keys::slideshowOverlayFontSize), kDefaultFontSize, true); }

double SlideshowOverlayWindow::holdSeconds()
{
    // 0 or less: the label stays until the next picture.
    return finiteOr(stored(SettingsStore::Keys::slideshowOverlayDuration), kDefaultHold, false);
}

double SlideshowOverlayWindow::opacity()
{
    // Clamped to 0–1: a stored 1.5 gives 1.0, a negative value 0.0, and an invalid one the default
    // 0.85.
    return std::clamp(finiteOr(stored(SettingsStore::Keys::slideshowOverlayOpacity), 0.85, false), 0.0, 1.0);
}

OverlayPosition SlideshowOverlayWindow::position()
{
    return overlayPositionFrom(stored(SettingsStore::Keys::slideshowOverlayPosition).toString());
}

// m_hold is a QPointer, so it reads null once the timer has been deleted.
bool SlideshowOverlayWindow::holdTimerActive() const { return m_hold && m_hold->isActive(); }

QPoint SlideshowOverlayWindow::placement() const
{
    // With no primary screen the window keeps its current position.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return pos();
    const QRect area = screen->availableGeometry();
    const QSize size = sizeHint();
    switch (position()) {
    case OverlayPosition::topLeft: return {area.left() + kMargin, area.top() + kMargin};
    // right() + 1 is the area's end, because QRect::right is left + width − 1. For an area of 0,0
    // 1920 x 1080 and a 200 x 40 label, bottom right gives x = 1919 + 1 − 200 − 20 = 1700 and y =
    // 1079 + 1 − 40 − 20 = 1020.
    case OverlayPosition::topRight: return {area.right() + 1 - size.width() - kMargin, area.top() + kMargin};
    case OverlayPosition::bottomLeft: return {area.left() + kMargin, area.bottom() + 1 - size.height() - kMargin};
    case OverlayPosition::bottomRight: break;
    }
    return {area.right() + 1 - size.width() - kMargin, area.bottom() + 1 - size.height() - kMargin};
}

void SlideshowOverlayWindow::place()
{
    // The content is updated first, so the window's sizeHint, which resize and placement both
    // read, reflects the new name and font.
    m_content->setContent(m_fileName, fontSize());
    resize(sizeHint());
    move(placement());
}

void SlideshowOverlayWindow::showLabel(const QString& fileName)
{
    // The old timer is only scheduled for deletion; should its timeout still fire, the raised
    // m_showings below makes its queued fade-out do nothing.
    if (m_hold)
        m_hold->deleteLater();
    if (m_fade)
        m_fade->stop();
    // Raised before anything starts, so fade-outs and hide handlers captured for earlier showings
    // compare unequal and leave this one alone.
    ++m_showings;
    m_fileName = fileName;
    place();
    // Starts fully transparent and animates over 350 ms to the stored opacity; DeleteWhenStopped
    // frees the animation, which nulls the m_fade QPointer.
    setWindowOpacity(0.0);
    show();
    raise();
    auto* fadeIn = new QVariantAnimation(this);
    fadeIn->setDuration(350);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(opacity());
    connect(fadeIn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    m_fade = fadeIn;
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
    const double hold = holdSeconds();
    if (hold > 0) {
        m_hold = new QTimer(this);
        m_hold->setSingleShot(true);
        // Seconds become milliseconds, capped at 1e9 to fit an int: 8 s gives 8000 ms.
        m_hold->setInterval(int(std::min(hold * 1000.0, 1e9)));
        const int showing = m_showings;
        connect(m_hold, &QTimer::timeout, this, [this, showing] {
            // The fade-out is queued, and belongs to this showing only.
            QMetaObject::invokeMethod(this, [this, showing] {
                if (showing == m_showings)
                    fadeOut();
            }, Qt::QueuedConnection);
        });
        m_hold->start();
    }
}

void SlideshowOverlayWindow::fadeOut()
{
    if (!isVisible())
        return;
    // Starting from the current opacity lets a fade-out that interrupts a fade-in continue from
    // where it stands.
    if (m_fade)
        m_fade->stop();
    const int showing = m_showings;
    auto* fade = new QVariantAnimation(this);
    fade->setDuration(500);
    fade->setStartValue(windowOpacity());
    fade->setEndValue(0.0);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setWindowOpacity(v.toDouble()); });
    connect(fade, &QVariantAnimation::finished, this, [this, showing] {
        // dismiss and showLabel both raise m_showings, so a fade that finishes after either of
        // them does not hide the window.
        if (showing == m_showings) // a newer showing keeps its label
            hide();
    });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void SlideshowOverlayWindow::updateAppearance()
{
    // Only a visible label is re-placed; the window opacity is not touched.
    if (isVisible())
        place();
}

void SlideshowOverlayWindow::dismiss()
{
    // Raising the count cancels any pending fade-out and hide of earlier showings before the
    // window is hidden at once.
    ++m_showings;
    if (m_hold)
        m_hold->deleteLater();
    if (m_fade)
        m_fade->stop();
    hide();
}

void SlideshowOverlayWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    applyNativeProperties();
    // The filter goes on the native window once; m_inputShapeToRenew is set on every show, so each
    // show renews the shape once at its next exposure.
    if (QWindow* window = windowHandle(); window && !m_watchingExposure) {
        window->installEventFilter(this);
        m_watchingExposure = true;
    }
    m_inputShapeToRenew = true;
}

bool SlideshowOverlayWindow::eventFilter(QObject* watched, QEvent* event)
{
    QWindow* window = windowHandle();
    if (event->type() == QEvent::Expose && watched == window && m_inputShapeToRenew && window->isExposed()) {
        m_inputShapeToRenew = false;
        // The window lets clicks through by an empty input shape, set when it was created. A
        // window manager that frames it (openbox) gives the frame the window's input shape only
        // when told of a change after it took the window over, so the frame would catch the
        // clicks: now that the window is managed and shown, the shape is set once more.
        const Qt::WindowFlags flags = window->flags();
        // Clearing and restoring the flag makes Qt apply the input shape again, which the window
        // manager now passes to its frame.
        window->setFlags(flags & ~Qt::WindowTransparentForInput);
        window->setFlags(flags);
    }
    return QWidget::eventFilter(watched, event);
}

void SlideshowOverlayWindow::applyNativeProperties()
{
    // Written once the native window exists: above everything, on every workspace, outside the
    // task bar and the pager, and never given the input focus.
    if (xcb_connection_t* c = X11Connection::connection(); c && windowHandle())
        X11Connection::markAsOverlayWindow(c, xcb_window_t(internalWinId()), isVisible());
}
