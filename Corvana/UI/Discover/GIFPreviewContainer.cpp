/*
 * Shows an animated GIF over its poster image in a card. The poster is fetched first; the GIF is
 * fetched once per address, size and look, decoded on a worker thread into scaled frames, and kept
 * in a shared main-thread cache bounded by cacheBytes. loadGIF starts both, and a generation
 * counter turns every callback from an abandoned load into a no-op. reveal fades the frames in
 * over the poster in paintEvent and starts a single-shot timer that steps through them only while
 * the container is on screen. suspend, going to the background and cleanup let go of the frames;
 * showing the container or resume loads them again for the same addresses.
 */
#include "UI/Discover/GIFPreviewContainer.h"

#include "Platform/Media/GifDecoder.h"
#include "Platform/Media/GifTiming.h"
#include "Platform/NotificationCenter.h"
#include "Platform/System/ProcessMemory.h"
#include "UI/Discover/MarketplaceImages.h"
#include "UI/Components/ImageLoader.h"
#include "Utilities/NotificationNames.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>

namespace {
// How long the first frame takes to fade in over the poster: at 100 ms elapsed, paintEvent draws
// it at opacity 0.5.
constexpr int kFadeMs = 200;
// In the discover look, the delay after a load starts before reveal runs, whether or not the
// frames have arrived.
constexpr int kRevealMs = 250;

// Counts started decodes for decodeCount. It is atomic because the count is incremented on worker
// threads.
std::atomic<int> decodes{0};

using Animation = GIFPreviewContainer::Animation;

// Sums the image bytes of every frame. This is the size the cache budgets and the decoder's frame
// limit are checked against.
qint64 bytesOf(const Animation& animation)
{
    qint64 total = 0;
    for (const auto& frame : animation.frames)
        total += frame.image.sizeInBytes();
    return total;
}

// Frames let go of return their memory to the system a moment later, all at once: the allocator
// would otherwise keep the holes they leave for itself.
void returnFreedMemorySoon()
{
    // One single-shot timer parented to the application. Each call restarts it, so a burst of
    // evictions or drops ends in a single release one second after the last one.
    static QTimer* timer = [] {
        auto* t = new QTimer(QCoreApplication::instance());
        t->setSingleShot(true);
        t->setInterval(1000);
        QObject::connect(t, &QTimer::timeout, &ProcessMemory::releaseFreeMemory);
        return t;
    }();
    timer->start();
}

// Decoded animations by address, size and look, on the main thread. An address asked again while
// its decode runs waits for that decode instead of starting its own.
class DecodedGIFs {
public:
    using Waiter = std::function<void(const Animation&)>;

    // One cache for all containers. Only the main thread touches it, because finish runs in
    // continuations bound to the application object.
    static DecodedGIFs& shared()
    {
        static DecodedGIFs cache;
        return cache;
    }
    static QString key(const QUrl& url, const QSize& size, bool cover)
    {
        // The key holds the decoded size and the look as well as the address, so a cover decode at
        // 640x360 ("640x360c ") never serves a fit decode or another size.
        return QStringLiteral("%1x%2%3 ").arg(size.width()).arg(size.height()).arg(cover ? 'c' : 'f') + url.toString();
    }
    const Animation* find(const QString& key)
    {
        // A linear scan over the entries. A hit is moved to the end, which keeps the list ordered
        // from least to most recently used for eviction in finish.
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].key == key) {
                m_entries.move(i, m_entries.size() - 1); // most recently used last
                return &m_entries.last().animation;
            }
        }
        return nullptr;
    }
    // True when the caller must start the decode; false when one is already running.
    bool wait(const QString& key, Waiter waiter)
    {
        // Every waiter is queued, including the first. finish hands the result to all of them, so
        // the caller that gets true receives its frames the same way as the others.
        const bool first = !m_waiting.contains(key);
        m_waiting[key].append(std::move(waiter));
        return first;
    }
    void finish(const QString& key, const Animation& animation)
    {
        const qint64 size = bytesOf(animation);
        // Empty results and animations larger than the whole budget are not cached, but their
        // waiters are still called below. A later request for that key therefore decodes again.
        if (!animation.frames.isEmpty() && size <= GIFPreviewContainer::cacheBytes) {
            m_entries.append({key, animation, size});
            m_bytes += size;
            // Evicts from the front (least recently used) until the total fits. The new entry is
            // last and fits on its own, so it always survives.
            while (m_bytes > GIFPreviewContainer::cacheBytes && !m_entries.isEmpty()) {
                m_bytes -= m_entries.first().bytes;
                m_entries.removeFirst();
                returnFreedMemorySoon();
            }
        }
        // The waiters are taken out before they are called, so a waiter that asks for the same key
        // starts a new wait instead of joining this finished one.
        const QList<Waiter> waiters = m_waiting.take(key);
        for (const Waiter& waiter : waiters)
            waiter(animation);
    }

