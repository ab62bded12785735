/*
 * Builds the add-wallpaper dialog once, then redraws it entirely from the view model. build()
 * creates every widget and wires its clicks and edits to model calls; refresh(), connected to the
 * model's changed signal, copies the model's state back into those widgets. Data flows one way:
 * widgets call model setters or actions, the model emits changed, and refresh() reconciles text,
 * visibility, the grid, the toast and the two child sheets. The category and marketplace sheets
 * are opened or closed by comparing model flags with QPointer fields, and each sheet's finished
 * signal writes its flag back so the two stay in step. File pickers open window-modally and pass
 * the chosen URLs to the model's import methods.
 */
#include "AddWallpaperView.h"

#include "AddWallpaperViewModel.h"
#include "EmptySearchState.h"
#include "ModernTextField.h"
#include "Platform/Workspace.h"
#include "PopularSitesView.h"
#include "WallpaperGrid.h"
#include "UI/Components/LinearProgressBar.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToastView.h"
#include "UI/Marketplace/MarketplaceBrowserView.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A flat band: the stand-in for the ultra-thin material, or a tinted banner.
class Band : public QWidget {
public:
    // Turning off the styled background leaves paintEvent as the only painter, so the band shows
    // just the given color and corner radius.
    Band(QColor color, double radius, QWidget* parent) : QWidget(parent), m_color(color), m_radius(radius)
    {
        setAttribute(Qt::WA_StyledBackground, false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        // A radius of 0 gives a plain rectangle; the color's alpha lets whatever is behind the
        // band show through.
        p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_color;
    double m_radius;
};

// Adds an icon only when a symbol name is given, drawn white on primary buttons and in the primary
// label color otherwise. Auto-default is turned off so pressing Return inside the dialog does not
// press this button.
QPushButton* styledButton(const QString& text, const QString& symbol, ModernButtonStyle::Style style, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    if (!symbol.isEmpty())
        b->setIcon(SymbolIcon::icon(symbol, style == ModernButtonStyle::Style::primary ? QColor(Qt::white) : AppTheme::primaryLabel()));
    b->setAutoDefault(false);
    ModernButtonStyle::apply(b, style);
    return b;
}

// A horizontal rule whose line takes its faint white tint from the stylesheet color.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.1);"));
    return line;
}

// The file types of the two open panels, as name filters.
const QString videoFilter = QStringLiteral("Videos (*.mp4 *.mov *.qt *.m4v *.avi *.mkv *.webm)");
const QString imageFilter = QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.tiff *.tif *.bmp *.heic *.heif *.webp *.avif)");
}

// Creates its own model; the delegated constructor reparents it to this dialog, so it is deleted
// with the dialog.
AddWallpaperView::AddWallpaperView(QWidget* parent) : AddWallpaperView(new AddWallpaperViewModel, parent) {}

AddWallpaperView::AddWallpaperView(AddWallpaperViewModel* model, QWidget* parent) : QDialog(parent), m_model(model)
{
    // Reparenting makes the dialog own the model whichever constructor was used.
    m_model->setParent(this);
    setWindowTitle(QStringLiteral("Add Wallpaper"));
    setMinimumSize(700, 500);
    resize(900, 680);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, RizodiTheme::background());
    setPalette(pal);
    setAutoFillBackground(true);
    build();
    // build() must run first, because the layout it installs supplies this minimum. The search
    // field's minimum width feeds into it, so the dialog never gets narrower than the full header
    // row.
    setMinimumWidth(std::max(minimumWidth(), layout()->minimumSize().width()));
    // Connected only after build(), since refresh() reads every widget pointer that build() sets.
    connect(m_model, &AddWallpaperViewModel::changed, this, &AddWallpaperView::refresh);
    connect(m_model, &AddWallpaperViewModel::dismissRequested, this, &QDialog::accept);
    // One explicit refresh shows the model's current state before any change arrives.
    refresh();
}

// The stack holds only the empty state and the grid; refresh() decides which one is current.
bool AddWallpaperView::isShowingEmptyState() const { return m_content->currentWidget() == m_empty; }

