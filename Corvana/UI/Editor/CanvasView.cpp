/*
 * Shows the project's layers on a canvas box fitted into this widget, with the interactive
 * selection frame over them. sync runs on the model's project, selection and view-state signals
 * and on resize. It fits the box, keeps one LayerItem per drawn layer (image load, video player,
 * off-screen page or particle system) and asks for a new picture. pictureChanged marks the picture
 * dirty. Normally at most once per 15 ms, a Scene is captured on the GUI thread, composed by
 * CanvasComposer on a single worker thread and shown by CanvasPicture. CanvasOverlay draws the
 * grid and frame on top and turns drags into ProportionalSelectionFrame calls that edit the model.
 */
#include "UI/Editor/CanvasView.h"

#include "Media/VideoProcessing/MetalEffects/MetalParticleOfflineRenderer.h"
#include "Platform/Image/ImageImport.h"
#include "Platform/Web/OffscreenWebPicture.h"
#include "Platform/Windowing/OnScreenWatcher.h"
#include "UI/Editor/CanvasSpace.h"
#include "UI/Editor/HTMLPreview.h"
#include "UI/Editor/VideoPreview.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QContextMenuEvent>
#include <QFutureWatcher>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>
#include <cmath>

namespace {

const QColor outsideGround = QColor::fromRgbF(0.06f, 0.06f, 0.06f);
const QColor canvasGround = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
const QColor accent(10, 132, 255);
// Larger pictures are decoded scaled down to this many pixels on their longer side.
constexpr int maximumImageSide = 4096;
// Used both to draw the handles and to hit-test them, with one extra point of reach on presses.
constexpr double handleDiameter = 10;

// The particles move at the videos' rate.
constexpr int particleIntervalMs = 33;
// Pictures are composed at most this often.
constexpr int compositionIntervalMs = 15;

// The thread that composes the canvases' pictures, apart from the global pool (which loads
// pictures and probes sizes, and may be busy for a while).
QThreadPool* compositionPool()
{
    // One thread whose expiry is -1, so it is never retired: compositions run strictly one after
    // another, and the thread is made once for the process.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return pool;
}

// Answers an empty URL for the other kinds; probeNaturalSize uses its string form as the
// de-duplication key.
QUrl mediaUrl(const EditorLayer& layer)
{
    if (const auto* image = layer.as<EditorLayer::Image>())
        return image->url;
    if (const auto* video = layer.as<EditorLayer::Video>())
        return video->url;
    return {};
}

}

// The composed picture of every layer on the canvas ground, shown as one texture.
class CanvasPicture : public QWidget {
public:
    CanvasPicture(CanvasView* view, QWidget* parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("canvasPicture"));
        // The overlay above it takes the pointer, and this picture stays out of hit-testing.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // paintEvent covers every pixel in Source mode, so Qt need not clear the widget first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CanvasView* m_view;
};

// The canvas box: it clips everything drawn inside it.
class CanvasBox : public QWidget {
public:
    explicit CanvasBox(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("canvasBox")); }
};

// Over every layer: the grid, the selection frame with its handles, the border and the empty
// project's hint. Only the selection frame reacts to the pointer. A transparent texture stacked on
// top of the picture.
class CanvasOverlay : public QWidget {
public:
    explicit CanvasOverlay(CanvasView* view, QWidget* parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("canvasOverlay"));
        // With tracking off, move events arrive only while a button is held, which is all the drag
        // logic needs.
        setMouseTracking(false);
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    enum class Gesture { none, move, resize };
    CanvasView* m_view;
    // A frame made at press time, kept for the whole gesture so begin and change see the same
    // natural size, scale and snapping.
    std::optional<ProportionalSelectionFrame> m_frame;
    Gesture m_gesture = Gesture::none;
    ProportionalSelectionFrame::Corner m_corner = ProportionalSelectionFrame::Corner::topLeft;
    QPointF m_pressPos;
    // Stays false until the pointer has moved the drag threshold from m_pressPos.
    bool m_begun = false;
};

// A particle layer's system and its particles as last drawn, at the layer's box in device pixels.
// The composition advances and draws them; the GUI thread changes them only while none runs.
struct CanvasParticles {
    MetalParticleOfflineRenderer renderer;
    QImage frame;
};

