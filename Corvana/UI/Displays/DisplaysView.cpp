/*
 * Builds the Displays tab: a black, vertically scrolling page with a centred heading above an
 * adaptive grid of DisplayCard widgets, one per card model of a DisplaysViewModel. The view owns
 * the model and rebuilds every card widget whenever the model signals cardsChanged.
 */
#include "UI/Displays/DisplaysView.h"

#include "UI/Components/ComponentPainting.h"
#include "UI/Components/Theme.h"
#include "UI/Components/AdaptiveGridLayout.h"
#include "UI/Displays/DisplayCard.h"
#include "UI/Displays/DisplaysStyle.h"
#include "UI/Displays/DisplaysViewModel.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using ComponentPainting::pixels;

// Without a given model, one is made with no screen source, which makes it read and follow the
// application's screens.
DisplaysView::DisplaysView(QWidget* parent) : DisplaysView(new DisplaysViewModel, parent) {}

DisplaysView::DisplaysView(DisplaysViewModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    // Reparenting makes the view own the model, so the model is deleted with the view whether it
    // was made here or passed in.
    m_model->setParent(this);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    content->setPalette(palette);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(pixels(32)));

    auto* header = new QWidget(content);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, int(pixels(100)), 0, 0);
    headerColumn->setSpacing(int(pixels(8)));
    headerColumn->addWidget(AppTheme::label(QStringLiteral("Connected Displays"), AppTheme::font(28, QFont::Bold), Qt::white,
                                                     header, Qt::AlignCenter));
    headerColumn->addWidget(AppTheme::label(QStringLiteral("Manage wallpapers for each display"), AppTheme::font(14),
                                                     AppTheme::white(0.5), header, Qt::AlignCenter));
    column->addWidget(header);

    auto* gridHost = new QWidget(content);
    m_grid = new AdaptiveGridLayout({int(pixels(360)), int(pixels(500)), int(pixels(24))}, int(pixels(24)), gridHost);
    m_grid->setContentsMargins(int(pixels(40)), 0, int(pixels(40)), 0);
    column->addWidget(gridHost);
    column->addSpacing(int(pixels(60)));
    // The stretch after the grid takes any spare height, so a short list stays just below the
    // heading.
    column->addStretch(1);
    scroll->setWidget(content);

    connect(m_model, &DisplaysViewModel::cardsChanged, this, &DisplaysView::rebuildCards);
    rebuildCards();
}

// Replaces every card widget from the model's current list, in its order; new widgets are parented
// to the grid's host widget.
void DisplaysView::rebuildCards()
{
    m_grid->clear();
    m_cards.clear();
    for (DisplayCardModel* card : m_model->cards()) {
        auto* widget = new DisplayCard(card, m_grid->parentWidget());
        m_grid->addWidget(widget);
        m_cards.append(widget);
    }
}