// Lays out, top to bottom: the translucent header (titles, search row, progress block, error
// banner), a divider, the stacked content and the selection bar. The toast floats over the dialog
// outside the layout. Only build() creates these widgets; refresh() only shows, hides or fills
// them.
void AddWallpaperView::build()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new Band(QColor(40, 40, 42, 210), 0, this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(20, 16, 20, 16);
    headerColumn->setSpacing(16);
    auto* titleRow = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(AppTheme::label(QStringLiteral("Discover Wallpapers"), AppTheme::font(17, QFont::DemiBold),
                                      RizodiTheme::textPrimary(), header));
    titles->addWidget(AppTheme::label(QStringLiteral("Search and add premium wallpapers"), AppTheme::font(11),
                                      RizodiTheme::textSecondary(), header));
    titleRow->addLayout(titles);
    titleRow->addStretch(1);
    m_browseCategories = styledButton(QStringLiteral("Browse Categories"), {}, ModernButtonStyle::Style::secondary, header);
    titleRow->addWidget(m_browseCategories);
    m_close = new QToolButton(header);
    m_close->setIcon(SymbolIcon::icon(QStringLiteral("xmark.circle.fill"), RizodiTheme::textSecondary()));
    m_close->setIconSize(QSize(22, 22));
    m_close->setAutoRaise(true);
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    titleRow->addWidget(m_close);
    headerColumn->addLayout(titleRow);

    auto* searchRow = new QHBoxLayout;
    m_search = new ModernTextField(QStringLiteral("Search wallpapers (e.g., nature, anime, abstract)"), header);
    // The whole hint stays readable: the sheet is never narrower than the row needs.
    m_search->setMinimumWidth(m_search->fontMetrics().horizontalAdvance(m_search->placeholderText()) + 40);
    searchRow->addWidget(m_search, 1);
    // Text and icon are left empty here because refresh() sets them and swaps them while a search
    // runs.
    m_searchButton = styledButton(QString(), {}, ModernButtonStyle::Style::primary, header);
    m_searchButton->setMinimumWidth(100 + 24);
    // The spinner is a child of the button and is placed over its left edge by refresh(); ignoring
    // mouse events lets clicks reach the button underneath.
    m_searchSpinner = new SmallSpinner(m_searchButton, 14.0 / 24.0);
    m_searchSpinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    searchRow->addWidget(m_searchButton);
    m_importVideo = styledButton(QStringLiteral("Import Video"), QStringLiteral("film"), ModernButtonStyle::Style::secondary, header);
    m_importImage = styledButton(QStringLiteral("Import Image"), QStringLiteral("photo"), ModernButtonStyle::Style::secondary, header);
    m_browseMarketplace = styledButton(QStringLiteral("Browse Marketplace"), {}, ModernButtonStyle::Style::secondary, header);
    searchRow->addWidget(m_importVideo);
    searchRow->addWidget(m_importImage);
    searchRow->addWidget(m_browseMarketplace);
    headerColumn->addLayout(searchRow);

    m_progressBlock = new QWidget(header);
    auto* progress = new QVBoxLayout(m_progressBlock);
    progress->setContentsMargins(0, 2, 0, 2);
    progress->setSpacing(6);
    m_progress = new LinearProgressBar(0.02, 6, m_progressBlock);
    m_progress->setMaximumWidth(420);
    progress->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_phase = AppTheme::label(QString(), AppTheme::font(10), RizodiTheme::textSecondary(), m_progressBlock, Qt::AlignCenter);
    progress->addWidget(m_phase);
    headerColumn->addWidget(m_progressBlock);

    // Orange at low alpha tints the banner; refresh() shows it only while the model holds an error
    // message.
    m_errorBanner = new Band(QColor(255, 159, 10, 26), 8, header);
    auto* banner = new QHBoxLayout(m_errorBanner);
    banner->setContentsMargins(12, 8, 12, 8);
    auto* warn = new QLabel(m_errorBanner);
    warn->setPixmap(SymbolIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, QColor(255, 159, 10), devicePixelRatioF()));
    banner->addWidget(warn);
    m_errorLabel = AppTheme::label(QString(), AppTheme::font(10), Qt::white, m_errorBanner);
    // Plain text, so error strings containing markup-like characters are shown exactly as written.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    banner->addWidget(m_errorLabel, 1);
    auto* dismissError = new QPushButton(QStringLiteral("Dismiss"), m_errorBanner);
    dismissError->setFlat(true);
    dismissError->setFont(AppTheme::font(10));
    dismissError->setStyleSheet(QStringLiteral("color: #0A84FF;"));
    dismissError->setAutoDefault(false);
    banner->addWidget(dismissError);
    headerColumn->addWidget(m_errorBanner);
    root->addWidget(header);
    root->addWidget(divider(this));

    m_content = new QStackedWidget(this);
    m_empty = new EmptySearchState(m_content);
    m_content->addWidget(m_empty);
    // The grid reports a tapped wallpaper by its key and asks for the next page when it needs one;
    // both calls go straight to the model, which then emits changed.
    m_grid = new WallpaperGrid([this](const QString& key) { m_model->toggleSelection(key); },
                               [this] { m_model->loadMoreIfNeeded(); }, m_content);
    m_content->addWidget(m_grid);
    root->addWidget(m_content, 1);

    m_selectionBar = new QWidget(this);
    auto* selection = new QVBoxLayout(m_selectionBar);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->setSpacing(0);
    selection->addWidget(divider(m_selectionBar));
    auto* band = new Band(QColor(40, 40, 42, 210), 0, m_selectionBar);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(20, 12, 20, 12);
    m_selectionCount = AppTheme::label(QString(), AppTheme::font(11), RizodiTheme::textSecondary(), band);
    row->addWidget(m_selectionCount);
    row->addStretch(1);
    m_cancel = styledButton(QStringLiteral("Cancel"), {}, ModernButtonStyle::Style::secondary, band);
    m_addSelected = styledButton(QStringLiteral("Add Selected"), {}, ModernButtonStyle::Style::primary, band);
    row->addWidget(m_cancel);
    row->addWidget(m_addSelected);
    selection->addWidget(band);
    root->addWidget(m_selectionBar);

    // A hidden placeholder; refresh() deletes and recreates the toast each time the model asks for
    // one.
    m_toast = new ToastView(QString(), QStringLiteral("checkmark.seal.fill"), this);
    m_toast->hide();

    // The lambdas capture the raw model pointer. The model lives as long as this dialog, which is
    // the context object of each connection.
    auto* m = m_model;
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires only when the user types, not on setText, so refresh() writing the query
    // back does not loop into the model.
    connect(m_search, &QLineEdit::textEdited, m, &AddWallpaperViewModel::setSearchQuery);
    connect(m_searchButton, &QPushButton::clicked, this, [m] { m->scrapeWallpapers(); });
    connect(m_importVideo, &QPushButton::clicked, this, &AddWallpaperView::chooseVideo);
    connect(m_importImage, &QPushButton::clicked, this, &AddWallpaperView::chooseImages);
    connect(m_browseMarketplace, &QPushButton::clicked, this, [m] { m->setShowMarketplaceSheet(true); });
    connect(m_browseCategories, &QPushButton::clicked, this, [m] { m->setShowingPopularSites(true); });
    connect(dismissError, &QPushButton::clicked, this, [m] { m->dismissError(); });
    connect(m_addSelected, &QPushButton::clicked, this, [m] { m->addSelectedWallpapers(); });
}

