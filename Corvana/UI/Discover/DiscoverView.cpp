/*
 * Shows the Discover tab as a stack of loading, error and content views, chosen from the view
 * model's phase. The content view scrolls a page made of a header of category chips, an optional
 * hero, and then either the default arrangement of carousel rows or the filtered card grid, with a
 * page-failure row under them. Model signals drive partial updates, and rebuilt arrangements take
 * back cards of unchanged items through a spare map keyed by item id. A zero-delay timer marks the
 * cards within a screen of the viewport, so only those animate. Reaching the grid's last card asks
 * for another page, and the preview and upload sheets sit on dimmed overlays over the whole tab.
 */
#include "UI/Discover/DiscoverView.h"

#include "UI/AddWallpaper/AddWallpaperView.h"

#include "UI/Components/ScrollBarStyle.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/ToastView.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverViewModel.h"
#include "UI/Discover/MarketplaceCard.h"
#include "UI/Discover/MarketplaceHeroSection.h"
#include "UI/Discover/MarketplacePreviewSheet.h"
#include "UI/Discover/MarketplaceUploadSheet.h"
#include "UI/Discover/SimpleHorizontalScrollWithArrows.h"
#include "UI/Discover/StaticWallpapersSection.h"
#include "UI/Components/HomeButton.h"
#include "UI/Components/SectionHeader.h"
#include "UI/Components/NewWallpaperViewModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The highlighted and plain looks differ in content colour and fill; updateChips compares the fill
// to decide whether to redraw a chip.
HomeButton::Look chipLook(bool highlighted)
{
    HomeButton::Look look;
    look.font = AppTheme::font(13, QFont::Medium);
    look.content = highlighted ? QColor(Qt::white) : AppTheme::white(0.6);
    look.fill = highlighted ? AppTheme::white(0.2) : AppTheme::white(0.05);
    look.paddingH = 16;
    look.paddingV = 8;
    return look;
}

