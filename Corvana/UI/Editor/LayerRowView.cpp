/*
 * Draws one layer's row in the layers panel and turns its clicks, drags and drops into edits
 * through the panel and the view-model. All layer data is read fresh from the panel's binding for
 * the row's id, and edits are written back with setBinding or through editProject on the model.
 * The expanded controls are built lazily on first expansion, and refresh both collapses a row that
 * lost the selection and pushes current values into those controls. Drag start, press and release
 * share the m_pressed flag, so a gesture is handled either as a drag or as a click, not both.
 */
#include "UI/Editor/LayerRowView.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/EditorFormat.h"
#include "UI/Editor/EffectsEditorSheet.h"
#include "UI/Editor/LayersPanelView.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {
// Opacity in 0…1 maps onto this many slider ticks, so 0.25 becomes 250 and back.
constexpr int sliderSteps = 1000;
}

LayerRowView::LayerRowView(LayersPanelView* panel, QUuid layerId, QWidget* parent)
    : QWidget(parent), m_panel(panel), m_layerId(layerId)
{
    setObjectName(QStringLiteral("LayerRowView"));
    setAcceptDrops(true);
    setMouseTracking(true);
    setMinimumHeight(mainHeight);
    auto* column = new QVBoxLayout(this);
    // The top margin of mainHeight keeps the painted main strip free, so the expanded controls are
    // laid out below it.
    column->setContentsMargins(0, mainHeight, 0, 0);
    column->setSpacing(0);
}

bool LayerRowView::isSelected() const { return m_panel->model()->selectedLayerId() == m_layerId; }

qsizetype LayerRowView::targetIndex() const { return m_panel->model()->layerIndex(m_layerId); }

QString LayerRowView::nameText() const { return m_panel->binding(m_layerId).properties().name; }

// The blend mode's raw name comes first and "fx" last; paintEvent draws from the right edge
// inwards, so "fx" ends up rightmost.
QStringList LayerRowView::badges() const
{
    const LayerProperties p = m_panel->binding(m_layerId).properties();
    QStringList out;
    if (p.blendMode != BlendMode::normal)
        out.append(rawValue(p.blendMode));
    if (!p.effects.isEmpty())
        out.append(QStringLiteral("fx"));
    return out;
}

QString LayerRowView::eyeSymbol() const
{
    return m_panel->binding(m_layerId).properties().isVisible ? QStringLiteral("eye.fill") : QStringLiteral("eye.slash");
}

QString LayerRowView::opacityText() const { return EditorFormat::percent(m_panel->binding(m_layerId).transform().opacity); }

QString LayerRowView::effectsButtonText() const
{
    return QStringLiteral("Effects (%1)").arg(m_panel->binding(m_layerId).properties().effects.size());
}

QRect LayerRowView::chevronRect() const { return QRect(12, 0, 16, mainHeight); }
QRect LayerRowView::eyeRect() const { return QRect(38, 0, 24, mainHeight); }

void LayerRowView::select() { m_panel->model()->setSelectedLayerId(m_layerId); }

void LayerRowView::toggleVisibility()
{
    // Edits a copy of the binding and writes the whole layer back, which is how every row edit
    // reaches the panel.
    EditorLayer layer = m_panel->binding(m_layerId);
    layer.properties().isVisible = !layer.properties().isVisible;
    m_panel->setBinding(m_layerId, layer);
}

void LayerRowView::duplicate()
{
    // The id is captured by value so the closure does not depend on this row, which the deletion
    // may destroy.
    const QUuid id = m_layerId;
    m_panel->model()->editProject([id](WallpaperProject& p) { p.duplicateLayer(id); });
}

void LayerRowView::remove()
{
    const QUuid id = m_layerId;
    m_panel->model()->editProject([id](WallpaperProject& p) { p.deleteLayer(id); });
}

void LayerRowView::showEffects()
{
    m_effects = EffectsEditorSheet::present(m_panel->model(), m_layerId, window());
}

