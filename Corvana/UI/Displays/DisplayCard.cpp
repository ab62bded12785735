/*
 * Paints one display as a clickable card, with a preview area on top and an info area below. The
 * preview shows the wallpaper's picture, or else a gradient with a display symbol; the info area
 * holds a symbol, the name, a size capsule and the assignment status. A DisplayCardModel supplies
 * all the data. Its changed signal drives modelChanged, which requests a new preview through
 * ImageLoader only when the preview URL differs, and its showingPickerChanged signal opens or
 * closes a DisplayWallpaperPicker. A click only sets the model's flag, and HoverState's progress
 * animates a slight growth, a deeper shadow and a "Change Wallpaper" overlay.
 */
#include "DisplayCard.h"

#include "Models/Wallpaper.h"
#include "UI/Components/ComponentPainting.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Displays/DisplayCardModel.h"
#include "UI/Displays/DisplayWallpaperPicker.h"
#include "UI/Displays/DisplaysStyle.h"
#include "UI/Displays/HoverState.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

using ComponentPainting::pixels;

namespace {
// Room around the card for its hover growth and shadow.
constexpr double kOuter = 10;
// Preview height before conversion; every use passes it through pixels().
constexpr double kPreviewHeight = 180;

// These fonts are shared by infoHeight and paintInfo, so the measured height and the painted rows
// agree.
QFont nameFont() { return AppTheme::font(16, QFont::DemiBold); }
QFont sizeFont() { return AppTheme::font(12, QFont::Medium); }
QFont statusFont() { return AppTheme::font(13); }
}

// The spinner starts hidden, and modelChanged at the end shows it if a preview load begins.
DisplayCard::DisplayCard(DisplayCardModel* model, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_spinner(new SmallSpinner(this)), m_hover(new HoverState(this, 200))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed, QSizePolicy::PushButton));
    setAccessibleName(model->display().name);
    m_spinner->hide();
    // The click only sets the model's flag; showPicker reacts to showingPickerChanged, so any
    // other caller of setShowingPicker opens the sheet the same way.
    connect(this, &QAbstractButton::clicked, model, [model] { model->setShowingPicker(true); });
    connect(m_model, &DisplayCardModel::changed, this, &DisplayCard::modelChanged);
    connect(m_model, &DisplayCardModel::showingPickerChanged, this, &DisplayCard::showPicker);
    modelChanged();
}

// The picker is deleted at once rather than later, and the model is disconnected before its flag
// is reset, so the showingPickerChanged emitted by setShowingPicker(false) never reaches this card
// while it is being destroyed.
DisplayCard::~DisplayCard()
{
    delete m_picker.data();
    if (m_model) {
        disconnect(m_model, nullptr, this, nullptr);
        m_model->setShowingPicker(false);
    }
}

DisplayWallpaperPicker* DisplayCard::picker() const { return m_picker.data(); }

// kOuter on every side leaves room for the hover scale and shadow; for example, a 380×300 widget
// gives a 360×280 card at (10,10).
QRectF DisplayCard::cardRect() const { return QRectF(rect()).adjusted(kOuter, kOuter, -kOuter, -kOuter); }

QRect DisplayCard::previewRect() const
{
    const QRectF card = cardRect();
    // toRect rounds the float rectangle; this integer size, times devicePixelRatioF, is what
    // modelChanged asks ImageLoader for.
    return QRectF(card.left(), card.top(), card.width(), pixels(kPreviewHeight)).toRect();
}

// Mirrors paintInfo: 16 of padding above and below, a name row at least 16 tall for the symbol, an
// 8 gap, then one status line, all through pixels().
int DisplayCard::infoHeight() const
{
    const int row = std::max(QFontMetrics(nameFont()).height(), int(pixels(16)));
    return int(2 * pixels(16) + row + pixels(8) + QFontMetrics(statusFont()).height());
}

// Width is ignored, because the height is fixed by the margins, the preview and the info area.
int DisplayCard::heightForWidth(int) const { return int(2 * kOuter + pixels(kPreviewHeight) + infoHeight()); }

// The preferred width is 360 through pixels() plus both margins; the size policy lets the card
// grow wider but never taller.
QSize DisplayCard::sizeHint() const
{
    const int width = int(pixels(360) + 2 * kOuter);
    return {width, heightForWidth(width)};
}

