#pragma once
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class Wallpaper;
class WallpaperCard;

// Library cards in one row (16 apart, 40 from each side) or in a grid of adaptive columns 280 to
// 320 wide (20 apart, rows 24 apart, 40 from the sides and the bottom). Cards are drawn by this
// widget itself, and made and shown (thumbnail load, preview check) only when they come into
// view. Once the page or the row scrolls, cards further than one window from the window's area
// go, pictures and all (the hovered one stays); coming back they paint from ThumbnailCache. So
// thousands of wallpapers cost no more than the ones on and near the screen.
class CardCollectionView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { row, grid };
    using CardFactory = std::function<WallpaperCard*(Wallpaper* wallpaper, QObject* parent)>;

    CardCollectionView(Mode mode, CardFactory factory, QWidget* parent = nullptr);
    ~CardCollectionView() override;

    // The cards of the same records are kept.
    void setWallpapers(const QList<Wallpaper*>& wallpapers);
    const QList<Wallpaper*>& wallpapers() const { return m_wallpapers; }

    // The card of the wallpaper at `index`, made on demand.
    WallpaperCard* card(qsizetype index);
    QRect cardRect(qsizetype index) const;
    qsizetype indexAt(const QPoint& pos) const;
    // Cards on or near the screen that have been shown, and all cards held.
    qsizetype shownCardCount() const;
    qsizetype liveCardCount() const { return m_cards.size(); }
    // Lets the cards far from the window's area go (run after every scroll).
    void dropCardsFarFromView();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return m_mode == Mode::grid; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct GridMetrics {
        int columns;
        int cellWidth;
    };
    GridMetrics grid(int width) const;
    void setHovered(qsizetype index);
    void scheduleDrop();

    Mode m_mode;
    CardFactory m_factory;
    QList<Wallpaper*> m_wallpapers;
    QHash<Wallpaper*, WallpaperCard*> m_cards;
    QHash<Wallpaper*, bool> m_shown;
    qsizetype m_hovered = -1;
    bool m_dropScheduled = false;
};
