/*
 * Builds the detail pane for one wallpaper and keeps it in step with a WallpaperDetailViewModel
 * that the view creates and parents to itself. The controls forward user input to the model. Each
 * model changed signal, record change or engine pause notification ends in refresh(), which
 * rereads the model and the wallpaper and rewrites the controls. refresh() ends in loadPreview(),
 * which starts an image load only when the preview source differs from the last one. The preview
 * widget paints straight from the view's image and failure flag through pointers, so it only needs
 * update() after they change.
 */
#include "WallpaperDetailView.h"

#include "CompactActionButton.h"
#include "VersionsPicker.h"
#include "WallpaperDetailViewModel.h"
#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"
#include "UI/Components/ScrollBarStyle.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToggleSwitch.h"
#include "Utilities/NumberText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

namespace {
// The preview picture, fitted and rounded, with its loading and failed forms.
// 220 points high where the pane has the room; shorter, down to its least, before anything else
// of the pane gives up room.
class PreviewArea : public QWidget {
public:
    // Preferred height; sizeHint derives the width from it at 16:9, so 220 * 16 / 9 = 391 in
    // integer arithmetic.
    static constexpr int kHeight = 220;
    static constexpr int kLeastHeight = 96;

    // Holds pointers to the owning view's m_previewImage and m_previewFailed and reads them at
    // each paint, so the view only has to change those members and call update().
    PreviewArea(const QImage* image, const bool* failed, QWidget* parent) : QWidget(parent), m_image(image), m_failed(failed)
    {
        // With a range of 96 to 220 and a preferred policy, the column layout can shrink the
        // preview before the scroll area has to scroll.
        setMinimumHeight(kLeastHeight);
        setMaximumHeight(kHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return {kHeight * 16 / 9, kHeight}; }
    // A zero least width lets the pane narrow without the preview setting a floor.
    QSize minimumSizeHint() const override { return {0, kLeastHeight}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // A null image means either still loading or failed. Either way a rounded box fills the
        // top 80% of the height, for example 176 of 220. A failed load draws it darker (alpha 51
        // against 26) and adds the photo symbol.
        if (m_image->isNull()) {
            const QRectF box(0, 0, width(), height() * 0.8);
            QPainterPath path;
            path.addRoundedRect(box, 10, 10);
            p.fillPath(path, QColor(128, 128, 128, *m_failed ? 51 : 26));
            if (*m_failed)
                SymbolIcon::paint(p, QStringLiteral("photo"), QRectF(box.center() - QPointF(16, 16), QSizeF(32, 32)), AppTheme::white(0.3));
            return;
        }
        // The image is fitted inside the widget, centred across and pinned to the top. For
        // example, a 1200x800 image in a 400x220 widget becomes 330x220 at x = 35, and in a
        // 300x220 widget it becomes 300x200 at x = 0.
        const QSizeF fit = QSizeF(m_image->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fit.width()) / 2, 0), fit);
        QPainterPath path;
        path.addRoundedRect(target, 10, 10);
        // Clipping to the rounded path rounds the picture's own corners instead of drawing a frame
        // over them.
        p.setClipPath(path);
        p.drawImage(target, *m_image);
    }

private:
    const QImage* m_image;
    const bool* m_failed;
};
}

