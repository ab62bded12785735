/*
 * Draws one result card and lays out its parts by hand: the asynchronously loaded picture over the
 * top 16:9 of the width, an optional resolution badge at the picture's bottom left, an optional
 * title row of fixed height under it, and a transparent overlay on top that paints the selection
 * outline and check mark. The picture, badge, title and overlay let mouse events through, so
 * clicks reach the card, and a left-button release inside it calls onToggle. The height follows
 * the width through heightForWidth, which the grid uses to size rows.
 */
#include "WallpaperGridItem.h"

#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Marketplace/GridBadge.h"
#include "UI/Marketplace/LoggedAsyncImage.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Gray at 20 % with a spinner in the middle: the picture until it is there.
class PicturePlaceholder : public QWidget {
public:
    explicit PicturePlaceholder(QWidget* parent) : QWidget(parent), m_spinner(new SmallSpinner(this)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The gray covers the whole rectangle with no pen or rounding; the spinner is kept centred
        // by resizeEvent.
        p.fillRect(rect(), QColor(128, 128, 128, 51));
    }
    void resizeEvent(QResizeEvent*) override
    {
        m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    }

private:
    SmallSpinner* m_spinner;
};

constexpr int titleHeight = 40;

// Drawn over the card: the accent outline and the check mark while selected.
class SelectionOverlay : public QWidget {
public:
    SelectionOverlay(const WallpaperGridItem* item, QWidget* parent) : QWidget(parent), m_item(item)
    {
        // The overlay covers the whole card, so it must pass mouse events through or clicks would
        // never reach the card's release handler.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The card's state is read at paint time, so setSelected only has to call update() on the
        // overlay after changing it.
        if (!m_item->isSelected())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::accent(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        // A 22-pixel mark 8 pixels in from the top-right corner; a white disc 1 pixel smaller is
        // drawn first, behind the accent symbol.
        const QRectF mark(width() - 8 - 22, 8, 22, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(mark.adjusted(1, 1, -1, -1));
        SymbolIcon::paint(p, QStringLiteral("checkmark.circle.fill"), mark, AppTheme::accent());
    }

private:
    const WallpaperGridItem* m_item;
};
}

std::optional<QUrl> WallpaperGridItem::previewURL(const WallhavenService::ScrapedWallpaper& w)
{
    // Prefers the large preview, then the small one, then the full image URL; a result with only a
    // small preview uses that one.
    const QString text = w.previewLargeUrl ? *w.previewLargeUrl : w.previewSmallUrl ? *w.previewSmallUrl : w.imageUrl;
    const QUrl url(text, QUrl::StrictMode);
    // StrictMode rejects malformed text, and text without a scheme, such as a bare relative path,
    // is refused too, so the picture is given no URL.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

QString WallpaperGridItem::logPrefix(const QString& imageUrl)
{
    // The picture's log lines are tagged with the hash of the image URL, so lines from different
    // cards can be told apart.
    return QStringLiteral("MarketplaceGridItem[") + QString::number(qHash(imageUrl)) + QLatin1Char(']');
}

WallpaperGridItem::WallpaperGridItem(const WallhavenService::ScrapedWallpaper& wallpaper, bool isSelected,
                                     std::function<void()> onToggle, QWidget* parent)
    : QWidget(parent), m_wallpaper(wallpaper), m_selected(isSelected), m_onToggle(std::move(onToggle))
{
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height for width lets the grid ask heightForWidth for each column width instead of using one
    // fixed height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Laid out by hand (resizeEvent): the picture keeps 16:9 of the width, the title row under it.
    m_picture = new LoggedAsyncImage(previewURL(wallpaper), logPrefix(wallpaper.imageUrl),
                                      [](QWidget* parent) { return new PicturePlaceholder(parent); }, this);
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (wallpaper.resolution) {
        m_badge = new GridBadge(*wallpaper.resolution, QStringLiteral("rectangle.expand.vertical"), m_picture);
        m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (wallpaper.title && !wallpaper.title->isEmpty()) {
        auto* label = AppTheme::label(*wallpaper.title, AppTheme::font(10), RizodiTheme::textPrimary(), this, Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setContentsMargins(8, 6, 8, 6);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_titleRow = label;
    }
    m_check = new SelectionOverlay(this, this);
}

QSize WallpaperGridItem::sizeHint() const { return {320, heightForWidth(320)}; }

int WallpaperGridItem::heightForWidth(int width) const
{
    // A width of 320 gives 180 for the picture plus 40 for a title, 220 in all; without a title it
    // is 180.
    return width * 9 / 16 + (m_titleRow ? titleHeight : 0);
}

void WallpaperGridItem::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    m_check->update();
}

void WallpaperGridItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Acting on release, and only inside the card, means a press dragged off the card does not
    // toggle.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onToggle)
        m_onToggle();
}

void WallpaperGridItem::resizeEvent(QResizeEvent*)
{
    // The same 16:9 rule as heightForWidth, so the picture and title fill exactly the height the
    // layout gave.
    const int pictureHeight = width() * 9 / 16;
    m_picture->setGeometry(0, 0, width(), pictureHeight);
    if (m_titleRow)
        m_titleRow->setGeometry(0, pictureHeight, width(), titleHeight);
    if (m_badge)
        m_badge->move(8, m_picture->height() - 8 - m_badge->sizeHint().height());
    if (m_badge)
        m_badge->resize(m_badge->sizeHint());
    m_check->setGeometry(rect());
    // Raised after each resize so the outline and check mark stay drawn above the picture and
    // title.
    m_check->raise();
}

void WallpaperGridItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(RizodiTheme::surface());
    // The surface colour fills the rounded card behind the title row; the picture covers its top
    // part.
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}
