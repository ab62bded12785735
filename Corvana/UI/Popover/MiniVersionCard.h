#pragma once
#include <QAbstractButton>
#include <functional>

class QVariantAnimation;
class WallpaperVersion;

// One saved version in a row's strip: a small thumbnail and the version's name; the version in
// use is marked with a green dot, a brighter fill and an outline.
class MiniVersionCard : public QAbstractButton {
    Q_OBJECT
public:
    MiniVersionCard(WallpaperVersion& version, bool isCurrent, std::function<void()> onTap, QWidget* parent = nullptr);

    // The notes as stored when they hold more than white space, else the creation day
    // ("Mar 5" in the user's language).
    static QString displayName(const WallpaperVersion& version);

    WallpaperVersion& version() const { return m_version; }
    bool isCurrent() const { return m_isCurrent; }
    bool hovered() const { return m_hovered; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void setHovered(bool hovered);

    WallpaperVersion& m_version;
    bool m_isCurrent;
    std::function<void()> m_onTap;
    bool m_hovered = false;
    double m_hoverAmount = 0; // 0 to 1, eased over 0.1 s
    QVariantAnimation* m_hoverAnimation;
};