// The model is parented to the view, so it lives exactly as long as the pane.
WallpaperDetailView::WallpaperDetailView(Wallpaper* wallpaper, ModelContext* context, QWidget* parent)
    : QWidget(parent), m_model(new WallpaperDetailViewModel(wallpaper, context, this))
{
    // The outer column holds the scroll area with stretch 1 and then the action row, so the action
    // buttons stay below the scrolling part at any height.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    // Everything above the action row scrolls when the window is too low for it, so no part is
    // ever drawn over another; the preview gives up its room first.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("DetailScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A resizable widget makes the content follow the viewport's width, and the horizontal bar
    // stays off, so the rows wrap to the pane instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    // (The rule reaches the versions strip's own scroll area too: it stays on the pane's ground.)
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget { background: transparent; }")
                            + ScrollBarStyle::thinRules());
    m_scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent; setWidget hands it to the scroll area.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("DetailContent"));
    content->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    outer->addWidget(m_scroll, 1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Passes the addresses of the view's own members; see PreviewArea.
    m_preview = new PreviewArea(&m_previewImage, &m_previewFailed, content);
    auto* previewInset = new QHBoxLayout;
    previewInset->setContentsMargins(24, 16, 24, 0);
    previewInset->addWidget(m_preview);
    column->addLayout(previewInset);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->setContentsMargins(24, 0, 24, 0);
    m_title = AppTheme::label(QString(), AppTheme::font(18, QFont::DemiBold), Qt::white, content, Qt::AlignCenter);
    // Plain text keeps a title from the record from being read as rich text; the category label
    // does the same.
    m_title->setTextFormat(Qt::PlainText);
    m_category = AppTheme::label(QString(), AppTheme::font(12), RizodiTheme::textSecondary(), content, Qt::AlignCenter);
    m_category->setTextFormat(Qt::PlainText);
    titles->addWidget(m_title);
    titles->addWidget(m_category);
    column->addLayout(titles);

    // Each picker action goes to the model, whose changed signal comes back through refresh() into
    // setVersions, so the picker never keeps its own selection state.
    VersionsPicker::Actions actions;
    actions.select = [this](const QUuid& id) { m_model->selectVersion(id); };
    actions.useLatest = [this] { m_model->useLatest(); };
    actions.remove = [this] { m_model->deleteSelectedVersion(); };
    m_versions = new VersionsPicker(actions, content);
    auto* versionsInset = new QHBoxLayout;
    versionsInset->setContentsMargins(24, 0, 24, 0);
    versionsInset->addWidget(m_versions);
    column->addLayout(versionsInset);

    // Settings card.
    auto* card = new QWidget(content);
    card->setObjectName(QStringLiteral("DetailSettingsCard"));
    card->setStyleSheet(QStringLiteral("#DetailSettingsCard { background: rgba(255,255,255,0.05); border-radius: 10px; }"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(14, 10, 14, 10);
    cardColumn->setSpacing(10);
    // Each row's name follows its symbol, as "Sync with Aerial" does.
    const auto symbol = [this](const QString& name, QWidget* parent) {
        auto* icon = new QLabel(parent);
        icon->setPixmap(SymbolIcon::pixmap(name, 14, Qt::white, devicePixelRatioF()));
        return icon;
    };
    auto* widgetsRow = new QHBoxLayout;
    widgetsRow->setSpacing(6);
    widgetsRow->addWidget(symbol(QStringLiteral("widget.small"), card));
    widgetsRow->addWidget(AppTheme::label(QStringLiteral("Show Widgets"), AppTheme::font(13, QFont::Medium), Qt::white, card));
    widgetsRow->addStretch(1);
    m_widgets = new ToggleSwitch(card);
    m_widgets->setCheckable(true);
    // Sets the first state; refresh() writes it again later with its signals blocked.
    m_widgets->setChecked(m_model->showWidgets()); // what the wallpaper's displays carry
    m_widgets->setAccessibleName(QStringLiteral("Show Widgets"));
    widgetsRow->addWidget(m_widgets);
    cardColumn->addLayout(widgetsRow);
    m_speedSection = new QWidget(card);
    auto* speed = new QVBoxLayout(m_speedSection);
    speed->setContentsMargins(0, 0, 0, 0);
    speed->setSpacing(6);
    auto* speedTop = new QHBoxLayout;
    speedTop->setSpacing(6);
    speedTop->addWidget(symbol(QStringLiteral("speedometer"), m_speedSection));
    speedTop->addWidget(AppTheme::label(QStringLiteral("Playback Speed"), AppTheme::font(13, QFont::Medium), Qt::white, m_speedSection));
    speedTop->addStretch(1);
    m_speedText = AppTheme::label(QString(), AppTheme::font(12, QFont::Medium, true), RizodiTheme::textSecondary(), m_speedSection);
    speedTop->addWidget(m_speedText);
    speed->addLayout(speedTop);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(6);
    sliderRow->addWidget(AppTheme::label(QStringLiteral("0.25x"), AppTheme::font(10), RizodiTheme::textSecondary(), m_speedSection));
    m_slider = new QSlider(Qt::Horizontal, m_speedSection);
    // The slider's integer v stands for v * 0.05, so 5 is 0.25x, 20 is 1.0x and 40 is 2.0x.
    m_slider->setRange(5, 40); // steps of 0.05 from 0.25 to 2.0
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(AppTheme::label(QStringLiteral("2.0x"), AppTheme::font(10), RizodiTheme::textSecondary(), m_speedSection));
    auto* reset = new QPushButton(QStringLiteral("Reset"), m_speedSection);
    reset->setFlat(true);
    reset->setFont(AppTheme::font(10, QFont::Medium));
    reset->setStyleSheet(QStringLiteral("color: #0A84FF;"));
    sliderRow->addWidget(reset);
    speed->addLayout(sliderRow);
    cardColumn->addWidget(m_speedSection);
    m_aerialRow = new QWidget(card);
    auto* aerialRow = new QHBoxLayout(m_aerialRow);
    aerialRow->setContentsMargins(0, 0, 0, 0);
    aerialRow->setSpacing(6);
    aerialRow->addWidget(symbol(QStringLiteral("sparkles.tv"), m_aerialRow));
    aerialRow->addWidget(AppTheme::label(QStringLiteral("Sync with Aerial"), AppTheme::font(13, QFont::Medium), Qt::white, m_aerialRow));
    aerialRow->addStretch(1);
    m_aerial = new ToggleSwitch(m_aerialRow);
    m_aerial->setCheckable(true);
    m_aerial->setAccessibleName(QStringLiteral("Sync with Aerial"));
    aerialRow->addWidget(m_aerial);
    // Whether the row is shown is decided once, from the installation check the model made when it
    // was constructed.
    m_aerialRow->setVisible(m_model->aerialInstalled());
    cardColumn->addWidget(m_aerialRow);
    auto* cardInset = new QHBoxLayout;
    cardInset->setContentsMargins(24, 0, 24, 0);
    cardInset->addWidget(card);
    column->addLayout(cardInset);
    // The stretch keeps the rows packed at the top when there is spare height.
    column->addStretch(1);

    using S = CompactActionButton::Style;
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 0, 24, 16);
    row->setSpacing(8);
    // The action buttons are parented to the view, not to the scroll content, so they never
    // scroll.
    m_like = new CompactActionButton(QStringLiteral("heart"), QStringLiteral("Like"), Qt::white, S::secondary, this);
    m_set = new CompactActionButton(QStringLiteral("arrow.up.right.square"), QStringLiteral("Set"), Qt::white, S::primary, this);
    m_pause = new CompactActionButton(QStringLiteral("pause.fill"), QStringLiteral("Pause"), Qt::white, S::secondary, this);
    m_stop = new CompactActionButton(QStringLiteral("xmark"), QStringLiteral("Stop"), Qt::white, S::secondary, this);
    m_edit = new CompactActionButton(QStringLiteral("pencil"), QStringLiteral("Edit"), Qt::white, S::secondary, this);
    m_source = new CompactActionButton(QStringLiteral("globe"), QStringLiteral("Source"), Qt::white, S::secondary, this);
    // This order sets both their left-to-right order and the order of actionButtons().
    for (CompactActionButton* b : {m_like, m_set, m_pause, m_stop, m_edit, m_source})
        row->addWidget(b);
    outer->addLayout(row);

    connect(m_like, &QAbstractButton::clicked, m_model, &WallpaperDetailViewModel::toggleFavorite);
    connect(m_set, &QAbstractButton::clicked, m_model, &WallpaperDetailViewModel::applyWallpaper);
    connect(m_pause, &QAbstractButton::clicked, m_model, &WallpaperDetailViewModel::togglePause);
    connect(m_stop, &QAbstractButton::clicked, m_model, &WallpaperDetailViewModel::stop);
    connect(m_edit, &QAbstractButton::clicked, m_model, &WallpaperDetailViewModel::openEditor);
    // The lambda calls openSource and drops the string it returns.
    connect(m_source, &QAbstractButton::clicked, m_model, [m = m_model] { m->openSource(); });
    connect(m_widgets, &QAbstractButton::toggled, m_model, &WallpaperDetailViewModel::setShowWidgets);
    // Skips the call when the slider already matches the model within 0.001. For example, with the
    // model at 1.0, a value of 20 gives 20 * 0.05 = 1.0, so nothing is sent back.
    connect(m_slider, &QSlider::valueChanged, m_model, [m = m_model](int v) {
        if (qAbs(m->playbackSpeed() - v * 0.05f) > 0.001f)
            m->setPlaybackSpeed(v * 0.05f);
    });
    connect(reset, &QPushButton::clicked, m_model, &WallpaperDetailViewModel::resetPlaybackSpeed);
    // Routed through the view because some outcomes need a message box.
    connect(m_aerial, &QAbstractButton::toggled, this, &WallpaperDetailView::toggleAerialSync);
    connect(m_model, &WallpaperDetailViewModel::changed, this, &WallpaperDetailView::refresh);
    // The record's changed signal carries a string that refresh() does not need. Without a
    // wallpaper there is no connection, and refresh() returns early anyway.
    if (wallpaper)
        connect(wallpaper, &PersistentModel::changed, this, [this](const QString&) { refresh(); });
    // A pause or resume made elsewhere reaches the pane as refreshFromEngine, whose changed signal
    // then runs refresh().
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("videoWallpaperPauseStateChanged"), this,
                                                    [this](const Notification&) { m_model->refreshFromEngine(); });
    // Fills every control once before the first showing.
    refresh();
}

