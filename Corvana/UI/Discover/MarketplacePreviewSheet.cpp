/*
 * Builds the enlarged preview of one marketplace item: a header with the title, at most three tag
 * chips and a close button; the `Media` area; and a footer with the wallpaper kind and the import
 * button. Two single-shot timers drive the media. `reveal` switches the area on and starts the
 * poster load, and `revealAnimated` lays a GIF container or a video player over it. `Media` paints
 * only from the sheet's flags and poster, so each change to them is followed by
 * `m_media->update()`. The import button's look follows `MarketImportState`, which observes this
 * item's id and asset address.
 */
#include "UI/Discover/MarketplacePreviewSheet.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverViewModel.h"
#include "UI/Discover/GIFPreviewContainer.h"
#include "UI/Discover/MarketplaceHeroSection.h"
#include "UI/Discover/MarketplaceImages.h"
#include "UI/Discover/PreviewVideoPlayer.h"
#include "Utilities/AppLog.h"
#include "UI/Components/HomeButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

// The black, rounded media area; it draws the poster, its failure or a waiting ring, and holds
// the GIF or the video once they take over.
class MarketplacePreviewSheet::Media : public QWidget {
public:
    explicit Media(MarketplacePreviewSheet* sheet) : QWidget(sheet), m_sheet(sheet) {}
    void place(QWidget* child) { child->setGeometry(rect()); }

protected:
    // Keeps every child widget, meaning the GIF container or the video player, covering the whole
    // area after a resize.
    void resizeEvent(QResizeEvent*) override
    {
        for (QObject* child : children())
            if (auto* w = qobject_cast<QWidget*>(child))
                w->setGeometry(rect());
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(rect(), 12, 12);
        p.setClipPath(clip);
        p.fillRect(rect(), Qt::black);
        // Until `reveal` runs, only the black rounded area is drawn.
        if (!m_sheet->m_showContent)
            return;
        const QRectF r = rect();
        if (!m_sheet->m_poster.isNull()) {
            // Fitted inside and centred. For example, a 1600x900 poster in a 752x400 area becomes
            // about 711x400, with its left edge at about 20.
            const QSizeF size = QSizeF(m_sheet->m_poster.size()).scaled(r.size(), Qt::KeepAspectRatio);
            p.drawImage(QRectF(r.center() - QPointF(size.width() / 2, size.height() / 2), size), m_sheet->m_poster);
        } else if (m_sheet->m_posterFailed) {
            // The icon sits above the centre, and the message starts 20 px below it.
            SymbolIcon::paint(p, QStringLiteral("photo"), QRectF(r.center() - QPointF(24, 40), QSizeF(48, 48)), AppTheme::white(0.3));
            p.setFont(AppTheme::font(14));
            p.setPen(AppTheme::white(0.5));
            p.drawText(QRectF(0, r.center().y() + 20, r.width(), 24), Qt::AlignCenter, QStringLiteral("Failed to load preview"));
        } else if (!m_sheet->m_videoFailed) {
            p.setPen(QPen(AppTheme::white(0.7), 3, Qt::SolidLine, Qt::RoundCap));
            // With no poster and no failure yet, a 270° arc serves as the waiting ring. Qt angles
            // are in sixteenths of a degree, and this one starts at 12 o'clock. After a video
            // failure the ring is left out.
            p.drawArc(QRectF(r.center() - QPointF(14, 14), QSizeF(28, 28)), 90 * 16, 270 * 16);
        }
        // Drawn whatever the poster state, so the band may sit over the poster, the failure
        // message or plain black.
        if (m_sheet->m_videoFailed) {
            // Over the poster's lower edge, on a dark band so it reads on any picture.
            const QRectF band(0, r.height() - 44, r.width(), 44);
            p.fillRect(band, AppTheme::black(0.6));
            p.setFont(AppTheme::font(13));
            p.setPen(AppTheme::white(0.85));
            p.drawText(band, Qt::AlignCenter, MarketplacePreviewSheet::videoFailureText());
        }
    }

private:
    MarketplacePreviewSheet* m_sheet;
};