// What one picture shows, taken on the GUI thread: each drawn layer's content (shared, not
// copied) and placement in device pixels.
struct CanvasView::Scene {
    struct Layer {
        QUuid id;
        QImage content;
        bool aspectFill = false; // an image layer's picture, filled into the box and cut
        bool placeholder = false;
        QPointF centre;
        // In device pixels, like centre; scene() rounds it to at least 1 x 1.
        QSize target;
        double rotation = 0;
        double opacity = 1;
        CanvasBlendMode mode = CanvasBlendMode::normal;
        // A particle layer: drawn anew at this size before it is shown (after a step of this many
        // seconds) when `redraw`.
        std::shared_ptr<CanvasParticles> particles;
        bool redraw = false;
        float step = 0;
    };
    QSize pixels;
    qreal dpr = 1;
    QList<Layer> layers;
};

// Composes scenes into pictures, one scene at a time (on a worker, or on the GUI thread while no
// worker composes). Keeps its buffers and the fitted pictures of image layers between scenes.
class CanvasComposer {
public:
    QImage compose(const CanvasView::Scene& scene);

private:
    struct Fitted {
        // The source image's cacheKey, so the fitted picture is rebuilt when either the source or
        // the box size changes.
        qint64 sourceKey = 0;
        QImage picture;
    };
    // Two output buffers, alternated so the picture still on screen is never drawn into.
    QImage m_pictures[2];
    int m_next = 0;
    // Scratch layer for blend modes QPainter cannot do itself; it is reused across layers and
    // scenes.
    QImage m_layerPicture;
    QHash<QUuid, Fitted> m_fitted;
};

