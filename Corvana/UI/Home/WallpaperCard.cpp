/*
 * Draws one wallpaper card and passes its pointer and menu input to the callbacks in Actions. The
 * card owns a WallpaperCardModel. The model's thumbnail signals, and any title or category change
 * on the wallpaper, all become needsRepaint, which the host collection answers by repainting.
 * Hovering animates an amount from 0 to 1; paint uses it for the growth, the shade and the edit
 * button, while click uses the plain hover flag. The context menu and the rename alert both run
 * modal loops, so each checks through a QPointer that the card still exists before acting on the
 * result.
 */
#include "UI/Home/WallpaperCard.h"

#include "Models/Wallpaper.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
// height() and paint both measure with these same fonts, so the strip under the thumbnail is
// exactly as tall as the text laid into it.
QFont titleFont() { return AppTheme::font(14, QFont::Medium); }
QFont categoryFont() { return AppTheme::font(12); }
}

// The model is a child of the card and is destroyed with it. A null wallpaper still gets a model,
// but it gets no field-change connection, and paint then draws nothing.
WallpaperCard::WallpaperCard(Wallpaper* wallpaper, Actions actions, QObject* parent)
    : QObject(parent)
    , m_model(new WallpaperCardModel(wallpaper, this))
    , m_actions(std::move(actions))
{
    connect(m_model, &WallpaperCardModel::thumbnailChanged, this, &WallpaperCard::needsRepaint);
    connect(m_model, &WallpaperCardModel::refreshed, this, &WallpaperCard::needsRepaint);
    if (wallpaper)
        connect(wallpaper, &PersistentModel::changed, this, [this](const QString& field) {
            // Only the title and the category are drawn as text, so other field changes cause no
            // repaint.
            if (field == QLatin1String("title") || field == QLatin1String("category"))
                Q_EMIT needsRepaint();
        });
}

int WallpaperCard::height()
{
    return kThumbHeight + 12 + QFontMetrics(titleFont()).height() + 4 + QFontMetrics(categoryFont()).height() + 12;
}

void WallpaperCard::setHovering(bool hovering)
{
    // Calling again with the same state returns here and does not restart the animation.
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    // The animation is made on the first hover change and is owned by the card; every new value
    // repaints the card.
    if (!m_hoverAnimation) {
        m_hoverAnimation = new QVariantAnimation(this);
        m_hoverAnimation->setDuration(300);
        m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_hoverAmount = v.toDouble();
            Q_EMIT needsRepaint();
        });
    }
    // The animation starts from the current amount, not from 0 or 1, so a hover reversed halfway
    // turns back smoothly. Leaving at 0.4 animates 0.4 down to 0 over the full 300 ms.
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hoverAmount);
    m_hoverAnimation->setEndValue(hovering ? 1.0 : 0.0);
    m_hoverAnimation->start();
    Q_EMIT needsRepaint();
}

// This is 30 × 30 at x = 280 − 8 − 30 = 242, y = 8, in unscaled card coordinates. paint draws the
// button here and click tests against the same rectangle.
QRect WallpaperCard::editButtonRect() { return QRect(kWidth - 8 - 30, 8, 30, 30); }