QWidget* MarketplacePreviewSheet::mediaArea() const { return m_media; }

bool MarketplacePreviewSheet::isVideoWallpaper(const Item& item)
{
    return DiscoverViewModel::isVideoURL(item.assetURL) || (item.videoPreviewURL && !item.videoPreviewURL->isEmpty())
        || (item.gifPreviewURL && !item.gifPreviewURL->isEmpty());
}

// `onDismiss` is only stored in the close button's handler; the sheet does not hide or delete
// itself.
MarketplacePreviewSheet::MarketplacePreviewSheet(const Item& item, std::function<void()> onImport,
                                                 std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_onImport(std::move(onImport))
    , m_media(new Media(this))
    , m_importButton(new HomeButton(QStringLiteral("Import Wallpaper"), {}, this))
{
    setObjectName(QStringLiteral("MarketplacePreviewSheet"));
    // Its full size where the window has room; smaller windows shrink the media area.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setMaximumSize(kWidth, kHeight);
    resize(kWidth, kHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 24, 24, 24);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = AppTheme::label(item.title, AppTheme::font(24, QFont::Bold), Qt::white);
    title->setObjectName(QStringLiteral("PreviewTitle"));
    titles->addWidget(title);
    if (!item.tags.isEmpty()) {
        auto* tags = new QHBoxLayout;
        tags->setSpacing(8);
        // `mid(0, 3)` keeps at most the first three tags; a shorter list is shown whole.
        for (const QString& tag : item.tags.mid(0, 3)) {
            auto* chip = AppTheme::label(tag, AppTheme::font(11), AppTheme::white(0.6));
            chip->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,26); border-radius: 10px; padding: 4px 10px; }"));
            tags->addWidget(chip);
        }
        tags->addStretch();
        titles->addLayout(tags);
    }
    header->addLayout(titles, 1);
    HomeButton::Look close;
    close.symbol = QStringLiteral("xmark.circle.fill");
    close.symbolSize = 28;
    close.content = AppTheme::white(0.6);
    close.paddingH = 0;
    close.paddingV = 0;
    m_closeButton = new HomeButton(QString(), close);
    m_closeButton->setAccessibleName(QStringLiteral("Close"));
    connect(m_closeButton, &QAbstractButton::clicked, this, [onDismiss] {
        if (onDismiss)
            onDismiss();
    });
    header->addWidget(m_closeButton, 0, Qt::AlignTop);
    root->addLayout(header);

    auto* mediaRow = new QHBoxLayout;
    mediaRow->setContentsMargins(24, 0, 24, 0);
    mediaRow->addWidget(m_media);
    root->addLayout(mediaRow, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 24, 24, 24);
    auto* kind = new QVBoxLayout;
    kind->setSpacing(4);
    auto* kindLabel = AppTheme::label(isVideoWallpaper(item) ? QStringLiteral("Video Wallpaper") : QStringLiteral("Static Wallpaper"),
                                      AppTheme::font(14), AppTheme::white(0.6));
    kindLabel->setObjectName(QStringLiteral("PreviewKind"));
    kind->addWidget(kindLabel);
    kind->addWidget(AppTheme::label(QStringLiteral("From Community Marketplace"), AppTheme::font(12), AppTheme::white(0.4)));
    footer->addLayout(kind);
    footer->addStretch();
    footer->addWidget(m_importButton);
    root->addLayout(footer);
    connect(m_importButton, &QAbstractButton::clicked, this, &MarketplacePreviewSheet::pressImport);

    // `m_import` calls `updateImportButton` whenever this item's import state changes; the direct
    // call sets the first look.
    m_import.observe(this, m_item.id, m_item.assetURL, [this] { updateImportButton(); });
    updateImportButton();
    // The reveal steps count from the moment the media area comes on screen (the sheet is made
    // when it is shown).
    QTimer::singleShot(150, this, &MarketplacePreviewSheet::reveal);
    // Both timers use the sheet as context, so they are dropped if the sheet is destroyed first,
    // and the animated preview always starts 250 ms after the poster load.
    QTimer::singleShot(400, this, &MarketplacePreviewSheet::revealAnimated);
}

