/*
 * Builds the walkthrough dialog around an AerialWalkthroughModel it owns: a header with the
 * installation badge and close button, a painted progress row, a scroll area holding the current
 * step's card, and a navigation bar. The model's stepChanged rebuilds the card through showStep
 * and its statusChanged repaints the badge through refreshStatus; both end in updateNavigation,
 * which shows only the buttons navigation() offers. A two-second animation running back and forth
 * drives the pulsing background circles and the ring around the current step. Step actions call
 * the model or the service and report failures in message boxes or in notes under their buttons.
 */
#include "AerialWalkthroughView.h"

#include "AerialWalkthroughModel.h"
#include "UI/Components/ActionReason.h"
#include "Platform/Workspace.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/ScrollBarStyle.h"
#include "UI/Components/Theme.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {
// The walkthrough's palette: cyan marks progress and links, green success and the configure
// actions, orange the install actions and the missing badge, purple the sync step, yellow the
// tips.
const QColor cyan(0x64, 0xD2, 0xFF);
const QColor blue(0x0A, 0x84, 0xFF);
const QColor green(0x30, 0xD1, 0x58);
const QColor orange(0xFF, 0x9F, 0x0A);
const QColor yellow(0xFF, 0xD6, 0x0A);
const QColor purple(0xBF, 0x5A, 0xF2);
const QColor pink(0xFF, 0x37, 0x5F);

// Takes the colour by value, so the caller's colour keeps its own alpha.
QColor withAlpha(QColor c, double opacity)
{
    c.setAlphaF(opacity);
    return c;
}

// Style sheets get alpha as the fraction alphaF() returns, not as 0 to 255.
QString rgba(const QColor& c) { return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF()); }

