/*
 * Builds the wallpaper editor window: a toolbar row above a three-pane splitter holding the layers
 * panel, the canvas (with a versions strip for a saved wallpaper) and a scrolling inspector. A
 * playback bar and a media-fetch card float over the canvas pane, and a rendering overlay covers
 * the window. Controls write into the view model's ViewState or call its actions. The model's
 * change signals then run the sync methods, which read the state back into widgets, so widgets
 * follow the model rather than holding their own state. Show and hide events start and stop the
 * level meter and the project-loaded observer, and the first showing loads the project's elements
 * and fetches remote media.
 */
#include "UI/Editor/WallpaperEditorView.h"

#include "Media/VideoProcessing/AudioEngineLevelMeter.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Workspace.h"
#include "Services/OllamaService.h"
#include "UI/Components/EditorPillButton.h"
#include "UI/Components/LayerPlaybackControlBar.h"
#include "UI/Components/LinearProgressBar.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/RenderingOverlay.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/AddHTMLOverlaySheet.h"
#include "UI/Editor/CanvasView.h"
#include "UI/Editor/GridSettingsPopover.h"
#include "UI/Editor/LayerInspectorView.h"
#include "UI/Editor/LayersPanelView.h"
#include "UI/Editor/UploadToMarketplaceSheet.h"
#include "UI/Editor/VersionsBar.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "UI/Editor/WebLayerHTMLEditor.h"
#include "Utilities/NotificationNames.h"

#include <QFileDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

using ViewState = WallpaperEditorViewModel::ViewState;

bool hasAudioLevelMapping(const WallpaperProject& project)
{
    // Stops at the first audio-level mapping; a project with no mappings gives false.
    for (const PropertyMapping& mapping : project.mappings)
        if (mapping.source == PropertyMapping::Source::audioLevel)
            return true;
    return false;
}

QWidget* blackPane(QWidget* parent)
{
    auto* pane = new QWidget(parent);
    // Without auto-fill the pane would show its parent's background instead of the black set here.
    pane->setAutoFillBackground(true);
    QPalette palette = pane->palette();
    palette.setColor(QPalette::Window, Qt::black);
    pane->setPalette(palette);
    return pane;
}

// "Select a layer to edit properties" under the layers symbol.
QWidget* inspectorPlaceholder(QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("inspectorPlaceholder"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(8);
    const QColor secondary(255, 255, 255, 140);
    auto* symbol = new QLabel(box);
    // Drawn at the box's device pixel ratio so the symbol stays sharp on high-density screens.
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("square.3.layers.3d"), 24, secondary, box->devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    auto* caption = new QLabel(QStringLiteral("Select a layer to edit properties"), box);
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.55); font-size: 11px;"));
    column->addWidget(symbol);
    column->addWidget(caption);
    return box;
}

}

