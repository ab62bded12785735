/*
 * Builds the slideshow settings panel and keeps every control a mirror of its
 * DesktopSlideshowSettingsModel. The constructor lays out a switch, then a part shown only when
 * the slideshow is enabled: the folder row, the interval and order pickers, the current-wallpaper
 * row with Next, the overlay switch, and the overlay part with position, font size, opacity,
 * duration and a live preview. Controls call the model's setters, and the model's changed() runs
 * refresh(), which pushes every value back into the widgets. Pickers react to activated, and
 * sliders compare with the model first, so refresh's own updates do not call the setters again.
 */
#include "UI/Preferences/DesktopSlideshowSettingsSection.h"

#include "Services/DesktopSlideshowManager.h"
#include "Services/SlideshowOverlay.h"
#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/AppleSettingsGroup.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Preferences/DesktopSlideshowSettingsModel.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace {
// A one-pixel rule, white at alpha 26 of 255.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border: none;"));
    return line;
}

// Title (13 pt medium, white) over a description (11 pt, white 0.5), a space, then the controls.
QHBoxLayout* row(QWidget* parent, QVBoxLayout* column, const QString& title, const QString& description, QLabel** descriptionLabel = nullptr)
{
    // Returns the row so the caller can append its controls after the stretch, which keeps them at
    // the right edge.
    auto* line = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(AppTheme::label(title, AppTheme::font(13, QFont::Medium), Qt::white, parent));
    // A null description adds no second label unless the caller asks for it. In that case an empty
    // label is made and handed back to be filled later, as the folder row does.
    if (!description.isNull() || descriptionLabel) {
        QLabel* d = AppTheme::label(description, AppTheme::font(11), AppTheme::white(0.5), parent);
        texts->addWidget(d);
        if (descriptionLabel)
            *descriptionLabel = d;
    }
    line->addLayout(texts);
    line->addStretch(1);
    column->addLayout(line);
    return line;
}

QComboBox* picker(QWidget* parent)
{
    auto* box = new QComboBox(parent);
    // A fixed width keeps every picker the same size.
    box->setFixedWidth(130);
    return box;
}

QSlider* slider(int minimum, int maximum, QWidget* parent)
{
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setRange(minimum, maximum);
    s->setFixedWidth(120);
    return s;
}

QLabel* valueBox(QWidget* parent)
{
    QLabel* value = AppTheme::label(QString(), AppTheme::font(11), AppTheme::white(0.6), parent, Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width stops the slider beside it from shifting as the text changes length.
    value->setFixedWidth(36);
    return value;
}
}

// Makes its own model, which binds to the shared slideshow manager because no manager is passed.
DesktopSlideshowSettingsSection::DesktopSlideshowSettingsSection(QWidget* parent)
    : DesktopSlideshowSettingsSection(new DesktopSlideshowSettingsModel, parent)
{
}