QLabel* text(const QString& s, double size, const QColor& color, QFont::Weight weight = QFont::Normal, bool wrap = true)
{
    // The label is made without a parent; the layout it is added to reparents it.
    QLabel* label = AppTheme::label(s, AppTheme::font(size, weight), color);
    label->setWordWrap(wrap);
    // The text cannot be selected or followed as a link.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QLabel* symbol(const QString& name, int size, const QColor& color)
{
    auto* label = new QLabel;
    label->setPixmap(SymbolIcon::pixmap(name, size, color));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A rounded box filled (and optionally outlined) behind its content.
class Box : public QWidget {
public:
    Box(QColor fill, QColor stroke, double radius) : m_fill(fill), m_stroke(stroke), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A fully transparent stroke means no outline at all, as the installed card and the option
        // rows pass Qt::transparent.
        p.setPen(m_stroke.alpha() ? QPen(m_stroke, 1) : Qt::NoPen);
        p.setBrush(m_fill);
        // The half-pixel inset keeps the 1-pixel outline inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    QColor m_fill, m_stroke;
    double m_radius;
};

// A number in a tinted circle.
QLabel* numberBadge(int number, double fontSize, int diameter, const QColor& color)
{
    auto* badge = new QLabel(QString::number(number));
    badge->setFont(AppTheme::font(fontSize, QFont::Bold));
    badge->setAlignment(Qt::AlignCenter);
    // A fixed square with a radius of half its side makes the label a circle: a diameter of 24
    // gives a radius of 12.
    badge->setFixedSize(diameter, diameter);
    // The number keeps the full colour while the background uses the same colour at 20 % opacity.
    badge->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:%3px;")
                             .arg(color.name(), rgba(withAlpha(color, 0.2)))
                             .arg(diameter / 2));
    return badge;
}

// The layout is installed on owner at once with zero margins, so callers only add widgets and may
// set margins afterwards.
QVBoxLayout* column(QWidget* owner, int spacing)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QWidget* divider()
{
    auto* holder = new QWidget;
    auto* layout = column(holder, 0);
    layout->setContentsMargins(0, 8, 0, 8);
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;").arg(rgba(AppTheme::white(0.1))));
    layout->addWidget(line);
    return holder;
}

// A leading symbol or badge beside a title and a description.
QWidget* row(QWidget* leading, Qt::Alignment alignment, int spacing, const QList<QWidget*>& texts, int textSpacing)
{
    auto* r = new QWidget;
    auto* h = new QHBoxLayout(r);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    // The leading widget gets no stretch and the given alignment, top for numbered badges and
    // centred for symbols; the text column takes all the width left.
    h->addWidget(leading, 0, alignment);
    auto* v = new QVBoxLayout;
    v->setSpacing(textSpacing);
    for (QWidget* t : texts)
        v->addWidget(t);
    h->addLayout(v, 1);
    return r;
}

QWidget* featureRow(const QString& icon, const QString& s)
{
    QLabel* sym = symbol(icon, 14, cyan);
    // A fixed width for symbols of different shapes makes every feature's text start at the same
    // x.
    sym->setFixedWidth(24);
    return row(sym, Qt::AlignVCenter, 12, {text(s, 14, AppTheme::white(0.8))}, 0);
}

QWidget* syncFeatureRow(const QString& icon, const QString& title, const QString& description)
{
    QLabel* sym = symbol(icon, 18, purple);
    sym->setFixedWidth(28);
    return row(sym, Qt::AlignVCenter, 12, {text(title, 13, Qt::white, QFont::DemiBold), text(description, 12, AppTheme::white(0.6))}, 2);
}

QWidget* configStepRow(int number, const QString& title, const QString& description)
{
    // The badge aligns to the top, so a wrapped description grows downward beside it.
    return row(numberBadge(number, 12, 24, green), Qt::AlignTop, 12,
               {text(title, 14, Qt::white, QFont::Medium), text(description, 12, AppTheme::white(0.6))}, 2);
}

QWidget* installMethodCard(int number, const QString& title, const QString& description)
{
    return row(numberBadge(number, 14, 28, orange), Qt::AlignTop, 12,
               {text(title, 14, Qt::white, QFont::DemiBold), text(description, 13, AppTheme::white(0.7))}, 4);
}

QPushButton* plainButton(const QString& icon, const QString& label, const QColor& color, QFont::Weight weight, double size,
                         const QString& background)
{
    // With an icon, its size follows the font size, so icon and text scale together; a flat button
    // shows only the colour and background given in its style sheet.
    auto* button = new QPushButton(label);
    if (!icon.isEmpty()) {
        button->setIcon(SymbolIcon::icon(icon, color));
        button->setIconSize(QSize(int(size), int(size)));
    }
    button->setFont(AppTheme::font(size, weight));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    // %2 is the caller's extra rules, such as padding and background; an empty string leaves the
    // button with its colour only.
    button->setStyleSheet(QStringLiteral("QPushButton{color:%1;%2}").arg(rgba(color), background));
    return button;
}

// `action` gives the reason it could not do its job, shown under the subtitle; `unavailable`
// disables the button with its reason as the tooltip.
QWidget* downloadOptionRow(const QString& icon, const QString& title, const QString& subtitle, std::function<std::optional<QString>()> action,
                           const QString& actionLabel, const std::optional<QString>& unavailable = std::nullopt)
{
    auto* box = new Box(AppTheme::white(0.03), Qt::transparent, 10);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(14);
    QLabel* sym = symbol(icon, 20, green);
    sym->setFixedSize(36, 36);
    // The symbol's square gets a rounded green tint behind it, at 15 % opacity.
    sym->setStyleSheet(QStringLiteral("background:%1;border-radius:8px;").arg(rgba(withAlpha(green, 0.15))));
    h->addWidget(sym);
    auto* v = new QVBoxLayout;
    v->setSpacing(2);
    v->addWidget(text(title, 14, Qt::white, QFont::DemiBold));
    QLabel* sub = text(subtitle, 12, AppTheme::white(0.5));
    sub->setFont(AppTheme::font(12, QFont::Normal, true));
    v->addWidget(sub);
    QLabel* note = ActionReason::makeNote(box);
    v->addWidget(note);
    h->addLayout(v, 1);
    QPushButton* button = plainButton(QString(), actionLabel, green, QFont::Medium, 12,
                                      QStringLiteral("padding:6px 12px;border:1px solid %1;border-radius:6px;background:transparent;")
                                          .arg(rgba(withAlpha(green, 0.5))));
    // Appended after the base rules, so while disableWhen keeps the button off the dim colour
    // overrides the green text and border.
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton:disabled{color:%1;border-color:%1;}").arg(rgba(AppTheme::white(0.3))));
    ActionReason::onClick(button, note, std::move(action));
    ActionReason::disableWhen(button, unavailable);
    h->addWidget(button);
    return box;
}

// Wires an "Open Screen Saver Settings" button: disabled with the reason when no settings program
// exists here, else a failed start's reason in the returned note.
QLabel* screenSaverSettingsControl(QPushButton* button, const AerialIntegrationService& service)
{
    QLabel* note = ActionReason::makeNote();
    // The service is captured by reference, so it must outlive the button.
    ActionReason::onClick(button, note, [&service] { return service.openScreenSaverSettings(); });
    ActionReason::disableWhen(button, service.screenSaverSettingsUnavailable());
    // Appended after the caller's rules, so a disabled button's text dims without losing the
    // caller's background or border.
    button->setStyleSheet(button->styleSheet() + QStringLiteral("QPushButton:disabled{color:%1;}").arg(rgba(AppTheme::white(0.3))));
    return note;
}

// The card of one step: the gradient icon in a tinted circle, title and subtitle, then the content.
class StepCard : public QWidget {
public:
    StepCard(const AerialWalkthroughModel::StepInfo& info, QWidget* content)
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(24, 24, 24, 24);
        v->setSpacing(20);
        auto* header = new QHBoxLayout;
        header->setSpacing(14);
        auto* icon = new QLabel;
        icon->setFixedSize(44, 44);
        icon->setPixmap(iconPixmap(info));
        header->addWidget(icon);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        // The title does not wrap, so a long title widens the card instead of breaking.
        QLabel* title = text(info.title, 20, Qt::white, QFont::Bold, false);
        title->setObjectName(QStringLiteral("stepTitle"));
        titles->addWidget(title);
        titles->addWidget(text(info.subtitle, 13, AppTheme::white(0.5), QFont::Normal, false));
        header->addLayout(titles, 1);
        v->addLayout(header);
        v->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(AppTheme::white(0.08), 1));
        p.setBrush(AppTheme::white(0.05));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    }