// isHidden reports only buttons hidden on purpose, so the list is right even before the view
// itself is shown.
QList<CompactActionButton*> WallpaperDetailView::actionButtons() const
{
    QList<CompactActionButton*> shown;
    for (CompactActionButton* b : {m_like, m_set, m_pause, m_stop, m_edit, m_source})
        if (!b->isHidden())
            shown.append(b);
    return shown;
}

// Looks only among the shown buttons, matching the current label, so the pause button answers to
// "Play" while paused and a hidden button gives nullptr.
CompactActionButton* WallpaperDetailView::button(const QString& label) const
{
    for (CompactActionButton* b : actionButtons())
        if (b->label() == label)
            return b;
    return nullptr;
}

// The model has already stored the new state. For needsVideo it has also turned the switch back
// off and emitted changed, so refresh() unchecks it without calling back here.
void WallpaperDetailView::toggleAerialSync(bool enabled)
{
    const WallpaperDetailViewModel::AerialSyncOutcome outcome = m_model->setAerialSyncEnabled(enabled);
    using Kind = WallpaperDetailViewModel::AerialSyncOutcome::Kind;
    // Only these two kinds need telling the user; any other outcome returns quietly.
    if (outcome.kind != Kind::needsVideo && outcome.kind != Kind::failed)
        return;
    // A failure shows a warning icon and a missing video an information icon; exec blocks until
    // the user dismisses the box.
    QMessageBox box(outcome.kind == Kind::failed ? QMessageBox::Warning : QMessageBox::Information, QString(), outcome.message,
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("aerialSyncAlert"));
    box.setInformativeText(outcome.informativeText);
    box.exec();
}

