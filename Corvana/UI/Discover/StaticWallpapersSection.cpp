/*
 * Builds the Wallhaven stills section of the Discover tab as a widget that mirrors a
 * DiscoverStills object and forwards every user action to it. The constructor lays out a header
 * with a title, a search capsule holding a field and clear button, and a magnifier toggle. It adds
 * a row of category chips and a hidden error label, wires the controls to DiscoverStills slots,
 * and then listens to staticChanged. Each change runs refresh, which syncs the header and chips
 * and calls rebuildResults. rebuildResults swaps the results widget between a spinner row, a load
 * button and a card carousel, reusing existing cards keyed by image URL, and each time inserts it
 * just above the error label.
 */
#include "UI/Discover/StaticWallpapersSection.h"

#include "UI/Components/SmallSpinner.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverStills.h"
#include "UI/Discover/SimpleHorizontalScrollWithArrows.h"
#include "UI/Discover/StaticWallpaperCard.h"
#include "UI/Components/HomeButton.h"
#include "UI/Components/SectionHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// Selected chips invert to black text on a white fill, and unselected ones are dim white on a
// faint fill; refresh recomputes this for every chip on each change.
HomeButton::Look chipLook(bool selected)
{
    HomeButton::Look look;
    look.font = AppTheme::font(11, QFont::Medium);
    look.content = selected ? QColor(Qt::black) : AppTheme::white(0.7);
    look.fill = selected ? QColor(Qt::white) : AppTheme::white(0.1);
    look.paddingH = 10;
    look.paddingV = 5;
    return look;
}

// The toggle shows a close mark and a brighter fill while search is open, and a dimmer magnifier
// otherwise.
HomeButton::Look toggleLook(bool open)
{
    HomeButton::Look look;
    look.symbol = open ? QStringLiteral("xmark") : QStringLiteral("magnifyingglass");
    look.symbolSize = 14;
    look.content = open ? QColor(Qt::white) : AppTheme::white(0.7);
    look.fill = AppTheme::white(open ? 0.15 : 0.08);
    look.shape = HomeButton::Shape::circle;
    look.paddingH = 8;
    look.paddingV = 8;
    return look;
}

// The Load More tile drops its symbol while a page loads, leaving only its text; rebuildResults
// reapplies this look when only the loading flag changed.
HomeButton::Look tileLook(bool loading)
{
    HomeButton::Look look;
    look.symbol = loading ? QString() : QStringLiteral("arrow.right.circle.fill");
    look.symbolSize = 32;
    look.font = AppTheme::font(13, QFont::Medium);
    look.content = AppTheme::white(0.6);
    look.fill = AppTheme::white(0.05);
    look.stroke = AppTheme::white(0.1);
    look.shape = HomeButton::Shape::roundedRect;
    look.cornerRadius = 12;
    return look;
}
}

