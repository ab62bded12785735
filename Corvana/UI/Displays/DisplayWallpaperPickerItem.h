#pragma once
#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <functional>

class HoverState;
class Wallpaper;

// One tile of the "Choose Wallpaper" sheet: the wallpaper's picture (16:9) with a "VIDEO" badge
// for videos and a check mark when it is the display's current one, over its title and category.
class DisplayWallpaperPickerItem : public QAbstractButton {
    Q_OBJECT
public:
    DisplayWallpaperPickerItem(Wallpaper& wallpaper, bool isSelected, std::function<void()> onSelect,
                               QWidget* parent = nullptr);

    Wallpaper* wallpaper() const;
    bool isSelected() const { return m_selected; }
    bool showsVideoBadge() const;
    // The tile's picture once loaded; null while loading or when it cannot be loaded.
    QImage image() const { return m_image; }
    bool isLoading() const { return m_loading; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    int captionHeight() const;

    QPointer<Wallpaper> m_wallpaper;
    bool m_selected;
    HoverState* m_hover;
    QImage m_image;
    bool m_loading = true;
};
