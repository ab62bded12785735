#pragma once
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <optional>

// An animated GIF over its still poster. The poster shows first (from the marketplace client's
// cache at once, else fetched), fitted into the frame; the GIF is fetched through the same client,
// decoded on a worker at the frame's size, and fades in over 0.2 s above the poster, which then
// goes. The animation runs only while the container is on screen. When the program is about to
// go to the background the frames are dropped and the poster shows again; showing the container
// again brings the animation back.
//
// Two looks: Discover (cards, hero) fills the frame and crops (cover) and reveals the animation
// 0.25 s after the load when the address is still the same; Enlarged (preview sheet) fits the
// whole animation into the frame (contain) and reveals it on its first frame. A GIF that cannot be
// fetched or decoded, or that claims a canvas too large to hold, leaves the poster in place.
class GIFPreviewContainer : public QWidget {
    Q_OBJECT
public:
    enum class Look { discover, enlarged };
    explicit GIFPreviewContainer(Look look, QWidget* parent = nullptr);
    ~GIFPreviewContainer() override;

    // Shows the poster, then the animation, for these addresses. The same addresses once the
    // animation is revealed change nothing; before that they start the load over.
    void loadGIF(const QUrl& gifURL, const QUrl& posterURL);
    // Lets go of everything and returns to the empty state.
    void cleanup();

    Look look() const { return m_look; }
    const std::optional<QUrl>& currentGIFURL() const { return m_currentGIFURL; }
    const std::optional<QUrl>& currentPosterURL() const { return m_currentPosterURL; }
    bool isGIFLoaded() const { return m_isGIFLoaded; }
    bool hasPoster() const { return !m_poster.isNull(); }
    // The animation's frames are held (and drawn once revealed).
    bool hasAnimation() const { return !m_frames.isEmpty(); }
    // The poster is drawn (no animation covers it fully).
    bool showsPoster() const;
    bool isAnimating() const { return m_tick.isActive(); }
    // The memory the frames this container holds take (shared with other containers and the cache).
    qint64 frameBytes() const;
    // Larger canvases than this are refused.
    static constexpr qint64 maxCanvasPixels = 4096ll * 4096ll;
    // The decoded frames of one animation stay under this many bytes.
    static constexpr qint64 maxFrameBytes = 48ll << 20;
    // Decoded animations are shared by every container that shows the same address at the same
    // size, and kept for later ones up to this many bytes (the least recently used go first).
    static constexpr qint64 cacheBytes = 32ll << 20;
    // A decoded frame as it is kept for drawing. Where every pixel is opaque and the GIF's frame
    // had at most 256 colours (`palette`, what paletteOf gives for the frame before scaling), one
    // byte a pixel: each pixel the palette's colour nearest to it (scaling blends neighbours into
    // colours between the palette's). Opaque without a palette, 16 bits a pixel. Premultiplied 32
    // bits where some pixel lets the poster show through.
    static QImage keptFrame(const QImage& frame, const QList<QRgb>& palette = {});
    // The colours of an opaque frame when there are at most 256 of them; else none.
    static QList<QRgb> paletteOf(const QImage& frame);
    // How many GIFs this process has decoded so far (one per address and size while cached).
    static int decodeCount();

    // A container far from the view lets go of its frames (the poster stays); back near the view
    // it takes them again, from the cache when they are still there.
    void suspend();
    void resume();

    struct Frame {
        QImage image;
        int delayMs = 100;
    };
    struct Animation {
        QList<Frame> frames;
    };

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void setupPosterImage(const QUrl& posterURL);
    void loadAnimatedGIF(const QUrl& url);
    void cleanupWebView();
    void setupBackgroundObserver();
    void reveal();
    void advance();
    void scheduleNextFrame();
    bool isOnScreen() const;
    QSize targetSize() const;
    static Animation decode(const QByteArray& bytes, const QSize& target, bool cover);

    Look m_look;
    std::optional<QUrl> m_currentGIFURL;
    std::optional<QUrl> m_currentPosterURL;
    bool m_isGIFLoaded = false;
    bool m_dropped = false; // the frames went with the background and come back on show
    QImage m_poster;
    QList<Frame> m_frames;
    int m_frameIndex = 0;
    quint64 m_loadGeneration = 0;
    QTimer m_tick;
    QElapsedTimer m_fade;
    bool m_fading = false;
    QMetaObject::Connection m_backgroundObserver;
};

// The card's and the hero's GIF: cover, revealed 0.25 s after the load.
class DiscoverGIFContainer : public GIFPreviewContainer {
    Q_OBJECT
public:
    explicit DiscoverGIFContainer(QWidget* parent = nullptr) : GIFPreviewContainer(Look::discover, parent) {}
};

// The preview sheet's GIF: contain, revealed on its first frame.
class EnlargedGIFContainer : public GIFPreviewContainer {
    Q_OBJECT
public:
    explicit EnlargedGIFContainer(QWidget* parent = nullptr) : GIFPreviewContainer(Look::enlarged, parent) {}
};
