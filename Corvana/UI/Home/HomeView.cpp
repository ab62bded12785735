/*
 * Shows the Home tab. HomeView owns a HomeViewModel and redraws in response to its signals.
 * Library and layout changes call rebuild. rebuild discards the widgets made for the previous
 * build and refills the scrolling column in one of two layouts. The home layout has the hero area,
 * filter chips, import issues and one row per section. The results layout has the chips, the
 * issues and a grid or an empty message. The hero area, chips row and issues strip are created
 * once and re-added on each build. The add menu and the detail pane are sheets over the whole tab,
 * kept in step with the model by updateSheets.
 */
#include "UI/Home/HomeView.h"

#include "Models/Wallpaper.h"
#include "Platform/Workspace.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Detail/WallpaperDetailView.h"
#include "UI/Detail/WallpaperDetailViewModel.h"
#include "Services/WallpaperManager.h"
#include "UI/Home/AddWallpaperMenuSheet.h"
#include "UI/Home/CardCollectionView.h"
#include "UI/Editor/EditorWindowOpening.h"
#include "UI/Home/EmptyLibraryView.h"
#include "UI/Home/HeroSection.h"
#include "UI/Components/HomeButton.h"
#include "UI/Home/HomeFileImporter.h"
#include "UI/Components/SectionHeader.h"
#include "UI/Home/WallpaperCard.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// A selected chip gets brighter text and fill than the others.
HomeButton::Look chipLook(bool selected)
{
    HomeButton::Look look;
    look.font = AppTheme::font(13, QFont::Medium);
    look.content = selected ? QColor(Qt::white) : AppTheme::white(0.6);
    look.fill = AppTheme::white(selected ? 0.2 : 0.05);
    look.paddingH = 16;
    look.paddingV = 8;
    return look;
}

// The content keeps its own size (not resizable) inside a bar-less area, so a row wider than the
// page scrolls sideways.
QScrollArea* horizontalScroller(QWidget* content, QWidget* parent)
{
    auto* scroller = new QScrollArea(parent);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(false);
    scroller->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setWidget(content);
    // The scroll area paints what it holds by default: the page's black shows through instead.
    content->setAutoFillBackground(false);
    // The height is fixed from the content's size hint at the time the scroller is created.
    scroller->setFixedHeight(content->sizeHint().height());
    return scroller;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    // Plain text keeps markup-like characters in names from being interpreted.
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    // HexArgb keeps the colour's alpha in the style-sheet colour string.
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return l;
}

// The black page behind the sheets, dimming what lies below.
class Backdrop : public QWidget {
public:
    // The same class paints the half-black dimmer behind the add menu and the opaque black detail
    // sheet.
    Backdrop(QColor colour, QWidget* parent) : QWidget(parent), m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_colour);
    }

private:
    QColor m_colour;
};
}