WallpaperEditorView::WallpaperEditorView(std::optional<QUuid> wallpaperId, WallpaperProject project,
                                         ModelContext* modelContext, QWidget* parent)
    : QWidget(parent)
    , m_model(WallpaperEditorViewModel::create(std::move(wallpaperId), std::move(project), modelContext))
{
    setObjectName(QStringLiteral("WallpaperEditorView"));
    setMinimumSize(1100, 720);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar());

    // Must exist before makeCanvasPane, which makes the canvas pane with the splitter as its
    // parent; adding it to the middle column then moves it.
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(1);
    m_split->setStyleSheet(QStringLiteral("QSplitter::handle { background: rgba(255,255,255,0.08); }"));

    auto* layers = new LayersPanelView(m_model, m_split);
    // The layers panel's add button runs the same import path as the toolbar's Import button.
    layers->setOnAddLayer([this] { importMediaAsLayer(); });
    m_layersPane = layers;
    m_layersPane->setMinimumWidth(200);
    m_layersPane->setMaximumWidth(300);
    m_split->addWidget(m_layersPane);

    // The versions strip lies under the canvas only: the side panes run down to the window's
    // bottom edge, so no field of theirs (the inspector's HTML text, scrolled or not) ever lies
    // under the strip, at any size of the window.
    auto* middle = new QWidget(m_split);
    auto* middleColumn = new QVBoxLayout(middle);
    middleColumn->setContentsMargins(0, 0, 0, 0);
    middleColumn->setSpacing(0);
    middleColumn->addWidget(makeCanvasPane(), 1);
    // Only a project with a wallpaper id gets a versions strip; a new, unsaved project has none.
    if (m_model->wallpaperId()) {
        m_versions = new VersionsBar(m_model, middle);
        middleColumn->addWidget(m_versions);
    }
    m_split->addWidget(middle);

    m_inspectorPane = blackPane(m_split);
    m_inspectorPane->setObjectName(QStringLiteral("inspectorPane"));
    m_inspectorPane->setMinimumWidth(260);
    m_inspectorPane->setMaximumWidth(380);
    auto* inspectorLayout = new QVBoxLayout(m_inspectorPane);
    inspectorLayout->setContentsMargins(0, 0, 0, 0);
    m_inspectorScroll = new QScrollArea(m_inspectorPane);
    m_inspectorScroll->setWidgetResizable(true);
    m_inspectorScroll->setFrameShape(QFrame::NoFrame);
    m_inspectorScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    inspectorLayout->addWidget(m_inspectorScroll);
    m_split->addWidget(m_inspectorPane);

    // Only the canvas column stretches; the side panes stay within their minimum and maximum
    // widths as the window resizes.
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setStretchFactor(2, 0);
    m_split->setSizes({240, 760, 300});
    column->addWidget(m_split, 1);

    // A child of the whole window rather than a pane, so it can cover the toolbar too;
    // syncRendering sizes and shows it.
    m_renderingOverlay = new RenderingOverlay(this);
    m_renderingOverlay->hide();

    connect(m_model.get(), &WallpaperEditorViewModel::viewStateChanged, this, &WallpaperEditorView::syncViewState);
    connect(m_model.get(), &WallpaperEditorViewModel::selectionChanged, this, &WallpaperEditorView::syncSelection);
    // A project change can remove the selected layer or change its kind, so the selection-driven
    // widgets are checked again.
    connect(m_model.get(), &WallpaperEditorViewModel::projectChanged, this, &WallpaperEditorView::syncSelection);
    connect(m_model.get(), &WallpaperEditorViewModel::renderingChanged, this, &WallpaperEditorView::syncRendering);
    connect(m_model.get(), &WallpaperEditorViewModel::mediaFetchChanged, this, &WallpaperEditorView::syncMediaFetch);
    // Brings the widgets in line with the model before any signal arrives; the media-fetch card
    // stays hidden until mediaFetchChanged fires.
    syncViewState();
    syncSelection();
    syncRendering();
}

WallpaperEditorView::~WallpaperEditorView()
{
    // The model outlives the window while a task holds it: nothing of this window may hear it.
    disconnect(m_model.get(), nullptr, this, nullptr);
    NotificationCenter::removeObserver(m_projectLoadedObserver);
}

