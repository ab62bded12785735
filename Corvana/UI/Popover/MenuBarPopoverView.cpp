/*
 * Builds the tray popover's widget tree and keeps it in step with a MenuBarPopoverModel that the
 * view creates and parents to itself. Controls send user actions to the model; the model answers
 * through four signals: stateChanged re-reads every displayed value in applyState,
 * wallpapersChanged and search edits rebuild the row list, expandedChanged opens or closes version
 * strips, and scrollToWallpaper animates the list. A guard flag stops applyState's own slider
 * updates from being sent back to the model as user input. The background is a blurred,
 * desaturated copy of the model's image, recomputed only when that image changes and painted under
 * a dark wash.
 */
#include "UI/Popover/MenuBarPopoverView.h"

#include "Models/Wallpaper.h"
#include "Platform/Store/ModelContainer.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Popover/CircleSymbolButton.h"
#include "UI/Popover/FooterBtn.h"
#include "UI/Popover/MenuBarPopoverModel.h"
#include "UI/Popover/PopoverStyle.h"
#include "UI/Popover/WallpaperRowItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
// Fixed heights of the top title bar and of the two-part footer (38 px of buttons plus 32 px of
// text links fit inside 80).
constexpr int kHeaderHeight = 44;
constexpr int kFooterHeight = 80;

// A filled circle: the playing state's dot.
class Dot : public QWidget {
public:
    // The size is fixed, so the ellipse in paintEvent is always a circle of `size` pixels across.
    explicit Dot(int size, QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(size, size); }
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

private:
    // Starts green; applyState switches it between green (playing) and orange (not playing).
    QColor m_color = AppTheme::green();
};

// A symbol drawn at a size, like a text label.
class SymbolLabel : public QWidget {
public:
    // The symbol is painted to fill the whole fixed square, so `size` is both the widget's size
    // and the icon's size.
    SymbolLabel(QString symbol, int size, QColor color, QWidget* parent = nullptr)
        : QWidget(parent), m_symbol(std::move(symbol)), m_color(std::move(color))
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        SymbolIcon::paint(p, m_symbol, QRectF(rect()), m_color);
    }

private:
    QString m_symbol;
    QColor m_color;
};

// One line of text that ends in "…" when it does not fit.
class ElidingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Draws the elided text itself instead of relying on QLabel, so a long name is cut to the
    // label's current width, not its wanted width.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()));
    }
};

