#pragma once
#include <QUuid>
#include <QWidget>
#include <memory>

class QPlainTextEdit;

class WallpaperEditorViewModel;

// The HTML/CSS/JS editor of the selected web layer, under the layer inspector. Each change is
// written through the view-model's editLayer(layerId, ...), keeping the layer's id, transform and
// properties.
// The text is read from the layer when the editor is shown; a later change of the layer made
// elsewhere reaches the text only when the editor is shown again (or built for another layer).
class WebLayerHTMLEditor : public QWidget {
    Q_OBJECT
public:
    WebLayerHTMLEditor(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QWidget* parent = nullptr);

    QPlainTextEdit* textEdit() const { return m_text; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillFromLayer();
    void write();

    QPlainTextEdit* m_text = nullptr;
    bool m_filling = false;
    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QUuid m_layerId;
};