QWidget* WallpaperEditorView::makeToolbar()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(0);

    auto* capsule = new QFrame(row);
    capsule->setObjectName(QStringLiteral("editorToolbar"));
    capsule->setStyleSheet(QStringLiteral(
        "#editorToolbar { background: rgba(44,44,46,0.85); border: 1px solid rgba(255,255,255,0.10); border-radius: 22px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(capsule);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 110));
    capsule->setGraphicsEffect(shadow);
    auto* items = new QHBoxLayout(capsule);
    items->setContentsMargins(6, 5, 6, 5);
    items->setSpacing(4);

    auto* vm = m_model.get();
    // Each button gets its title as object name and goes into m_toolbarButtons, which is how
    // toolbarButton and the sync methods find it later.
    auto pill = [&](const QString& title, const QString& icon, bool primary, std::function<void()> action) {
        auto* button = new EditorPillButton(title, icon, false, primary, std::move(action), capsule);
        button->setObjectName(title);
        m_toolbarButtons.append(button);
        items->addWidget(button);
        return button;
    };
    pill(QStringLiteral("Layers"), QStringLiteral("sidebar.left"), false,
         [vm] { vm->updateViewState([](ViewState& s) { s.showLayersPanel = !s.showLayersPanel; }); });
    pill(QStringLiteral("Import"), QStringLiteral("photo.badge.plus"), false, [this] { importMediaAsLayer(); });
    pill(QStringLiteral("AI Generate"), QStringLiteral("sparkles"), false,
         [vm] { vm->updateViewState([](ViewState& s) { s.showingAddHTMLSheet = true; }); });

    auto* gridPair = new QHBoxLayout();
    gridPair->setSpacing(2);
    // Made by hand rather than with pill because it shares a sub-layout with the gear.
    auto* grid = new EditorPillButton(QStringLiteral("Grid Off"), QStringLiteral("grid.circle"), false, false,
                                      [vm] { vm->updateViewState([](ViewState& s) { s.showGrid = !s.showGrid; }); }, capsule);
    // Named "Grid" instead of its title because syncViewState switches the text between "Grid On"
    // and "Grid Off".
    grid->setObjectName(QStringLiteral("Grid"));
    m_toolbarButtons.append(grid);
    gridPair->addWidget(grid);
    auto* gear = new QLabel(capsule);
    gear->setObjectName(QStringLiteral("gridSettingsButton"));
    gear->setFixedSize(20, 28);
    gear->setAlignment(Qt::AlignCenter);
    gear->setPixmap(SymbolIcon::pixmap(QStringLiteral("gearshape"), 13, QColor(255, 255, 255, 153), devicePixelRatioF()));
    gear->setCursor(Qt::PointingHandCursor);
    // The gear is a plain label, so its clicks are caught in eventFilter, which toggles the grid
    // settings popover.
    gear->installEventFilter(this);
    m_gear = gear;
    gridPair->addWidget(gear);
    items->addLayout(gridPair);

    auto* snap = pill(QStringLiteral("Snap Off"), QStringLiteral("square.grid.3x3"), false,
                      [vm] { vm->updateViewState([](ViewState& s) { s.snapToGrid = !s.snapToGrid; }); });
    // Renamed for the same reason as the grid button: its text changes with the snap state.
    snap->setObjectName(QStringLiteral("Snap"));

    auto* divider = new QWidget(capsule);
    divider->setFixedSize(1, 20);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.2);"));
    items->addSpacing(8);
    items->addWidget(divider);
    items->addSpacing(8);

    pill(QStringLiteral("Save"), QStringLiteral("tray.and.arrow.down"), false, [vm] { vm->saveToLibrary(std::nullopt); });
    auto* apply = pill(QStringLiteral("Apply"), QStringLiteral("play.circle.fill"), true, [vm] { vm->saveAndApply(); });
    apply->setActive(true);

    // Unequal fixed spacings on both sides put the capsule slightly right of the row's centre.
    layout->addSpacing(60);
    layout->addStretch(1);
    layout->addWidget(capsule);
    layout->addStretch(1);
    layout->addSpacing(20);
    return row;
}