HomeView::HomeView(NewWallpaperViewModel* container, QWidget* parent)
    : QWidget(parent)
    , m_model(new HomeViewModel(container, this))
{
    setObjectName(QStringLiteral("HomeView"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Resizable content follows the viewport's width; only vertical scrolling is allowed.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: black; }"));
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("HomeContent"));
    m_content->setStyleSheet(QStringLiteral("#HomeContent { background: black; }"));
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(30);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);

    // The hero area, the chips row and the issues strip are made once here and only re-added to
    // the column by each rebuild.
    m_heroArea = new QWidget(m_content);
    m_heroLayout = new QVBoxLayout(m_heroArea);
    m_heroLayout->setContentsMargins(0, 0, 0, 0);

    m_chipsRow = new QWidget(m_content);
    auto* chips = new QHBoxLayout(m_chipsRow);
    chips->setContentsMargins(40, 0, 40, 10);
    chips->setSpacing(12);
    // One chip is made per filter, in allWallpaperFilters order; updateChips matches chips to
    // filters by that same index.
    for (WallpaperFilter filter : allWallpaperFilters()) {
        auto* chip = new HomeButton(rawValue(filter), chipLook(false), m_chipsRow);
        chips->addWidget(chip);
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { m_model->setSelectedFilter(filter); });
        m_chips.append(chip);
    }
    chips->addStretch(1);

    m_issues = new QWidget(m_content);
    m_issues->setObjectName(QStringLiteral("ImportIssues"));
    auto* issues = new QHBoxLayout(m_issues);
    issues->setContentsMargins(40, 0, 40, 0);
    m_issuesText = label(QString(), AppTheme::font(13), QColor(0xFF, 0x9F, 0x0A), m_issues);
    m_issuesText->setWordWrap(true);
    issues->addWidget(m_issuesText, 1);
    HomeButton::Look dismiss = chipLook(false);
    auto* dismissButton = new HomeButton(QStringLiteral("Dismiss"), dismiss, m_issues);
    issues->addWidget(dismissButton, 0, Qt::AlignTop);
    // Dismissing only tells the model; importIssuesChanged then runs updateIssues, which hides the
    // strip once the list is empty.
    connect(dismissButton, &QAbstractButton::clicked, m_model, &HomeViewModel::dismissImportIssues);

    // Sheets: the add menu and the detail pane, over the whole tab.
    m_sheetBackdrop = new Backdrop(AppTheme::black(0.5), this);
    m_sheetBackdrop->hide();
    // The add sheet is a child of the backdrop, so showing or hiding the backdrop shows or hides
    // the menu too.
    m_addSheet = new AddWallpaperMenuSheet([this] { m_model->importVideoChosen(); },
                                           [this] { m_model->importImageChosen(); },
                                           [this] { m_model->setShowingAddMenu(false); }, m_sheetBackdrop);
    m_detailSheet = new Backdrop(Qt::black, this);
    m_detailSheet->setObjectName(QStringLiteral("WallpaperDetailSheet"));
    m_detailSheet->hide();
    auto* detail = new QVBoxLayout(m_detailSheet);
    detail->setContentsMargins(20, 20, 20, 20);
    HomeButton::Look close;
    close.symbol = QStringLiteral("xmark.circle.fill");
    close.symbolSize = 28;
    close.content = AppTheme::white(0.7);
    close.shape = HomeButton::Shape::circle;
    close.paddingH = 0;
    close.paddingV = 0;
    auto* closeButton = new HomeButton(QString(), close, m_detailSheet);
    closeButton->setAccessibleName(QStringLiteral("Close"));
    detail->addWidget(closeButton, 0, Qt::AlignRight);
    // The host stays empty until updateSheets puts a detail view into it.
    m_detailHost = new QVBoxLayout;
    detail->addLayout(m_detailHost, 1);
    connect(closeButton, &QAbstractButton::clicked, this, [this] { m_model->setShowingDetail(false); });

    connect(m_model, &HomeViewModel::libraryChanged, this, &HomeView::rebuild);
    connect(m_model, &HomeViewModel::layoutInputsChanged, this, &HomeView::rebuild);
    connect(m_model, &HomeViewModel::heroChanged, this, &HomeView::updateHeroArea);
    connect(m_model, &HomeViewModel::importIssuesChanged, this, &HomeView::updateIssues);
    connect(m_model, &HomeViewModel::showingAddMenuChanged, this, &HomeView::updateSheets);
    connect(m_model, &HomeViewModel::selectionChanged, this, &HomeView::updateSheets);
    connect(m_model, &HomeViewModel::openVideoPickerRequested, this, &HomeView::openVideoPicker);
    connect(m_model, &HomeViewModel::openImagePickerRequested, this, &HomeView::openImagePicker);
    // The initial build runs the same path as later library changes.
    rebuild();
    updateIssues();
}

HomeView::~HomeView() = default;

void HomeView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Every time the tab is shown, the model gets the chance to pick a hero.
    m_model->chooseHeroIfNeeded();
}

void HomeView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The sheets cover the whole tab, so they are re-laid out on every resize.
    layoutOverlays();
}

void HomeView::keyPressEvent(QKeyEvent* e)
{
    // Escape dismisses the sheet in front.
    if (e->key() == Qt::Key_Escape && (m_model->showingDetail() || m_model->showingAddMenu())) {
        // With both sheets open, Escape closes the detail pane first.
        if (m_model->showingDetail())
            m_model->setShowingDetail(false);
        else
            m_model->setShowingAddMenu(false);
        return;
    }
    // Every other key goes to the default handling.
    QWidget::keyPressEvent(e);
}