QLabel* symbolLabel(const QString& name, int size, const QColor& color)
{
    auto* label = new QLabel;
    // Rendered at the label's device pixel ratio so the symbol stays sharp on high-density
    // screens.
    label->setPixmap(SymbolIcon::pixmap(name, size, color, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Cards in adaptive columns 280 to 320 wide, 20 apart, rows 24 apart, 40 from the sides and the
// bottom; each card centred in its column. The grid keeps cards it no longer shows, hidden, for
// a later search to show again.
class CardGrid : public QWidget {
public:
    CardGrid() { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }
    // Cards dropped from the list are only hidden and stay children of the grid; deleting them is
    // the caller's concern.
    void setCards(const QList<MarketplaceCard*>& cards)
    {
        for (MarketplaceCard* card : std::as_const(m_cards))
            if (!cards.contains(card))
                card->hide();
        // The grid's height depends only on the card count and width, so a new geometry is asked
        // for only when the count changes.
        const bool sameCount = cards.size() == m_cards.size();
        m_cards = cards;
        for (MarketplaceCard* card : cards) {
            // Only cards coming from elsewhere are reparented and polished; cards already in the
            // grid keep their state.
            if (card->parentWidget() != this) {
                card->setParent(this);
                card->ensurePolished(); // its height, which the grid's follows, is known once polished
            }
        }
        // Cards are placed before they are shown, so none flashes at an old position.
        place();
        for (MarketplaceCard* card : cards)
            card->show();
        if (!sameCount)
            updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    // Example: width 700 gives (700 - 80 + 20) / 300 = 2 columns; 5 cards make 3 rows, and with
    // cards 200 high the grid is 3*200 + 2*24 + 40 = 688. With no cards it is 40.
    int heightForWidth(int width) const override
    {
        const int columns = columnCount(width);
        const int rows = int((m_cards.size() + columns - 1) / columns);
        const int cardHeight = m_cards.isEmpty() ? 0 : m_cards.first()->sizeHint().height();
        return rows == 0 ? 40 : rows * cardHeight + (rows - 1) * 24 + 40;
    }
    QSize sizeHint() const override { return QSize(700, heightForWidth(700)); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place()
    {
        // The inner width is shared among the columns, each capped at 320, and the leftover
        // centres the block. Example: width 700 gives inner 620, 2 columns, cell min(320, 300) =
        // 300, used 620, left 40; each card of kWidth sits centred in its cell.
        const int columns = columnCount(width());
        const int inner = width() - 80;
        const int cell = std::min(320, (inner - (columns - 1) * 20) / columns);
        const int used = columns * cell + (columns - 1) * 20;
        const int left = 40 + (inner - used) / 2;
        for (qsizetype i = 0; i < m_cards.size(); ++i) {
            MarketplaceCard* card = m_cards[i];
            const int column = int(i % columns);
            const int row = int(i / columns);
            const int h = card->sizeHint().height();
            card->setGeometry(left + column * (cell + 20) + (cell - MarketplaceCard::kWidth) / 2, row * (h + 24),
                              MarketplaceCard::kWidth, h);
        }
    }
    // Each column needs 280 plus a 20 gap; the +20 allows for the last column having no gap.
    // Example: width 1000 gives 940 / 300 = 3 columns, and never fewer than 1.
    static int columnCount(int width) { return std::max(1, (width - 80 + 20) / (280 + 20)); }
    QList<MarketplaceCard*> m_cards;
};
}

// The view model is made here with no context and is owned by this view.
DiscoverView::DiscoverView(NewWallpaperViewModel* window, QWidget* parent)
    : QWidget(parent)
    , m_model(new DiscoverViewModel(nullptr, this))
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("DiscoverView"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    // The window's search text is copied once, then followed through its signal.
    if (window) {
        m_model->setSearchText(window->searchText());
        connect(window, &NewWallpaperViewModel::searchTextChanged, m_model, &DiscoverViewModel::setSearchText);
    }
    m_loadingView = makeLoadingView();
    m_errorView = makeErrorView();
    m_contentView = makeContentView();
    // The three views are picked by widget in showPhase, not by index.
    m_stack->addWidget(m_loadingView);
    m_stack->addWidget(m_errorView);
    m_stack->addWidget(m_contentView);

    connect(m_model, &DiscoverViewModel::phaseChanged, this, &DiscoverView::showPhase);
    connect(m_model, &DiscoverViewModel::itemsChanged, this, &DiscoverView::rebuildArrangement);
    connect(m_model, &DiscoverViewModel::loadMoreErrorChanged, this, &DiscoverView::updatePageFailure);
    connect(m_model, &DiscoverViewModel::heroChanged, this, &DiscoverView::rebuildHero);
    connect(m_model, &DiscoverViewModel::arrangementChanged, this, [this] {
        updateChips();
        rebuildArrangement();
    });
    connect(m_model, &DiscoverViewModel::selectionChanged, this, [this] {
        updateCardStates();
        updateSelectionBar();
    });
    connect(m_model, &DiscoverViewModel::previewChanged, this, [this] {
        updateCardStates();
        updatePreviewSheet();
    });
    connect(m_model, &DiscoverViewModel::importingChanged, this, &DiscoverView::updateSelectionBar);
    connect(m_model, &DiscoverViewModel::importSummaryChanged, this, &DiscoverView::updateImportSummary);
    connect(m_model, &DiscoverViewModel::uploadSheetChanged, this, &DiscoverView::updateUploadSheet);
    // Picks the first view from the model's state at construction.
    showPhase();
}

DiscoverView::~DiscoverView() = default;

QWidget* DiscoverView::makeLoadingView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setSpacing(16);
    layout->addStretch();
    auto* spinner = new SmallSpinner(view, 1.5);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(AppTheme::label(QStringLiteral("Loading marketplace..."), AppTheme::font(13), AppTheme::white(0.55)), 0,
                      Qt::AlignHCenter);
    layout->addStretch();
    return view;
}

QWidget* DiscoverView::makeErrorView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setSpacing(16);
    layout->addStretch();
    layout->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 60, AppTheme::white(0.3)), 0, Qt::AlignHCenter);
    layout->addWidget(AppTheme::label(QStringLiteral("Oops!"), AppTheme::font(22, QFont::Bold), Qt::white), 0, Qt::AlignHCenter);
    m_errorText = AppTheme::label(QString(), AppTheme::font(13), AppTheme::white(0.55), nullptr, Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    m_errorText->setContentsMargins(40, 0, 40, 0);
    layout->addWidget(m_errorText);
    HomeButton::Look look;
    look.font = AppTheme::font(14, QFont::DemiBold);
    look.fill = AppTheme::accent();
    look.paddingH = 24;
    look.paddingV = 12;
    m_tryAgainButton = new HomeButton(QStringLiteral("Try Again"), look);
    connect(m_tryAgainButton, &QAbstractButton::clicked, m_model, &DiscoverViewModel::tryAgain);
    layout->addWidget(m_tryAgainButton, 0, Qt::AlignHCenter);
    layout->addStretch();
    return view;
}

QWidget* DiscoverView::makePageFailure()
{
    // A further page that failed: why, under the grid, and a way to ask for it again.
    m_pageFailure = new QWidget;
    m_pageFailure->setObjectName(QStringLiteral("pageFailure"));
    auto* column = new QVBoxLayout(m_pageFailure);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(10);
    m_pageFailureText = AppTheme::label(QString(), AppTheme::font(13), AppTheme::white(0.55), nullptr, Qt::AlignCenter);
    m_pageFailureText->setWordWrap(true);
    column->addWidget(m_pageFailureText);
    HomeButton::Look look;
    look.font = AppTheme::font(13, QFont::DemiBold);
    look.fill = AppTheme::accent();
    look.paddingH = 20;
    look.paddingV = 10;
    m_pageRetryButton = new HomeButton(QStringLiteral("Try Again"), look);
    connect(m_pageRetryButton, &QAbstractButton::clicked, m_model, &DiscoverViewModel::retryLoadMore);
    column->addWidget(m_pageRetryButton, 0, Qt::AlignHCenter);
    // The row starts with the model's current load-more error, if any.
    updatePageFailure();
    return m_pageFailure;
}

void DiscoverView::updatePageFailure()
{
    // Nothing to update before the first content page exists.
    if (!m_pageFailure)
        return;
    m_pageFailureText->setText(m_model->loadMoreError().value_or(QString()));
    // The row shows only while the model holds a load-more error.
    m_pageFailureRow.setShown(m_page, m_pageFailure, m_model->loadMoreError().has_value());
}

QWidget* DiscoverView::makeContentView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new QScrollArea(view);
    m_page->setFrameShape(QFrame::NoFrame);
    m_page->setWidgetResizable(true);
    m_page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_page->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_page);
    // Watches the viewport so its first paint after each page rebuild can be caught.
    m_page->viewport()->installEventFilter(this);
    // Both the grid-end check and the near-view marking follow scrolling; rangeChanged also covers
    // content that grows without a scroll.
    connect(m_page->verticalScrollBar(), &QScrollBar::valueChanged, this, &DiscoverView::checkGridEnd);
    connect(m_page->verticalScrollBar(), &QScrollBar::valueChanged, this, &DiscoverView::scheduleNearView);
    connect(m_page->verticalScrollBar(), &QScrollBar::rangeChanged, this, &DiscoverView::scheduleNearView);

    HomeButton::Look look;
    look.symbol = QStringLiteral("square.and.arrow.down");
    look.font = AppTheme::font(13, QFont::DemiBold);
    look.content = Qt::black;
    look.fill = Qt::white;
    look.paddingH = 20;
    look.paddingV = 12;
    look.shadowRadius = 10;
    look.shadowColor = AppTheme::black(0.33);
    // A floating child of the content view, kept out of any layout and positioned by
    // placeSelectionBar.
    m_selectionButton = new HomeButton(QString(), look, view);
    connect(m_selectionButton, &QAbstractButton::clicked, this, [this] { m_model->importSelectedItems(); });
    m_selectionButton->hide();
    return view;
}

