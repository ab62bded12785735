/*
 * Builds the upload sheet over a `DiscoverUploadForm`, which holds the chosen wallpaper, the
 * title, tags and description, and the error, success and uploading state. User edits flow from
 * the fields into the form. The form's `uploadChanged` signal drives `refresh`, which copies that
 * state back, swaps the chosen-wallpaper row and the picker row, and restyles the submit button.
 * The picker shows the twenty newest library wallpapers as `WallpaperPickerItem` tiles. It is
 * rebuilt on library notifications and model saves, and when `refresh` sees the chosen wallpaper
 * change. Clicking a tile hands its wallpaper to the form, and the submit button calls
 * `performUpload`.
 */
#include "UI/Discover/MarketplaceUploadSheet.h"

#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/WallpaperManager.h"
#include "Services/MarketplaceService.h"
#include "UI/Components/ImageLoader.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverUploadForm.h"
#include "UI/Components/HomeButton.h"
#include "Utilities/NotificationNames.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Opacity from 0 to 1 maps to alpha; for example, 0.3 gives 77.
QColor purple(double opacity = 1.0) { return QColor(0xBF, 0x5A, 0xF2, qRound(255 * opacity)); }

// The preview address when the wallpaper has one, otherwise the full image.
QUrl previewOf(const Wallpaper& w) { return w.previewURL() ? *w.previewURL() : w.imageURL(); }

// Set on the form container, so every line edit and text edit inside it inherits it.
const QString fieldStyle = QStringLiteral(
    "QLineEdit, QPlainTextEdit { color: white; background: rgba(255,255,255,13); border: 1px solid rgba(255,255,255,26);"
    " border-radius: 12px; padding: 12px; font-size: 14px; }");

// The label sits above the field with an 8 px gap; the box has no parent until a layout takes it.
QWidget* section(const QString& label, QWidget* field)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(AppTheme::label(label, AppTheme::font(13, QFont::Medium), AppTheme::white(0.7)));
    layout->addWidget(field);
    return box;
}

QWidget* messageRow(const QString& symbol, const QColor& color, QLabel* text, const QColor& fill)
{
    auto* row = new QWidget;
    // Without this attribute a plain `QWidget` does not paint its style-sheet background.
    row->setAttribute(Qt::WA_StyledBackground);
    // This sheet has no selector, so it also reaches the row's children.
    row->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,%4); border-radius: 8px;")
                           .arg(fill.red()).arg(fill.green()).arg(fill.blue()).arg(fill.alpha()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(SymbolIcon::pixmap(symbol, 14, color, row->devicePixelRatioF()));
    // The transparent background on the icon and the text stops them from repeating the row's tint
    // and corner radius inherited from the row's sheet.
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    text->setStyleSheet(QStringLiteral("background: transparent;"));
    text->setWordWrap(true);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}
}

WallpaperPickerItem::WallpaperPickerItem(Wallpaper* wallpaper, bool isSelected, QWidget* parent)
    : QAbstractButton(parent)
    , m_wallpaper(wallpaper)
    , m_isSelected(isSelected)
{
    // The tile's size is fixed at its size hint. The preview is requested at 240x140, twice the
    // 120x70 frame it is drawn in.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    QPointer<WallpaperPickerItem> self(this);
    ImageLoader::load(previewOf(*wallpaper), QSize(240, 140), this, [self](QImage image) {
        // A failed load leaves the grey placeholder.
        if (self && !image.isNull()) {
            self->m_preview = image;
            self->update();
        }
    }, &MarketplaceService::mayReachLocalNetwork);
}

void WallpaperPickerItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = m_isHovering ? 1.02 : 1.0;
    // Hover scales the tile by 2% about its centre; the translate, scale, translate order keeps it
    // centred.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale, scale);
    p.translate(-width() / 2.0, -height() / 2.0);
    const QRectF frame(0, 0, 120, 70);
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    // `save` and `restore` limit the clip to the picture and the selection overlay, so the border
    // and the title below are drawn unclipped.
    p.save();
    p.setClipPath(clip);
    if (m_preview.isNull()) {
        p.fillRect(frame, QColor(128, 128, 128, 77));
    } else {
        // The picture covers the frame and is centred, and the clip crops what sticks out. For
        // example, a 240x100 picture becomes 168x70, drawn at x = -24.
        const QSizeF size = QSizeF(m_preview.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRectF(QPointF((120 - size.width()) / 2, (70 - size.height()) / 2), size), m_preview);
    }
    if (m_isSelected) {
        p.fillRect(frame, purple(0.3));
        SymbolIcon::paint(p, QStringLiteral("checkmark.circle.fill"), QRectF(50, 25, 20, 20), Qt::white);
    }
    p.restore();
    if (m_isSelected) {
        // The 2 px purple border follows the same rounded path as the clip.
        p.setPen(QPen(purple(), 2));
        p.drawPath(clip);
    }
    p.setFont(AppTheme::font(11));
    p.setPen(AppTheme::white(0.8));
    const QString title = m_wallpaper ? m_wallpaper->title() : QString();
    // The title sits below the frame, at y 76, and is cut with an ellipsis at 120 px.
    p.drawText(QRectF(0, 76, 120, 16), Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(title, Qt::ElideRight, 120));
}

void WallpaperPickerItem::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_isHovering = true;
    update();
}

void WallpaperPickerItem::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_isHovering = false;
    update();
}

QList<Wallpaper*> MarketplaceUploadSheet::pickerWallpapers()
{
    ModelContext* context = WallpaperManager::shared().modelContext();
    if (!context)
        return {};
    // The twenty newest wallpapers by `dateAdded`, descending. The result is an empty list when
    // there is no model context or the fetch fails.
    FetchDescriptor<Wallpaper> newest;
    newest.sortBy = SortDescriptor{QStringLiteral("dateAdded"), false};
    newest.fetchLimit = 20;
    auto fetched = context->fetch<Wallpaper>(newest);
    return fetched.ok() ? fetched.value() : QList<Wallpaper*>();
}

