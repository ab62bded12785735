/*
 * Shows the saved versions of the wallpaper open in the editor as a row of cards and lets the user
 * load or rename one. VersionsBar finds the wallpaper by the view model's id, copies its versions
 * as guarded pointers, picks the current one, and rebuilds one VersionCard per version, newest
 * first. Each card decodes its thumbnail on a worker thread, repaints when its record changes and
 * emits selected on a click. The bar then marks that card active, decodes its project into the
 * view model and posts editorProjectLoaded with the overlay. Edits to the wallpaper's versions or
 * current version queue a single refresh, and renaming goes through a sheet built on first use.
 */
#include "UI/Editor/VersionsBar.h"

#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/Library.h"
#include "UI/Components/FittedText.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "Utilities/AppLog.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/VersionLabel.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace {
constexpr int thumbWidth = 96;
constexpr int thumbHeight = 54;
// The name takes at most two lines of 12 px each, so every card reserves 24 px for it, however
// short the name.
constexpr int nameLines = 2;
constexpr int nameLineHeight = 12;

// The active card draws its name heavier, which can wrap or elide text that fits in the lighter
// weight, so the tool tip check measures both weights.
QFont nameFont(bool active) { return AppTheme::font(9, active ? QFont::DemiBold : QFont::Medium); }
}

// ---------------------------------------------------------------- VersionCard

VersionCard::VersionCard(WallpaperVersion* version, bool isActive, QWidget* parent)
    : QWidget(parent), m_version(version), m_id(version->id()), m_active(isActive)
{
    setObjectName(QStringLiteral("VersionCard"));
    setCursor(Qt::PointingHandCursor);
    // The time line is set once here; the change handler below refreshes the tool tip and repaints
    // but does not recompute it.
    m_time = VersionLabel::cardTime(version->createdAt());
    updateToolTip();
    // The cards follow their record: a rename elsewhere shows at once.
    connect(version, &PersistentModel::changed, this, [this] {
        updateToolTip();
        update();
    });
    // Without thumbnail data m_thumbnail stays null and paintEvent draws the gradient with the
    // photo symbol instead.
    if (const auto data = version->thumbnailData()) {
        QPointer<VersionCard> self(this);
        // Captured by value so the worker lambda never reads the record off the GUI thread.
        const QByteArray bytes = *data;
        // The decode target is 192 x 108, twice the drawn thumbnail.
        const QSize target = QSize(thumbWidth, thumbHeight) * 2;
        // The watcher is the card's child and the handler uses the card as context, so a card
        // deleted mid-decode never receives the result.
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
            m_thumbnail = watcher->result();
            watcher->deleteLater();
            update();
        });
        watcher->setFuture(QtConcurrent::run([bytes, target] {
            const QImage image = QImage::fromData(bytes);
            // Bytes that do not decode give a null image, returned unscaled; otherwise the image
            // is scaled to cover the target, e.g. a 1000 x 1000 source becomes 192 x 192 and paint
            // crops the excess.
            return image.isNull() ? image : image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        }));
    }
}

void VersionCard::setActive(bool active)
{
    m_active = active;
    update();
}

QString VersionCard::displayName() const
{
    // m_version is a guarded pointer, so after the record is destroyed the card reports an empty
    // name.
    return m_version ? VersionLabel::displayName(m_version->notes(), m_version->createdAt()) : QString();
}

QString VersionCard::caption() const
{
    return m_version ? VersionLabel::cardCaption(m_version->notes(), m_version->createdAt()) : QString();
}

void VersionCard::updateToolTip()
{
    // A name too long for the card is elided there and shown whole here.
    const QString name = displayName();
    bool elided = false;
    // One elided result in either weight is enough to need the tool tip.
    for (bool active : {false, true})
        elided = elided || FittedText::fit(caption(), nameFont(active), thumbWidth, nameLines).elided;
    // The tool tip carries the full display name, not the two-line caption, and stays empty when
    // the caption fits.
    setToolTip(elided ? AppTheme::literal(name) : QString());
}

// Width is 96 + 10 = 106; height is 5 margin + 54 thumbnail + 4 gap + 24 name + 1 gap + 11 time +
// 5 margin = 104.
QSize VersionCard::cardSize() { return QSize(thumbWidth + 10, 5 + thumbHeight + 4 + nameLines * nameLineHeight + 1 + 11 + 5); }
QSize VersionCard::sizeHint() const { return cardSize(); }

void VersionCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = rect();
    // Idle cards draw no background; hover gets a faint fill, and the active card a stronger fill
    // plus a hairline border.
    if (m_active || m_hovered) {
        p.setPen(m_active ? QPen(AppTheme::white(0.15), 1) : Qt::NoPen);
        p.setBrush(AppTheme::white(m_active ? 0.1 : 0.06));
        // Inset by half a pixel so the 1 px pen falls fully inside the widget.
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    const QRectF thumb(5, 5, thumbWidth, thumbHeight);
    QPainterPath clip;
    clip.addRoundedRect(thumb, 6, 6);
    // save and restore keep the rounded clip to the thumbnail alone, leaving the dot and text
    // unclipped.
    p.save();
    p.setClipPath(clip);
    if (!m_thumbnail.isNull()) {
        QSizeF size = m_thumbnail.size();
        // Scaled to cover the thumbnail rect and centred, so any overflow is cut by the rounded
        // clip.
        size.scale(thumb.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), size);
        target.moveCenter(thumb.center());
        p.drawImage(target, m_thumbnail);
    } else {
        QLinearGradient ground(thumb.topLeft(), thumb.bottomRight());
        ground.setColorAt(0, AppTheme::white(0.06));
        ground.setColorAt(1, AppTheme::white(0.02));
        p.fillRect(thumb, ground);
        SymbolIcon::paint(p, QStringLiteral("photo"), QRectF(thumb.center() - QPointF(8, 8), QSizeF(16, 16)), AppTheme::white(0.2));
    }
    p.restore();
    if (m_active) {
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::green());
        // A 6 x 6 green dot placed 5 px in from the thumbnail's top-right corner marks the current
        // version.
        p.drawEllipse(QRectF(thumb.right() - 5 - 6, thumb.top() + 5, 6, 6));
    }
    const QFont font = nameFont(m_active);
    p.setFont(font);
    p.setPen(m_active ? QColor(Qt::white) : AppTheme::white(0.6));
    // The caption is refitted on each paint with the font of the current state, the same fit
    // updateToolTip measures.
    const FittedText name = FittedText::fit(caption(), font, thumbWidth, nameLines);
    for (qsizetype i = 0; i < name.lines.size(); ++i)
        p.drawText(QRectF(5, thumb.bottom() + 4 + i * nameLineHeight, thumbWidth, nameLineHeight),
                   Qt::AlignHCenter | Qt::AlignTop, name.lines.at(i));
    // The name box is always two lines high, so the time line sits at the same height whether the
    // name takes one line or two.
    const QRectF nameBox(5, thumb.bottom() + 4, thumbWidth, nameLines * nameLineHeight);
    QFont timeFont = AppTheme::font(8);
    p.setFont(timeFont);
    p.setPen(AppTheme::white(0.3));
    const QRectF timeBox(5, nameBox.bottom() + 1, thumbWidth, QFontMetricsF(timeFont).height());
    p.drawText(timeBox, Qt::AlignHCenter | Qt::AlignTop, QFontMetricsF(timeFont).elidedText(m_time, Qt::ElideRight, thumbWidth));
}

void VersionCard::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the card before release does not select it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT selected();
}

void VersionCard::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void VersionCard::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// ---------------------------------------------------------------- VersionsBar

VersionsBar::VersionsBar(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("VersionsBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 8, 16, 8);
    header->setSpacing(10);
    m_toggle = new QPushButton(this);
    m_toggle->setObjectName(QStringLiteral("versionsToggle"));
    m_toggle->setFlat(true);
    m_toggle->setCursor(Qt::PointingHandCursor);
    m_toggle->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    // The row is laid out inside the button, so icon, title, count badge and chevron form one
    // clickable toggle.
    auto* toggleRow = new QHBoxLayout(m_toggle);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(8);
    auto* clock = new QLabel(m_toggle);
    clock->setPixmap(SymbolIcon::pixmap(QStringLiteral("clock.arrow.circlepath"), 11, AppTheme::white(0.7), devicePixelRatioF()));
    toggleRow->addWidget(clock);
    toggleRow->addWidget(AppTheme::label(QStringLiteral("Versions"), AppTheme::font(12, QFont::Medium), AppTheme::white(0.7), m_toggle));
    m_count = AppTheme::label(QStringLiteral("0"), AppTheme::font(10, QFont::DemiBold, true), AppTheme::white(0.5), m_toggle,
                              Qt::AlignCenter);
    m_count->setObjectName(QStringLiteral("versionCount"));
    m_count->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.1); border-radius: 7px; padding: 1px 5px;"));
    toggleRow->addWidget(m_count);
    m_chevron = new QLabel(m_toggle);
    toggleRow->addWidget(m_chevron);
    // Keeps the button at least as large as its inner row.
    m_toggle->setMinimumSize(toggleRow->sizeHint());
    header->addWidget(m_toggle);
    header->addStretch(1);
    m_pencil = new QPushButton(this);
    m_pencil->setObjectName(QStringLiteral("renameVersion"));
    m_pencil->setFixedSize(22, 22);
    m_pencil->setToolTip(QStringLiteral("Rename version"));
    m_pencil->setIcon(SymbolIcon::icon(QStringLiteral("pencil"), AppTheme::white(0.5)));
    m_pencil->setIconSize(QSize(10, 10));
    m_pencil->setStyleSheet(QStringLiteral("QPushButton { background: rgba(255,255,255,0.08); border-radius: 11px; border: none; }"));
    header->addWidget(m_pencil);
    column->addLayout(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_row = new QWidget(m_scroll);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(16, 0, 16, 10);
    m_rowLayout->setSpacing(8);
    // The trailing stretch keeps the cards packed to the left; rebuildCards inserts each card
    // before it by index.
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(m_row);
    // One card height plus the 10 px bottom margin of the row, 104 + 10 = 114.
    m_scroll->setFixedHeight(VersionCard::cardSize().height() + 10);
    column->addWidget(m_scroll);

    connect(m_toggle, &QPushButton::clicked, this, [this] { setExpanded(!m_expanded); });
    connect(m_pencil, &QPushButton::clicked, this, &VersionsBar::beginRename);
    // Starts with a count of 0 and no cards; the first refresh happens when the bar is shown.
    updateHeader();
}

void VersionsBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::white(0.03));
}

void VersionsBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Refreshing on every show picks up versions saved while the bar was hidden.
    refresh();
}

WallpaperVersion* VersionsBar::versionWithId(const QUuid& id) const
{
    // Entries whose record was destroyed are skipped.
    for (const QPointer<WallpaperVersion>& v : m_versions)
        if (v && v->id() == id)
            return v;
    return nullptr;
}

void VersionsBar::refresh()
{
    // With no wallpaper id or no matching record the bar keeps whatever it showed before.
    if (!m_model->wallpaperId())
        return;
    Wallpaper* w = WallpaperEditorViewModel::wallpaperWithId(m_model->modelContext(), *m_model->wallpaperId());
    if (!w)
        return;
    watch(w);
    m_versions.clear();
    const QList<WallpaperVersion*> versions = w->versions();
    for (WallpaperVersion* v : versions)
        m_versions.append(v);
    // The stored current version wins, else the last entry of the wallpaper's list (its order, not
    // the date sort), else none: with [A, B, C] and no stored current, C is current.
    if (w->currentVersionId())
        m_currentId = w->currentVersionId();
    else if (!versions.isEmpty())
        m_currentId = versions.last()->id();
    else
        m_currentId.reset();
    rebuildCards();
}

void VersionsBar::watch(Wallpaper* wallpaper)
{
    // Watching the same wallpaper again would add a second handler and a second refresh per
    // change.
    if (m_watched == wallpaper)
        return;
    // Drops every connection from the previous wallpaper to this bar.
    if (m_watched)
        disconnect(m_watched, nullptr, this, nullptr);
    m_watched = wallpaper;
    // A version saved (here or in another window) shows at once; the changes of one save come
    // together in one refresh.
    connect(wallpaper, &PersistentModel::changed, this, [this](const QString& field) {
        if (field != QLatin1String("versions") && field != QLatin1String("currentVersionId"))
            return;
        // Several change signals in one pass of the event loop lead to a single refresh at the
        // next pass.
        if (m_refreshQueued)
            return;
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            // A record gone meanwhile (its store closed) has nothing more to show.
            if (m_watched)
                refresh();
        });
    });
}

void VersionsBar::rebuildCards()
{
    // Old cards leave m_cards at once, so the selected handlers below only ever touch the new
    // cards.
    for (VersionCard* card : std::as_const(m_cards))
        card->deleteLater();
    m_cards.clear();
    QList<WallpaperVersion*> sorted;
    for (const QPointer<WallpaperVersion>& v : std::as_const(m_versions))
        if (v)
            sorted.append(v);
    // Newest first by createdAt; stable, so equal times keep the store's order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const WallpaperVersion* a, const WallpaperVersion* b) { return a->createdAt() > b->createdAt(); });
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        WallpaperVersion* version = sorted.at(i);
        auto* card = new VersionCard(version, m_currentId == version->id(), m_row);
        card->setFixedSize(card->sizeHint());
        // The handler keeps the id, not the pointer, and looks the record up again on click so a
        // destroyed version is never loaded.
        const QUuid id = version->id();
        connect(card, &VersionCard::selected, this, [this, id] {
            m_currentId = id;
            for (VersionCard* c : std::as_const(m_cards))
                c->setActive(c->versionId() == id);
            updateHeader();
            if (WallpaperVersion* v = versionWithId(id))
                loadVersion(v);
        });
        // Index i places the card after the ones already inserted and before the trailing stretch.
        m_rowLayout->insertWidget(int(i), card);
        m_cards.append(card);
    }
    updateHeader();
}

QString VersionsBar::countText() const { return m_count->text(); }

void VersionsBar::setExpanded(bool expanded)
{
    m_expanded = expanded;
    updateHeader();
}

