/*
 * Covers its parent with a dimmed layer and a centered card holding a spinner, the title, an
 * optional message, a progress bar and a percentage. An event filter installed on the parent at
 * construction keeps the overlay the parent's size. The card is an empty child sized by its
 * layout. The overlay's own paintEvent sizes and centers the card, then draws the card's shadow
 * and surface beneath its children. Progress goes to the bar, which clamps it, and to the
 * percentage label, which does not.
 */
#include "RenderingOverlay.h"

#include "ComponentPainting.h"
#include "LinearProgressBar.h"
#include "SmallSpinner.h"
#include "Theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The card: a rounded surface with a thin stroke and a deep shadow (painted by its parent).
class Card : public QWidget {
public:
    using QWidget::QWidget;
};
}

RenderingOverlay::RenderingOverlay(QWidget* parent) : QWidget(parent), m_card(new Card(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(43, 43, 43, 43); // 32 pt
    layout->setSpacing(21);                      // 16 pt
    auto* spinner = new SmallSpinner(m_card, 1.5);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(AppTheme::label(QStringLiteral("Rendering Wallpaper"), AppTheme::font(13, QFont::DemiBold), Qt::white, m_card,
                                      Qt::AlignCenter));
    m_message = AppTheme::label(QString(), AppTheme::font(10), AppTheme::white(0.7), m_card, Qt::AlignCenter);
    m_message->hide();
    layout->addWidget(m_message);
    auto* progressBlock = new QVBoxLayout;
    progressBlock->setSpacing(8); // 6 pt
    m_bar = new LinearProgressBar(0, 6, m_card);
    m_bar->setFixedWidth(267); // 200 pt
    progressBlock->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_percent = AppTheme::label(percentText(0), AppTheme::font(9), AppTheme::white(0.6), m_card, Qt::AlignCenter);
    progressBlock->addWidget(m_percent);
    layout->addLayout(progressBlock);
    // Without a parent the overlay follows no size and keeps whatever geometry it is given.
    if (parent) {
        parent->installEventFilter(this);
        followParent();
    }
}

QString RenderingOverlay::percentText(double progress)
{
    const double percent = progress * 100.0;
    if (!std::isfinite(percent))
        return QStringLiteral("0%");
    // Truncates toward zero: 0.999 shows "99%" and -0.004 shows "0%". Values above 1 are not
    // clamped, so 1.5 shows "150%".
    return QString::number(static_cast<long long>(std::trunc(percent))) + QLatin1Char('%');
}

void RenderingOverlay::setProgress(double progress)
{
    m_progress = progress;
    m_bar->setValue(progress);
    m_percent->setText(percentText(progress));
}

void RenderingOverlay::setMessage(const QString& message)
{
    m_message->setText(message);
    // An empty message hides the line, so the layout closes the gap it would take.
    m_message->setVisible(!message.isEmpty());
}

QString RenderingOverlay::messageText() const { return m_message->text(); }
// isHidden reflects only whether the label itself was hidden, so the answer does not depend on
// whether the overlay is on screen.
bool RenderingOverlay::isMessageVisible() const { return !m_message->isHidden(); }
QString RenderingOverlay::shownPercent() const { return m_percent->text(); }

void RenderingOverlay::followParent()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}

bool RenderingOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // Only the parent's resizes matter; every other event passes through untouched.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        followParent();
    return QWidget::eventFilter(watched, event);
}

void RenderingOverlay::paintEvent(QPaintEvent*)
{
    // Sized and centered on each paint, so the card follows both its contents and the overlay's
    // size.
    m_card->adjustSize();
    m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), AppTheme::black(0.6));
    const QRectF card = QRectF(m_card->geometry());
    ComponentPainting::drawShadow(p, card, 21, AppTheme::black(0.4), 20, QPointF(0, 13));
    // The surface is translucent: clear the shadow under it so the dimmed editor shows through.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1C, 0x1C, 0x1E));
    p.drawRoundedRect(card, 21, 21);
    p.setBrush(RizodiTheme::surface());
    p.setPen(QPen(RizodiTheme::stroke(), 1));
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 21, 21);
}
