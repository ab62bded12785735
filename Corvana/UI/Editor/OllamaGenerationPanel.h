#pragma once
#include <QImage>
#include <QWidget>
#include <memory>

class WallpaperEditorViewModel;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The "Generate with Ollama" panel inside the "Add HTML Overlay" sheet: the server's models, the
// images a vision model may be sent (a capture of the canvas or chosen files), the prompt, and
// the generation streamed into the sheet's HTML editor (newHTMLElementHTML). All its state lives
// in the view-model's ollama() fields; a stream that outlives the panel or the editor window
// writes only that shared state, never a closed window.
class OllamaGenerationPanel : public QWidget {
    Q_OBJECT
public:
    explicit OllamaGenerationPanel(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

    // The sheet came on screen: the model list is refreshed.
    void refreshModels();
    // Starts one generation with the current prompt and model.
    void generate();
    // The longest snippet a generation writes into the sheet; the rest of a longer answer is left
    // out and the panel says so.
    static constexpr qsizetype maximumSnippetLength = 512 * 1024;
    // The picture sent for "Capture Canvas": 1920 x 1080, black, with the project's first image or
    // video layer (or else the edited wallpaper's own media) stretched over it.
    static QImage captureCanvas(const WallpaperEditorViewModel& model);
    // The server maker's download page for this system.
    static QUrl downloadPage();

    QPushButton* generateButton() const { return m_generate; }
    QComboBox* modelPicker() const { return m_picker; }
    QLineEdit* promptField() const { return m_prompt; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void uploadImages();

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QWidget* m_loading = nullptr;
    QWidget* m_models = nullptr;
    QWidget* m_noModels = nullptr;
    QComboBox* m_picker = nullptr;
    QLabel* m_visionBadge = nullptr;
    QLabel* m_details = nullptr;
    QWidget* m_vision = nullptr;
    QPushButton* m_clearImages = nullptr;
    QLabel* m_imagesWithheld = nullptr;
    QWidget* m_captureRow = nullptr;
    QLabel* m_captureThumb = nullptr;
    QWidget* m_uploadsRow = nullptr;
    QHBoxLayout* m_uploadsLayout = nullptr;
    QLineEdit* m_prompt = nullptr;
    QPushButton* m_generate = nullptr;
    QLabel* m_error = nullptr;
    QLabel* m_cutNotice = nullptr;
    QLabel* m_modelsError = nullptr;
};
