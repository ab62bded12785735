#include "UI/Discover/GIFPreviewContainer.h"

#include "Platform/Media/GifDecoder.h"
#include "Platform/Media/GifTiming.h"
#include "Platform/NotificationCenter.h"
#include "UI/Discover/MarketplaceImages.h"
#include "UI/Components/ImageLoader.h"
#include "Utilities/NotificationNames.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
constexpr int kFadeMs = 200;
constexpr int kRevealMs = 250;

QRectF placed(const QSizeF& image, const QRectF& frame, bool cover)
{
    if (image.isEmpty())
        return frame;
    const QSizeF size = image.scaled(frame.size(), cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    return QRectF(frame.center() - QPointF(size.width() / 2, size.height() / 2), size);
}
}

GIFPreviewContainer::GIFPreviewContainer(Look look, QWidget* parent) : QWidget(parent), m_look(look)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &GIFPreviewContainer::advance);
    setupBackgroundObserver();
}

GIFPreviewContainer::~GIFPreviewContainer() { cleanup(); }

void GIFPreviewContainer::setupBackgroundObserver()
{
    NotificationCenter::removeObserver(m_backgroundObserver);
    QPointer<GIFPreviewContainer> self(this);
    m_backgroundObserver = NotificationCenter::defaultCenter().addObserver(
        NotificationNames::appWillEnterBackground, this, [self](const Notification&) {
            if (self)
                self->cleanupWebView();
        });
}

void GIFPreviewContainer::loadGIF(const QUrl& gifURL, const QUrl& posterURL)
{
    if (m_currentGIFURL == gifURL && m_currentPosterURL == posterURL && m_isGIFLoaded)
        return;
    m_currentGIFURL = gifURL;
    m_currentPosterURL = posterURL;
    m_isGIFLoaded = false;
    m_dropped = false;
    setupPosterImage(posterURL);
    loadAnimatedGIF(gifURL);
}

void GIFPreviewContainer::setupPosterImage(const QUrl& posterURL)
{
    const QSize cover = targetSize();
    QPointer<GIFPreviewContainer> self(this);
    MarketplaceImages::loadImage(posterURL, cover, this, [self, posterURL](QImage image) {
        if (!self || image.isNull() || self->m_currentPosterURL != posterURL)
            return;
        self->m_poster = image;
        self->update();
    });
}

void GIFPreviewContainer::loadAnimatedGIF(const QUrl& url)
{
    m_tick.stop();
    m_frames.clear();
    m_frameIndex = 0;
    m_fading = false;
    const quint64 generation = ++m_loadGeneration;
    QPointer<GIFPreviewContainer> self(this);
    const QSize target = targetSize();
    const bool cover = m_look == Look::discover;
    MarketplaceImages::fetch(url, 30000, this, [self, generation, target, cover](QByteArray bytes) {
        if (!self || generation != self->m_loadGeneration || bytes.isEmpty())
            return;
        auto decoded = QtConcurrent::run([bytes, target, cover] { return decode(bytes, target, cover); });
        decoded.then(QCoreApplication::instance(), [self, generation](Animation animation) {
            if (!self || generation != self->m_loadGeneration || animation.frames.isEmpty())
                return;
            self->m_frames = animation.frames;
            self->m_frameIndex = 0;
            // The enlarged look shows the animation as soon as its first frame is there.
            if (self->m_look == Look::enlarged)
                self->reveal();
            else if (self->m_isGIFLoaded)
                self->reveal(); // the 0.25 s step already ran: fade in now
            self->update();
        });
    });
    if (m_look == Look::discover) {
        QTimer::singleShot(kRevealMs, this, [self, url] {
            if (self && self->m_currentGIFURL == url)
                self->reveal();
        });
    }
}

void GIFPreviewContainer::reveal()
{
    m_isGIFLoaded = true;
    if (!m_frames.isEmpty()) {
        m_fade.start();
        m_fading = true;
        scheduleNextFrame();
    }
    update();
}

