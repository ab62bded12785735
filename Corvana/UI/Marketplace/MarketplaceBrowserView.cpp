/*
 * Builds the marketplace dialog and keeps it in step with a MarketplaceBrowserModel. build creates
 * the widget tree once, and bind connects each model signal to a refresh method that redraws one
 * part: the stacked page, the cards, the selection, the tag rows, the import summary, or the
 * preview and report sheets. Cards are created from the model's items and kept when a new list
 * only extends the old one. checkVisibleCards makes previews near the viewport live and asks for
 * the next page when the last card is in view. Card and button actions call the model, and each
 * showing calls its appear.
 */
#include "MarketplaceBrowserView.h"

#include "MarketplaceBrowserModel.h"
#include "MarketplaceCompositePreview.h"
#include "MarketplaceGridCard.h"
#include "MarketplaceToolbar.h"
#include "HoverBridge.h"
#include "ReportWallpaperSheet.h"
#include "SkeletonGridPlaceholder.h"
#include "UI/Components/LinearProgressBar.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Components/AdaptiveGridLayout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A translucent dark band: the stand-in for the ultra-thin material.
class MaterialBar : public QWidget {
public:
    // Qt::WA_TranslucentBackground lets the parent show outside the rounded corners; a radius of 0
    // gives square corners.
    explicit MaterialBar(double radius = 0, QWidget* parent = nullptr) : QWidget(parent), m_radius(radius)
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The dark fill has an alpha of 210 out of 255, so what lies beneath stays faintly
        // visible.
        p.setBrush(QColor(40, 40, 42, 210));
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_radius;
};

// A chosen tag: its text and a remove button, on a faint rounded rectangle.
class SelectedTagChip : public QWidget {
public:
    SelectedTagChip(const QString& tag, std::function<void()> remove, QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(4);
        row->addWidget(AppTheme::label(tag, AppTheme::font(10), Qt::white, this));
        auto* x = new QToolButton(this);
        x->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill"), AppTheme::white(0.6)));
        x->setAutoRaise(true);
        x->setIconSize(QSize(12, 12));
        x->setAccessibleName(QStringLiteral("Remove ") + tag);
        // The remove callback is moved into the click handler and runs each time the x is clicked.
        connect(x, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
        row->addWidget(x);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::black(0.08));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
    }
};

// Wraps a row of widgets in a scroll area with both scroll bars hidden, so the row can be scrolled
// but shows no bar.
QScrollArea* horizontalStrip(QWidget* content, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setWidget(content);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height comes from the content's size hint at creation time. The callers set their own
    // fixed heights afterwards, because the rows are still empty when this runs.
    area->setFixedHeight(content->sizeHint().height() + 4);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return area;
}

void clearLayout(QLayout* layout)
{
    // Takes items from the front until the layout is empty. For a stretch, widget() is null and
    // deleting null does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}
}

MarketplaceBrowserView::MarketplaceBrowserView(QWidget* parent)
    : MarketplaceBrowserView(new MarketplaceBrowserModel, parent)
{
    // The delegating constructor creates the model without a parent, so the dialog adopts it here
    // and destroys it with itself. With the other constructor, the model's parent is left as
    // given.
    m_model->setParent(this);
}

MarketplaceBrowserView::MarketplaceBrowserView(MarketplaceBrowserModel* model, QWidget* parent)
    : QDialog(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("Marketplace"));
    resize(1000, 720);
    // build must come first because bind connects to the widgets it creates. refreshContent then
    // picks the starting page, and since the model starts with isLoading true, that is the loading
    // page.
    build();
    bind();
    refreshContent();
}

MarketplaceBrowserView::~MarketplaceBrowserView() = default;

QString MarketplaceBrowserView::summaryText(qint64 count)
{
    // Example: 3 gives "Importing 3 item(s)…".
    return QStringLiteral("Importing %1 item(s)…").arg(count);
}

MarketplaceBrowserView::Content MarketplaceBrowserView::content() const
{
    // Loading wins over an error, and an error over browsing.
    if (m_model->isLoading())
        return Content::loading;
    if (m_model->error())
        return Content::failed;
    return Content::browsing;
}

