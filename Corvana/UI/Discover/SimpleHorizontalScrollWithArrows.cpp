/*
 * Wraps a caller-made row in a scroll area without scroll bars and lays two arrow buttons over it.
 * The index of the child at the leading edge is kept in m_scrolledIndex. Arrow steps set that
 * index first and then animate the horizontal scroll bar to the child's offset. A scroll made by
 * hand recomputes the index from the bar's value, and 180 ms after the last change a snap animates
 * onto the nearest child. HorizontalScrollWithArrows builds on this carousel by making its row
 * from empty slots that turn into cards on demand.
 */
#include "UI/Discover/SimpleHorizontalScrollWithArrows.h"

#include "UI/Components/Theme.h"
#include "UI/Components/HomeButton.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <utility>

namespace {
// Matches the row's side margins in makeRow, so the first child's offset comes out as 0.
constexpr int kLeadingPadding = 40;

HomeButton::Look arrowLook(const QString& symbol)
{
    HomeButton::Look look;
    look.symbol = symbol;
    look.symbolSize = 16;
    look.content = Qt::white;
    look.fill = QColor(60, 60, 64, 200); // the thin material over the cards
    look.shape = HomeButton::Shape::circle;
    look.paddingH = 12;
    look.paddingV = 12;
    look.shadowRadius = 4;
    look.shadowColor = AppTheme::black(0.3);
    look.shadowOffset = QPointF(0, 2);
    return look;
}
}

SimpleHorizontalScrollWithArrows::SimpleHorizontalScrollWithArrows(QWidget* row, int itemsPerScroll, QWidget* parent)
    : QWidget(parent)
    , m_row(row)
    , m_itemsPerScroll(std::max(1, itemsPerScroll))
    , m_scroll(new QScrollArea(this))
    , m_left(new HomeButton(QString(), arrowLook(QStringLiteral("chevron.left")), this))
    , m_right(new HomeButton(QString(), arrowLook(QStringLiteral("chevron.right")), this))
    , m_animation(new QPropertyAnimation(this))
{
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own width instead of being squeezed into the viewport, which is what lets
    // it be wider than the view and scroll.
    m_scroll->setWidgetResizable(false);
    // The row lies on the black page.
    for (QWidget* w : {static_cast<QWidget*>(m_scroll), m_scroll->viewport(), m_row}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, Qt::black);
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
    m_scroll->setWidget(m_row);
    m_row->adjustSize();
    // The row's LayoutRequest events are caught in eventFilter so the row is resized whenever its
    // children change.
    m_row->installEventFilter(this);
    m_left->setAccessibleName(QStringLiteral("Scroll left"));
    m_right->setAccessibleName(QStringLiteral("Scroll right"));
    m_left->setFixedSize(40, 40);
    m_right->setFixedSize(40, 40);
    // Raising keeps the arrows drawn above the scroll area.
    m_left->raise();
    m_right->raise();
    connect(m_left, &QAbstractButton::clicked, this, &SimpleHorizontalScrollWithArrows::scrollLeft);
    connect(m_right, &QAbstractButton::clicked, this, &SimpleHorizontalScrollWithArrows::scrollRight);

    // Steps and snaps animate the scroll bar value, so the content moves exactly as a hand-made
    // scroll would.
    m_animation->setTargetObject(m_scroll->horizontalScrollBar());
    m_animation->setPropertyName("value");
    m_animation->setDuration(300);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);

    // A hand-made scroll moves the position to the child now at the leading edge, and settles on a
    // whole child once it stops.
    auto* settle = new QTimer(this);
    settle->setSingleShot(true);
    settle->setInterval(180);
    connect(settle, &QTimer::timeout, this, &SimpleHorizontalScrollWithArrows::snap);
    // Each hand-made change restarts the timer, so the snap fires only once the scrolling has
    // paused for 180 ms.
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this, settle](int value) {
        // Values set by a running step or snap animation are ignored, so a step's target index is
        // not overwritten by the positions it passes on the way.
        if (m_settingScroll || m_animation->state() == QAbstractAnimation::Running)
            return;
        m_scrolledIndex = nearestIndex(value);
        updateArrows();
        settle->start();
    });
    setMinimumHeight(m_row->sizeHint().height());
    updateArrows();
}

