#include "UI/Editor/WebLayerHTMLEditor.h"

#include "UI/Editor/EditorPanePlaceholder.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QVBoxLayout>

WebLayerHTMLEditor::WebLayerHTMLEditor(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_layerId(layerId)
{
    setObjectName(QStringLiteral("WebLayerHTMLEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* placeholder = new EditorPanePlaceholder(QStringLiteral("HTML/CSS/JS Editor"), this);
    placeholder->setMinimumHeight(160);
    layout->addWidget(placeholder);
}
