/*
 * Builds the rules editor's widgets and keeps them as a view of an AutomationRulesEditorModel.
 * Search edits, list clicks, the pause switch and the remove buttons call the model. Each changed
 * signal from the model runs refresh, which rewrites the application list, the selection pane and
 * the paused rows. Showing the editor asks the model to read the running applications again.
 */
#include "UI/Preferences/AutomationRulesEditor.h"

#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToggleSwitch.h"
#include "UI/Preferences/AutomationRulesEditorModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A 1-pixel separator; the vertical one is 380 high to match the fixed height of both panes.
QFrame* line(QWidget* parent, bool vertical)
{
    auto* l = new QFrame(parent);
    l->setStyleSheet(QStringLiteral("background: rgba(255,255,255,26); border: none;"));
    if (vertical)
        l->setFixedSize(1, 380);
    else
        l->setFixedHeight(1);
    return l;
}

// One running application: its icon (when it has one), its name, a space, its id in small grey.
QWidget* appRow(const RunningApplications::Application& app, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setAttribute(Qt::WA_TransparentForMouseEvents); // the list takes the clicks
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 0, 8, 0);
    line->setSpacing(8);
    // An application without an icon gets no placeholder, so its name starts at the left margin.
    if (!app.icon.isNull()) {
        auto* icon = new QLabel(row);
        icon->setFixedSize(16, 16);
        icon->setPixmap(QPixmap::fromImage(app.icon).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        line->addWidget(icon);
    }
    QLabel* name = AppTheme::label(AutomationRulesEditorModel::displayName(app), AppTheme::font(12), Qt::white, row);
    line->addWidget(name);
    line->addStretch(1);
    // A long id ends with an ellipsis inside the list (the whole id in the row's tooltip).
    QLabel* id = AppTheme::label(app.bundleId, AppTheme::font(10), AppTheme::white(0.5), row);
    constexpr int idWidth = 150;
    // ElideMiddle keeps both ends of the id. The 150-pixel cap stops a long id from pushing the
    // name out of the 360-pixel list.
    id->setText(id->fontMetrics().elidedText(app.bundleId, Qt::ElideMiddle, idWidth));
    line->addWidget(id);
    return row;
}
}

// The model is created with the default manager, and the other constructor makes this editor its
// parent.
AutomationRulesEditor::AutomationRulesEditor(QList<AutomationManager::Rule>* rules, QWidget* parent)
    : AutomationRulesEditor(new AutomationRulesEditorModel(rules), parent)
{
}

AutomationRulesEditor::AutomationRulesEditor(AutomationRulesEditorModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    // The editor becomes the model's parent, even for a model passed in, so the model is deleted
    // with the editor.
    m_model->setParent(this);
    setObjectName(QStringLiteral("AutomationRulesEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(AppTheme::label(QStringLiteral("Rules"), AppTheme::font(13, QFont::DemiBold), Qt::white, this));
    header->addStretch(1);
    auto* refreshButton = new QPushButton(SymbolIcon::icon(QStringLiteral("arrow.clockwise")), QStringLiteral("Refresh Apps"), this);
    AppleSettingsButtonStyle::apply(refreshButton, false);
    header->addWidget(refreshButton);
    connect(refreshButton, &QPushButton::clicked, m_model, &AutomationRulesEditorModel::refreshRunningApps);
    column->addLayout(header);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search apps or bundle id"));
    m_search->setFont(AppTheme::font(12));
    m_search->setStyleSheet(QStringLiteral(
        "QLineEdit { color: white; background: rgba(255,255,255,20); border: 1px solid rgba(255,255,255,38);"
        " border-radius: 6px; padding: 4px 8px; }"));
    left->addWidget(m_search);
    m_apps = new QListWidget(this);
    m_apps->setFixedWidth(360);
    m_apps->setFrameShape(QFrame::NoFrame);
    m_apps->setStyleSheet(QStringLiteral(
        "QListWidget { background: rgba(255,255,255,10); border-radius: 8px; padding: 4px; outline: none; }"
        "QListWidget::item { border-radius: 5px; }"
        "QListWidget::item:selected { background: rgba(10,132,255,150); }"
        "QListWidget::item:hover:!selected { background: rgba(255,255,255,15); }"));
    left->addWidget(m_apps, 1);
    auto* leftHost = new QWidget(this);
    leftHost->setLayout(left);
    leftHost->setFixedSize(360, 380);
    panes->addWidget(leftHost, 0, Qt::AlignTop);
    panes->addWidget(line(this, true));
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    // The texts wrap, so that the panes fit the settings column beside the fixed list.
    QLabel* heading = AppTheme::label(QStringLiteral("Pause animation for app"), AppTheme::font(12), AppTheme::white(0.6), this);
    heading->setWordWrap(true);
    right->addWidget(heading);
    m_selection = AppTheme::label(QString(), AppTheme::font(12, QFont::Medium), Qt::white, this);
    m_selection->setWordWrap(true);
    right->addWidget(m_selection);
    right->addWidget(line(this, false));
    auto* pauseRow = new QHBoxLayout;
    pauseRow->setSpacing(8);
    QLabel* pauseText = AppTheme::label(QStringLiteral("Pause when this app is active"), AppTheme::font(12), Qt::white, this);
    pauseText->setWordWrap(true);
    pauseRow->addWidget(pauseText, 1);
    m_pause = new ToggleSwitch(this);
    m_pause->setAccessibleName(QStringLiteral("Pause when this app is active"));
    pauseRow->addWidget(m_pause);
    right->addLayout(pauseRow);
    right->addStretch(1);
    auto* rightHost = new QWidget(this);
    rightHost->setLayout(right);
    rightHost->setFixedHeight(380);
    panes->addWidget(rightHost, 1, Qt::AlignTop);
    column->addLayout(panes);

    m_paused = new QWidget(this);
    m_pausedLayout = new QVBoxLayout(m_paused);
    m_pausedLayout->setContentsMargins(0, 0, 0, 0);
    m_pausedLayout->setSpacing(6);
    column->addWidget(m_paused);
    column->addStretch(1);

    // textEdited fires only for user edits, not for text set in code.
    connect(m_search, &QLineEdit::textEdited, m_model, &AutomationRulesEditorModel::setSearchText);
    connect(m_apps, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // The item's UserRole holds the bundle id that refresh stored.
        m_model->select(item->data(Qt::UserRole).toString());
    });
    connect(m_pause, &QAbstractButton::toggled, this, [this](bool on) {
        // Skipping an unchanged value avoids a needless store and changed signal.
        if (on != m_model->selectedPauses())
            m_model->setSelectedPauses(on);
    });
    connect(m_model, &AutomationRulesEditorModel::changed, this, &AutomationRulesEditor::refresh);
    // Fills the widgets once, before the model has emitted any changed signal.
    refresh();
}

void AutomationRulesEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each show reads the running applications again, which emits changed and so refreshes the
    // list.
    m_model->refreshRunningApps();
}