QImage CanvasComposer::compose(const CanvasView::Scene& scene)
{

    const QSize pixels = scene.pixels;
    const qreal dpr = scene.dpr;
    // Two buffers taken in turn: the one shown meanwhile is not written into.
    QImage& picture = m_pictures[m_next];
    m_next = 1 - m_next;
    // Reallocated only when the size changes; otherwise the same buffer is refilled.
    if (picture.size() != pixels)
        picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(dpr);
    picture.fill(canvasGround);
    QSet<QUuid> fittedNow;
    for (const CanvasView::Scene::Layer& layer : scene.layers) {
        const QSize& target = layer.target;
        QImage content = layer.content;
        if (CanvasParticles* particles = layer.particles.get()) {
            // The frame is redrawn only when the scene asks; otherwise the particles as last drawn
            // are shown again.
            if (layer.redraw) {
                if (particles->frame.size() != target)
                    particles->frame = QImage(target, QImage::Format_ARGB32_Premultiplied);
                particles->frame.fill(Qt::transparent);
                particles->renderer.compositeParticles(particles->frame, layer.step);
            }
            content = particles->frame;
        }
        if (layer.aspectFill && !content.isNull()) {
            Fitted& fitted = m_fitted[layer.id];
            fittedNow.insert(layer.id);
            // Example: a 1000 x 500 source into a 200 x 200 box scales to 400 x 200 and is cut
            // from x = 100, y = 0.
            if (fitted.sourceKey != content.cacheKey() || fitted.picture.size() != target) {
                // Aspect fill, cut to the box.
                const QImage scaled = content.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                fitted.picture = scaled.copy((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                                             target.width(), target.height())
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
                fitted.sourceKey = content.cacheKey();
            }
            content = fitted.picture;
        }
        const std::optional<QPainter::CompositionMode> painterMode = CanvasContent::painterMode(layer.mode);
        // Modes QPainter supports are painted straight onto the picture. Other modes are drawn
        // alone into the scratch layer, then merged by CanvasContent::blendImage.
        const bool direct = painterMode.has_value();
        if (!direct) {
            if (m_layerPicture.size() != pixels)
                m_layerPicture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_layerPicture.setDevicePixelRatio(dpr);
            m_layerPicture.fill(Qt::transparent);
        }
        {
            QPainter p(direct ? &picture : &m_layerPicture);
            if (painterMode)
                p.setCompositionMode(*painterMode);
            // Both targets carry the dpr. Undoing it lets the device-pixel centre and target be
            // used as they are.
            p.scale(1 / dpr, 1 / dpr);
            p.setOpacity(layer.opacity);
            const QPointF corner = layer.centre - QPointF(target.width() / 2.0, target.height() / 2.0);
            // An unrotated picture already at box size is copied pixel for pixel, avoiding a
            // smooth rescale.
            if (layer.rotation == 0 && !layer.placeholder && content.size() == target) {
                // Already the box's size (a video drawn at its displayed size): a plain copy.
                p.drawImage(QPoint(int(std::lround(corner.x())), int(std::lround(corner.y()))), content);
            } else {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.translate(layer.centre);
                p.rotate(layer.rotation);
                const QRectF rect(-target.width() / 2.0, -target.height() / 2.0, target.width(), target.height());
                if (layer.placeholder)
                    p.fillRect(rect, QColor(142, 142, 147, 77));
                else
                    p.drawImage(rect, content);
            }
        }
        if (!direct)
            CanvasContent::blendImage(layer.mode, m_layerPicture, picture);
    }
    // Fitted pictures of layers absent from this scene are dropped, so removed or non-image layers
    // free their copies.
    for (auto it = m_fitted.begin(); it != m_fitted.end();)
        it = fittedNow.contains(it.key()) ? std::next(it) : m_fitted.erase(it);
    return picture;
}

struct CanvasView::LayerItem {
    EditorLayer::Kind kind = EditorLayer::Kind::image;
    std::optional<StableLayerContent> content;
    // Counts how often the item was created afresh for this layer id, read by contentBuilds.
    int builds = 0;
    // The URL the current or pending load is for; loadImage drops a result whose URL no longer
    // matches.
    QUrl sourceUrl;
    QImage source;
    bool sourceLoaded = false;
    std::unique_ptr<BlendableVideoView> video;
    // A web layer's page, kept off screen (its host window takes no input); the picture owns it.
    std::unique_ptr<OffscreenWebPicture> webPicture;
    QPointer<HTMLPreview> web;
    // A particle layer's system, when it was last advanced, and whether it must be drawn anew.
    std::shared_ptr<CanvasParticles> particles;
    qint64 particlesSteppedNs = -1;
    bool particlesStale = true;
};

CanvasView::CanvasView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("CanvasView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_box = new CanvasBox(this);
    m_pictureView = new CanvasPicture(this, m_box);
    // Created after the picture under the same parent, so it stacks above it.
    m_overlay = new CanvasOverlay(this, m_box);
    m_particleTick.setInterval(particleIntervalMs);
    m_particleTick.setTimerType(Qt::PreciseTimer);
    // Fires every 33 ms once sync starts it, which happens only after m_onScreen exists. It asks
    // for a picture only while the canvas is seen and some particle layer is playing.
    connect(&m_particleTick, &QTimer::timeout, this, [this] {
        if (!m_onScreen->isSeen())
            return;
        for (const auto& item : std::as_const(m_items))
            if (item->particles && item->content && item->content->isPlaying) {
                pictureChanged();
                return;
            }
    });
    m_particleClock.start();
    // Videos play and pages run only while the canvas can be seen (not minimised, hidden or behind
    // a tab).
    m_onScreen = new OnScreenWatcher(this);
    // Suspends players and freezes pages whenever the canvas stops being seen, and resumes them
    // when it is seen again.
    connect(m_onScreen, &OnScreenWatcher::seenChanged, this, [this](bool seen) {
        for (const auto& item : std::as_const(m_items)) {
            if (item->video)
                item->video->setSuspended(!seen);
            if (item->webPicture)
                item->webPicture->setFrozen(!seen);
        }
    });
    m_composer = std::make_shared<CanvasComposer>();
    connect(&m_composition, &QFutureWatcher<QImage>::finished, this, &CanvasView::compositionFinished);
    const auto refresh = [this] { sync(); };
    connect(m_model.get(), &WallpaperEditorViewModel::projectChanged, this, refresh);
    connect(m_model.get(), &WallpaperEditorViewModel::selectionChanged, this, refresh);
    connect(m_model.get(), &WallpaperEditorViewModel::viewStateChanged, this, refresh);
    sync();
}

CanvasView::~CanvasView()
{
    // The picture being composed shares the layers' pictures; players and pages go before the view.
    m_composition.waitForFinished();
    m_items.clear();
}

QSizeF CanvasView::canvasSize() const
{
    const QSize size = CanvasSpace::canvasSize();
    // An empty display size falls back to 1920 x 1080.
    return size.isEmpty() ? QSizeF(1920, 1080) : QSizeF(size);
}

CanvasGeometry::CanvasFit CanvasView::fit() const
{
    // The exact box and scale: layer boxes, moves and snapping are reckoned in them. Only the
    // widget that holds the picture sits on whole points.
    return CanvasGeometry::fitCanvas(QSizeF(size()), canvasSize());
}

double CanvasView::gridSize() const
{
    const auto& state = m_model->viewState();
    return CanvasGeometry::gridSize(state.gridVerticalLines, state.gridHorizontalLines, canvasSize().width());
}

QWidget* CanvasView::canvasBox() const { return m_box; }

std::optional<QSizeF> CanvasView::knownNaturalSize(const EditorLayer& layer) const
{
    // Only the cache is read here, since this runs on paints and drags; sync probes what is
    // missing.
    return CanvasSpace::cachedNaturalSize(layer);
}

void CanvasView::probeNaturalSize(const EditorLayer& layer)
{
    const QString key = mediaUrl(layer).toString();
    // One background probe per URL at a time. Its result only fills the cache, and the finishing
    // sync reads it from there. Unreadable media is cached as the fallback, so the probing ends.
    if (m_probing.contains(key))
        return;
    m_probing.insert(key);
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, key] {
        m_probing.remove(key);
        watcher->deleteLater();
        sync();
    });
    watcher->setFuture(QtConcurrent::run([layer] { CanvasSpace::naturalSize(layer); }));
}

