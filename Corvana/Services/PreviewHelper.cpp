/*
 * Produces PNG previews: a still taken from a local video, an image scaled into a 1280-wide or
 * 720-high box, and an HTML overlay rendered over either by an off-screen web view. The video and
 * image writers finish before returning. writeOverlayPreview first builds a background PNG in
 * memory and composes a page through overlayPreviewPage, then hands the page to an
 * OverlaySnapshot. That object owns the view and goes from page load (or the page timer) to a
 * double requestAnimationFrame that changes the title. It then grabs every 50 ms until a non-black
 * picture shows or the snapshot timer runs out, reports through `done` and deletes itself.
 */
#include "Services/PreviewHelper.h"

#include "Platform/Image/ImageImport.h"
#include "Platform/Media/VideoReader.h"
#include "Platform/Web/GuardedWebView.h"
#include "Utilities/AppLog.h"
#include "Utilities/ApplicationSupport.h"
#include "Utilities/ContentGuardrails.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <cmath>

namespace PreviewHelper {

namespace {

// The frame on screen at `seconds`, none when the time lies at or past the end of the video.
std::optional<QImage> frameAt(VideoReader& reader, double seconds)
{
    // When the duration is not positive, no end check is made and only the reader's own result
    // decides.
    if (reader.duration() > 0 && seconds >= reader.duration())
        return std::nullopt;
    auto frame = reader.frameAt(seconds);
    if (!frame.ok() || frame->isNull())
        return std::nullopt;
    return frame.value();
}

// Tries the times in order and returns the first that gives a frame; a non-local URL or a file
// that fails to open gives none. With {1.0, 0.25} on a 0.5 s clip, 1.0 lies past the end, so the
// 0.25 s frame is used.
std::optional<QImage> videoFrame(const QUrl& video, std::initializer_list<double> times)
{
    if (!video.isLocalFile())
        return std::nullopt;
    auto reader = VideoReader::open(video.toLocalFile());
    if (!reader.ok())
        return std::nullopt;
    for (double t : times)
        if (auto frame = frameAt(**reader, t))
            return frame;
    return std::nullopt;
}

// An empty result stands for a null image or failed encoding; overlayPreviewPage then leaves the
// background out, so only the black ground shows.
QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

// Renders one overlay preview: loads the page, waits for it (at most pageWaitMs), asks the page
// for two painted frames (at most snapshotWaitMs), grabs the view and writes the PNG.
class OverlaySnapshot : public QObject {
public:
    OverlaySnapshot(const QString& page, const QUrl& destination, std::function<void(bool)> done)
        : m_destination(destination), m_done(std::move(done))
    {
        // The view is created without a parent and deleted in the destructor; m_view is a
        // QPointer, so it reads null if the view is destroyed by other means.
        m_view = new GuardedWebView();
        // The view is shown so it lays out and paints, but this attribute keeps it off the screen.
        m_view->setAttribute(Qt::WA_DontShowOnScreen);
        m_view->setAllowedBaseUrl(applicationSupportBaseURL());
        m_view->resize(overlayPreviewSize);
        connect(m_view, &GuardedWebView::requestBlocked, this,
                [](const QUrl& url) { AppLog::overlay.info("preview blocked request url=%{public}s", url.toString()); });
        // Both a finished load (successful or not, the flag is ignored) and the page timer lead to
        // requestSnapshot; whichever comes first wins, since requestSnapshot acts only once.
        connect(m_view, &GuardedWebView::loadFinished, this, [this](bool) { requestSnapshot(); });
        connect(m_view, &GuardedWebView::titleChanged, this, [this](const QString& title) {
            // Only the first ready title after the request counts; the 50 ms wait gives the
            // painted picture time to reach the view before the first grab.
            if (m_snapshotRequested && title == readyTitle() && !m_ready) {
                m_ready = true;
                QTimer::singleShot(50, this, [this] { grabWhenDrawn(); });
            }
        });
        m_pageTimer.setSingleShot(true);
        connect(&m_pageTimer, &QTimer::timeout, this, [this] { requestSnapshot(); });
        m_snapshotTimer.setSingleShot(true);
        // Out of time: a page that said it painted but only ever showed black is a black preview.
        connect(&m_snapshotTimer, &QTimer::timeout, this, [this] { finish(m_ready && write(m_lastShot)); });

        m_view->show();
        const auto base = applicationSupportBaseURL();
        // The base is the support folder with a trailing slash, so relative references resolve
        // inside that folder; with no support folder the page gets an empty base URL.
        m_view->loadDocument(page, base ? QUrl(base->toString() + QLatin1Char('/')) : QUrl());
        m_pageTimer.start(pageWaitMs);
    }