void MarketplaceBrowserView::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* inset = new QWidget(this);
    auto* column = new QVBoxLayout(inset);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    outer->addWidget(inset, 1);

    // Header.
    auto* header = new QHBoxLayout;
    header->addWidget(AppTheme::label(QStringLiteral("Marketplace"), AppTheme::font(15, QFont::DemiBold), Qt::white, inset));
    header->addStretch(1);
    // The refresh button calls the model's refresh, which clears the client caches before
    // reloading; the wiring is done in bind.
    m_refresh = new QToolButton(inset);
    m_refresh->setIcon(SymbolIcon::icon(QStringLiteral("arrow.clockwise"), RizodiTheme::textSecondary()));
    m_refresh->setIconSize(QSize(16, 16));
    m_refresh->setAutoRaise(true);
    m_refresh->setToolTip(QStringLiteral("Refresh marketplace (clears cache)"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh marketplace (clears cache)"));
    header->addWidget(m_refresh);
    column->addLayout(header);

    // The three pages are switched with setCurrentWidget, so their order in the stack does not
    // matter.
    m_stack = new QStackedWidget(inset);
    column->addWidget(m_stack, 1);

    // Loading: the spinner and its line, then the placeholder grid.
    m_loadingPage = new QWidget(m_stack);
    auto* loading = new QVBoxLayout(m_loadingPage);
    loading->setContentsMargins(0, 12, 0, 0);
    loading->setSpacing(10);
    loading->addStretch(1);
    auto* spinner = new SmallSpinner(m_loadingPage, 16.0 / 24.0);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addWidget(AppTheme::label(QStringLiteral("Loading marketplace…"), AppTheme::font(11), RizodiTheme::textSecondary(),
                                       m_loadingPage, Qt::AlignCenter));
    loading->addStretch(1);
    auto* placeholderHost = new QWidget(m_loadingPage);
    auto* placeholderInset = new QVBoxLayout(placeholderHost);
    placeholderInset->setContentsMargins(20, 0, 20, 24);
    placeholderInset->addWidget(new SkeletonGridPlaceholder(SkeletonGridPlaceholder::threeColumns(), placeholderHost));
    loading->addWidget(placeholderHost);
    m_stack->addWidget(m_loadingPage);

    // Failed.
    m_errorLabel = AppTheme::label(QString(), AppTheme::font(13), QColor(0xFF, 0x45, 0x3A), m_stack, Qt::AlignLeft | Qt::AlignTop);
    // Plain text, so an error message is never read as rich text.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_stack->addWidget(m_errorLabel);

    // Browsing: filters, then the grid with the summary under it.
    m_browsingPage = new QWidget(m_stack);
    auto* browsing = new QVBoxLayout(m_browsingPage);
    browsing->setContentsMargins(0, 0, 0, 0);
    browsing->setSpacing(8);
    // Submitting the toolbar runs a search and its clear action clears the filters; both are model
    // calls.
    m_toolbar = new MarketplaceToolbar([this] { m_model->runSearch(); }, [this] { m_model->clearFilters(); }, m_browsingPage);
    browsing->addWidget(m_toolbar);

    // This widget has no parent here; the scroll area created by horizontalStrip takes ownership
    // of it.
    auto* chosen = new QWidget;
    m_selectedTagsLayout = new QHBoxLayout(chosen);
    m_selectedTagsLayout->setContentsMargins(0, 0, 0, 0);
    m_selectedTagsLayout->setSpacing(6);
    m_selectedTagsRow = horizontalStrip(chosen, m_browsingPage);
    // Overrides the height horizontalStrip took from the still-empty row.
    m_selectedTagsRow->setFixedHeight(30);
    browsing->addWidget(m_selectedTagsRow);

    m_suggested = new QWidget(m_browsingPage);
    auto* suggestedColumn = new QVBoxLayout(m_suggested);
    suggestedColumn->setContentsMargins(0, 0, 0, 0);
    suggestedColumn->setSpacing(4);
    suggestedColumn->addWidget(AppTheme::label(QStringLiteral("Suggested tags"), AppTheme::font(10), RizodiTheme::textSecondary(), m_suggested));
    auto* suggestedButtons = new QWidget;
    m_suggestedLayout = new QHBoxLayout(suggestedButtons);
    m_suggestedLayout->setContentsMargins(0, 0, 0, 0);
    m_suggestedLayout->setSpacing(8);
    auto* suggestedStrip = horizontalStrip(suggestedButtons, m_suggested);
    suggestedStrip->setFixedHeight(40);
    suggestedColumn->addWidget(suggestedStrip);
    browsing->addWidget(m_suggested);

    m_scroll = new QScrollArea(m_browsingPage);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setMinimumHeight(300);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid host gets its parent when it becomes the scroll area's widget further down.
    m_gridHost = new QWidget;
    auto* gridInset = new QVBoxLayout(m_gridHost);
    gridInset->setContentsMargins(20, 0, 20, 56);
    auto* gridWidget = new QWidget(m_gridHost);
    m_grid = new AdaptiveGridLayout({280, 360, 16}, 16, gridWidget);
    m_grid->setContentsMargins(0, 0, 0, 0);
    gridInset->addWidget(gridWidget);
    // A further page that failed: why, under the grid, and a way to ask for it again.
    m_pageFailure = new QWidget(m_gridHost);
    m_pageFailure->setObjectName(QStringLiteral("pageFailure"));
    auto* failureColumn = new QVBoxLayout(m_pageFailure);
    failureColumn->setContentsMargins(0, 16, 0, 0);
    failureColumn->setSpacing(8);
    m_pageFailureLabel = new QLabel(m_pageFailure);
    m_pageFailureLabel->setWordWrap(true);
    m_pageFailureLabel->setAlignment(Qt::AlignCenter);
    m_pageFailureLabel->setStyleSheet(QStringLiteral("color: rgb(255,159,10);"));
    failureColumn->addWidget(m_pageFailureLabel);
    m_pageRetry = new QPushButton(QStringLiteral("Try Again"), m_pageFailure);
    // Try Again calls retryLoadMore, which clears the error and requests the page that failed.
    connect(m_pageRetry, &QPushButton::clicked, this, [this] { m_model->retryLoadMore(); });
    failureColumn->addWidget(m_pageRetry, 0, Qt::AlignHCenter);
    m_pageFailure->hide();
    gridInset->addWidget(m_pageFailure);
    gridInset->addStretch(1);
    m_scroll->setWidget(m_gridHost);
    browsing->addWidget(m_scroll, 1);

    // The loading-more widget has no parent. bind puts it into the grid as the last cell only
    // while a further page loads.
    m_loadingMore = new QWidget;
    auto* moreLayout = new QVBoxLayout(m_loadingMore);
    auto* bar = new QProgressBar(m_loadingMore);
    // A range of 0 to 0 makes the bar a busy indicator with no value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    moreLayout->addWidget(bar, 0, Qt::AlignVCenter);
    m_loadingMore->hide();

    // Its visibility is set by refreshSummary: shown while imports run or while a finished run's
    // summary is held.
    m_summary = new QWidget(m_browsingPage);
    auto* summaryRow = new QHBoxLayout(m_summary);
    summaryRow->setContentsMargins(16, 16, 16, 16);
    summaryRow->addStretch(1);
    auto* box = new MaterialBar(10, m_summary);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 12, 12, 12);
    boxColumn->setSpacing(8);
    m_summaryLabel = AppTheme::label(QString(), AppTheme::font(10), RizodiTheme::textSecondary(), box);
    boxColumn->addWidget(m_summaryLabel);
    m_summaryBar = new LinearProgressBar(0, 6, box);
    m_summaryBar->setFixedWidth(240);
    boxColumn->addWidget(m_summaryBar);
    summaryRow->addWidget(box);
    browsing->addWidget(m_summary);
    m_stack->addWidget(m_browsingPage);

    // Bottom bar, across the whole sheet.
    auto* bottom = new MaterialBar(0, this);
    auto* bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 10, 16, 10);
    bottomRow->addStretch(1);
    m_importSelected = new QPushButton(QStringLiteral("Import Selected"), bottom);
    ModernButtonStyle::apply(m_importSelected, ModernButtonStyle::Style::primary);
    // Auto-default off, so this button never becomes the dialog's default and Return in a text
    // field does not press it.
    m_importSelected->setAutoDefault(false);
    bottomRow->addWidget(m_importSelected);
    outer->addWidget(bottom);
}