// `uploadForm` must not be null, because `rebuildPicker` and `refresh` dereference it before the
// constructor returns.
MarketplaceUploadSheet::MarketplaceUploadSheet(DiscoverUploadForm* uploadForm, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , m_form(uploadForm)
{
    setObjectName(QStringLiteral("MarketplaceUploadSheet"));
    // Its full height where the window has room; in a smaller window the form scrolls above the
    // footer, which always stays in view.
    setFixedWidth(kWidth);
    // Only the height may shrink, down to `kMinimumHeight`; the width stays fixed at `kWidth`.
    setMinimumHeight(kMinimumHeight);
    setMaximumHeight(kHeight);
    resize(kWidth, kHeight);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    header->addWidget(AppTheme::label(QStringLiteral("Upload to Marketplace"), AppTheme::font(22, QFont::Bold), Qt::white));
    header->addStretch();
    HomeButton::Look close;
    close.symbol = QStringLiteral("xmark.circle.fill");
    close.symbolSize = 24;
    close.content = AppTheme::white(0.5);
    close.paddingH = 0;
    close.paddingV = 0;
    m_close = new HomeButton(QString(), close);
    m_close->setAccessibleName(QStringLiteral("Close"));
    connect(m_close, &QAbstractButton::clicked, this, [onDismiss] {
        if (onDismiss)
            onDismiss();
    });
    header->addWidget(m_close);
    root->addLayout(header);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("UploadForm"));
    form->setStyleSheet(fieldStyle + QStringLiteral("#UploadForm { background: transparent; }"));
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Without its own fill, the viewport lets the sheet's rounded translucent background show
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(24, 0, 24, 0);
    formLayout->setSpacing(20);

    auto* library = new QWidget;
    auto* libraryLayout = new QVBoxLayout(library);
    libraryLayout->setContentsMargins(0, 0, 0, 0);
    libraryLayout->setSpacing(12);
    libraryLayout->addWidget(AppTheme::label(QStringLiteral("Select from Library"), AppTheme::font(13, QFont::Medium), AppTheme::white(0.7)));
    m_chosenRow = new QWidget;
    m_chosenRow->setObjectName(QStringLiteral("ChosenWallpaper"));
    m_chosenRow->setAttribute(Qt::WA_StyledBackground);
    m_chosenRow->setStyleSheet(QStringLiteral("#ChosenWallpaper { background: rgba(255,255,255,13); border: 1px solid rgba(191,90,242,77); border-radius: 12px; }"));
    auto* chosen = new QHBoxLayout(m_chosenRow);
    chosen->setContentsMargins(16, 16, 16, 16);
    chosen->setSpacing(16);
    m_chosenPreview = new QLabel;
    m_chosenPreview->setFixedSize(80, 50);
    m_chosenPreview->setStyleSheet(QStringLiteral("background: rgba(128,128,128,77); border-radius: 8px;"));
    chosen->addWidget(m_chosenPreview);
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    m_chosenTitle = AppTheme::label(QString(), AppTheme::font(14, QFont::Medium), Qt::white);
    // A long title is cut at the row's end (whole in the tooltip) instead of widening the sheet.
    m_chosenTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_chosenCategory = AppTheme::label(QString(), AppTheme::font(12), AppTheme::white(0.5));
    names->addWidget(m_chosenTitle);
    names->addWidget(m_chosenCategory);
    chosen->addLayout(names, 1);
    HomeButton::Look change;
    change.font = AppTheme::font(13, QFont::Medium);
    change.content = purple();
    change.paddingH = 0;
    change.paddingV = 0;
    m_change = new HomeButton(QStringLiteral("Change"), change);
    // Change only sets `m_showingPicker`; `refresh` then swaps the rows and rebuilds the tiles
    // when needed.
    connect(m_change, &QAbstractButton::clicked, this, [this] {
        m_showingPicker = true;
        refresh();
    });
    chosen->addWidget(m_change);
    libraryLayout->addWidget(m_chosenRow);
    auto* pickerScroll = new QScrollArea;
    pickerScroll->setFrameShape(QFrame::NoFrame);
    pickerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pickerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pickerScroll->setWidgetResizable(true);
    // A fixed 100 px strip; both scroll bars are off.
    pickerScroll->setFixedHeight(100);
    pickerScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    pickerScroll->viewport()->setAutoFillBackground(false);
    auto* pickerContent = new QWidget;
    pickerContent->setObjectName(QStringLiteral("PickerRow"));
    pickerContent->setStyleSheet(QStringLiteral("#PickerRow { background: transparent; }"));
    m_pickerLayout = new QHBoxLayout(pickerContent);
    m_pickerLayout->setContentsMargins(0, 4, 0, 4);
    m_pickerLayout->setSpacing(12);
    pickerScroll->setWidget(pickerContent);
    m_pickerRow = pickerScroll;
    libraryLayout->addWidget(m_pickerRow);
    formLayout->addWidget(library);

    m_title = new QLineEdit;
    m_title->setPlaceholderText(QStringLiteral("Enter wallpaper title"));
    formLayout->addWidget(section(QStringLiteral("Title"), m_title));
    m_description = new QPlainTextEdit;
    m_description->setPlaceholderText(QStringLiteral("Describe your wallpaper"));
    // Room for three 20 px lines plus 26 px for padding and border, which gives 86 px.
    m_description->setFixedHeight(3 * 20 + 26);
    formLayout->addWidget(section(QStringLiteral("Description (optional)"), m_description));
    m_tags = new QLineEdit;
    m_tags->setPlaceholderText(QStringLiteral("nature, landscape, 4k"));
    formLayout->addWidget(section(QStringLiteral("Tags (comma-separated)"), m_tags));

    m_errorText = AppTheme::label(QString(), AppTheme::font(13), QColor(0xFF, 0x45, 0x3A));
    m_errorRow = messageRow(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xFF, 0x45, 0x3A), m_errorText, QColor(255, 69, 58, 26));
    // Both message rows start visible; the `refresh` at the end of the constructor hides them
    // unless the form has an error or a success.
    formLayout->addWidget(m_errorRow);
    m_successRow = messageRow(QStringLiteral("checkmark.circle.fill"), AppTheme::green(),
                              AppTheme::label(QStringLiteral("Submitted for review!"), AppTheme::font(13, QFont::Medium), AppTheme::green()),
                              QColor(48, 209, 88, 26));
    formLayout->addWidget(m_successRow);
    formLayout->addWidget(messageRow(QStringLiteral("info.circle"), QColor(10, 132, 255, 179),
                                     AppTheme::label(QStringLiteral("Your wallpaper will be reviewed before appearing in the marketplace. Max file size: 110 MB."),
                                                     AppTheme::font(12), AppTheme::white(0.5)),
                                     QColor(10, 132, 255, 13)));
    formLayout->addStretch();
    scroll->setWidget(form);
    root->addWidget(scroll, 1);

    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(24, 24, 24, 24);
    footer->setSpacing(12);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26);"));
    footer->addWidget(divider);
    m_submit = new HomeButton(QStringLiteral("Upload to Marketplace"), {});
    // With `m_form` as context, the click does nothing once the form object is destroyed.
    connect(m_submit, &QAbstractButton::clicked, m_form, [this] { m_form->performUpload(); });
    footer->addWidget(m_submit);
    root->addLayout(footer);

    // `textEdited` fires only for user edits, not for the `setText` calls in `refresh`, so copying
    // the form's state back never echoes into the form.
    connect(m_title, &QLineEdit::textEdited, m_form, &DiscoverUploadForm::setUploadTitle);
    connect(m_tags, &QLineEdit::textEdited, m_form, &DiscoverUploadForm::setUploadTags);
    // `QPlainTextEdit` has only `textChanged`, which also fires for `setPlainText` in `refresh`.
    // The comparison keeps that echo from writing the same text back to the form.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        if (m_description->toPlainText() != m_form->uploadDescription())
            m_form->setUploadDescription(m_description->toPlainText());
    });
    connect(m_form, &DiscoverUploadForm::uploadChanged, this, &MarketplaceUploadSheet::refresh);
    // Library changes and model saves both rebuild the tiles, even while the picker row is hidden.
    NotificationCenter::defaultCenter().addObserver(NotificationNames::wallpapersChanged, this, [this](const Notification&) {
        rebuildPicker();
    });
    // Without a model context there is no save signal to follow, and `pickerWallpapers` returns
    // nothing.
    if (ModelContext* context = WallpaperManager::shared().modelContext())
        connect(context, &ModelContext::didSave, this, &MarketplaceUploadSheet::rebuildPicker);
    // Building the tiles first sets `m_pickerBuilt` and `m_pickerChosenId`, so the `refresh` that
    // follows does not build them again.
    rebuildPicker();
    refresh();
}

