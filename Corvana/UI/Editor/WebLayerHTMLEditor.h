#pragma once
#include <QUuid>
#include <QWidget>
#include <memory>

class WallpaperEditorViewModel;

// The HTML/CSS/JS editor of the selected web layer, under the layer inspector. Each change is
// written through the view-model's editLayer(layerId, ...), keeping the layer's id, transform and
// properties.
// Stand-in until the web-layer editor is built.
class WebLayerHTMLEditor : public QWidget {
    Q_OBJECT
public:
    WebLayerHTMLEditor(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QWidget* parent = nullptr);

private:
    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QUuid m_layerId;
};
