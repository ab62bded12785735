#include "UI/Editor/CanvasView.h"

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
