#pragma once
#include <QList>
#include <QWidget>

class AdaptiveGridLayout;
class DisplayCard;
class DisplaysViewModel;

// The Displays tab: one card per connected display showing and changing what it plays.
class DisplaysView : public QWidget {
    Q_OBJECT
public:
    explicit DisplaysView(QWidget* parent = nullptr);
    // For tests without the application's screens or engine.
    explicit DisplaysView(DisplaysViewModel* model, QWidget* parent = nullptr);

    DisplaysViewModel* model() const { return m_model; }
    QList<DisplayCard*> cards() const { return m_cards; }

private:
    void rebuildCards();

    DisplaysViewModel* m_model;
    AdaptiveGridLayout* m_grid = nullptr;
    QList<DisplayCard*> m_cards;
};
