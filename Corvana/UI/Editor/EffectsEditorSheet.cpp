/*
 * A modal sheet edits one layer's effect list and the parameters of the selected effect. The left
 * list mirrors the layer's effects: a check box for enabled, dragging to reorder, the delete keys
 * or trash to remove, and a menu to add. Each list change copies the effects, edits the copy and
 * writes it back whole through writeEffects. The right side holds an EffectParametersView for the
 * selected effect, whose ParameterSliders write single parameters through the view-model. Changes
 * from elsewhere go through scheduleRefresh, while m_syncing marks the sheet's own writes and
 * rebuilds so their signals are not taken as user edits.
 */
#include "UI/Editor/EffectsEditorSheet.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Editor/EditorFormat.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The slider's integer resolution: a range is split into 1000 equal steps, so a 0…2 range moves in
// steps of 0.002.
constexpr int sliderSteps = 1000;
// Text colour for disabled effects in the list.
const QColor secondary(255, 255, 255, 140);

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.12);"));
    return line;
}

// Deletes the list's selected rows on the delete keys.
class DeleteKeyFilter : public QObject {
public:
    DeleteKeyFilter(QObject* parent, std::function<void()> onDelete) : QObject(parent), m_onDelete(std::move(onDelete)) {}
    // Both Delete and Backspace presses run the callback and are swallowed; every other event
    // passes on to the watched object.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
                m_onDelete();
                return true;
            }
        }
        return false;
    }

private:
    std::function<void()> m_onDelete;
};
}

// ---------------------------------------------------------------- ParameterSlider

ParameterSlider::ParameterSlider(const QString& label, double value, ClosedRange range, std::function<void(double)> onChange,
                                 QWidget* parent)
    : QWidget(parent), m_range(range), m_onChange(std::move(onChange))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout();
    m_label = new QLabel(label, this);
    QFont f = m_label->font();
    f.setPixelSize(12);
    m_label->setFont(f);
    m_value = new QLabel(this);
    // The value text uses the system fixed-width font, so all digits take the same width.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_value->setFont(mono);
    m_value->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.55);"));
    row->addWidget(m_label);
    row->addStretch(1);
    row->addWidget(m_value);
    column->addLayout(row);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setRange(0, sliderSteps);
    column->addWidget(m_slider);
    setValue(value);
    // setValue blocks the slider's signals while it positions the handle, so only the user's moves
    // reach here to update the text and call onChange with the mapped value.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        if (m_slider->signalsBlocked())
            return;
        const double v = valueAt(position);
        m_value->setText(EditorFormat::twoDecimals(v));
        if (m_onChange)
            m_onChange(v);
    });
}

double ParameterSlider::valueAt(int position) const
{
    // Linear map from position to value: with lower 0.5 and upper 1.5, position 250 gives 0.5 +
    // 1.0 × 250 / 1000 = 0.75.
    return m_range.lower + (m_range.upper - m_range.lower) * double(position) / sliderSteps;
}

void ParameterSlider::setValue(double value)
{
    const QSignalBlocker block(m_slider);
    const double span = m_range.upper - m_range.lower;
    // The value's fraction of the range, clamped to 0…1; an empty or inverted range or a
    // non-finite value puts the handle at the start. The label still shows the value as given,
    // even when it lies outside the range.
    const double t = span > 0 && std::isfinite(value) ? std::clamp((value - m_range.lower) / span, 0.0, 1.0) : 0.0;
    m_slider->setValue(int(std::lround(t * sliderSteps)));
    m_value->setText(EditorFormat::twoDecimals(value));
}

QString ParameterSlider::valueText() const { return m_value->text(); }
QString ParameterSlider::labelText() const { return m_label->text(); }

// ---------------------------------------------------------------- EffectParametersView