QMenu* LayerRowView::contextMenu()
{
    // The menu deletes itself once closed; each action uses this row as its context object, so Qt
    // drops the connection if the row goes away first.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto* model = m_panel->model().get();
    const QUuid id = m_layerId;
    menu->addAction(QStringLiteral("Rename"), this, [model, id] { model->requestLayerRename(id); });
    menu->addAction(QStringLiteral("Duplicate"), this, &LayerRowView::duplicate);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Edit Effects..."), this, &LayerRowView::showEffects);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), this, &LayerRowView::remove);
    return menu;
}

void LayerRowView::setExpanded(bool expanded)
{
    // Only the selected row can expand; a request on any other row is treated as collapsing.
    expanded = expanded && isSelected();
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // Controls are built once on first expansion and afterwards only shown or hidden.
    if (expanded && !m_controls)
        buildExpandedControls();
    if (m_controls)
        m_controls->setVisible(expanded);
    // Fills the controls with the layer's current values now that they may be visible.
    refresh();
}

void LayerRowView::buildExpandedControls()
{
    m_controls = new QWidget(this);
    auto* column = new QVBoxLayout(m_controls);
    column->setContentsMargins(12, 12, 12, 8);
    column->setSpacing(8);
    auto caption = [this](const QString& text) {
        QLabel* l = AppTheme::label(text, AppTheme::font(10), AppTheme::white(0.5), m_controls);
        l->setMinimumWidth(50);
        return l;
    };

    auto* blendRow = new QHBoxLayout();
    blendRow->addWidget(caption(QStringLiteral("Blend")));
    m_blend = new QComboBox(m_controls);
    for (BlendMode mode : BlendModes::allCases())
        m_blend->addItem(rawValue(mode), int(mode));
    blendRow->addWidget(m_blend, 1);
    column->addLayout(blendRow);

    auto* opacityRow = new QHBoxLayout();
    opacityRow->addWidget(caption(QStringLiteral("Opacity")));
    m_opacity = new QSlider(Qt::Horizontal, m_controls);
    m_opacity->setRange(0, sliderSteps);
    opacityRow->addWidget(m_opacity, 1);
    m_opacityLabel = AppTheme::label(QString(), AppTheme::font(11, QFont::Normal, true), AppTheme::white(0.6), m_controls,
                                     Qt::AlignRight | Qt::AlignVCenter);
    m_opacityLabel->setFixedWidth(40);
    opacityRow->addWidget(m_opacityLabel);
    column->addLayout(opacityRow);

    m_effectsButton = new QPushButton(SymbolIcon::icon(QStringLiteral("sparkles"), AppTheme::white(0.7)), QString(), m_controls);
    m_effectsButton->setFlat(true);
    m_effectsButton->setStyleSheet(QStringLiteral("QPushButton { color: rgba(255,255,255,0.7); font-size: 12px; font-weight: 500;"
                                                  " background: rgba(255,255,255,0.1); border-radius: 6px; padding: 6px 12px; }"));
    column->addWidget(m_effectsButton, 0, Qt::AlignLeft);
    layout()->addWidget(m_controls);

    // activated is emitted only for user choices, not for the setCurrentIndex in refresh; each
    // item's data holds the BlendMode as an int.
    connect(m_blend, &QComboBox::activated, this, [this](int index) {
        EditorLayer layer = m_panel->binding(m_layerId);
        layer.properties().blendMode = BlendMode(m_blend->itemData(index).toInt());
        m_panel->setBinding(m_layerId, layer);
    });
    connect(m_opacity, &QSlider::valueChanged, this, [this](int value) {
        if (m_opacity->signalsBlocked())
            return;
        EditorLayer layer = m_panel->binding(m_layerId);
        LayerTransform t = layer.transform();
        // For example, slider value 640 writes opacity 0.64.
        t.opacity = double(value) / sliderSteps;
        layer.setTransform(t);
        m_panel->setBinding(m_layerId, layer);
    });
    connect(m_effectsButton, &QPushButton::clicked, this, &LayerRowView::showEffects);
}