DesktopSlideshowSettingsSection::DesktopSlideshowSettingsSection(DesktopSlideshowSettingsModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    // Reparenting makes the section own the model, whether the section made it or was handed it.
    m_model->setParent(this);
    setObjectName(QStringLiteral("DesktopSlideshowSettingsSection"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_enable = new AppleSettingsToggleRow(QStringLiteral("Enable Desktop Slideshow"),
                                          QStringLiteral("Rotate desktop wallpaper from a folder of images"), m_model->isEnabled(), content);
    column->addWidget(m_enable);
    // The toggle feeds the model directly; refresh later sets the toggle back from the model.
    connect(m_enable, &AppleSettingsToggleRow::toggled, m_model, &DesktopSlideshowSettingsModel::setEnabled);

    m_enabledPart = new QWidget(content);
    auto* part = new QVBoxLayout(m_enabledPart);
    part->setContentsMargins(0, 0, 0, 0);
    part->setSpacing(16);
    part->addWidget(divider(m_enabledPart));

    // The folder row asks for its description label, so refresh can fill it with the folder text.
    QHBoxLayout* folder = row(m_enabledPart, part, QStringLiteral("Image Folder"), QString(), &m_folderText);
    m_folderText->setMinimumWidth(80);
    m_count = AppTheme::label(QString(), AppTheme::font(11, QFont::Medium), AppTheme::accent(), m_enabledPart);
    folder->addWidget(m_count);
    folder->addSpacing(8);
    m_choose = new QPushButton(QStringLiteral("Choose Folder\u2026"), m_enabledPart);
    folder->addWidget(m_choose);
    // A lambda, so chooseFolder runs with its default empty chooser and the manager's dialog is
    // used.
    connect(m_choose, &QPushButton::clicked, this, [this] { m_model->chooseFolder(); });
    part->addWidget(divider(m_enabledPart));

    QHBoxLayout* interval = row(m_enabledPart, part, QStringLiteral("Change Interval"), QStringLiteral("How often to rotate the wallpaper"));
    m_interval = picker(m_enabledPart);
    for (const auto& option : DesktopSlideshowSettingsModel::intervalOptions())
        m_interval->addItem(option.label, option.value);
    interval->addWidget(m_interval);
    // activated fires only for user choices, not for setCurrentIndex inside refresh, so refresh
    // never calls setInterval again. The item data holds the seconds.
    connect(m_interval, &QComboBox::activated, this, [this](int i) { m_model->setInterval(m_interval->itemData(i).toDouble()); });

    QHBoxLayout* order = row(m_enabledPart, part, QStringLiteral("Order"), QStringLiteral("How images are selected"));
    m_order = picker(m_enabledPart);
    // The item data holds the raw mode that setMode stores; the label is only shown.
    for (const auto& [raw, text] : DesktopSlideshowSettingsModel::modeOptions())
        m_order->addItem(text, raw);
    order->addWidget(m_order);
    connect(m_order, &QComboBox::activated, this, [this](int i) { m_model->setMode(m_order->itemData(i).toString()); });

    // Shown only while showsCurrentImage is true; refresh toggles it.
    m_currentRow = new QWidget(m_enabledPart);
    auto* currentColumn = new QVBoxLayout(m_currentRow);
    currentColumn->setContentsMargins(0, 0, 0, 0);
    currentColumn->setSpacing(16);
    currentColumn->addWidget(divider(m_currentRow));
    auto* current = new QHBoxLayout;
    auto* currentTexts = new QVBoxLayout;
    currentTexts->setSpacing(2);
    currentTexts->addWidget(AppTheme::label(QStringLiteral("Current Wallpaper"), AppTheme::font(12), AppTheme::white(0.5), m_currentRow));
    m_currentName = AppTheme::label(QString(), AppTheme::font(12, QFont::Medium, true), Qt::white, m_currentRow);
    currentTexts->addWidget(m_currentName);
    current->addLayout(currentTexts, 1);
    m_next = new QPushButton(SymbolIcon::icon(QStringLiteral("forward.fill")), QStringLiteral("Next"), m_currentRow);
    AppleSettingsButtonStyle::apply(m_next, false);
    current->addWidget(m_next);
    currentColumn->addLayout(current);
    part->addWidget(m_currentRow);
    // Next goes straight to the model, which passes it on to the manager.
    connect(m_next, &QPushButton::clicked, m_model, &DesktopSlideshowSettingsModel::next);
    part->addWidget(divider(m_enabledPart));

    // The label's settings.
    m_overlayToggle = new AppleSettingsToggleRow(QStringLiteral("Show Filename Overlay"),
                                                 QStringLiteral("Display the current image filename on screen"), m_model->overlayEnabled(),
                                                 m_enabledPart);
    part->addWidget(m_overlayToggle);
    connect(m_overlayToggle, &AppleSettingsToggleRow::toggled, m_model, &DesktopSlideshowSettingsModel::setOverlayEnabled);
    // Hidden by refresh while the overlay switch is off.
    m_overlayPart = new QWidget(m_enabledPart);
    auto* overlay = new QVBoxLayout(m_overlayPart);
    overlay->setContentsMargins(0, 0, 0, 0);
    overlay->setSpacing(12);
    overlay->addWidget(divider(m_overlayPart));
    QHBoxLayout* position = row(m_overlayPart, overlay, QStringLiteral("Position"), QString());
    m_position = picker(m_overlayPart);
    for (const auto& [raw, text] : DesktopSlideshowSettingsModel::positionOptions())
        m_position->addItem(text, raw);
    position->addWidget(m_position);
    connect(m_position, &QComboBox::activated, this, [this](int i) { m_model->setOverlayPosition(m_position->itemData(i).toString()); });
    QHBoxLayout* font = row(m_overlayPart, overlay, QStringLiteral("Font Size"), QString());
    m_fontSizeText = valueBox(m_overlayPart);
    m_fontSize = slider(10, 24, m_overlayPart);
    font->addWidget(m_fontSizeText);
    font->addWidget(m_fontSize);
    // valueChanged also fires when refresh calls setValue, so the model is written only when its
    // rounded size differs. For example, a stored 13.6 puts 14 on the slider; lround(13.6) is 14,
    // so nothing is written and 13.6 is kept.
    connect(m_fontSize, &QSlider::valueChanged, this, [this](int v) {
        if (std::lround(m_model->overlayFontSize()) != v)
            m_model->setOverlayFontSize(v);
    });
    QHBoxLayout* opacity = row(m_overlayPart, overlay, QStringLiteral("Opacity"), QString());
    m_opacityText = valueBox(m_overlayPart);
    m_opacity = slider(2, 20, m_overlayPart); // steps of 0.05 from 0.1 to 1.0
    opacity->addWidget(m_opacityText);
    opacity->addWidget(m_opacity);
    // The same guard for opacity, in twentieths: a stored 0.85 gives 17 and is not rewritten,
    // while dragging to 18 stores 0.9.
    connect(m_opacity, &QSlider::valueChanged, this, [this](int v) {
        if (std::lround(m_model->overlayOpacity() * 20) != v)
            m_model->setOverlayOpacity(v / 20.0);
    });
    QHBoxLayout* duration = row(m_overlayPart, overlay, QStringLiteral("Display Duration"),
                                QStringLiteral("How long the overlay stays visible after a change"));
    m_duration = picker(m_overlayPart);
    for (const auto& option : DesktopSlideshowSettingsModel::durationOptions())
        m_duration->addItem(option.label, option.value);
    duration->addWidget(m_duration);
    connect(m_duration, &QComboBox::activated, this, [this](int i) { m_model->setOverlayDuration(m_duration->itemData(i).toDouble()); });
    auto* previewColumn = new QVBoxLayout;
    previewColumn->setSpacing(6);
    previewColumn->addWidget(AppTheme::label(QStringLiteral("Preview"), AppTheme::font(11), AppTheme::white(0.4), m_overlayPart));
    // Starts with the model's current name and size; refresh updates its text, size and opacity
    // afterwards.
    m_preview = new SlideshowOverlayContent(m_model->previewFileName(), m_model->overlayFontSize(), m_overlayPart);
    previewColumn->addWidget(m_preview, 0, Qt::AlignLeft);
    overlay->addLayout(previewColumn);
    part->addWidget(m_overlayPart);
    column->addWidget(m_enabledPart);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AppleSettingsGroup(QStringLiteral("Desktop Slideshow"), QStringLiteral("photo.on.rectangle.angled"), content, this));
    // refresh runs once now to set every control, because the widgets above start with empty text
    // and default indices.
    connect(m_model, &DesktopSlideshowSettingsModel::changed, this, &DesktopSlideshowSettingsSection::refresh);
    refresh();
}

void DesktopSlideshowSettingsSection::refresh()
{
    // Every switch and picker is set from the model on each call, so refresh can run after any
    // change.
    m_enable->setOn(m_model->isEnabled());
    // The whole lower part is hidden while the slideshow is off.
    m_enabledPart->setVisible(m_model->isEnabled());
    m_folderText->setText(m_model->folderText());
    // The folder text is dimmed white when a folder is set and uses a different tint when none is.
    m_folderText->setStyleSheet(m_model->folderPath() ? QStringLiteral("color: rgba(255,255,255,128);")
                                                      : QStringLiteral("color: rgba(255,159,10,204);"));
    // Elided in the middle to 320 pixels, so both ends of a long path stay readable.
    m_folderText->setText(QFontMetrics(m_folderText->font()).elidedText(m_model->folderText(), Qt::ElideMiddle, 320));
    m_count->setVisible(m_model->folderPath().has_value());
    m_count->setText(m_model->imageCountText());
    // The button is styled as primary exactly when no folder is set. It is restyled only when no
    // such style is installed or the primary flag differs.
    if (auto* style = qobject_cast<AppleSettingsButtonStyle*>(m_choose->style()); !style || style->isPrimary() != !m_model->folderPath())
        AppleSettingsButtonStyle::apply(m_choose, !m_model->folderPath());
    // optionIndex gives -1 for a stored value that is not in the table, which leaves the picker
    // with no current item.
    m_interval->setCurrentIndex(DesktopSlideshowSettingsModel::optionIndex(DesktopSlideshowSettingsModel::intervalOptions(), m_model->interval()));
    // The index follows the order of modeOptions; any mode other than sequential shows the first
    // row.
    m_order->setCurrentIndex(m_model->mode() == QLatin1String("sequential") ? 1 : 0);
    m_currentRow->setVisible(m_model->showsCurrentImage());
    m_currentName->setText(QFontMetrics(m_currentName->font()).elidedText(m_model->manager()->currentFileName(), Qt::ElideMiddle, 300));
    m_overlayToggle->setOn(m_model->overlayEnabled());
    m_overlayPart->setVisible(m_model->overlayEnabled());
    // The stored string passes through overlayPositionFrom and rawValue before findData, which
    // returns -1 when no item's data matches.
    m_position->setCurrentIndex(m_position->findData(rawValue(overlayPositionFrom(m_model->overlayPosition()))));
    m_fontSize->setValue(int(std::lround(m_model->overlayFontSize())));
    m_fontSizeText->setText(m_model->fontSizeText());
    // The slider works in twentieths: 0.85 × 20 = 17.
    m_opacity->setValue(int(std::lround(m_model->overlayOpacity() * 20)));
    m_opacityText->setText(m_model->opacityText());
    m_duration->setCurrentIndex(DesktopSlideshowSettingsModel::optionIndex(DesktopSlideshowSettingsModel::durationOptions(), m_model->overlayDuration()));
    m_preview->setContent(m_model->previewFileName(), m_model->overlayFontSize());
    // The opacity effect is made on the first refresh and reused afterwards; once set, the preview
    // owns it.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_preview->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(m_preview);
        m_preview->setGraphicsEffect(effect);
    }
    // The preview is dimmed by the same opacity the overlay uses.
    effect->setOpacity(m_model->overlayOpacity());
}