QString EffectParametersView::label(const QString& name)
{
    // Capitalises each space-separated word, so "edge glow" becomes "Edge Glow" and "BLUR" becomes
    // "Blur"; empty pieces from double spaces are kept, so the spacing survives the join.
    QStringList words = name.split(QLatin1Char(' '));
    for (QString& w : words)
        if (!w.isEmpty())
            w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

EffectParametersView::EffectParametersView(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QUuid effectId,
                                           QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_layerId(layerId), m_effectId(effectId)
{
    setObjectName(QStringLiteral("EffectParametersView"));
    const EditorLayer* layer = m_model->layer(layerId);
    // When the layer or the effect is missing, a default-constructed LayerEffect supplies the
    // title and the sliders.
    LayerEffect effect;
    if (layer)
        for (const LayerEffect& e : layer->properties().effects)
            if (e.id == effectId) {
                effect = e;
                break;
            }
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    auto* title = new QLabel(rawValue(effect.type), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    column->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* sliders = new QVBoxLayout(content);
    sliders->setSpacing(16);
    const QMap<QString, double> defaults = defaultParameters(effect.type);
    const QMap<QString, ClosedRange> ranges = parameterRanges(effect.type);
    // QMap iterates in ascending name order.
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
        // Only parameters with both a default and a range get a slider, and a value stored on the
        // effect wins over the default.
        if (!ranges.contains(it.key()))
            continue;
        const QString name = it.key();
        const double value = effect.parameters.value(name, it.value());
        auto* slider = new ParameterSlider(label(name), value, ranges.value(name), [this, name](double v) {
            // Each slider writes only its own parameter key, so the effect's other parameters and
            // the other effects stay as they are.
            write([&](LayerEffect& e) { e.parameters.insert(name, v); });
        }, content);
        // The object name carries the parameter key; refresh reads it back to find each slider's
        // value.
        slider->setObjectName(name);
        m_sliders.append(slider);
        sliders->addWidget(slider);
    }
    sliders->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto* reset = new QPushButton(QStringLiteral("Reset to Defaults"), this);
    reset->setObjectName(QStringLiteral("resetToDefaults"));
    column->addWidget(reset, 0, Qt::AlignLeft);
    connect(reset, &QPushButton::clicked, this, &EffectParametersView::resetToDefaults);
}

// Finds the effect with m_effectId inside the layer through the view-model's editLayer and applies
// the edit to the first match; if no effect has the id, nothing is changed.
void EffectParametersView::write(const std::function<void(LayerEffect&)>& edit)
{
    m_model->editLayer(m_layerId, [&](EditorLayer& layer) {
        for (LayerEffect& e : layer.properties().effects)
            if (e.id == m_effectId) {
                edit(e);
                return;
            }
    });
}

void EffectParametersView::resetToDefaults()
{
    // Replaces the whole parameter map with the type's defaults, which also drops keys that have
    // no slider, then moves the sliders to match.
    write([](LayerEffect& e) { e.parameters = defaultParameters(e.type); });
    refresh();
}

void EffectParametersView::refresh()
{
    const EditorLayer* layer = m_model->layer(m_layerId);
    if (!layer)
        return;
    // Sliders the user is dragging are skipped, so a model change during the drag does not move
    // the handle away; a key missing from the effect shows the type's default.
    for (const LayerEffect& e : layer->properties().effects)
        if (e.id == m_effectId)
            for (ParameterSlider* s : std::as_const(m_sliders))
                if (!s->slider()->isSliderDown())
                    s->setValue(e.parameters.value(s->objectName(), defaultParameters(e.type).value(s->objectName())));
}

// ---------------------------------------------------------------- EffectsEditorSheet

EffectsEditorSheet::EffectsEditorSheet(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)), m_layerId(layerId)
{
    setObjectName(QStringLiteral("EffectsEditorSheet"));
    // Window-modal: it blocks input to its parent window hierarchy but not to other windows.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(500, 400);
    resize(560, 440);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* titleBar = new QHBoxLayout();
    titleBar->setContentsMargins(12, 12, 12, 12);
    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText); // the layer's name comes from a file name
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setDefault(true);
    titleBar->addWidget(m_title);
    titleBar->addStretch(1);
    titleBar->addWidget(done);
    column->addLayout(titleBar);
    column->addWidget(divider(this));

    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split);
    left->setMinimumWidth(200);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    m_list = new QListWidget(left);
    m_list->setObjectName(QStringLiteral("effectList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // InternalMove lets rows be dragged within the list, and the model's rowsMoved signal then
    // drives listReordered.
    m_list->setDragDropMode(QAbstractItemView::InternalMove);
    m_list->setDefaultDropAction(Qt::MoveAction);
    leftColumn->addWidget(m_list, 1);
    leftColumn->addWidget(divider(left));
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(8, 8, 8, 8);
    auto* add = new QToolButton(left);
    add->setObjectName(QStringLiteral("addEffect"));
    add->setText(QStringLiteral("Add Effect"));
    add->setIcon(SymbolIcon::icon(QStringLiteral("plus")));
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setPopupMode(QToolButton::InstantPopup);
    add->setAutoRaise(true);
    auto* menu = new QMenu(add);
    for (LayerEffect::EffectType type : EffectTypes::allCases())
        menu->addAction(rawValue(type), this, [this, type] { addEffect(type); });
    add->setMenu(menu);
    m_trash = new QToolButton(left);
    m_trash->setObjectName(QStringLiteral("removeEffect"));
    m_trash->setIcon(SymbolIcon::icon(QStringLiteral("trash")));
    m_trash->setAutoRaise(true);
    bottom->addWidget(add);
    bottom->addStretch(1);
    bottom->addWidget(m_trash);
    leftColumn->addLayout(bottom);

    m_right = new QWidget(split);
    m_right->setMinimumWidth(250);
    auto* rightColumn = new QVBoxLayout(m_right);
    m_placeholder = new QLabel(QStringLiteral("Select an effect to edit parameters"), m_right);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.55);"));
    rightColumn->addWidget(m_placeholder);
    split->addWidget(left);
    split->addWidget(m_right);
    column->addWidget(split, 1);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_trash, &QToolButton::clicked, this, &EffectsEditorSheet::removeSelectedEffect);
    connect(m_list, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Rebuilds set m_syncing, so the current-item changes that clear and setCurrentItem cause
        // are not taken as a new selection; a null item arrives when the list is emptied.
        if (m_syncing || !item)
            return;
        setSelectedEffectId(QUuid(item->data(Qt::UserRole).toString()));
    });
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // itemChanged fires for check-box toggles, but rebuildList's setCheckState fires it too
        // and is screened out by m_syncing. The refresh is deferred so the item that sent the
        // signal is not deleted inside it.
        if (m_syncing)
            return;
        const QUuid id(item->data(Qt::UserRole).toString());
        QList<LayerEffect> list = effects();
        for (LayerEffect& e : list)
            if (e.id == id)
                e.isEnabled = item->checkState() == Qt::Checked;
        writeEffects(list);
        scheduleRefresh();
    });
    connect(m_list->model(), &QAbstractItemModel::rowsMoved, this, &EffectsEditorSheet::listReordered);
    m_list->installEventFilter(new DeleteKeyFilter(this, [this] {
        // The list's delete command: the selected rows go; the sheet's selection stays as it is.
        QSet<QUuid> gone;
        for (QListWidgetItem* item : m_list->selectedItems())
            gone.insert(QUuid(item->data(Qt::UserRole).toString()));
        QList<LayerEffect> list = effects();
        // Effects whose id is in the set are removed, at most one under single selection; if the
        // removed one was m_selected, the deferred refresh finds it gone and rebuildParameters
        // shows the placeholder.
        list.removeIf([&](const LayerEffect& e) { return gone.contains(e.id); });
        writeEffects(list);
        scheduleRefresh();
    }));
    // Changes from anywhere (the parameter sliders included) are shown once the current event is
    // over, so no widget is deleted inside its own signal.
    connect(m_model.get(), &WallpaperEditorViewModel::projectChanged, this, [this] {
        // Writes made through writeEffects set m_syncing and are ignored here; slider edits do not
        // set it, so they reach the deferred refresh, which updates the sliders in place.
        if (!m_syncing)
            scheduleRefresh();
    });
    rebuildList();
    rebuildParameters();
}

