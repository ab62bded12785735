/*
 * Builds the inspector for the layer selected at construction. It holds a header, name, blend and
 * opacity controls, position and scale fields, a rotation slider, an effects summary with an Edit
 * button, a perfect-loop box for video layers and a ParticleInspector for particle layers. Every
 * user edit goes through editLayer to the model with the stored layer id. projectChanged runs
 * refresh, which reads the layer again and fills the widgets with their signals blocked, so
 * filling never writes back. LocaleNumberField and ParticleInspector follow the same pattern: they
 * read the current value, change one field and write it back.
 */
#include "UI/Editor/LayerInspectorView.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/EditorFormat.h"
#include "UI/Editor/EffectsEditorSheet.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {

// Positions on a unit-range slider: opacity 0.35 sits at position 350.
constexpr int sliderSteps = 1000;

QLabel* caption(const QString& text, QWidget* parent, int width = 60)
{
    // A width above zero is a minimum: with width 60 and a text 70 pixels wide, the label is 78
    // wide.
    QLabel* label = AppTheme::label(text, AppTheme::font(11), AppTheme::white(0.55), parent);
    if (width > 0) // never narrower than its text with a gap before what follows
        label->setFixedWidth(std::max(width, label->fontMetrics().horizontalAdvance(text) + 8));
    return label;
}

QLabel* valueLabel(QWidget* parent, int width)
{
    QLabel* label = AppTheme::label(QString(), AppTheme::font(11, QFont::Normal, true), AppTheme::white(0.7), parent,
                                    Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(width);
    return label;
}

QLabel* groupTitle(const QString& text, QWidget* parent)
{
    return AppTheme::label(text, AppTheme::font(12, QFont::Medium), Qt::white, parent);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.12);"));
    return line;
}

int sliderPosition(double value, double low, double high, int steps)
{
    // A value that is not finite, or an empty or reversed range, gives position 0. Other values
    // are clamped into the range.
    if (!std::isfinite(value) || !(high > low))
        return 0;
    // For example, rotation 45 on -180..180 with 3600 steps gives 225/360 = 0.625, then 0.625 ×
    // 3600 = 2250.
    return int(std::lround(std::clamp((value - low) / (high - low), 0.0, 1.0) * steps));
}

double sliderValue(int position, double low, double high, int steps) { return low + (high - low) * double(position) / steps; }

}

// ---------------------------------------------------------------- LocaleNumberField

LocaleNumberField::LocaleNumberField(std::function<void(double)> onCommit, QWidget* parent)
    : QWidget(parent), m_onCommit(std::move(onCommit))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_edit = new QLineEdit(this);
    m_edit->setFixedWidth(60);
    layout->addWidget(m_edit);
    // editingFinished fires when Return is pressed or the field loses focus, so typing alone never
    // commits.
    connect(m_edit, &QLineEdit::editingFinished, this, &LocaleNumberField::commit);
}

