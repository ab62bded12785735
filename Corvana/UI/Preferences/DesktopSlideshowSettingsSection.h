/*
 * Declares the slideshow settings panel, which builds its controls once and redraws them from its
 * model on every changed() signal. The section owns its model by reparenting it in the
 * constructor. It exposes the model and the main controls through getters.
 */
#pragma once
#include <QWidget>

class DesktopSlideshowSettingsModel;
class AppleSettingsToggleRow;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class SlideshowOverlayContent;

// The "Desktop Slideshow" group of the settings: the switch, the folder, the interval and order,
// the current picture with "Next", and the file-name label's settings with a live preview.
class DesktopSlideshowSettingsSection : public QWidget {
    Q_OBJECT
public:
    // Builds with a new model that binds to the shared slideshow manager.
    explicit DesktopSlideshowSettingsSection(QWidget* parent = nullptr);
    // Takes ownership of model by reparenting it, so model must not be null.
    DesktopSlideshowSettingsSection(DesktopSlideshowSettingsModel* model, QWidget* parent = nullptr);

    DesktopSlideshowSettingsModel* model() const { return m_model; }
    AppleSettingsToggleRow* enableRow() const { return m_enable; }
    QPushButton* chooseFolderButton() const { return m_choose; }
    QComboBox* intervalPicker() const { return m_interval; }
    QComboBox* orderPicker() const { return m_order; }
    QPushButton* nextButton() const { return m_next; }
    SlideshowOverlayContent* preview() const { return m_preview; }

private:
    // Copies every model value into the widgets; it is connected to the model's changed().
    void refresh();

    DesktopSlideshowSettingsModel* m_model;
    AppleSettingsToggleRow* m_enable = nullptr;
    QWidget* m_enabledPart = nullptr;
    QLabel* m_folderText = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_choose = nullptr;
    QComboBox* m_interval = nullptr;
    QComboBox* m_order = nullptr;
    QWidget* m_currentRow = nullptr;
    QLabel* m_currentName = nullptr;
    QPushButton* m_next = nullptr;
    AppleSettingsToggleRow* m_overlayToggle = nullptr;
    QWidget* m_overlayPart = nullptr;
    QComboBox* m_position = nullptr;
    QSlider* m_fontSize = nullptr;
    QLabel* m_fontSizeText = nullptr;
    QSlider* m_opacity = nullptr;
    QLabel* m_opacityText = nullptr;
    QComboBox* m_duration = nullptr;
    SlideshowOverlayContent* m_preview = nullptr;
};
