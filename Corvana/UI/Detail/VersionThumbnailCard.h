#pragma once
#include <QAbstractButton>
#include <QImage>

class WallpaperVersion;

// One version in the strip: its thumbnail (decoded once, when the card is made) and its notes or
// creation date; the active one is framed and checked.
class VersionThumbnailCard : public QAbstractButton {
    Q_OBJECT
public:
    VersionThumbnailCard(WallpaperVersion* version, bool isActive, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return m_active; }
    QString displayName() const { return m_caption; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }
    static QString displayName(const WallpaperVersion& version);
    // Thumbnails decoded by all cards since the program started.
    static int decodedThumbnails();
    QSize sizeHint() const override { return {88, 70}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QImage m_thumbnail;
    QString m_caption;
    bool m_active;
    bool m_hovered = false;
};
