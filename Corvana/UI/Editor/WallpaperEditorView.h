#pragma once
#include "Models/WallpaperProject.h"
#include "UI/Editor/AddHTMLOverlaySheet.h"
#include "UI/Editor/GridSettingsPopover.h"

#include <QFileDialog>

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>

class AudioEngineLevelMeter;
class CanvasView;
class EditorPillButton;
class LayerPlaybackControlBar;
class LinearProgressBar;
class QLabel;
class QPushButton;
class ModelContext;
class QScrollArea;
class QSplitter;
class QVBoxLayout;
class RenderingOverlay;
class WallpaperEditorViewModel;

// The editor window's content: the toolbar capsule, the layers, canvas and inspector panes, the
// versions strip under the canvas (for a library wallpaper) and the rendering overlay. A thin
// widget over WallpaperEditorViewModel, which it shares with the tasks it starts.
class WallpaperEditorView : public QWidget {
    Q_OBJECT
public:
    WallpaperEditorView(std::optional<QUuid> wallpaperId, WallpaperProject project, ModelContext* modelContext,
                        QWidget* parent = nullptr);
    ~WallpaperEditorView() override;

    const std::shared_ptr<WallpaperEditorViewModel>& model() const { return m_model; }

    // Opens the file panel for images and videos; it does not block the editor.
    void importMediaAsLayer();

    // The toolbar's buttons by title ("Layers", "Import", "AI Generate", "Grid", "Snap", "Save",
    // "Apply") and the gear.
    EditorPillButton* toolbarButton(const QString& title) const;
    QWidget* gearButton() const { return m_gear; }
    QWidget* layersPane() const { return m_layersPane; }
    QWidget* canvasPane() const { return m_canvasPane; }
    QWidget* inspectorPane() const { return m_inspectorPane; }
    QWidget* versionsStrip() const { return m_versions; }
    RenderingOverlay* renderingOverlay() const { return m_renderingOverlay; }
    LayerPlaybackControlBar* playbackBar() const { return m_playbackBar; }
    AddHTMLOverlaySheet* addHTMLSheet() const { return m_addSheet; }
    QFileDialog* importDialog() const { return m_importDialog; }
    bool isMeterRunning() const { return m_meter != nullptr; }
    // The card over the canvas while remote media downloads, or telling why it could not.
    QWidget* mediaFetchCard() const { return m_fetchCard; }
    QString mediaFetchText() const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeToolbar();
    QWidget* makeCanvasPane();
    void syncViewState();
    void syncSelection();
    void syncRendering();
    void syncMediaFetch();
    void layoutCanvas();
    void rebuildInspector();
    void showGridSettings(bool show);
    void showAddSheet(bool show);
    void showUploadSheet(bool show);

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    std::unique_ptr<AudioEngineLevelMeter> m_meter;
    QMetaObject::Connection m_projectLoadedObserver;

    QList<EditorPillButton*> m_toolbarButtons;
    QWidget* m_gear = nullptr;
    QSplitter* m_split = nullptr;
    QWidget* m_layersPane = nullptr;
    QWidget* m_canvasPane = nullptr;
    CanvasView* m_canvas = nullptr;
    QWidget* m_inspectorPane = nullptr;
    QScrollArea* m_inspectorScroll = nullptr;
    QWidget* m_versions = nullptr;
    RenderingOverlay* m_renderingOverlay = nullptr;
    LayerPlaybackControlBar* m_playbackBar = nullptr;
    QWidget* m_fetchCard = nullptr;
    QLabel* m_fetchTitle = nullptr;
    QLabel* m_fetchDetail = nullptr;
    LinearProgressBar* m_fetchBar = nullptr;
    QPushButton* m_fetchRetry = nullptr;
    QPointer<GridSettingsPopover> m_gridPopover;
    QPointer<AddHTMLOverlaySheet> m_addSheet;
    QPointer<QWidget> m_uploadSheet;
    QPointer<QFileDialog> m_importDialog;
    std::optional<QUuid> m_inspectedLayer;
    int m_inspectedKind = -1;
    bool m_cameOnScreen = false;
};