// For example, with 10 items and 4 per step, stepping right from 3 gives min(7, 9) = 7, from 7
// gives 9, and from 9 gives none. Stepping left from 2 gives max(-2, 0) = 0.
std::optional<int> SimpleHorizontalScrollWithArrows::stepTarget(int current, int itemCount, int itemsPerScroll, bool right)
{
    if (right) {
        if (current >= itemCount - 1)
            return std::nullopt;
        return std::min(current + itemsPerScroll, itemCount - 1);
    }
    if (current <= 0)
        return std::nullopt;
    return std::max(current - itemsPerScroll, 0);
}

// Only widget items count, so spacers or stretches in the row's layout are not items.
int SimpleHorizontalScrollWithArrows::itemCount() const
{
    QLayout* layout = m_row->layout();
    if (!layout)
        return 0;
    int count = 0;
    for (int i = 0; i < layout->count(); ++i)
        if (layout->itemAt(i)->widget())
            ++count;
    return count;
}

// Uses the same widget-only numbering as itemCount, so index and count agree. Returns null when
// the index is out of range.
QWidget* SimpleHorizontalScrollWithArrows::childAt(int index) const
{
    QLayout* layout = m_row->layout();
    if (!layout)
        return nullptr;
    int count = 0;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget()) {
            if (count == index)
                return w;
            ++count;
        }
    return nullptr;
}

// The child is placed kLeadingPadding from the view's left edge. The result is clamped to the
// bar's range, so the last few children can all share the maximum offset. A missing child gives 0.
int SimpleHorizontalScrollWithArrows::offsetOf(int index) const
{
    QWidget* child = childAt(index);
    if (!child)
        return 0;
    return std::clamp(child->x() - kLeadingPadding, 0, m_scroll->horizontalScrollBar()->maximum());
}

// Ties keep the lower index because the comparison is strict, so of several children clamped to
// the same offset the first one wins. An empty row gives 0.
int SimpleHorizontalScrollWithArrows::nearestIndex(int offset) const
{
    int best = 0;
    int bestDistance = INT_MAX;
    for (int i = 0; i < itemCount(); ++i) {
        const int distance = std::abs(offsetOf(i) - offset);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void SimpleHorizontalScrollWithArrows::scrollLeft() { step(false); }
void SimpleHorizontalScrollWithArrows::scrollRight() { step(true); }

void SimpleHorizontalScrollWithArrows::step(bool right)
{
    // The flag stays set for 350 ms, longer than the 300 ms animation, so taps during a step are
    // dropped.
    if (m_isAnimating)
        return;
    const auto target = stepTarget(currentIndex(), itemCount(), m_itemsPerScroll, right);
    if (!target)
        return;
    m_isAnimating = true;
    // The index is set before the animation runs, so the arrows and currentIndex show the target
    // at once.
    m_scrolledIndex = *target;
    // Stopping first cancels a snap that may still be running.
    m_animation->stop();
    m_animation->setStartValue(m_scroll->horizontalScrollBar()->value());
    m_animation->setEndValue(offsetOf(*target));
    m_animation->start();
    updateArrows();
    QTimer::singleShot(350, this, [this] {
        m_isAnimating = false;
        updateArrows();
    });
}

// Runs from the settle timer. It leaves m_scrolledIndex as the value handler last set it, which is
// the same nearest index.
void SimpleHorizontalScrollWithArrows::snap()
{
    if (m_isAnimating || itemCount() == 0)
        return;
    const int index = nearestIndex(m_scroll->horizontalScrollBar()->value());
    const int target = offsetOf(index);
    // The row is already aligned on a child, so no animation is started.
    if (target == m_scroll->horizontalScrollBar()->value())
        return;
    m_animation->stop();
    m_animation->setStartValue(m_scroll->horizontalScrollBar()->value());
    m_animation->setEndValue(target);
    m_animation->start();
}

void SimpleHorizontalScrollWithArrows::itemsChanged()
{
    m_row->adjustSize();
    // The position is reset only when it points past the end. It becomes 0, or none when the row
    // is now empty. The scroll bar itself is not moved here.
    if (m_scrolledIndex && *m_scrolledIndex >= itemCount())
        m_scrolledIndex = itemCount() > 0 ? std::optional<int>(0) : std::nullopt;
    setMinimumHeight(m_row->sizeHint().height());
    updateGeometry();
    updateArrows();
}

void SimpleHorizontalScrollWithArrows::updateArrows()
{
    const bool left = canScrollLeft();
    const bool right = canScrollRight();
    // During a step both arrows are disabled but keep their open look. Only a closed direction is
    // dimmed; for example, a single item closes both directions.
    for (auto [button, open] : {std::pair{m_left, left}, std::pair{m_right, right}}) {
        button->setEnabled(open && !m_isAnimating);
        HomeButton::Look look = button->look();
        look.content = open ? QColor(Qt::white) : AppTheme::white(0.3);
        look.fill = open ? QColor(60, 60, 64, 200) : QColor(60, 60, 64, 60);
        button->setLook(look);
    }
}

void SimpleHorizontalScrollWithArrows::placeArrows()
{
    // Both arrows are 40 px, vertically centred and 8 px in from each side.
    const int y = (height() - 40) / 2;
    m_left->move(8, y);
    m_right->move(width() - 8 - 40, y);
}

QSize SimpleHorizontalScrollWithArrows::sizeHint() const { return QSize(600, m_row->sizeHint().height()); }

void SimpleHorizontalScrollWithArrows::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show acts. A position set by scrolling before that is kept.
    if (!m_appeared) {
        m_appeared = true;
        // The item-based subclass returns false from setsPositionOnEmptyRow, so its empty rows
        // stay without a position.
        if (!m_scrolledIndex && (itemCount() > 0 || setsPositionOnEmptyRow()))
            m_scrolledIndex = 0;
        updateArrows();
    }
}

void SimpleHorizontalScrollWithArrows::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_scroll->setGeometry(rect());
    // The row keeps its natural width but takes the carousel's height.
    m_row->resize(m_row->sizeHint().width(), height());
    placeArrows();
}