QWidget* DiscoverView::currentView() const { return m_stack->currentWidget(); }

void DiscoverView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The model is told every time the tab is shown, not only the first time.
    m_model->appear();
}

bool DiscoverView::eventFilter(QObject* watched, QEvent* event)
{
    // Fires once per page: rebuildPage clears m_pagePainted. After it, buildNearView widens each
    // row's build window to a screen either side.
    if (event->type() == QEvent::Paint && m_page && watched == m_page->viewport() && !m_pagePainted) {
        m_pagePainted = true;
        scheduleNearView(); // the cards a screen away, made once the page is on screen
    }
    return QWidget::eventFilter(watched, event);
}

void DiscoverView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeSelectionBar();
    placeImportSummary();
    placeSheets();
    // Deferred to the next event-loop turn, so that layouts have applied the new size before the
    // last card's position is read.
    QTimer::singleShot(0, this, &DiscoverView::checkGridEnd);
    scheduleNearView();
}

void DiscoverView::showPhase()
{
    // Loading wins over an error, and an error over content.
    QWidget* wanted = m_model->isLoading() ? m_loadingView : m_model->error() ? m_errorView : m_contentView;
    // The error text is refreshed on every phase signal, even when the shown view stays the same.
    if (m_errorText)
        m_errorText->setText(m_model->error().value_or(QString()));
    if (wanted == m_shownView)
        return;
    m_shownView = wanted;
    m_stack->setCurrentWidget(wanted);
    // loadingViewAppeared is called only when the stack switches to the loading view.
    if (wanted == m_loadingView)
        m_model->loadingViewAppeared();
    if (wanted == m_contentView)
        rebuildPage(); // the page starts over after a loading or error view
}

void DiscoverView::rebuildPage()
{
    // A new page: the header row first, then the page-failure row, which serves as the mark that
    // arrangements are inserted above.
    auto* content = new QWidget;
    m_pageLayout = new QVBoxLayout(content);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLayout->setSpacing(30);
    m_pageLayout->addWidget(makeHeaderRow());
    // The default arrangement and the filtered one (a search or a category), one shown at a time.
    m_pageLayout->addWidget(makePageFailure()); // stays under the arrangements, which go above it
    m_page->setWidget(content); // deletes the old page with its cards and hero
    m_pagePainted = false;
    // These pointed into the old page, which setWidget has just deleted; they start empty for the
    // new one.
    m_hero = nullptr;
    m_cards.clear();
    m_defaultCards.clear();
    m_rows.clear();
    m_defaultRows.clear();
    m_gridCards.clear();
    // Spacing and stretch follow the failure row, so arrangements inserted at its index land
    // between the header and that row.
    m_pageLayout->addSpacing(50);
    m_pageLayout->addStretch();
    rebuildHero();
    rebuildArrangement();
}