QList<WallpaperPickerItem*> MarketplaceUploadSheet::pickerItems() const
{
    // Searches recursively, so it finds the tiles inside the scroll area's content widget.
    return m_pickerRow->findChildren<WallpaperPickerItem*>();
}

void MarketplaceUploadSheet::rebuildPicker()
{
    // `takeAt(0)` runs until the layout is empty, which removes every tile and the trailing
    // stretch. Deleting each tile widget drops its click connection too.
    while (QLayoutItem* item = m_pickerLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    Wallpaper* chosen = m_form->selectedUploadWallpaper();
    m_pickerBuilt = true;
    // Records which wallpaper the tiles were marked for; `refresh` compares against it.
    m_pickerChosenId = chosen ? chosen->id().toString() : QString();
    for (Wallpaper* wallpaper : pickerWallpapers()) {
        // Made without a parent; `addWidget` reparents the tile into the picker's content widget.
        auto* tile = new WallpaperPickerItem(wallpaper, chosen && chosen->id() == wallpaper->id());
        QPointer<Wallpaper> record(wallpaper);
        // `record` is checked at click time, so a tile whose wallpaper object has been destroyed
        // ignores the click.
        connect(tile, &QAbstractButton::clicked, this, [this, record] {
            if (!record)
                return;
            // Cleared before the form is told, so if the form emits `uploadChanged` during
            // `chooseUploadWallpaper`, `refresh` already sees the picker closed.
            m_showingPicker = false;
            m_form->chooseUploadWallpaper(record);
        });
        m_pickerLayout->addWidget(tile);
    }
    m_pickerLayout->addStretch();
}

void MarketplaceUploadSheet::refresh()
{
    Wallpaper* chosen = m_form->selectedUploadWallpaper();
    // The picker shows when nothing is chosen or when Change was pressed; otherwise the chosen row
    // shows.
    const bool picking = !chosen || m_showingPicker;
    m_pickerRow->setVisible(picking);
    m_chosenRow->setVisible(!picking);
    if (chosen) {
        m_chosenTitle->setText(chosen->title());
        m_chosenTitle->setToolTip(AppTheme::literal(chosen->title()));
        m_chosenCategory->setText(chosen->category());
        QPointer<QLabel> preview(m_chosenPreview);
        // Loaded at 160x100, then scaled to fill the 80x50 label. This runs on every `refresh`
        // while a wallpaper is chosen.
        ImageLoader::load(previewOf(*chosen), QSize(160, 100), m_chosenPreview, [preview](QImage image) {
            if (preview && !image.isNull())
                preview->setPixmap(QPixmap::fromImage(image.scaled(preview->size(), Qt::KeepAspectRatioByExpanding,
                                                                   Qt::SmoothTransformation)));
        }, &MarketplaceService::mayReachLocalNetwork);
    }
    // The tiles are made again only when the library changes or the chosen wallpaper does, never
    // for a keystroke in the form.
    const QString chosenId = chosen ? chosen->id().toString() : QString();
    // For example, with the tiles built for wallpaper A and the form now holding B, the ids differ
    // and the tiles are rebuilt, so the checkmark moves to B.
    if (picking && (!m_pickerBuilt || chosenId != m_pickerChosenId))
        rebuildPicker();
    // Setting text only when it differs keeps the cursor in place while the user types in that
    // field.
    if (m_title->text() != m_form->uploadTitle())
        m_title->setText(m_form->uploadTitle());
    if (m_tags->text() != m_form->uploadTags())
        m_tags->setText(m_form->uploadTags());
    if (m_description->toPlainText() != m_form->uploadDescription())
        m_description->setPlainText(m_form->uploadDescription());
    m_errorRow->setVisible(m_form->uploadError().has_value());
    // `value_or` clears the text when there is no error.
    m_errorText->setText(m_form->uploadError().value_or(QString()));
    m_successRow->setVisible(m_form->uploadSuccess());
    const bool uploading = m_form->isUploading();
    // Submitting needs a chosen wallpaper and no upload in progress.
    const bool enabled = chosen && !uploading;
    HomeButton::Look look;
    // During an upload the icon is dropped and the text becomes "Uploading...".
    look.symbol = uploading ? QString() : QStringLiteral("square.and.arrow.up");
    look.symbolSize = 16;
    look.font = AppTheme::font(15, QFont::DemiBold);
    look.content = Qt::white;
    // When disabled, the button is grey at alpha 77 instead of purple.
    look.fill = enabled ? purple() : QColor(128, 128, 128, 77);
    look.shape = HomeButton::Shape::roundedRect;
    look.cornerRadius = 12;
    look.paddingV = 14;
    look.spacing = 10;
    m_submit->setLook(look);
    m_submit->setText(uploading ? QStringLiteral("Uploading...") : QStringLiteral("Upload to Marketplace"));
    m_submit->setEnabled(enabled);
}

void MarketplaceUploadSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    // Nearly opaque black (alpha 242 of 255) with 12 px rounded corners.
    p.fillPath(shape, QColor(QColor(0, 0, 0, 242)));
}