// Builds a style-sheet colour; alpha is written as a fraction with three decimals, as style sheets
// expect, for example white at 0.4 gives "rgba(255, 255, 255, 0.400)".
QString rgba(const QColor& c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

// The picture behind the panel: scaled to fill 1.4 times the panel, blurred (radius 25), its
// saturation brought to 0.8.
QImage blurredBackground(const QImage& source, const QSize& frame)
{
    // A null image or an empty frame gives a null image, which paintEvent treats as having no
    // background.
    if (source.isNull() || frame.isEmpty())
        return {};
    // Scaled so the image covers the frame on both axes, then the centred frame-sized part is cut
    // out, so the picture is cropped rather than stretched.
    QImage filled = source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(frame, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    filled = filled.copy((filled.width() - frame.width()) / 2, (filled.height() - frame.height()) / 2, frame.width(),
                         frame.height());
    // A wide blur as a pyramid: shrink to a few pixels per blur radius, grow back smoothly.
    const QSize small(std::max(1, frame.width() / 12), std::max(1, frame.height() / 12));
    // With the default 260 by 400 popover the frame is 364 by 560: the picture shrinks to 30 by
    // 46, grows to 60 by 92, then back to 364 by 560, and the smooth scaling between steps does
    // the blurring.
    QImage blurred = filled.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .scaled(small * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .scaled(frame, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The per-pixel mix below works on straight colour channels, so the premultiplied format is
    // dropped first.
    blurred = blurred.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < blurred.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(blurred.scanLine(y));
        for (int x = 0; x < blurred.width(); ++x) {
            const QRgb c = line[x];
            // Each channel moves 20% of the way towards the pixel's luminance: with a channel of
            // 200 and a gray of 100 the result is 100 + 0.8 × 100 = 180; results are rounded and
            // kept in 0 to 255, and alpha is untouched.
            const double gray = 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c);
            auto mix = [gray](int v) { return std::clamp(int(std::lround(gray + 0.8 * (v - gray))), 0, 255); };
            line[x] = qRgba(mix(qRed(c)), mix(qGreen(c)), mix(qBlue(c)), qAlpha(c));
        }
    }
    return blurred;
}
}

MenuBarPopoverView::MenuBarPopoverView(Inputs inputs, ModelContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_container(container)
    , m_model(new MenuBarPopoverModel(container.mainContext(), this))
{
    // The size is fixed before any child is built; updateBackground later reads width() and
    // height() to size the blurred picture.
    setFixedSize(m_inputs.popoverWidth, m_inputs.popoverHeight);
    // paintEvent fills the whole rectangle itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(makeNowPlayingCard());
    layout->addWidget(makeListSection(), 1);
    layout->addWidget(makeFooter());

    // Signals arrive only after this point, so the first rebuildRows and applyState below fill the
    // view with the model's state as it stands at construction.
    connect(m_model, &MenuBarPopoverModel::stateChanged, this, &MenuBarPopoverView::applyState);
    connect(m_model, &MenuBarPopoverModel::wallpapersChanged, this, &MenuBarPopoverView::rebuildRows);
    // Every row is told its expanded state: only the row whose id equals the model's expanded id
    // opens, and when no row is expanded the comparison fails for all of them.
    connect(m_model, &MenuBarPopoverModel::expandedChanged, this, [this](bool animated) {
        const std::optional<QUuid> expanded = m_model->expandedVersionsWallpaperId();
        for (WallpaperRowItem* row : std::as_const(m_rows))
            row->setVersionsExpanded(expanded == row->wallpaper().id(), animated);
    });
    connect(m_model, &MenuBarPopoverModel::scrollToWallpaper, this, &MenuBarPopoverView::scrollTo);
    rebuildRows();
    applyState();
}

// Slider positions count quarter steps: 0.25 maps to 1 and 2.0 to 8, so the slider's range is 1 to
// 8; a speed between steps rounds to the nearest, for example 1.1 / 0.25 = 4.4 gives position 4.
int MenuBarPopoverView::sliderPosition(float speed)
{
    return int(std::lround(speed / MenuBarPopoverModel::speedStep));
}

// The inverse of sliderPosition on whole positions: position 3 gives 0.75.
float MenuBarPopoverView::speedAtSliderPosition(int position)
{
    return float(position) * MenuBarPopoverModel::speedStep;
}

QWidget* MenuBarPopoverView::makeHeader()
{
    auto* header = new QWidget;
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 0);
    row->addWidget(AppTheme::label(QStringLiteral("Corvana"), PopoverStyle::font(13, QFont::DemiBold), Qt::white));
    row->addStretch(1);
    return header;
}

QWidget* MenuBarPopoverView::makeNowPlayingCard()
{
    // The card sits inside a holder with margins so that applyState can hide the card together
    // with its spacing.
    m_cardHolder = new QWidget;
    auto* holder = new QVBoxLayout(m_cardHolder);
    holder->setContentsMargins(12, 0, 12, 8);
    m_card = new PopoverStyle::RoundedPanel(8, AppTheme::white(0.06));
    holder->addWidget(m_card);
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    m_playingDot = new Dot(6);
    top->addWidget(m_playingDot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_statusLabel = AppTheme::label(QString(), PopoverStyle::font(9, QFont::Medium), AppTheme::white(0.5));
    // The name label gets an Ignored horizontal size policy and a minimum width of 1 so a long
    // name cannot widen the card; ElidingLabel cuts it to the width it is given instead.
    m_nameLabel = new ElidingLabel;
    m_nameLabel->setFont(PopoverStyle::font(11, QFont::Medium));
    QPalette white = m_nameLabel->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_nameLabel->setPalette(white);
    m_nameLabel->setMinimumWidth(1);
    m_nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_statusLabel);
    texts->addWidget(m_nameLabel);
    top->addLayout(texts, 1);
    m_pauseButton = new CircleSymbolButton({QStringLiteral("pause.fill"), 10, 24, Qt::white, AppTheme::white(0.12)});
    m_stopButton = new CircleSymbolButton({QStringLiteral("xmark"), 8, 20, AppTheme::white(0.6), AppTheme::white(0.08)});
    top->addWidget(m_pauseButton, 0, Qt::AlignVCenter);
    top->addWidget(m_stopButton, 0, Qt::AlignVCenter);
    card->addLayout(top);
    // Pause and stop call the model directly; what the buttons show afterwards comes back only
    // through stateChanged.
    connect(m_pauseButton, &QAbstractButton::clicked, m_model, &MenuBarPopoverModel::togglePause);
    connect(m_stopButton, &QAbstractButton::clicked, m_model, &MenuBarPopoverModel::stop);

    auto* speed = new QHBoxLayout;
    speed->setSpacing(6);
    speed->addWidget(AppTheme::label(QStringLiteral("Speed"), PopoverStyle::font(9), AppTheme::white(0.4)));
    m_speedSlider = new QSlider(Qt::Horizontal);
    m_speedSlider->setRange(sliderPosition(MenuBarPopoverModel::minimumSpeed), sliderPosition(MenuBarPopoverModel::maximumSpeed));
    // Single and page steps of 1 make every slider move a quarter-speed step.
    m_speedSlider->setSingleStep(1);
    m_speedSlider->setPageStep(1);
    m_speedSlider->setFocusPolicy(Qt::NoFocus);
    m_speedSlider->setFixedHeight(14);
    const QString tint = rgba(AppTheme::white(0.4));
    m_speedSlider->setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { height: 3px; background: %1; border-radius: 1px; }"
                       "QSlider::sub-page:horizontal { background: %2; border-radius: 1px; }"
                       "QSlider::handle:horizontal { width: 10px; height: 10px; margin: -4px 0; border-radius: 5px;"
                       " background: white; }")
            .arg(rgba(AppTheme::white(0.12)), tint));
    speed->addWidget(m_speedSlider, 1);
    m_speedLabel = AppTheme::label(QString(), PopoverStyle::font(9, QFont::Normal, true), AppTheme::white(0.4));
    m_speedLabel->setFixedWidth(26);
    speed->addWidget(m_speedLabel);
    card->addLayout(speed);
    // applyState sets the slider's value too, which also emits valueChanged; the m_applyingState
    // flag keeps that echo from being sent back to the model as a new speed.
    connect(m_speedSlider, &QSlider::valueChanged, this, [this](int position) {
        if (!m_applyingState)
            m_model->setPlaybackSpeed(speedAtSliderPosition(position));
    });
    return m_cardHolder;
}

