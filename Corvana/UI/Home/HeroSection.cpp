/*
 * Draws the Home tab's hero card. After refresh, the card holds a HeroVideoPlayer or a
 * CachedHeroImage, never both, with an Overlay above it. The Overlay paints the shade, the texts
 * and the bottom fade, and carries the button row and the navigation arrows. setWallpaper connects
 * the wallpaper's changed signal to refresh. refresh chooses video or picture, swaps the media
 * widget, updates the heart, raises the overlay and lays the children out. layoutChildren places
 * everything against the fixed kHeight and uses the overlay's infoTop to keep the arrows above the
 * text block.
 */
#include "UI/Home/HeroSection.h"

#include "Models/Wallpaper.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/Theme.h"
#include "UI/Home/CachedHeroImage.h"
#include "Services/WallpaperProjects.h"
#include "UI/Home/HeroVideoPlayer.h"
#include "UI/Components/HomeButton.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>

namespace {
// A circular, translucent button for the previous and next arrows.
HomeButton::Look navLook(const QString& symbol)
{
    HomeButton::Look look;
    look.symbol = symbol;
    look.symbolSize = 20;
    look.content = AppTheme::white(0.8);
    look.fill = AppTheme::black(0.3);
    look.stroke = AppTheme::white(0.2);
    look.shape = HomeButton::Shape::circle;
    look.paddingH = 16;
    look.paddingV = 16;
    return look;
}

// A favourite shows a red filled heart; otherwise a white outlined one.
HomeButton::Look favoriteLook(bool favorite)
{
    HomeButton::Look look;
    look.symbol = favorite ? QStringLiteral("heart.fill") : QStringLiteral("heart");
    look.symbolSize = 14;
    look.content = favorite ? QColor(0xFF, 0x45, 0x3A) : QColor(Qt::white);
    look.fill = AppTheme::white(0.12);
    look.paddingH = 16;
    look.paddingV = 12;
    look.font = AppTheme::font(14, QFont::DemiBold);
    return look;
}
}

// Shade, texts and the page fade drawn above the media; the buttons are its children.
class HeroSection::Overlay : public QWidget {
public:
    // The overlay is translucent, so the video or picture underneath stays visible.
    explicit Overlay(HeroSection* hero) : QWidget(hero), m_hero(hero) { setAttribute(Qt::WA_TranslucentBackground); }

    // This is only updated while painting with a wallpaper present, so it keeps its last value
    // otherwise.
    int textBottom = 0;  // where the information block's texts end (the button row follows)

    static QFont categoryFont()
    {
        QFont f = AppTheme::font(12, QFont::Bold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        return f;
    }
    // Where the information block (kind label, title, size) begins.
    int infoTop() const
    {
        const QFontMetrics cm(categoryFont()), tm(AppTheme::font(42, QFont::Bold)), im(AppTheme::font(13));
        const int buttons = m_hero->m_buttonRow->sizeHint().height();
        // infoTop is computed upwards from the bottom: 60 margin, the button row, 16 gap, the info
        // line, 8, the title, 8, then the category line. With height 500, buttons 44, info 16,
        // title 50 and category 15, this gives 500 − 60 − 44 − 16 − 16 − 8 − 50 − 8 − 15 = 283.
        return height() - 60 - buttons - 16 - im.height() - 8 - tm.height() - 8 - cm.height();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The gradient runs from the bottom (stop 0) to the top: 80 % black at the bottom, fully
        // clear from halfway up.
        QLinearGradient shade(0, height(), 0, 0);
        shade.setColorAt(0, AppTheme::black(0.8));
        shade.setColorAt(0.5, AppTheme::black(0));
        shade.setColorAt(1, AppTheme::black(0));
        p.fillRect(rect(), shade);
        Wallpaper* w = m_hero->wallpaper();
        if (w) {
            const QFont categoryFont = Overlay::categoryFont();
            const QFont titleFont = AppTheme::font(42, QFont::Bold);
            const QFont infoFont = AppTheme::font(13);
            const QFontMetrics cm(categoryFont), tm(titleFont), im(infoFont);
            // The text starts at infoTop, which layoutChildren also uses, so the arrows and the
            // text block agree on where the text begins.
            int y = infoTop();
            const int x = 60;
            p.setFont(categoryFont);
            p.setPen(AppTheme::white(0.7));
            p.drawText(QRect(x, y, width() - 2 * x, cm.height()), Qt::AlignLeft, w->category().toUpper());
            y += cm.height() + 8;
            p.setFont(titleFont);
            // A title longer than the hero ends with an ellipsis.
            const QString title = tm.elidedText(w->title(), Qt::ElideRight, width() - 2 * x);
            // A translucent black copy offset by (1, 2) is drawn first, so the white title on top
            // has a drop shadow.
            p.setPen(AppTheme::black(0.33));
            p.drawText(QRect(x + 1, y + 2, width() - 2 * x, tm.height()), Qt::AlignLeft, title);
            p.setPen(Qt::white);
            p.drawText(QRect(x, y, width() - 2 * x, tm.height()), Qt::AlignLeft, title);
            y += tm.height() + 8;
            p.setFont(infoFont);
            p.setPen(AppTheme::white(0.8));
            int ix = x;
            // Resolution, bullet and size are drawn left to right with 12 px between them; each
            // rect is one pixel wider than its text so the last glyph is not clipped.
            for (const QString& part : {resolutionText(*w), QStringLiteral("\u2022"), fileSizeText(*w)}) {
                p.drawText(QRect(ix, y, im.horizontalAdvance(part) + 1, im.height()), Qt::AlignLeft, part);
                ix += im.horizontalAdvance(part) + 12;
            }
            textBottom = y + im.height();
        }
        // The lowest 15 % fades into the black page.
        QLinearGradient fade(0, height() * 0.85, 0, height());
        fade.setColorAt(0, AppTheme::black(0));
        fade.setColorAt(1, Qt::black);
        // The rect starts at the truncated 85 % line. For example, a height of 500 gives y = 425
        // and a height of 75.
        p.fillRect(QRect(0, int(height() * 0.85), width(), height() - int(height() * 0.85)), fade);
    }

private:
    HeroSection* m_hero;
};

HeroSection::HeroSection(Wallpaper* wallpaper, std::function<void()> onNext, std::function<void()> onPrev,
                         std::function<void()> onAddWallpaper, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("HeroSection"));
    // WA_OpaquePaintEvent holds because paintEvent fills the whole widget with black.
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_overlay = new Overlay(this);

