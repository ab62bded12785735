#pragma once
#include <QAbstractButton>
#include <QImage>

class WallpaperVersion;

// One version in the strip: its thumbnail (decoded once, when the card is made) and its notes or
// creation date and time on up to two lines (a longer name is elided and shown whole as the
// card's tooltip); the active one is framed and checked.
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
    // The caption takes up to two lines, so a date and time shows whole.
    QSize sizeHint() const override { return cardSize(); }
    static QSize cardSize();

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QImage m_thumbnail;
    QString m_caption; // the version's label
    QString m_shown;   // as the card draws it (date and time on two lines)
    bool m_active;
    bool m_hovered = false;
};