QWidget* MenuBarPopoverView::makeListSection()
{
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* searchHolder = new QWidget;
    auto* holder = new QHBoxLayout(searchHolder);
    holder->setContentsMargins(12, 0, 12, 0);
    auto* search = new PopoverStyle::RoundedPanel(6, AppTheme::white(0.08));
    holder->addWidget(search);
    auto* row = new QHBoxLayout(search);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    row->addWidget(new SymbolLabel(QStringLiteral("magnifyingglass"), 10, AppTheme::white(0.4)));
    m_searchField = new QLineEdit;
    m_searchField->setFrame(false);
    m_searchField->setPlaceholderText(QStringLiteral("Search..."));
    m_searchField->setFont(PopoverStyle::font(11));
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; border: none; padding: 0; }"));
    QPalette palette = m_searchField->palette();
    palette.setColor(QPalette::PlaceholderText, AppTheme::white(0.35));
    m_searchField->setPalette(palette);
    row->addWidget(m_searchField, 1);
    // The clear button is shown only while the search text is non-empty (set in applyState).
    auto* clear = new CircleSymbolButton({QStringLiteral("xmark.circle.fill"), 10, 12, AppTheme::white(0.4), Qt::transparent});
    m_clearSearch = clear;
    row->addWidget(clear);
    // Connections run in the order they were made, so the model receives the new search text
    // before rebuildRows reads filteredWallpapers from it.
    connect(m_searchField, &QLineEdit::textChanged, m_model, &MenuBarPopoverModel::setSearchText);
    connect(m_searchField, &QLineEdit::textChanged, this, &MenuBarPopoverView::rebuildRows);
    // Clearing the field emits textChanged, so the search is reset through the same two
    // connections as typing.
    connect(clear, &QAbstractButton::clicked, m_searchField, &QLineEdit::clear);
    column->addWidget(searchHolder);

    // Page 0 holds the empty-list message and page 1 the scrolling list; applyState picks between
    // them.
    m_listStack = new QStackedWidget;
    m_emptyLabel = AppTheme::label(QString(), PopoverStyle::font(11), AppTheme::white(0.3));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_listStack->addWidget(m_emptyLabel);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Both scroll bars stay hidden; the list is still scrolled by wheel and by scrollTo, which
    // moves the vertical bar's value.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* content = new QWidget;
    m_rowsLayout = new QVBoxLayout(content);
    m_rowsLayout->setContentsMargins(10, 0, 10, 0);
    m_rowsLayout->setSpacing(4);
    // The stretch stays as the last layout item so rows pack to the top; rebuildRows relies on it
    // being last.
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(content);
    m_listStack->addWidget(m_scroll);
    column->addWidget(m_listStack, 1);
    return section;
}