WallpaperCard* HomeView::makeCard(Wallpaper* wallpaper, QObject* parent)
{
    // Each action holds a QPointer, so it does nothing once the wallpaper has been deleted.
    QPointer<Wallpaper> w(wallpaper);
    WallpaperCard::Actions actions;
    actions.onTap = [this, w] { if (w) m_model->selectWallpaper(w); };
    // Deletion is deferred one event-loop turn, and the pointer is checked again when the deferred
    // call runs. The card's own click handling therefore finishes before the model deletes the
    // record.
    actions.onDelete = [this, w] { if (w) QTimer::singleShot(0, m_model, [this, w] { if (w) m_model->deleteWallpaper(w); }); };
    actions.onRename = [this, w](const QString& name) { if (w) m_model->renameWallpaper(w, name); };
    // Each Edit opens another editor window on the project projectFor chooses.
    actions.onEdit = [w] { if (w) EditorWindowOpening::openEditorWindow(w); };
    return new WallpaperCard(wallpaper, std::move(actions), parent);
}

CardCollectionView* HomeView::makeCollection(bool grid, const QList<Wallpaper*>& wallpapers)
{
    auto* view = new CardCollectionView(grid ? CardCollectionView::Mode::grid : CardCollectionView::Mode::row,
                                        [this](Wallpaper* w, QObject* parent) { return makeCard(w, parent); });
    view->setWallpapers(wallpapers);
    // m_collections lists the collection views of the current build; rebuild clears it.
    m_collections.append(view);
    return view;
}

QWidget* HomeView::makeRow(const HomeViewModel::Section& section)
{
    auto* box = new QWidget(m_content);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(new SectionHeader(section.title, section.subtitle, box), 0, Qt::AlignLeft);
    CardCollectionView* row = makeCollection(false, section.wallpapers);
    column->addWidget(horizontalScroller(row, box));
    return box;
}

void HomeView::rebuild()
{
    // m_built holds only the per-build boxes; the reused hero area, chips row and issues strip are
    // never in it.
    for (QWidget* w : std::as_const(m_built)) {
        // Gone from the page at once; deleted once their cards' events are done.
        w->hide();
        // The boxes are hidden immediately but deleted later, so no card is destroyed while one of
        // its own events is still being handled.
        w->deleteLater();
    }
    m_built.clear();
    m_collections.clear();
    // Deleting a layout item removes reused widgets from the column without deleting them; spacers
    // and stretches go with their items.
    while (m_column->count() > 0)
        delete m_column->takeAt(0);
    if (m_model->isHomeLayout())
        buildHomeLayout();
    else
        buildResultsLayout();
    updateChips();
    updateIssues();
    // The page takes its new height at once. Until the scroll area hears of the new rows (a few
    // posted events later) a frame could show them squeezed into the old height, which also made
    // the cards of rows below the fold.
    m_column->activate();
    // The content is resized at least to the viewport, so a short page still fills the view with
    // black.
    m_content->resize(m_scroll->viewport()->size().expandedTo(m_content->minimumSizeHint()));
}

void HomeView::buildHomeLayout()
{
    // The results layout hides the hero area, so it is shown again here.
    m_heroArea->show();
    m_column->addWidget(m_heroArea);
    updateHeroArea();
    // This restores the margins, undoing the 80 px top margin the results layout sets.
    m_chipsRow->layout()->setContentsMargins(40, 0, 40, 10);
    m_column->addWidget(m_chipsRow);
    m_column->addWidget(m_issues);
    for (const HomeViewModel::Section& section : m_model->homeSections()) {
        QWidget* row = makeRow(section);
        m_built.append(row);
        m_column->addWidget(row);
    }
    // 50 px of bottom space, then a stretch, keep a short page packed at the top.
    m_column->addSpacing(50);
    m_column->addStretch(1);
}