void DisplayCard::modelChanged()
{
    // A wallpaper renamed meanwhile shows its new title.
    if (Wallpaper* shown = m_model->assignedWallpaper())
        connect(shown, &PersistentModel::changed, this, qOverload<>(&QWidget::update), Qt::UniqueConnection);
    // A change that keeps the same preview URL only repaints; the image, loading flag and spinner
    // are reset only when the URL changes, including to or from nullopt.
    const std::optional<QUrl> url = m_model->previewURL();
    if (url != m_previewURL) {
        m_previewURL = url;
        m_image = QImage();
        // Loading is set only when there is a URL, so a card without a wallpaper shows the
        // gradient at once.
        m_loading = url.has_value();
        if (url) {
            const QUrl wanted = *url;
            // The request asks for the preview's size in device pixels; for example, a 360×180
            // preview at ratio 2 asks for 720×360.
            ImageLoader::load(wanted, previewRect().size() * devicePixelRatioF(), this, [this, wanted](QImage image) {
                // A picture that arrives after the card moved on to another wallpaper is dropped.
                if (m_previewURL != wanted)
                    return;
                m_image = std::move(image);
                m_loading = false;
                m_spinner->hide();
                update();
            }, &MarketplaceService::mayReachLocalNetwork);
        }
        m_spinner->setVisible(m_loading);
        // resizeEvent is called directly with nullptr only to recentre the spinner; it never reads
        // its argument.
        resizeEvent(nullptr);
    }
    update();
}

// Closing hides the sheet at once but deletes it later, because the close can be requested from
// inside the picker's own close callback.
void DisplayCard::showPicker(bool showing)
{
    if (!showing) {
        if (m_picker) {
            m_picker->hide();
            m_picker->deleteLater();
        }
        return;
    }
    // Only one sheet exists per card at a time.
    if (m_picker)
        return;
    const AdaptiveGridLayout::Columns columns{int(pixels(160)), int(pixels(200)), int(pixels(16))};
    DisplayCardModel* model = m_model.data();
    // The sheet is parented to the top-level window rather than the card, which is why the
    // destructor deletes it explicitly.
    m_picker = new DisplayWallpaperPicker(
        model->display().name, DisplayCardModel::libraryWallpapers(), model->assignedWallpaper(),
        [model](Wallpaper& chosen) { model->choose(chosen); }, [model] { model->setShowingPicker(false); }, columns,
        window());
    m_picker->open();
}

void DisplayCard::enterEvent(QEnterEvent* event)
{
    // HoverState supplies the hover state and progress that paintEvent and paintPreview read.
    m_hover->setHovering(true);
    QAbstractButton::enterEvent(event);
}

void DisplayCard::leaveEvent(QEvent* event)
{
    m_hover->setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void DisplayCard::resizeEvent(QResizeEvent*)
{
    // Keeps the spinner centred on the preview area whatever the widget's size.
    m_spinner->move(previewRect().center() - QPoint(m_spinner->width() / 2, m_spinner->height() / 2));
}

void DisplayCard::showEvent(QShowEvent* event)
{
    // Each time the card appears it reads the display's stored assignment again.
    if (m_model)
        m_model->loadAssignedWallpaper();
    QAbstractButton::showEvent(event);
}

// The image is scaled to cover the area and then centred, and the rounded clip crops the overflow;
// for example, 1920×1080 in 360×180 scales to 360×202.5, losing 11.25 at the top and bottom.
void DisplayCard::paintPreview(QPainter& p, const QRectF& area) const
{
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(area, pixels(12), pixels(12));
    // IntersectClip keeps the card's rounded clip from paintEvent in force as well.
    p.setClipPath(clip, Qt::IntersectClip);
    if (!m_image.isNull()) {
        const QSizeF size = QSizeF(m_image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size), m_image);
    } else {
        QLinearGradient gradient(area.topLeft(), area.bottomRight());
        gradient.setColorAt(0, DisplaysStyle::purple(0.3));
        gradient.setColorAt(1, DisplaysStyle::blue(0.2));
        p.fillRect(area, gradient);
        // The hover's symbol and label take the display symbol's place rather than lie over it.
        const double symbol = pixels(40);
        if (!m_hover->isHovering())
            SymbolIcon::paint(p, QStringLiteral("display"),
                              QRectF(area.center() - QPointF(symbol / 2, symbol / 2), QSizeF(symbol, symbol)), AppTheme::white(0.3));
    }
    if (m_hover->isHovering()) {
        p.fillRect(area, AppTheme::black(0.4));
        const QFont font = AppTheme::font(13, QFont::Medium);
        const double symbol = pixels(28);
        const double text = QFontMetrics(font).height();
        // Centres the symbol, an 8 gap and one text line vertically as a single block.
        const double top = area.center().y() - (symbol + pixels(8) + text) / 2;
        SymbolIcon::paint(p, QStringLiteral("photo.on.rectangle"),
                          QRectF(area.center().x() - symbol / 2, top, symbol, symbol), Qt::white);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(area.left(), top + symbol + pixels(8), area.width(), text), Qt::AlignCenter,
                   QStringLiteral("Change Wallpaper"));
    }
    p.restore();
}

