#include "UI/Editor/CanvasView.h"

#include "UI/Editor/CanvasGeometry.h"
#include "UI/Editor/CanvasSpace.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QPainter>

CanvasView::CanvasView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("CanvasView"));
    connect(m_model.get(), &WallpaperEditorViewModel::projectChanged, this, qOverload<>(&QWidget::update));
    connect(m_model.get(), &WallpaperEditorViewModel::selectionChanged, this, qOverload<>(&QWidget::update));
}

void CanvasView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x1c, 0x1c, 0x1e));
    QStringList names;
    for (const EditorLayer& layer : m_model->project().layers)
        if (layer.properties().isVisible)
            names.append(layer.properties().name);
    p.setPen(QColor(255, 255, 255, 110));
    p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Canvas\n") + names.join(QStringLiteral(" · ")));
}

bool CanvasView::fitLayerToCanvas(WallpaperEditorViewModel& model, const QUuid& layerId, const QSizeF& logicalSize)
{
    const qsizetype index = model.layerIndex(layerId);
    if (index < 0)
        return false;
    const EditorLayer& layer = model.project().layers[index];
    // A menu action, not a paint or a drag: a size not probed yet may be read here.
    const std::optional<QSizeF> cached = CanvasSpace::cachedNaturalSize(layer);
    const QSizeF natural = cached ? *cached : CanvasSpace::naturalSize(layer);
    const LayerTransform target = CanvasGeometry::fitted(layer.transform(), natural, logicalSize);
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
