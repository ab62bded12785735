/*
 * Builds the Discover hero with the media at the bottom and an Overlay above it. The Overlay
 * paints the shade, title, caption and bottom fade, and carries the button row as its child. The
 * constructor picks one media source: a video address, whose player is made only after the first
 * paint; else a GIF container over the poster; else a poster still that paintEvent draws.
 * layoutChildren stretches the media and overlay across the width and places the buttons 60 from
 * the left and bottom. It runs on each resize and after each import change, since the button text
 * changes the row's size.
 */
#include "UI/Discover/MarketplaceHeroSection.h"

#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverViewModel.h"
#include "UI/Discover/GIFPreviewContainer.h"
#include "UI/Discover/MarketplaceImages.h"
#include "UI/Home/HeroVideoPlayer.h"
#include "UI/Components/HomeButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QPointer>

// The shade, the texts and the page fade above the media; the buttons are its children.
class MarketplaceHeroSection::Overlay : public QWidget {
public:
    explicit Overlay(MarketplaceHeroSection* hero) : QWidget(hero), m_hero(hero)
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The gradient runs from the bottom up: black at 80 % at the bottom edge, fully
        // transparent from halfway up.
        QLinearGradient shade(0, height(), 0, 0);
        shade.setColorAt(0, AppTheme::black(0.8));
        shade.setColorAt(0.5, AppTheme::black(0));
        shade.setColorAt(1, AppTheme::black(0));
        p.fillRect(rect(), shade);

        const QFont titleFont = AppTheme::font(42, QFont::Bold);
        const QFont captionFont = AppTheme::font(13);
        const QFontMetrics tm(titleFont), cm(captionFont);
        const int buttons = m_hero->m_buttonRow->sizeHint().height();
        const int x = 60;
        // The title sits above the caption and buttons: with 44-px buttons, an 18-px caption line
        // and a 50-px title line, y = 500 − 60 − 44 − 16 − 18 − 8 − 50 = 304.
        int y = height() - 60 - buttons - 16 - cm.height() - 8 - tm.height();
        const QString title = tm.elidedText(m_hero->m_item.title, Qt::ElideRight, width() - 2 * x);
        p.setFont(titleFont);
        p.setPen(AppTheme::black(0.33));
        // A translucent black copy drawn 1 right and 2 down sits under the white title as its
        // shadow.
        p.drawText(QRect(x + 1, y + 2, width() - 2 * x, tm.height()), Qt::AlignLeft, title);
        p.setPen(Qt::white);
        p.drawText(QRect(x, y, width() - 2 * x, tm.height()), Qt::AlignLeft, title);
        y += tm.height() + 8;
        p.setFont(captionFont);
        p.setPen(AppTheme::white(0.8));
        int cx = x;
        // isVideo also counts a GIF preview, so GIF items read "Video".
        for (const QString& part : {isVideo(m_hero->m_item) ? QStringLiteral("Video") : QStringLiteral("Image"),
                                    QStringLiteral("\u2022"), QStringLiteral("From Community")}) {
            // Each part gets a box one pixel wider than its advance, and the next part starts 12
            // px after it.
            p.drawText(QRect(cx, y, cm.horizontalAdvance(part) + 1, cm.height()), Qt::AlignLeft, part);
            cx += cm.horizontalAdvance(part) + 12;
        }
        // The lowest 15 % fades into the black page.
        QLinearGradient fade(0, height() * 0.85, 0, height());
        fade.setColorAt(0, AppTheme::black(0));
        fade.setColorAt(1, Qt::black);
        // The fill starts at the truncated 85 % row: at 500 high it covers rows 425 to 499.
        p.fillRect(QRect(0, int(height() * 0.85), width(), height() - int(height() * 0.85)), fade);
    }

private:
    MarketplaceHeroSection* m_hero;
};

std::optional<QUrl> MarketplaceHeroSection::videoURL(const Item& item)
{
    // Order of preference; an empty videoPreviewURL is skipped, as is any address that isVideoURL
    // rejects.
    if (item.videoPreviewURL && !item.videoPreviewURL->isEmpty())
        return item.videoPreviewURL;
    if (DiscoverViewModel::isVideoURL(item.previewURL))
        return item.previewURL;
    if (DiscoverViewModel::isVideoURL(item.assetURL))
        return item.assetURL;
    return std::nullopt;
}

bool MarketplaceHeroSection::isVideo(const Item& item)
{
    // True for an item with only a non-empty GIF preview, even when it has no video address.
    return videoURL(item).has_value() || (item.gifPreviewURL && !item.gifPreviewURL->isEmpty());
}

QUrl MarketplaceHeroSection::posterURL(const Item& item)
{
    return item.posterURL && !item.posterURL->isEmpty() ? *item.posterURL : item.previewURL;
}