private:
    struct Entry {
        QString key;
        Animation animation;
        qint64 bytes = 0;
    };
    QList<Entry> m_entries;
    qint64 m_bytes = 0;
    QHash<QString, QList<Waiter>> m_waiting;
};

// Centres the image in the frame, scaled to fit or, with cover, to fill. For example, 100x50 in
// 200x200 gives 200x100 at y 50 when fitting, or 400x200 at x −100 when covering. An empty image
// takes the whole frame.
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
    // Transparent parts of the widget are not promised to be painted over: the poster is drawn to
    // fit and may leave bars.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &GIFPreviewContainer::advance);
    setupBackgroundObserver();
}

GIFPreviewContainer::~GIFPreviewContainer() { cleanup(); }

void GIFPreviewContainer::setupBackgroundObserver()
{
    // Any earlier observer is removed first, so calling this twice never leaves two observers.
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
    // The same addresses with frames already revealed need no work. After cleanupWebView,
    // m_isGIFLoaded is false, so the same addresses load again.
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
    // A poster that arrives after the container has gone, or after another poster address was set,
    // is dropped, and so is a null image.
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
    // Every load gets a new generation. The take callback and the reveal timer compare against it,
    // so results of an earlier load, or of one cleanupWebView gave up, are ignored.
    const quint64 generation = ++m_loadGeneration;
    QPointer<GIFPreviewContainer> self(this);
    const QSize target = targetSize();
    const bool cover = m_look == Look::discover;
    // On a cache hit, take runs synchronously. In the discover look, m_isGIFLoaded is still false
    // at that point, so the frames wait for the reveal timer.
    const auto take = [self, generation](const Animation& animation) {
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
    };
    DecodedGIFs& cache = DecodedGIFs::shared();
    const QString key = DecodedGIFs::key(url, target, cover);
    if (const Animation* cached = cache.find(key)) {
        take(*cached);
    } else if (cache.wait(key, take)) {
        // The fetch and the decode belong to no one container: the others waiting for the same
        // address get the frames even when this one has gone.
        MarketplaceImages::fetch(url, 30000, QCoreApplication::instance(), [key, target, cover](QByteArray bytes) {
            // A failed or empty fetch still finishes the key with no frames, so its waiters are
            // released and the next request tries again.
            if (bytes.isEmpty()) {
                DecodedGIFs::shared().finish(key, {});
                return;
            }
            // The decode runs off the main thread and captures copies of the bytes and sizes only.
            // Its result is passed to finish on the main thread through the application-bound
            // continuation.
            auto decoded = QtConcurrent::run([bytes, target, cover] {
                ++decodes;
                return decode(bytes, target, cover);
            });
            decoded.then(QCoreApplication::instance(), [key](Animation animation) { DecodedGIFs::shared().finish(key, animation); });
        });
    }
    if (m_look == Look::discover) {
        // A load given up meanwhile (the frames let go of, another address) reveals nothing.
        QTimer::singleShot(kRevealMs, this, [self, generation] {
            if (self && generation == self->m_loadGeneration)
                self->reveal();
        });
    }
}

void GIFPreviewContainer::reveal()
{
    // Marks the load done even without frames. showsPoster then stays true, and the frames fade in
    // when take delivers them.
    m_isGIFLoaded = true;
    if (!m_frames.isEmpty()) {
        m_fade.start();
        m_fading = true;
        scheduleNextFrame();
    }
    update();
}

QList<QRgb> GIFPreviewContainer::paletteOf(const QImage& frame)
{
    // Collects the distinct colours of a fully opaque frame. An empty list means indexing is not
    // possible: some pixel is not opaque, or there are more than 256 colours.
    const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
    QList<QRgb> palette;
    QSet<QRgb> seen;
    QRgb last = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = line[x];
            if (qAlpha(pixel) != 255)
                return {};
            // Comparing with the previous pixel skips runs of one colour without a hash lookup.
            if ((pixel == last && !palette.isEmpty()) || seen.contains(pixel))
                continue;
            if (palette.size() == 256)
                return {};
            seen.insert(pixel);
            palette.append(pixel);
            last = pixel;
        }
    }
    return palette;
}

