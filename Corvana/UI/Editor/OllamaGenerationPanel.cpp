#include "UI/Editor/OllamaGenerationPanel.h"

#include "UI/Editor/EditorPanePlaceholder.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QVBoxLayout>

OllamaGenerationPanel::OllamaGenerationPanel(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("OllamaGenerationPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* placeholder = new EditorPanePlaceholder(QStringLiteral("Generation with a local model"), this);
    placeholder->setMinimumHeight(120);
    layout->addWidget(placeholder);
}

void OllamaGenerationPanel::refreshModels() {}