std::optional<double> LocaleNumberField::parse(const QString& text, const QLocale& locale)
{
    QLocale strict = locale;
    // With RejectGroupSeparator, text such as "1,234" in a locale that groups with commas fails to
    // parse instead of reading as 1234.
    strict.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double value = strict.toDouble(text.trimmed(), &ok);
    // Text that is empty or unparsable gives nullopt, and so does a non-finite number.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString LocaleNumberField::format(double value, const QLocale& locale)
{
    // The locale's decimal format with at most three decimals, as a person reads a position or a
    // scale (763.419, not 763.4194831013917), without group separators so that it reads back.
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    QString text = plain.toString(value, 'f', 3);
    const QString point = plain.decimalPoint();
    // Zeros are stripped only after a decimal point, so the integer part of "100" is never cut
    // down to "1". For example, 2.5 becomes "2.500" and then "2.5", and 3 becomes "3.000" and then
    // "3".
    if (text.contains(point)) {
        while (text.endsWith(plain.zeroDigit()))
            text.chop(1);
        if (text.endsWith(point))
            text.chop(point.size());
    }
    // A small negative such as -0.0001 rounds to "-0.000" and is stripped to "-0", which is shown
    // as "0".
    if (text == QStringLiteral("-") + plain.zeroDigit())
        text = plain.zeroDigit();
    return text;
}

void LocaleNumberField::setValue(double value)
{
    // m_value is updated even while the field has focus, so a failed commit restores the latest
    // stored value, not an older one.
    m_value = value;
    // While the user is typing, refresh does not overwrite the text.
    if (!m_edit->hasFocus())
        m_edit->setText(format(value, QLocale()));
}

void LocaleNumberField::commit()
{
    const auto value = parse(m_edit->text(), QLocale());
    // Invalid text is replaced by the last good value, and the callback is not called.
    if (!value) {
        m_edit->setText(format(m_value, QLocale()));
        return;
    }
    m_value = *value;
    if (m_onCommit)
        m_onCommit(*value);
}

// ---------------------------------------------------------------- ParticleInspector

ParticleInspector::ParticleInspector(std::function<ParticleConfig()> read, std::function<void(const ParticleConfig&)> write,
                                     QWidget* parent)
    : QWidget(parent), m_read(std::move(read)), m_write(std::move(write))
{
    // m_read is called again on every edit, so each control changes only its own field and keeps
    // the other fields as stored.
    setObjectName(QStringLiteral("ParticleInspector"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* kindRow = new QHBoxLayout();
    kindRow->addWidget(caption(QStringLiteral("Kind"), this, 70));
    m_kind = new QComboBox(this);
    m_kind->addItem(QStringLiteral("Rain"), int(EffectKind::rain));
    m_kind->addItem(QStringLiteral("Snow"), int(EffectKind::snow));
    kindRow->addWidget(m_kind, 1);
    column->addLayout(kindRow);
    // activated fires only on a user choice, not on setCurrentIndex, so refresh cannot trigger a
    // write through it.
    connect(m_kind, &QComboBox::activated, this, [this](int index) {
        ParticleConfig c = m_read();
        c.kind = EffectKind(m_kind->itemData(index).toInt());
        m_write(c);
    });

    // The member pointer lets one loop body serve every row: each row's lambda writes only its own
    // field.
    struct Spec {
        const char* label;
        double low, high;
        double ParticleConfig::*field;
    };
    // A position maps linearly into its range: Size at position 500 is 0.25 + 2.75 × 0.5 = 1.625.
    const Spec specs[] = {{"Intensity", 0, 1, &ParticleConfig::intensity},
                          {"Wind X", -1, 1, &ParticleConfig::windX},
                          {"Gravity", 0, 3, &ParticleConfig::gravity},
                          {"Size", 0.25, 3, &ParticleConfig::sizeScale}};
    for (const Spec& spec : specs) {
        auto* row = new QHBoxLayout();
        row->addWidget(caption(QLatin1String(spec.label), this, 70));
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QLatin1String(spec.label));
        slider->setRange(0, sliderSteps);
        QLabel* value = valueLabel(this, 38);
        row->addWidget(slider, 1);
        row->addWidget(value);
        column->addLayout(row);
        // The row is captured by value, so the lambda does not depend on where m_rows later stores
        // it.
        const Row r{QLatin1String(spec.label), slider, value, spec.low, spec.high, spec.field};
        m_rows.append(r);
        connect(slider, &QSlider::valueChanged, this, [this, r](int position) {
            if (r.slider->signalsBlocked())
                return;
            ParticleConfig c = m_read();
            c.*(r.field) = sliderValue(position, r.low, r.high, sliderSteps);
            // The label is updated from the new value at once, without waiting for refresh.
            r.value->setText(EditorFormat::twoDecimals(c.*(r.field)));
            m_write(c);
        });
    }
    m_cursor = new QCheckBox(QStringLiteral("Cursor Interactive"), this);
    m_cursor->setFont(AppTheme::font(11));
    column->addWidget(m_cursor);
    // toggled also fires on setChecked, so refresh blocks m_cursor while it sets the box.
    connect(m_cursor, &QCheckBox::toggled, this, [this](bool on) {
        ParticleConfig c = m_read();
        c.cursorInteractive = on;
        m_write(c);
    });
    refresh();
}

void ParticleInspector::refresh()
{
    const ParticleConfig c = m_read();
    // These blockers cover the combo box and the check box for the whole function. Each slider
    // gets its own blocker inside the loop.
    const QSignalBlocker b1(m_kind), b2(m_cursor);
    // If the stored kind has no item, findData gives -1 and the box shows no selection.
    m_kind->setCurrentIndex(m_kind->findData(int(c.kind)));
    m_cursor->setChecked(c.cursorInteractive);
    for (const Row& r : std::as_const(m_rows)) {
        const QSignalBlocker block(r.slider);
        // A slider the user is dragging keeps its place, but its label still shows the stored
        // value.
        if (!r.slider->isSliderDown())
            r.slider->setValue(sliderPosition(c.*(r.field), r.low, r.high, sliderSteps));
        r.value->setText(EditorFormat::twoDecimals(c.*(r.field)));
    }
}

// Looks up a row by its spec label, such as "Wind X". It returns nullptr if no row has that label.
QSlider* ParticleInspector::slider(const QString& label) const
{
    for (const Row& r : m_rows)
        if (r.label == label)
            return r.slider;
    return nullptr;
}

QString ParticleInspector::valueText(const QString& label) const
{
    for (const Row& r : m_rows)
        if (r.label == label)
            return r.value->text();
    return {};
}

// ---------------------------------------------------------------- LayerInspectorView

LayerInspectorView::LayerInspectorView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("LayerInspectorView"));
    const EditorLayer* layer = m_model->selectedLayer();
    // With no selected layer the view stays empty. m_name then stays null, so refresh returns at
    // once.
    if (!layer)
        return;
    m_layerId = layer->id();
    const EditorLayer::Kind kind = layer->kind();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* headerRow = new QHBoxLayout();
    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolIcon::pixmap(layer->iconName(), 16, AppTheme::accent(), devicePixelRatioF()));
    m_header = AppTheme::label(QString(), AppTheme::font(13, QFont::DemiBold), Qt::white, this);
    headerRow->addWidget(icon);
    headerRow->addWidget(m_header, 1);
    column->addLayout(headerRow);
    column->addWidget(divider(this));

    // Basic group.
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(caption(QStringLiteral("Name"), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("layerNameField"));
    m_name->setPlaceholderText(QStringLiteral("Layer Name"));
    nameRow->addWidget(m_name, 1);
    column->addLayout(nameRow);
    // textEdited fires only on user typing, so refresh calling setText does not write the name
    // back.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        editLayer([&](EditorLayer& l) { l.properties().name = text; });
    });

    auto* blendRow = new QHBoxLayout();
    blendRow->addWidget(caption(QStringLiteral("Blend"), this));
    m_blend = new QComboBox(this);
    // Each item carries the mode as an int, which refresh uses with findData to select the stored
    // mode.
    for (BlendMode mode : BlendModes::allCases())
        m_blend->addItem(rawValue(mode), int(mode));
    blendRow->addWidget(m_blend, 1);
    column->addLayout(blendRow);
    connect(m_blend, &QComboBox::activated, this, [this](int index) {
        const BlendMode mode = BlendMode(m_blend->itemData(index).toInt());
        editLayer([&](EditorLayer& l) { l.properties().blendMode = mode; });
    });

    auto* opacityRow = new QHBoxLayout();
    opacityRow->addWidget(caption(QStringLiteral("Opacity"), this));
    m_opacity = new QSlider(Qt::Horizontal, this);
    m_opacity->setRange(0, sliderSteps);
    m_opacityLabel = valueLabel(this, 35);
    opacityRow->addWidget(m_opacity, 1);
    opacityRow->addWidget(m_opacityLabel);
    column->addLayout(opacityRow);
    connect(m_opacity, &QSlider::valueChanged, this, [this](int position) {
        if (m_opacity->signalsBlocked())
            return;
        editLayer([&](EditorLayer& l) {
            LayerTransform t = l.transform();
            // Position maps to opacity by dividing by 1000: 350 becomes 0.35.
            t.opacity = double(position) / sliderSteps;
            l.setTransform(t);
        });
    });

    // Transform group.
    column->addWidget(divider(this));
    column->addWidget(groupTitle(QStringLiteral("Transform"), this));
    // Adds one LocaleNumberField per axis letter, stored in m_fields under that letter. The
    // captured letter picks the member a commit changes: X, Y and W by name, and any other letter
    // goes to the scale height.
    auto fieldRow = [&](const QString& title, const QString& a, const QString& b) {
        auto* row = new QHBoxLayout();
        row->addWidget(caption(title, this));
        for (const QString& axis : {a, b}) {
            row->addWidget(caption(axis, this, 0));
            auto* field = new LocaleNumberField([this, axis](double v) {
                editLayer([&](EditorLayer& l) {
                    LayerTransform t = l.transform();
                    if (axis == QLatin1String("X"))
                        t.position.setX(v);
                    else if (axis == QLatin1String("Y"))
                        t.position.setY(v);
                    else if (axis == QLatin1String("W"))
                        t.scale.setWidth(v);
                    else
                        t.scale.setHeight(v);
                    l.setTransform(t);
                });
            }, this);
            field->setObjectName(axis);
            m_fields.insert(axis, field);
            row->addWidget(field);
        }
        row->addStretch(1);
        column->addLayout(row);
    };
    fieldRow(QStringLiteral("Position"), QStringLiteral("X"), QStringLiteral("Y"));
    fieldRow(QStringLiteral("Scale"), QStringLiteral("W"), QStringLiteral("H"));
    auto* rotationRow = new QHBoxLayout();
    rotationRow->addWidget(caption(QStringLiteral("Rotation"), this));
    m_rotation = new QSlider(Qt::Horizontal, this);
    // 3600 positions over -180..180 give tenth-of-a-degree steps, with 0 degrees at position 1800.
    m_rotation->setRange(0, 3600);
    m_rotationLabel = valueLabel(this, 35);
    rotationRow->addWidget(m_rotation, 1);
    rotationRow->addWidget(m_rotationLabel);
    column->addLayout(rotationRow);
    connect(m_rotation, &QSlider::valueChanged, this, [this](int position) {
        if (m_rotation->signalsBlocked())
            return;
        editLayer([&](EditorLayer& l) {
            LayerTransform t = l.transform();
            t.rotation = sliderValue(position, -180, 180, 3600);
            l.setTransform(t);
        });
    });

    // Effects group.
    column->addWidget(divider(this));
    auto* effectsHeader = new QHBoxLayout();
    effectsHeader->addWidget(groupTitle(QStringLiteral("Effects"), this));
    effectsHeader->addStretch(1);
    auto* edit = new QPushButton(SymbolIcon::icon(QStringLiteral("slider.horizontal.3")), QStringLiteral("Edit"), this);
    edit->setObjectName(QStringLiteral("editEffects"));
    edit->setFont(AppTheme::font(11));
    effectsHeader->addWidget(edit);
    column->addLayout(effectsHeader);
    m_effectRows = new QVBoxLayout();
    m_effectRows->setSpacing(4);
    column->addLayout(m_effectRows);
    connect(edit, &QPushButton::clicked, this, &LayerInspectorView::showEffectsSheet);

    // m_loopBox is created only for video layers, and refresh tests it before touching the loop
    // widgets.
    if (kind == EditorLayer::Kind::video) {
        column->addWidget(divider(this));
        m_loopBox = new QWidget(this);
        m_loopBox->setObjectName(QStringLiteral("perfectLoopBox"));
        m_loopBox->setAttribute(Qt::WA_StyledBackground);
        m_loopBox->setStyleSheet(QStringLiteral("#perfectLoopBox { background: rgba(255,255,255,0.05); border-radius: 8px; }"));
        auto* box = new QVBoxLayout(m_loopBox);
        box->setContentsMargins(12, 12, 12, 12);
        box->setSpacing(10);
        auto* top = new QHBoxLayout();
        auto* infinity = new QLabel(m_loopBox);
        infinity->setObjectName(QStringLiteral("infinitySymbol"));
        top->addWidget(infinity);
        top->addWidget(AppTheme::label(QStringLiteral("Perfect Loop"), AppTheme::font(13, QFont::DemiBold), Qt::white, m_loopBox));
        top->addStretch(1);
        m_loopSwitch = new QCheckBox(m_loopBox);
        m_loopSwitch->setObjectName(QStringLiteral("perfectLoopSwitch"));
        top->addWidget(m_loopSwitch);
        box->addLayout(top);
        m_loopDetails = new QWidget(m_loopBox);
        auto* details = new QVBoxLayout(m_loopDetails);
        details->setContentsMargins(0, 0, 0, 0);
        details->setSpacing(6);
        auto* durationRow = new QHBoxLayout();
        durationRow->addWidget(AppTheme::label(QStringLiteral("Crossfade Duration"), AppTheme::font(11), AppTheme::white(0.7), m_loopDetails));
        durationRow->addStretch(1);
        m_crossfadeLabel = AppTheme::label(QString(), AppTheme::font(11, QFont::Normal, true), AppTheme::white(0.7), m_loopDetails);
        durationRow->addWidget(m_crossfadeLabel);
        details->addLayout(durationRow);
        m_crossfade = new QSlider(Qt::Horizontal, m_loopDetails);
        m_crossfade->setObjectName(QStringLiteral("crossfadeSlider"));
        m_crossfade->setRange(5, 30); // tenths of a second: 0.5 to 3.0 in steps of 0.1
        m_crossfade->setSingleStep(1);
        m_crossfade->setPageStep(1);
        details->addWidget(m_crossfade);
        auto* note = AppTheme::label(QStringLiteral("Blends the end of the video into the beginning for seamless looping."),
                                     AppTheme::font(10), AppTheme::white(0.5), m_loopDetails);
        note->setWordWrap(true);
        details->addWidget(note);
        box->addWidget(m_loopDetails);
        column->addWidget(m_loopBox);
        connect(m_loopSwitch, &QCheckBox::toggled, this, [this](bool on) {
            editLayer([&](EditorLayer& l) { l.properties().perfectLoop.enabled = on; });
        });
        connect(m_crossfade, &QSlider::valueChanged, this, [this](int tenths) {
            if (m_crossfade->signalsBlocked())
                return;
            // Tenths become seconds: position 15 stores 1.5.
            editLayer([&](EditorLayer& l) { l.properties().perfectLoop.crossfadeDuration = tenths / 10.0; });
        });
    }

    if (kind == EditorLayer::Kind::particle) {
        column->addWidget(divider(this));
        column->addWidget(groupTitle(QStringLiteral("Particles"), this));
        // Both callbacks go through the model by layer id, so the inspector never holds a layer
        // pointer.
        m_particles = new ParticleInspector([this] { return particleConfig(); },
                                           [this](const ParticleConfig& c) { setParticleConfig(c); }, this);
        column->addWidget(m_particles);
    }

    connect(m_model.get(), &WallpaperEditorViewModel::projectChanged, this, &LayerInspectorView::refresh);
    // Only a request for this view's layer focuses the name field and selects its text for
    // retyping.
    connect(m_model.get(), &WallpaperEditorViewModel::layerRenameRequested, this, [this](const QUuid& id) {
        if (id == m_layerId) {
            m_name->setFocus(Qt::OtherFocusReason);
            m_name->selectAll();
        }
    });
    refresh();
}

