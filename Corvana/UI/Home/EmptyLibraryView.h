#pragma once
#include <QWidget>
#include <functional>

class HomeButton;
class QVariantAnimation;

// Stands in for the hero when the library holds nothing: an illustration, "Your Library is
// Empty", a line of help, "Add Wallpaper" (the Home tab's add action) and "Browse Discover"
// (posts "navigateToDiscover").
class EmptyLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyLibraryView(std::function<void()> onAddWallpaper, QWidget* parent = nullptr);

    bool isHovering() const { return m_isHovering; }
    HomeButton* addButton() const { return m_add; }
    HomeButton* browseButton() const { return m_browse; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void setHovering(bool hovering);

    std::function<void()> m_onAddWallpaper;
    bool m_isHovering = false;
    HomeButton* m_add;
    HomeButton* m_browse;
    QVariantAnimation* m_hoverAnimation;
    QWidget* m_illustration;
};