StaticWallpapersSection::StaticWallpapersSection(DiscoverStills* stills, QWidget* parent)
    : QWidget(parent)
    , m_stills(stills)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("StaticWallpapersSection"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 40, 0);
    header->setSpacing(8);
    header->addWidget(new SectionHeader(QStringLiteral("Static Wallpapers"), QStringLiteral("High-quality curated collection")));
    header->addStretch();
    // No visibility is set on the capsule here; refresh, called at the end of the constructor,
    // shows it only while search is active.
    m_searchCapsule = new QWidget;
    m_searchCapsule->setObjectName(QStringLiteral("StaticSearchCapsule"));
    m_searchCapsule->setStyleSheet(QStringLiteral("#StaticSearchCapsule { background: rgba(255,255,255,26); border-radius: 14px; }"));
    auto* capsule = new QHBoxLayout(m_searchCapsule);
    capsule->setContentsMargins(10, 6, 10, 6);
    capsule->setSpacing(6);
    m_searchField = new QLineEdit;
    m_searchField->setPlaceholderText(QStringLiteral("Search wallpapers..."));
    m_searchField->setFixedWidth(160);
    m_searchField->setFrame(false);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; }"));
    m_searchField->setFont(AppTheme::font(13));
    HomeButton::Look clear;
    clear.symbol = QStringLiteral("xmark.circle.fill");
    clear.symbolSize = 12;
    clear.content = AppTheme::white(0.5);
    clear.paddingH = 0;
    clear.paddingV = 0;
    // The clear button carries only a symbol and no text; refresh hides it whenever the search
    // text is empty.
    m_clearButton = new HomeButton(QString(), clear);
    m_clearButton->setAccessibleName(QStringLiteral("Clear search"));
    capsule->addWidget(m_searchField);
    capsule->addWidget(m_clearButton);
    header->addWidget(m_searchCapsule);
    m_searchToggle = new HomeButton(QString(), toggleLook(false));
    m_searchToggle->setAccessibleName(QStringLiteral("Search Wallhaven"));
    header->addWidget(m_searchToggle);
    m_layout->addLayout(header);

    // textEdited fires only for user edits, not for setText, so the text that refresh writes back
    // into the field does not feed into setStaticSearchText again.
    connect(m_searchField, &QLineEdit::textEdited, m_stills, &DiscoverStills::setStaticSearchText);
    connect(m_searchField, &QLineEdit::returnPressed, m_stills, &DiscoverStills::submitStaticSearch);
    connect(m_clearButton, &QAbstractButton::clicked, m_stills, &DiscoverStills::clearStaticSearch);
    connect(m_searchToggle, &QAbstractButton::clicked, m_stills, &DiscoverStills::toggleStaticSearch);

    auto* chipScroll = new QScrollArea;
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setWidgetResizable(true);
    auto* chips = new QWidget;
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(40, 0, 40, 0);
    chipRow->setSpacing(8);
    // Each category word gets one chip whose label has its first letter uppercased (a word such as
    // "city" shows as "City"), while the object name keeps the raw word for chip() and refresh to
    // match on.
    for (const QString& word : DiscoverStills::staticCategories()) {
        auto* chip = new HomeButton(word.left(1).toUpper() + word.mid(1), chipLook(false));
        chip->setObjectName(word);
        // The word is captured by value, so each chip toggles its own category.
        connect(chip, &QAbstractButton::clicked, m_stills, [this, word] { m_stills->toggleStaticCategory(word); });
        chipRow->addWidget(chip);
        m_chips.append(chip);
    }
    chipRow->addStretch();
    chipScroll->setWidget(chips);
    // Fixing the scroll area to the chips' hint height keeps the row exactly one chip tall; both
    // scroll bars are hidden.
    chipScroll->setFixedHeight(chips->sizeHint().height());
    m_layout->addWidget(chipScroll);
    // The error label is added last so that rebuildResults can insert the results right before it;
    // it stays hidden until refresh finds an error.
    m_errorLabel = AppTheme::label(QString(), AppTheme::font(13), QColor(255, 159, 10));
    m_errorLabel->setObjectName(QStringLiteral("StaticError"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(40, 0, 40, 0);
    m_errorLabel->hide();
    m_layout->addWidget(m_errorLabel);

    // refresh runs once now to match the current DiscoverStills state, and again on every
    // staticChanged.
    connect(m_stills, &DiscoverStills::staticChanged, this, &StaticWallpapersSection::refresh);
    refresh();
}

// Linear search by object name, which is the raw category word; a word not among staticCategories
// gives nullptr.
HomeButton* StaticWallpapersSection::chip(const QString& word) const
{
    for (HomeButton* chip : m_chips)
        if (chip->objectName() == word)
            return chip;
    return nullptr;
}

// Cards come back in the order of the URLs last shown, skipping entries whose QPointer has gone
// null; the Load More tile is not among them.
QList<StaticWallpaperCard*> StaticWallpapersSection::cards() const
{
    QList<StaticWallpaperCard*> list;
    for (const QString& url : m_shownUrls)
        if (auto card = m_cards.value(url))
            list.append(card);
    return list;
}

// Each step sets absolute state from DiscoverStills rather than toggling it, so a repeated call
// with nothing changed leaves the header and chips as they were.
void StaticWallpapersSection::refresh()
{
    const bool open = m_stills->isStaticSearchActive();
    m_searchCapsule->setVisible(open);
    // Text is written only when it differs, so a user's own edit echoed back does not reset the
    // cursor position.
    if (m_searchField->text() != m_stills->staticSearchText())
        m_searchField->setText(m_stills->staticSearchText());
    m_clearButton->setVisible(!m_stills->staticSearchText().isEmpty());
    m_searchToggle->setLook(toggleLook(open));
    for (HomeButton* chip : m_chips)
        chip->setLook(chipLook(m_stills->selectedStaticCategories().contains(chip->objectName())));
    rebuildResults();
    m_errorLabel->setText(m_stills->staticError().value_or(QString()));
    m_errorLabel->setVisible(m_stills->staticError().has_value());
}

// The results area is rebuilt only when what it would show changed, and cards for URLs still
// present are reused across a new page or search.
void StaticWallpapersSection::rebuildResults()
{
    QStringList urls;
    for (const auto& item : m_stills->premiumStaticWallpapers())
        urls.append(item.imageUrl);
    const bool loading = m_stills->isLoadingStatic();
    const bool more = m_stills->canLoadMoreStatic();
    // Returns early when the URL list is the same and so is the flag that shapes that layout: with
    // no URLs, loading chooses spinner or button; otherwise, more decides whether the tile exists.
    // For example, a carousel of 24 cards whose next page starts loading keeps its widgets, and
    // only the tile turns into a disabled "Loading...".
    if (m_results && urls == m_shownUrls && (urls.isEmpty() ? loading == m_shownLoading : more == m_shownMore)) {
        if (m_loadMore) {
            m_loadMore->setEnabled(!loading);
            m_loadMore->setLook(tileLook(loading));
            m_loadMore->setText(loading ? QStringLiteral("Loading...") : QStringLiteral("Load More"));
        }
        return;
    }
    m_shownUrls = urls;
    m_shownLoading = loading;
    m_shownMore = more;
    // Cards of results still listed are kept (with their import state); the others go.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        // Kept cards are detached from the old results widget first; deleting m_results below
        // would otherwise destroy them with it.
        if (it.value() && urls.contains(it.key())) {
            it.value()->setParent(nullptr);
            ++it;
        } else {
            // Cards for URLs no longer listed are deleted, and both they and null entries are
            // erased from the hash.
            if (it.value())
                delete it.value().data();
            it = m_cards.erase(it);
        }
    }
    // The spinner row, load button, tile and carousel were all children of m_results, so they are
    // gone after this delete.
    delete m_results.data();
    m_loadButton = nullptr;
    m_loadMore = nullptr;
    m_carousel = nullptr;

    // No results yet while a load runs: a 200-pixel row with a spinner and text, the same height
    // as the Load More tile.
    if (urls.isEmpty() && loading) {
        auto* row = new QWidget;
        row->setFixedHeight(200);
        auto* layout = new QHBoxLayout(row);
        layout->addStretch();
        layout->addWidget(new SmallSpinner(row));
        layout->addWidget(AppTheme::label(QStringLiteral("Loading wallpapers..."), AppTheme::font(13), AppTheme::white(0.7)));
        layout->addStretch();
        m_results = row;
    } else if (urls.isEmpty()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(40, 0, 40, 0);
        HomeButton::Look look;
        look.symbol = QStringLiteral("photo.on.rectangle.angled");
        look.font = AppTheme::font(14, QFont::Medium);
        look.content = AppTheme::white(0.8);
        look.fill = AppTheme::white(0.1);
        look.paddingH = 20;
        look.paddingV = 12;
        m_loadButton = new HomeButton(QStringLiteral("Load Static Wallpapers"), look);
        connect(m_loadButton, &QAbstractButton::clicked, m_stills, [this] { m_stills->loadStaticWallpapers(true); });
        layout->addWidget(m_loadButton);
        layout->addStretch();
        m_results = row;
    } else {
        QList<QWidget*> children;
        // The import callback holds a QPointer, so a card that outlives DiscoverStills reports
        // done(false) instead of calling into a destroyed object.
        QPointer<DiscoverStills> stills(m_stills);
        for (const auto& item : m_stills->premiumStaticWallpapers()) {
            // A card is created only for a URL without a live card, so reused cards keep their
            // import state.
            if (children.size() < urls.size() && !m_cards.value(item.imageUrl)) {
                auto* card = new StaticWallpaperCard(item, [stills, item](std::function<void(bool)> done) {
                    if (stills)
                        stills->importStaticWallpaper(item, done);
                    else
                        done(false);
                });
                m_cards.insert(item.imageUrl, card);
            }
            // The contains check drops repeated URLs: two items sharing one imageUrl show a single
            // card.
            if (auto card = m_cards.value(item.imageUrl); card && !children.contains(card.data()))
                children.append(card);
        }
        // The tile is appended after the cards only while more pages may exist, at a fixed
        // 140×200.
        if (more) {
            m_loadMore = new HomeButton(loading ? QStringLiteral("Loading...") : QStringLiteral("Load More"), tileLook(loading));
            m_loadMore->setFixedSize(140, 200);
            m_loadMore->setEnabled(!loading);
            connect(m_loadMore, &QAbstractButton::clicked, m_stills, &DiscoverStills::loadMoreStatic);
            children.append(m_loadMore);
        }
        m_carousel = new SimpleHorizontalScrollWithArrows(HorizontalScrollWithArrows::makeRow(children), 2);
        m_carousel->setObjectName(QStringLiteral("Wallhaven"));
        m_results = m_carousel;
    }
    m_layout->insertWidget(m_layout->indexOf(m_errorLabel), m_results); // the failure stays under the results
}