void DiscoverView::rebuildHero()
{
    // One hero per page at most: a hero item that arrives after the hero exists does not replace
    // it. Without a page or an item, nothing is made.
    if (!m_pageLayout || m_hero || !m_model->heroItem())
        return;
    const auto item = *m_model->heroItem();
    QPointer<DiscoverViewModel> model(m_model);
    m_hero = new MarketplaceHeroSection(
        item, [model, item] { if (model) model->importWallpaper(item); },
        [model] { if (model) model->setShowingUploadSheet(true); });
    // Index 0 puts the hero above the header row.
    m_pageLayout->insertWidget(0, m_hero);
    // Shown now, as the arrangement under it is: a hero shown later by the layout left the page
    // its old height, so that the grid's end could not be scrolled to.
    m_hero->show();
}

QWidget* DiscoverView::makeHeaderRow()
{
    auto* row = new QWidget;
    m_headerRow = new QHBoxLayout(row);
    m_headerRow->setContentsMargins(0, 0, 40, 10);
    m_headerRow->setSpacing(12);
    auto* chipsScroll = new QScrollArea;
    chipsScroll->setFrameShape(QFrame::NoFrame);
    // Chips that do not fit beside the buttons scroll into view (a thin bar shows that they do).
    chipsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    chipsScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipsScroll->setStyleSheet(QStringLiteral("QScrollArea, #DiscoverChips { background: transparent; }")
                               + ScrollBarStyle::thinHorizontalRules());
    chipsScroll->viewport()->setAutoFillBackground(false);
    chipsScroll->setWidgetResizable(true);
    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("DiscoverChips"));
    auto* chipsLayout = new QHBoxLayout(chips);
    chipsLayout->setContentsMargins(40, 0, 0, 0);
    chipsLayout->setSpacing(12);
    m_chips.clear();
    for (const QString& category : DiscoverViewModel::categories()) {
        auto* chip = new HomeButton(category, chipLook(false));
        chip->setObjectName(category);
        // A chip passes its own category to the model, which sets the selected category.
        connect(chip, &QAbstractButton::clicked, this, [this, category] { m_model->setSelectedCategory(category); });
        chipsLayout->addWidget(chip);
        m_chips.append(chip);
    }
    chipsLayout->addStretch();
    chipsScroll->setWidget(chips);
    chipsScroll->setFixedHeight(chips->sizeHint().height() + 10); // room for the thin bar under the chips
    m_headerRow->addWidget(chipsScroll, 1);

    HomeButton::Look refresh;
    refresh.symbol = QStringLiteral("arrow.clockwise");
    refresh.symbolSize = 12;
    refresh.font = AppTheme::font(13, QFont::Medium);
    refresh.content = AppTheme::white(0.8);
    refresh.fill = AppTheme::white(0.1);
    refresh.spacing = 6;
    m_refreshButton = new HomeButton(QStringLiteral("Refresh"), refresh);
    connect(m_refreshButton, &QAbstractButton::clicked, m_model, &DiscoverViewModel::refresh);
    m_headerRow->addWidget(m_refreshButton);
    // Opens the add-wallpaper sheet (search, file import, the marketplace browser).
    HomeButton::Look add = refresh;
    add.symbol = QStringLiteral("plus");
    m_addWallpaperButton = new HomeButton(QString(), add);
    m_addWallpaperButton->setToolTip(QStringLiteral("Add Wallpaper"));
    m_addWallpaperButton->setAccessibleName(QStringLiteral("Add Wallpaper"));
    connect(m_addWallpaperButton, &QAbstractButton::clicked, this, [this] {
        // The sheet deletes itself when it closes.
        auto* sheet = new AddWallpaperView(this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    });
    m_headerRow->addWidget(m_addWallpaperButton);
    updateChips();
    return row;
}

// Looks a chip up by its text; null when no chip has that text.
HomeButton* DiscoverView::chip(const QString& category) const
{
    for (HomeButton* chip : m_chips)
        if (chip->text() == category)
            return chip;
    return nullptr;
}

void DiscoverView::updateChips()
{
    // Only a chip whose highlight changes is drawn again (a search keystroke changes none).
    for (HomeButton* chip : m_chips) {
        // Comparing only the fill is enough to tell the two looks apart.
        const HomeButton::Look look = chipLook(m_model->selectedCategory() == chip->text());
        if (chip->look().fill != look.fill)
            chip->setLook(look);
    }
}