MarketplaceHeroSection::MarketplaceHeroSection(const Item& item, std::function<void()> onImport,
                                               std::function<void()> onUpload, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_onImport(std::move(onImport))
{
    setObjectName(QStringLiteral("MarketplaceHeroSection"));
    setFixedHeight(kHeight);
    // paintEvent fills the whole rect with black first, so Qt is told it need not clear the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (const auto video = videoURL(item)) {
        m_video = *video; // its player comes once the hero has been painted
    } else if (item.gifPreviewURL && !item.gifPreviewURL->isEmpty()) {
        m_gif = new DiscoverGIFContainer(this);
        // A provisional 1200 width until layoutChildren gives the container the hero's width.
        m_gif->resize(1200, kHeight);
        m_gif->loadGIF(*item.gifPreviewURL, posterURL(item));
    } else {
        QPointer<MarketplaceHeroSection> self(this);
        // The poster is asked at 1920×500 whatever the hero's width; the QPointer drops a result
        // that arrives after the hero is gone.
        MarketplaceImages::loadImage(posterURL(item), QSize(1920, kHeight), this, [self](QImage image) {
            if (self && !image.isNull()) {
                self->m_poster = image;
                self->update();
            }
        });
    }
    m_overlay = new Overlay(this);
    // The button row lives inside the overlay, so raising the overlay keeps the buttons above the
    // media too.
    m_buttonRow = new QWidget(m_overlay);
    m_buttonRow->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_importButton = new HomeButton(QStringLiteral("Import Wallpaper"), {}, m_buttonRow);
    row->addWidget(m_importButton);
    connect(m_importButton, &QAbstractButton::clicked, this, &MarketplaceHeroSection::pressImport);
    if (onUpload) {
        HomeButton::Look upload;
        upload.symbol = QStringLiteral("square.and.arrow.up");
        upload.symbolSize = 14;
        upload.font = AppTheme::font(14, QFont::DemiBold);
        upload.content = Qt::white;
        upload.fill = AppTheme::white(0.2);
        upload.stroke = AppTheme::white(0.3);
        upload.paddingH = 24;
        upload.paddingV = 12;
        upload.shadowRadius = 5;
        m_uploadButton = new HomeButton(QStringLiteral("Upload Your Own"), upload, m_buttonRow);
        row->addWidget(m_uploadButton);
        // The lambda holds its own copy of onUpload, so it still works after the constructor
        // returns.
        connect(m_uploadButton, &QAbstractButton::clicked, this, [onUpload] { onUpload(); });
    }
    m_import.observe(this, m_item.id, m_item.assetURL, [this] { updateImportButton(); });
    updateImportButton();
    // Raising the overlay last puts it over the GIF container made earlier.
    m_overlay->raise();
}

void MarketplaceHeroSection::startVideo()
{
    // Runs at most once, and only for video items; extra calls queued by repeated paints return
    // here.
    if (m_player || !m_video)
        return;
    // Starting a player takes a while (and where videos draw with OpenGL, the first one loads the
    // driver and has the window drawn through it): the page is shown first.
    m_player = new HeroVideoPlayer(*m_video, this);
    m_player->setGeometry(0, 0, width(), kHeight);
    m_player->show();
    // The player was shown above the overlay; raising the overlay keeps the texts and buttons over
    // the video.
    m_overlay->raise();
}

void MarketplaceHeroSection::pressImport()
{
    if (!m_import.press())
        return;
    updateImportButton();
    if (m_onImport)
        m_onImport();
}

void MarketplaceHeroSection::updateImportButton()
{
    HomeButton::Look look;
    look.symbol = m_import.symbol(QStringLiteral("checkmark"));
    look.symbolSize = 14;
    look.font = AppTheme::font(14, QFont::DemiBold);
    look.content = m_import.isImported() ? QColor(Qt::white) : QColor(Qt::black);
    look.fill = m_import.isImported() ? AppTheme::green() : QColor(Qt::white);
    look.paddingH = 24;
    look.paddingV = 12;
    look.shadowRadius = 5;
    m_import.apply(m_importButton, look, QStringLiteral("Import Wallpaper"));
    // Relaid out because the new text and symbol change the button row's width.
    layoutChildren();
}

void MarketplaceHeroSection::layoutChildren()
{
    const QRect all(0, 0, width(), kHeight);
    if (m_player)
        m_player->setGeometry(all);
    if (m_gif)
        m_gif->setGeometry(all);
    m_overlay->setGeometry(all);
    m_buttonRow->adjustSize();
    const QSize buttons = m_buttonRow->sizeHint();
    // The row is anchored 60 from the left and bottom: with 44-px buttons its top is 500 − 60 − 44
    // = 396.
    m_buttonRow->setGeometry(60, kHeight - 60 - buttons.height(), buttons.width(), buttons.height());
}

void MarketplaceHeroSection::resizeEvent(QResizeEvent*) { layoutChildren(); }

void MarketplaceHeroSection::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_video && !m_player)
        QTimer::singleShot(0, this, &MarketplaceHeroSection::startVideo);
    // For video and GIF items the hero paints only black, and the player or GIF container covers
    // it.
    if (m_video || m_gif)
        return;
    if (m_poster.isNull()) {
        // A grey box shows until the poster arrives; a null result leaves it grey.
        p.fillRect(rect(), QColor(128, 128, 128, 51));
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Aspect fill as on the cards: the poster is scaled to cover the hero and centred, so the
    // overflow on one axis is cropped evenly.
    const QSizeF size = QSizeF(m_poster.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), m_poster);
}