void CanvasView::loadImage(const QUuid& id, const QUrl& url)
{
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, id, url] {
        watcher->deleteLater();
        const auto it = m_items.constFind(id);
        // A load that finishes after the item went away, or after its source changed, is dropped.
        if (it == m_items.constEnd() || (*it)->sourceUrl != url)
            return;
        (*it)->source = watcher->result();
        (*it)->sourceLoaded = true;
        pictureChanged();
    });
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    watcher->setFuture(QtConcurrent::run([path] {
        // A non-local URL gives a null image, so the layer stays a placeholder, though
        // sourceLoaded becomes true.
        return path.isEmpty() ? QImage() : ImageImport::thumbnail(path, maximumImageSide);
    }));
}

void CanvasView::sync()
{
    const CanvasGeometry::CanvasFit f = fit();
    // The box widget sits on whole points, and its children are moved only when its rounded
    // rectangle changes.
    if (m_box->geometry() != f.box.toRect()) {
        m_box->setGeometry(f.box.toRect());
        m_pictureView->setGeometry(m_box->rect());
        m_overlay->setGeometry(m_box->rect());
    }
    const WallpaperProject& project = m_model->project();
    QSet<QUuid> shown;
    m_order.clear();
    for (const CanvasContent::DrawnLayer& drawn : CanvasContent::drawnLayers(project, m_model->viewState().pausedLayerIds)) {
        const EditorLayer& layer = project.layers[drawn.index];
        const QUuid id = layer.id();
        // A layer listed twice is shown once, at its first place in the order.
        if (shown.contains(id))
            continue;
        const std::optional<QSizeF> natural = knownNaturalSize(layer);
        // A layer whose size is unknown is skipped this round and probed; the probe's sync brings
        // it in.
        if (!natural) {
            probeNaturalSize(layer);
            continue;
        }
        const CanvasGeometry::DisplayedBox box = CanvasGeometry::displayedBox(layer.transform(), *natural, f.displayScale);
        const StableLayerContent content{layer, box.size.width(), box.size.height(), drawn.isPlaying,
                                         layer.properties().blendMode};
        std::shared_ptr<LayerItem>& item = m_items[id];
        // A changed kind counts as a new item, so the old player, page or particles are discarded.
        const bool created = !item || item->kind != layer.kind();
        if (created) {
            item = std::make_shared<LayerItem>();
            item->kind = layer.kind();
        }
        // Content is rebuilt only when StableLayerContent differs; otherwise only the stored layer
        // is refreshed.
        if (created || !item->content || !(*item->content == content))
            updateItem(*item, content, created);
        else
            item->content->layer = layer; // transform, opacity: no content update
        shown.insert(id);
        m_order.append(id);
    }
    for (auto it = m_items.begin(); it != m_items.end();)
        it = shown.contains(it.key()) ? std::next(it) : m_items.erase(it);
    bool anyParticles = false;
    for (const auto& item : std::as_const(m_items))
        anyParticles = anyParticles || item->particles;
    // The particle tick runs only while some item has particles.
    if (anyParticles && !m_particleTick.isActive()) {
        m_particleTick.start();
    } else if (!anyParticles) {
        m_particleTick.stop();
    }
    pictureChanged();
    m_overlay->update();
}

