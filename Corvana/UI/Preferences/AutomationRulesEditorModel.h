#pragma once
#include "Platform/X11/RunningApplications.h"
#include "Services/AutomationManager.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The state and actions of the automation rules editor: the running applications (sorted, one
// per id, filtered by the search), the selected application, and the pause list, which every
// change writes to "settings.automation.pauseBundles" and hands to the automation manager. The
// rules it is given are kept and never changed. Main thread only.
class AutomationRulesEditorModel : public QObject {
    Q_OBJECT
public:
    using Application = RunningApplications::Application;
    static constexpr const char* emptyListText = "No pause rules.";

    explicit AutomationRulesEditorModel(QList<AutomationManager::Rule>* rules = nullptr, AutomationManager* manager = nullptr,
                                        QObject* parent = nullptr);

    // Where the running applications come from (the X display by default).
    void setApplicationSource(std::function<QList<Application>()> source) { m_source = std::move(source); }
    void refreshRunningApps();
    const QList<Application>& runningApps() const { return m_running; }
    QList<Application> uniqueApps() const;
    QList<Application> filteredApps() const;

    QString searchText() const { return m_search; }
    void setSearchText(const QString& text);
    QString selectedBundleId() const { return m_selected; }
    void select(const QString& bundleId);
    // What the right pane shows for the selection.
    QString selectionText() const;
    bool canTogglePause() const { return !m_selected.isEmpty(); }
    bool selectedPauses() const { return m_pauseBundles.contains(m_selected); }
    void setSelectedPauses(bool pause);

    // The pause list, sorted.
    QStringList pausedApps() const;
    void remove(const QString& bundleId);
    QList<AutomationManager::Rule>* rules() const { return m_rules; }
    // An application's name as the list shows it.
    static QString displayName(const Application& app);

Q_SIGNALS:
    void changed();

private:
    void store();

    QList<AutomationManager::Rule>* m_rules;
    AutomationManager* m_manager;
    QStringList m_pauseBundles;
    QList<Application> m_running;
    QString m_selected;
    QString m_search;
    std::function<QList<Application>()> m_source;
};
