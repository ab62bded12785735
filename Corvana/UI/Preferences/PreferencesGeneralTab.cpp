/*
 * Builds the General tab of the preferences as one column of settings groups, most of them made by
 * a helper that takes the shared PreferencesViewModel. A group seeds its widgets from the model
 * and routes user edits to the model's setters. Groups that follow later model changes connect a
 * refresh closure to generalChanged. The closure reloads the widgets under QSignalBlocker, so
 * reloading does not come back as edits. The slideshow, lock-screen and cache sections are built
 * without the model and handle their own state.
 */
#include "PreferencesView.h"

#include "UI/AppleCacheManagementView.h"
#include "UI/Components/AppleCategoryChip.h"
#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/AppleSettingsGroup.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/KeyboardShortcutRecorder.h"
#include "UI/Components/Theme.h"
#include "UI/Preferences/LockScreenSettingsSection.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "UI/Preferences/DesktopSlideshowSettingsSection.h"

using namespace PreferencesTabs;

namespace {
// Installs a vertical layout on owner, which then owns it, with zero margins so nested stacks add
// only the given spacing.
QVBoxLayout* stack(QWidget* owner, int spacing)
{
    auto* v = new QVBoxLayout(owner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    return v;
}

// The combo starts without a parent and is reparented when it is added to a layout.
QComboBox* picker(int width)
{
    auto* combo = new QComboBox;
    combo->setFixedWidth(width);
    combo->setFont(AppTheme::font(12));
    return combo;
}

QWidget* shortcutsGroup(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 12);
    auto* row = new QHBoxLayout;
    row->addWidget(rowLabel(QStringLiteral("Hide Window"), QStringLiteral("Hide to tray while running")));
    row->addStretch(1);
    auto* recorder = new KeyboardShortcutRecorder(model.hideWindowShortcut());
    recorder->setObjectName(QStringLiteral("hideWindowRecorder"));
    row->addWidget(recorder);
    v->addLayout(row);
    auto* reset = new QPushButton(QStringLiteral("Reset to Default (Ctrl+Shift+D)"));
    reset->setObjectName(QStringLiteral("resetShortcutButton"));
    AppleSettingsButtonStyle::apply(reset, false);
    v->addWidget(reset, 0, Qt::AlignLeft);
    // Recorder edits and the reset button go straight to the model. The recorder shows the model's
    // value again only through the generalChanged handler below.
    QObject::connect(recorder, &KeyboardShortcutRecorder::shortcutChanged, &model, &PreferencesViewModel::setHideWindowShortcut);
    QObject::connect(reset, &QPushButton::clicked, &model, &PreferencesViewModel::resetHideWindowShortcut);
    // The recorder is the context object, so this connection is dropped when the recorder is
    // destroyed. The blocker keeps any shortcutChanged that setShortcut emits from being fed back
    // into setHideWindowShortcut.
    QObject::connect(&model, &PreferencesViewModel::generalChanged, recorder, [recorder, &model] {
        QSignalBlocker block(recorder);
        recorder->setShortcut(model.hideWindowShortcut());
    });
    return new AppleSettingsGroup(QStringLiteral("Keyboard Shortcuts"), QStringLiteral("keyboard"), content);
}

QWidget* dynamicGroup(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 16);
    auto* enable = new AppleSettingsToggleRow(QStringLiteral("Enable Dynamic Wallpaper"),
                                              QStringLiteral("Automatically change your wallpaper at set intervals"), model.isDynamicEnabled());
    enable->setObjectName(QStringLiteral("dynamicToggle"));
    v->addWidget(enable);
    // Holds the interval picker and the favorites toggle. The refresh shows it only while dynamic
    // wallpaper is enabled.
    auto* more = new QWidget;
    auto* mv = stack(more, 16);
    mv->addWidget(divider());
    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(rowLabel(QStringLiteral("Change Interval"), QStringLiteral("How often to change wallpaper")));
    intervalRow->addStretch(1);
    QComboBox* interval = picker(120);
    interval->setObjectName(QStringLiteral("changeIntervalPicker"));
    // Each option's seconds are stored as item data, so findData can match the model's interval
    // and the activated handler can read the value back.
    for (const auto& [seconds, label] : PreferencesViewModel::intervalOptions())
        interval->addItem(label, seconds);
    intervalRow->addWidget(interval);
    mv->addLayout(intervalRow);
    auto* favorites = new AppleSettingsToggleRow(QStringLiteral("Only Favorites"), QStringLiteral("Use only wallpapers marked as favorites"),
                                                 model.onlyFavorites());
    favorites->setObjectName(QStringLiteral("onlyFavoritesToggle"));
    mv->addWidget(favorites);
    v->addWidget(more);

