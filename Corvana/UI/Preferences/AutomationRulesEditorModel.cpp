/*
 * Holds the rules editor's state and carries out its actions, and each action emits changed.
 * Changes to the pause list go through store, which writes the list to the settings and passes it
 * to the manager.
 */
#include "UI/Preferences/AutomationRulesEditorModel.h"

#include "Utilities/SettingsStore.h"

#include <QSet>
#include <algorithm>

AutomationRulesEditorModel::AutomationRulesEditorModel(QList<AutomationManager::Rule>* rules, AutomationManager* manager,
                                                       QObject* parent)
    : QObject(parent)
    , m_rules(rules)
    , m_manager(manager ? manager : &AutomationManager::shared())
    , m_pauseBundles(SettingsStore::loadPauseBundles())
    , m_source([] { return RunningApplications::all(); })
{
    // Duplicates loaded from the settings are removed once, here. After that, setSelectedPauses
    // adds an id only when it is absent, so the list stays free of duplicates.
    m_pauseBundles.removeDuplicates();
}

QString AutomationRulesEditorModel::displayName(const Application& app)
{
    if (!app.name.isEmpty())
        return app.name;
    // Falls back from the name to the bundle id, then to "App".
    return !app.bundleId.isEmpty() ? app.bundleId : QStringLiteral("App");
}

void AutomationRulesEditorModel::refreshRunningApps()
{
    QList<Application> apps;
    // Without a source the list becomes empty, and applications without a bundle id are dropped.
    for (const Application& app : m_source ? m_source() : QList<Application>{})
        if (!app.bundleId.isEmpty())
            apps.append(app);
    // Plain comparison of the names: upper-case initials first; equal names keep their order.
    std::stable_sort(apps.begin(), apps.end(), [](const Application& a, const Application& b) { return a.name < b.name; });
    m_running = apps;
    Q_EMIT changed();
}

QList<AutomationRulesEditorModel::Application> AutomationRulesEditorModel::uniqueApps() const
{
    QList<Application> unique;
    QSet<QString> seen;
    for (const Application& app : m_running)
        if (!app.bundleId.isEmpty() && !seen.contains(app.bundleId)) {
            seen.insert(app.bundleId);
            unique.append(app);
        }
    return unique;
}

QList<AutomationRulesEditorModel::Application> AutomationRulesEditorModel::filteredApps() const
{
    // A case-insensitive substring match of the trimmed text against the displayed name or the id.
    // Example: " term " matches "Terminal".
    const QString needle = m_search.trimmed().toLower();
    if (needle.isEmpty())
        return uniqueApps();
    QList<Application> found;
    for (const Application& app : uniqueApps())
        if (displayName(app).toLower().contains(needle) || app.bundleId.toLower().contains(needle))
            found.append(app);
    return found;
}

void AutomationRulesEditorModel::setSearchText(const QString& text)
{
    m_search = text;
    Q_EMIT changed();
}

void AutomationRulesEditorModel::select(const QString& bundleId)
{
    m_selected = bundleId;
    Q_EMIT changed();
}

QString AutomationRulesEditorModel::selectionText() const
{
    return m_selected.isEmpty() ? QStringLiteral("Select an app on the left") : m_selected;
}

void AutomationRulesEditorModel::setSelectedPauses(bool pause)
{
    // Without a selection nothing changes and nothing is stored.
    if (m_selected.isEmpty())
        return;
    if (pause && !m_pauseBundles.contains(m_selected))
        m_pauseBundles.append(m_selected);
    else if (!pause)
        m_pauseBundles.removeAll(m_selected);
    store();
}

QStringList AutomationRulesEditorModel::pausedApps() const
{
    QStringList sorted = m_pauseBundles;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void AutomationRulesEditorModel::remove(const QString& bundleId)
{
    // Removing an id that is not in the list still stores the list and emits changed.
    m_pauseBundles.removeAll(bundleId);
    store();
}

void AutomationRulesEditorModel::store()
{
    // The settings are written before the manager is updated. Each call emits changed, even when
    // the list is unchanged.
    SettingsStore::setValue(SettingsStore::Keys::pauseBundles, QVariant(m_pauseBundles));
    m_manager->setPauseBundles(m_pauseBundles);
    Q_EMIT changed();
}
