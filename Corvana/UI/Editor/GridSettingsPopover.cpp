#include "UI/Editor/GridSettingsPopover.h"

#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QLabel>
#include <QVBoxLayout>

GridSettingsPopover::GridSettingsPopover(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_model(std::move(model))
{
    setObjectName(QStringLiteral("GridSettingsPopover"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Grid settings"), this);
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.6);"));
    layout->addWidget(label);
    setStyleSheet(QStringLiteral("GridSettingsPopover { background: #2c2c2e; border-radius: 8px; }"));
}

void GridSettingsPopover::hideEvent(QHideEvent* event)
{
    m_model->updateViewState([](WallpaperEditorViewModel::ViewState& s) { s.showGridSettings = false; });
    QFrame::hideEvent(event);
}