MarketplaceCard* DiscoverView::makeCard(const MarketplaceModels::Wallpaper& item, SpareCards& spare)
{
    // The arrangement's earlier card for the same item, unchanged, comes back as it was.
    for (auto it = spare.find(item.id); it != spare.end() && it.key() == item.id; ++it) {
        if (MarketplaceCard* card = it.value(); card && card->item() == item) {
            spare.erase(it);
            return card;
        }
    }
    // A new card waits for its place before it loads its GIF: only cards near the view decode one.
    auto* card = new MarketplaceCard(item, nullptr, false);
    // The callbacks hold a guarded pointer, so a card that outlives the model does nothing when
    // pressed.
    QPointer<DiscoverViewModel> model(m_model);
    card->onImport = [model, item] {
        if (model)
            model->importWallpaper(item);
    };
    card->onLongPress = [model, id = item.id] {
        if (model)
            model->toggleSelection(id);
    };
    card->onTap = [model, item] {
        if (model)
            model->showPreview(item);
    };
    return card;
}

QWidget* DiscoverView::makeSection(const QString& title, const QString& subtitle, const QList<MarketplaceModels::Wallpaper>& items)
{
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(new SectionHeader(title, subtitle));
    // A row makes the cards near the view only, and the others as it scrolls to them or the
    // window widens; each card comes with the item's selection and preview as they are then.
    const qsizetype first = m_defaultCards.size();
    m_defaultCards.resize(first + items.size());
    // The carousel calls this factory per index, on demand, filling the row's slot and setting the
    // card's selection and preview state.
    auto* carousel = new HorizontalScrollWithArrows(int(items.size()), [this, items, first](int index) -> QWidget* {
        MarketplaceCard* card = makeCard(items[index], m_spareCards);
        m_defaultCards[first + index] = card;
        updateCardState(card);
        return card;
    }, 2);
    carousel->setObjectName(title);
    m_rows.append({carousel, items});
    // Builds the cards the row shows now; the rest follow as it scrolls.
    buildNearView(carousel);
    connect(carousel->scrollArea()->horizontalScrollBar(), &QScrollBar::valueChanged, this, &DiscoverView::scheduleNearView);
    layout->addWidget(carousel);
    return section;
}

void DiscoverView::updateDefaultArrangement()
{
    // Made again only when its rows change (a page more, a refresh), with the cards it had.
    const QList<QList<MarketplaceModels::Wallpaper>> rows{m_model->marketplaceItems(), m_model->videoWallpapers(),
                                                          m_model->staticWallpapers()};
    // Rows are compared by value: the same three lists keep the arrangement as it is.
    if (m_defaultArrangement && rows == m_defaultRows)
        return;
    m_defaultRows = rows;
    m_spareCards.clear();
    // The old default cards become spares keyed by item id, for the new rows to take back.
    for (const QPointer<MarketplaceCard>& card : std::as_const(m_defaultCards))
        if (card)
            m_spareCards.insert(card->item().id, card);
    m_defaultCards.clear();
    m_rows.clear();
    auto* arrangement = new QWidget;
    auto* layout = new QVBoxLayout(arrangement);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(30);
    layout->addWidget(makeSection(QStringLiteral("Featured"), QStringLiteral("Top picks from the community"), rows[0]));
    // Featured always has a section; the video and still rows only when they have items.
    if (!rows[1].isEmpty())
        layout->addWidget(makeSection(QStringLiteral("Video Wallpapers"), QStringLiteral("Dynamic and animated"), rows[1]));
    if (!rows[2].isEmpty())
        layout->addWidget(makeSection(QStringLiteral("Static Wallpapers"), QStringLiteral("High-quality images"), rows[2]));
    // The Wallhaven stills keep their own search and results.
    if (!m_staticSection)
        m_staticSection = new StaticWallpapersSection(m_model->stills());
    // Adding the kept stills section to the new layout reparents it, so deleting the old
    // arrangement does not take it along.
    layout->addWidget(m_staticSection);
    // The rows take back the cards of unchanged items, wherever they are in the row.
    for (const CardRow& row : std::as_const(m_rows))
        for (int i = 0; i < row.items.size(); ++i)
            if (!row.carousel->cardAt(i) && m_spareCards.contains(row.items[i].id))
                row.carousel->cardFor(i);
    m_spareCards.clear();
    delete m_defaultArrangement.data(); // with the cards no row took back
    m_defaultArrangement = arrangement;
    // Inserted just above the page-failure row.
    m_pageLayout->insertWidget(m_pageLayout->indexOf(m_pageFailure), arrangement);
}

