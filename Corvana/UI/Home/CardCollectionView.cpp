/*
 * Lays out and paints wallpaper cards in a horizontal row or a wrapping grid. A card is made
 * through the factory only when its rect is painted, and appear() is called the first time it is
 * drawn. m_cards maps each wallpaper to its card and m_shown records which have appeared. An entry
 * leaves both maps, after disappear(), when its wallpaper leaves the list or its card is dropped
 * for being far from the window after a scroll. Geometry is pure index arithmetic in cardRect,
 * indexAt and the paint range, so hit tests and repaints never walk every card. Hover, clicks and
 * context menus go to the card under the pointer.
 */
#include "UI/Home/CardCollectionView.h"

#include "UI/Home/WallpaperCard.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

namespace {
constexpr int kSide = 40;
constexpr int kRowGap = 16;
constexpr int kColumnGap = 20;
constexpr int kGridRowGap = 24;
constexpr int kBottom = 40;
constexpr int kMaxCell = 320;
// Room for the 2 % growth of a hovered card.
constexpr int kGrowth = 4;
}

CardCollectionView::CardCollectionView(Mode mode, CardFactory factory, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
    , m_factory(std::move(factory))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A row gets a fixed width set from its size hint; a grid takes the width it is given and
    // derives its height from it.
    QSizePolicy policy(mode == Mode::row ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(mode == Mode::grid);
    setSizePolicy(policy);
}

CardCollectionView::~CardCollectionView()
{
    // Each held card is told it disappears before this widget, its parent, takes it down.
    for (WallpaperCard* card : std::as_const(m_cards))
        card->model()->disappear();
}

void CardCollectionView::setWallpapers(const QList<Wallpaper*>& wallpapers)
{
    // An identical list, with the same pointers in the same order, changes nothing.
    if (wallpapers == m_wallpapers)
        return;
    m_wallpapers = wallpapers;
    // The cards of wallpapers still present are kept even if their index moved, because cardRect
    // works by index and simply draws them elsewhere.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!wallpapers.contains(it.key())) {
            it.value()->model()->disappear();
            it.value()->deleteLater();
            m_shown.remove(it.key());
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    // The hover index may now point at a different wallpaper, so it is reset.
    m_hovered = -1;
    updateGeometry();
    if (m_mode == Mode::row)
        setFixedSize(sizeHint());
    update();
}

WallpaperCard* CardCollectionView::card(qsizetype index)
{
    Wallpaper* w = m_wallpapers.value(index);
    if (!w)
        return nullptr;
    // operator[] inserts a null slot for a new wallpaper, and that slot is filled here.
    WallpaperCard*& card = m_cards[w];
    if (!card) {
        card = m_factory(w, this);
        // The index is looked up when the signal fires, since the list may have changed since the
        // card was made. The rect is grown by kGrowth to cover a hovered card's enlargement.
        connect(card, &WallpaperCard::needsRepaint, this, [this, w] {
            const qsizetype i = m_wallpapers.indexOf(w);
            if (i >= 0)
                update(cardRect(i).adjusted(-kGrowth, -kGrowth, kGrowth, kGrowth));
        });
    }
    return card;
}

CardCollectionView::GridMetrics CardCollectionView::grid(int width) const
{
    // For a card width of 280 and a widget width of 1000: available = 920, columns = 940 / 300 =
    // 3, and cell = (920 − 40) / 3 = 293.
    const int available = std::max(WallpaperCard::kWidth, width - 2 * kSide);
    const int columns = std::max(1, (available + kColumnGap) / (WallpaperCard::kWidth + kColumnGap));
    // The cell is capped at kMaxCell, so extra width stays empty on the right.
    const int cell = std::min(kMaxCell, (available - (columns - 1) * kColumnGap) / columns);
    return {columns, cell};
}

QRect CardCollectionView::cardRect(qsizetype index) const
{
    const int h = WallpaperCard::height();
    if (m_mode == Mode::row)
        return QRect(kSide + int(index) * (WallpaperCard::kWidth + kRowGap), kGrowth, WallpaperCard::kWidth, h);
    // The grid starts at the side margin, under the section's heading: each card at the start of
    // its column.
    const GridMetrics g = grid(width());
    const int column = int(index % g.columns);
    const int row = int(index / g.columns);
    const int x = kSide + column * (g.cellWidth + kColumnGap);
    // The card is always kWidth wide; only its x step uses the cell width.
    return QRect(x, kGrowth + row * (h + kGridRowGap), WallpaperCard::kWidth, h);
}

qsizetype CardCollectionView::indexAt(const QPoint& pos) const
{
    if (m_wallpapers.isEmpty())
        return -1;
    const int h = WallpaperCard::height();
    qsizetype guess;
    if (m_mode == Mode::row) {
        // Integer division truncates toward zero, so points just left of the margin give index 0,
        // which the final contains check then rejects.
        guess = (pos.x() - kSide) / (WallpaperCard::kWidth + kRowGap);
    } else {
        const GridMetrics g = grid(width());
        const qsizetype row = (pos.y() - kGrowth) / (h + kGridRowGap);
        qsizetype column = 0;
        // A column is chosen by comparing x with the middle of the gap after each card; the last
        // column takes everything beyond.
        for (; column < g.columns - 1; ++column)
            if (pos.x() < cardRect(row * g.columns + column).right() + kColumnGap / 2)
                break;
        guess = row * g.columns + column;
    }
    if (guess < 0 || guess >= m_wallpapers.size())
        return -1;
    // The guess is only a candidate; points in gaps or margins return -1.
    return cardRect(guess).contains(pos) ? guess : -1;
}

qsizetype CardCollectionView::shownCardCount() const { return m_shown.size(); }

QSize CardCollectionView::sizeHint() const
{
    const int h = WallpaperCard::height();
    const qsizetype n = m_wallpapers.size();
    if (m_mode == Mode::row) {
        const int w = 2 * kSide + int(n) * WallpaperCard::kWidth + int(std::max<qsizetype>(0, n - 1)) * kRowGap;
        return QSize(w, h + 2 * kGrowth);
    }
    return QSize(2 * kSide + WallpaperCard::kWidth, heightForWidth(std::max(width(), 2 * kSide + WallpaperCard::kWidth)));
}

int CardCollectionView::heightForWidth(int width) const
{
    const qsizetype n = m_wallpapers.size();
    if (n == 0)
        return kBottom;
    const GridMetrics g = grid(width);
    // This is ceiling division: 7 cards in 3 columns need 3 rows.
    const int rows = int((n + g.columns - 1) / g.columns);
    // For 3 rows: 4 + 3 card heights + 2 × 24 + 40.
    return kGrowth + rows * WallpaperCard::height() + (rows - 1) * kGridRowGap + kBottom;
}

void CardCollectionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_mode == Mode::grid) {
        const int wanted = heightForWidth(width());
        // A fixed height gives the grid exactly its content height. The check avoids setting the
        // height again on each resize.
        if (minimumHeight() != wanted)
            setFixedHeight(wanted);
    }
}

void CardCollectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The page and a row scroll in their scroll areas; every scroll lets far cards go.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &CardCollectionView::scheduleDrop,
                    Qt::UniqueConnection);
            connect(area->horizontalScrollBar(), &QScrollBar::valueChanged, this, &CardCollectionView::scheduleDrop,
                    Qt::UniqueConnection);
        }
}

void CardCollectionView::scheduleDrop()
{
    // Many valueChanged signals in one event-loop turn lead to a single drop pass.
    if (m_dropScheduled)
        return;
    m_dropScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_dropScheduled = false;
        dropCardsFarFromView();
    });
}

void CardCollectionView::dropCardsFarFromView()
{
    QWidget* top = window();
    // This is the window's rect in this widget's coordinates.
    const QRect area(mapFrom(top, QPoint(0, 0)), top->size());
    // The window rect is grown by its own size on every side. A 1200×800 window at the origin
    // keeps everything from (-1200,-800) to (2400,1600).
    const QRect keep = area.adjusted(-area.width(), -area.height(), area.width(), area.height());
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        const qsizetype i = m_wallpapers.indexOf(it.key());
        // The hovered card is always kept; a card whose wallpaper is no longer listed is always
        // dropped.
        if (i >= 0 && (i == m_hovered || cardRect(i).intersects(keep))) {
            ++it;
            continue;
        }
        it.value()->model()->disappear();
        it.value()->deleteLater();
        m_shown.remove(it.key());
        it = m_cards.erase(it);
    }
}

void CardCollectionView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    qsizetype first = 0;
    qsizetype last = m_wallpapers.size() - 1;
    const int h = WallpaperCard::height();
    if (m_mode == Mode::row) {
        const int step = WallpaperCard::kWidth + kRowGap;
        // Only the indices whose rects can touch the exposed x range are visited, widened by the
        // hover growth.
        first = std::max<qsizetype>(0, (exposed.left() - kSide - kGrowth) / step);
        last = std::min<qsizetype>(last, (exposed.right() - kSide + kGrowth) / step);
    } else {
        const GridMetrics g = grid(width());
        const int step = h + kGridRowGap;
        first = std::max<qsizetype>(0, qsizetype((exposed.top() - kGrowth) / step) * g.columns);
        // The range runs from the first index of the first touched row to the last index of the
        // last touched row, clamped to the list.
        last = std::min<qsizetype>(last, qsizetype((exposed.bottom() + kGrowth) / step + 1) * g.columns - 1);
    }
    for (qsizetype i = first; i <= last; ++i) {
        const QRect r = cardRect(i);
        // Each rect, inflated by the hover growth, is still tested, since the row range can
        // include cards outside the exposed area.
        if (!r.adjusted(-kGrowth, -kGrowth, kGrowth, kGrowth).intersects(exposed))
            continue;
        WallpaperCard* c = card(i);
        if (!c)
            continue;
        // appear() runs once per held card. A dropped card loses its m_shown entry, so a remade
        // one appears again.
        if (!m_shown.value(m_wallpapers[i])) {
            m_shown.insert(m_wallpapers[i], true);
            c->model()->appear();
        }
        c->paint(painter, r);
    }
}

void CardCollectionView::setHovered(qsizetype index)
{
    if (index == m_hovered)
        return;
    // card() may create the card for a hover index that has not been painted yet.
    if (WallpaperCard* old = m_hovered >= 0 ? card(m_hovered) : nullptr)
        old->setHovering(false);
    m_hovered = index;
    if (WallpaperCard* now = index >= 0 ? card(index) : nullptr)
        now->setHovering(true);
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CardCollectionView::mouseMoveEvent(QMouseEvent* event) { setHovered(indexAt(event->position().toPoint())); }

void CardCollectionView::leaveEvent(QEvent*) { setHovered(-1); }

void CardCollectionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype i = indexAt(event->position().toPoint());
    if (i < 0)
        return;
    setHovered(i);
    if (WallpaperCard* c = card(i))
        c->click(event->position().toPoint() - cardRect(i).topLeft());
}

void CardCollectionView::contextMenuEvent(QContextMenuEvent* event)
{
    const qsizetype i = indexAt(event->pos());
    // The menu opens at the event's global position, with this widget as its parent.
    if (WallpaperCard* c = i >= 0 ? card(i) : nullptr)
        c->showContextMenu(this, event->globalPos());
}