private:
    static QPixmap iconPixmap(const AerialWalkthroughModel::StepInfo& info)
    {
        // Uses the application's pixel ratio when there is an application, else 1, so the 44-pixel
        // icon is drawn at device resolution: 88 by 88 device pixels at ratio 2.
        const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
        QPixmap pm(QSize(44, 44) * dpr);
        pm.setDevicePixelRatio(dpr);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // With no colours there is no tinted circle, and the fill below paints the symbol plain
        // white.
        if (!info.iconColors.isEmpty()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(info.iconColors.first(), 0.15));
            p.drawEllipse(QRectF(0, 0, 44, 44));
        }
        // The symbol painted with the colours' gradient, top-leading to bottom-trailing.
        QPixmap mask = SymbolIcon::pixmap(info.icon, 28, Qt::white, dpr);
        QPainter mp(&mask);
        // SourceIn keeps the symbol's shape and replaces its white with the fill, turning the
        // white glyph into a gradient-coloured one.
        mp.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QLinearGradient gradient(0, 0, 28, 28);
        for (int i = 0; i < info.iconColors.size(); ++i)
            gradient.setColorAt(info.iconColors.size() > 1 ? double(i) / (info.iconColors.size() - 1) : 0, info.iconColors[i]);
        mp.fillRect(QRectF(0, 0, 28, 28), info.iconColors.isEmpty() ? QBrush(Qt::white) : QBrush(gradient));
        mp.end();
        // Drawing the 28-pixel symbol at 8 centres it in the 44-pixel circle, as 8 + 28 + 8 = 44.
        p.drawPixmap(QPointF(8, 8), mask);
        return pm;
    }
};

// One circle per step, a ring around the current one, bars between them.
class ProgressIndicator : public QWidget {
public:
    // Keeps a pointer to the view's pulse value, not a copy, so each repaint reads the current
    // animation phase; the model and that value must outlive the indicator.
    ProgressIndicator(const AerialWalkthroughModel* model, const double* pulse) : m_model(model), m_pulse(pulse)
    {
        setFixedHeight(24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int steps = AerialWalkthroughModel::totalSteps;
        const int current = m_model->currentStep();
        // The bar length is what is left after five 10-pixel dots and four 16-pixel gaps, shared
        // by four bars and capped at 50: a width of 616 gives (616 - 50 - 64) / 4 = 125.5, so the
        // bars are 50.
        const double bar = std::min(50.0, (width() - steps * 10.0 - (steps - 1) * 16.0) / (steps - 1));
        double x = 6;
        const double cy = height() / 2.0;
        for (int i = 0; i < steps; ++i) {
            const QRectF dot(x, cy - 5, 10, 10);
            p.setPen(Qt::NoPen);
            // Dots up to and including the current step are filled cyan, and so are the bars
            // before it, so progress reads from left to right.
            p.setBrush(i <= current ? cyan : AppTheme::white(0.2));
            p.drawEllipse(dot);
            if (i == current) {
                // The ring's opacity falls from full to half as the pulse goes from 0 to 1, and
                // back as it returns.
                p.setOpacity(1.0 - 0.5 * *m_pulse);
                p.setPen(QPen(withAlpha(cyan, 0.5), 2));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(dot.center(), 7.5, 7.5);
                p.setOpacity(1.0);
            }
            // Each dot moves x by its 10-pixel width plus 4; each bar by its length plus 12.
            x += 10 + 4;
            if (i < steps - 1) {
                p.setPen(Qt::NoPen);
                p.setBrush(i < current ? cyan : AppTheme::white(0.15));
                p.drawRect(QRectF(x, cy - 1, bar, 2));
                x += bar + 4 + 8;
            }
        }
    }

private:
    const AerialWalkthroughModel* m_model;
    const double* m_pulse;
};

QString navStyle(const QString& background) { return QStringLiteral("QPushButton{color:white;border:none;%1}").arg(background); }
}

// Delegates to the full constructor with the shared service.
AerialWalkthroughView::AerialWalkthroughView(QWidget* parent) : AerialWalkthroughView(AerialIntegrationService::shared(), parent) {}

AerialWalkthroughView::AerialWalkthroughView(AerialIntegrationService& service, QWidget* parent)
    : QDialog(parent), m_model(new AerialWalkthroughModel(service, this))
{
    setObjectName(QStringLiteral("AerialWalkthroughView"));
    setWindowTitle(QStringLiteral("Aerial Integration"));
    setMinimumSize(600, 550);
    resize(680, 640);
    // Eight random offsets of -100 to 100 pixels on each axis, drawn once, so the background
    // circles keep their places across repaints but differ from one opening to the next.
    for (int i = 0; i < 8; ++i)
        m_circleOffsets.append(QPointF(QRandomGenerator::global()->bounded(-100, 101), QRandomGenerator::global()->bounded(-100, 101)));
    // build() has to run before the connections and the first refresh, since refreshStatus and
    // showStep use the badge, buttons, indicator and scroll area it creates.
    build();
    connect(m_model, &AerialWalkthroughModel::stepChanged, this, &AerialWalkthroughView::showStep);
    connect(m_model, &AerialWalkthroughModel::statusChanged, this, &AerialWalkthroughView::refreshStatus);
    // Both run once by hand to fill the badge and the first card, as the model detected its status
    // before anything was connected; at step 0 refreshStatus does not call showStep, so the card
    // is built once.
    refreshStatus();
    showStep();
}

QString AerialWalkthroughView::badgeText() const { return m_badge->text(); }

