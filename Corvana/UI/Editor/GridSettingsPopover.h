#pragma once
#include <QFrame>
#include <memory>

class WallpaperEditorViewModel;

// The grid settings popover under the toolbar's gear: the numbers of vertical and horizontal grid
// lines (viewState().gridVerticalLines / gridHorizontalLines). Closing it turns
// viewState().showGridSettings off.
// Stand-in until the canvas and grid are built.
class GridSettingsPopover : public QFrame {
    Q_OBJECT
public:
    explicit GridSettingsPopover(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

protected:
    void hideEvent(QHideEvent*) override;

private:
    std::shared_ptr<WallpaperEditorViewModel> m_model;
};
