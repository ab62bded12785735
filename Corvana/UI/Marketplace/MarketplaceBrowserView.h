#pragma once
#include <QDialog>
#include <QHash>
#include <QPointer>

#include "ReportWallpaperSheet.h"
#include "UI/Components/PageFailureRow.h"

class LinearProgressBar;
class MarketplaceBrowserModel;
class MarketplaceGridCard;
class MarketplaceToolbar;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class AdaptiveGridLayout;
class SkeletonGridPlaceholder;

// The marketplace browser sheet: the header with its refresh button; then the loading placeholder,
// the error text, or the filters and the grid of items; and the bottom bar with "Import Selected".
// A thin view over MarketplaceBrowserModel; a new sheet starts from the initial state.
class MarketplaceBrowserView : public QDialog {
    Q_OBJECT
public:
    explicit MarketplaceBrowserView(QWidget* parent = nullptr);
    // Over a given model (tests); the view takes no ownership of it.
    MarketplaceBrowserView(MarketplaceBrowserModel* model, QWidget* parent = nullptr);
    ~MarketplaceBrowserView() override;

    MarketplaceBrowserModel* model() const { return m_model; }

    // What tests and screenshots look at.
    enum class Content { loading, failed, browsing };
    Content content() const;
    QToolButton* refreshButton() const { return m_refresh; }
    QLabel* errorLabel() const { return m_errorLabel; }
    MarketplaceToolbar* toolbar() const { return m_toolbar; }
    QPushButton* importSelectedButton() const { return m_importSelected; }
    QScrollArea* gridScrollArea() const { return m_scroll; }
    QList<MarketplaceGridCard*> cards() const { return m_cards; }
    QWidget* progressSummary() const { return m_summary; }
    QLabel* progressSummaryLabel() const { return m_summaryLabel; }
    LinearProgressBar* progressSummaryBar() const { return m_summaryBar; }
    QWidget* loadingMoreCell() const { return m_loadingMore; }
    // Under the grid when a further page failed: its text and "Try Again".
    QWidget* pageFailure() const { return m_pageFailure; }
    QLabel* pageFailureLabel() const { return m_pageFailureLabel; }
    QPushButton* pageRetryButton() const { return m_pageRetry; }
    QWidget* selectedTagsRow() const { return m_selectedTagsRow; }
    QWidget* suggestedTagsSection() const { return m_suggested; }
    QDialog* previewSheet() const { return m_previewSheet; }
    ReportWallpaperSheet* reportSheet() const { return m_reportSheet; }
    // The progress summary's text for `count` items.
    static QString summaryText(qint64 count);

protected:
    void showEvent(QShowEvent*) override;

private:
    void build();
    void bind();
    void refreshContent();
    void rebuildCards();
    void refreshSelection();
    void refreshImported();
    void refreshTags();
    void refreshSummary();
    void refreshPreviewSheet();
    void refreshReportSheet();
    void checkVisibleCards();

    MarketplaceBrowserModel* m_model;
    bool m_ownsModel = false;

    QToolButton* m_refresh = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loadingPage = nullptr;
    QLabel* m_errorLabel = nullptr;
    QWidget* m_browsingPage = nullptr;
    MarketplaceToolbar* m_toolbar = nullptr;
    QWidget* m_selectedTagsRow = nullptr;
    QHBoxLayout* m_selectedTagsLayout = nullptr;
    QWidget* m_suggested = nullptr;
    QHBoxLayout* m_suggestedLayout = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_gridHost = nullptr;
    AdaptiveGridLayout* m_grid = nullptr;
    QWidget* m_loadingMore = nullptr;
    QWidget* m_pageFailure = nullptr;
    PageFailureRow m_pageFailureRow;
    QLabel* m_pageFailureLabel = nullptr;
    QPushButton* m_pageRetry = nullptr;
    QList<MarketplaceGridCard*> m_cards;
    QWidget* m_summary = nullptr;
    QLabel* m_summaryLabel = nullptr;
    LinearProgressBar* m_summaryBar = nullptr;
    QPushButton* m_importSelected = nullptr;
    QPointer<QDialog> m_previewSheet;
    QPointer<ReportWallpaperSheet> m_reportSheet;
    bool m_checkScheduled = false;
};