void AerialWalkthroughView::build()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(32, 24, 32, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    titleRow->addWidget(symbol(QStringLiteral("sparkles"), 28, cyan));
    QLabel* title = text(QStringLiteral("Aerial Integration"), 24, Qt::white, QFont::Bold, false);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    titles->addWidget(text(QStringLiteral("Use your Corvana wallpapers as Aerial screensaver videos"), 14, AppTheme::white(0.6), QFont::Medium));
    // The steps below describe Aerial on its own system; say once what the sync does here.
    QLabel* platformNote = text(
        QStringLiteral("Aerial is a screen saver of another system. Here, syncing links the current wallpaper video into "
                       "\"%1\" and lists it in \"entries.json\" there, for any screen saver that plays that folder.")
            .arg(QDir::toNativeSeparators(m_model->service().locations().sharedFolder)),
        12, AppTheme::white(0.5));
    platformNote->setObjectName(QStringLiteral("aerialPlatformNote"));
    titles->addWidget(platformNote);
    header->addLayout(titles, 1);
    m_badgeBox = new QWidget;
    m_badgeBox->setObjectName(QStringLiteral("aerialBadgeBox"));
    // Lets the plain QWidget paint the background, border and radius that refreshStatus sets in
    // its style sheet; without it they would not show.
    m_badgeBox->setAttribute(Qt::WA_StyledBackground);
    auto* badgeRow = new QHBoxLayout(m_badgeBox);
    badgeRow->setContentsMargins(12, 6, 12, 6);
    badgeRow->setSpacing(6);
    m_badgeDot = new QLabel;
    m_badge = new QLabel;
    m_badge->setObjectName(QStringLiteral("aerialBadge"));
    m_badge->setFont(AppTheme::font(12, QFont::Medium));
    badgeRow->addWidget(m_badgeDot);
    badgeRow->addWidget(m_badge);
    header->addWidget(m_badgeBox, 0, Qt::AlignVCenter);
    auto* close = new QPushButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill"), AppTheme::white(0.4)));
    close->setIconSize(QSize(24, 24));
    close->setFlat(true);
    close->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;margin-left:16px;}"));
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close, 0, Qt::AlignVCenter);
    v->addLayout(header);

    // The indicator reads the model's step and m_pulseValue directly on every paint.
    m_progress = new ProgressIndicator(m_model, &m_pulseValue);
    auto* progressHolder = new QHBoxLayout;
    progressHolder->setContentsMargins(32, 24, 32, 0);
    progressHolder->addWidget(m_progress);
    v->addLayout(progressHolder);

    m_scroll = new QScrollArea;
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area and its inner widget are both made transparent, so the dialog's painted
    // background shows behind the card.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;} QScrollArea>QWidget>QWidget{background:transparent;}")
                            + ScrollBarStyle::thinRules());
    // The viewport does not fill its background either, for the same reason.
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* scrollHolder = new QHBoxLayout;
    scrollHolder->setContentsMargins(32, 24, 32, 24);
    scrollHolder->addWidget(m_scroll);
    v->addLayout(scrollHolder, 1);

    auto* nav = new QHBoxLayout;
    nav->setContentsMargins(32, 0, 32, 24);
    nav->setSpacing(16);
    m_previous = plainButton(QStringLiteral("chevron.left"), QStringLiteral("Previous"), AppTheme::white(0.8), QFont::Medium, 14,
                             QStringLiteral("padding:12px 20px;border-radius:10px;background:%1;").arg(rgba(AppTheme::white(0.1))));
    m_skip = plainButton(QString(), QStringLiteral("Skip to Sync"), cyan, QFont::Medium, 13, QStringLiteral("border:none;background:transparent;"));
    m_next = plainButton(QString(), QStringLiteral("Next"), Qt::white, QFont::DemiBold, 14, QString());
    m_next->setIcon(SymbolIcon::icon(QStringLiteral("chevron.right")));
    m_next->setLayoutDirection(Qt::RightToLeft); // the chevron after the text
    // Replaces the style plainButton set, so the padding, radius and cyan-to-blue gradient come
    // from navStyle with white text.
    m_next->setStyleSheet(navStyle(QStringLiteral("padding:12px 24px;border-radius:10px;background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 %1,stop:1 %2);")
                                       .arg(cyan.name(), blue.name())));
    m_done = plainButton(QStringLiteral("checkmark"), QStringLiteral("Done"), Qt::white, QFont::DemiBold, 14, QString());
    m_done->setStyleSheet(navStyle(QStringLiteral("padding:12px 24px;border-radius:10px;background:%1;").arg(green.name())));
    // Object names let these buttons be found by name.
    m_previous->setObjectName(QStringLiteral("previousButton"));
    m_skip->setObjectName(QStringLiteral("skipButton"));
    m_next->setObjectName(QStringLiteral("nextButton"));
    m_done->setObjectName(QStringLiteral("doneButton"));
    nav->addWidget(m_previous);
    nav->addStretch(1);
    nav->addWidget(m_skip);
    nav->addWidget(m_next);
    // Next and Done share the trailing place; navigation() offers exactly one of them, so only one
    // is shown.
    nav->addWidget(m_done);
    v->addLayout(nav);
    // The navigation buttons only ask the model to move; the view reacts through stepChanged, so
    // every change of step reaches showStep the same way.
    connect(m_previous, &QPushButton::clicked, m_model, &AerialWalkthroughModel::previous);
    connect(m_skip, &QPushButton::clicked, m_model, &AerialWalkthroughModel::skipToSync);
    connect(m_next, &QPushButton::clicked, m_model, &AerialWalkthroughModel::next);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    // Runs from 0 to 1 over two seconds, eased at both ends.
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(2000);
    m_pulse->setEasingCurve(QEasingCurve::InOutQuad);
    // Each frame stores the value and repaints both readers of m_pulseValue, the dialog background
    // and the indicator.
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_pulseValue = value.toDouble();
        update();
        m_progress->update();
    });
    // Forward, then back, for ever.
    connect(m_pulse, &QVariantAnimation::finished, this, [this] {
        // Flipping the direction on each finish and restarting makes the value go 0 to 1 to 0 in a
        // four-second cycle that never stops.
        m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward : QAbstractAnimation::Forward);
        m_pulse->start();
    });
}