EffectsEditorSheet* EffectsEditorSheet::present(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId,
                                                QWidget* window)
{
    // Any sheet already open directly on the same window is closed first, so each window shows at
    // most one; closing deletes it through WA_DeleteOnClose.
    if (window)
        for (EffectsEditorSheet* other : window->findChildren<EffectsEditorSheet*>(Qt::FindDirectChildrenOnly))
            other->close();
    auto* sheet = new EffectsEditorSheet(std::move(model), layerId, window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the sheet window-modal and returns at once, without running a nested event loop
    // as exec() would.
    sheet->open();
    return sheet;
}

QList<LayerEffect> EffectsEditorSheet::effects() const
{
    const EditorLayer* layer = m_model->layer(m_layerId);
    // Empty when the layer no longer exists.
    return layer ? layer->properties().effects : QList<LayerEffect>();
}

void EffectsEditorSheet::writeEffects(const QList<LayerEffect>& list)
{
    // m_syncing is set around the write, so signals raised during it are not taken as new edits by
    // the sheet's handlers.
    m_syncing = true;
    m_model->editLayer(m_layerId, [&](EditorLayer& layer) { layer.properties().effects = list; });
    m_syncing = false;
}

void EffectsEditorSheet::addEffect(LayerEffect::EffectType type)
{
    const LayerEffect effect = LayerEffect::make(type);
    QList<LayerEffect> list = effects();
    list.append(effect);
    writeEffects(list);
    // The new effect is selected before the rebuilds, so the list highlights it and its parameters
    // open.
    m_selected = effect.id;
    rebuildList();
    rebuildParameters();
}

void EffectsEditorSheet::removeSelectedEffect()
{
    if (!m_selected)
        return;
    QList<LayerEffect> list = effects();
    list.removeIf([&](const LayerEffect& e) { return e.id == *m_selected; });
    writeEffects(list);
    m_selected.reset();
    rebuildList();
    rebuildParameters();
}

void EffectsEditorSheet::setSelectedEffectId(const std::optional<QUuid>& id)
{
    // Selecting the effect that is already selected does nothing, so repeated current-item signals
    // do not rebuild the parameter view.
    if (id == m_selected)
        return;
    m_selected = id;
    rebuildList();
    rebuildParameters();
}

void EffectsEditorSheet::listReordered()
{
    if (m_syncing)
        return;
    // Rebuilds the effects in the rows' new order by id, and writes them only if every effect was
    // matched: with three effects and a row whose id is unknown, two match and nothing is written.
    QList<LayerEffect> current = effects();
    QList<LayerEffect> reordered;
    for (int i = 0; i < m_list->count(); ++i) {
        const QUuid id(m_list->item(i)->data(Qt::UserRole).toString());
        for (const LayerEffect& e : std::as_const(current))
            if (e.id == id) {
                reordered.append(e);
                break;
            }
    }
    if (reordered.size() == current.size())
        writeEffects(reordered);
}

void EffectsEditorSheet::rebuildList()
{
    const EditorLayer* layer = m_model->layer(m_layerId);
    // The name is shown as plain text and is also used as the window title.
    m_title->setText(QStringLiteral("Effects - ") + (layer ? layer->properties().name : QString()));
    setWindowTitle(m_title->text());
    m_syncing = true;
    m_list->clear();
    for (const LayerEffect& e : effects()) {
        auto* item = new QListWidgetItem(rawValue(e.type), m_list);
        // Rows are recreated from the model each time; the effect id is stored as text in UserRole
        // and read back by every handler.
        item->setData(Qt::UserRole, e.id.toString());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setCheckState(e.isEnabled ? Qt::Checked : Qt::Unchecked);
        // Disabled effects are drawn in the dimmer secondary colour.
        item->setForeground(e.isEnabled ? QColor(Qt::white) : secondary);
        if (m_selected && e.id == *m_selected)
            m_list->setCurrentItem(item);
    }
    m_syncing = false;
    // The trash button shows only while an effect is selected.
    m_trash->setVisible(m_selected.has_value());
}

void EffectsEditorSheet::scheduleRefresh()
{
    // Coalesces calls: any number of them before the timer fires produce a single refresh.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshPending = false;
        rebuildList();
        const QList<LayerEffect> list = effects();
        // If the selected effect still exists and the open parameter view is for it, the sliders
        // are updated in place, keeping any being dragged; otherwise the view is rebuilt or
        // replaced by the placeholder.
        const bool exists = m_selected
            && std::any_of(list.cbegin(), list.cend(), [&](const LayerEffect& e) { return e.id == *m_selected; });
        if (m_parameters && exists && m_parameters->effectId() == *m_selected)
            m_parameters->refresh();
        else
            rebuildParameters();
    });
}

void EffectsEditorSheet::rebuildParameters()
{
    // deleteLater leaves the old view's deletion to the event loop, so a view whose signal led
    // here is not destroyed under its own call.
    if (m_parameters)
        m_parameters->deleteLater();
    m_parameters = nullptr;
    bool found = false;
    // A view is built only when the selected id is among the layer's effects; otherwise the
    // placeholder is shown.
    if (m_selected)
        for (const LayerEffect& e : effects())
            found = found || e.id == *m_selected;
    if (found) {
        m_parameters = new EffectParametersView(m_model, m_layerId, *m_selected, m_right);
        m_right->layout()->addWidget(m_parameters);
    }
    m_placeholder->setVisible(!found);
}

EffectParametersView* EffectsEditorSheet::parametersView() const { return m_parameters; }

// Empty while the placeholder is hidden, which includes any time the sheet itself is not shown,
// since isVisible also needs its ancestors to be visible.
QString EffectsEditorSheet::placeholderText() const { return m_placeholder->isVisible() ? m_placeholder->text() : QString(); }