void CanvasView::updateItem(LayerItem& item, const StableLayerContent& content, bool created)
{
    if (created)
        ++item.builds;
    const EditorLayer& layer = content.layer;
    const qreal dpr = devicePixelRatioF();
    // Device pixels, at least 1 x 1. Example: a 480.3-point width at dpr 2 gives 961.
    const QSize pixels(std::max(1, int(std::lround(content.displayW * dpr))), std::max(1, int(std::lround(content.displayH * dpr))));
    switch (layer.kind()) {
    case EditorLayer::Kind::image:
        // The picture is reloaded only for a new item or a new URL, not for moves or resizes,
        // which rescale the loaded source.
        if (item.sourceUrl != mediaUrl(layer) || created) {
            item.sourceUrl = mediaUrl(layer);
            item.source = QImage();
            item.sourceLoaded = false;
            loadImage(layer.id(), item.sourceUrl);
        }
        break;
    case EditorLayer::Kind::video: {
        if (!item.video) {
            item.video = std::make_unique<BlendableVideoView>();
            item.video->setSuspended(!m_onScreen->isSeen());
            connect(item.video.get(), &BlendableVideoView::frameChanged, this, &CanvasView::pictureChanged);
        }
        VideoPreview preview;
        preview.url = mediaUrl(layer);
        preview.isPlaying = content.isPlaying;
        preview.blendMode = content.blendMode;
        item.video->apply(preview);
        // The player draws frames at the box's device size, so the composer can copy them unscaled
        // when unrotated.
        item.video->setDisplaySize(pixels);
        break;
    }
    case EditorLayer::Kind::web: {
        const QString html = layer.as<EditorLayer::Web>()->html;
        // The page is laid out at the layer's displayed box.
        const QSize box(std::max(1, int(std::lround(content.displayW))), std::max(1, int(std::lround(content.displayH))));
        if (!item.webPicture) {
            item.webPicture = std::make_unique<OffscreenWebPicture>();
            item.webPicture->setSize(box);
            item.web = new HTMLPreview(html, item.webPicture->host());
            item.web->setGeometry(QRect(QPoint(), box));
            item.webPicture->attach(item.web);
            item.webPicture->setFrozen(!m_onScreen->isSeen());
            connect(item.webPicture.get(), &OffscreenWebPicture::pictureChanged, this, &CanvasView::pictureChanged);
            item.web->show();
        } else {
            item.webPicture->setSize(box);
            // The page can be gone while its picture remains, so it is checked before use.
            if (item.web) {
                item.web->setGeometry(QRect(QPoint(), box));
                item.web->setHtml(html);
            }
        }
        break;
    }
    case EditorLayer::Kind::particle: {
        const ParticleConfig config = layer.as<EditorLayer::Particle>()->config;
        // The composition in progress may be advancing them.
        m_composition.waitForFinished();
        if (!item.particles) {
            item.particles = std::make_shared<CanvasParticles>();
            item.particles->renderer.configure({config}, QSizeF(pixels));
        } else if (item.particles->renderer.layers().value(0).config != config) {
            item.particles->renderer.setLayerConfig(0, config);
        }
        // A new size seeds the particles afresh for it when they are drawn next.
        item.particlesStale = true;
        break;
    }
    case EditorLayer::Kind::model3D:
        // 3D-model layers get no content, so scene() leaves them out.
        break;
    }
    item.content = content;
}

void CanvasPicture::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setClipRegion(event->region());
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const QImage& picture = m_view->m_picture;
    if (picture.isNull())
        p.fillRect(rect(), canvasGround); // until the first picture is composed
    else if (picture.deviceIndependentSize() == QSizeF(size()))
        p.drawImage(QPointF(0, 0), picture);
    else
        p.drawImage(QRectF(rect()), picture); // composed before a resize, until the next one
}

void CanvasView::pictureChanged()
{
    // Only a flag is set here; many changes before the next composition give one picture.
    m_pictureDirty = true;
    scheduleComposition();
}

void CanvasView::scheduleComposition()
{
    // Nothing is started while clean, while a timer is already waiting, or while a composition
    // runs; compositionFinished calls this again.
    if (!m_pictureDirty || m_compositionQueued || m_composition.isRunning())
        return;
    // Before the first composition the wait counts as over. Example: 6 ms after the last start,
    // the timer waits 9 ms.
    const qint64 since = m_lastComposition.isValid() ? m_lastComposition.elapsed() : compositionIntervalMs;
    if (since >= compositionIntervalMs) {
        startComposition();
        return;
    }
    m_compositionQueued = true;
    QTimer::singleShot(int(compositionIntervalMs - since), Qt::PreciseTimer, this, [this] {
        m_compositionQueued = false;
        scheduleComposition();
    });
}

void CanvasView::startComposition()
{
    // Cleared before the scene is captured, so changes during composition mark the picture dirty
    // again.
    m_pictureDirty = false;
    m_lastComposition.start();
    // The scene is captured here on the GUI thread; the worker sees only its copy and the shared
    // composer.
    m_composition.setFuture(QtConcurrent::run(compositionPool(), [composer = m_composer, scene = scene()] { return composer->compose(scene); }));
}