void HomeView::buildResultsLayout()
{
    m_heroArea->hide();
    // No hero in the results: its player stops until the home layout comes back.
    if (m_hero) {
        // The hero is deleted immediately rather than later, so its video stops now; the QPointer
        // then reads null, and updateHeroArea builds a fresh hero on the way back.
        m_heroLayout->removeWidget(m_hero);
        delete m_hero.data();
    }
    // The 80 px top margin leaves room where the hero would be.
    m_chipsRow->layout()->setContentsMargins(40, 80, 40, 10);
    m_column->addWidget(m_chipsRow);
    m_column->addWidget(m_issues);
    auto* box = new QWidget(m_content);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    // A new title label is made on each build; the previous one went with its box.
    m_resultsTitle = label(m_model->resultsTitle(), AppTheme::font(22), Qt::white, box);
    m_resultsTitle->setContentsMargins(40, 0, 40, 0);
    column->addWidget(m_resultsTitle);
    const QList<Wallpaper*> results = m_model->filteredWallpapers();
    if (!results.isEmpty()) {
        column->addWidget(makeCollection(true, results));
    } else {
        auto* empty = new QWidget(box);
        auto* stack = new QVBoxLayout(empty);
        stack->setContentsMargins(0, 60, 0, 0);
        stack->setSpacing(12);
        auto* icon = new QLabel(empty);
        icon->setPixmap(SymbolIcon::pixmap(QStringLiteral("photo.on.rectangle.angled"), 48, AppTheme::white(0.3)));
        icon->setAlignment(Qt::AlignCenter);
        stack->addWidget(icon);
        QLabel* headline = label(QStringLiteral("No wallpapers found"), AppTheme::font(13, QFont::DemiBold),
                                 AppTheme::white(0.55), empty);
        headline->setAlignment(Qt::AlignCenter);
        stack->addWidget(headline);
        QLabel* hint = label(QStringLiteral("Try a different filter or search term"), AppTheme::font(11),
                             AppTheme::white(0.55 * 0.7), empty);
        hint->setAlignment(Qt::AlignCenter);
        stack->addWidget(hint);
        column->addWidget(empty);
    }
    // The box goes into m_built so that the next rebuild discards it.
    m_built.append(box);
    m_column->addWidget(box);
    m_column->addSpacing(50);
    m_column->addStretch(1);
}

void HomeView::updateHeroArea()
{
    // The results layout has no hero area to fill.
    if (!m_model->isHomeLayout())
        return;
    Wallpaper* hero = m_model->heroWallpaper();
    // drop removes a widget from the hero layout and deletes it later; a null pointer is skipped.
    auto drop = [this](QWidget* w) {
        if (w) {
            m_heroLayout->removeWidget(w);
            w->deleteLater();
        }
    };
    // There are three states. A hero shows a HeroSection. No hero with an empty library shows
    // EmptyLibraryView. No hero yet, with wallpapers present, shows "Loading..." and retries.
    if (hero) {
        drop(m_empty);
        drop(m_loading);
        // An existing hero is reused through setWallpaper, which keeps its player running when the
        // video URL is unchanged.
        if (!m_hero) {
            // Next cycles by +1 and previous by −1; the hero's add button opens the add menu.
            m_hero = new HeroSection(hero, [this] { m_model->cycleHero(+1); }, [this] { m_model->cycleHero(-1); },
                                     [this] { m_model->setShowingAddMenu(true); }, m_heroArea);
            m_heroLayout->addWidget(m_hero);
        } else {
            m_hero->setWallpaper(hero);
        }
        return;
    }
    if (m_hero) {
        m_heroLayout->removeWidget(m_hero);
        delete m_hero.data();
    }
    if (m_model->wallpapers().isEmpty()) {
        drop(m_loading);
        if (!m_empty) {
            m_empty = new EmptyLibraryView([this] { m_model->setShowingAddMenu(true); }, m_heroArea);
            m_heroLayout->addWidget(m_empty);
        }
        return;
    }
    drop(m_empty);
    if (!m_loading) {
        // The label is fixed at the hero's height, so the page does not jump when the hero
        // replaces it.
        m_loading = label(QStringLiteral("Loading..."), AppTheme::font(13), AppTheme::white(0.6), m_heroArea);
        m_loading->setAlignment(Qt::AlignCenter);
        m_loading->setFixedHeight(HeroSection::kHeight);
        m_heroLayout->addWidget(m_loading);
    }
    // The model is asked to pick a hero on the next event-loop turn, not from inside this update.
    QTimer::singleShot(0, m_model, [model = m_model] { model->chooseHeroIfNeeded(); });
}