void MarketplaceBrowserView::bind()
{
    auto* m = m_model;
    connect(m_refresh, &QToolButton::clicked, this, [m] { m->refresh(); });
    connect(m_importSelected, &QPushButton::clicked, this, [m] { m->importSelected(); });
    // Edits flow into the model. The change signals call setTexts back, and since the setters emit
    // only on real change, an edit does not loop.
    connect(m_toolbar, &MarketplaceToolbar::queryEdited, m, &MarketplaceBrowserModel::setQuery);
    connect(m_toolbar, &MarketplaceToolbar::tagInputEdited, m, &MarketplaceBrowserModel::setTagInput);
    // Both signals set both texts, so changes the model makes itself, such as clearFilters or
    // addTag rewriting the tag field, appear in the toolbar.
    connect(m, &MarketplaceBrowserModel::queryChanged, this, [this] { m_toolbar->setTexts(m_model->query(), m_model->tagInput()); });
    connect(m, &MarketplaceBrowserModel::tagInputChanged, this, [this] { m_toolbar->setTexts(m_model->query(), m_model->tagInput()); });
    connect(m, &MarketplaceBrowserModel::isLoadingChanged, this, &MarketplaceBrowserView::refreshContent);
    connect(m, &MarketplaceBrowserModel::errorChanged, this, &MarketplaceBrowserView::refreshContent);
    connect(m, &MarketplaceBrowserModel::itemsChanged, this, &MarketplaceBrowserView::rebuildCards);
    connect(m, &MarketplaceBrowserModel::selectionChanged, this, &MarketplaceBrowserView::refreshSelection);
    connect(m, &MarketplaceBrowserModel::importedItemIdsChanged, this, &MarketplaceBrowserView::refreshImported);
    connect(m, &MarketplaceBrowserModel::selectedTagsChanged, this, &MarketplaceBrowserView::refreshTags);
    connect(m, &MarketplaceBrowserModel::availableTagsChanged, this, &MarketplaceBrowserView::refreshTags);
    connect(m, &MarketplaceBrowserModel::globalProgressChanged, this, &MarketplaceBrowserView::refreshSummary);
    connect(m, &MarketplaceBrowserModel::bulkImportingIdsChanged, this, &MarketplaceBrowserView::refreshSummary);
    connect(m, &MarketplaceBrowserModel::batchSummaryChanged, this, &MarketplaceBrowserView::refreshSummary);
    connect(m, &MarketplaceBrowserModel::previewingChanged, this, &MarketplaceBrowserView::refreshPreviewSheet);
    connect(m, &MarketplaceBrowserModel::showingReportSheetChanged, this, &MarketplaceBrowserView::refreshReportSheet);
    connect(m, &MarketplaceBrowserModel::loadMoreErrorChanged, this, [this] {
        m_pageFailureLabel->setText(m_model->loadMoreError().value_or(QString()));
        m_pageFailureRow.setShown(m_scroll, m_pageFailure, m_model->loadMoreError().has_value());
    });
    // The index check keeps the bar from being added twice. On removal the layout item is deleted,
    // and the widget is hidden and unparented so it is not destroyed with the grid widget and can
    // be added again.
    connect(m, &MarketplaceBrowserModel::isLoadingMoreChanged, this, [this] {
        const int index = m_grid->indexOf(m_loadingMore);
        if (m_model->isLoadingMore() && index < 0) {
            m_grid->addWidget(m_loadingMore);
            m_loadingMore->show();
        } else if (!m_model->isLoadingMore() && index >= 0) {
            delete m_grid->takeAt(index);
            m_loadingMore->hide();
            m_loadingMore->setParent(nullptr);
        }
    });
    // Range changes count as well as scrolling, so growing content is checked again when the grid
    // gets taller.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &MarketplaceBrowserView::checkVisibleCards);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &MarketplaceBrowserView::checkVisibleCards);
    // The signals fire only on change, so the tag rows, the summary and the selection are drawn
    // once here from the current state.
    refreshTags();
    refreshSummary();
    refreshSelection();
}

