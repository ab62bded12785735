#pragma once
#include "Services/WallhavenService.h"

#include <QWidget>
#include <functional>

class LoggedAsyncImage;

// One Wallhaven result: its picture at 16:9 with the resolution badge, its title, and a blue
// outline with a check mark while selected. A click toggles the selection.
class WallpaperGridItem : public QWidget {
    Q_OBJECT
public:
    WallpaperGridItem(const WallhavenService::ScrapedWallpaper& wallpaper, bool isSelected, std::function<void()> onToggle,
                      QWidget* parent = nullptr);

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    const WallhavenService::ScrapedWallpaper& wallpaper() const { return m_wallpaper; }
    LoggedAsyncImage* picture() const { return m_picture; }
    QWidget* badge() const { return m_badge; }
    QWidget* titleRow() const { return m_titleRow; }

    // The preview string chosen by presence; absent when it does not parse.
    static std::optional<QUrl> previewURL(const WallhavenService::ScrapedWallpaper& wallpaper);
    static QString logPrefix(const QString& imageUrl);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void mouseReleaseEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    WallhavenService::ScrapedWallpaper m_wallpaper;
    bool m_selected;
    std::function<void()> m_onToggle;
    LoggedAsyncImage* m_picture;
    QWidget* m_badge = nullptr;
    QWidget* m_titleRow = nullptr;
    QWidget* m_check;
};