    // Widget pointers are captured by copy and the model by reference, so the model must outlive
    // content, which is the connection's context.
    const auto refresh = [=, &model] {
        QSignalBlocker a(enable), b(interval), c(favorites);
        enable->setOn(model.isDynamicEnabled());
        favorites->setOn(model.onlyFavorites());
        // If the model's interval is not among the options, findData returns -1 and the picker
        // shows no selection.
        interval->setCurrentIndex(interval->findData(model.changeInterval()));
        more->setVisible(model.isDynamicEnabled());
    };
    // Runs once now so that the visibility of the extra rows is right before the first
    // generalChanged.
    refresh();
    QObject::connect(&model, &PreferencesViewModel::generalChanged, content, refresh);
    QObject::connect(enable, &AppleSettingsToggleRow::toggled, &model, &PreferencesViewModel::setDynamicEnabled);
    QObject::connect(favorites, &AppleSettingsToggleRow::toggled, &model, &PreferencesViewModel::setOnlyFavorites);
    // activated fires only on a user choice, never on the setCurrentIndex in refresh, so reloading
    // does not write the interval back.
    QObject::connect(interval, &QComboBox::activated, &model, [interval, &model](int index) {
        model.setChangeInterval(interval->itemData(index).toDouble());
    });
    return new AppleSettingsGroup(QStringLiteral("Dynamic Wallpaper"), QStringLiteral("arrow.triangle.2.circlepath"), content);
}

QWidget* performanceGroup(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 0);
    using Setter = void (PreferencesViewModel::*)(bool);
    // One entry per toggle: object name, texts, initial value and the model setter to call. Two of
    // the values come from static getters rather than from the model instance.
    const struct {
        const char* name;
        QString title;
        QString subtitle;
        bool value;
        Setter setter;
    } rows[] = {
        {"pauseOnBattery", QStringLiteral("Pause on Battery"), QStringLiteral("Pause animated wallpapers when on battery"), model.autoPauseOnBattery(),
         &PreferencesViewModel::setAutoPauseOnBattery},
        {"pauseInFullscreen", QStringLiteral("Pause in Fullscreen"), QStringLiteral("Pause when any app is in fullscreen"), model.autoPauseOnFullscreen(),
         &PreferencesViewModel::setAutoPauseOnFullscreen},
        {"respectSafeAreas", QStringLiteral("Respect Panel Safe Areas"), QStringLiteral("If off, attempt to cover the entire screen"),
         PreferencesViewModel::respectSafeAreas(), &PreferencesViewModel::setRespectSafeAreas},
        {"enableThreeJS", QStringLiteral("Enable Three.js Renderer"), QStringLiteral("Allow 3D web scenes as wallpapers (experimental)"),
         PreferencesViewModel::enableThreeJS(), &PreferencesViewModel::setEnableThreeJS},
        {"disableAutoColorSampling", QStringLiteral("Disable Auto Color Sampling"), QStringLiteral("Prevent automatic extraction of wallpaper colors"),
         model.disableAutoColorSampling(), &PreferencesViewModel::setDisableAutoColorSampling},
        {"setFirstFrameAsStatic", QStringLiteral("Set First Frame as Lockscreen"),
         QStringLiteral("Use the first frame of live wallpapers as the static desktop wallpaper for lockscreen display"), model.setFirstFrameAsStatic(),
         &PreferencesViewModel::setSetFirstFrameAsStatic},
    };
    // Puts a divider before every row except the first, so the six rows get five dividers, each
    // padded 8 px above and below.
    bool first = true;
    for (const auto& r : rows) {
        if (!first) {
            auto* holder = new QWidget;
            auto* h = stack(holder, 0);
            h->setContentsMargins(0, 8, 0, 8);
            h->addWidget(divider());
            v->addWidget(holder);
        }
        first = false;
        auto* toggle = new AppleSettingsToggleRow(r.title, r.subtitle, r.value);
        toggle->setObjectName(QLatin1String(r.name));
        // Copied out because r refers into the local rows array, which is gone once the function
        // returns. The lambda must capture the setter by value.
        const Setter setter = r.setter;
        // Calls the chosen setter on the model through the member-function pointer.
        QObject::connect(toggle, &AppleSettingsToggleRow::toggled, &model, [&model, setter](bool on) { (model.*setter)(on); });
        v->addWidget(toggle);
    }
    return new AppleSettingsGroup(QStringLiteral("Performance & Behavior"), QStringLiteral("gauge.with.dots.needle.67percent"), content);
}

