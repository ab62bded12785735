/*
 * Builds a fixed-width, dark, rounded sheet with a header holding a title and a circular close
 * button, followed by two self-painted choice buttons for video and still-image import. Each
 * button's clicked signal calls the matching std::function given to the constructor, and an empty
 * function is skipped. The width is at least 460 but grows to fit the wider choice's text in the
 * app font. The height is fixed to the layout's size hint once all children exist. The 16-56-16
 * tile geometry of ChoiceButton is written both in minimumSizeHint and in paintEvent, so the two
 * must change together.
 */
#include "UI/Home/AddWallpaperMenuSheet.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Components/HomeButton.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// One choice: an icon tile, a title with a subtitle and a chevron on a rounded panel.
class ChoiceButton : public QAbstractButton {
public:
    ChoiceButton(QString title, QString subtitle, QString symbol, QColor colour, QWidget* parent)
        : QAbstractButton(parent)
        , m_title(std::move(title))
        , m_subtitle(std::move(subtitle))
        , m_symbol(std::move(symbol))
        , m_colour(colour)
    {
        setText(m_title);
        setCursor(Qt::PointingHandCursor);
        // 88 = 16 top padding + 56 icon tile + 16 bottom padding.
        setFixedHeight(16 + 56 + 16);
    }
    // Wide enough for the whole title and subtitle in this system's fonts.
    QSize minimumSizeHint() const override
    {
        // These are the same fonts paintEvent uses, so the measured width matches the drawn text.
        const QFontMetrics tm(AppTheme::font(16, QFont::DemiBold)), sm(AppTheme::font(13));
        const int text = std::max(tm.horizontalAdvance(m_title), sm.horizontalAdvance(m_subtitle));
        // 40 leaves room for the 14-wide chevron at 16 from the right edge plus a gap. For
        // example, a 200-wide subtitle gives 88 + 200 + 40 = 328.
        return QSize(16 + 56 + 16 + text + 40, height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath panel;
        panel.addRoundedRect(QRectF(rect()), 16, 16);
        // The panel brightens from 8 % to 12 % white while the button is held down.
        p.fillPath(panel, AppTheme::white(isDown() ? 0.12 : 0.08));
        const QRectF tile(16, 16, 56, 56);
        QPainterPath tilePath;
        tilePath.addRoundedRect(tile, 14, 14);
        QColor fill = m_colour;
        // The tile is the accent colour at 20 % alpha, and the icon drawn on it uses the full
        // colour.
        fill.setAlphaF(0.2);
        p.fillPath(tilePath, fill);
        // This is a 26×26 icon centred in the tile: the centre (44,44) minus 13 gives the top-left
        // (31,31).
        SymbolIcon::paint(p, m_symbol, QRectF(tile.center() - QPointF(13, 13), QSizeF(26, 26)), m_colour);
        const int x = 16 + 56 + 16;
        const QFont titleFont = AppTheme::font(16, QFont::DemiBold);
        const QFont subtitleFont = AppTheme::font(13);
        const QFontMetrics tm(titleFont), sm(subtitleFont);
        // This centres the title, a 4-pixel gap and the subtitle as one block. With height 88, a
        // title line of 20 and a subtitle line of 16, top = (88 − 40) / 2 = 24.
        const int top = (height() - (tm.height() + 4 + sm.height())) / 2;
        // Texts that do not fit end with an ellipsis instead of being cut.
        const int textWidth = width() - x - 40;
        p.setFont(titleFont);
        p.setPen(Qt::white);
        p.drawText(QRect(x, top, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   tm.elidedText(m_title, Qt::ElideRight, textWidth));
        p.setFont(subtitleFont);
        p.setPen(AppTheme::white(0.6));
        p.drawText(QRect(x, top + tm.height() + 4, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   sm.elidedText(m_subtitle, Qt::ElideRight, textWidth));
        // The chevron is 14×14, 16 from the right edge and vertically centred.
        SymbolIcon::paint(p, QStringLiteral("chevron.right"), QRectF(width() - 16 - 14, height() / 2.0 - 7, 14, 14),
                          AppTheme::white(0.4));
    }

private:
    QString m_title, m_subtitle, m_symbol;
    QColor m_colour;
};
}

AddWallpaperMenuSheet::AddWallpaperMenuSheet(std::function<void()> onImportVideo, std::function<void()> onImportImage,
                                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AddWallpaperMenuSheet"));
    // This is only a starting width; it is recomputed from the choices' size hints once they
    // exist.
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(28, 28, 28, 20);
    auto* title = new QLabel(QStringLiteral("Add Wallpaper"), this);
    title->setFont(AppTheme::font(22, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    header->addWidget(title);
    header->addStretch(1);
    HomeButton::Look close;
    close.symbol = QStringLiteral("xmark.circle.fill");
    close.symbolSize = 24;
    close.content = AppTheme::white(0.6);
    close.paddingH = 0;
    close.paddingV = 0;
    close.shape = HomeButton::Shape::circle;
    // The button has no text, only its symbol, so the accessible name gives assistive tools a
    // label.
    auto* closeButton = new HomeButton(QString(), close, this);
    closeButton->setAccessibleName(QStringLiteral("Close"));
    m_close = closeButton;
    header->addWidget(closeButton);
    column->addLayout(header);

    auto* choices = new QVBoxLayout;
    choices->setContentsMargins(28, 0, 28, 28);
    choices->setSpacing(14);
    m_video = new ChoiceButton(QStringLiteral("Import Video Wallpaper"), QStringLiteral("MP4, MOV, or other video files"),
                               QStringLiteral("video.fill"), QColor(0xBF, 0x5A, 0xF2), this);
    m_image = new ChoiceButton(QStringLiteral("Import Static Wallpaper"),
                               QStringLiteral("PNG, JPG, HEIC, or other image files"), QStringLiteral("photo.fill"),
                               QColor(0x0A, 0x84, 0xFF), this);
    choices->addWidget(m_video);
    choices->addWidget(m_image);
    column->addLayout(choices);
    // Each side of the choices column adds 28 of margin. A button needing 328 gives 384, which is
    // under 460, so the sheet stays 460 wide.
    setFixedWidth(std::max({460, 28 + m_video->minimumSizeHint().width() + 28, 28 + m_image->minimumSizeHint().width() + 28}));

    // The callbacks are captured by value, so the sheet does not depend on the caller's copies
    // afterwards.
    connect(m_video, &QAbstractButton::clicked, this, [onImportVideo] {
        if (onImportVideo)
            onImportVideo();
    });
    connect(m_image, &QAbstractButton::clicked, this, [onImportImage] {
        if (onImportImage)
            onImportImage();
    });
    connect(m_close, &QAbstractButton::clicked, this, [dismiss] {
        if (dismiss)
            dismiss();
    });
    // adjustSize lays out the children first, so sizeHint reflects both rows when the height is
    // fixed.
    adjustSize();
    setFixedHeight(sizeHint().height());
}

void AddWallpaperMenuSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 20, 20);
    // Only the rounded 20-radius background is painted here; the children paint themselves on top.
    p.fillPath(path, QColor::fromRgbF(0.12, 0.12, 0.12));
}
