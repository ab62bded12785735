/*
 * Builds one grid card from a wallpaper item and routes its interactions to the Actions callbacks
 * it was given. The hover preview asks for preview, the flag for report, the import button for
 * import, and a left click released on the title or tag row for toggleSelection. Selection is only
 * a painted state: setSelected repaints the rounded background with an accent fill and border.
 * resizeEvent re-elides the title to its current width and re-masks the preview's corners.
 */
#include "MarketplaceGridCard.h"

#include "HoverBridge.h"
#include "MarketImportButton.h"
#include "MarketplaceBrowserModel.h"
#include "UI/Components/Chip.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

QUrl MarketplaceGridCard::posterURL(const MarketplaceModels::Wallpaper& item)
{
    return item.posterURL && !item.posterURL->isEmpty() ? *item.posterURL : item.previewURL;
}

std::optional<QUrl> MarketplaceGridCard::videoURL(const MarketplaceModels::Wallpaper& item)
{
    // Order of preference: a non-empty video preview address, then previewURL, then assetURL when
    // isVideoURL accepts it; if none applies, nullopt leaves the preview without video.
    if (item.videoPreviewURL && !item.videoPreviewURL->isEmpty())
        return item.videoPreviewURL;
    if (MarketplaceBrowserModel::isVideoURL(item.previewURL))
        return item.previewURL;
    if (MarketplaceBrowserModel::isVideoURL(item.assetURL))
        return item.assetURL;
    return std::nullopt;
}

QStringList MarketplaceGridCard::chipTags(const QStringList& tags)
{
    QStringList out;
    // The size check stops at three, and empty tags are skipped rather than counted, so {"", "a",
    // "b", "c", "d"} gives a, b, c.
    for (const QString& tag : tags)
        if (!tag.isEmpty() && out.size() < 3)
            out.append(tag);
    return out;
}

MarketplaceGridCard::MarketplaceGridCard(const MarketplaceModels::Wallpaper& item, bool isSelected, bool isImported,
                                         Actions actions, QWidget* parent)
    : QWidget(parent), m_item(item), m_selected(isSelected), m_actions(std::move(actions))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    // An empty gif address is treated the same as none.
    const std::optional<QUrl> gif = item.gifPreviewURL && !item.gifPreviewURL->isEmpty() ? item.gifPreviewURL : std::nullopt;
    m_preview = new HoverBridge(posterURL(item), videoURL(item), gif, item.htmlOverlay, this);
    m_preview->setFixedHeight(120);
    connect(m_preview, &HoverBridge::previewRequested, this, [this] {
        // Each Actions member may be an empty std::function, so it is checked before being called.
        if (m_actions.preview)
            m_actions.preview();
    });
    column->addWidget(m_preview);

    m_title = AppTheme::label(QString(), AppTheme::font(13, QFont::Medium), Qt::white, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setCursor(Qt::PointingHandCursor);
    // The filter lets a click on the title or tag row toggle selection; see eventFilter.
    m_title->installEventFilter(this);
    m_title->setMinimumWidth(10);
    column->addWidget(m_title);

    m_tagRow = new ChipRow(chipTags(item.tags), 6, this);
    m_tagRow->setCursor(Qt::PointingHandCursor);
    m_tagRow->installEventFilter(this);
    column->addWidget(m_tagRow);

    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(8);
    actionsRow->addStretch(1);
    auto* flag = new QToolButton(this);
    flag->setIcon(SymbolIcon::icon(QStringLiteral("flag"), QColor(0xFF, 0x45, 0x3A)));
    flag->setAutoRaise(true);
    flag->setToolTip(QStringLiteral("Report"));
    flag->setAccessibleName(QStringLiteral("Report"));
    flag->setCursor(Qt::PointingHandCursor);
    m_flag = flag;
    connect(flag, &QToolButton::clicked, this, [this] {
        if (m_actions.report)
            m_actions.report();
    });
    actionsRow->addWidget(flag);
    // Reads m_actions, because the actions parameter was moved into it above.
    m_import = new MarketImportButton(item, isImported, m_actions.import, this);
    actionsRow->addWidget(m_import);
    column->addLayout(actionsRow);
    setMinimumWidth(280);
}

void MarketplaceGridCard::setSelected(bool selected)
{
    // An unchanged state causes no repaint.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void MarketplaceGridCard::setImported(bool imported) { m_import->setImported(imported); }

bool MarketplaceGridCard::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_title || watched == m_tagRow) && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (m_actions.toggleSelection)
            m_actions.toggleSelection();
        // The release is consumed even when no toggleSelection callback is set.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MarketplaceGridCard::resizeEvent(QResizeEvent*)
{
    // The title is re-elided from the full m_item.title on each resize, so widening the card
    // brings back characters cut off earlier.
    m_title->setText(m_title->fontMetrics().elidedText(m_item.title, Qt::ElideRight, m_title->width()));
    // The preview's corners are rounded to 8.
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(m_preview->size())), 8, 8);
    // The mask is a polygon of the rounded rect at the current size, so it has to be rebuilt
    // whenever the size changes.
    m_preview->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void MarketplaceGridCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 keeps the 2-pixel border, which is centred on the path, from being clipped at
    // the widget edges.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    // When selected, the fill is the accent at 0.12 alpha with an accent border; otherwise it is
    // the theme black at 0.06 with no pen.
    QColor fill = m_selected ? AppTheme::accent() : AppTheme::black(0.06);
    if (m_selected)
        fill.setAlphaF(0.12);
    p.setPen(m_selected ? QPen(AppTheme::accent(), 2) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, 12, 12);
}
