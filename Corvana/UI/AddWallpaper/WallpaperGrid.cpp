/*
 * Shows Wallhaven results on one of two stacked pages: a loading form with spinner, caption and a
 * three-column skeleton, or a scroll area holding an adaptive grid followed by a 1-pixel sentinel.
 * setWallpapers appends cards when the new list only extends the old one and rebuilds otherwise,
 * setSelection pushes the selected URLs to every card, and setLoading switches pages. checkVisible
 * runs on scrolling and on range changes and calls onLoadMore once each time the sentinel comes
 * into the viewport.
 */
#include "WallpaperGrid.h"

#include "WallpaperGridItem.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/Theme.h"
#include "UI/Marketplace/SkeletonGridPlaceholder.h"

#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

WallpaperGrid::WallpaperGrid(std::function<void(const QString&)> onToggle, std::function<void()> onLoadMore, QWidget* parent)
    : QWidget(parent), m_onToggle(std::move(onToggle)), m_onLoadMore(std::move(onLoadMore))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_loadingForm = new QWidget(m_stack);
    auto* loading = new QVBoxLayout(m_loadingForm);
    loading->setContentsMargins(0, 24, 0, 0);
    loading->setSpacing(10);
    loading->addWidget(new SmallSpinner(m_loadingForm, 16.0 / 24.0), 0, Qt::AlignHCenter);
    loading->addWidget(AppTheme::label(QString::fromUtf8("Finding premium wallpapers…"), AppTheme::font(11),
                                       RizodiTheme::textSecondary(), m_loadingForm, Qt::AlignCenter));
    auto* placeholderHost = new QWidget(m_loadingForm);
    auto* inset = new QVBoxLayout(placeholderHost);
    inset->setContentsMargins(20, 0, 20, 24);
    inset->addWidget(new SkeletonGridPlaceholder(SkeletonGridPlaceholder::threeColumns(), placeholderHost));
    loading->addWidget(placeholderHost);
    loading->addStretch(1);
    m_stack->addWidget(m_loadingForm);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget;
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(20, 16, 20, 16);
    hostLayout->setSpacing(12);
    auto* gridWidget = new QWidget(host);
    m_grid = new AdaptiveGridLayout({10, 100000, 12, 3}, 12, gridWidget);
    m_grid->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(gridWidget);
    // The sentinel sits right after the grid, so it only enters the viewport when the last row of
    // cards has been scrolled to.
    m_sentinel = new QWidget(host);
    m_sentinel->setFixedHeight(1);
    hostLayout->addWidget(m_sentinel);
    hostLayout->addStretch(1);
    m_scroll->setWidget(host);
    m_stack->addWidget(m_scroll);
    // Both signals are needed: scrolling moves the viewport, while a range change, from cards
    // added or a resize, can bring the sentinel into view without any scroll.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &WallpaperGrid::checkVisible);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &WallpaperGrid::checkVisible);
    m_stack->setCurrentWidget(m_scroll);
}

bool WallpaperGrid::isShowingLoadingForm() const { return m_stack->currentWidget() == m_loadingForm; }

void WallpaperGrid::setLoading(bool loading)
{
    m_stack->setCurrentWidget(loading ? m_loadingForm : static_cast<QWidget*>(m_scroll));
    if (!loading) {
        // Cleared so the first check after leaving the loading form may fire again; the check is
        // queued so it runs after the scroll page has been laid out.
        m_sentinelWasVisible = false;
        QTimer::singleShot(0, this, &WallpaperGrid::checkVisible);
    }
}

void WallpaperGrid::setWallpapers(const QList<WallhavenService::ScrapedWallpaper>& wallpapers)
{
    // The new list extends the old one when it is at least as long and starts with the same
    // entries: 24 old and 48 new with equal first 24 add only 24 cards, while a new search whose
    // first result differs clears and rebuilds the grid.
    bool extends = m_wallpapers.size() <= wallpapers.size();
    for (qsizetype i = 0; extends && i < m_wallpapers.size(); ++i)
        extends = m_wallpapers[i] == wallpapers[i];
    if (!extends) {
        m_grid->clear();
        m_items.clear();
    }
    auto* gridWidget = m_grid->parentWidget();
    for (qsizetype i = m_items.size(); i < wallpapers.size(); ++i) {
        const QString key = wallpapers[i].imageUrl;
        // A card starts selected when its URL is in the stored selection, so cards appended after
        // a selection change match it.
        auto* item = new WallpaperGridItem(wallpapers[i], m_selected.contains(key), [this, key] { m_onToggle(key); }, gridWidget);
        m_grid->addWidget(item);
        m_items.append(item);
    }
    m_wallpapers = wallpapers;
    m_sentinelWasVisible = false;
    QTimer::singleShot(0, this, &WallpaperGrid::checkVisible);
}

void WallpaperGrid::setSelection(const QSet<QString>& selected)
{
    m_selected = selected;
    for (WallpaperGridItem* item : std::as_const(m_items))
        item->setSelected(selected.contains(item->wallpaper().imageUrl));
}

void WallpaperGrid::checkVisible()
{
    if (isShowingLoadingForm() || !isVisible())
        return;
    const QRect viewport(QPoint(0, m_scroll->verticalScrollBar()->value()), m_scroll->viewport()->size());
    const QRect sentinel(m_sentinel->mapTo(m_scroll->widget(), QPoint(0, 0)), m_sentinel->size());
    // The sentinel's rectangle is widened by one pixel each way so a viewport ending right at it
    // still counts; with no cards nothing is reported as visible.
    const bool visible = !m_items.isEmpty() && viewport.intersects(sentinel.adjusted(0, -1, 0, 1));
    // The end cell asks each time it comes on screen.
    if (visible && !m_sentinelWasVisible && m_onLoadMore)
        m_onLoadMore();
    m_sentinelWasVisible = visible;
}