// The capsule is placed first, against the right edge, so that the name rectangle can end 8 before
// it.
void DisplayCard::paintInfo(QPainter& p, const QRectF& area) const
{
    p.fillRect(area, AppTheme::white(0.05));
    const QRectF inner = area.adjusted(pixels(16), pixels(16), -pixels(16), -pixels(16));
    const double rowHeight = std::max<double>(QFontMetrics(nameFont()).height(), pixels(16));
    const QRectF row(inner.left(), inner.top(), inner.width(), rowHeight);

    // The size in a capsule on the right.
    const QString size = m_model->sizeText();
    const QFontMetricsF sizeMetrics(sizeFont());
    // The capsule is the text advance plus 8 on each side and the line height plus 4 above and
    // below, drawn as a pill with a radius of half its height.
    const QSizeF capsule(sizeMetrics.horizontalAdvance(size) + 2 * pixels(8), sizeMetrics.height() + 2 * pixels(4));
    const QRectF capsuleRect(row.right() - capsule.width(), row.center().y() - capsule.height() / 2, capsule.width(),
                             capsule.height());
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::white(0.1));
    p.drawRoundedRect(capsuleRect, capsule.height() / 2, capsule.height() / 2);
    p.setFont(sizeFont());
    p.setPen(AppTheme::white(0.4));
    p.drawText(capsuleRect, Qt::AlignCenter, size);

    // The symbol and the name on the left.
    const double symbol = pixels(16);
    SymbolIcon::paint(p, m_model->symbolName(), QRectF(row.left(), row.center().y() - symbol / 2, symbol, symbol),
                      AppTheme::white(0.6));
    const double nameLeft = row.left() + symbol + pixels(8);
    // The name is elided to whatever width remains, so a long name ends in an ellipsis instead of
    // running under the capsule.
    const QRectF nameRect(nameLeft, row.top(), capsuleRect.left() - pixels(8) - nameLeft, row.height());
    p.setFont(nameFont());
    p.setPen(Qt::white);
    p.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(nameFont()).elidedText(m_model->display().name, Qt::ElideRight, int(nameRect.width())));

    // What the display shows.
    const QRectF status(inner.left(), row.bottom() + pixels(8), inner.width(), QFontMetrics(statusFont()).height());
    p.setFont(statusFont());
    if (Wallpaper* wallpaper = m_model->assignedWallpaper()) {
        const double dot = pixels(6);
        p.setPen(Qt::NoPen);
        // The dot is purple in video mode and green otherwise; the title is elided in the width
        // after the dot and a 6 gap.
        p.setBrush(m_model->isVideoMode() ? DisplaysStyle::purple(1) : AppTheme::green());
        p.drawEllipse(QRectF(status.left(), status.center().y() - dot / 2, dot, dot));
        const QRectF title = status.adjusted(dot + pixels(6), 0, 0, 0);
        p.setPen(AppTheme::white(0.6));
        p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(statusFont()).elidedText(wallpaper->title(), Qt::ElideRight, int(title.width())));
    } else {
        p.setPen(AppTheme::white(0.4));
        p.drawText(status, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("No wallpaper assigned"));
    }
}

void DisplayCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = cardRect();
    const double radius = pixels(16);

    const double hover = m_hover->progress();
    // Scales about the card's centre by up to 2%; a 360-wide card grows to 367.2 at full hover,
    // 3.6 per side, inside the 10 of kOuter.
    const double scale = 1.0 + 0.02 * hover;
    p.translate(card.center());
    p.scale(scale, scale);
    p.translate(-card.center());

    // As hover goes from 0 to 1, the shadow colour's alpha rises from 0.1 to 0.3, the size
    // argument from 10 to 20, and the downward offset from 5 to 10.
    ComponentPainting::drawShadow(p, card, radius, AppTheme::black(0.1 + 0.2 * hover), pixels(10 + 10 * hover),
                                  QPointF(0, pixels(5 + 5 * hover)));
    QPainterPath shape;
    shape.addRoundedRect(card, radius, radius);
    p.save();
    // Clipping to the rounded shape lets the preview and info areas fill plain rectangles yet keep
    // the card's corners.
    p.setClipPath(shape);
    p.fillPath(shape, AppTheme::white(0.08));
    const QRectF preview(card.left(), card.top(), card.width(), pixels(kPreviewHeight));
    paintPreview(p, preview);
    paintInfo(p, QRectF(card.left(), preview.bottom(), card.width(), card.bottom() - preview.bottom()));
    p.restore();
    // The border is drawn after restore, outside the clip, so the whole 1-pixel stroke shows; it
    // brightens with hover.
    p.setPen(QPen(AppTheme::white(0.08 + 0.12 * hover), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}