void DiscoverView::makeFilteredArrangement()
{
    m_filteredArrangement = new QWidget;
    auto* layout = new QVBoxLayout(m_filteredArrangement);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    m_gridTitle = AppTheme::label(QString(), AppTheme::font(22), Qt::white);
    m_gridTitle->setObjectName(QStringLiteral("GridTitle"));
    m_gridTitle->setContentsMargins(40, 0, 40, 0);
    layout->addWidget(m_gridTitle);
    m_grid = new CardGrid;
    layout->addWidget(m_grid);

    m_noResults = new QWidget;
    auto* empty = new QVBoxLayout(m_noResults);
    empty->setContentsMargins(0, 60, 0, 0);
    empty->setSpacing(12);
    empty->addWidget(symbolLabel(QStringLiteral("photo.on.rectangle.angled"), 48, AppTheme::white(0.3)));
    empty->addWidget(AppTheme::label(QStringLiteral("No wallpapers found"), AppTheme::font(13, QFont::DemiBold),
                                     AppTheme::white(0.55), nullptr, Qt::AlignCenter));
    m_noResultsHint = AppTheme::label(QStringLiteral("Try a different search term"), AppTheme::font(11),
                                      AppTheme::white(0.55 * 0.7), nullptr, Qt::AlignCenter);
    empty->addWidget(m_noResultsHint);
    layout->addWidget(m_noResults);
    // Made once and inserted above the page-failure row, like the default arrangement.
    m_pageLayout->insertWidget(m_pageLayout->indexOf(m_pageFailure), m_filteredArrangement);
}

void DiscoverView::updateFilteredArrangement()
{
    // A keystroke in the search changes the heading and which cards show, never the widgets
    // around them: only cards of items not shown before are made.
    if (!m_filteredArrangement)
        makeFilteredArrangement();
    const auto items = m_model->filteredItems();
    m_noResults->setVisible(items.isEmpty());
    // The hint shows only for a search; a category filter with no search text shows none.
    m_noResultsHint->setVisible(!m_model->searchText().isEmpty());
    m_gridTitle->setVisible(!items.isEmpty());
    m_grid->setVisible(!items.isEmpty());
    // Example: searching "cats" gives Search Results for "cats"; the category "Nature" with no
    // search gives "Nature Wallpapers".
    m_gridTitle->setText(!m_model->searchText().isEmpty()
                             ? QStringLiteral("Search Results for \"%1\"").arg(m_model->searchText())
                             : m_model->selectedCategory().value_or(QString()) + QStringLiteral(" Wallpapers"));
    // Spares come from every grid card, including the hidden ones kept from earlier searches.
    SpareCards spare;
    for (const QPointer<MarketplaceCard>& card : std::as_const(m_gridCards))
        if (card)
            spare.insert(card->item().id, card);
    QList<MarketplaceCard*> cards;
    for (const auto& item : items)
        cards.append(makeCard(item, spare));
    static_cast<CardGrid*>(m_grid)->setCards(cards);
    // m_cards holds only the cards the grid shows; m_gridCards also gets the hidden ones kept
    // below.
    m_cards = QList<QPointer<MarketplaceCard>>(cards.begin(), cards.end());
    m_gridCards = m_cards;
    // Cards of items the marketplace still lists wait, hidden and without their animation, for a
    // later search; the others go.
    QMultiHash<qint64, const MarketplaceModels::Wallpaper*> listed;
    for (const auto& item : m_model->marketplaceItems())
        listed.insert(item.id, &item);
    for (const QPointer<MarketplaceCard>& card : std::as_const(spare)) {
        if (!card)
            continue;
        bool kept = false;
        for (auto it = listed.find(card->item().id); it != listed.end() && it.key() == card->item().id && !kept; ++it)
            kept = *it.value() == card->item();
        if (kept) {
            card->setNearView(false);
            m_gridCards.append(card);
        } else {
            delete card.data();
        }
    }
    // The grid's last card triggers loading more; with no cards there is no trigger.
    m_gridLastCard = cards.isEmpty() ? nullptr : cards.last();
}

void DiscoverView::rebuildArrangement()
{
    if (!m_pageLayout)
        return;
    // The scroll position is saved before the rebuild and restored once layout has settled.
    const int scroll = m_page->verticalScrollBar()->value();
    // Cleared so that checkGridEnd never reads a card about to go. Only the filtered grid sets it
    // again, so the default arrangement never asks for a page by scrolling.
    m_gridLastCard = nullptr;
    m_gridEndVisible = false;
    const bool byDefault = m_model->showsDefaultArrangement();
    m_showsDefault = byDefault;
    if (byDefault)
        updateDefaultArrangement();
    else
        updateFilteredArrangement();
    // The other arrangement waits, hidden, with its cards; they let go of their animations.
    QWidget* shown = byDefault ? m_defaultArrangement.data() : m_filteredArrangement.data();
    QWidget* other = byDefault ? m_filteredArrangement.data() : m_defaultArrangement.data();
    // Only on a switch: an arrangement already hidden is left alone.
    if (other && !other->isHidden()) {
        other->hide();
        for (const QPointer<MarketplaceCard>& card : byDefault ? m_gridCards : m_defaultCards)
            if (card)
                card->setNearView(false);
    }
    // Never null here: the update just called has made or kept the arrangement.
    shown->show();
    scheduleNearView();
    updateCardStates();
    updateSelectionBar();
    // More items at the end of the grid keep the place the person scrolled to.
    QTimer::singleShot(0, this, [this, scroll] {
        m_page->verticalScrollBar()->setValue(scroll);
        checkGridEnd();
        updateNearView();
    });
}