void CanvasView::compositionFinished()
{
    // A cleared or unfinished future has no result to take, which makes this safe to call from
    // composedPicture.
    if (!m_composition.isFinished() || m_composition.future().resultCount() == 0)
        return;
    m_picture = m_composition.result();
    ++m_composedPictures;
    // Clearing the future makes isRunning false, so scheduleComposition can start the next one.
    m_composition.setFuture(QFuture<QImage>());
    m_pictureView->update();
    scheduleComposition();
}

QImage CanvasView::composedPicture()
{
    m_composition.waitForFinished();
    compositionFinished();
    // If the picture is still dirty and no worker was started, it is composed here on the GUI
    // thread, after the worker has been waited for.
    if (m_pictureDirty) {
        m_pictureDirty = false;
        m_picture = m_composer->compose(scene());
        ++m_composedPictures;
        m_pictureView->update();
    }
    return m_picture;
}

CanvasView::Scene CanvasView::scene()
{
    Scene scene;
    scene.dpr = devicePixelRatioF();
    // The box widget's rounded size sets the picture's pixels, while the layers use the exact
    // display scale from fit().
    scene.pixels = (QSizeF(m_box->size()) * scene.dpr).toSize().expandedTo(QSize(1, 1));
    const double s = fit().displayScale;
    for (const QUuid& id : std::as_const(m_order)) {
        LayerItem& item = *m_items.value(id);
        if (!item.content)
            continue;
        const EditorLayer& layer = item.content->layer;
        const std::optional<QSizeF> natural = knownNaturalSize(layer);
        if (!natural)
            continue;
        const LayerTransform& t = layer.transform();
        const CanvasGeometry::DisplayedBox box = CanvasGeometry::displayedBox(t, *natural, s);
        // An empty box or a non-finite centre from a bad transform leaves the layer out instead of
        // drawing it.
        if (box.size.isEmpty() || !std::isfinite(box.centre.x()) || !std::isfinite(box.centre.y()))
            continue;
        Scene::Layer drawn;
        drawn.id = id;
        drawn.centre = box.centre * scene.dpr;
        drawn.target = QSize(std::max(1, int(std::lround(box.size.width() * scene.dpr))),
                             std::max(1, int(std::lround(box.size.height() * scene.dpr))));
        drawn.rotation = std::isfinite(t.rotation) ? t.rotation : 0;
        // A non-finite opacity draws fully opaque; others are clamped to 0…1.
        drawn.opacity = std::isfinite(t.opacity) ? std::clamp(t.opacity, 0.0, 1.0) : 1.0;
        // Web and particle layers take no blend mode.
        switch (item.kind) {
        case EditorLayer::Kind::image:
            drawn.mode = swiftUI(layer.properties().blendMode);
            drawn.content = item.source;
            drawn.aspectFill = true;
            drawn.placeholder = item.source.isNull();
            break;
        case EditorLayer::Kind::video:
            drawn.mode = swiftUI(layer.properties().blendMode);
            if (item.video)
                drawn.content = item.video->frame();
            break;
        case EditorLayer::Kind::web:
            if (item.webPicture)
                drawn.content = item.webPicture->picture();
            break;
        case EditorLayer::Kind::particle:
            if (item.particles) {
                // Advanced at the videos' rate while playing; a paused layer stands where it is.
                const qint64 now = m_particleClock.nsecsElapsed();
                // 33 ms × 900000 ns is 29.7 ms, 90% of the interval, so a tick that fires a little
                // early still steps.
                const bool due = item.particlesSteppedNs < 0 || now - item.particlesSteppedNs >= particleIntervalMs * 900000LL;
                const bool step = item.content->isPlaying && due;
                drawn.particles = item.particles;
                drawn.redraw = step || item.particlesStale;
                // The first step is 0 s; later ones are the real gap, capped at 0.1 s. Example: 40
                // ms gives 0.04, and a 250 ms stall gives 0.1.
                drawn.step = step && item.particlesSteppedNs >= 0
                                 ? std::clamp(float(double(now - item.particlesSteppedNs) / 1e9), 0.0f, 0.1f)
                                 : 0.0f;
                if (step)
                    item.particlesSteppedNs = now;
                // A forced redraw is done once; the next scene redraws only if stepping.
                item.particlesStale = false;
            }
            break;
        case EditorLayer::Kind::model3D:
            break;
        }
        // Layers with nothing to show yet are left out, for example a video before its first
        // frame.
        if (!drawn.content.isNull() || drawn.placeholder || drawn.particles)
            scene.layers.append(std::move(drawn));
    }
    return scene;
}