void MarketplaceBrowserView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The base handler runs first; appear then runs on every showing, not only the first.
    m_model->appear();
}

void MarketplaceBrowserView::refreshContent()
{
    switch (content()) {
    case Content::loading: m_stack->setCurrentWidget(m_loadingPage); break;
    case Content::failed:
        // Reached only when content() found an error, so the optional holds a message.
        m_errorLabel->setText(*m_model->error());
        m_stack->setCurrentWidget(m_errorLabel);
        break;
    case Content::browsing:
        m_stack->setCurrentWidget(m_browsingPage);
        // The scroll area has just become visible, and checkVisibleCards returns early while it is
        // hidden.
        checkVisibleCards();
        break;
    }
}

void MarketplaceBrowserView::rebuildCards()
{
    const auto& items = m_model->items();
    // The old cards are kept only when each card's item equals the item at the same index.
    // Example: 24 cards with a new list of 48 whose first 24 match adds 24 cards, while a search
    // with different results replaces them all.
    bool extends = m_cards.size() <= items.size();
    for (qsizetype i = 0; extends && i < m_cards.size(); ++i)
        extends = m_cards[i]->item() == items[i];
    if (!extends) {
        for (MarketplaceGridCard* card : std::as_const(m_cards)) {
            m_grid->removeWidget(card);
            // Each card is taken out of the grid now and deleted later by the event loop.
            card->deleteLater();
        }
        m_cards.clear();
    }
    const int more = m_grid->indexOf(m_loadingMore);
    // The loading-more cell is taken out before the new cards are added and put back afterwards,
    // so it stays last.
    if (more >= 0)
        delete m_grid->takeAt(more);
    auto* gridWidget = m_grid->parentWidget();
    for (qsizetype i = m_cards.size(); i < items.size(); ++i) {
        const auto item = items[i];
        MarketplaceGridCard::Actions actions;
        // Each action captures the item or its id by value, together with the view.
        actions.toggleSelection = [this, id = item.id] { m_model->toggleSelection(id); };
        actions.report = [this, item] { m_model->setShowingReportSheet(item); };
        actions.import = [this, item] { m_model->importItemAsync(item); };
        actions.preview = [this, item] { m_model->setPreviewing(item); };
        // The card starts from the model's current selection and imported state.
        auto* card = new MarketplaceGridCard(item, m_model->selection().contains(item.id),
                                             m_model->importedItemIds().contains(item.id), actions, gridWidget);
        m_grid->addWidget(card);
        m_cards.append(card);
    }
    if (more >= 0)
        m_grid->addWidget(m_loadingMore);
    // Deferred to the event loop, so the check runs after this call returns rather than in the
    // middle of the rebuild.
    QTimer::singleShot(0, this, &MarketplaceBrowserView::checkVisibleCards);
}