void LayerInspectorView::editLayer(const std::function<void(EditorLayer&)>& edit) { m_model->editLayer(m_layerId, edit); }

ParticleConfig LayerInspectorView::particleConfig() const
{
    if (const EditorLayer* layer = m_model->layer(m_layerId))
        if (const auto* particle = layer->as<EditorLayer::Particle>())
            return particle->config;
    // This fixed snow configuration is returned when the layer is gone or is not a particle layer.
    return ParticleConfig{EffectKind::snow, 0.5, 0, 1, 1, true};
}

void LayerInspectorView::setParticleConfig(const ParticleConfig& config)
{
    editLayer([&](EditorLayer& l) {
        // The edit changes nothing when the layer is not a particle layer.
        if (auto* particle = l.as<EditorLayer::Particle>())
            particle->config = config;
    });
}

// Returns nullptr for any letter other than X, Y, W or H.
LocaleNumberField* LayerInspectorView::field(const QString& axis) const { return m_fields.value(axis); }
QString LayerInspectorView::opacityText() const { return m_opacityLabel ? m_opacityLabel->text() : QString(); }
QString LayerInspectorView::rotationText() const { return m_rotationLabel ? m_rotationLabel->text() : QString(); }
QString LayerInspectorView::crossfadeText() const { return m_crossfadeLabel ? m_crossfadeLabel->text() : QString(); }

