#pragma once
#include <QImage>
#include <QUrl>
#include <QWidget>

class CompactActionButton;
class QLabel;
class QScrollArea;
class QSlider;
class ToggleSwitch;
class VersionsPicker;
class Wallpaper;
class WallpaperDetailViewModel;
class ModelContext;

// The detail pane of one library wallpaper: preview, title and category, the versions strip,
// the widgets switch, playback speed and (with Aerial installed) "Sync with Aerial", and the action
// row (Like, Set, Pause/Play, Stop, Edit, Source). Follows the record's changes and the engine's
// pause state.
class WallpaperDetailView : public QWidget {
    Q_OBJECT
public:
    WallpaperDetailView(Wallpaper* wallpaper, ModelContext* context, QWidget* parent = nullptr);

    WallpaperDetailViewModel* model() const { return m_model; }
    QWidget* previewArea() const { return m_preview; }
    // What scrolls above the action row.
    QScrollArea* scrollArea() const { return m_scroll; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* categoryLabel() const { return m_category; }
    VersionsPicker* versionsPicker() const { return m_versions; }
    QWidget* speedSection() const { return m_speedSection; }
    QLabel* speedText() const { return m_speedText; }
    QSlider* speedSlider() const { return m_slider; }
    ToggleSwitch* widgetsSwitch() const { return m_widgets; }
    QWidget* aerialRow() const { return m_aerialRow; }
    ToggleSwitch* aerialSwitch() const { return m_aerial; }
    QList<CompactActionButton*> actionButtons() const;
    CompactActionButton* button(const QString& label) const;

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void loadPreview();
    void toggleAerialSync(bool enabled);

    WallpaperDetailViewModel* m_model;
    QScrollArea* m_scroll;
    QWidget* m_preview;
    QLabel* m_title;
    QLabel* m_category;
    VersionsPicker* m_versions;
    ToggleSwitch* m_widgets;
    QWidget* m_speedSection;
    QLabel* m_speedText;
    QSlider* m_slider;
    QWidget* m_aerialRow;
    ToggleSwitch* m_aerial;
    CompactActionButton* m_like;
    CompactActionButton* m_set;
    CompactActionButton* m_pause;
    CompactActionButton* m_stop;
    CompactActionButton* m_edit;
    CompactActionButton* m_source;
    QImage m_previewImage;
    bool m_previewFailed = false;
    QUrl m_previewSource;
};