    // The button row is a child of the overlay, so it stays above the media whenever the overlay
    // is raised.
    m_buttonRow = new QWidget(m_overlay);
    m_buttonRow->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    HomeButton::Look set;
    set.symbol = QStringLiteral("display");
    set.symbolSize = 14;
    set.font = AppTheme::font(14, QFont::DemiBold);
    set.content = Qt::black;
    set.fill = Qt::white;
    set.paddingH = 24;
    set.paddingV = 12;
    set.shadowRadius = 5;
    m_setButton = new HomeButton(QStringLiteral("Set Wallpaper"), set, m_buttonRow);
    row->addWidget(m_setButton);
    connect(m_setButton, &QAbstractButton::clicked, this, [this] {
        // The QPointer is null once the wallpaper is gone, so a click on a deleted record does
        // nothing.
        if (m_wallpaper)
            WallpaperManager::shared().changeWallpaper(m_wallpaper.data(), true);
    });
    // The add button exists only when an add action is given; otherwise m_addButton stays null.
    if (onAddWallpaper) {
        // The add button copies the Set look and changes only its symbol and colours, so the two
        // buttons match in size.
        HomeButton::Look add = set;
        add.symbol = QStringLiteral("plus");
        add.content = Qt::white;
        add.fill = AppTheme::white(0.2);
        add.stroke = AppTheme::white(0.3);
        m_addButton = new HomeButton(QStringLiteral("Add Wallpaper"), add, m_buttonRow);
        row->addWidget(m_addButton);
        connect(m_addButton, &QAbstractButton::clicked, this, [onAddWallpaper] { onAddWallpaper(); });
    }
    // The heart starts unfilled; the refresh at the end of the constructor sets the real state.
    m_favoriteButton = new HomeButton(QString(), favoriteLook(false), m_buttonRow);
    m_favoriteButton->setAccessibleName(QStringLiteral("Favorite"));
    row->addWidget(m_favoriteButton);
    connect(m_favoriteButton, &QAbstractButton::clicked, this, [this] {
        if (m_wallpaper)
            WallpaperManager::shared().toggleFavorite(m_wallpaper.data());
    });

    // The arrows are overlay children outside the button row; layoutChildren places them by hand.
    m_prevButton = new HomeButton(QString(), navLook(QStringLiteral("chevron.left")), m_overlay);
    m_nextButton = new HomeButton(QString(), navLook(QStringLiteral("chevron.right")), m_overlay);
    // The callbacks are captured by value, and null ones are ignored.
    connect(m_prevButton, &QAbstractButton::clicked, this, [onPrev] { if (onPrev) onPrev(); });
    connect(m_nextButton, &QAbstractButton::clicked, this, [onNext] { if (onNext) onNext(); });

    // This call comes last so that every child exists before refresh creates the media and lays
    // everything out.
    setWallpaper(wallpaper);
}

bool HeroSection::isVideo(const Wallpaper& w)
{
    return WallpaperProjects::isVideoURL(w.imageURL()) || w.generatedVideoURL().has_value();
}

std::optional<QUrl> HeroSection::videoURL(const Wallpaper& w)
{
    if (w.generatedVideoURL())
        return w.generatedVideoURL();
    if (WallpaperProjects::isVideoURL(w.imageURL()))
        return w.sourceURL() ? *w.sourceURL() : w.imageURL();
    return std::nullopt;
}

