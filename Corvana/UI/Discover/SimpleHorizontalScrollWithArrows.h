#pragma once
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class HomeButton;
class QPropertyAnimation;
class QScrollArea;

// A sideways row of cards that snaps to whole cards, with two round arrow buttons that move it by
// `itemsPerScroll` cards in an animated step (0.3 s; taps during a step, which lasts 0.35 s, are
// ignored). Steps are clamped at both ends; an arrow is dimmed and disabled when its direction is
// closed. The row is given ready-made: its children, in order, are the items (the caller lays
// them out, e.g. 16 apart with 40 on both sides). The position is the index of the child at the
// row's leading edge; it follows the user's own scrolling too.
class SimpleHorizontalScrollWithArrows : public QWidget {
    Q_OBJECT
public:
    SimpleHorizontalScrollWithArrows(QWidget* row, int itemsPerScroll, QWidget* parent = nullptr);

    // The target index of a step from `current`, or none when that direction is closed.
    static std::optional<int> stepTarget(int current, int itemCount, int itemsPerScroll, bool right);

    int itemCount() const;
    // The child at the leading edge: 0 until the row appeared or scrolled.
    int currentIndex() const { return m_scrolledIndex.value_or(0); }
    const std::optional<int>& scrolledIndex() const { return m_scrolledIndex; }
    bool isAnimating() const { return m_isAnimating; }
    bool canScrollLeft() const { return currentIndex() > 0; }
    bool canScrollRight() const { return currentIndex() < itemCount() - 1; }
    void scrollLeft();
    void scrollRight();

    QWidget* row() const { return m_row; }
    QScrollArea* scrollArea() const { return m_scroll; }
    HomeButton* leftButton() const { return m_left; }
    HomeButton* rightButton() const { return m_right; }
    // The row's children changed (added or removed): arrows and position are checked again.
    void itemsChanged();

    QSize sizeHint() const override;

protected:
    // Whether the first appearance sets the position to the first child (an empty row stays
    // without a position in the item-based carousel).
    virtual bool setsPositionOnEmptyRow() const { return true; }
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* childAt(int index) const;
    int offsetOf(int index) const;
    int nearestIndex(int offset) const;
    void step(bool right);
    void snap();
    void updateArrows();
    void placeArrows();

    QWidget* m_row;
    int m_itemsPerScroll;
    QScrollArea* m_scroll;
    HomeButton* m_left;
    HomeButton* m_right;
    QPropertyAnimation* m_animation;
    std::optional<int> m_scrolledIndex;
    bool m_isAnimating = false;
    bool m_settingScroll = false;
    bool m_appeared = false;
};

// The marketplace rows: the same carousel over a list of items, one card each, laid out by the
// carousel itself. Only the first card is made at once; every other item holds its place with an
// empty slot of the first card's size until `buildWithin` asks for its card, so the row's length,
// its scrolling and its arrows are those of the whole list from the start. Without items it has
// no position at all.
class HorizontalScrollWithArrows : public SimpleHorizontalScrollWithArrows {
    Q_OBJECT
public:
    // Makes the card of the item at an index; the carousel takes it.
    using MakeCard = std::function<QWidget*(int index)>;
    HorizontalScrollWithArrows(int count, MakeCard make, int itemsPerScroll, QWidget* parent = nullptr);
    ~HorizontalScrollWithArrows() override;
    // The row of `cards`, 16 apart, 40 from both sides, vertically centred.
    static QWidget* makeRow(const QList<QWidget*>& cards);

    int count() const { return int(m_cards.size()); }
    // The card of the item at `index`, or null while it is not made.
    QWidget* cardAt(int index) const;
    // Makes the cards not made yet whose places meet `area` (in the row's coordinates), in order,
    // and returns how many it made.
    int buildWithin(const QRect& area);
    // The card of the item at `index`, made now if it was not.
    QWidget* cardFor(int index);

protected:
    bool setsPositionOnEmptyRow() const override { return false; }

private:
    class Slot;
    MakeCard m_make;
    QList<QWidget*> m_cards; // null where a slot holds the place
    QList<Slot*> m_slots; // null where the card is made
};