void MarketplaceBrowserView::refreshSelection()
{
    for (MarketplaceGridCard* card : std::as_const(m_cards))
        card->setSelected(m_model->selection().contains(card->item().id));
    // The import button is enabled only while something is selected.
    m_importSelected->setEnabled(!m_model->selection().isEmpty());
}

void MarketplaceBrowserView::refreshImported()
{
    for (MarketplaceGridCard* card : std::as_const(m_cards))
        card->setImported(m_model->importedItemIds().contains(card->item().id));
}

void MarketplaceBrowserView::refreshTags()
{
    // Both rows are rebuilt from scratch on every change; each chip and button captures its tag by
    // value.
    clearLayout(m_selectedTagsLayout);
    for (const QString& tag : m_model->selectedTags())
        m_selectedTagsLayout->addWidget(new SelectedTagChip(tag, [this, tag] { m_model->removeTag(tag); }, m_selectedTagsLayout->parentWidget()));
    m_selectedTagsLayout->addStretch(1);
    // Each row is hidden while its list is empty; the trailing stretch keeps the chips packed to
    // the left.
    m_selectedTagsRow->setVisible(!m_model->selectedTags().isEmpty());

    clearLayout(m_suggestedLayout);
    for (const QString& tag : m_model->availableTags()) {
        auto* button = new QPushButton(tag, m_suggestedLayout->parentWidget());
        button->setFont(AppTheme::font(10));
        button->setAutoDefault(false);
        ModernButtonStyle::apply(button, ModernButtonStyle::Style::secondary);
        connect(button, &QPushButton::clicked, this, [this, tag] { m_model->addTag(tag); });
        m_suggestedLayout->addWidget(button);
    }
    m_suggestedLayout->addStretch(1);
    m_suggested->setVisible(!m_model->availableTags().isEmpty());
}