QList<MarketplaceCard*> DiscoverView::cards() const
{
    QList<MarketplaceCard*> list;
    // The shown arrangement's cards only; null entries (deleted cards, or row slots not built yet)
    // are skipped.
    for (const auto& card : m_showsDefault ? m_defaultCards : m_cards)
        if (card)
            list.append(card);
    return list;
}

void DiscoverView::updateCardStates()
{
    for (MarketplaceCard* card : cards())
        updateCardState(card);
}

void DiscoverView::updateCardState(MarketplaceCard* card)
{
    const auto& preview = m_model->previewItem();
    card->setSelected(m_model->selectedItems().contains(card->item().id));
    // A card is marked as previewing only while the sheet shows and its id matches the preview
    // item.
    card->setPreviewing(preview && preview->id == card->item().id && m_model->showingPreview());
}

void DiscoverView::updateSelectionBar()
{
    const bool importing = m_model->isImporting();
    m_selectionButton->setText(importing ? QStringLiteral("Importing...")
                                         : QStringLiteral("Import Selected (%1)").arg(m_model->selectedItems().size()));
    HomeButton::Look look = m_selectionButton->look();
    look.symbol = importing ? QString() : QStringLiteral("square.and.arrow.down");
    m_selectionButton->setLook(look);
    m_selectionButton->setEnabled(!importing);
    m_selectionButton->setVisible(!m_model->selectedItems().isEmpty());
    // Raised on each update so it stays above page content made after it.
    m_selectionButton->raise();
    placeSelectionBar();
}

void DiscoverView::placeSelectionBar()
{
    if (!m_selectionButton)
        return;
    m_selectionButton->adjustSize();
    const QSize size = m_selectionButton->sizeHint();
    // 30 from the content view's bottom-right corner.
    m_selectionButton->setGeometry(m_contentView->width() - 30 - size.width(), m_contentView->height() - 30 - size.height(),
                                   size.width(), size.height());
}

void DiscoverView::updateImportSummary()
{
    // Each summary change replaces the toast; a missing summary just leaves none shown.
    delete m_importSummary;
    const auto& summary = m_model->importSummary();
    if (!summary)
        return;
    m_importSummary = new ToastView(*summary, QStringLiteral("exclamationmark.triangle"), m_contentView);
    placeImportSummary();
    m_importSummary->show();
    m_importSummary->raise();
}

void DiscoverView::placeImportSummary()
{
    if (!m_importSummary)
        return;
    const QSize size = m_importSummary->sizeHint();
    // Centred horizontally, 16 above the content view's bottom.
    m_importSummary->setGeometry((m_contentView->width() - size.width()) / 2, m_contentView->height() - 16 - size.height(),
                                 size.width(), size.height());
}

void DiscoverView::scheduleNearView()
{
    // Made on first use; a zero-interval single shot folds many scroll and resize signals of one
    // event-loop turn into one updateNearView.
    if (!m_nearViewTimer) {
        m_nearViewTimer = new QTimer(this);
        m_nearViewTimer->setSingleShot(true);
        m_nearViewTimer->setInterval(0);
        connect(m_nearViewTimer, &QTimer::timeout, this, &DiscoverView::updateNearView);
    }
    m_nearViewTimer->start();
}

void DiscoverView::updateNearView()
{
    if (!m_page)
        return;
    QWidget* viewport = m_page->viewport();
    const QRect visible = viewport->rect();
    // A screen's worth on every side of what is visible.
    const QRect near = visible.adjusted(-visible.width(), -visible.height(), visible.width(), visible.height());
    // In the default arrangement the rows first build their cards in range, so those cards can be
    // marked below.
    if (m_showsDefault)
        for (const CardRow& row : std::as_const(m_rows))
            buildNearView(row.carousel);
    for (MarketplaceCard* card : cards()) {
        // Also skips cards of a hidden arrangement; they were told to stop animating when it was
        // hidden.
        if (!card->isVisibleTo(viewport))
            continue; // not laid out yet: the next layout asks again
        card->setNearView(near.intersects(QRect(card->mapTo(viewport, QPoint(0, 0)), card->size())));
    }
}