    ~OverlaySnapshot() override { delete m_view; }

    // The title the page takes once two frames were painted after the request.
    static QString readyTitle() { return QStringLiteral("corvana-preview-ready"); }

private:
    // The page timer is stopped here so the snapshot limit alone governs the rest; together the
    // two timers bring finish within pageWaitMs plus snapshotWaitMs.
    void requestSnapshot()
    {
        if (m_snapshotRequested || m_finished)
            return;
        m_snapshotRequested = true;
        m_pageTimer.stop();
        m_snapshotTimer.start(snapshotWaitMs);
        // Two nested animation frames mean the title changes only after the page has gone through
        // two paints since the request.
        m_view->runJavaScript(
            QStringLiteral("requestAnimationFrame(function(){requestAnimationFrame(function(){document.title='%1';});});")
                .arg(readyTitle()));
    }

    // The page has painted, but its picture reaches the view a little later, later still on a
    // loaded machine: until something but black shows, look again (within the snapshot limit).
    void grabWhenDrawn()
    {
        if (m_finished)
            return;
        // RGB32 lets whollyBlack read each scan line directly as QRgb values; the last shot is
        // kept so the snapshot timeout can still write it.
        m_lastShot = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (!m_lastShot.isNull() && !whollyBlack(m_lastShot)) {
            finish(write(m_lastShot));
            return;
        }
        QTimer::singleShot(50, this, [this] { grabWhenDrawn(); });
    }

    static bool whollyBlack(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (line[x] & 0x00ffffffu)
                    return false;
        }
        return true;
    }

    bool write(QImage shot)
    {
        if (shot.isNull())
            return false;
        // Any other size is stretched to 1280 x 720, ignoring aspect; for example a 2560 x 1440
        // grab is scaled down by half.
        if (shot.size() != overlayPreviewSize)
            shot = shot.scaled(overlayPreviewSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return ImageImport::writePng(shot.convertToFormat(QImage::Format_RGB32), m_destination.toLocalFile());
    }

    // Runs at most once: later calls from a late timer or grab return early. It stops both timers
    // before reporting.
    void finish(bool written)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_pageTimer.stop();
        m_snapshotTimer.stop();
        // `done` is moved into a local first, so it runs exactly once, even though deleteLater has
        // already scheduled this object's destruction (which waits for the event loop).
        auto done = std::move(m_done);
        deleteLater();
        if (done)
            done(written);
    }

    QPointer<GuardedWebView> m_view;
    QUrl m_destination;
    std::function<void(bool)> m_done;
    QTimer m_pageTimer;
    QTimer m_snapshotTimer;
    QImage m_lastShot;
    bool m_snapshotRequested = false;
    bool m_ready = false;
    bool m_finished = false;
};

void startOverlaySnapshot(const QByteArray& backgroundPng, const QString& overlayHTML, const QUrl& destination,
                          std::function<void(bool)> done)
{
    // The snapshot object has no parent and owns itself; finish frees it with deleteLater.
    new OverlaySnapshot(overlayPreviewPage(backgroundPng, overlayHTML), destination, std::move(done));
}

}

bool writeVideoSnapshot(const QUrl& video, const QUrl& destination)
{
    const auto frame = videoFrame(video, {1.0, 0.25});
    return frame && ImageImport::writePng(*frame, destination.toLocalFile());
}