void VersionsBar::updateHeader()
{
    // The count is the size of the list copied by the last refresh.
    m_count->setText(QString::number(m_versions.size()));
    m_count->ensurePolished(); // the badge's padding comes from its style sheet
    m_toggle->setMinimumSize(m_toggle->layout()->sizeHint()); // room for the new count beside "Versions"
    m_chevron->setPixmap(SymbolIcon::pixmap(m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9,
                                            AppTheme::white(0.4), devicePixelRatioF()));
    // The pencil shows only while expanded and while the current version still exists.
    m_pencil->setVisible(m_expanded && m_currentId && versionWithId(*m_currentId));
    // Collapsed, or with no versions, the bar shrinks to its header.
    m_scroll->setVisible(m_expanded && !m_versions.isEmpty());
}

void VersionsBar::loadVersion(WallpaperVersion* version)
{
    const Result<WallpaperProject> project = WallpaperProject::decode(version->projectData());
    // A project that fails to decode is not loaded and no notification is posted.
    if (!project.ok())
        return;
    m_model->setProject(project.value());
    const std::optional<QString> overlay = version->overlayHTML();
    NotificationCenter::defaultCenter().post(
        NotificationNames::editorProjectLoaded,
        {{QStringLiteral("overlayHTML"), overlay ? QVariant(*overlay) : QVariant::fromValue(nullptr)}});
}

void VersionsBar::beginRename()
{
    if (!m_currentId)
        return;
    WallpaperVersion* version = versionWithId(*m_currentId);
    if (!version)
        return;
    // The sheet is built once and reused; it belongs to the window, and the guarded pointer turns
    // null if the window destroys it.
    if (!m_renameSheet) {
        auto* sheet = new QDialog(window());
        sheet->setObjectName(QStringLiteral("renameVersionSheet"));
        sheet->setWindowTitle(QStringLiteral("Rename Version"));
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedWidth(360);
        sheet->setStyleSheet(QStringLiteral("QDialog { background: rgb(25,25,31); }"));
        auto* column = new QVBoxLayout(sheet);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);
        column->addWidget(AppTheme::label(QStringLiteral("Rename Version"), AppTheme::font(14, QFont::DemiBold), Qt::white, sheet));
        m_renameField = new QLineEdit(sheet);
        m_renameField->setPlaceholderText(QStringLiteral("Version name"));
        m_renameField->setStyleSheet(QStringLiteral("QLineEdit { font-size: 13px; padding: 10px; background: rgba(255,255,255,0.08);"
                                                    " border: 1px solid rgba(255,255,255,0.1); border-radius: 8px; color: white; }"));
        column->addWidget(m_renameField);
        auto* buttons = new QHBoxLayout();
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
        cancel->setFlat(true);
        cancel->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,0.6); border: none; }"));
        auto* save = new QPushButton(QStringLiteral("Save"), sheet);
        save->setObjectName(QStringLiteral("saveVersionName"));
        save->setStyleSheet(QStringLiteral("QPushButton { color: white; font-size: 12px; font-weight: 500; padding: 6px 16px;"
                                           " border-radius: 13px; border: none; background: #0A84FF; }"));
        buttons->addWidget(cancel);
        buttons->addStretch(1);
        buttons->addWidget(save);
        column->addLayout(buttons);
        connect(cancel, &QPushButton::clicked, this, &VersionsBar::cancelRename);
        connect(save, &QPushButton::clicked, this, &VersionsBar::commitRename);
        m_renameSheet = sheet;
    }
    // Without notes the field starts with the generated date name the card would show.
    m_renameField->setText(version->notes() ? *version->notes()
                                            : VersionLabel::displayName(std::nullopt, version->createdAt()));
    // open() shows the window-modal sheet and returns at once; the Save and Cancel buttons do the
    // rest.
    m_renameSheet->open();
}

// Before the first rename there is no field and the text is empty.
QString VersionsBar::renameText() const { return m_renameField ? m_renameField->text() : QString(); }

void VersionsBar::setRenameText(const QString& text)
{
    if (m_renameField)
        m_renameField->setText(text);
}

void VersionsBar::cancelRename()
{
    if (m_renameSheet)
        m_renameSheet->hide();
}

void VersionsBar::commitRename()
{
    WallpaperVersion* version = m_currentId ? versionWithId(*m_currentId) : nullptr;
    // Nothing is saved without a current version that still exists and a model context.
    if (version && m_model->modelContext()) {
        // The name is saved trimmed; a failure is only logged, and the refresh still runs so the
        // cards show what the store holds.
        if (const Result<void> saved = Library::shared().renameVersion(version, renameText().trimmed()); !saved.ok())
            AppLog::editor.error("%s", QStringLiteral("failed to save version name: ") + saved.error().description);
        refresh();
    }
    // The sheet closes whether or not the save succeeded.
    cancelRename();
}