void AerialWalkthroughView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Started on first show, and not restarted when the dialog is shown again while it still runs.
    if (m_pulse->state() != QAbstractAnimation::Running)
        m_pulse->start();
}

void AerialWalkthroughView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The background gradient runs from the top-left corner to the bottom-right one, growing
    // slightly darker.
    QLinearGradient background(rect().topLeft(), rect().bottomRight());
    background.setColorAt(0, QColor::fromRgbF(0.08, 0.08, 0.12));
    background.setColorAt(1, QColor::fromRgbF(0.05, 0.05, 0.08));
    p.fillRect(rect(), background);
    // The circles brighten from 40 % to 80 % opacity as the pulse goes from 0 to 1.
    p.setOpacity(0.4 + 0.4 * m_pulseValue);
    for (int i = 0; i < m_circleOffsets.size(); ++i) {
        // Diameters grow by 80 per circle, from 150 for the first to 710 for the eighth, each
        // centred on the dialog's middle moved by its stored offset.
        const double d = 150 + 80 * i;
        const QRectF circle(QPointF(width() / 2.0 - d / 2, height() / 2.0 - d / 2) + m_circleOffsets[i], QSizeF(d, d));
        QLinearGradient stroke(circle.topLeft(), circle.bottomRight());
        stroke.setColorAt(0, withAlpha(cyan, 0.03));
        stroke.setColorAt(1, withAlpha(purple, 0.02));
        p.setPen(QPen(QBrush(stroke), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle);
    }
}

void AerialWalkthroughView::refreshStatus()
{
    const bool installed = m_model->aerialStatus().isInstalled;
    const QColor color = installed ? green : orange;
    m_badge->setText(installed ? QStringLiteral("Aerial Installed") : QStringLiteral("Aerial Not Found"));
    m_badge->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(color.name()));
    m_badgeBox->setStyleSheet(QStringLiteral("#aerialBadgeBox{background:%1;border:1px solid %2;border-radius:12px;}")
                                  .arg(rgba(withAlpha(color, 0.15)), rgba(withAlpha(color, 0.3))));
    // An 8-pixel dot in the badge's colour, drawn on a transparent pixmap.
    QPixmap dot(8, 8);
    dot.fill(Qt::transparent);
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(0, 0, 8, 8);
    // The painter is ended before the pixmap is handed to the label.
    p.end();
    m_badgeDot->setPixmap(dot);
    // Only the download step depends on the status, so other steps keep their card and scroll
    // position.
    if (m_model->currentStep() == AerialWalkthroughModel::download)
        showStep(); // the download step shows the installed card or the download options
    // Always run, because whether Skip to Sync shows depends on the status just detected.
    updateNavigation();
}

void AerialWalkthroughView::updateNavigation()
{
    const AerialWalkthroughModel::Navigation nav = m_model->navigation();
    m_previous->setVisible(nav.previous);
    m_skip->setVisible(nav.skipToSync);
    m_next->setVisible(nav.next);
    m_done->setVisible(nav.done);
}

void AerialWalkthroughView::showStep()
{
    const int step = m_model->currentStep();
    // A new card is built on every call instead of updating the old one, so its content follows
    // the current status: after a refresh finds Aerial, the download step shows the installed
    // card.
    auto* card = new StepCard(AerialWalkthroughModel::stepInfo(step), makeStepContent(step));
    card->setObjectName(QStringLiteral("stepCard%1").arg(step));
    auto* holder = new QWidget;
    auto* v = column(holder, 0);
    v->addWidget(card);
    v->addStretch(1);
    // The previous holder, with its card and buttons, is taken out and deleted before the new one
    // is set.
    delete m_scroll->takeWidget();
    m_scroll->setWidget(holder);
    m_card = card;
    // The indicator repaints so its filled dots and ring move to the new step.
    m_progress->update();
    updateNavigation();
}

QWidget* AerialWalkthroughView::makeStepContent(int step)
{
    switch (step) {
    case AerialWalkthroughModel::intro:
        return introStep();
    case AerialWalkthroughModel::download:
        return downloadStep();
    case AerialWalkthroughModel::install:
        return installStep();
    case AerialWalkthroughModel::sync:
        return syncStep();
    // The default case covers the configure step; the model clamps its step, so no higher value
    // arrives.
    default:
        return configureStep();
    }
}