QWidget* MenuBarPopoverView::makeFooter()
{
    auto* footer = new QWidget;
    footer->setFixedHeight(kFooterHeight);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* buttons = new PopoverStyle::RoundedPanel(0, AppTheme::white(0.03));
    buttons->setFixedHeight(38);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The first button is decided when the view is built and stays.
    if (m_inputs.hasVisibleWindows)
        m_footerButtons.append(new FooterBtn(QStringLiteral("Hide"), m_inputs.onHideWindow));
    else
        m_footerButtons.append(new FooterBtn(QStringLiteral("Open"), m_inputs.onOpenWindow));
    m_footerButtons.append(new FooterBtn(QStringLiteral("New"), m_inputs.onNewWindow));
    m_footerButtons.append(new FooterBtn(QStringLiteral("Settings"), m_inputs.onPreferences));
    for (FooterBtn* b : m_footerButtons)
        row->addWidget(b);
    column->addWidget(buttons);

    auto* bottom = new QWidget;
    bottom->setFixedHeight(32);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(14, 0, 14, 0);
    // Builds a flat text link; an empty action is ignored when clicked.
    auto textButton = [](const QString& title, const std::function<void()>& action) {
        auto* b = new QPushButton(title);
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFont(PopoverStyle::font(10));
        b->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 0; }")
                             .arg(rgba(AppTheme::white(0.4))));
        QObject::connect(b, &QPushButton::clicked, b, [action] {
            if (action)
                action();
        });
        return b;
    };
    bottomRow->addWidget(textButton(QStringLiteral("Updates"), m_inputs.onCheckUpdates));
    bottomRow->addStretch(1);
    bottomRow->addWidget(textButton(QStringLiteral("Quit"), m_inputs.onQuit));
    column->addWidget(bottom);
    return footer;
}

// Walks the layout, so rows come back in their on-screen order, which m_rows, a hash, does not
// keep.
QList<WallpaperRowItem*> MenuBarPopoverView::rows() const
{
    QList<WallpaperRowItem*> out;
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        if (auto* row = qobject_cast<WallpaperRowItem*>(m_rowsLayout->itemAt(i)->widget()))
            out.append(row);
    return out;
}

// Reconciles the rows with the filtered list: layout items are taken out (the row widgets
// themselves stay alive), then each listed wallpaper takes its old row from m_rows if that row
// still refers to the same Wallpaper object, or gets a new one; rows left in m_rows afterwards
// belong to wallpapers no longer listed and are deleted.
void MenuBarPopoverView::rebuildRows()
{
    const QList<Wallpaper*> listed = m_model->filteredWallpapers();
    QHash<QUuid, WallpaperRowItem*> kept;
    // Rows keep their identity (and their thumbnail) while their wallpaper stays listed.
    while (m_rowsLayout->count() > 1)
        delete m_rowsLayout->takeAt(0);
    int index = 0;
    for (Wallpaper* w : listed) {
        WallpaperRowItem* row = m_rows.take(w->id());
        // A row whose id is found but that points to a different Wallpaper object is replaced,
        // since its callbacks and display hold the old object.
        if (!row || &row->wallpaper() != w) {
            delete row;
            // New rows take the selection and expansion from the model at this moment; kept rows
            // get their selection refreshed by applyState below.
            row = new WallpaperRowItem(
                *w, m_model->selectedWallpaperId() == w->id(), m_model->expandedVersionsWallpaperId() == w->id(),
                [this, w] { m_model->selectWallpaper(*w); }, [this, w] { m_model->toggleVersions(*w); },
                [this, w](WallpaperVersion& version) { m_model->selectWallpaperVersion(*w, version); });
        }
        kept.insert(w->id(), row);
        m_rowsLayout->insertWidget(index++, row);
        row->show();
    }
    qDeleteAll(m_rows);
    m_rows = kept;
    // Called here so the empty-list page and selection marks follow the new row set.
    applyState();
}