void WallpaperCard::paint(QPainter& p, const QRect& rect) const
{
    Wallpaper* w = wallpaper();
    if (!w)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(rect.topLeft());
    // The card scales about its own centre. At full hover the factor is 1.02, so 280 wide becomes
    // 285.6 and the card reaches 2.8 px past each side of rect.
    if (m_hoverAmount > 0) {
        const double scale = 1.0 + 0.02 * m_hoverAmount;
        p.translate(kWidth / 2.0, height() / 2.0);
        p.scale(scale, scale);
        p.translate(-kWidth / 2.0, -height() / 2.0);
    }
    // The clip is set after the scale, so the rounded 12 px corners grow with the card.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, kWidth, height()), 12, 12);
    p.setClipPath(clip);

    const QRect thumb(0, 0, kWidth, kThumbHeight);
    // shownImage is the cached thumbnail, or else the fallback. drawImage stretches it to the
    // thumbnail frame.
    const QImage& image = m_model->shownImage();
    if (!image.isNull()) {
        p.drawImage(thumb, image);
    } else {
        // When there is no image, a grey fill at alpha 51 of 255 is drawn. A ring shows while
        // either load is pending; otherwise a symbol shows the media kind.
        p.fillRect(thumb, QColor(128, 128, 128, 51));
        if (m_model->isLoadingThumbnail() || m_model->isLoadingFallback()) {
            // A still ring stands in for the spinner while the thumbnail decodes.
            p.setPen(QPen(AppTheme::white(0.5), 2));
            // Arc angles are in sixteenths of a degree, so 270 * 16 draws a 270° arc on a 20 px
            // ring centred in the thumbnail.
            p.drawArc(QRectF(thumb.center() - QPointF(10, 10), QSizeF(20, 20)), 0, 270 * 16);
        } else {
            // isStaticImage is false when the image URL is a video or a generated video exists,
            // and either case shows the video symbol.
            const QString symbol = WallpaperCardModel::isStaticImage(*w) ? QStringLiteral("photo") : QStringLiteral("video.fill");
            SymbolIcon::paint(p, symbol, QRectF(thumb.center() - QPointF(16, 16), QSizeF(32, 32)), AppTheme::white(0.3));
        }
    }
    // The shade is drawn after the image and over the thumbnail only. It reaches 20 % black at
    // full hover.
    if (m_hoverAmount > 0)
        p.fillRect(thumb, AppTheme::black(0.2 * m_hoverAmount));

    const QFontMetrics tm(titleFont()), cm(categoryFont());
    // The text is elided to 280 − 2 × 12 = 256 px, matching the 12 px side margins used by
    // drawText below.
    const QString title = tm.elidedText(w->title(), Qt::ElideRight, kWidth - 24);
    // The title strip spans the whole card.
    p.fillRect(QRect(0, kThumbHeight, kWidth, height() - kThumbHeight), AppTheme::white(0.05));
    p.setFont(titleFont());
    p.setPen(Qt::white);
    // The rows sit at y = 160 + 12 for the title and 4 px under it for the category. These are the
    // same terms height() adds.
    p.drawText(QRect(12, kThumbHeight + 12, kWidth - 24, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(categoryFont());
    p.setPen(AppTheme::white(0.5));
    p.drawText(QRect(12, kThumbHeight + 12 + tm.height() + 4, kWidth - 24, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               cm.elidedText(w->category(), Qt::ElideRight, kWidth - 24));

    // The button is drawn only when onEdit is set, so click never finds an invisible button.
    // restore later undoes the opacity change.
    if (m_hoverAmount > 0 && m_actions.onEdit) {
        const QRectF button = editButtonRect();
        p.setOpacity(m_hoverAmount);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::black(0.6));
        p.drawEllipse(button);
        // An 8 px inset on each side leaves a 14 × 14 pencil inside the 30 px circle.
        SymbolIcon::paint(p, QStringLiteral("pencil"), button.adjusted(8, 8, -8, -8), Qt::white);
    }
    p.restore();
}

void WallpaperCard::click(const QPoint& pos)
{
    // This uses m_hovering, not the animated amount, so a click during the fade-in already hits
    // the edit button. The edit button wins over the tap.
    if (m_hovering && m_actions.onEdit && editButtonRect().contains(pos)) {
        m_actions.onEdit();
        return;
    }
    if (m_actions.onTap)
        m_actions.onTap();
}

void WallpaperCard::showContextMenu(QWidget* parent, const QPoint& globalPos)
{
    Wallpaper* w = wallpaper();
    if (!w)
        return;
    // Parented to the window: the row that asked may be rebuilt while the menu is open.
    QPointer<QWidget> window = parent ? parent->window() : nullptr;
    // The menu lives on the stack. exec blocks in a nested event loop until an item is chosen or
    // the menu is dismissed.
    QMenu menu(window);
    QAction* rename = menu.addAction(SymbolIcon::icon(QStringLiteral("pencil")), QStringLiteral("Rename"));
    QAction* reveal = nullptr;
    // The reveal item is added only when a local target file exists. target is kept so the chosen
    // item acts on the same path that was checked.
    const std::optional<QString> target = WallpaperCardModel::showInFinderTarget(*w);
    if (target)
        reveal = menu.addAction(SymbolIcon::icon(QStringLiteral("folder")), QStringLiteral("Show in File Manager"));
    menu.addSeparator();
    QAction* remove = menu.addAction(SymbolIcon::icon(QStringLiteral("trash")), QStringLiteral("Delete"));
    // The card can be destroyed during exec; self becomes null then, and chosen is null when the
    // menu is dismissed.
    QPointer<WallpaperCard> self(this);
    QAction* chosen = menu.exec(globalPos);
    if (!self || !chosen)
        return;
    if (chosen == rename)
        showRenameAlert(window);
    else if (chosen == reveal && target)
        WallpaperCardModel::showInFinder(*target);
    else if (chosen == remove && m_actions.onDelete)
        m_actions.onDelete();
}

namespace {
// The rename alert as the window's other sheets look: a dark rounded panel over the window, the
// title, the message, the field and the two buttons.
class RenameAlert : public QDialog {
public:
    // The dialog is frameless with a translucent background, so paintEvent draws the whole rounded
    // panel and the corners outside it stay see-through.
    RenameAlert(const QString& name, QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    {
        setObjectName(QStringLiteral("RenameWallpaperAlert"));
        setWindowTitle(QStringLiteral("Rename Wallpaper"));
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedWidth(360);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 20);
        layout->setSpacing(10);
        layout->addWidget(AppTheme::label(QStringLiteral("Rename Wallpaper"), AppTheme::font(17, QFont::Bold), Qt::white, this));
        QLabel* message = AppTheme::label(QStringLiteral("Enter a new name for this wallpaper"), AppTheme::font(13),
                                          AppTheme::white(0.6), this);
        message->setWordWrap(true);
        layout->addWidget(message);
        m_field = new QLineEdit(name, this);
        m_field->setPlaceholderText(QStringLiteral("Name"));
        m_field->setFont(AppTheme::font(13));
        m_field->setStyleSheet(QStringLiteral(
            "QLineEdit { color: white; background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,26);"
            " border-radius: 8px; padding: 8px 10px; selection-background-color: #0A84FF; }"));
        layout->addSpacing(4);
        layout->addWidget(m_field);
        layout->addSpacing(8);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        buttons->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        auto* rename = new QPushButton(QStringLiteral("Rename"), this);
        cancel->setStyleSheet(QStringLiteral(
            "QPushButton { color: rgba(255,255,255,200); background: rgba(255,255,255,20); border: none;"
            " border-radius: 14px; padding: 6px 16px; }"
            "QPushButton:pressed { background: rgba(255,255,255,40); }"));
        rename->setStyleSheet(QStringLiteral(
            "QPushButton { color: white; background: #0A84FF; border: none; border-radius: 14px; padding: 6px 16px;"
            " font-weight: 600; }"
            "QPushButton:pressed { background: #0060DF; }"));
        for (QPushButton* b : {cancel, rename}) {
            b->setFont(AppTheme::font(13, QFont::Medium));
            b->setCursor(Qt::PointingHandCursor);
            buttons->addWidget(b);
        }
        // As the default button, Rename accepts the dialog when Enter is pressed in the field.
        rename->setDefault(true);
        layout->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(rename, &QPushButton::clicked, this, &QDialog::accept);
        // The current title is preselected, so typing replaces it.
        m_field->selectAll();
    }
    // This is read after exec returns, while the dialog is still alive on the caller's stack.
    QString text() const { return m_field->text(); }

protected:
    // The dialog is centred only after the base show, when width() and height() reflect the
    // laid-out size.
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        // In the middle of the window it belongs to.
        if (QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr)
            move(owner->geometry().center() - QPoint(width() / 2, height() / 2));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath panel;
        // The half-pixel inset puts the 1 px border on pixel centres, so it is not cut off at the
        // widget's edges.
        panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        p.fillPath(panel, QColor::fromRgbF(0.12, 0.12, 0.12));
        p.setPen(QPen(AppTheme::white(0.1), 1));
        p.drawPath(panel);
    }

private:
    QLineEdit* m_field;
};
}

void WallpaperCard::showRenameAlert(QWidget* parent)
{
    Wallpaper* w = wallpaper();
    if (!w)
        return;
    // The alert is parented to the top-level window of parent, or has no parent when parent is
    // null.
    RenameAlert alert(w->title(), parent ? parent->window() : nullptr);
    QPointer<WallpaperCard> self(this);
    // exec runs a nested loop in which the card may be deleted, so the rename is passed on only
    // while self is still set.
    if (alert.exec() == QDialog::Accepted && self)
        commitRename(alert.text());
}

void WallpaperCard::commitRename(const QString& newName)
{
    Wallpaper* w = wallpaper();
    if (!w)
        return;
    // acceptedRename drops an empty name and an exact, case-sensitive match with the current
    // title. A name made only of spaces passes. Nothing is called when onRename is unset.
    if (const auto name = WallpaperCardModel::acceptedRename(*w, newName); name && m_actions.onRename)
        m_actions.onRename(*name);
}