// Reads all its state from static getters, but still reloads on the model's generalChanged.
QWidget* memoryGroup(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 12);
    auto* toggle = new AppleSettingsToggleRow(QStringLiteral("Periodic Memory Clearing"), QStringLiteral("Clear video decoder memory to reduce usage"),
                                              PreferencesViewModel::memoryClearEnabled());
    toggle->setObjectName(QStringLiteral("memoryClearToggle"));
    v->addWidget(toggle);
    auto* more = new QWidget;
    auto* mv = stack(more, 12);
    mv->addWidget(divider());
    auto* row = new QHBoxLayout;
    row->addWidget(AppTheme::label(QStringLiteral("Clear interval"), AppTheme::font(13), AppTheme::white(0.7)));
    row->addStretch(1);
    QComboBox* interval = picker(100);
    interval->setObjectName(QStringLiteral("memoryClearPicker"));
    // The options come as (label, minutes) pairs, the reverse of the order used by
    // intervalOptions. Minutes become the item data.
    for (const auto& [label, minutes] : PreferencesViewModel::memoryClearOptions())
        interval->addItem(label, minutes);
    row->addWidget(interval);
    mv->addLayout(row);
    v->addWidget(more);
    const auto refresh = [=] {
        QSignalBlocker a(toggle), b(interval);
        toggle->setOn(PreferencesViewModel::memoryClearEnabled());
        more->setVisible(PreferencesViewModel::memoryClearEnabled());
        interval->setCurrentIndex(interval->findData(PreferencesViewModel::memoryClearInterval()));
    };
    refresh();
    QObject::connect(&model, &PreferencesViewModel::generalChanged, content, refresh);
    QObject::connect(toggle, &AppleSettingsToggleRow::toggled, &model, &PreferencesViewModel::setMemoryClearEnabled);
    // The stored minutes are passed to the model as a double.
    QObject::connect(interval, &QComboBox::activated, &model, [interval, &model](int index) {
        model.setMemoryClearInterval(interval->itemData(index).toDouble());
    });
    return new AppleSettingsGroup(QStringLiteral("Memory Management"), QStringLiteral("memorychip"), content);
}

// Shown while the dynamic wallpaper is on and the library has categories.
QWidget* categoriesGroup(PreferencesViewModel& model)
{
    // The chip grid is rebuilt from scratch on each refresh, since the list of categories can
    // change in length.
    auto* content = new QWidget;
    auto* v = stack(content, 12);
    v->addWidget(AppTheme::label(QStringLiteral("Select categories to include in rotation"), AppTheme::font(12), AppTheme::white(0.5)));
    auto* chips = new QWidget;
    auto* grid = new QGridLayout(chips);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    v->addWidget(chips);
    auto* group = new AppleSettingsGroup(QStringLiteral("Preferred Categories"), QStringLiteral("folder"), content);
    group->setObjectName(QStringLiteral("preferredCategoriesGroup"));
    const auto refresh = [=, &model] {
        // takeAt(0) is taken until it returns null, which empties the grid. Each chip widget is
        // deleted together with its layout item.
        while (QLayoutItem* item = grid->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // While dynamic wallpaper is off, the list is treated as empty, so the whole group hides
        // and no chips are built.
        const QStringList categories = model.isDynamicEnabled() ? model.availableCategories() : QStringList();
        group->setVisible(!categories.isEmpty());
        const int columns = 4;
        for (int i = 0; i < categories.size(); ++i) {
            const QString category = categories[i];
            auto* chip = new AppleCategoryChip(category, model.selectedCategories().contains(category), [&model, category] {
                // Deferred: the tap rebuilds the chips, this one among them.
                QMetaObject::invokeMethod(&model, [&model, category] { model.toggleCategory(category); }, Qt::QueuedConnection);
            });
            chip->setMinimumWidth(100);
            // Fills the grid row by row, four across. For example, chip index 5 goes to row 1,
            // column 1.
            grid->addWidget(chip, i / columns, i % columns);
        }
    };
    refresh();
    // The group is the context, so rebuilding stops once the group is destroyed.
    QObject::connect(&model, &PreferencesViewModel::generalChanged, group, refresh);
    return group;
}
}

// The order of the list is the top-to-bottom order of the tab.
QWidget* PreferencesTabs::general(PreferencesViewModel& model)
{
    QWidget* slideshow = new DesktopSlideshowSettingsSection;
    return tabColumn({
        shortcutsGroup(model),
        dynamicGroup(model),
        slideshow,
        performanceGroup(model),
        new LockScreenSettingsSection,
        new AppleSettingsGroup(QStringLiteral("Cache Management"), QStringLiteral("externaldrive"), new AppleCacheManagementView),
        memoryGroup(model),
        categoriesGroup(model),
    });
}