QWidget* AerialWalkthroughView::introStep()
{
    auto* w = new QWidget;
    auto* v = column(w, 20);
    v->addWidget(text(QStringLiteral("Aerial is a free, open-source macOS screensaver that displays stunning videos from Apple TV's aerial "
                                     "screensavers and supports custom video sources."),
                      15, AppTheme::white(0.85)));
    auto* features = new QVBoxLayout;
    features->setSpacing(12);
    features->addWidget(featureRow(QStringLiteral("sparkles"), QStringLiteral("Play Apple TV's beautiful aerial videos")));
    features->addWidget(featureRow(QStringLiteral("folder.badge.plus"), QStringLiteral("Add custom videos from any source")));
    features->addWidget(featureRow(QStringLiteral("gear"), QStringLiteral("Highly customizable with many options")));
    features->addWidget(featureRow(QStringLiteral("link"), QStringLiteral("Corvana integration syncs your wallpapers")));
    v->addLayout(features);
    v->addWidget(divider());
    auto* tip = new Box(withAlpha(yellow, 0.1), withAlpha(yellow, 0.2), 10);
    auto* h = new QHBoxLayout(tip);
    h->setContentsMargins(14, 14, 14, 14);
    h->setSpacing(10);
    h->addWidget(symbol(QStringLiteral("lightbulb.fill"), 16, yellow), 0, Qt::AlignTop);
    h->addWidget(text(QStringLiteral("With this integration, your animated wallpapers from Corvana will automatically appear in Aerial's video selection!"),
                      13, AppTheme::white(0.7), QFont::Medium),
                 1);
    v->addWidget(tip);
    return w;
}

QWidget* AerialWalkthroughView::downloadStep()
{
    auto* w = new QWidget;
    auto* v = column(w, 20);
    const auto& status = m_model->aerialStatus();
    // When installed, the download options give way to a confirmation card and a hint to skip
    // ahead.
    if (status.isInstalled) {
        auto* card = new Box(withAlpha(green, 0.15), Qt::transparent, 12);
        card->setObjectName(QStringLiteral("installedCard"));
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(16, 16, 16, 16);
        h->setSpacing(12);
        h->addWidget(symbol(QStringLiteral("checkmark.circle.fill"), 24, green));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(text(QStringLiteral("Aerial is already installed!"), 16, Qt::white, QFont::DemiBold));
        // The version line appears only when detection found a version.
        if (status.versionString)
            texts->addWidget(text(QStringLiteral("Version ") + *status.versionString, 13, AppTheme::white(0.6)));
        h->addLayout(texts, 1);
        v->addWidget(card);
        QLabel* hint = text(QStringLiteral("You can skip to Step 4 (Sync) to connect your Corvana wallpapers!"), 14, AppTheme::white(0.7));
        hint->setContentsMargins(0, 8, 0, 0);
        v->addWidget(hint);
    } else {
        v->addWidget(text(QStringLiteral("Download Aerial from the official GitHub releases page or use Homebrew."), 15, AppTheme::white(0.85)));
        auto* options = new QVBoxLayout;
        options->setSpacing(12);
        AerialIntegrationService& service = m_model->service();
        // This row's button is disabled, with the service's reason as tooltip, when no download
        // page can be opened here; a failed open shows its reason in the row's note.
        options->addWidget(downloadOptionRow(QStringLiteral("safari.fill"), QStringLiteral("Download from Website"), QStringLiteral("Official download page"),
                                             [&service] { return service.openDownloadPage(); }, QStringLiteral("Open"),
                                             service.downloadPageUnavailable()));
        options->addWidget(downloadOptionRow(
            QStringLiteral("terminal.fill"), QStringLiteral("Install with Homebrew"), QStringLiteral("brew install --cask aerial"),
            [] {
                // The clipboard is cleared before the command is set, and the action returns no
                // reason.
                QClipboard* clipboard = QGuiApplication::clipboard();
                clipboard->clear();
                clipboard->setText(QStringLiteral("brew install --cask aerial"));
                return std::optional<QString>();
            },
            QStringLiteral("Copy Command")));
        v->addLayout(options);
        auto* info = new Box(withAlpha(cyan, 0.1), Qt::transparent, 8);
        auto* h = new QHBoxLayout(info);
        h->setContentsMargins(12, 12, 12, 12);
        h->addWidget(symbol(QStringLiteral("info.circle"), 14, cyan), 0, Qt::AlignTop);
        h->addWidget(text(QStringLiteral("After downloading, double-click the .saver file to install, or drag it to ~/Library/Screen Savers/"), 12,
                          AppTheme::white(0.6)),
                     1);
        v->addWidget(info);
    }
    QPushButton* check = plainButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Check Installation Status"), cyan, QFont::Medium, 13,
                                     QStringLiteral("border:none;background:transparent;margin-top:8px;text-align:left;"));
    // Refreshing emits statusChanged; on this step the view then rebuilds the card, so the options
    // turn into the installed card once Aerial is found.
    connect(check, &QPushButton::clicked, m_model, &AerialWalkthroughModel::refreshStatus);
    v->addWidget(check, 0, Qt::AlignLeft);
    return w;
}