bool SimpleHorizontalScrollWithArrows::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_row && event->type() == QEvent::LayoutRequest) {
        // The height is at least the row's own hint, so a taller child is never cut off. The event
        // is still passed on.
        m_row->resize(m_row->sizeHint().width(), std::max(height(), m_row->sizeHint().height()));
        setMinimumHeight(m_row->sizeHint().height());
    }
    return QWidget::eventFilter(watched, event);
}

namespace {
// The widgets of `block` (itself and what it holds) that take focus by Tab, in the order they were
// made, which is their focus order.
QList<QWidget*> tabStopsIn(QWidget* block)
{
    QList<QWidget*> stops;
    for (QWidget* w : QList<QWidget*>{block} + block->findChildren<QWidget*>())
        if (w->focusPolicy() & Qt::TabFocus)
            stops.append(w);
    return stops;
}
}

// The place of a card not made yet. It stands in the Tab order where the card's own stops will be:
// Tab onto it makes the card and passes the focus on into it.
class HorizontalScrollWithArrows::Slot : public QWidget {
public:
    // A slot takes Tab only if the first card has Tab stops, so the slots add no stops that the
    // cards would not have.
    Slot(QWidget* parent, bool tabStop, std::function<void()> focused) : QWidget(parent), m_focused(std::move(focused))
    {
        setFocusPolicy(tabStop ? Qt::TabFocus : Qt::NoFocus);
    }
    // Focus moves on in the Tab order, past the slot.
    void passFocus(bool next) { focusNextPrevChild(next); }
    Qt::FocusReason focusReason() const { return m_reason; }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        // The reason is stored before the callback runs, because cardFor reads it to choose the
        // direction to pass the focus on.
        m_reason = event->reason();
        m_focused();
    }

private:
    std::function<void()> m_focused;
    Qt::FocusReason m_reason = Qt::OtherFocusReason;
};