QWidget* WallpaperEditorView::makeCanvasPane()
{
    m_canvasPane = blackPane(m_split);
    m_canvasPane->setObjectName(QStringLiteral("canvasPane"));
    m_canvasPane->setMinimumSize(500, 400);
    // The filter lays out the canvas on resizes and clears the selection on presses that reach the
    // pane.
    m_canvasPane->installEventFilter(this);
    m_canvas = new CanvasView(m_model, m_canvasPane);

    // Remote media on its way, or why it did not come.
    m_fetchCard = new QFrame(m_canvasPane);
    m_fetchCard->setObjectName(QStringLiteral("mediaFetchCard"));
    m_fetchCard->setStyleSheet(QStringLiteral(
        "#mediaFetchCard { background: rgba(28,28,30,0.94); border: 1px solid rgba(255,255,255,0.12); border-radius: 10px; }"));
    auto* card = new QVBoxLayout(m_fetchCard);
    card->setContentsMargins(16, 12, 16, 12);
    card->setSpacing(8);
    m_fetchTitle = AppTheme::label(QString(), AppTheme::font(13, QFont::DemiBold), Qt::white, m_fetchCard);
    m_fetchTitle->setWordWrap(true);
    m_fetchDetail = AppTheme::label(QString(), AppTheme::font(11), QColor(0xFF, 0x45, 0x3A), m_fetchCard);
    m_fetchDetail->setObjectName(QStringLiteral("mediaFetchError"));
    m_fetchDetail->setWordWrap(true);
    m_fetchBar = new LinearProgressBar(0, 6, m_fetchCard);
    m_fetchRetry = new QPushButton(QStringLiteral("Try Again"), m_fetchCard);
    m_fetchRetry->setObjectName(QStringLiteral("mediaFetchRetry"));
    ModernButtonStyle::apply(m_fetchRetry, ModernButtonStyle::Style::secondary);
    card->addWidget(m_fetchTitle);
    card->addWidget(m_fetchBar);
    card->addWidget(m_fetchDetail);
    card->addWidget(m_fetchRetry, 0, Qt::AlignLeft);
    auto* vm = m_model.get();
    // Retrying asks the model to fetch the remote media again; the card then follows the model's
    // new fetch state.
    connect(m_fetchRetry, &QPushButton::clicked, this, [vm] { vm->localizeRemoteMedia(); });
    // Hidden until syncMediaFetch reports a fetch or an error.
    m_fetchCard->hide();
    return m_canvasPane;
}

EditorPillButton* WallpaperEditorView::toolbarButton(const QString& title) const
{
    // Linear search by object name; returns nullptr when no button has the name, so callers check
    // before use.
    for (EditorPillButton* button : m_toolbarButtons)
        if (button->objectName() == title)
            return button;
    return nullptr;
}

void WallpaperEditorView::importMediaAsLayer()
{
    // An import dialog already open is brought forward instead of opening a second one.
    if (m_importDialog) {
        m_importDialog->raise();
        return;
    }
    // A top-level dialog with no parent, deleted when it closes.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Import"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Each extension is listed in both lower and upper case so files with upper-case names are
    // offered too.
    dialog->setNameFilters({QStringLiteral("Images and videos (*.png *.jpg *.jpeg *.gif *.webp *.heic *.heif *.tif *.tiff "
                                           "*.mp4 *.mov *.m4v *.webm *.PNG *.JPG *.JPEG *.GIF *.WEBP *.HEIC *.HEIF *.TIF *.TIFF "
                                           "*.MP4 *.MOV *.M4V *.WEBM)")});
    Workspace::placeOpenPanel(dialog, Workspace::PanelFiles::Pictures);
    m_importDialog = dialog;
    // The panel runs on its own: the editor stays usable, and a closed editor ignores its answer.
    std::weak_ptr<WallpaperEditorViewModel> weak = m_model;
    connect(dialog, &QFileDialog::filesSelected, dialog, [weak](const QStringList& files) {
        auto model = weak.lock();
        // Ignored when the model is gone or nothing was chosen.
        if (!model || files.isEmpty())
            return;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls.append(QUrl::fromLocalFile(f));
        // Converted to file URLs first because the model takes URLs.
        model->addImportedFiles(urls);
    });
    dialog->show();
}

