/*
 * Draws one wallpaper row, with an optional strip of version cards below it, and turns clicks into
 * the closures given at construction. The row occupies the top kRowHeight pixels, which the
 * layout's top margin keeps free, and is painted by hand; the strip is a child widget in that
 * layout. rebuild creates the chevron once and recreates the strip from the wallpaper's versions
 * whenever the version list or the current version changes. resizeEvent and paintEvent subtract
 * the same dot and chevron widths from the right edge, so the chevron and the title's right limit
 * stay aligned.
 */
#include "UI/Popover/WallpaperRowItem.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"
#include "UI/Popover/CircleSymbolButton.h"
#include "UI/Popover/MiniVersionCard.h"
#include "UI/Popover/PopoverPictures.h"
#include "UI/Popover/PopoverStyle.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// 38 pixels: the 26-pixel thumbnail with 6 pixels above and below.
constexpr int kRowHeight = 26 + 2 * 6;
constexpr int kHorizontalPadding = 8;
constexpr int kThumbWidth = 40;
constexpr int kThumbHeight = 26;
constexpr int kSpacing = 8;
constexpr int kChevron = 16;
constexpr int kDot = 6;

}

WallpaperRowItem::WallpaperRowItem(Wallpaper& wallpaper, bool isSelected, bool isVersionsExpanded,
                                   std::function<void()> onTap, std::function<void()> onToggleVersions,
                                   std::function<void(WallpaperVersion&)> onSelectVersion, QWidget* parent)
    : QWidget(parent)
    , m_wallpaper(wallpaper)
    , m_isSelected(isSelected)
    , m_isVersionsExpanded(isVersionsExpanded)
    , m_onTap(std::move(onTap))
    , m_onToggleVersions(std::move(onToggleVersions))
    , m_onSelectVersion(std::move(onSelectVersion))
{
    setMouseTracking(true);
    setMinimumHeight(kRowHeight);
    auto* layout = new QVBoxLayout(this);
    // The top margin leaves the hand-painted row area free, so the strip that rebuild adds lands
    // below it.
    layout->setContentsMargins(0, kRowHeight, 0, 0);
    layout->setSpacing(0);
    rebuild();
    // The row follows the record: title, media, versions and the version in use.
    connect(&m_wallpaper, &PersistentModel::changed, this, [this](const QString& field) {
        // Only these two fields change the chevron and the cards, so only they rebuild; any other
        // field, such as the title, only repaints. The thumbnail is reloaded only through
        // loadThumb, which showEvent calls.
        if (field == QLatin1String("versions") || field == QLatin1String("currentVersionId"))
            rebuild();
        update();
    });
}

QString WallpaperRowItem::versionBadge(const Wallpaper& wallpaper)
{
    const qsizetype count = wallpaper.versions().size();
    // Example: three versions give "3v"; none give an empty string, which paintEvent takes as no
    // badge.
    return count > 0 ? QString::number(count) + QLatin1Char('v') : QString();
}

QList<WallpaperVersion*> WallpaperRowItem::sortedVersions(const Wallpaper& wallpaper)
{
    QList<WallpaperVersion*> versions = wallpaper.versions();
    // Descending by createdAt; the stable sort keeps versions with equal timestamps in the order
    // versions() returns them.
    std::stable_sort(versions.begin(), versions.end(), [](const WallpaperVersion* a, const WallpaperVersion* b) {
        return a->createdAt() > b->createdAt();
    });
    return versions;
}

void WallpaperRowItem::setSelected(bool selected)
{
    if (selected == m_isSelected)
        return;
    m_isSelected = selected;
    // Whether the dot is shown moves the chevron 14 pixels, so it is placed again; resizeEvent
    // ignores its argument.
    resizeEvent(nullptr);
    update();
}