// makeRow({}) gives the empty row with its layout. With a count of zero or less, no card or slot
// is made and the lists are empty.
HorizontalScrollWithArrows::HorizontalScrollWithArrows(int count, MakeCard make, int itemsPerScroll, QWidget* parent)
    : SimpleHorizontalScrollWithArrows(makeRow({}), itemsPerScroll, parent)
    , m_make(std::move(make))
    , m_cards(std::max(0, count), nullptr)
    , m_slots(std::max(0, count), nullptr)
{
    if (count <= 0)
        return;
    // The first card gives every slot its size: the cards of a row are all alike in size.
    auto* layout = static_cast<QBoxLayout*>(row()->layout());
    m_cards[0] = m_make(0);
    // Polishing applies the style before sizeHint is read, so the slots get the card's styled
    // size.
    m_cards[0]->ensurePolished();
    layout->addWidget(m_cards[0], 0, Qt::AlignVCenter);
    const QSize size = m_cards[0]->sizeHint();
    const bool tabStops = !tabStopsIn(m_cards[0]).isEmpty();
    // Index 0 never gets a slot, so m_slots[0] stays null.
    for (int i = 1; i < count; ++i) {
        m_slots[i] = new Slot(row(), tabStops, [this, i] { cardFor(i); });
        m_slots[i]->setFixedSize(size);
        layout->addWidget(m_slots[i], 0, Qt::AlignVCenter);
    }
    // Makes the row take the length of the whole list and reopens the arrows for it.
    itemsChanged();
}

HorizontalScrollWithArrows::~HorizontalScrollWithArrows() = default;

QWidget* HorizontalScrollWithArrows::cardAt(int index) const
{
    return index >= 0 && index < m_cards.size() ? m_cards[index] : nullptr;
}

// Places already holding a card are skipped, because their slot pointer is null. The count is of
// cards made by this call only.
int HorizontalScrollWithArrows::buildWithin(const QRect& area)
{
    int made = 0;
    for (int i = 0; i < m_slots.size(); ++i)
        if (m_slots[i] && m_slots[i]->geometry().intersects(area)) {
            cardFor(i);
            ++made;
        }
    return made;
}

// The index must lie within 0 to count - 1, since the lists are indexed without a check.
QWidget* HorizontalScrollWithArrows::cardFor(int index)
{
    if (m_cards[index])
        return m_cards[index];
    QWidget* card = m_make(index);
    Slot* slot = std::exchange(m_slots[index], nullptr);
    m_cards[index] = card;
    // replaceWidget returns the layout item that held the slot. Deleting it frees only that item,
    // and the slot widget itself is deleted later below.
    delete row()->layout()->replaceWidget(slot, card);
    card->setGeometry(slot->geometry()); // where the next layout puts it: drawn in place at once
    card->show();
    // The card's stops take the slot's place in the Tab order: after the stops before it.
    QWidget* previous = rightButton();
    // The walk back stops at the nearest earlier slot that takes Tab, or at the last stop of the
    // nearest earlier card that has any.
    for (int i = index - 1; i >= 0; --i) {
        if (m_slots[i] && m_slots[i]->focusPolicy() != Qt::NoFocus) {
            previous = m_slots[i];
            break;
        }
        if (const QList<QWidget*> stops = m_cards[i] ? tabStopsIn(m_cards[i]) : QList<QWidget*>(); !stops.isEmpty()) {
            previous = stops.last();
            break;
        }
    }
    const QList<QWidget*> stops = tabStopsIn(card);
    for (QWidget* stop : stops) {
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
    // Tab onto the slot goes on into the card, at its first stop (its last going backwards), or
    // past it when none of them takes the focus now.
    if (slot->hasFocus()) {
        const bool forwards = slot->focusReason() != Qt::BacktabFocusReason;
        QWidget* stop = nullptr;
        // Going forwards the first enabled stop is kept; going backwards each enabled stop
        // replaces the one before, leaving the last.
        for (QWidget* candidate : stops)
            if (candidate->isEnabled() && (!stop || !forwards))
                stop = candidate; // the first enabled one forwards, the last backwards
        if (stop)
            stop->setFocus(slot->focusReason());
        else
            slot->passFocus(forwards);
    }
    slot->hide();
    slot->deleteLater(); // it may be in its own focus handler now
    return card;
}

QWidget* HorizontalScrollWithArrows::makeRow(const QList<QWidget*>& cards)
{
    // The SetFixedSize constraint keeps the row at its size hint, so its width grows with every
    // card added. For example, two 280-wide cards give 40 + 280 + 16 + 280 + 40 = 656.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kLeadingPadding, 0, kLeadingPadding, 0);
    layout->setSpacing(16);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (QWidget* card : cards)
        layout->addWidget(card, 0, Qt::AlignVCenter);
    return row;
}
