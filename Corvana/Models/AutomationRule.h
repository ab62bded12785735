#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

// One automation rule as stored in the settings (known to the automation service as
// AutomationManager::Rule). It lives with the models so that the settings can read it.
struct AutomationRule {
    QUuid id;
    QString bundleId;
    std::optional<QString> preferredCategory;
    std::optional<QString> preferredTitle;
    std::optional<QUuid> wallpaperId;
    bool pauseOnActive = false;

    bool operator==(const AutomationRule&) const = default;

    // Writes "id", "bundleId" and "pauseOnActive" always, the optional keys when present.
    QByteArray toJson() const;
    // Reads only "id", "bundleId" and "pauseOnActive", each required.
    static std::optional<AutomationRule> fromJson(const QByteArray& json);
    // A JSON array of rules; one bad element fails the whole list.
    static std::optional<QList<AutomationRule>> listFromJson(const QByteArray& json);
};
