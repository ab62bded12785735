#include "UI/Preferences/AutomationRulesEditor.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/Preferences/AutomationRulesEditorModel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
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
}

AutomationRulesEditor::AutomationRulesEditor(QList<AutomationManager::Rule>* rules, QWidget* parent)
    : AutomationRulesEditor(new AutomationRulesEditorModel(rules), parent)
{
}

AutomationRulesEditor::AutomationRulesEditor(AutomationRulesEditorModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    m_model->setParent(this);
    setObjectName(QStringLiteral("AutomationRulesEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(AppTheme::label(QStringLiteral("Rules"), AppTheme::font(13, QFont::DemiBold), Qt::white, this));
    header->addStretch(1);
    auto* refreshButton = new QPushButton(SymbolIcon::icon(QStringLiteral("arrow.clockwise")), QStringLiteral("Refresh Apps"), this);
    header->addWidget(refreshButton);
    connect(refreshButton, &QPushButton::clicked, m_model, &AutomationRulesEditorModel::refreshRunningApps);
    column->addLayout(header);

    auto* panes = new QHBoxLayout;
    panes->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search apps or bundle id"));
    left->addWidget(m_search);
    m_apps = new QListWidget(this);
    m_apps->setFixedWidth(360);
    m_apps->setIconSize(QSize(16, 16));
    left->addWidget(m_apps, 1);
    auto* leftHost = new QWidget(this);
    leftHost->setLayout(left);
    leftHost->setFixedSize(360, 380);
    panes->addWidget(leftHost, 0, Qt::AlignTop);
    panes->addWidget(line(this, true));
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    right->addWidget(AppTheme::label(QStringLiteral("Pause animation for app"), AppTheme::font(12), AppTheme::white(0.6), this));
    m_selection = AppTheme::label(QString(), AppTheme::font(12, QFont::Medium), Qt::white, this);
    right->addWidget(m_selection);
    right->addWidget(line(this, false));
    m_pause = new QCheckBox(QStringLiteral("Pause when this app is active"), this);
    right->addWidget(m_pause);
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

    connect(m_search, &QLineEdit::textEdited, m_model, &AutomationRulesEditorModel::setSearchText);
    connect(m_apps, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_model->select(item->data(Qt::UserRole).toString());
    });
    connect(m_pause, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_model->selectedPauses())
            m_model->setSelectedPauses(on);
    });
    connect(m_model, &AutomationRulesEditorModel::changed, this, &AutomationRulesEditor::refresh);
    refresh();
}

void AutomationRulesEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->refreshRunningApps();
}

void AutomationRulesEditor::refresh()
{
    const QString selected = m_model->selectedBundleId();
    m_apps->clear();
    for (const auto& app : m_model->filteredApps()) {
        auto* item = new QListWidgetItem(AutomationRulesEditorModel::displayName(app) + QStringLiteral("    ") + app.bundleId, m_apps);
        item->setData(Qt::UserRole, app.bundleId);
        if (!app.icon.isNull())
            item->setIcon(QPixmap::fromImage(app.icon));
        if (app.bundleId == selected)
            m_apps->setCurrentItem(item);
    }
    m_selection->setText(m_model->selectionText());
    m_pause->setEnabled(m_model->canTogglePause());
    {
        const QSignalBlocker block(m_pause);
        m_pause->setChecked(m_model->selectedPauses());
    }

    while (QLayoutItem* item = m_pausedLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item->layout();
        delete item;
    }
    const QStringList paused = m_model->pausedApps();
    if (paused.isEmpty()) {
        m_pausedLayout->addWidget(AppTheme::label(QString::fromLatin1(AutomationRulesEditorModel::emptyListText), AppTheme::font(11),
                                                  AppTheme::white(0.6), m_paused));
        return;
    }
    m_pausedLayout->addWidget(line(m_paused, false));
    m_pausedLayout->addWidget(AppTheme::label(QStringLiteral("Paused Apps"), AppTheme::font(11), AppTheme::white(0.6), m_paused));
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
            QMetaObject::invokeMethod(this, [this, id] { m_model->remove(id); }, Qt::QueuedConnection);
        });
        m_pausedLayout->addWidget(rowWidget);
    }
}