// The text form of the effect rows is the icon name, a space, then the type's rawValue. The list
// is empty when the layer is gone and holds "No effects applied" when the layer has no effects.
QStringList LayerInspectorView::effectRows() const
{
    QStringList rows;
    if (const EditorLayer* layer = m_model->layer(m_layerId)) {
        if (layer->properties().effects.isEmpty())
            rows.append(QStringLiteral("No effects applied"));
        for (const LayerEffect& e : layer->properties().effects)
            rows.append((e.isEnabled ? QStringLiteral("checkmark.circle.fill ") : QStringLiteral("circle ")) + rawValue(e.type));
    }
    return rows;
}

void LayerInspectorView::showEffectsSheet()
{
    // present closes any sheet still open over the same window and returns the new one, which
    // deletes itself when closed.
    m_effects = EffectsEditorSheet::present(m_model, m_layerId, window());
}

void LayerInspectorView::rebuildEffectRows()
{
    // Every row widget and layout item is deleted before the rows are built again, so this runs in
    // full on each refresh.
    while (QLayoutItem* item = m_effectRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const EditorLayer* layer = m_model->layer(m_layerId);
    if (!layer)
        return;
    if (layer->properties().effects.isEmpty()) {
        m_effectRows->addWidget(caption(QStringLiteral("No effects applied"), this, 0));
        return;
    }
    for (const LayerEffect& e : layer->properties().effects) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* mark = new QLabel(row);
        mark->setPixmap(SymbolIcon::pixmap(e.isEnabled ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 11,
                                           e.isEnabled ? AppTheme::green() : AppTheme::white(0.55), devicePixelRatioF()));
        h->addWidget(mark);
        h->addWidget(AppTheme::label(rawValue(e.type), AppTheme::font(11), Qt::white, row), 1);
        m_effectRows->addWidget(row);
    }
}