// Reapplies the whole model state on every changed signal, so each step must give the same result
// when repeated. One-time effects such as the toast and the sheets are guarded by a flag or a
// pointer so they happen only once.
void AddWallpaperView::refresh()
{
    auto* m = m_model;
    // Compared first so setText, which resets the cursor, runs only when the model's query
    // differs, e.g. after a category was chosen.
    if (m_search->text() != m->searchQuery)
        m_search->setText(m->searchQuery);
    m_searchButton->setEnabled(!m->isLoading);
    // The leading spaces leave room for the spinner drawn over the button's left side.
    m_searchButton->setText(m->isLoading ? QStringLiteral("     Searching...") : QStringLiteral("Search"));
    m_searchButton->setIcon(m->isLoading ? QIcon() : SymbolIcon::icon(QStringLiteral("magnifyingglass"), Qt::white));
    m_searchSpinner->setVisible(m->isLoading);
    // Recentred on every refresh because the button height can change; e.g. a 32-pixel button and
    // a 14-pixel spinner give y = 9.
    m_searchSpinner->move(10, (m_searchButton->height() - m_searchSpinner->height()) / 2);
    m_progressBlock->setVisible(m->isLoading);
    // Clamped so the bar never reads empty or full mid-run: a progress of 0 shows as 0.02 and 1.0
    // shows as 0.98.
    m_progress->setValue(std::clamp(m->downloadProgress, 0.02, 0.98));
    m_phase->setText(m->downloadPhaseText);
    m_phase->setVisible(!m->downloadPhaseText.isEmpty());
    m_errorBanner->setVisible(m->errorMessage.has_value());
    m_errorLabel->setText(m->errorMessage.value_or(QString()));

    // While loading, the grid stays visible even with no results, so its loading state shows
    // instead of the empty message.
    const bool empty = m->scrapedWallpapers.isEmpty() && !m->isLoading;
    m_content->setCurrentWidget(empty ? static_cast<QWidget*>(m_empty) : m_grid);
    m_grid->setWallpapers(m->scrapedWallpapers);
    m_grid->setSelection(m->selectedWallpapers);
    m_grid->setLoading(m->isLoading);

    m_selectionBar->setVisible(!m->selectedWallpapers.isEmpty());
    m_selectionCount->setText(AddWallpaperViewModel::selectionCountText(m->selectedWallpapers.size()));

    // showToast is a one-shot request: clearing it here keeps later refreshes from showing the
    // same toast again. Deleting the old toast also cancels its pending hide timer, because the
    // toast is that timer's context object.
    if (m->showToast) {
        m->showToast = false;
        delete m_toast;
        m_toast = new ToastView(m->toastText, QStringLiteral("checkmark.seal.fill"), this);
        m_toast->adjustSize();
        // Centred horizontally, 16 pixels above the bottom edge; e.g. a 900-wide dialog and a
        // 200-wide toast put it at x = 350.
        m_toast->move((width() - m_toast->width()) / 2, height() - 16 - m_toast->height());
        m_toast->show();
        m_toast->raise();
        QTimer::singleShot(2500, m_toast, &QWidget::hide);
    }

    // The QPointer becomes null once the sheet deletes itself on close, so a null pointer means no
    // category sheet is open.
    if (m->showingPopularSites && !m_categories) {
        auto* sheet = new PopularSitesView([m](const QString& name) { m->chooseCategory(name); }, this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // When the user closes the sheet, the flag is cleared only if it is still set. This avoids
        // a second changed signal when chooseCategory() has already cleared it.
        connect(sheet, &QDialog::finished, this, [m] {
            if (m->showingPopularSites)
                m->setShowingPopularSites(false);
        });
        m_categories = sheet;
        sheet->open();
    } else if (!m->showingPopularSites && m_categories) {
        // The model cleared the flag, e.g. after a category was chosen, so the sheet is closed,
        // which deletes it.
        m_categories->close();
    }
    if (m->showMarketplaceSheet && !m_marketplace) {
        auto* sheet = new MarketplaceBrowserView(this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the sheet writes false back, so the next press opens a new sheet.
        connect(sheet, &QDialog::finished, this, [m] { m->setShowMarketplaceSheet(false); });
        m_marketplace = sheet;
        sheet->open();
    } else if (!m->showMarketplaceSheet && m_marketplace) {
        m_marketplace->close();
    }
}

void AddWallpaperView::chooseVideo()
{
    // open() makes the picker window-modal and returns at once. The chosen URL arrives through
    // urlsSelected, and the dialog deletes itself after closing. ExistingFile allows one file, and
    // only the first URL is passed on.
    auto* dialog = new QFileDialog(this, QString(), QString(), videoFilter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    Workspace::placeOpenPanel(dialog, Workspace::PanelFiles::Videos);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::urlsSelected, this, [this](const QList<QUrl>& urls) {
        if (!urls.isEmpty())
            m_model->importVideo(urls.first());
    });
    dialog->open();
}

void AddWallpaperView::chooseImages()
{
    // Like chooseVideo(), but it allows several files and passes the whole list on; importImages()
    // ignores an empty list.
    auto* dialog = new QFileDialog(this, QString(), QString(), imageFilter);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    Workspace::placeOpenPanel(dialog, Workspace::PanelFiles::Pictures);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::urlsSelected, this, [this](const QList<QUrl>& urls) { m_model->importImages(urls); });
    dialog->open();
}