void CanvasView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), outsideGround);
}

void CanvasView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sync();
}

// Accepting stops presses outside the frame, which the overlay ignores, from reaching the widgets
// behind.
void CanvasView::mousePressEvent(QMouseEvent* event) { event->accept(); }

const EditorLayer* CanvasView::framedLayer() const
{
    const std::optional<QUuid> id = m_model->selectedLayerId();
    if (!id)
        return nullptr;
    const EditorLayer* layer = m_model->layer(*id);
    // A hidden layer gets no frame, even when selected.
    return layer && layer->properties().isVisible ? layer : nullptr;
}

std::optional<ProportionalSelectionFrame> CanvasView::selectionFrame() const
{
    const EditorLayer* layer = framedLayer();
    if (!layer)
        return std::nullopt;
    const std::optional<QSizeF> natural = knownNaturalSize(*layer);
    if (!natural)
        return std::nullopt;
    const QUuid id = layer->id();
    WallpaperEditorViewModel* model = m_model.get();
    const LayerTransform current = layer->transform();
    ProportionalSelectionFrame::Binding binding{
        [model, id, current] {
            const EditorLayer* l = model->layer(id);
            return l ? l->transform() : current;
        },
        [model, id](const LayerTransform& t) { model->editLayer(id, [&](EditorLayer& l) { l.setTransform(t); }); },
    };
    // Built anew on each call with the current fit, grid and snapping, so it reflects the latest
    // state.
    return ProportionalSelectionFrame(binding, *natural, fit().displayScale, canvasSize(), m_model->viewState().snapToGrid,
                                      gridSize());
}

std::optional<QRectF> CanvasView::selectionFrameRect() const
{
    const std::optional<ProportionalSelectionFrame> frame = selectionFrame();
    return frame ? std::optional<QRectF>(frame->frameRect()) : std::nullopt;
}

BlendableVideoView* CanvasView::videoView(const QUuid& layerId) const
{
    const auto item = m_items.value(layerId);
    return item ? item->video.get() : nullptr;
}

HTMLPreview* CanvasView::webView(const QUuid& layerId) const
{
    const auto item = m_items.value(layerId);
    return item ? item->web.data() : nullptr;
}

QImage CanvasView::particlePicture(const QUuid& layerId)
{
    const auto item = m_items.value(layerId);
    if (!item || !item->particles)
        return QImage();
    // The worker may be drawing into this frame, so it is read only after the composition ends.
    m_composition.waitForFinished();
    return item->particles->frame;
}

int CanvasView::contentBuilds(const QUuid& layerId) const
{
    const auto item = m_items.value(layerId);
    return item ? item->builds : 0;
}

void CanvasOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& state = m_view->m_model->viewState();
    const QRectF area = rect();
    if (state.showGrid) {
        p.setPen(QPen(QColor(255, 255, 255, 38), 0.5));
        // Lines are spaced in points over the box. With equal counts, the 1920-pixel snapping step
        // of 1920 / 4 for 3 lines equals this spacing.
        for (double x : CanvasGeometry::gridLinePositions(state.gridVerticalLines, area.width()))
            p.drawLine(QPointF(x, 0), QPointF(x, area.height()));
        for (double y : CanvasGeometry::gridLinePositions(state.gridHorizontalLines, area.height()))
            p.drawLine(QPointF(0, y), QPointF(area.width(), y));
    }
    if (const std::optional<ProportionalSelectionFrame> frame = m_view->selectionFrame()) {
        const QRectF r = frame->frameRect();
        p.setPen(QPen(accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        for (auto corner : {ProportionalSelectionFrame::Corner::topLeft, ProportionalSelectionFrame::Corner::topRight,
                            ProportionalSelectionFrame::Corner::bottomLeft, ProportionalSelectionFrame::Corner::bottomRight}) {
            const QPointF c = frame->handleCentre(corner);
            p.drawEllipse(c, handleDiameter / 2, handleDiameter / 2);
        }
    }
    QPen border(QColor(255, 255, 255, 51), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    // Drawn unantialiased and inset by one pixel, so the 1-point border stays crisp inside the
    // widget.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawRect(area.adjusted(0, 0, -1, -1));
    if (m_view->m_model->project().layers.isEmpty()) {
        p.setPen(QColor(255, 255, 255, 140));
        p.drawText(area, Qt::AlignCenter, QStringLiteral("Add layers using Import or + button"));
    }
}

void CanvasOverlay::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a gesture; the frame made here is used until release.
    m_frame = event->button() == Qt::LeftButton ? m_view->selectionFrame() : std::nullopt;
    m_gesture = Gesture::none;
    if (!m_frame) {
        event->ignore();
        return;
    }
    const QPointF pos = event->position();
    for (auto corner : {ProportionalSelectionFrame::Corner::topLeft, ProportionalSelectionFrame::Corner::topRight,
                        ProportionalSelectionFrame::Corner::bottomLeft, ProportionalSelectionFrame::Corner::bottomRight}) {
        // Handles are tested before the body, so a press on a corner resizes even though it is
        // also inside the rectangle.
        if (QLineF(pos, m_frame->handleCentre(corner)).length() <= handleDiameter / 2 + 1) {
            m_gesture = Gesture::resize;
            m_corner = corner;
            break;
        }
    }
    if (m_gesture == Gesture::none && m_frame->frameRect().contains(pos))
        m_gesture = Gesture::move;
    if (m_gesture == Gesture::none) {
        m_frame.reset();
        // An ignored press goes on to CanvasView, which accepts it.
        event->ignore();
        return;
    }
    m_pressPos = pos;
    m_begun = false;
}

void CanvasOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_frame || m_gesture == Gesture::none)
        return;
    const QPointF translation = event->position() - m_pressPos;
    if (!m_begun) {
        if (!ProportionalSelectionFrame::dragHasBegun(translation))
            return;
        m_begun = true;
        if (m_gesture == Gesture::move)
            m_frame->beginMove();
        else
            m_frame->beginResize();
    }
    if (m_gesture == Gesture::move)
        m_frame->changeMove(translation);
    else
        m_frame->changeResize(m_corner, translation);
}

void CanvasOverlay::mouseReleaseEvent(QMouseEvent*)
{
    if (m_frame)
        m_frame->endGesture();
    m_frame.reset();
    m_gesture = Gesture::none;
}

void CanvasOverlay::contextMenuEvent(QContextMenuEvent* event)
{
    std::optional<ProportionalSelectionFrame> frame = m_view->selectionFrame();
    const EditorLayer* layer = m_view->framedLayer();
    // The menu opens only over the selection frame of a visible selected layer.
    if (!frame || !layer || !frame->frameRect().contains(event->pos())) {
        event->ignore();
        return;
    }
    const QUuid id = layer->id();
    QPointer<CanvasView> view = m_view;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("selectionFrameMenu"));
    // Fit goes through the static path with a guarded view pointer, so the view is checked again
    // when the action runs.
    menu.addAction(QStringLiteral("Fit to Canvas"), this, [view, id] {
        if (view)
            CanvasView::fitLayerToCanvas(*view->m_model, id, view->canvasSize());
    });
    // The frame lives on this stack until exec returns, and the actions run inside exec.
    menu.addAction(QStringLiteral("Fill Canvas"), this, [&frame] { frame->fillCanvas(); });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Reset Transform"), this, [&frame] { frame->resetTransform(); });
    menu.addAction(QStringLiteral("Center on Canvas"), this, [&frame] { frame->centerOnCanvas(); });
    menu.exec(event->globalPos());
}

bool CanvasView::fitLayerToCanvas(WallpaperEditorViewModel& model, const QUuid& layerId, const QSizeF& logicalSize)
{
    const qsizetype index = model.layerIndex(layerId);
    // A layer no longer in the project answers false and changes nothing.
    if (index < 0)
        return false;
    const EditorLayer& layer = model.project().layers[index];
    // A menu action, not a paint or a drag: a size not probed yet may be read here.
    const std::optional<QSizeF> cached = CanvasSpace::cachedNaturalSize(layer);
    // A size not cached yet is probed here, on the calling thread.
    const QSizeF natural = cached ? *cached : CanvasSpace::naturalSize(layer);
    const LayerTransform target = CanvasGeometry::fitted(layer.transform(), natural, logicalSize);
    // Two edits, position then scale, and each one keeps the transform's other values.
    model.editLayer(layerId, [&](EditorLayer& l) {
        LayerTransform t = l.transform();
        t.position = target.position;
        l.setTransform(t);
    });
    model.editLayer(layerId, [&](EditorLayer& l) {
        LayerTransform t = l.transform();
        t.scale = target.scale;
        l.setTransform(t);
    });
    return true;
}
