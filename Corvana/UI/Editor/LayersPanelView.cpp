/*
 * Builds the layers panel: a header whose add menu creates rain, snow and web layers or hands
 * media import to a callback, and a scrolling column with one LayerRowView per project layer. Rows
 * read and write their layer through binding() and setBinding(), which go to the shared
 * view-model. A project change rebuilds or reorders the rows in syncRows(), while a selection
 * change only refreshes them. Dragging between rows is coordinated through the panel's
 * draggedLayerId and dropTargetIndex, which LayerDropDelegate reads and clears when a drop lands.
 */
#include "UI/Editor/LayersPanelView.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/LayerRowView.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

LayersPanelView::LayersPanelView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("LayersPanelView"));
    setMinimumWidth(220);
    setAutoFillBackground(true);
    // The same black palette is given to the row list below, so the scroll area's content does not
    // show the default window colour.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 12, 16, 12);
    headerRow->setSpacing(12);
    auto* tile = new QLabel(header);
    tile->setFixedSize(32, 32);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.1); border-radius: 6px;"));
    tile->setPixmap(SymbolIcon::pixmap(QStringLiteral("square.3.layers.3d"), 16, AppTheme::white(0.5), devicePixelRatioF()));
    headerRow->addWidget(tile);
    headerRow->addWidget(AppTheme::label(QStringLiteral("Layers"), AppTheme::font(14, QFont::DemiBold), Qt::white, header));
    headerRow->addStretch(1);

    auto* add = new QToolButton(header);
    add->setObjectName(QStringLiteral("addLayerMenu"));
    add->setAutoRaise(true);
    // InstantPopup opens the menu on any click, and the stylesheet hides the arrow the menu would
    // otherwise add to the button.
    add->setPopupMode(QToolButton::InstantPopup);
    add->setIcon(SymbolIcon::icon(QStringLiteral("plus.circle.fill"), AppTheme::white(0.6)));
    add->setIconSize(QSize(18, 18));
    add->setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    m_addMenu = new QMenu(add);
    m_addMenu->addAction(SymbolIcon::icon(QStringLiteral("photo.badge.plus")), QStringLiteral("Import Image/Video"), this,
                         &LayersPanelView::importMedia);
    m_addMenu->addAction(SymbolIcon::icon(QStringLiteral("cloud.rain")), QStringLiteral("Add Rain"), this,
                         &LayersPanelView::addRainLayer);
    m_addMenu->addAction(SymbolIcon::icon(QStringLiteral("snowflake")), QStringLiteral("Add Snow"), this,
                         &LayersPanelView::addSnowLayer);
    m_addMenu->addAction(SymbolIcon::icon(QStringLiteral("globe")), QStringLiteral("Add Web Overlay"), this,
                         &LayersPanelView::addWebLayer);
    add->setMenu(m_addMenu);
    headerRow->addWidget(add);
    column->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(scroll);
    m_list->setAutoFillBackground(true);
    m_list->setPalette(palette);
    m_rowsLayout = new QVBoxLayout(m_list);
    m_rowsLayout->setContentsMargins(8, 8, 8, 8);
    m_rowsLayout->setSpacing(2);
    // The stretch is added before any row, and rows are inserted at indexes 0 to n-1, so it stays
    // last and keeps the rows packed at the top.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(m_list);
    column->addWidget(scroll, 1);

    // A project change may add, remove or reorder layers, so the rows are resynced; a selection
    // change only needs each row to redraw.
    connect(m_model.get(), &WallpaperEditorViewModel::projectChanged, this, &LayersPanelView::syncRows);
    connect(m_model.get(), &WallpaperEditorViewModel::selectionChanged, this, [this] {
        for (LayerRowView* r : std::as_const(m_rows))
            r->refresh();
    });
    // Builds the first set of rows from the project as it is now.
    syncRows();
}

EditorLayer LayersPanelView::binding(const QUuid& id) const
{
    // A missing id yields a fresh snow layer that is not added to the project, so a row whose
    // layer has just gone still gets a value to show.
    if (const EditorLayer* layer = m_model->layer(id))
        return *layer;
    return newParticleLayer(EffectKind::snow, QStringLiteral("Particles"));
}

void LayersPanelView::setBinding(const QUuid& id, const EditorLayer& layer)
{
    if (!m_model->layer(id))
        return;
    // An incoming layer with another id is given this row's id first, so the write replaces the
    // row's own layer and no other.
    m_model->setLayer(layer.id() == id ? layer : layer.withId(id));
}

EditorLayer LayersPanelView::newParticleLayer(EffectKind kind, const QString& name)
{
    EditorLayer::Particle particle;
    // Each call makes a new id, so two layers added one after another never share one.
    particle.id = QUuid::createUuid();
    particle.config = ParticleConfig{kind, 0.5, 0, 1.0, 1.0, true};
    particle.properties.name = name;
    return EditorLayer(particle);
}