void AutomationRulesEditor::refresh()
{
    const QString selected = m_model->selectedBundleId();
    // The list is rebuilt from scratch. The current item is restored by bundle id and stays unset
    // when the search has filtered the selected app out.
    m_apps->clear();
    for (const auto& app : m_model->filteredApps()) {
        auto* item = new QListWidgetItem(m_apps);
        item->setData(Qt::UserRole, app.bundleId);
        item->setToolTip(app.bundleId);
        item->setData(Qt::AccessibleTextRole, AutomationRulesEditorModel::displayName(app));
        // A width of 0 lets the list stretch the row; only the 26-pixel height is fixed.
        item->setSizeHint(QSize(0, 26));
        m_apps->setItemWidget(item, appRow(app, m_apps));
        if (app.bundleId == selected)
            m_apps->setCurrentItem(item);
    }
    m_selection->setText(m_model->selectionText());
    m_pause->setEnabled(m_model->canTogglePause());
    {
        // Signals are blocked so that setting the switch here does not call setSelectedPauses back
        // through the toggled connection.
        const QSignalBlocker block(m_pause);
        m_pause->setChecked(m_model->selectedPauses());
    }

    // Empties the paused area: the widgets are deleted later through the event loop, while the
    // layout items are deleted now, before the new rows are added.
    while (QLayoutItem* item = m_pausedLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item->layout();
        delete item;
    }
    const QStringList paused = m_model->pausedApps();
    // An empty pause list shows only the empty-list text, with no separator or heading.
    if (paused.isEmpty()) {
        m_pausedLayout->addWidget(AppTheme::label(QString::fromLatin1(AutomationRulesEditorModel::emptyListText), AppTheme::font(11),
                                                  AppTheme::white(0.6), m_paused));
        return;
    }
    m_pausedLayout->addWidget(line(m_paused, false));
    m_pausedLayout->addWidget(AppTheme::label(QStringLiteral("Paused Apps"), AppTheme::font(11), AppTheme::white(0.6), m_paused));
    // The ids come from pausedApps, so the rows appear sorted.
    for (const QString& id : paused) {
        auto* rowWidget = new QWidget(m_paused);
        auto* row = new QHBoxLayout(rowWidget);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(AppTheme::label(id, AppTheme::font(12), Qt::white, rowWidget));
        row->addStretch(1);
        auto* remove = new QToolButton(rowWidget);
        remove->setIcon(SymbolIcon::icon(QStringLiteral("trash")));
        remove->setAutoRaise(true);
        remove->setAccessibleName(QStringLiteral("Remove ") + id);
        row->addWidget(remove);
        connect(remove, &QToolButton::clicked, this, [this, id] {
            // The removal is queued, so the model change, and the refresh that deletes this row
            // and its button, run after the click handler has returned.
            QMetaObject::invokeMethod(this, [this, id] { m_model->remove(id); }, Qt::QueuedConnection);
        });
        m_pausedLayout->addWidget(rowWidget);
    }
}