void LayerRowView::refresh()
{
    const bool selected = isSelected();
    // A row collapses when it loses the selection.
    if (m_wasSelected && !selected && m_expanded) {
        m_expanded = false;
        if (m_controls)
            m_controls->hide();
    }
    m_wasSelected = selected;
    if (m_controls && m_expanded) {
        const EditorLayer layer = m_panel->binding(m_layerId);
        // Blocking both controls keeps the values set below from being written back to the layer
        // as edits.
        const QSignalBlocker b1(m_blend), b2(m_opacity);
        m_blend->setCurrentIndex(m_blend->findData(int(layer.properties().blendMode)));
        const double opacity = layer.transform().opacity;
        // Out-of-range opacity is clamped and a non-finite one shows as 0; for example 1.7 gives
        // 1000 and 0.3 gives 300.
        m_opacity->setValue(std::isfinite(opacity) ? int(std::clamp(opacity, 0.0, 1.0) * sliderSteps) : 0);
        m_opacityLabel->setText(opacityText());
        m_effectsButton->setText(effectsButtonText());
        // Leaves 48 pixels beyond the text width for the icon and padding, so the label is not
        // clipped as the count grows.
        m_effectsButton->setMinimumWidth(m_effectsButton->fontMetrics().horizontalAdvance(m_effectsButton->text()) + 48);
    }
    update();
}

void LayerRowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const EditorLayer layer = m_panel->binding(m_layerId);
    const LayerProperties& props = layer.properties();
    const bool selected = isSelected();
    const QRectF whole = rect();
    // The drop highlight covers the whole row, expanded part included, when this row's index is
    // the panel's current drop target.
    if (m_panel->dropTargetIndex && *m_panel->dropTargetIndex == targetIndex()) {
        QColor accent = AppTheme::accent();
        accent.setAlphaF(0.2);
        p.fillRect(whole, accent);
    }
    const QRectF main(0, 0, width(), mainHeight);
    p.setPen(Qt::NoPen);
    // Fill alpha is 0.15 when selected, otherwise 0.08 when hovered, else 0.05.
    p.setBrush(AppTheme::white(selected ? 0.15 : m_hovered ? 0.08 : 0.05));
    p.drawRoundedRect(main, 8, 8);

    // The chevron only appears on the selected row, which matches the release handler accepting
    // chevron clicks only there.
    if (selected)
        SymbolIcon::paint(p, m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                          QRectF(chevronRect()).adjusted(3, 14, -3, -14), AppTheme::white(0.5));
    SymbolIcon::paint(p, eyeSymbol(), QRectF(eyeRect().center() - QPointF(6, 6), QSizeF(12, 12)),
                      AppTheme::white(props.isVisible ? 0.7 : 0.3));
    SymbolIcon::paint(p, layer.iconName(), QRectF(66, (mainHeight - 14) / 2.0, 14, 14), AppTheme::white(0.5));

    // Badges from the right edge inwards.
    double right = width() - 12;
    const QStringList marks = badges();
    QFont badgeFont = AppTheme::font(10);
    for (qsizetype i = marks.size() - 1; i >= 0; --i) {
        const bool fx = marks.at(i) == QLatin1String("fx");
        QFont f = badgeFont;
        f.setBold(fx);
        const QFontMetricsF fm(f);
        const QRectF box(right - fm.horizontalAdvance(marks.at(i)) - 12, (mainHeight - fm.height() - 6) / 2,
                         fm.horizontalAdvance(marks.at(i)) + 12, fm.height() + 6);
        QColor orange(0xFF, 0x9F, 0x0A);
        QColor ground = orange;
        ground.setAlphaF(0.15);
        p.setPen(Qt::NoPen);
        p.setBrush(fx ? ground : AppTheme::white(0.1));
        p.drawRoundedRect(box, 4, 4);
        p.setFont(f);
        p.setPen(fx ? orange : AppTheme::white(0.6));
        p.drawText(box, Qt::AlignCenter, marks.at(i));
        right = box.left() - 6;
    }
    p.setFont(AppTheme::font(13, QFont::Medium));
    p.setPen(props.isVisible ? QColor(Qt::white) : AppTheme::white(0.4));
    // The name spans from x 90 up to the badges and is elided to fit; a width below zero is
    // clamped to zero.
    const QRectF nameBox(90, 0, std::max(0.0, right - 90), mainHeight);
    p.drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(p.font()).elidedText(props.name, Qt::ElideRight, nameBox.width()));
}