void HomeView::updateChips()
{
    const QList<WallpaperFilter> filters = allWallpaperFilters();
    // The index i pairs each chip with the filter it was made for in the constructor.
    for (qsizetype i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setLook(chipLook(filters[i] == m_model->selectedFilter()));
}

void HomeView::updateIssues()
{
    const auto& issues = m_model->importIssues();
    QStringList lines;
    for (const HomeViewModel::ImportIssue& issue : issues)
        lines.append(QStringLiteral("Couldn't import \u201C%1\u201D: %2").arg(issue.fileName, issue.message));
    m_issuesText->setText(lines.join(QLatin1Char('\n')));
    // The strip takes no space while there are no issues.
    m_issues->setVisible(!issues.isEmpty());
}

void HomeView::updateSheets()
{
    // The backdrop, and the add sheet inside it, follows showingAddMenu.
    m_sheetBackdrop->setVisible(m_model->showingAddMenu());
    Wallpaper* selected = m_model->selectedWallpaper();
    if (m_model->showingDetail() && !selected) {
        // Never open without a wallpaper.
        QTimer::singleShot(0, m_model, [model = m_model] { model->setShowingDetail(false); });
    }
    m_detailSheet->setVisible(m_model->showingDetail() && selected);
    // A new detail view is made only when the sheet is visible and has no view, or its view shows
    // another wallpaper; the old view is deleted at once.
    if (selected && m_detailSheet->isVisible() && (!m_detailView || m_detailView->model()->wallpaper() != selected)) {
        delete m_detailView;
        m_detailView = new WallpaperDetailView(selected, WallpaperManager::shared().modelContext(), m_detailSheet);
        m_detailHost->addWidget(m_detailView);
    } else if (!m_detailSheet->isVisible() && m_detailView) {
        m_detailView->deleteLater();
        m_detailView = nullptr;
    }
    layoutOverlays();
    // The detail sheet is raised last, so it ends up above the add backdrop when both are visible.
    if (m_sheetBackdrop->isVisible())
        m_sheetBackdrop->raise();
    if (m_detailSheet->isVisible())
        m_detailSheet->raise();
}

void HomeView::layoutOverlays()
{
    m_sheetBackdrop->setGeometry(rect());
    const QSize sheet = m_addSheet->size();
    // The add sheet is centred at its own size. For example, a 1000 x 700 tab and a 400 x 300
    // sheet put it at (300, 200).
    m_addSheet->move((width() - sheet.width()) / 2, (height() - sheet.height()) / 2);
    m_detailSheet->setGeometry(rect());
}

void HomeView::openVideoPicker()
{
    auto* dialog = new QFileDialog(this, QString());
    // The dialog deletes itself when closed; open() returns at once, and the selected URLs are
    // read in the accepted handler.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    Workspace::placeOpenPanel(dialog, Workspace::PanelFiles::Videos);
    // Each extension is listed in lower and upper case, so filtering by name does not depend on
    // case handling.
    dialog->setNameFilter(QStringLiteral("Videos (*.mp4 *.MP4 *.mov *.MOV *.m4v *.M4V *.avi *.AVI *.mkv *.MKV *.webm *.WEBM)"));
    // The URLs go to the model, not straight to an importer.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] { m_model->handleVideoImportFromPanel(dialog->selectedUrls()); });
    dialog->open();
}

void HomeView::openImagePicker()
{
    auto* dialog = new QFileDialog(this, QString());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    Workspace::placeOpenPanel(dialog, Workspace::PanelFiles::Pictures);
    dialog->setNameFilter(QStringLiteral("Images (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.gif *.GIF *.tif *.tiff *.TIF "
                                         "*.TIFF *.bmp *.BMP *.heic *.HEIC *.webp *.WEBP *.avif *.AVIF)"));
    // As with videos, the chosen images go to the model once the dialog is accepted.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] { m_model->handleImageImportFromPanel(dialog->selectedUrls()); });
    dialog->open();
}