std::optional<QSize> imagePreviewSize(const QSizeF& size)
{
    // Written as `!(x > 0)` so NaN is refused along with zero and negative sizes.
    if (!(size.width() > 0) || !(size.height() > 0))
        return std::nullopt;
    const double aspect = size.width() / size.height();
    if (!std::isfinite(aspect) || aspect <= 0)
        return std::nullopt;
    // Wider than 16:9 fits 1280 wide, otherwise 720 high: 3840 x 1080 (aspect 3.56) gives 1280 x
    // 360, 1000 x 1000 gives 720 x 720, and exactly 16:9 gives 1280 x 720.
    const QSizeF target = aspect > 16.0 / 9.0 ? QSizeF(1280, 1280 / aspect) : QSizeF(720 * aspect, 720);
    // Sizes are truncated; a 100000 x 10 image would give 1280 x 0, which isEmpty refuses.
    const QSize pixels(int(target.width()), int(target.height()));
    if (pixels.isEmpty())
        return std::nullopt;
    return pixels;
}

QImage scaledImagePreview(const QString& path)
{
    const ImageImport::PixelSize shown = ImageImport::readPixelSize(path);
    if (!shown.width || !shown.height)
        return {};
    const auto target = imagePreviewSize(QSizeF(*shown.width, *shown.height));
    if (!target)
        return {};
    // Decode no larger than needed (huge files are refused by the reader's memory limit).
    const QImage decoded = ImageImport::thumbnail(path, std::max(target->width(), target->height()));
    if (decoded.isNull())
        return {};
    // The canvas starts transparent and the decoded image is stretched into the full target rect,
    // so transparent source pixels stay transparent.
    QImage out(*target, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(), *target), decoded);
    painter.end();
    return out;
}

bool writeImagePreview(const QUrl& image, const QUrl& destination)
{
    if (!image.isLocalFile())
        return false;
    const QImage preview = scaledImagePreview(image.toLocalFile());
    return !preview.isNull() && ImageImport::writePng(preview, destination.toLocalFile());
}

QString overlayPreviewPage(const QByteArray& backgroundPng, const QString& overlayHTML)
{
    // The page carries the content security policy in a meta tag, a black full-window ground, and
    // an overlay root that takes no pointer events.
    QString page = QStringLiteral("<!doctype html><html><head><meta charset='utf-8'/>\n")
        + QStringLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"") + ContentGuardrails::contentSecurityPolicy()
        + QStringLiteral("\"/>\n")
        + QStringLiteral("<style>html,body{margin:0;padding:0;overflow:hidden;width:100%;height:100%;background:#000}"
                         "#bg{position:fixed;inset:0;width:100%;height:100%;object-fit:cover}"
                         "#root{position:fixed;inset:0;pointer-events:none}</style>\n</head><body>");
    if (!backgroundPng.isEmpty())
        page += QStringLiteral("<img id=\"bg\" src=\"data:image/png;base64,") + QString::fromLatin1(backgroundPng.toBase64())
            + QStringLiteral("\">");
    // Overlay markup goes through sanitizeHTML before it is inserted into the root element.
    page += QStringLiteral("<div id='root'>") + ContentGuardrails::sanitizeHTML(overlayHTML)
        + QStringLiteral("</div></body></html>");
    return page;
}

void writeOverlayPreview(const FromVideo& source, const QString& overlayHTML, const QUrl& destination,
                         std::function<void(bool)> done)
{
    QByteArray background;
    // Uses the frame at 0.2 s; no URL, no frame or a failed encoding all leave the background
    // empty, which gives a black ground.
    if (source.url)
        if (const auto frame = videoFrame(*source.url, {0.2}))
            background = pngBytes(*frame);
    startOverlaySnapshot(background, overlayHTML, destination, std::move(done));
}

void writeOverlayPreview(const FromImage& source, const QString& overlayHTML, const QUrl& destination,
                         std::function<void(bool)> done)
{
    QByteArray background;
    // A non-local URL or an unreadable image leaves the background empty, because pngBytes turns a
    // null image into empty bytes.
    if (source.url.isLocalFile())
        background = pngBytes(scaledImagePreview(source.url.toLocalFile()));
    startOverlaySnapshot(background, overlayHTML, destination, std::move(done));
}

}