QString LayersPanelView::newWebLayerHTML()
{
    return QStringLiteral("<div style=\"padding:20px;color:#fff;font-family:system-ui\">New Overlay</div>");
}

void LayersPanelView::importMedia()
{
    if (m_onAddLayer)
        m_onAddLayer();
}

void LayersPanelView::addRainLayer()
{
    m_model->editProject([](WallpaperProject& p) { p.addLayer(newParticleLayer(EffectKind::rain, QStringLiteral("Rain"))); });
}

void LayersPanelView::addSnowLayer()
{
    m_model->editProject([](WallpaperProject& p) { p.addLayer(newParticleLayer(EffectKind::snow, QStringLiteral("Snow"))); });
}

void LayersPanelView::addWebLayer()
{
    EditorLayer::Web web;
    web.id = QUuid::createUuid();
    web.html = newWebLayerHTML();
    web.properties.name = QStringLiteral("Web Overlay");
    m_model->editProject([&](WallpaperProject& p) { p.addLayer(EditorLayer(web)); });
}

QList<LayerRowView*> LayersPanelView::rows() const
{
    QList<LayerRowView*> out;
    // syncRows() keeps m_order and m_rows in step, so each id here has a row.
    for (const QUuid& id : m_order)
        out.append(m_rows.value(id));
    return out;
}

LayerRowView* LayersPanelView::row(const QUuid& layerId) const { return m_rows.value(layerId); }

void LayersPanelView::setDropTargetIndex(const std::optional<qsizetype>& index)
{
    // Skipping an unchanged index avoids repainting every row when the same index is set again.
    if (dropTargetIndex == index)
        return;
    dropTargetIndex = index;
    // Every row repaints, since any of them may start or stop drawing the drop marker.
    for (LayerRowView* r : std::as_const(m_rows))
        r->update();
}

void LayersPanelView::syncRows()
{
    // Topmost layer first; rows keep their widgets (and expansion) when their layer moves.
    QList<QUuid> order;
    const auto& layers = m_model->project().layers;
    // Walks the project's layers from last to first, so layers [A, B, C] give the order [C, B, A];
    // an id seen twice keeps only its first place in that walk.
    for (qsizetype i = layers.size() - 1; i >= 0; --i)
        if (!order.contains(layers.at(i).id()))
            order.append(layers.at(i).id());
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (order.contains(it.key())) {
            ++it;
            continue;
        }
        // deleteLater defers destruction to the event loop, so a row still on the call stack is
        // not destroyed under it.
        it.value()->deleteLater();
        it = m_rows.erase(it);
    }
    // The layout is touched only when the order differs; otherwise the widgets stay where they
    // are.
    if (order != m_order) {
        // Every current row is taken out, then put back at its new index; rows are reused, so a
        // moved layer keeps its widget and expansion.
        for (const QUuid& id : std::as_const(m_order))
            if (LayerRowView* r = m_rows.value(id))
                m_rowsLayout->removeWidget(r);
        for (qsizetype i = 0; i < order.size(); ++i) {
            LayerRowView* r = m_rows.value(order.at(i));
            if (!r) {
                r = new LayerRowView(this, order.at(i), m_list);
                m_rows.insert(order.at(i), r);
            }
            m_rowsLayout->insertWidget(int(i), r);
        }
        m_order = order;
    }
    // Every row refreshes, since a layer's contents may change even when the order does not.
    for (LayerRowView* r : std::as_const(m_rows))
        r->refresh();
}

// A drop is accepted only while the panel records a dragged layer id; the dragged data itself is
// not examined.
bool LayerDropDelegate::validateDrop() const { return m_panel->draggedLayerId.has_value(); }

void LayerDropDelegate::dropEntered() { m_panel->setDropTargetIndex(m_targetIndex); }

void LayerDropDelegate::dropExited() { m_panel->setDropTargetIndex(std::nullopt); }

bool LayerDropDelegate::performDrop()
{
    if (!m_panel->draggedLayerId)
        return false;
    // The id is looked up again at drop time; a negative index means the layer left the project
    // during the drag, and the drop is refused.
    const qsizetype from = m_panel->model()->layerIndex(*m_panel->draggedLayerId);
    if (from < 0)
        return false;
    const qsizetype to = m_targetIndex;
    m_panel->model()->editProject([&](WallpaperProject& p) { p.moveLayer(from, to); });
    // The drag state is cleared after the move, so no row keeps drawing the drop marker.
    m_panel->draggedLayerId.reset();
    m_panel->setDropTargetIndex(std::nullopt);
    return true;
}