QWidget* AerialWalkthroughView::installStep()
{
    auto* w = new QWidget;
    auto* v = column(w, 20);
    v->addWidget(text(QStringLiteral("Once you've downloaded the Aerial.saver file, you need to install it on your Mac."), 15, AppTheme::white(0.85)));
    auto* cards = new QVBoxLayout;
    cards->setSpacing(16);
    cards->addWidget(installMethodCard(1, QStringLiteral("Double-click Method"),
                                       QStringLiteral("Double-click the downloaded Aerial.saver file. macOS will prompt you to install it for the "
                                                      "current user or all users.")));
    cards->addWidget(installMethodCard(2, QStringLiteral("Manual Method"),
                                       QStringLiteral("Drag Aerial.saver to ~/Library/Screen Savers/ or use Corvana's built-in installer below.")));
    v->addLayout(cards);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    QPushButton* install = plainButton(QStringLiteral("doc.badge.plus"), QStringLiteral("Install from .saver file…"), Qt::white, QFont::DemiBold, 13,
                                       QStringLiteral("padding:10px 16px;border-radius:8px;background:%1;").arg(orange.name()));
    install->setObjectName(QStringLiteral("installButton"));
    connect(install, &QPushButton::clicked, this, &AerialWalkthroughView::presentSaverOpenPanel);
    QPushButton* settings = plainButton(QStringLiteral("gearshape"), QStringLiteral("Open Screen Saver Settings"), AppTheme::white(0.8), QFont::Medium, 13,
                                        QStringLiteral("padding:10px 16px;border-radius:8px;background:transparent;border:1px solid %1;")
                                            .arg(rgba(AppTheme::white(0.3))));
    AerialIntegrationService& service = m_model->service();
    // The note goes under the whole button row, so a failure reason gets the full width.
    QLabel* settingsNote = screenSaverSettingsControl(settings, service);
    buttons->addWidget(install);
    buttons->addWidget(settings);
    buttons->addStretch(1);
    v->addLayout(buttons);
    v->addWidget(settingsNote);
    QPushButton* refresh = plainButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh Status"), cyan, QFont::Medium, 13,
                                       QStringLiteral("border:none;background:transparent;margin-top:8px;"));
    connect(refresh, &QPushButton::clicked, m_model, &AerialWalkthroughModel::refreshStatus);
    v->addWidget(refresh, 0, Qt::AlignLeft);
    return w;
}

QWidget* AerialWalkthroughView::syncStep()
{
    auto* w = new QWidget;
    auto* v = column(w, 20);
    v->addWidget(text(QStringLiteral("Corvana can automatically sync your current video wallpaper to Aerial's custom videos folder."), 15,
                      AppTheme::white(0.85)));
    // The shared folder is shown with the platform's separators, followed by a '/'.
    const QString folder = QDir::toNativeSeparators(m_model->service().locations().sharedFolder);
    auto* features = new QVBoxLayout;
    features->setSpacing(12);
    features->addWidget(syncFeatureRow(QStringLiteral("link.circle.fill"), QStringLiteral("Symlink-based"), QStringLiteral("Creates a smart link—no duplicate files!")));
    features->addWidget(syncFeatureRow(QStringLiteral("arrow.clockwise.circle.fill"), QStringLiteral("Auto-updates"),
                                       QStringLiteral("Changes to your wallpaper reflect instantly")));
    features->addWidget(syncFeatureRow(QStringLiteral("folder.circle.fill"), QStringLiteral("Custom folder"), QStringLiteral("Synced to ") + folder + QLatin1Char('/')));
    v->addLayout(features);
    v->addWidget(divider());
    auto* how = new QVBoxLayout;
    how->setSpacing(12);
    how->addWidget(text(QStringLiteral("How to sync:"), 14, Qt::white, QFont::DemiBold));
    const QString steps[] = {
        QStringLiteral("Start playing a video wallpaper in Corvana"),
        QStringLiteral("In Preferences → Integrations, click \"Sync current video to Aerial\""),
        QStringLiteral("Or enable \"Sync with Aerial\" toggle in the wallpaper detail view"),
    };
    // Three numbered rows with badges 1 to 3, taken from the fixed list above in order.
    for (int i = 0; i < 3; ++i) {
        QLabel* badge = numberBadge(i + 1, 12, 22, purple);
        how->addWidget(row(badge, Qt::AlignTop, 12, {text(steps[i], 14, AppTheme::white(0.8))}, 0));
    }
    v->addLayout(how);
    QPushButton* syncNow = plainButton(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Sync Now"), Qt::white, QFont::DemiBold, 13,
                                       QStringLiteral("padding:10px 20px;border-radius:8px;margin-top:8px;"
                                                      "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 %1,stop:1 %2);")
                                           .arg(purple.name(), pink.name()));
    syncNow->setObjectName(QStringLiteral("syncNowButton"));
    connect(syncNow, &QPushButton::clicked, this, &AerialWalkthroughView::syncCurrentToAerial);
    v->addWidget(syncNow, 0, Qt::AlignLeft);
    return w;
}