void WallpaperEditorView::syncViewState()
{
    const ViewState& s = m_model->viewState();
    m_layersPane->setVisible(s.showLayersPanel);
    if (auto* b = toolbarButton(QStringLiteral("Layers")))
        b->setActive(s.showLayersPanel);
    if (auto* b = toolbarButton(QStringLiteral("Grid"))) {
        b->setText(s.showGrid ? QStringLiteral("Grid On") : QStringLiteral("Grid Off"));
        b->setSymbol(s.showGrid ? QStringLiteral("grid.circle.fill") : QStringLiteral("grid.circle"));
        b->setActive(s.showGrid);
    }
    if (auto* b = toolbarButton(QStringLiteral("Snap"))) {
        b->setText(s.snapToGrid ? QStringLiteral("Snap On") : QStringLiteral("Snap Off"));
        b->setSymbol(s.snapToGrid ? QStringLiteral("square.grid.3x3.fill") : QStringLiteral("square.grid.3x3"));
        b->setActive(s.snapToGrid);
    }
    // These three calls are safe to repeat: each does nothing when its popover or sheet is already
    // in the requested state.
    showGridSettings(s.showGridSettings);
    showAddSheet(s.showingAddHTMLSheet);
    showUploadSheet(s.showingUploadSheet);
}

void WallpaperEditorView::syncSelection()
{
    const EditorLayer* selected = m_model->selectedLayer();
    // The playback bar follows a selected video layer.
    const bool video = selected && selected->kind() == EditorLayer::Kind::video;
    // The bar is rebuilt when the selection leaves video layers or moves to another video layer;
    // the layerId property records which layer it was made for.
    if (m_playbackBar && (!video || m_playbackBar->property("layerId").toUuid() != selected->id())) {
        m_playbackBar->deleteLater();
        m_playbackBar = nullptr;
    }
    if (video && !m_playbackBar) {
        auto* vm = m_model.get();
        m_playbackBar = new LayerPlaybackControlBar(
            selected->id(), [vm] { return vm->viewState().pausedLayerIds; },
            [vm](const QSet<QUuid>& ids) { vm->updateViewState([&](ViewState& s) { s.pausedLayerIds = ids; }); },
            m_canvasPane);
        m_playbackBar->setProperty("layerId", selected->id());
        m_playbackBar->show();
    }
    const std::optional<QUuid> id = selected ? std::optional<QUuid>(selected->id()) : std::nullopt;
    const int kind = selected ? int(selected->kind()) : -1;
    // Rebuilt only when the selected layer or its kind changes, or no column exists yet; other
    // project changes keep the existing inspector widgets in place.
    if (id != m_inspectedLayer || kind != m_inspectedKind || !m_inspectorScroll->widget())
        rebuildInspector();
    // Places a newly made playback bar over the canvas.
    layoutCanvas();
}

void WallpaperEditorView::rebuildInspector()
{
    const EditorLayer* selected = m_model->selectedLayer();
    // Stored here so syncSelection can tell later whether the inspector still matches the
    // selection.
    m_inspectedLayer = selected ? std::optional<QUuid>(selected->id()) : std::nullopt;
    m_inspectedKind = selected ? int(selected->kind()) : -1;
    auto* column = new QWidget();
    column->setAutoFillBackground(true);
    QPalette palette = column->palette();
    palette.setColor(QPalette::Window, Qt::black);
    column->setPalette(palette);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    if (selected) {
        layout->addWidget(new LayerInspectorView(m_model, column));
        // Web layers also get the HTML editor below the common inspector.
        if (selected->kind() == EditorLayer::Kind::web) {
            auto* web = new WebLayerHTMLEditor(m_model, selected->id(), column);
            layout->addWidget(web);
        }
    } else {
        layout->addWidget(inspectorPlaceholder(column));
    }
    // The stretch keeps the inspector's contents at the top of the scroll area.
    layout->addStretch(1);
    m_inspectorScroll->setWidget(column); // deletes the former column
}