void DiscoverView::buildNearView(HorizontalScrollWithArrows* carousel)
{
    // The part of the row a screen's worth either side of what it shows (only what it shows until
    // the page is first drawn), whether or not the row itself is near: a row is made before it is
    // laid out on the page. Until the page has been laid out, the tab's own width stands for it.
    const int screen = std::max(m_page->viewport()->width(), width());
    const int scrolled = carousel->scrollArea()->horizontalScrollBar()->value();
    const QRect shown(scrolled, 0, screen, carousel->row()->height());
    carousel->buildWithin(m_pagePainted ? shown.adjusted(-screen, 0, screen, 0) : shown);
}

void DiscoverView::checkGridEnd()
{
    // Out of the content view or without a grid, the flag is reset, so the last card counts as
    // newly arrived when it is next seen.
    if (!m_gridLastCard || m_stack->currentWidget() != m_contentView) {
        m_gridEndVisible = false;
        return;
    }
    const QRect onPage(m_gridLastCard->mapTo(m_page->viewport(), QPoint(0, 0)), m_gridLastCard->size());
    const bool visible = m_page->viewport()->rect().intersects(onPage);
    // The last card coming on screen asks for the next page.
    if (visible && !m_gridEndVisible)
        m_model->loadMore();
    m_gridEndVisible = visible;
}

namespace {
// The dimmed layer a sheet sits on, over the whole tab; it takes every click.
class SheetOverlay : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::black(0.6));
    }
};
}

namespace {
// Escape closes the sheet on top, as its Close button does, while the sheet is open.
void closeOnEscape(QWidget* overlay, std::function<void()> close)
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), overlay);
    // Active anywhere in the window; parented to the overlay, so it goes when the overlay is
    // deleted.
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, overlay, std::move(close));
}
}

void DiscoverView::updatePreviewSheet()
{
    const bool wanted = m_model->showingPreview();
    if (wanted && !m_previewOverlay) {
        if (!m_model->previewItem()) {
            // Nothing to preview: the sheet closes as soon as it opens.
            QTimer::singleShot(0, m_model, [model = QPointer<DiscoverViewModel>(m_model)] {
                if (model)
                    model->setShowingPreview(false);
            });
            return;
        }
        const auto item = *m_model->previewItem();
        QPointer<DiscoverViewModel> model(m_model);
        m_previewOverlay = new SheetOverlay(this);
        // The sheet is the overlay's child, so deleting the overlay deletes the sheet.
        m_previewSheet = new MarketplacePreviewSheet(
            item, [model, item] { if (model) model->importWallpaper(item); },
            [model] { if (model) model->setShowingPreview(false); }, m_previewOverlay);
        closeOnEscape(m_previewOverlay, [model] { if (model) model->setShowingPreview(false); });
        placeSheets();
        m_previewOverlay->show();
        m_previewOverlay->raise();
    } else if (!wanted && m_previewOverlay) {
        if (m_previewSheet)
            m_previewSheet->cleanup(); // no frame is drawn once it closes
        // Takes the sheet and its Escape shortcut with it; the guarded pointers become null, so
        // the next preview makes fresh ones.
        delete m_previewOverlay.data();
    }
}

void DiscoverView::updateUploadSheet()
{
    const bool wanted = m_model->showingUploadSheet();
    if (wanted && !m_uploadOverlay) {
        QPointer<DiscoverViewModel> model(m_model);
        m_uploadOverlay = new SheetOverlay(this);
        // The sheet edits the model's form, which outlives the sheet, so typed text survives
        // closing and reopening.
        m_uploadSheet = new MarketplaceUploadSheet(m_model->uploadForm(), [model] { if (model) model->setShowingUploadSheet(false); },
                                                   m_uploadOverlay);
        closeOnEscape(m_uploadOverlay, [model] { if (model) model->setShowingUploadSheet(false); });
        placeSheets();
        m_uploadOverlay->show();
        m_uploadOverlay->raise();
    } else if (!wanted && m_uploadOverlay) {
        delete m_uploadOverlay.data();
    }
}

void DiscoverView::placeSheets()
{
    // A sheet takes its full size where the tab has room and otherwise the room there is, less a
    // margin, centred over the tab.
    const auto place = [this](QWidget* overlay, QWidget* sheet) {
        if (!overlay)
            return;
        overlay->setGeometry(rect());
        if (!sheet)
            return;
        constexpr int margin = 20;
        const QSize room(std::max(0, width() - 2 * margin), std::max(0, height() - 2 * margin));
        // Example: a 700x500 tab gives room 660x460; a sheet with maximum 800x600 becomes 660x460,
        // then grows to its minimum size if that is larger. A sheet taller than the tab is pinned
        // to the top rather than centred.
        sheet->resize(sheet->maximumSize().boundedTo(room).expandedTo(sheet->minimumSize()));
        sheet->move((width() - sheet->width()) / 2, std::max(0, (height() - sheet->height()) / 2));
    };
    place(m_uploadOverlay, m_uploadSheet);
    place(m_previewOverlay, m_previewSheet);
}
