#pragma once
#include "UI/Home/WallpaperCardModel.h"

#include <QObject>
#include <QRect>
#include <functional>

class QPainter;
class QWidget;

// One library card as its row or grid draws it: a 280 x 160 thumbnail over the title and the
// category, grown to 102 % and darkened while hovered, an edit button on hover, and the context
// menu "Rename", "Show in File Manager", "Delete". The collection that hosts it places it, forwards the
// pointer and asks it to paint; the card tells the collection when it needs a repaint.
class WallpaperCard : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onTap;
        std::function<void()> onDelete;
        std::function<void(const QString&)> onRename;
        std::function<void()> onEdit;
    };
    WallpaperCard(Wallpaper* wallpaper, Actions actions, QObject* parent = nullptr);

    static constexpr int kWidth = 280;
    static constexpr int kThumbHeight = 160;
    static int height();

    WallpaperCardModel* model() const { return m_model; }
    Wallpaper* wallpaper() const { return m_model->wallpaper(); }
    const Actions& actions() const { return m_actions; }

    bool isHovering() const { return m_hovering; }
    void setHovering(bool hovering);
    // The edit button's place inside the card (top right, 8 from the corner).
    static QRect editButtonRect();

    void paint(QPainter& painter, const QRect& rect) const;
    // A click at `pos` (card coordinates): the edit button or the card.
    void click(const QPoint& pos);
    // The context menu at a global position; runs its choice.
    void showContextMenu(QWidget* parent, const QPoint& globalPos);
    // The rename alert; runs the rename when accepted.
    void showRenameAlert(QWidget* parent);
    // The rename alert's "Rename" button with the typed name.
    void commitRename(const QString& newName);

Q_SIGNALS:
    void needsRepaint();

private:
    WallpaperCardModel* m_model;
    Actions m_actions;
    bool m_hovering = false;
    // 0 at rest, 1 fully hovered: growth, shade and the edit button follow it.
    double m_hoverAmount = 0;
    class QVariantAnimation* m_hoverAnimation = nullptr;
};