void WallpaperEditorView::syncRendering()
{
    const auto& r = m_model->rendering();
    m_renderingOverlay->setProgress(r.progress);
    m_renderingOverlay->setMessage(r.message);
    m_renderingOverlay->setVisible(r.isRendering);
    // Sized to the whole window when it appears; resizeEvent keeps it sized while it stays
    // visible.
    if (r.isRendering) {
        m_renderingOverlay->setGeometry(rect());
        m_renderingOverlay->raise();
    }
    if (auto* apply = toolbarButton(QStringLiteral("Apply")))
        apply->setEnabled(!r.isRendering);
}

void WallpaperEditorView::syncMediaFetch()
{
    const auto& f = m_model->mediaFetch();
    // The card shows while fetching or after an error; with an error and no fetch it shows the
    // fixed title, the error text and the retry button.
    const bool shown = f.isFetching || f.error;
    m_fetchTitle->setText(f.isFetching ? f.message : QStringLiteral("The media of this project could not be shown"));
    m_fetchBar->setVisible(f.isFetching);
    m_fetchBar->setValue(f.progress);
    m_fetchDetail->setText(f.error.value_or(QString()));
    m_fetchDetail->setVisible(f.error.has_value());
    m_fetchRetry->setVisible(!f.isFetching && f.error.has_value());
    m_fetchCard->setVisible(shown);
    // The card's height depends on which rows are visible, so it is placed again.
    layoutCanvas();
}

QString WallpaperEditorView::mediaFetchText() const
{
    // Returns what the card shows: nothing when hidden, otherwise the title, plus the error on a
    // second line when shown.
    if (!m_fetchCard->isVisible())
        return QString();
    return m_fetchDetail->isVisible() ? m_fetchTitle->text() + QLatin1Char('\n') + m_fetchDetail->text() : m_fetchTitle->text();
}

