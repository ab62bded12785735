#pragma once
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

class CircleSymbolButton;
class MiniVersionCard;
class QHBoxLayout;
class QScrollArea;
class Wallpaper;
class WallpaperVersion;

// One library wallpaper in the popover's list: thumbnail, title, "Video" and version-count
// badges, the expand chevron, the selection dot and, when expanded, the strip of its versions.
// It reads the record and reports every action through its closures.
class WallpaperRowItem : public QWidget {
    Q_OBJECT
public:
    WallpaperRowItem(Wallpaper& wallpaper, bool isSelected, bool isVersionsExpanded, std::function<void()> onTap,
                     std::function<void()> onToggleVersions, std::function<void(WallpaperVersion&)> onSelectVersion,
                     QWidget* parent = nullptr);

    // "3v" for three versions; empty without versions.
    static QString versionBadge(const Wallpaper& wallpaper);
    // The versions, newest first.
    static QList<WallpaperVersion*> sortedVersions(const Wallpaper& wallpaper);

    Wallpaper& wallpaper() const { return m_wallpaper; }
    bool isSelected() const { return m_isSelected; }
    bool isVersionsExpanded() const { return m_isVersionsExpanded; }
    void setSelected(bool selected);
    void setVersionsExpanded(bool expanded, bool animated = false);

    // Tries the preview, then the media file; keeps the earlier image when neither can be read.
    void loadThumb();
    const std::optional<QImage>& thumb() const { return m_thumb; }
    bool hovered() const { return m_hovered; }

    // The chevron (none without versions) and the strip's cards (none while closed).
    CircleSymbolButton* chevron() const { return m_chevron; }
    QList<MiniVersionCard*> versionCards() const;
    // The row button's area.
    QRect rowRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void rebuild();
    void setHovered(bool hovered);

    Wallpaper& m_wallpaper;
    bool m_isSelected;
    bool m_isVersionsExpanded;
    std::function<void()> m_onTap;
    std::function<void()> m_onToggleVersions;
    std::function<void(WallpaperVersion&)> m_onSelectVersion;
    bool m_hovered = false;
    bool m_pressed = false;
    std::optional<QImage> m_thumb;
    CircleSymbolButton* m_chevron = nullptr;
    QWidget* m_strip = nullptr;
    QHBoxLayout* m_cards = nullptr;
};