void LayerRowView::mousePressEvent(QMouseEvent* event)
{
    // Presses below the main strip, for example on the expanded controls, and any non-left button
    // go to the base class and do not start a click or drag.
    if (event->button() != Qt::LeftButton || event->position().y() > mainHeight) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressPos = event->position().toPoint();
    m_pressed = true;
}

void LayerRowView::mouseMoveEvent(QMouseEvent* event)
{
    // Once the pointer moves the platform drag distance from the press, the gesture becomes a
    // drag; clearing m_pressed stops the later release from also acting as a click.
    if (m_pressed && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressed = false;
        startDrag();
    }
}

void LayerRowView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    const QPoint at = event->position().toPoint();
    // The chevron is tested first, and only on the selected row; on any other row a click there
    // selects it.
    if (isSelected() && chevronRect().contains(at))
        setExpanded(!m_expanded);
    else if (eyeRect().contains(at))
        toggleVisibility();
    else
        select();
}

void LayerRowView::startDrag()
{
    // The panel's dragged id is set before exec so that drop delegates on other rows can validate
    // the move while the drag runs.
    m_panel->draggedLayerId = m_layerId;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData();
    // The payload is the id in upper case without braces; dragEnterEvent only checks that text is
    // present.
    data->setText(m_layerId.toString(QUuid::WithoutBraces).toUpper());
    drag->setMimeData(data);
    // The drag image is just the main strip, not the expanded controls.
    drag->setPixmap(grab(QRect(0, 0, width(), mainHeight)));
    // exec blocks until the drag finishes, is cancelled or is refused, so the cleanup below runs
    // afterwards in every case.
    drag->exec(Qt::MoveAction);
    // However the drag ended, no later drop may act on it.
    m_panel->draggedLayerId.reset();
    m_panel->setDropTargetIndex(std::nullopt);
}

void LayerRowView::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void LayerRowView::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void LayerRowView::contextMenuEvent(QContextMenuEvent* event) { contextMenu()->popup(event->globalPos()); }

void LayerRowView::dragEnterEvent(QDragEnterEvent* event)
{
    // The delegate is created with this row's current index, so a move performed by an earlier
    // drop is taken into account.
    LayerDropDelegate delegate(targetIndex(), m_panel);
    if (!event->mimeData()->hasText() || !delegate.validateDrop()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // Marks this row as the drop target, which the paint highlight reads.
    delegate.dropEntered();
}

void LayerRowView::dragMoveEvent(QDragMoveEvent* event)
{
    // Validation is repeated on every move, so the cursor shows refusal wherever the delegate
    // rejects the drop.
    if (!LayerDropDelegate(targetIndex(), m_panel).validateDrop()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void LayerRowView::dragLeaveEvent(QDragLeaveEvent*) { LayerDropDelegate(targetIndex(), m_panel).dropExited(); }

void LayerRowView::dropEvent(QDropEvent* event)
{
    LayerDropDelegate delegate(targetIndex(), m_panel);
    // The drop is accepted as a move only when the delegate reports that it performed it.
    if (delegate.performDrop()) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}