QImage GIFPreviewContainer::keptFrame(const QImage& frame, const QList<QRgb>& palette)
{
    // Picks the cheapest storage. Frames with transparency become premultiplied ARGB, frames with
    // too many colours become RGB16, and the rest become 8-bit indexed against the palette.
    const QImage argb = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return argb.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (palette.isEmpty() || palette.size() > 256)
        return argb.convertToFormat(QImage::Format_RGB16);
    QImage indexed(argb.size(), QImage::Format_Indexed8);
    if (indexed.isNull())
        return {};
    indexed.setColorTable(palette);
    // Scaled frames repeat few colours: each is looked for once.
    QHash<QRgb, uchar> nearest;
    // The palette comes from the unscaled frame, while smooth scaling blends new colours, so each
    // pixel maps to the closest entry by weighted distance. For (10,20,30) against black the
    // distance is 200+1600+2700 = 4500. An exact match (0) ends the search early.
    const auto indexOf = [&](QRgb pixel) {
        const auto found = nearest.constFind(pixel);
        if (found != nearest.constEnd())
            return *found;
        int best = 0, bestDistance = INT_MAX;
        for (int i = 0; i < palette.size() && bestDistance > 0; ++i) {
            const int r = qRed(pixel) - qRed(palette[i]), g = qGreen(pixel) - qGreen(palette[i]), b = qBlue(pixel) - qBlue(palette[i]);
            const int distance = 2 * r * r + 4 * g * g + 3 * b * b; // the eye is most sensitive to green
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
        nearest.insert(pixel, uchar(best));
        return uchar(best);
    };
    for (int y = 0; y < argb.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = indexed.scanLine(y);
        for (int x = 0; x < argb.width(); ++x)
            out[x] = indexOf(in[x]);
    }
    return indexed;
}

qint64 GIFPreviewContainer::frameBytes() const
{
    return bytesOf(Animation{m_frames});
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
    // Scales the canvas to the target, but to at most twice the canvas size and at least 1x1. For
    // example, a 320x180 canvas with a 1280x720 cover target is capped at 640x360.
    const QSize scaled = canvas.scaled(target, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio)
                             .boundedTo(canvas.scaled(canvas * 2, Qt::KeepAspectRatio))
                             .expandedTo(QSize(1, 1));
    const qint64 largestFrame = qint64(scaled.width()) * scaled.height() * 4; // at most; opaque frames take less
    QList<QRgb> palette;
    for (int i = 0; i < decoder->frameCount(); ++i) {
        // Decoding stops before the frames could exceed maxFrameBytes. The estimate uses 4 bytes a
        // pixel, for example 640x360 gives 921,600 bytes per frame, and that estimate limits how
        // many frames are kept.
        if (largestFrame * (animation.frames.size() + 1) > maxFrameBytes)
            break;
        const QImage frame = decoder->nextFrame();
        if (frame.isNull())
            break; // a damaged GIF plays the frames before the damage
        // Frames drawn with the same colours share one colour table.
        QList<QRgb> colours = paletteOf(frame);
        // Sorted so that frames with the same colour set compare equal.
        std::sort(colours.begin(), colours.end());
        if (colours != palette)
            palette = colours;
        int delay = GifTiming::frameDelayMs(decoder->frame(i).delaySeconds);
        // Delays of 11 ms or less become 100 ms.
        if (delay <= 11)
            delay = 100; // "as fast as possible" frames, slowed as web browsers do
        animation.frames.append({keptFrame(frame.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), palette), delay});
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
    // A timer is armed only for a revealed animation of at least two frames, one frame at a time.
    // Off screen, nothing is armed, which pauses the animation.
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
    // Wraps to the first frame after the last one, so the animation loops.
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
        // The fade ends on the first paint at or after kFadeMs. Until then the poster stays
        // underneath, and a repaint is queued every 16 ms.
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
    // Paints also restart the frame timer that hideEvent, or being off screen, left stopped.
    if (!m_tick.isActive())
        scheduleNextFrame();
}

void GIFPreviewContainer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The URLs are copied before the call because loadGIF reassigns the members they come from.
    if (m_dropped && m_currentGIFURL && m_currentPosterURL) {
        const QUrl gif = *m_currentGIFURL;
        const QUrl poster = *m_currentPosterURL;
        loadGIF(gif, poster);
    }
}

void GIFPreviewContainer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stops the animation while hidden. The poster and frames are kept.
    m_tick.stop();
}

int GIFPreviewContainer::decodeCount() { return decodes.load(); }

void GIFPreviewContainer::suspend()
{
    // Only a container holding a load that was not already dropped is dropped.
    if (m_currentGIFURL && !m_dropped)
        cleanupWebView();
}

void GIFPreviewContainer::resume()
{
    if (m_dropped && m_currentGIFURL && m_currentPosterURL) {
        const QUrl gif = *m_currentGIFURL;
        const QUrl poster = *m_currentPosterURL;
        loadGIF(gif, poster);
    }
}

void GIFPreviewContainer::cleanupWebView()
{
    // The new generation voids pending take callbacks and reveal timers. m_dropped marks the load
    // to be redone on show or resume, and the poster stays.
    ++m_loadGeneration;
    m_tick.stop();
    if (!m_frames.isEmpty())
        returnFreedMemorySoon();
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
    // Cleared after cleanupWebView sets it, and the addresses are reset too, so showing the
    // container again loads nothing.
    m_dropped = false;
    m_poster = QImage();
    m_currentGIFURL.reset();
    m_currentPosterURL.reset();
}
