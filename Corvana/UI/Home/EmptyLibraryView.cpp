/*
 * Shows the placeholder for an empty library: a painted illustration, a heading, a help line and
 * two HomeButtons. Clicking the add button invokes the callback given to the constructor, when
 * there is one. Clicking Browse posts the navigateToDiscover notification. The add button's hover
 * signal drives a 200 ms animation whose value t, from 0 to 1, rebuilds the button's look on every
 * step. Hovering therefore grows its shadow and scale, and un-hovering shrinks them back.
 */
#include "UI/Home/EmptyLibraryView.h"

#include "Platform/NotificationCenter.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Components/HomeButton.h"
#include "Utilities/NotificationNames.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
const QColor purple(0xBF, 0x5A, 0xF2);
const QColor blue(0x0A, 0x84, 0xFF);
const QColor cyan(0x64, 0xD2, 0xFF);

// The colour is taken by value, so the shared constants above are never modified.
QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(a);
    return c;
}

class Illustration : public QWidget {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override { return {160, 160}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = rect().center();
        // The glow: soft rings standing in for the blurred gradient disc.
        for (int i = 8; i >= 0; --i) {
            const double r = 60 + i * 2.5;
            QLinearGradient g(c - QPointF(r, r), c + QPointF(r, r));
            g.setColorAt(0, withAlpha(purple, 0.3 / 9));
            g.setColorAt(0.5, withAlpha(blue, 0.2 / 9));
            g.setColorAt(1, withAlpha(cyan, 0.2 / 9));
            p.setPen(Qt::NoPen);
            p.setBrush(g);
            p.drawEllipse(c, r, r);
        }
        // The disc of radius 50 gets a faint white fill and a 1 px gradient stroke, brighter at
        // its top-left; the 44 x 44 symbol is then centred on it.
        QLinearGradient stroke(c - QPointF(50, 50), c + QPointF(50, 50));
        stroke.setColorAt(0, AppTheme::white(0.3));
        stroke.setColorAt(1, AppTheme::white(0.1));
        p.setBrush(AppTheme::white(0.1));
        p.setPen(QPen(QBrush(stroke), 1));
        p.drawEllipse(c, 50, 50);
        SymbolIcon::paint(p, QStringLiteral("photo.on.rectangle.angled"), QRectF(c - QPointF(22, 22), QSizeF(44, 44)),
                          AppTheme::white(0.8));
    }
};

// t is the hover progress from 0 to 1. For example, t = 0.5 gives a shadow radius of 15 and a
// scale of 1.025, and t = 1 gives 20 and 1.05.
HomeButton::Look addLook(double t)
{
    HomeButton::Look look;
    look.symbol = QStringLiteral("plus.circle.fill");
    look.symbolSize = 18;
    look.font = AppTheme::font(16, QFont::DemiBold);
    look.spacing = 10;
    look.paddingH = 32;
    look.paddingV = 16;
    look.fill = withAlpha(purple, 0.8);
    look.stroke = AppTheme::white(0.2);
    look.shadowRadius = 10 + 10 * t;
    look.shadowColor = withAlpha(purple, 0.4);
    look.shadowOffset = QPointF(0, 5);
    look.scale = 1.0 + 0.05 * t;
    return look;
}
}

EmptyLibraryView::EmptyLibraryView(std::function<void()> onAddWallpaper, QWidget* parent)
    : QWidget(parent)
    , m_onAddWallpaper(std::move(onAddWallpaper))
{
    // Stretches of 1 above and 2 below within the fixed 500 px height sit the content a little
    // above the vertical centre.
    setFixedHeight(500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(32);
    column->addStretch(1);
    m_illustration = new Illustration(this);
    m_illustration->setFixedSize(160, 160);
    column->addWidget(m_illustration, 0, Qt::AlignHCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(12);
    auto* heading = new QLabel(QStringLiteral("Your Library is Empty"), this);
    QFont headingFont = AppTheme::font(28, QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    heading->setAlignment(Qt::AlignHCenter);
    auto* help = new QLabel(QStringLiteral("Add wallpapers from your computer or browse\nthe marketplace to get started"), this);
    help->setFont(AppTheme::font(15));
    help->setStyleSheet(QStringLiteral("color: rgba(255,255,255,153); background: transparent;"));
    help->setAlignment(Qt::AlignHCenter);
    texts->addWidget(heading);
    texts->addWidget(help);
    column->addLayout(texts);

    // The button starts in its resting look (t = 0).
    m_add = new HomeButton(QStringLiteral("Add Wallpaper"), addLook(0), this);
    column->addWidget(m_add, 0, Qt::AlignHCenter);
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        // A null callback leaves the click without effect.
        if (m_onAddWallpaper)
            m_onAddWallpaper();
    });
    // Hover reports go through setHovering, which animates the look rather than switching it at
    // once.
    connect(m_add, &HomeButton::hoverChanged, this, &EmptyLibraryView::setHovering);

    HomeButton::Look browse;
    browse.symbol = QStringLiteral("sparkles");
    browse.symbolSize = 14;
    browse.font = AppTheme::font(14, QFont::Medium);
    browse.content = AppTheme::white(0.7);
    browse.paddingH = 20;
    browse.paddingV = 10;
    browse.fill = AppTheme::white(0.1);
    browse.stroke = AppTheme::white(0.15);
    m_browse = new HomeButton(QStringLiteral("Browse Discover"), browse, this);
    column->addWidget(m_browse, 0, Qt::AlignHCenter);
    connect(m_browse, &QAbstractButton::clicked, this,
            [] { NotificationCenter::defaultCenter().post(NotificationNames::navigateToDiscover); });
    column->addStretch(2);

    m_hoverAnimation = new QVariantAnimation(this);
    m_hoverAnimation->setDuration(200);
    m_hoverAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation step rebuilds the whole look from t, so shadow and scale always move
    // together.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_add->setLook(addLook(v.toDouble())); });
}

void EmptyLibraryView::setHovering(bool hovering)
{
    // Repeated reports of the same hover state are ignored, so a running animation is not
    // restarted.
    if (m_isHovering == hovering)
        return;
    m_isHovering = hovering;
    m_hoverAnimation->stop();
    // The start value inverts scale = 1 + 0.05 t from the current look, so a reversal
    // mid-animation continues from where it is. For example, scale 1.03 gives a start of 0.6.
    m_hoverAnimation->setStartValue(m_add->look().scale > 1.0 ? (m_add->look().scale - 1.0) / 0.05 : 0.0);
    m_hoverAnimation->setEndValue(hovering ? 1.0 : 0.0);
    m_hoverAnimation->start();
}

// The widget paints nothing of its own, so the parent's background shows through behind its
// children.
void EmptyLibraryView::paintEvent(QPaintEvent*) {}
