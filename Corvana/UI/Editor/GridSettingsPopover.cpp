/*
 * Shows a popup frame with two sliders and three preset buttons that read and write the grid line
 * counts in the view model's view state. The constructor builds the widgets, calls syncFromState
 * once, and only then connects the sliders. Slider moves write straight to the state through
 * updateViewState. viewStateChanged runs syncFromState, which moves the sliders and number labels
 * under signal blockers so they never write back. Hiding the popup clears showGridSettings.
 */
#include "UI/Editor/GridSettingsPopover.h"

#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {
// Both sliders share this range, so every value a slider can write lies between 1 and 24.
constexpr int minimumLines = 1;
constexpr int maximumLines = 24;
}

GridSettingsPopover::GridSettingsPopover(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_model(std::move(model))
{
    setObjectName(QStringLiteral("GridSettingsPopover"));
    setFixedWidth(240);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* title = new QLabel(QStringLiteral("Grid Settings"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(title);

    // Builds one labelled slider row and hands the new widgets back through the reference
    // arguments, so the members are set before syncFromState reads them.
    const auto section = [&](const QString& name, QSlider*& slider, QLabel*& value) {
        auto* column = new QVBoxLayout();
        column->setSpacing(8);
        auto* row = new QHBoxLayout();
        auto* label = new QLabel(name, this);
        label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7);"));
        value = new QLabel(this);
        value->setFixedWidth(30);
        value->setAlignment(Qt::AlignCenter);
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        value->setFont(digits);
        value->setStyleSheet(QStringLiteral("color: white;"));
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(value);
        column->addLayout(row);
        slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(name);
        slider->setRange(minimumLines, maximumLines);
        slider->setSingleStep(1);
        slider->setPageStep(1);
        column->addWidget(slider);
        layout->addLayout(column);
    };
    section(QStringLiteral("Vertical Lines"), m_vertical, m_verticalValue);
    section(QStringLiteral("Horizontal Lines"), m_horizontal, m_horizontalValue);

    auto* presets = new QHBoxLayout();
    presets->setSpacing(8);
    const auto preset = [&](const QString& title, int lines) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(title);
        QFont caption = button->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        button->setFont(caption);
        // Each preset writes the same count to both axes.
        connect(button, &QPushButton::clicked, this, [this, lines] { setLines(lines, lines); });
        presets->addWidget(button);
    };
    // The value passed is one less than the number in the title: 2 lines cut an axis into 3 parts,
    // 3 lines into 4.
    preset(QStringLiteral("3×3"), 2);
    preset(QStringLiteral("4×4"), 3);
    preset(QStringLiteral("Rule of Thirds"), 2);
    layout->addLayout(presets);

    setStyleSheet(QStringLiteral(
        "GridSettingsPopover { background: rgb(38,38,38); }"
        "QPushButton { color: white; background: rgba(255,255,255,0.08); border: 1px solid rgba(255,255,255,0.25);"
        " border-radius: 5px; padding: 3px 6px; }"
        "QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,0.25); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: white; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 14px; margin: -6px 0; border-radius: 7px; }"));

    // Runs before the slider connections exist, so filling in the starting values cannot write
    // them back to the state.
    syncFromState();
    connect(m_vertical, &QSlider::valueChanged, this, [this](int v) {
        m_model->updateViewState([v](WallpaperEditorViewModel::ViewState& s) { s.gridVerticalLines = v; });
    });
    connect(m_horizontal, &QSlider::valueChanged, this, [this](int v) {
        m_model->updateViewState([v](WallpaperEditorViewModel::ViewState& s) { s.gridHorizontalLines = v; });
    });
    connect(m_model.get(), &WallpaperEditorViewModel::viewStateChanged, this, &GridSettingsPopover::syncFromState);
}

// The number labels change only here, so they show the stored state rather than the slider itself.
void GridSettingsPopover::syncFromState()
{
    const auto& state = m_model->viewState();
    const QSignalBlocker blockV(m_vertical);
    const QSignalBlocker blockH(m_horizontal);
    m_vertical->setValue(state.gridVerticalLines);
    m_horizontal->setValue(state.gridHorizontalLines);
    m_verticalValue->setText(QString::number(state.gridVerticalLines));
    m_horizontalValue->setText(QString::number(state.gridHorizontalLines));
}

// Two separate updates, so the vertical count is stored before the horizontal one.
void GridSettingsPopover::setLines(int vertical, int horizontal)
{
    m_model->updateViewState([vertical](WallpaperEditorViewModel::ViewState& s) { s.gridVerticalLines = vertical; });
    m_model->updateViewState([horizontal](WallpaperEditorViewModel::ViewState& s) { s.gridHorizontalLines = horizontal; });
}

// A Qt::Popup frame is hidden when the user clicks outside it, so this also covers closing by an
// outside click.
void GridSettingsPopover::hideEvent(QHideEvent* event)
{
    m_model->updateViewState([](WallpaperEditorViewModel::ViewState& s) { s.showGridSettings = false; });
    QFrame::hideEvent(event);
}
