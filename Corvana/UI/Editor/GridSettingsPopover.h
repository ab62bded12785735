#pragma once
#include <QFrame>
#include <memory>

class QLabel;
class QSlider;

class WallpaperEditorViewModel;

// The grid settings popover under the toolbar's gear: the numbers of vertical and horizontal grid
// lines (viewState().gridVerticalLines / gridHorizontalLines). Closing it turns
// viewState().showGridSettings off.
// Two sliders (1 to 24 lines) and three presets; every change goes straight to the editor's state.
class GridSettingsPopover : public QFrame {
    Q_OBJECT
public:
    explicit GridSettingsPopover(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

    QSlider* verticalSlider() const { return m_vertical; }
    QSlider* horizontalSlider() const { return m_horizontal; }

protected:
    void hideEvent(QHideEvent*) override;

private:
    void syncFromState();
    void setLines(int vertical, int horizontal);

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QSlider* m_vertical = nullptr;
    QSlider* m_horizontal = nullptr;
    QLabel* m_verticalValue = nullptr;
    QLabel* m_horizontalValue = nullptr;
};