// Stops the video and the GIF before the child widgets are destroyed.
MarketplacePreviewSheet::~MarketplacePreviewSheet() { cleanup(); }

void MarketplacePreviewSheet::reveal()
{
    m_showContent = true;
    QPointer<MarketplacePreviewSheet> self(this);
    // Requested at the full 800x550 size, so the decoded poster covers the largest media area.
    MarketplaceImages::loadImage(MarketplaceHeroSection::posterURL(m_item), QSize(kWidth, kHeight), this, [self](QImage image) {
        if (!self)
            return;
        self->m_poster = image;
        // A null image sets `m_posterFailed`; the cause may be a non-web address, a network
        // failure or a decode failure. `Media` then paints the failure message instead of the
        // ring.
        self->m_posterFailed = image.isNull();
        self->m_posterLoaded = true;
        self->m_media->update();
    });
    m_media->update();
}

void MarketplacePreviewSheet::revealAnimated()
{
    m_showAnimatedPreview = true;
    // A GIF preview wins over a video preview when the item has both.
    if (m_item.gifPreviewURL && !m_item.gifPreviewURL->isEmpty()) {
        m_gif = new EnlargedGIFContainer(m_media);
        m_media->place(m_gif);
        m_gif->show();
        // The container also gets the poster address.
        m_gif->loadGIF(*m_item.gifPreviewURL, MarketplaceHeroSection::posterURL(m_item));
    } else if (m_item.videoPreviewURL && !m_item.videoPreviewURL->isEmpty()) {
        m_video = new PreviewVideoPlayer(*m_item.videoPreviewURL, m_media);
        m_media->place(m_video);
        m_video->show();
        // A preview that is no video (or is gone) would stay black once its restarts are spent:
        // the poster comes back instead.
        connect(m_video, &PreviewVideoPlayer::gaveUp, this, [this](const QString& message) {
            AppLog::market.error("preview video failed id=%ld: %{public}s", m_item.id, message);
            m_videoFailed = true;
            // `m_video` is a `QPointer`, so this holds even if the player has already been
            // destroyed.
            if (m_video) {
                m_video->cleanup();
                // Hiding the player lets `Media`'s poster and failure band show through.
                m_video->hide();
            }
            m_media->update();
        });
    }
}

void MarketplacePreviewSheet::cleanup()
{
    // Both members are `QPointer`s, so either is null when it was never created or has been
    // destroyed.
    if (m_video)
        m_video->cleanup();
    if (m_gif)
        m_gif->cleanup();
}

void MarketplacePreviewSheet::pressImport()
{
    // When `MarketImportState` refuses the press, neither the button nor `m_onImport` is touched.
    if (!m_import.press())
        return;
    // Refreshed before `m_onImport` runs, so the button already shows the new state when the
    // caller acts.
    updateImportButton();
    if (m_onImport)
        m_onImport();
}

void MarketplacePreviewSheet::updateImportButton()
{
    HomeButton::Look look;
    look.symbol = m_import.symbol(QStringLiteral("checkmark.circle.fill"));
    look.symbolSize = 16;
    look.font = AppTheme::font(15, QFont::DemiBold);
    look.content = m_import.isImported() ? AppTheme::green() : QColor(Qt::black);
    // Once imported, green content sits on the same green at alpha 51 (20%); otherwise black sits
    // on white.
    look.fill = m_import.isImported() ? QColor(AppTheme::green().red(), AppTheme::green().green(), AppTheme::green().blue(), 51)
                                      : QColor(Qt::white);
    look.paddingH = 24;
    look.paddingV = 12;
    m_import.apply(m_importButton, look, QStringLiteral("Import Wallpaper"));
}

void MarketplacePreviewSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The rounded black background behind the layouts; the sheet paints nothing else itself.
    shape.addRoundedRect(QRectF(rect()), 16, 16);
    p.fillPath(shape, QColor(Qt::black));
}