// Re-reads every displayed value from the model; it runs on each stateChanged and after each row
// rebuild.
void MenuBarPopoverView::applyState()
{
    m_applyingState = true;
    const MenuBarPopoverModel& model = *m_model;
    m_cardHolder->setVisible(model.showsNowPlaying());
    // The cast holds because m_playingDot is always the Dot made in makeNowPlayingCard.
    static_cast<Dot*>(m_playingDot)->setColor(model.isPlaying() ? AppTheme::green() : QColor(0xFF, 0x9F, 0x0A));
    m_statusLabel->setText(model.statusText());
    m_nameLabel->setText(model.displayedName());
    m_pauseButton->setSymbol(model.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    m_speedSlider->setValue(sliderPosition(model.playbackSpeed()));
    m_speedLabel->setText(MenuBarPopoverModel::speedText(model.playbackSpeed()));
    m_clearSearch->setVisible(!model.searchText().isEmpty());
    // The empty page follows the rows actually built, so a search that matches nothing shows the
    // model's empty text even when the library is not empty.
    const bool empty = m_rows.isEmpty();
    m_emptyLabel->setText(model.emptyListText());
    m_listStack->setCurrentIndex(empty ? 0 : 1);
    for (WallpaperRowItem* row : std::as_const(m_rows))
        row->setSelected(model.selectedWallpaperId() == row->wallpaper().id());
    // The expensive blur runs only when the model's image is a different image (by cache key), not
    // on every state change.
    if (model.backgroundImage().cacheKey() != m_backgroundSource.cacheKey())
        updateBackground();
    m_applyingState = false;
}

void MenuBarPopoverView::updateBackground()
{
    m_backgroundSource = m_model->backgroundImage();
    // The blurred picture is 1.4 times the view on each side, so centred in paintEvent it
    // overhangs every edge by 20% and blurred borders stay out of sight.
    m_blurredBackground = blurredBackground(m_backgroundSource, QSize(qRound(width() * 1.4), qRound(height() * 1.4)));
    update();
}

void MenuBarPopoverView::scrollTo(const QUuid& id)
{
    WallpaperRowItem* row = m_rows.value(id);
    if (!row)
        return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Puts the row's centre at the viewport's centre, limited to the bar's range: a row at y 300,
    // 40 high, in a 200-high viewport gives 300 + 20 − 100 = 220.
    const int target = std::clamp(row->y() + row->height() / 2 - m_scroll->viewport()->height() / 2, bar->minimum(),
                                  bar->maximum());
    // Parented to the view and deleted when it stops, so repeated scrolls leave no animations
    // behind.
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Each time the popover is shown the model is told, so it can refresh its state and background.
void MenuBarPopoverView::showEvent(QShowEvent*) { m_model->appeared(); }

void MenuBarPopoverView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // Dark base first, then the blurred picture at 55% opacity, then a 25% black wash over
    // everything so the controls stay readable on any picture.
    p.fillRect(rect(), QColor::fromRgbF(0.12f, 0.12f, 0.14f));
    if (!m_blurredBackground.isNull()) {
        p.setOpacity(0.55);
        // Centres an image larger than the view, so its top-left corner lies at negative
        // coordinates: for a 260-wide view and a 364-wide image, x is −52.
        p.drawImage(QPointF((width() - m_blurredBackground.width()) / 2.0, (height() - m_blurredBackground.height()) / 2.0),
                    m_blurredBackground);
        p.setOpacity(1.0);
    }
    p.fillRect(rect(), AppTheme::black(0.25));
}
