/*
 * Builds the contents of the Displays, Automation and About tabs of the settings screen. Each tab
 * is a set of widgets wrapped in AppleSettingsGroup boxes and stacked by tabColumn. The view calls
 * one of these functions each time its tab is selected, so every call builds fresh widgets and
 * reads the model's values at that moment. After that, model changes reach the widgets only
 * through the signal connections made here. Controls write straight to PreferencesViewModel, which
 * stores and applies each change.
 */
#include "PreferencesView.h"

#include "Models/WallpaperPreferences.h"
#include "Platform/Paths.h"
#include "Platform/Workspace.h"
#include "Services/LockScreenWallpaperService.h"
#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/AppleSettingsGroup.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/AppleStatRow.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Preferences/DisplaysPreferencesView.h"

#include "UI/Preferences/AutomationRulesEditor.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace PreferencesTabs;

namespace {
// Installs a vertical layout on owner with zero margins, so the enclosing group's padding decides
// the spacing. Callers that want margins set them afterwards, as paddedDivider does.
QVBoxLayout* stack(QWidget* owner, int spacing)
{
    auto* v = new QVBoxLayout(owner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    return v;
}

// Puts 8 px above and below the line. On the About tab this keeps each separator clear of the stat
// rows around it.
QWidget* paddedDivider()
{
    auto* holder = new QWidget;
    auto* v = stack(holder, 0);
    v->setContentsMargins(0, 8, 0, 8);
    v->addWidget(divider());
    return holder;
}

// Draws the app symbol into a size × size square with rounded corners. A missing or unreadable
// image still yields a fully transparent square of that size, so a label given it keeps its fixed
// footprint.
QPixmap roundedIcon(int size, double radius)
{
    const QPixmap source(Paths::resourcesDir() + QStringLiteral("/Symbol.png"));
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    if (source.isNull())
        return out;
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    // The clip is set before drawing, so the image's corners are trimmed to the radius. With the
    // About tab's 64 and 14, each corner is cut on a 14 px arc.
    p.setClipPath(clip);
    p.drawPixmap(QRect(0, 0, size, size), source.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    return out;
}

// The address of the Wallhaven service's page about its API.
const QString wallhavenAPIPage = QStringLiteral("https://wallhaven.cc/help/api");
}

// The model is not used; the displays view is built on its own.
QWidget* PreferencesTabs::displays(PreferencesViewModel&)
{
    return tabColumn({new AppleSettingsGroup(QStringLiteral("Display Configuration"), QStringLiteral("display"), new DisplaysPreferencesView)});
}

QWidget* PreferencesTabs::automation(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 16);
    // The switch starts from the stored value.
    auto* toggle = new AppleSettingsToggleRow(QStringLiteral("Enable Automation"), QStringLiteral("Pause animation for selected apps when they are active"),
                                              model.automationEnabled());
    toggle->setObjectName(QStringLiteral("automationToggle"));
    v->addWidget(toggle);
    auto* editor = new QWidget;
    auto* e = stack(editor, 16);
    e->addWidget(divider());
    auto* rules = new AutomationRulesEditor(&model.automationRules());
    rules->setObjectName(QStringLiteral("automationRulesEditor"));
    e->addWidget(rules);
    v->addWidget(editor);
    // The editor's first visibility comes from the model. Afterwards it follows automationChanged
    // rather than the switch itself, so the model's value always decides what is shown.
    editor->setVisible(model.automationEnabled());
    // setAutomationEnabled stores the value, starts or stops AutomationManager, and then emits
    // automationChanged, which drives the next connection.
    QObject::connect(toggle, &AppleSettingsToggleRow::toggled, &model, &PreferencesViewModel::setAutomationEnabled);
    // The editor is the context object. When the tab is rebuilt and the editor deleted, the
    // connection goes with it, so the model never reaches a destroyed widget.
    QObject::connect(&model, &PreferencesViewModel::automationChanged, editor, [editor, &model] { editor->setVisible(model.automationEnabled()); });
    return tabColumn({new AppleSettingsGroup(QStringLiteral("App Automation"), QStringLiteral("wand.and.stars"), content)});
}

QWidget* PreferencesTabs::about(PreferencesViewModel& model)
{
    auto* aboutBox = new QWidget;
    auto* h = new QHBoxLayout(aboutBox);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(16);
    auto* icon = new QLabel;
    icon->setPixmap(roundedIcon(64, 14));
    icon->setFixedSize(64, 64);
    h->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(AppTheme::label(QStringLiteral("Corvana"), AppTheme::font(18, QFont::DemiBold), Qt::white));
    QLabel* version = AppTheme::label(PreferencesViewModel::versionLine(), AppTheme::font(12), AppTheme::white(0.5));
    version->setObjectName(QStringLiteral("versionLine"));
    texts->addWidget(version);
    texts->addWidget(AppTheme::label(QStringLiteral("Dynamic wallpaper engine for Linux"), AppTheme::font(12), AppTheme::white(0.6)));
    // The lock-screen section shows only while the companion's folder exists: say where it is looked for.
    const QString companion = QDir::toNativeSeparators(LockScreenWallpaperService::containerFolder());
    // Whether the folder exists is checked once, when the tab is built. The found or not-found
    // text changes only when the About tab is selected again.
    QLabel* companionLine = AppTheme::label(
        QStringLiteral("Lock-screen companion folder: %1 (%2)")
            .arg(companion, LockScreenWallpaperService::companionAvailable() ? QStringLiteral("found") : QStringLiteral("not found")),
        AppTheme::font(11), AppTheme::white(0.5));
    companionLine->setObjectName(QStringLiteral("companionFolderLine"));
    // Plain text keeps a path containing characters such as < or & exactly as written instead of
    // reading it as markup. Being selectable lets the path be copied.
    companionLine->setTextFormat(Qt::PlainText);
    companionLine->setWordWrap(true);
    companionLine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(companionLine);
    h->addLayout(texts, 1);

    // The statistics are read once when the tab is built. They are not refreshed while the tab
    // stays open.
    const PreferencesViewModel::Statistics stats = model.statistics();
    auto* statsBox = new QWidget;
    auto* s = stack(statsBox, 0);
    // The Last Changed row and its divider appear only when the preferences hold a valid date.
    // Otherwise the list begins with Total Wallpapers and has no leading separator.
    if (stats.lastChanged && stats.lastChanged->isValid()) {
        auto* last = new AppleStatRow(QStringLiteral("Last Changed"), PreferencesViewModel::relativeDate(*stats.lastChanged));
        last->setObjectName(QStringLiteral("lastChangedRow"));
        s->addWidget(last);
        s->addWidget(paddedDivider());
    }
    auto* total = new AppleStatRow(QStringLiteral("Total Wallpapers"), QString::number(stats.total));
    total->setObjectName(QStringLiteral("totalWallpapersRow"));
    s->addWidget(total);
    s->addWidget(paddedDivider());
    auto* favorites = new AppleStatRow(QStringLiteral("Favorites"), QString::number(stats.favorites));
    favorites->setObjectName(QStringLiteral("favoritesRow"));
    s->addWidget(favorites);

    auto* credits = new QWidget;
    auto* c = stack(credits, 8);
    QLabel* attribution = AppTheme::label(QStringLiteral("This app uses the Wallhaven API but is not endorsed or certified by Wallhaven."),
                                          AppTheme::font(12), AppTheme::white(0.6));
    attribution->setWordWrap(true);
    c->addWidget(attribution);
    auto* link = new QPushButton(QStringLiteral("View Wallhaven API"));
    link->setObjectName(QStringLiteral("wallhavenLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(AppTheme::font(12));
    link->setIcon(SymbolIcon::icon(QStringLiteral("arrow.up.right.square"), AppTheme::accent()));
    link->setIconSize(QSize(10, 10));
    // Right-to-left direction puts the arrow icon after the text. The stylesheet removes the
    // border, background and padding so the button reads as an inline link in the accent colour.
    link->setLayoutDirection(Qt::RightToLeft);
    link->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;background:transparent;text-align:left;padding:0;}").arg(AppTheme::accent().name()));
    // The lambda captures nothing and hands the constant API page address to Workspace to open.
    QObject::connect(link, &QPushButton::clicked, link, [] { Workspace::openWebAddress(QUrl(wallhavenAPIPage)); });
    c->addWidget(link, 0, Qt::AlignLeft);

    auto* reset = new QPushButton(SymbolIcon::icon(QStringLiteral("arrow.counterclockwise")), QStringLiteral("Reset All Settings to Defaults"));
    reset->setObjectName(QStringLiteral("resetAllButton"));
    AppleSettingsButtonStyle::apply(reset, false);
    // resetToDefaults resets only the wallpaper rotation preferences. This tab is not rebuilt
    // afterwards, so its figures keep their earlier values until the tab is selected again.
    QObject::connect(reset, &QPushButton::clicked, &model, &PreferencesViewModel::resetToDefaults);
    auto* actions = new QWidget;
    stack(actions, 0)->addWidget(reset, 0, Qt::AlignLeft);

    // The four groups are stacked top to bottom in this order.
    return tabColumn({
        new AppleSettingsGroup(QStringLiteral("About Corvana"), QStringLiteral("info.circle.fill"), aboutBox),
        new AppleSettingsGroup(QStringLiteral("Statistics"), QStringLiteral("chart.bar.fill"), statsBox),
        new AppleSettingsGroup(QStringLiteral("Credits & Attribution"), QStringLiteral("heart.fill"), credits),
        new AppleSettingsGroup(QStringLiteral("Actions"), QStringLiteral("arrow.counterclockwise"), actions),
    });
}