std::optional<QUrl> HeroSection::playableURL(const Wallpaper& w)
{
    const std::optional<QUrl> url = videoURL(w);
    // No video, or a video that is already a local file, is returned unchanged.
    if (!url || url->isLocalFile())
        return url;
    // The local copy is tried first, then the image URL; each must be a file URL that isVideoURL
    // accepts. For example, a remote generated video with a local copy at a .mp4 path gives that
    // local path. With no such copy, the remote URL is returned.
    for (const std::optional<QUrl>& local : {w.localFileURL(), std::optional<QUrl>(w.imageURL())})
        if (local && local->isLocalFile() && WallpaperProjects::isVideoURL(*local))
            return local;
    return url;
}

QString HeroSection::resolutionText(const Wallpaper& w)
{
    return w.resolution() ? *w.resolution() : QStringLiteral("Unknown");
}

QString HeroSection::fileSizeText(const Wallpaper& w)
{
    // A missing, zero or negative size gives "Unknown Size".
    if (!w.fileSizeBytes() || *w.fileSizeBytes() < 1)
        return QStringLiteral("Unknown Size");
    // SI format divides by powers of 1000 with one decimal, in English. For example, 2 500 000
    // bytes gives "2.5 MB".
    return QLocale(QLocale::English).formattedDataSize(*w.fileSizeBytes(), 1, QLocale::DataSizeSIFormat);
}

void HeroSection::setWallpaper(Wallpaper* wallpaper)
{
    // The watch on the previous record is dropped first, so its later changes no longer refresh
    // this hero.
    disconnect(m_watch);
    m_wallpaper = wallpaper;
    // A null wallpaper leaves nothing watched; refresh then shows the image widget with an empty
    // URL.
    if (wallpaper)
        m_watch = connect(wallpaper, &PersistentModel::changed, this, [this] { refresh(); });
    refresh();
}

void HeroSection::refresh()
{
    Wallpaper* w = m_wallpaper;
    // playableURL is consulted only when isVideo holds; a null wallpaper always takes the picture
    // branch.
    const std::optional<QUrl> video = w && isVideo(*w) ? playableURL(*w) : std::nullopt;
    if (video) {
        // Switching to video deletes the picture widget, so at most one kind of media widget
        // exists at a time.
        if (m_image) {
            delete m_image;
            m_image = nullptr;
        }
        if (!m_player) {
            m_player = new HeroVideoPlayer(*video, this);
            m_player->show();
        } else {
            // setUrl returns early on the same URL, so the playing video continues uninterrupted
            // when the hero changes to another record with the same video.
            m_player->setUrl(*video);
        }
    } else {
        if (m_player) {
            // The player is stopped before it is deleted.
            m_player->cleanup();
            delete m_player;
            m_player = nullptr;
        }
        // The picture prefers the local copy over the image URL; the preview URL is passed along
        // with it.
        const QUrl imageURL = w ? (w->localFileURL() ? *w->localFileURL() : w->imageURL()) : QUrl();
        const std::optional<QUrl> preview = w ? w->previewURL() : std::nullopt;
        if (!m_image) {
            // The image is created at the hero's current width and kHeight; layoutChildren updates
            // its display size on later resizes.
            m_image = new CachedHeroImage(imageURL, preview, QSize(width(), kHeight), this);
            m_image->show();
        } else {
            m_image->setImageURL(imageURL, preview);
        }
    }
    m_favoriteButton->setLook(favoriteLook(w && w->isFavorite()));
    // A newly created media widget would stack above the overlay; raising the overlay keeps the
    // shade, texts and buttons on top.
    m_overlay->raise();
    layoutChildren();
    m_overlay->update();
}

void HeroSection::layoutChildren()
{
    const QRect all(0, 0, width(), kHeight);
    if (m_player)
        m_player->setGeometry(all);
    if (m_image) {
        m_image->setGeometry(all);
        m_image->setDisplaySize(all.size());
    }
    m_overlay->setGeometry(all);
    const QSize buttons = m_buttonRow->sizeHint();
    // The button row is placed at its hint size, 60 px from the left and 60 px above the hero's
    // bottom edge, matching the margins infoTop assumes.
    m_buttonRow->setGeometry(60, kHeight - 60 - buttons.height(), buttons.width(), buttons.height());
    // The arrows sit in the middle of the picture above the information block, so that they never
    // cover its kind label or a long title.
    const QSize nav = m_prevButton->sizeHint();
    // The arrows are vertically centred, but moved up to end 16 px above infoTop, and never above
    // y = 24. For a 52 px arrow with infoTop 283: centre 224, cap 283 − 16 − 52 = 215, so navTop =
    // 215.
    const int navTop = std::max(24, std::min((kHeight - nav.height()) / 2, m_overlay->infoTop() - 16 - nav.height()));
    m_prevButton->setGeometry(24, navTop, nav.width(), nav.height());
    m_nextButton->setGeometry(width() - 24 - nav.width(), navTop, nav.width(), nav.height());
}

int HeroSection::infoTop() const { return m_overlay->infoTop(); }

// Every resize re-places the media, overlay, buttons and arrows.
void HeroSection::resizeEvent(QResizeEvent*) { layoutChildren(); }

void HeroSection::paintEvent(QPaintEvent*)
{
    // The black fill is what WA_OpaquePaintEvent relies on, and it shows behind the media while it
    // loads.
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}