void LayerInspectorView::refresh()
{
    const EditorLayer* layer = m_model->layer(m_layerId);
    // A null m_name means the constructor stopped early, so none of the widgets exist.
    if (!layer || !m_name)
        return;
    const LayerProperties& p = layer->properties();
    const LayerTransform& t = layer->transform();
    m_header->setText(p.name);
    // The text is set only when it differs, so a field the user is typing in keeps its cursor.
    if (m_name->text() != p.name)
        m_name->setText(p.name);
    {
        // The blockers end with this block, before the labels and fields are updated.
        const QSignalBlocker b1(m_blend), b2(m_opacity), b3(m_rotation);
        m_blend->setCurrentIndex(m_blend->findData(int(p.blendMode)));
        if (!m_opacity->isSliderDown())
            m_opacity->setValue(sliderPosition(t.opacity, 0, 1, sliderSteps));
        if (!m_rotation->isSliderDown())
            m_rotation->setValue(sliderPosition(t.rotation, -180, 180, 3600));
    }
    m_opacityLabel->setText(EditorFormat::percent(t.opacity));
    m_rotationLabel->setText(EditorFormat::degrees(t.rotation));
    // The four axes were all inserted in the constructor, so these lookups are not null whenever
    // m_name exists.
    m_fields.value(QStringLiteral("X"))->setValue(t.position.x());
    m_fields.value(QStringLiteral("Y"))->setValue(t.position.y());
    m_fields.value(QStringLiteral("W"))->setValue(t.scale.width());
    m_fields.value(QStringLiteral("H"))->setValue(t.scale.height());
    rebuildEffectRows();
    if (m_loopBox) {
        const QSignalBlocker b1(m_loopSwitch), b2(m_crossfade);
        m_loopSwitch->setChecked(p.perfectLoop.enabled);
        m_loopDetails->setVisible(p.perfectLoop.enabled);
        // A non-finite duration places the slider at 1.0 s. The clamp keeps the slider within
        // 0.5..3.0, so 4.0 sits at position 30, while the label below shows the stored value
        // unchanged.
        const double duration = std::isfinite(p.perfectLoop.crossfadeDuration) ? p.perfectLoop.crossfadeDuration : 1.0;
        if (!m_crossfade->isSliderDown())
            m_crossfade->setValue(int(std::lround(std::clamp(duration, 0.5, 3.0) * 10)));
        m_crossfadeLabel->setText(EditorFormat::seconds(p.perfectLoop.crossfadeDuration));
        // The infinity label is found by object name and recoloured: green when looping is on, dim
        // white when it is off.
        if (auto* infinity = m_loopBox->findChild<QLabel*>(QStringLiteral("infinitySymbol")))
            infinity->setPixmap(SymbolIcon::pixmap(QStringLiteral("infinity"), 14,
                                                   p.perfectLoop.enabled ? AppTheme::green() : AppTheme::white(0.55),
                                                   devicePixelRatioF()));
    }
    if (m_particles)
        m_particles->refresh();
}