GIFPreviewContainer::Animation GIFPreviewContainer::decode(const QByteArray& bytes, const QSize& target, bool cover)
{
    Animation animation;
    // A canvas beyond the card's limit is refused by the decoder before it is allocated.
    auto decoder = GifDecoder::open(bytes, maxCanvasPixels);
    if (!decoder || decoder->frameCount() == 0)
        return animation;
    const QSize canvas = decoder->canvasSize();
    if (canvas.isEmpty())
        return animation;
    const QSize scaled = canvas.scaled(target, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio)
                             .boundedTo(canvas.scaled(canvas * 2, Qt::KeepAspectRatio))
                             .expandedTo(QSize(1, 1));
    const qint64 frameBytes = qint64(scaled.width()) * scaled.height() * 4;
    for (int i = 0; i < decoder->frameCount(); ++i) {
        if (frameBytes * (animation.frames.size() + 1) > maxFrameBytes)
            break;
        const QImage frame = decoder->nextFrame();
        if (frame.isNull())
            break; // a damaged GIF plays the frames before the damage
        int delay = GifTiming::frameDelayMs(decoder->frame(i).delaySeconds);
        if (delay <= 11)
            delay = 100; // "as fast as possible" frames, slowed as web browsers do
        animation.frames.append({frame.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                 delay});
    }
    return animation;
}

QSize GIFPreviewContainer::targetSize() const
{
    // Before the container has its frame, a size of a large card.
    const QSize frame = width() >= 16 && height() >= 16 ? size() : QSize(640, 360);
    return frame * devicePixelRatioF();
}

bool GIFPreviewContainer::isOnScreen() const
{
    return isVisible() && window() && window()->isVisible() && !visibleRegion().isEmpty();
}

void GIFPreviewContainer::scheduleNextFrame()
{
    if (!m_isGIFLoaded || m_frames.size() < 2 || m_tick.isActive())
        return;
    if (!isOnScreen())
        return; // the next paint (the container coming into view) starts it again
    m_tick.start(m_frames[m_frameIndex].delayMs);
}

void GIFPreviewContainer::advance()
{
    if (m_frames.isEmpty())
        return;
    m_frameIndex = (m_frameIndex + 1) % int(m_frames.size());
    update();
    scheduleNextFrame();
}

bool GIFPreviewContainer::showsPoster() const
{
    return !m_isGIFLoaded || m_frames.isEmpty() || m_fading;
}

void GIFPreviewContainer::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = rect();
    double opacity = 0;
    if (m_isGIFLoaded && !m_frames.isEmpty()) {
        opacity = m_fading ? std::min(1.0, double(m_fade.elapsed()) / kFadeMs) : 1.0;
        if (m_fading && opacity >= 1.0)
            m_fading = false;
    }
    if (opacity < 1.0 && !m_poster.isNull())
        p.drawImage(placed(m_poster.size() / m_poster.devicePixelRatio(), frame, false), m_poster);
    if (opacity > 0) {
        const QImage& image = m_frames[m_frameIndex].image;
        p.setOpacity(opacity);
        p.drawImage(placed(image.size(), frame, m_look == Look::discover), image);
        p.setOpacity(1);
        if (m_fading)
            QTimer::singleShot(16, this, QOverload<>::of(&QWidget::update));
    }
    if (!m_tick.isActive())
        scheduleNextFrame();
}

void GIFPreviewContainer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_dropped && m_currentGIFURL && m_currentPosterURL) {
        const QUrl gif = *m_currentGIFURL;
        const QUrl poster = *m_currentPosterURL;
        loadGIF(gif, poster);
    }
}

void GIFPreviewContainer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_tick.stop();
}

void GIFPreviewContainer::cleanupWebView()
{
    ++m_loadGeneration;
    m_tick.stop();
    m_frames.clear();
    m_frameIndex = 0;
    m_fading = false;
    m_isGIFLoaded = false;
    m_dropped = true;
    update();
}

void GIFPreviewContainer::cleanup()
{
    NotificationCenter::removeObserver(m_backgroundObserver);
    m_backgroundObserver = {};
    cleanupWebView();
    m_dropped = false;
    m_poster = QImage();
    m_currentGIFURL.reset();
    m_currentPosterURL.reset();
}