void WallpaperEditorView::layoutCanvas()
{
    if (!m_canvasPane || !m_canvas)
        return;
    // 16:9, fitted into the pane with 20 points on every side.
    const QRect area = m_canvasPane->rect().adjusted(20, 20, -20, -20);
    // Example: a 900×600 pane gives an 860×560 area and an 860×483 canvas, centred vertically;
    // expandedTo avoids scaling into an empty size when the pane is under 40 pixels.
    QSize size(16, 9);
    size.scale(area.size().expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
    QRect box(QPoint(), size);
    box.moveCenter(area.center());
    m_canvas->setGeometry(box);
    if (m_playbackBar) {
        const QSize hint = m_playbackBar->sizeHint();
        // Centred horizontally, 16 pixels above the pane's bottom edge.
        m_playbackBar->setGeometry((m_canvasPane->width() - hint.width()) / 2,
                                   m_canvasPane->height() - 16 - hint.height(), hint.width(), hint.height());
        m_playbackBar->raise();
    }
    if (m_fetchCard && m_fetchCard->isVisible()) {
        // Width is the pane width less 80, kept between 200 and 420: a 400-pixel pane gives 320, a
        // 1000-pixel pane gives 420.
        const int width = std::min(420, std::max(200, m_canvasPane->width() - 80));
        const int height = m_fetchCard->layout()->heightForWidth(width);
        m_fetchCard->setGeometry((m_canvasPane->width() - width) / 2, (m_canvasPane->height() - height) / 2, width,
                                 std::max(height, m_fetchCard->minimumSizeHint().height()));
        m_fetchCard->raise();
    }
}

void WallpaperEditorView::showGridSettings(bool show)
{
    if (!show) {
        if (m_gridPopover)
            m_gridPopover->hide();
        return;
    }
    // Made on first use and kept; later showings reuse it.
    if (!m_gridPopover)
        m_gridPopover = new GridSettingsPopover(m_model, this);
    // A popover already showing is not moved again.
    if (m_gridPopover->isVisible())
        return;
    m_gridPopover->adjustSize();
    // Placed 4 pixels below the gear and centred under it, in screen coordinates.
    const QPoint below = m_gear->mapToGlobal(QPoint(m_gear->width() / 2, m_gear->height()));
    m_gridPopover->move(below.x() - m_gridPopover->width() / 2, below.y() + 4);
    m_gridPopover->show();
}

void WallpaperEditorView::showAddSheet(bool show)
{
    if (!show) {
        if (m_addSheet && m_addSheet->isVisible())
            m_addSheet->hide();
        return;
    }
    if (!m_addSheet)
        m_addSheet = new AddHTMLOverlaySheet(m_model, this);
    // Opened only when hidden, so a repeated sync does not reopen it.
    if (!m_addSheet->isVisible())
        m_addSheet->open();
}

void WallpaperEditorView::showUploadSheet(bool show)
{
    // No control of the editor sets the flag; whoever sets it opens the sheet on a copy of the
    // project and the overlay of this moment.
    if (!show) {
        if (m_uploadSheet)
            m_uploadSheet->close();
        return;
    }
    // At most one upload sheet exists; a repeated sync does nothing while it is open.
    if (m_uploadSheet)
        return;
    auto* sheet = new UploadToMarketplaceSheet(m_model->project(), m_model->buildOverlayHTML(), std::nullopt,
                                               m_model->modelContext(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* vm = m_model.get();
    // However the sheet closes, the flag goes back to false, so the model's state matches the
    // sheet being gone.
    connect(sheet, &QDialog::finished, this, [vm] { vm->updateViewState([](ViewState& s) { s.showingUploadSheet = false; }); });
    m_uploadSheet = sheet;
    sheet->open();
}

void WallpaperEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The microphone is opened only for a project that maps its level onto a layer.
    if (!m_meter && hasAudioLevelMapping(m_model->project())) {
        m_meter = std::make_unique<AudioEngineLevelMeter>();
        m_meter->start();
    }
    // Read again on every showing, so a changed setting is used without reopening the editor.
    OllamaService::shared().updateBaseURLFromSettings();
    // The elements are read from the project when the editor first comes on screen; coming back
    // (after a minimise, say) keeps the ones added since.
    if (!m_cameOnScreen) {
        m_cameOnScreen = true;
        // Run only on the first showing.
        m_model->populateElementsFromProject();
        // Pictures and videos named by a web address are shown from their copy on disk.
        m_model->localizeRemoteMedia();
    }
    // Added on each showing and removed on hiding, so a hidden editor does not handle
    // project-loaded notifications; the weak pointer lets a gone model ignore the notification.
    if (!m_projectLoadedObserver) {
        std::weak_ptr<WallpaperEditorViewModel> weak = m_model;
        m_projectLoadedObserver = NotificationCenter::defaultCenter().addObserver(
            NotificationNames::editorProjectLoaded, this, [weak](const Notification& n) {
                if (auto model = weak.lock())
                    model->handleEditorProjectLoaded(n);
            });
    }
    layoutCanvas();
}

void WallpaperEditorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Hiding stops the level meter, which showEvent starts again only if the project still maps
    // audio level.
    m_meter.reset();
    NotificationCenter::removeObserver(m_projectLoadedObserver);
    // Cleared so the next showEvent adds a fresh observer.
    m_projectLoadedObserver = {};
}

void WallpaperEditorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A hidden overlay is not resized here; syncRendering sizes it when it appears.
    if (m_renderingOverlay->isVisible())
        m_renderingOverlay->setGeometry(rect());
}

bool WallpaperEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_canvasPane) {
        if (event->type() == QEvent::Resize)
            layoutCanvas();
        else if (event->type() == QEvent::MouseButtonPress)
            m_model->clearSelection();
    } else if (watched == m_gear && event->type() == QEvent::MouseButtonRelease) {
        // Toggles the flag only; syncViewState opens or hides the popover. Returning true keeps
        // the label from handling the release itself.
        m_model->updateViewState([](ViewState& s) { s.showGridSettings = !s.showGridSettings; });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