void MarketplaceBrowserView::refreshSummary()
{
    const auto& progress = m_model->globalProgress();
    // The count is the larger of the progress entries and the bulk ids. Example: 3 bulk ids with
    // entries 0.2 and 0.6 gives "Importing 3 item(s)…" and a bar at 0.4, the average over the
    // items that reported progress.
    const bool running = !progress.isEmpty() || !m_model->bulkImportingIds().isEmpty();
    const qint64 count = std::max<qint64>(progress.size(), m_model->bulkImportingIds().size());
    double sum = 0;
    for (double v : progress)
        sum += v;
    // While items arrive: how many and how far; once the last one ended: how it went.
    const std::optional<QString>& ended = m_model->batchSummary();
    // Once nothing runs, the stored summary replaces the count. With no summary stored, the box is
    // hidden.
    m_summaryLabel->setText(running || !ended ? summaryText(count) : *ended);
    m_summaryBar->setValue(progress.isEmpty() ? 0 : sum / double(progress.size()));
    m_summaryBar->setVisible(running);
    m_summary->setVisible(running || ended.has_value());
}

void MarketplaceBrowserView::refreshPreviewSheet()
{
    const auto& item = m_model->previewing();
    // Clearing the model's preview closes any open sheet, and a new item replaces the old sheet.
    if (!item) {
        if (m_previewSheet)
            m_previewSheet->close();
        return;
    }
    if (m_previewSheet)
        m_previewSheet->deleteLater();
    QUrl address = item->previewURL;
    // A non-empty video preview address is preferred, then the asset when it is a video, and
    // otherwise the still preview.
    if (item->videoPreviewURL && !item->videoPreviewURL->isEmpty())
        address = *item->videoPreviewURL;
    else if (MarketplaceBrowserModel::isVideoURL(item->assetURL))
        address = item->assetURL;
    auto* sheet = new QDialog(this);
    // The sheet deletes itself when closed.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(item->title);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    auto* preview = new MarketplaceCompositePreview(address, item->htmlOverlay, sheet);
    preview->setFixedSize(960, 540);
    column->addWidget(preview);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 12, 12, 12);
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), sheet);
    ModernButtonStyle::apply(close, ModernButtonStyle::Style::secondary);
    close->setAutoDefault(false);
    row->addWidget(close);
    column->addLayout(row);
    connect(close, &QPushButton::clicked, sheet, &QDialog::close);
    // The model is cleared only if this sheet is still the current one, so an old sheet finishing
    // after its replacement does not clear the new preview.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_previewSheet == sheet)
            m_model->setPreviewing(std::nullopt);
    });
    m_previewSheet = sheet;
    // open() shows the sheet window-modal and returns immediately.
    sheet->open();
}

void MarketplaceBrowserView::refreshReportSheet()
{
    const auto& item = m_model->showingReportSheet();
    // Follows the same pattern as the preview sheet: clearing the model's value closes the sheet,
    // and a new item replaces it.
    if (!item) {
        if (m_reportSheet)
            m_reportSheet->close();
        return;
    }
    if (m_reportSheet)
        m_reportSheet->deleteLater();
    auto* sheet = new ReportWallpaperSheet(*item, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Only the current sheet clears the model's report item when it finishes.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_reportSheet == sheet)
            m_model->setShowingReportSheet(std::nullopt);
    });
    m_reportSheet = sheet;
    sheet->open();
}

void MarketplaceBrowserView::checkVisibleCards()
{
    if (m_cards.isEmpty() || !m_scroll->isVisible())
        return;
    // The scroll bar's value is the grid host's offset, so this rectangle is the viewport in
    // grid-host coordinates, the same space the cards are mapped to.
    const QRect viewport(QPoint(0, m_scroll->verticalScrollBar()->value()), m_scroll->viewport()->size());
    // Live: in view, or within one screen above or below it.
    const QRect liveBand = viewport.adjusted(0, -viewport.height(), 0, viewport.height());
    for (MarketplaceGridCard* card : std::as_const(m_cards)) {
        const QRect r(card->mapTo(m_gridHost, QPoint(0, 0)), card->size());
        card->preview()->setLive(r.intersects(liveBand));
    }
    MarketplaceGridCard* last = m_cards.last();
    const QRect lastRect(last->mapTo(m_gridHost, QPoint(0, 0)), last->size());
    // The next page is requested when the last visible card touches the viewport.
    // loadMoreIfNeeded's own guards stop repeated requests while one runs or after a failure.
    if (lastRect.intersects(viewport) && last->isVisible())
        m_model->loadMoreIfNeeded();
}
