#pragma once
#include <QWidget>
#include <functional>

class QAbstractButton;

// The "Add Wallpaper" sheet: a video or a still image. A choice only runs its action; closing
// the sheet is the presenter's work. The close button runs the dismiss action and nothing else.
class AddWallpaperMenuSheet : public QWidget {
    Q_OBJECT
public:
    AddWallpaperMenuSheet(std::function<void()> onImportVideo, std::function<void()> onImportImage,
                          std::function<void()> dismiss, QWidget* parent = nullptr);

    QAbstractButton* videoChoice() const { return m_video; }
    QAbstractButton* imageChoice() const { return m_image; }
    QAbstractButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QAbstractButton* m_video;
    QAbstractButton* m_image;
    QAbstractButton* m_close;
};
