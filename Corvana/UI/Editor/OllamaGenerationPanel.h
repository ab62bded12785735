#pragma once
#include <QWidget>
#include <memory>

class WallpaperEditorViewModel;

// The "Generate with Ollama" panel inside the "Add HTML Overlay" sheet: model list, prompt,
// images, generation into newHTMLElementHTML. Works on the view-model's ollama() state.
// Stand-in until overlay generation is built.
class OllamaGenerationPanel : public QWidget {
    Q_OBJECT
public:
    explicit OllamaGenerationPanel(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

    // The sheet came on screen: the model list is refreshed.
    void refreshModels();

private:
    std::shared_ptr<WallpaperEditorViewModel> m_model;
};