QWidget* AerialWalkthroughView::configureStep()
{
    auto* w = new QWidget;
    auto* v = column(w, 20);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(symbol(QStringLiteral("party.popper.fill"), 24, yellow));
    heading->addWidget(text(QStringLiteral("Almost there!"), 18, Qt::white, QFont::DemiBold, false));
    heading->addStretch(1);
    v->addLayout(heading);
    v->addWidget(text(QStringLiteral("Now you need to tell Aerial to use Corvana's custom videos folder."), 15, AppTheme::white(0.85)));
    const QString folder = QDir::toNativeSeparators(m_model->service().locations().sharedFolder);
    auto* steps = new QVBoxLayout;
    steps->setSpacing(16);
    steps->addWidget(configStepRow(1, QStringLiteral("Open System Settings"), QStringLiteral("Go to Screen Saver and select Aerial")));
    steps->addWidget(configStepRow(2, QStringLiteral("Open Aerial Options"), QStringLiteral("Click the \"Screen Saver Options...\" button")));
    steps->addWidget(configStepRow(3, QStringLiteral("Navigate to Videos → Custom Videos"), QStringLiteral("In Aerial's settings, find the Custom Videos section")));
    steps->addWidget(configStepRow(4, QStringLiteral("Add Corvana folder"), QStringLiteral("Add: ") + folder + QLatin1Char('/')));
    steps->addWidget(configStepRow(5, QStringLiteral("Enable Corvana video"), QStringLiteral("Check the box next to the Corvana entry to include it")));
    v->addLayout(steps);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    QPushButton* settings = plainButton(QStringLiteral("gearshape"), QStringLiteral("Open Screen Saver Settings"), Qt::white, QFont::DemiBold, 13,
                                        QStringLiteral("padding:10px 16px;border-radius:8px;background:%1;").arg(green.name()));
    AerialIntegrationService& service = m_model->service();
    QLabel* settingsNote = screenSaverSettingsControl(settings, service);
    QPushButton* reveal = plainButton(QStringLiteral("folder"), QStringLiteral("Reveal Folder"), AppTheme::white(0.8), QFont::Medium, 13,
                                      QStringLiteral("padding:10px 16px;border-radius:8px;background:transparent;border:1px solid %1;")
                                          .arg(rgba(AppTheme::white(0.3))));
    // Reveal opens the service's shared folder; unlike the settings button it has no disabled
    // state and no note.
    connect(reveal, &QPushButton::clicked, this, [&service] { Workspace::openFolder(service.locations().sharedFolder); });
    buttons->addWidget(settings);
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    v->addLayout(buttons);
    v->addWidget(settingsNote);
    v->addWidget(divider());
    auto* tip = new Box(withAlpha(yellow, 0.1), Qt::transparent, 8);
    auto* h = new QHBoxLayout(tip);
    h->setContentsMargins(12, 12, 12, 12);
    h->setSpacing(12);
    h->addWidget(symbol(QStringLiteral("lightbulb.fill"), 16, yellow));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(text(QStringLiteral("Tip: Corvana tries to auto-configure Aerial"), 13, AppTheme::white(0.9), QFont::Medium));
    texts->addWidget(text(QStringLiteral("If Aerial was already running, you may need to restart it for changes to take effect."), 12, AppTheme::white(0.6)));
    h->addLayout(texts, 1);
    v->addWidget(tip);
    return w;
}

// Shows a modal file dialog for the bundle and returns the chosen path as a local file URL, or
// nothing when cancelled.
std::optional<QUrl> AerialWalkthroughView::chooseSaverBundle(QWidget* parent)
{
    // A ".saver" bundle is a folder here: choosing one and pressing "Install" takes it as it is
    // instead of opening it.
    class SaverDialog : public QFileDialog {
    public:
        using QFileDialog::QFileDialog;
        void accept() override
        {
            const QStringList chosen = selectedFiles();
            // Exactly one chosen folder whose name ends in .saver, in any case, is taken as it is;
            // anything else gets the file dialog's normal handling, so other folders still open
            // when Install is pressed.
            if (chosen.size() == 1 && QFileInfo(chosen.first()).isDir() && chosen.first().endsWith(QLatin1String(".saver"), Qt::CaseInsensitive)) {
                // QDialog::accept closes the dialog directly, skipping QFileDialog's own handling
                // that would enter the folder.
                QDialog::accept();
                return;
            }
            QFileDialog::accept();
        }
    };
    SaverDialog dialog(parent, QStringLiteral("Install Aerial"));
    dialog.setObjectName(QStringLiteral("saverOpenPanel"));
    // The built-in dialog is required because the accept override above only takes effect in it,
    // not in a native dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Screen savers (*.saver *.SAVER)"), QStringLiteral("All files (*)")});
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Install"));
    Workspace::placeOpenPanel(&dialog, Workspace::PanelFiles::Downloads);
    // Cancelling or an empty selection gives nothing, so nothing is installed.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(dialog.selectedFiles().first());
}

void AerialWalkthroughView::presentSaverOpenPanel()
{
    if (const std::optional<QUrl> chosen = chooseSaverBundle(this))
        installChosen(*chosen);
}

void AerialWalkthroughView::installChosen(const QUrl& url)
{
    // Only a failure shows an alert; a success shows in the badge, since installFromFile detects
    // the status again and emits statusChanged.
    if (const std::optional<QString> error = m_model->installFromFile(url)) {
        QMessageBox alert(QMessageBox::Warning, QString(), *error, QMessageBox::Ok, this);
        // Plain text, so an error message containing markup-like characters shows literally.
        alert.setTextFormat(Qt::PlainText);
        alert.setObjectName(QStringLiteral("installAlert"));
        alert.exec();
    }
}

void AerialWalkthroughView::syncCurrentToAerial()
{
    const AerialWalkthroughModel::SyncOutcome outcome = m_model->syncCurrentToAerial();
    // The icon follows the outcome; no standard buttons are given, and a single OK button with the
    // accept role is added below.
    QMessageBox alert(outcome.succeeded ? QMessageBox::Information : QMessageBox::Warning, QString(), outcome.message, QMessageBox::NoButton, this);
    alert.setObjectName(QStringLiteral("syncAlert"));
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(AppTheme::literal(outcome.informativeText));
    alert.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    alert.exec();
}