void WallpaperRowItem::setVersionsExpanded(bool expanded, bool animated)
{
    if (expanded == m_isVersionsExpanded)
        return;
    m_isVersionsExpanded = expanded;
    // The symbol is updated here because rebuild sets it only when it first creates the chevron.
    if (m_chevron)
        m_chevron->setSymbol(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    if (!m_strip)
        return;
    if (!animated) {
        m_strip->setVisible(expanded);
        return;
    }
    // The strip fades in and out.
    auto* effect = new QGraphicsOpacityEffect(m_strip);
    m_strip->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", m_strip);
    fade->setDuration(200);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(expanded ? 0.0 : 1.0);
    fade->setEndValue(expanded ? 1.0 : 0.0);
    QWidget* strip = m_strip;
    // Expanding shows the strip before it fades in; collapsing leaves it visible until the fade
    // ends.
    if (expanded)
        strip->setVisible(true);
    // When the fade ends the effect is dropped and visibility follows the current
    // m_isVersionsExpanded, so a toggle made during the fade wins. A strip that rebuild has
    // replaced in the meantime keeps its visibility as it is.
    connect(fade, &QPropertyAnimation::finished, strip, [this, strip] {
        strip->setGraphicsEffect(nullptr);
        if (strip == m_strip)
            strip->setVisible(m_isVersionsExpanded);
    });
    // The animation deletes itself when it stops, and it is also deleted along with the strip it
    // is parented to.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void WallpaperRowItem::rebuild()
{
    const QList<WallpaperVersion*> versions = sortedVersions(m_wallpaper);
    // Without versions there is no chevron. Otherwise an existing chevron is kept, and only a
    // missing one is created, with the symbol for the current expansion.
    if (versions.isEmpty()) {
        delete m_chevron;
        m_chevron = nullptr;
    } else if (!m_chevron) {
        m_chevron = new CircleSymbolButton({m_isVersionsExpanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                                            7, kChevron, AppTheme::white(0.35), AppTheme::white(0.08)},
                                           this);
        connect(m_chevron, &QAbstractButton::clicked, this, [this] {
            if (m_onToggleVersions)
                m_onToggleVersions();
        });
        m_chevron->show();
    }

    // The strip and its cards are always rebuilt from scratch, so each card shows the current
    // version list and the current version.
    delete m_strip;
    m_strip = nullptr;
    m_cards = nullptr;
    if (!versions.isEmpty()) {
        // Inset 4 left and right and 4 at the bottom; the cards padded 8 and 6 inside.
        m_strip = new QWidget(this);
        auto* outer = new QVBoxLayout(m_strip);
        outer->setContentsMargins(4, 0, 4, 4);
        auto* card = new PopoverStyle::RoundedPanel(5, AppTheme::white(0.04), m_strip);
        outer->addWidget(card);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(0, 0, 0, 0);
        auto* scroll = new QScrollArea(card);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
        auto* content = new QWidget;
        m_cards = new QHBoxLayout(content);
        m_cards->setContentsMargins(8, 6, 8, 6);
        m_cards->setSpacing(5);
        const std::optional<QUuid> current = m_wallpaper.currentVersionId();
        for (WallpaperVersion* version : versions) {
            // A card is marked current only when the wallpaper has a current id equal to this
            // version's id. The closure holds the version pointer for as long as the card lives.
            auto* mini = new MiniVersionCard(*version, current && *current == version->id(), [this, version] {
                if (m_onSelectVersion)
                    m_onSelectVersion(*version);
            });
            m_cards->addWidget(mini, 0, Qt::AlignVCenter);
        }
        m_cards->addStretch(1);
        scroll->setWidget(content);
        // Fixing the scroll area at the content's preferred height makes the strip exactly one row
        // of cards tall.
        scroll->setFixedHeight(content->sizeHint().height());
        cardLayout->addWidget(scroll);
        static_cast<QVBoxLayout*>(layout())->addWidget(m_strip);
        m_strip->setVisible(m_isVersionsExpanded);
    }
    // Places a chevron that has just been created.
    resizeEvent(nullptr);
    update();
}

QList<MiniVersionCard*> WallpaperRowItem::versionCards() const
{
    // While collapsed the list is empty, even though the hidden cards still exist.
    if (!m_strip || !m_isVersionsExpanded)
        return {};
    return m_strip->findChildren<MiniVersionCard*>();
}

QRect WallpaperRowItem::rowRect() const { return QRect(0, 0, width(), kRowHeight); }

void WallpaperRowItem::resizeEvent(QResizeEvent*)
{
    if (!m_chevron)
        return;
    int right = width() - kHorizontalPadding;
    if (m_isSelected)
        right -= kDot + kSpacing;
    // Example: at width 260 and unselected, x = 252 - 16 = 236 and y = (38 - 16) / 2 = 11; when
    // selected, x moves to 222.
    m_chevron->move(right - kChevron, (kRowHeight - kChevron) / 2);
}

void WallpaperRowItem::showEvent(QShowEvent*) { loadThumb(); }

void WallpaperRowItem::loadThumb()
{
    if (std::optional<QImage> image = PopoverPictures::wallpaperPicture(m_wallpaper)) {
        // The image is scaled to cover twice the 40 x 26 drawing size, and paintEvent crops the
        // excess. When no picture is found, the earlier thumbnail stays.
        m_thumb = image->scaled(kThumbWidth * 2, kThumbHeight * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        update();
    }
}

void WallpaperRowItem::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    update();
}

// Hover counts only over the row area, not over the strip below it.
void WallpaperRowItem::enterEvent(QEnterEvent* event) { setHovered(rowRect().contains(event->position().toPoint())); }
void WallpaperRowItem::leaveEvent(QEvent*) { setHovered(false); }
void WallpaperRowItem::mouseMoveEvent(QMouseEvent* event) { setHovered(rowRect().contains(event->position().toPoint())); }

void WallpaperRowItem::mousePressEvent(QMouseEvent* event)
{
    // A tap needs a left-button press and a release that are both inside the row area, so pressing
    // on the strip never taps.
    m_pressed = event->button() == Qt::LeftButton && rowRect().contains(event->position().toPoint());
}

void WallpaperRowItem::mouseReleaseEvent(QMouseEvent* event)
{
    const bool tapped = m_pressed && rowRect().contains(event->position().toPoint());
    m_pressed = false;
    if (tapped && m_onTap)
        m_onTap();
}

void WallpaperRowItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF row(rowRect());
    // Selection outranks hover. An unselected row that isn't hovered paints nothing, because
    // fillRoundedRect skips transparent colours.
    const QColor fill = m_isSelected ? AppTheme::white(0.10) : m_hovered ? AppTheme::white(0.05) : QColor(Qt::transparent);
    PopoverStyle::fillRoundedRect(p, row, 6, fill);

    // Thumbnail, cropped to fill.
    const QRectF thumb(kHorizontalPadding, (kRowHeight - kThumbHeight) / 2.0, kThumbWidth, kThumbHeight);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 4, 4);
    p.save();
    p.setClipPath(clip);
    if (m_thumb) {
        // The image is scaled to cover the thumb rect and centred on it, and the clip crops the
        // rest. Example: an 80 x 40 image scales by max(40/80, 26/40) = 0.65 to 52 x 26, so 6
        // pixels are cut from each side.
        const QSizeF fitted = QSizeF(m_thumb->size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(thumb.center().x() - fitted.width() / 2, thumb.center().y() - fitted.height() / 2,
                           fitted.width(), fitted.height()),
                    *m_thumb);
    } else {
        p.fillRect(thumb, AppTheme::white(0.05));
    }
    p.restore();

    // Title over the badges.
    double right = width() - kHorizontalPadding;
    // The right edge shrinks by the dot (14) and then the chevron (24), matching resizeEvent.
    // Example: at width 260, selected and with a chevron, the edge goes 252, 238, 214; the text
    // starts at 8 + 40 + 8 = 56, which leaves 158 pixels.
    if (m_isSelected) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::green());
        p.drawEllipse(QRectF(right - kDot, (kRowHeight - kDot) / 2.0, kDot, kDot));
        right -= kDot + kSpacing;
    }
    if (m_chevron)
        right -= kChevron + kSpacing;
    const double textLeft = thumb.right() + kSpacing;
    const double textWidth = std::max(0.0, right - textLeft);
    const QFont titleFont = PopoverStyle::font(11, QFont::Medium);
    const QFont videoFont = PopoverStyle::font(8);
    const QFont badgeFont = PopoverStyle::font(7, QFont::Medium, true);
    const QFontMetricsF titleMetrics(titleFont);
    const QString badge = versionBadge(m_wallpaper);
    const bool video = PopoverPictures::isVideo(m_wallpaper);
    // The badge line exists only when there is a "Video" label or a version badge. Its height is
    // the taller of the video text and the badge capsule, which is 2 pixels taller than its font.
    const double badgeLineHeight = (video || !badge.isEmpty())
        ? std::max(QFontMetricsF(videoFont).height(), QFontMetricsF(badgeFont).height() + 2)
        : 0;
    const double blockHeight = titleMetrics.height() + (badgeLineHeight > 0 ? 1 + badgeLineHeight : 0);
    // Centres the title in the 38-pixel row, together with a 1-pixel gap and the badge line when
    // there is one.
    double y = (kRowHeight - blockHeight) / 2.0;
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(QRectF(textLeft, y, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(m_wallpaper.title(), Qt::ElideRight, textWidth));
    if (badgeLineHeight > 0) {
        y += titleMetrics.height() + 1;
        double x = textLeft;
        if (video) {
            p.setFont(videoFont);
            p.setPen(AppTheme::white(0.4));
            const double w = QFontMetricsF(videoFont).horizontalAdvance(QStringLiteral("Video"));
            p.drawText(QRectF(x, y, w + 1, badgeLineHeight), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Video"));
            // The version badge follows the video label after a 4-pixel gap; without the label it
            // starts at textLeft.
            x += w + 4;
        }
        if (!badge.isEmpty()) {
            const QFontMetricsF m(badgeFont);
            // The capsule is centred in the badge line, 6 pixels wider than the badge text, and
            // has fully rounded ends.
            const QRectF capsule(x, y + (badgeLineHeight - (m.height() + 2)) / 2.0, m.horizontalAdvance(badge) + 6, m.height() + 2);
            p.setPen(Qt::NoPen);
            p.setBrush(AppTheme::white(0.08));
            p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            p.setFont(badgeFont);
            p.setPen(AppTheme::white(0.35));
            p.drawText(capsule, Qt::AlignCenter, badge);
        }
    }
}