// Each showing rereads the speed and the pause and shown state from the engine, since they may
// have changed while the pane was hidden.
void WallpaperDetailView::showEvent(QShowEvent*) { m_model->refreshFromEngine(); }

// Paints nothing of its own; the children and their style sheets give the pane its look.
void WallpaperDetailView::paintEvent(QPaintEvent*) {}

void WallpaperDetailView::loadPreview()
{
    Wallpaper* w = m_model->wallpaper();
    if (!w)
        return;
    const QUrl source = WallpaperDetailViewModel::previewSource(*w);
    // refresh() runs on every change, so an unchanged source must neither restart the load nor
    // bring back the placeholder.
    if (source == m_previewSource)
        return;
    m_previewSource = source;
    // Clearing the image and the flag puts the preview into its loading form until the callback
    // arrives.
    m_previewFailed = false;
    m_previewImage = QImage();
    // The callback captures the source it was started for and drops its result if the view has
    // since moved on to another source.
    ImageLoader::load(source, QSize(1200, 800), this, [this, source](QImage image) {
        if (source != m_previewSource)
            return;
        m_previewImage = image;
        // A null result marks the load as failed, which paints the darker box with the photo
        // symbol.
        m_previewFailed = image.isNull();
        m_preview->update();
    }, &MarketplaceService::mayReachLocalNetwork);
}

void WallpaperDetailView::refresh()
{
    Wallpaper* w = m_model->wallpaper();
    if (!w)
        return;
    m_title->setText(WallpaperDetailViewModel::formattedTitle(w->title()));
    m_category->setText(w->category());
    m_versions->setVersions(w->versions(), w->currentVersionId(), m_model->selectedVersionId());
    // Whether the record has a video decides both the speed section and the Stop button.
    const bool hasVideo = WallpaperDetailViewModel::videoURL(*w).has_value();
    m_speedSection->setVisible(hasVideo);
    m_speedText->setText(NumberText::speed(m_model->playbackSpeed()));
    {
        // The blockers keep each write to a control from firing its signal back into the model.
        // For example, speed 1.25 sets the slider to qRound(25) without calling setPlaybackSpeed.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(qRound(m_model->playbackSpeed() / 0.05f));
    }
    {
        const QSignalBlocker block(m_widgets);
        m_widgets->setChecked(m_model->showWidgets());
    }
    {
        const QSignalBlocker block(m_aerial);
        m_aerial->setChecked(m_model->aerialSyncEnabled());
    }
    // A favorite shows the filled heart in its pink color; otherwise the plain heart is white.
    m_like->setIcon(w->isFavorite() ? QStringLiteral("heart.fill") : QStringLiteral("heart"));
    m_like->setColor(w->isFavorite() ? QColor(255, 55, 95) : QColor(Qt::white));
    // Nothing to pause or play once the video is stopped (Set puts it back).
    m_pause->setVisible(hasVideo && m_model->videoIsShown());
    // Stop stays shown for any video, even when the engine is not showing it.
    m_stop->setVisible(hasVideo);
    // The icon and the label both follow the model's last reading of the engine.
    m_pause->setIcon(m_model->isPaused() ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    m_pause->setLabel(m_model->isPaused() ? QStringLiteral("Play") : QStringLiteral("Pause"));
    // Source is shown only when the record has a source URL.
    m_source->setVisible(w->sourceURL().has_value());
    // Runs last, after the text and controls, and restarts a load only if the source changed.
    loadPreview();
}
