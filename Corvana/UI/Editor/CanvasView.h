#pragma once
#include "UI/Editor/CanvasGeometry.h"
#include "UI/Editor/StableLayerContent.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QTimer>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>

class WallpaperEditorViewModel;
class BlendableVideoView;
class OnScreenWatcher;
class HTMLPreview;
class CanvasBox;
class CanvasPicture;
class CanvasOverlay;
class CanvasComposer;

// The editor's canvas: the visible layers drawn on a scaled picture of the main display (list
// order, the last on top), the grid and the selection frame of the selected layer. It fills the
// space it is given and fits the canvas inside with 32-point margins.
//
// Every visible layer is drawn into one picture in list order, at its transform (position, scale,
// rotation about its centre, opacity): image and video layers with their blend mode over what lies
// beneath, web layers (pictures of a confined page kept off screen, which takes no pointer input)
// and particle layers (rain or snow simulated and drawn on the processor) without blend, so a
// later layer's blend acts on the page or the particles beneath it too. A layer's content (its
// image, players, web page, particle system) follows StableLayerContent: moving, turning or fading
// a layer never rebuilds or reloads it.
//
// Pictures are composed on a thread of their own and videos drawn on worker threads; the GUI
// thread takes what a picture shows (sharing the layers' pictures) and shows the newest result.
//
// It reads the view-model (project, selection, snapToGrid and the grid, paused set of viewState())
// and writes only the selected layer's transform, through the selection frame. Natural sizes not
// cached yet are probed on a worker; until then the layer is not drawn.
class CanvasView : public QWidget {
    Q_OBJECT
public:
    explicit CanvasView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);
    ~CanvasView() override;

    // "Fit to Canvas": the first layer with the id is scaled uniformly to fit inside a canvas of
    // `logicalSize` canvas pixels and centred (position written first, then scale; rotation and
    // opacity stay). False, and nothing written, when no layer has the id.
    static bool fitLayerToCanvas(WallpaperEditorViewModel& model, const QUuid& layerId, const QSizeF& logicalSize);

    // The canvas size in canvas pixels (the main display), the box it is drawn in (in this view's
    // coordinates) and the points per canvas pixel.
    QSizeF canvasSize() const;
    CanvasGeometry::CanvasFit fit() const;
    double gridSize() const;

    // The widget the layers, grid and frame are drawn in (the canvas box), and the picture of the
    // layers as they are now (the box's size, without grid and frame): waits for the picture being
    // composed and composes what changed since.
    QWidget* canvasBox() const;
    QImage composedPicture();
    // How many pictures were composed and shown so far.
    int composedPictures() const { return m_composedPictures; }

    // The content of a shown layer (null when the layer is not shown or of another kind): its
    // players, its page, and the particles as last drawn (the layer's box, before its transform).
    BlendableVideoView* videoView(const QUuid& layerId) const;
    HTMLPreview* webView(const QUuid& layerId) const;
    QImage particlePicture(const QUuid& layerId);
    // How often the layer's content was built since it was first shown (1 while it is kept).
    int contentBuilds(const QUuid& layerId) const;

    // The selection frame's rectangle in canvas-box coordinates, when one is shown.
    std::optional<QRectF> selectionFrameRect() const;
    // The natural size the canvas uses for a layer: the cached one, or none while it is probed.
    std::optional<QSizeF> knownNaturalSize(const EditorLayer& layer) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    // A click on the canvas selects nothing and does not reach the ground around it.
    void mousePressEvent(QMouseEvent* event) override;

private:
    friend class CanvasPicture;
    friend class CanvasOverlay;
    friend class CanvasComposer;
    struct LayerItem;

    void sync();
    void updateItem(LayerItem& item, const StableLayerContent& content, bool created);
    // Pictures are composed on a worker, one at a time; the GUI thread only shows the latest.
    void scheduleComposition();
    void startComposition();
    void compositionFinished();
    struct Scene;
    Scene scene();
    void pictureChanged();
    void probeNaturalSize(const EditorLayer& layer);
    void loadImage(const QUuid& id, const QUrl& url);
    std::optional<ProportionalSelectionFrame> selectionFrame() const;
    const EditorLayer* framedLayer() const;

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    CanvasBox* m_box = nullptr;
    CanvasPicture* m_pictureView = nullptr;
    CanvasOverlay* m_overlay = nullptr;
    QHash<QUuid, std::shared_ptr<LayerItem>> m_items;
    QList<QUuid> m_order;
    QSet<QString> m_probing;
    QImage m_picture;
    bool m_pictureDirty = true;
    bool m_compositionQueued = false;
    int m_composedPictures = 0;
    std::shared_ptr<CanvasComposer> m_composer;
    QFutureWatcher<QImage> m_composition;
    QElapsedTimer m_lastComposition;
    // Asks for pictures at the videos' rate while a particle layer plays.
    QTimer m_particleTick;
    OnScreenWatcher* m_onScreen = nullptr;
    QElapsedTimer m_particleClock;
};
